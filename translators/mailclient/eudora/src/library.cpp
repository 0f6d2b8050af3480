#include "library.h"

#include <cstring>

#include "qsutil/fields.h"
#include "qsutil/registry.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/registry.h"

namespace {

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\windows\\CurrentVersion\\App Paths\\Eudora.exe";
constexpr char kMailtoKey[] = "SOFTWARE\\Classes\\mailto\\shell\\open\\command";
constexpr char kFlagKey[] = "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva";

bool Exists(const char* path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

template <class Filter>
void FreeFilterArray(Filter*& filters, int& count) {
    for (int i = 0; filters && i < count; ++i) {
        FreeQuenString(filters[i].pszFieldId);
        if constexpr (std::is_same_v<Filter, tagRTEXTFILTER>) FreeQuenString(filters[i].pszText);
    }
    delete[] filters;
    filters = nullptr;
    count = 0;
}

}  // namespace

CEudoraTransUtil::CEudoraTransUtil()
    : CMailTransUtil("EudoraAppInfo", "qslEUD"), m_Mapi("EUMAPI32.DLL", MapiFlavour::Eudora) {}

CEudoraTransUtil::~CEudoraTransUtil() {
    m_Mapi.LogOff();
    m_Mapi.FreeMapi();
}

CEudoraTransUtil& EudoraUtil() {
    static CEudoraTransUtil util;
    return util;
}

int CEudoraTransUtil::FindEudoraProgram(CString& program) {
    CString folder;
    if (ReadStrFromRegistry(kAppPathsKey, "path", folder, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS ||
        ReadStrFromRegistry(kAppPathsKey, nullptr, program, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS)
        return 0;
    m_csEudoraFolder = folder;
    mailclient::Trace(5, "Eudora Path = %s\n", folder.GetString());
    mailclient::Trace(5, "The Full Eudora Application path = [%s] \n", program.GetString());
    return Exists(program) ? 1 : 0;
}

void CEudoraTransUtil::FindNickNameFile(const CString& program) {
    const int slash = program.ReverseFind('\\');
    const CString folder = slash >= 0 ? program.Left(slash + 1) : CString();
    const CString pattern = folder + "NickName\\*.txt";
    win::WIN32_FIND_DATA found{};
    win::HANDLE find = win::FindFirstFile(pattern, &found);
    if (find != win::INVALID_HANDLE_VALUE) {
        win::FindClose(find);
        const CString path = pattern.Left(pattern.GetLength() - 5) + found.cFileName;
        char shortPath[win::MAX_PATH];
        m_csNickNameFile = win::GetShortPathName(path, shortPath, sizeof shortPath) ? path : CString();
        return;
    }
    m_csNickNameFile = folder + "nndbase.txt";
}

int CEudoraTransUtil::CheckEudoraProperty() {
    CString program;
    if (!FindEudoraProgram(program)) return 1;
    CString command;
    if (ReadStrFromRegistry(kMailtoKey, nullptr, command, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS) {
        char shortPath[win::MAX_PATH];
        if (win::GetShortPathName(program, shortPath, sizeof shortPath)) {
            const CString expected = CString(shortPath) + " /M %1";
            if (expected.CompareNoCase(command) == 0) return 0;
        }
    }
    return 2;
}

// Codes 5 and 25 would land on the library's own memory message (20) and on
// the message for any other code (40): they take the latter, with the code.
win::UINT CEudoraTransUtil::MapiMessageId(win::ULONG code) {
    if (code == 5 || code == 25) return kMsgMapiOther;
    if ((code >= 1 && code <= 6) || (code >= 8 && code <= 25)) return static_cast<win::UINT>(code + 15);
    return kMsgMapiOther;
}

void CEudoraTransUtil::AddMapiError(win::ULONG code) {
    const win::UINT id = MapiMessageId(code);
    if (id != kMsgMapiOther) return AddError(id);
    CString text = GetString(kMsgMapiOther);
    CString number;
    number.Format(" (%lu)", static_cast<unsigned long>(code));
    AddErrorText(text + number);
}

CREudoraTransBase::CREudoraTransBase(CEudoraTransUtil* util) : m_pUtil(util) {}

CREudoraTransBase::~CREudoraTransBase() { FreeFilters(); }

void CREudoraTransBase::FreeFilters() {
    FreeFilterArray(m_pTextFilters, m_nTextFilters);
    FreeFilterArray(m_pDateFilters, m_nDateFilters);
    FreeFilterArray(m_pBoolFilters, m_nBoolFilters);
}

RRETURNCODE CREudoraTransBase::GetAppProperties(uint32_t& flags) {
    flags = RTRANS_DEFAULT_PROPERTIES;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraTransBase::GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString&, CString&, CString&,
                                          void* context) {
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    m_pUtil->ClearMessages();
    return LoadFields();
}

RRETURNCODE CREudoraTransBase::Open(int, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO*, int, PFNUPDATESTATUSINFO,
                                    PFNSETAVIMODE, PFNISTRANFERABORTED, void* context) {
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    m_pUtil->ClearErrors();
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraTransBase::Close(int) { return RRET_SUCCESS; }

RRETURNCODE CREudoraTransBase::GetFirstErrorMessage(CString& text) { return m_pUtil->PopError(text) ? RRET_NOTHING_DONE : RRET_SUCCESS; }
RRETURNCODE CREudoraTransBase::GetNextErrorMessage(CString& text) { return m_pUtil->PopError(text) ? RRET_NOTHING_DONE : RRET_SUCCESS; }
RRETURNCODE CREudoraTransBase::GetFirstWarningMessage(CString& text) { return m_pUtil->PopWarning(text) ? RRET_NOTHING_DONE : RRET_SUCCESS; }
RRETURNCODE CREudoraTransBase::GetNextWarningMessage(CString& text) { return m_pUtil->PopWarning(text) ? RRET_NOTHING_DONE : RRET_SUCCESS; }

RRETURNCODE CREudoraTransBase::SetDateFilter(tagRDATEFILTER* filters, int count) {
    FreeFilterArray(m_pDateFilters, m_nDateFilters);
    m_pDateFilters = filters;
    m_nDateFilters = count;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraTransBase::SetTextFilter(tagRTEXTFILTER* filters, int count) {
    FreeFilterArray(m_pTextFilters, m_nTextFilters);
    m_pTextFilters = filters;
    m_nTextFilters = count;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraTransBase::SetBoolFilter(tagRBOOLFILTER* filters, int count) {
    FreeFilterArray(m_pBoolFilters, m_nBoolFilters);
    m_pBoolFilters = filters;
    m_nBoolFilters = count;
    return RRET_SUCCESS;
}

CString CREudoraTransBase::FieldName(const CREudoraField& field) const {
    return field.m_dwNameStringId > 0 ? m_pUtil->GetString(field.m_dwNameStringId) : field.m_csName;
}

RRETURNCODE CREudoraTransBase::GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                 unsigned short& order) {
    m_nFieldCursor = 0;
    return GetNextFieldInfo(id, name, type, flags, order);
}

RRETURNCODE CREudoraTransBase::GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                unsigned short& order) {
    if (m_nFieldCursor >= m_Fields.GetSize()) return RRET_END_OF_RECORDS;
    const CREudoraField& field = m_Fields[m_nFieldCursor];
    id = field.m_csId;
    name = FieldName(field);
    type = field.m_Type;
    flags = field.m_dwAttributes;
    order = static_cast<unsigned short>(++m_nFieldCursor);
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraTransBase::LoadFields() { return RRET_SUCCESS; }

void CREudoraTransBase::AddFieldDef(const char* id, win::DWORD number, win::DWORD nameId, win::DWORD attributes,
                                    RFIELDTYPE type, const char* name) {
    CREudoraField field;
    field.Set(id, number, nameId, name, type, attributes, false);
    m_Fields.Add(field);
}

RRETURNCODE CREudoraTransBase::DeleteAllRecords() {
    RRETURNCODE rc = MoveFirst();
    while (rc == RRET_SUCCESS) {
        if (DeleteRecord() != RRET_SUCCESS) {
            mailclient::Trace(1, "Error while deleting the reocrd\n");
            m_pUtil->AddError(CEudoraTransUtil::kMsgDeleteRecord);
            return RRET_FAILURE;
        }
        rc = MoveFirst();
    }
    if (rc != RRET_END_OF_RECORDS) return rc;
    SetBoxFileOpenFlagRegistry(1);
    return RRET_SUCCESS;
}

namespace {

thread_local FieldReadProc t_reader = nullptr;
RRETURNCODE ReadThroughEngine(void*, const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& bFound) {
    return t_reader ? t_reader(fieldId, value, type, bFound) : RRET_FAILURE;
}

}  // namespace

RRETURNCODE CREudoraTransBase::ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) {
    t_reader = readField;
    int ok = 0;
    RRETURNCODE rc = IsOkToSetRecord(recordId, &ReadThroughEngine, nullptr, ok);
    t_reader = nullptr;
    if (rc == RRET_NOT_SUPPORTED) rc = RRET_SUCCESS;
    if (rc != RRET_SUCCESS) bFatal = 0;
    return rc;
}

void CREudoraTransBase::SetBoxFileOpenFlagRegistry(win::DWORD value) {
    const RRETURNCODE rc = StoreDWordInRegistry(kFlagKey, "RecCntFlag", value, win::HKEY_LOCAL_MACHINE);
    win::DWORD read = 0;
    ReadDWordFromRegistry(kFlagKey, "RecCntFlag", read, win::HKEY_LOCAL_MACHINE);
    mailclient::Trace(5, "=== Reg === CREudoraTransBase::SetBoxFileOpenFlagRegistry result = %d reg = %d", rc,
                      static_cast<int>(read));
}
