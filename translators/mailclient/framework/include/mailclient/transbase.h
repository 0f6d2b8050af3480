// What the translator objects of a mail-client library share, for the
// library's own object (Util, a CMailTransUtil with the library's message
// ids): the field list, the message queues, the filters handed in by the
// engine with the records synchronisations know, the record checks before a
// write, and "RecCntFlag".
#pragma once

#include <functional>
#include <type_traits>

#include "mailclient/synced.h"
#include "mailclient/transutil.h"
#include "qssync/translator.h"
#include "qstdask/fielddef.h"
#include "qsutil/fields.h"

namespace mailclient {

// Writes "RecCntFlag" (1: the connection translator writes nothing).
void SetRecCntFlag(win::DWORD value);

// Runs check with a reader of the engine's record for IsOkToSetRecord.
RRETURNCODE ValidateThroughEngine(FieldReadProc readField,
                                  const std::function<RRETURNCODE(pfnGetFieldDataExt, void*)>& check);

}  // namespace mailclient

template <class Util>
class CRMailTransBase : public CRTransForwarders<CRRecTranslator> {
public:
    using Base = CRTransForwarders<CRRecTranslator>;
    using Base::DeleteRecord;
    using Base::EditRecord;
    using Base::GetAppInfo;
    using Base::Open;

    explicit CRMailTransBase(Util* util) : m_pUtil(util) {}
    ~CRMailTransBase() override { FreeFilters(); }

    RRETURNCODE GetAppProperties(uint32_t& flags) override {
        flags = RTRANS_DEFAULT_PROPERTIES;
        return RRET_SUCCESS;
    }
    RRETURNCODE GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString&, CString&, CString&,
                           void* context) override {
        TakeContext(context);
        m_pUtil->ClearMessages();
        return LoadFields();
    }
    // The engine's transfer mode tells a synchronisation, whose records
    // the engine remembers, from a copy one way.
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override {
        RTRANSFERMODE transfer = RTM_NONE;
        if (param) param->GetTransferMode(transfer);
        m_bSyncOpen = param && transfer != RTM_IMPORT && transfer != RTM_EXPORT;
        return Base::Open(mode, appInfo, maxRecords, param);
    }
    RRETURNCODE Open(int, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO*, int, PFNUPDATESTATUSINFO, PFNSETAVIMODE,
                     PFNISTRANFERABORTED, void* context) override {
        TakeContext(context);
        m_pUtil->ClearErrors();
        return RRET_SUCCESS;
    }
    RRETURNCODE Close(int) override {
        m_Synced.End();
        m_bSyncOpen = false;
        return RRET_SUCCESS;
    }

    RRETURNCODE GetFirstErrorMessage(CString& text) override { return Pop(m_pUtil->PopError(text)); }
    RRETURNCODE GetNextErrorMessage(CString& text) override { return Pop(m_pUtil->PopError(text)); }
    RRETURNCODE GetFirstWarningMessage(CString& text) override { return Pop(m_pUtil->PopWarning(text)); }
    RRETURNCODE GetNextWarningMessage(CString& text) override { return Pop(m_pUtil->PopWarning(text)); }

    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override {
        return TakeHandedFilters(m_pDateFilters, m_nDateFilters, filters, count);
    }
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override {
        return TakeHandedFilters(m_pTextFilters, m_nTextFilters, filters, count);
    }
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override {
        return TakeHandedFilters(m_pBoolFilters, m_nBoolFilters, filters, count);
    }

    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override {
        m_nFieldCursor = 0;
        return GetNextFieldInfo(id, name, type, flags, order);
    }
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override {
        if (m_nFieldCursor >= m_Fields.GetSize()) return RRET_END_OF_RECORDS;
        const CRTlvDaskField& field = m_Fields[m_nFieldCursor];
        id = field.m_csId;
        name = FieldName(field);
        type = field.m_Type;
        flags = field.m_dwAttributes;
        order = static_cast<unsigned short>(++m_nFieldCursor);
        return RRET_SUCCESS;
    }

    // The bare base has no records: every walk ends at once.
    RRETURNCODE MoveFirst() override { return RRET_END_OF_RECORDS; }
    RRETURNCODE MoveNext() override { return RRET_END_OF_RECORDS; }
    RRETURNCODE GoToRecord(const char*) override { return RRET_NOTHING_DONE; }
    RRETURNCODE AddNewRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE EditRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE UpdateRecord(CString&, CString&) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE DeleteRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE GetField(const char*, RFIELDTYPE&, tagRFIELD&) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE SetField(const char*, RFIELDTYPE, const tagRFIELD*) override { return RRET_NOT_SUPPORTED; }

    // Deletes record after record from the start; a failed delete queues
    // the library's message for it.
    RRETURNCODE DeleteAllRecords() override {
        RRETURNCODE rc = MoveFirst();
        while (rc == RRET_SUCCESS) {
            if (DeleteRecord() != RRET_SUCCESS) {
                mailclient::Trace(1, "Error while deleting the reocrd\n");
                m_pUtil->AddError(Util::kMsgDeleteRecord);
                return RRET_FAILURE;
            }
            rc = MoveFirst();
        }
        if (rc != RRET_END_OF_RECORDS) return rc;
        OnStoreEmptied();
        return RRET_SUCCESS;
    }

    // The engine checks records here before it writes them: the checks of
    // IsOkToSetRecord run on the engine's record, and a refusal is the
    // record's, not the run's.
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override {
        RRETURNCODE rc = mailclient::ValidateThroughEngine(readField, [&](pfnGetFieldDataExt reader, void* param) {
            int ok = 0;
            return IsOkToSetRecord(recordId, reader, param, ok);
        });
        if (rc == RRET_NOT_SUPPORTED) rc = RRET_SUCCESS;
        if (rc != RRET_SUCCESS) bFatal = 0;
        return rc;
    }

