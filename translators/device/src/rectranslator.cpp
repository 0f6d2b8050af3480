#include "vtrans/rectranslator.h"

#include "trace.h"

namespace {
constexpr uint32_t kRecordProperties = 0x80070008;
}  // namespace

CVRecTranslator::CVRecTranslator(uint32_t appType, const char*) : m_nAppType(appType) {}

CVRecTranslator::~CVRecTranslator() = default;

RRETURNCODE CVRecTranslator::GetAppProperties(uint32_t& flags) {
    VTRACE(4, "Enter CVRecTranslator::GetAppProperties\n");
    flags = kRecordProperties;
    VTRACE(4, "Exit CVRecTranslator::GetAppProperties\n");
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString&, CString&, CString&,
                                        void*) {
    VTRACE(1, "CVRecTranslator::GetAppInfo\n");
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::Open(int, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO*, int, PFNUPDATESTATUSINFO,
                                  PFNSETAVIMODE, PFNISTRANFERABORTED, void*) {
    VTRACE(1, "CVRecTranslator::Open no application for type %d\n", static_cast<int>(m_nAppType));
    return RRET_FAILURE;
}

RRETURNCODE CVRecTranslator::Close(int) { return RRET_SUCCESS; }

// Nothing is ever queued without a device application.
RRETURNCODE CVRecTranslator::GetFirstErrorMessage(CString&) { return RRET_NOTHING_DONE; }
RRETURNCODE CVRecTranslator::GetNextErrorMessage(CString&) { return RRET_NOTHING_DONE; }
RRETURNCODE CVRecTranslator::GetFirstWarningMessage(CString&) { return RRET_NOTHING_DONE; }
RRETURNCODE CVRecTranslator::GetNextWarningMessage(CString&) { return RRET_NOTHING_DONE; }

RRETURNCODE CVRecTranslator::GetFirstFieldInfo(CString&, CString&, RFIELDTYPE&, uint32_t&, unsigned short&) {
    return RRET_FAILURE;
}
RRETURNCODE CVRecTranslator::GetNextFieldInfo(CString&, CString&, RFIELDTYPE&, uint32_t&, unsigned short&) {
    return RRET_FAILURE;
}

RRETURNCODE CVRecTranslator::GetRecordCount(int& count) {
    count = 0;
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::GetFieldCount(int& count) {
    count = 0;
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::MoveFirst() { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::MoveNext() { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::GoToRecord(const char*) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::AddNewRecord(const char*) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::EditRecord(const char*) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::UpdateRecord(CString&, CString&) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::DeleteRecord(const char*) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::DeleteAllRecords() { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::GetField(const char*, RFIELDTYPE&, tagRFIELD&) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::SetField(const char*, RFIELDTYPE, const tagRFIELD*) { return RRET_FAILURE; }
RRETURNCODE CVRecTranslator::ValidateRecord(const char*, FieldReadProc, int&) { return RRET_FAILURE; }