protected:
    virtual RRETURNCODE LoadFields() { return RRET_SUCCESS; }
    // After DeleteAllRecords emptied the store.
    virtual void OnStoreEmptied() {}

    void TakeContext(void* context) {
        if (context) m_pUtil = static_cast<Util*>(context);
    }
    void AddFieldDef(const char* id, win::DWORD number, win::DWORD nameId, win::DWORD attributes,
                     RFIELDTYPE type = RFT_STRING, const char* name = "") {
        CRTlvDaskField field;
        field.Set(id, number, nameId, name, type, attributes, false);
        m_Fields.Add(field);
    }
    void FreeFilters() {
        FreeHandedFilters(m_pTextFilters, m_nTextFilters);
        FreeHandedFilters(m_pDateFilters, m_nDateFilters);
        FreeHandedFilters(m_pBoolFilters, m_nBoolFilters);
    }
    // Whether the current record passes the engine's filters. A date filter
    // applies to a date, time or date-and-time field when a bound is a
    // date and its word is 0; a text filter with a text to a text field (the
    // text contained, or equal, ignoring case); a bool filter to a bool
    // field. A field that cannot be read, or holds no date, passes.
    bool IsRecordPassedFilter() {
        return PassesEach(m_pDateFilters, m_nDateFilters, [this](const tagRDATEFILTER& f) { return PassesDate(f); }) &&
               PassesEach(m_pTextFilters, m_nTextFilters, [this](const tagRTEXTFILTER& f) { return PassesText(f); }) &&
               PassesEach(m_pBoolFilters, m_nBoolFilters, [this](const tagRBOOLFILTER& f) { return PassesBool(f); });
    }
    // An opening in mode of the records of book (its file): in a
    // synchronisation the records it listed or wrote before stay listed.
    void BeginSynced(int mode, const CString& book) {
        m_Synced.End();
        if (!m_bSyncOpen || book.IsEmpty() || (mode != ROPEN_ALL_RECORDS && mode != ROPEN_CHANGES)) return;
        m_Synced.Begin(m_pUtil->SyncedListFileName(book), book, mode == ROPEN_CHANGES);
    }
    // Whether a walk lists the current record, whose id is id: one the
    // synchronisations know, else one that passes.
    template <class Passes>
    bool ListsRecord(const std::string& id, Passes passes) {
        if (!m_Synced.Knows(id) && !passes()) return false;
        m_Synced.Listed(id);
        return true;
    }
    // After a move of the store (moved), the records the walk does not
    // list are passed over with next, one after another in one loop; id
    // gives the current record's id. first: the walk starts here.
    template <class Next, class Id>
    RRETURNCODE SkipFilteredOut(bool first, RRETURNCODE moved, Next next, Id id) {
        if (first) m_Synced.WalkBegins();
        while (moved == RRET_SUCCESS && !ListsRecord(m_Synced.Active() ? id() : std::string(),
                                                     [this] { return IsRecordPassedFilter(); }))
            moved = next();
        if (moved == RRET_END_OF_RECORDS) m_Synced.WalkEnded();
        return moved;
    }

    // The name of a field for messages and the field list: the module's
    // text of its name id, or its own name when the module has none.
    CString FieldName(const CRTlvDaskField& field) const {
        if (field.m_dwNameStringId > 0) {
            const CString text = m_pUtil->GetString(field.m_dwNameStringId);
            if (!text.IsEmpty()) return text;
        }
        return field.m_csName;
    }

    Util* m_pUtil;
    CRTlvDaskFieldArray m_Fields;
    int m_nFieldCursor = 0;
    tagRTEXTFILTER* m_pTextFilters = nullptr;
    int m_nTextFilters = 0;
    tagRDATEFILTER* m_pDateFilters = nullptr;
    int m_nDateFilters = 0;
    tagRBOOLFILTER* m_pBoolFilters = nullptr;
    int m_nBoolFilters = 0;
    bool m_bSyncOpen = false;  // opened by the engine, not for a copy one way
    mailclient::CSyncedRecords m_Synced;

private:
    static RRETURNCODE Pop(int empty) { return empty ? RRET_NOTHING_DONE : RRET_SUCCESS; }

    template <class Filter, class Test>
    static bool PassesEach(const Filter* filters, int count, Test test) {
        for (int i = 0; filters && i < count; ++i)
            if (!test(filters[i])) return false;
        return true;
    }
    // The type of the field the filter names, or false.
    bool FieldType(const char* id, RFIELDTYPE& type) const {
        const int at = id ? m_Fields.Find(id) : -1;
        if (at < 0) return false;
        type = m_Fields.GetAt(at).m_Type;
        return true;
    }
    static bool IsDate(double d) {
        return d != QS_NO_DATE && COleDateTime(d).GetStatus() == COleDateTime::valid;
    }
    bool PassesDate(const tagRDATEFILTER& f) {
        RFIELDTYPE type{};
        const bool from = IsDate(f.dtFrom), to = IsDate(f.dtTo);
        if (f.nFlag != 0 || (!from && !to) || !FieldType(f.pszFieldId, type) ||
            (type != RFT_DATE && type != RFT_TIME && type != RFT_DATETIME))
            return true;
        tagRFIELD value{};
        if (this->GetField(f.pszFieldId, type, value) != RRET_SUCCESS || value.date == QS_NO_DATE) return true;
        return !((from && value.date < f.dtFrom) || (to && value.date > f.dtTo));
    }
    bool PassesText(const tagRTEXTFILTER& f) {
        RFIELDTYPE type{};
        if (!f.pszText || !*f.pszText || !FieldType(f.pszFieldId, type) || type != RFT_STRING) return true;
        tagRFIELD value{};
        if (this->GetField(f.pszFieldId, type, value) != RRET_SUCCESS) return true;
        CString text = value.pszVal ? value.pszVal : "", wanted = f.pszText;
        FreeQuenString(value.pszVal);
        text.MakeUpper();
        wanted.MakeUpper();
        return f.nFlag ? text.Find(wanted) >= 0 : text == wanted;
    }
    bool PassesBool(const tagRBOOLFILTER& f) {
        RFIELDTYPE type{};
        if (!FieldType(f.pszFieldId, type) || type != RFT_BOOL) return true;
        tagRFIELD value{};
        if (this->GetField(f.pszFieldId, type, value) != RRET_SUCCESS) return true;
        return value.lVal == f.nValue;
    }
};
