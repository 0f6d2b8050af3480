/*
 * Gives the engine one record interface over the device's address book and schedule, passing
 * record calls on to CVApplication objects that hold what was read. Open stores its arguments,
 * hands over the proxy, clears the local database, starts the proxy and loads records if the mode
 * asks for it; Close clears them again. The schedule translator joins two databases into one
 * sequence: m_nCurrent names the one in use, and the first character of a record id tells where
 * the record belongs. Updates pass a field check first, and refusals leave their messages in
 * queues that the first/next message calls walk.
 */
#include "vtrans/rectranslator.h"

#include <cstring>

#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/status.h"
#include "vtrans/contacts.h"
#include "vtrans/proxy.h"
#include "vtrans/schedule.h"

#include "trace.h"

namespace {

constexpr uint32_t kRecordProperties = 0x80070008;
constexpr uint32_t kModelChanged = 26929;
constexpr win::DWORD kContactModelMax = 50;
constexpr int kPreview = 2, kAllRecords = 3, kChanges = 4, kChangesToo = 6;

// Codes other than 0 go through unchanged, so whatever an application returns must make sense to
// the engine as an RRETURNCODE.
RRETURNCODE Result(int rc) { return rc == 0 ? RRET_SUCCESS : static_cast<RRETURNCODE>(rc); }

// In other access modes Open still clears the local database and starts the proxy, but a transfer
// loads nothing.
bool ReadsRecords(RACCESSMODE mode) { return mode == 1 || mode == 3; }

}  // namespace

// ---- Shared.

CVRecTranslatorCommon::CVRecTranslatorCommon(uint32_t appType, const char* traceName)
    : m_pszTraceName(traceName), m_nAppType(appType) {}

RRETURNCODE CVRecTranslatorCommon::GetAppProperties(uint32_t& flags) {
    VTRACE(4, "Enter %s::GetAppProperties\n", m_pszTraceName);
    flags = kRecordProperties;
    VTRACE(4, "Exit %s::GetAppProperties\n", m_pszTraceName);
    return RRET_SUCCESS;
}

// The output strings are left as the caller passed them, although the call succeeds.
RRETURNCODE CVRecTranslatorCommon::GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString&, CString&, CString&,
                                              void*) {
    VTRACE(1, "%s::GetAppInfo\n", m_pszTraceName);
    return RRET_SUCCESS;
}

namespace {

// Restarts the walk wherever it stood: it hands out message 0 and sets the position to 1 for
// NextOf. With three messages, one FirstOf and two NextOf calls give them all, and the next NextOf
// answers RRET_NOTHING_DONE. An empty queue leaves text and position untouched.
RRETURNCODE FirstOf(const CStringArray& queue, int& position, CString& text, const char* trace) {
    if (queue.GetSize() == 0) {
        VTRACE(1, "%s: no message\n", trace);
        return RRET_NOTHING_DONE;
    }
    text = queue[0];
    position = 1;
    return RRET_SUCCESS;
}

// The position stops at the queue's size, so further calls keep answering RRET_NOTHING_DONE. After
// a reset to 0 this also works without FirstOf and starts at the first message.
RRETURNCODE NextOf(const CStringArray& queue, int& position, CString& text) {
    if (position >= queue.GetSize()) return RRET_NOTHING_DONE;
    text = queue[position++];
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE CVRecTranslatorCommon::GetFirstErrorMessage(CString& text) {
    return FirstOf(m_Errors, m_nErrorPos, text, "GetFirstErrorMessage");
}
RRETURNCODE CVRecTranslatorCommon::GetNextErrorMessage(CString& text) { return NextOf(m_Errors, m_nErrorPos, text); }
RRETURNCODE CVRecTranslatorCommon::GetFirstWarningMessage(CString& text) {
    return FirstOf(m_Warnings, m_nWarningPos, text, "GetFirstWarningMessage");
}
RRETURNCODE CVRecTranslatorCommon::GetNextWarningMessage(CString& text) {
    return NextOf(m_Warnings, m_nWarningPos, text);
}

// Finds the next field row at or after start that has engine flags and returns its index, or -1 if
// there is none or no application. It leaves the index after the found row in m_nFieldPos for
// GetNextFieldInfo. If only row 1 of rows 0 to 2 has zero flags, the first call returns 0 and
// stores 1; the next skips row 1, returns 2 and stores 3. On -1 the outputs and m_nFieldPos keep
// their values.
int CVRecTranslatorCommon::FieldInfoFrom(int start, CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                         unsigned short& order) {
    const CVApplication* app = FieldApplication();
    if (!app) return -1;
    const VFieldTables& tables = app->Tables();
    for (int i = start; i < tables.pcCount; ++i) {
        const tagPCFIELDDEF& row = tables.pc[i];
        if (row.dwEngineFlags == 0) continue;
        id = row.szTag;
        // The name is emptied first so that a row without a string id, or one whose string loads
        // empty, falls back to its tag and never shows the caller's old text.
        name.Empty();
        if (row.nStringId != 0) LoadQuenString(row.nStringId, name);
        if (name.IsEmpty()) name = row.szTag;
        type = row.eType;
        flags = row.dwEngineFlags;
        order = static_cast<unsigned short>(row.wOrder);
        m_nFieldPos = i + 1;
        return i;
    }
    return -1;
}

RRETURNCODE CVRecTranslatorCommon::GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                     unsigned short& order) {
    // A table without a single flagged row counts as a failure here, whereas GetNextFieldInfo
    // treats running out of rows as the normal end.
    return FieldInfoFrom(0, id, name, type, flags, order) < 0 ? RRET_FAILURE : RRET_SUCCESS;
}

RRETURNCODE CVRecTranslatorCommon::GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                    unsigned short& order) {
    // FieldInfoFrom returns -1 both for no application and for no more rows, so the first case has
    // to be told apart before the call.
    if (!FieldApplication()) return RRET_FAILURE;
    return FieldInfoFrom(m_nFieldPos, id, name, type, flags, order) < 0 ? RRET_NOTHING_DONE : RRET_SUCCESS;
}

// Counts by the same flag test as FieldInfoFrom, so the result equals the number of fields a full
// first/next walk delivers. The two tests must change together. Without an application the count
// is 0 and the call still succeeds.
RRETURNCODE CVRecTranslatorCommon::GetFieldCount(int& count) {
    count = 0;
    const CVApplication* app = FieldApplication();
    if (!app) return RRET_SUCCESS;
    for (int i = 0; i < app->Tables().pcCount; ++i)
        if (app->Tables().pc[i].dwEngineFlags != 0) ++count;
    return RRET_SUCCESS;
}

// Has to run before any reading, because ReadRecords takes its limit from m_nMaxRecords and not
// from a parameter.
void CVRecTranslatorCommon::StoreOpenArguments(int mode, RACCESSMODE accessMode, int firstRecordInfo,
                                               tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                               PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc) {
    m_nOpenMode = mode;
    m_AccessMode = accessMode;
    m_nFirstRecordInfo = firstRecordInfo;
    m_nMaxRecords = maxRecords;
    m_pfnStatus = statusProc;
    m_pfnAviMode = aviModeProc;
    m_pfnAbort = abortProc;
    // A null appInfo or a null string in it leaves the stored selection as it was.
    if (appInfo && appInfo->Selection) m_strSelection = appInfo->Selection;
    if (appInfo && appInfo->SubSelection) m_strSubSelection = appInfo->SubSelection;
}

// Loads one application's records into its local database in one of two ways: a preview loads only
// ids, a transfer loads ids with their modification stamps. Returns 0 or the first error code met.
int CVRecTranslatorCommon::ReadRecords(CVApplication& app, bool preview, bool showReading) {
    CString ids;
    int rc = app.GetRecIdList(ids);
    // A failed listing has to stop here, since the list decides which kept notes are forgotten.
    // That step also needs the whole list: cut to the preview maximum first, it would drop the
    // notes of records that still exist.
    if (rc != 0) return rc;
    // The notes of records deleted on the device go with them.
    app.ForgetKeptBeyond(ids.GetString());
    if (preview) {
        // At most the maximum records, each read when the engine asks for
        // its fields.
        CString some;
        int taken = 0;
        // Copies the id list character by character and counts closing brackets, so the cut falls
        // just after a complete id. With a maximum of 2, "(1)(2)(3)" becomes "(1)(2)". A negative
        // maximum copies everything, and 0 copies nothing.
        for (int i = 0; i < ids.GetLength() && (m_nMaxRecords < 0 || taken < m_nMaxRecords); ++i) {
            some += ids[i];
            if (ids[i] == ')') ++taken;
        }
        return app.LoadRecIdsToTranDB(some.GetString());
    }
    // Every record with its stamp, so that the engine can tell the changed
    // ones without reading them again.
    if (showReading) {
        tagRPROGRESSINFO none{0, 0};
        UpdateStatusInfo(app.GetReadingText().GetString(), "", "", &none);
    }
    CString stamps;
    rc = app.GetLMTMList(ids.GetString(), stamps);
    if (rc == 0) rc = app.LoadLMTMsToTranDB(stamps.GetString());
    // Runs whatever rc is, so the reading text is also cleared after a failed read.
    if (showReading) UpdateStatusInfo("", "", "", nullptr);
    return rc;
}

// Checks the values about to be written and answers RRET_SUCCESS if there are no errors; warnings
// alone do not refuse a record, and the member queues then stay as they were. Callers test the
// result as a condition, so RRET_SUCCESS has to be zero.
RRETURNCODE CVRecTranslatorCommon::RefusedByCheck(CVApplication& app) {
    CStringArray errors, warnings;
    app.VerifyFields(errors, warnings, 0);
    if (errors.GetSize() == 0) return RRET_SUCCESS;
    // Old messages go first, so that the engine is told only about the record refused now.
    m_Errors.RemoveAll();
    m_Warnings.RemoveAll();
    for (int i = 0; i < errors.GetSize(); ++i) {
        VTRACE(1, "%s::UpdateRecord the record is not written: %s\n", m_pszTraceName, errors[i].GetString());
        m_Errors.Add(errors[i]);
    }
    SetLastQuenErrorString(errors[0].GetString());
    // Puts both walks back at the start, so that even GetNextErrorMessage begins with the first
    // new message.
    m_nErrorPos = m_nWarningPos = 0;
    return RRET_RECORD_WARNING;
}

// ---- The address book.

CVRecTranslator::CVRecTranslator(uint32_t appType, const char*) : CVRecTranslatorCommon(appType, "CVRecTranslator") {
    // Both types use the same contacts application. For any other type m_pApp stays null, which is
    // why the methods below test it before use.
    if (appType == 1 || appType == 21) m_pApp = std::make_unique<CVContacts>();
}

CVRecTranslator::~CVRecTranslator() = default;

// Compares the connected model with the one stored in the registry, ignoring case, and returns 0
// if they match. Otherwise it stores the new name, sets the last error and returns 2, which makes
// Open fail. Once the name is stored, the next Open with the same model passes, so a change is
// reported once.
int CVRecTranslator::CheckModel() {
    CString model, stored;
    if (auto* proxy = m_pApp->GetProxy()) proxy->GetCurrentModel(model);
    // A value that cannot be read counts as empty, so a first connection with a known model is
    // treated as a change.
    if (ReadStrFromRegistry(VTRANS_PDA_KEY, "Contact", stored, kContactModelMax + 1, win::HKEY_LOCAL_MACHINE) !=
        RRET_SUCCESS)
        stored.Empty();
    if (stored.CompareNoCase(model.GetString()) == 0) return 0;
    StoreStrInRegistry(VTRANS_PDA_KEY, "Contact", model.GetString(), win::HKEY_LOCAL_MACHINE);
    SetLastQuenError(kModelChanged);
    return 2;
}

RRETURNCODE CVRecTranslator::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE, int firstRecordInfo,
                                  tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                  PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    StoreOpenArguments(mode, accessMode, firstRecordInfo, appInfo, maxRecords, statusProc, aviModeProc, abortProc);
    if (!m_pApp) {
        VTRACE(1, "CVRecTranslator::Open no application for type %d\n", static_cast<int>(m_nAppType));
        return RRET_FAILURE;
    }
    // The context must point to a CP4PelkProxy, as the cast does not check it. It is set before
    // CheckModel and StartProxy because the model is asked for through the application's proxy.
    m_pApp->SetProxy(static_cast<CP4PelkProxy*>(context));
    // A preview reads whatever the access mode is, and it skips the model check.
    if (mode == kPreview) {
        m_pApp->SetMaxRecCount(maxRecords);
        m_pApp->ClearLocalAppDB();
        if (m_pApp->StartProxy() != 0) {
            VTRACE(1, "VRecTranslator::Open Unable to start proxy for Show data\n");
            return RRET_FAILURE;
        }
        // The engine sees only RRET_FAILURE here; the detailed code from ReadRecords is not passed
        // on.
        return ReadRecords(*m_pApp, true, false) == 0 ? RRET_SUCCESS : RRET_FAILURE;
    }
    if (mode != kAllRecords && mode != kChanges && mode != kChangesToo) return RRET_SUCCESS;
    // Comes before the local database is cleared and the proxy started, so a changed model ends
    // the transfer before either happens. Type 21 does not take part in the check.
    if (m_nAppType == 1 && CheckModel() != 0) return RRET_FAILURE;
    m_pApp->SetMaxRecCount(-1);
    m_pApp->ClearLocalAppDB();
    if (m_pApp->StartProxy() != 0) {
        VTRACE(1, "VRecTranslator::Open Unable to start proxy for Transfer\n");
        return RRET_FAILURE;
    }
    if (!ReadsRecords(accessMode)) return RRET_SUCCESS;
    return ReadRecords(*m_pApp, false, mode == kAllRecords) == 0 ? RRET_SUCCESS : RRET_FAILURE;
}

RRETURNCODE CVRecTranslator::Close(int) {
    if (m_pApp) m_pApp->ClearLocalAppDB();
    return RRET_SUCCESS;
}

// No application or no cache counts as zero records and succeeds, unlike IsEof and IsBof, which
// fail then.
RRETURNCODE CVRecTranslator::GetRecordCount(int& count) {
    count = m_pApp && m_pApp->GetCache() ? m_pApp->GetCache()->GetRecordCount() : 0;
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::IsEof(int& bEof) {
    if (!m_pApp || !m_pApp->GetCache()) return RRET_FAILURE;
    bEof = m_pApp->GetCache()->IsEof();
    return RRET_SUCCESS;
}

RRETURNCODE CVRecTranslator::IsBof(int& bBof) {
    if (!m_pApp || !m_pApp->GetCache()) return RRET_FAILURE;
    bBof = m_pApp->GetCache()->IsBof();
    return RRET_SUCCESS;
}

// Contains the return itself, so it must be the last statement of a method. The commas in a call
// such as GetField(fieldId, type, value) sit inside its own brackets, so the macro still receives
// one argument. With no application the call's arguments are not evaluated.
#define VAPP_CALL(call) return m_pApp ? Result(m_pApp->call) : RRET_FAILURE

RRETURNCODE CVRecTranslator::MoveFirst() { VAPP_CALL(MoveFirst()); }
RRETURNCODE CVRecTranslator::MoveNext() { VAPP_CALL(MoveNext()); }
RRETURNCODE CVRecTranslator::MoveLast() { VAPP_CALL(MoveLast()); }
RRETURNCODE CVRecTranslator::MovePrev() { VAPP_CALL(MovePrev()); }
// Record ids go to the application as they are; only the schedule translator puts a database digit
// in front.
RRETURNCODE CVRecTranslator::GoToRecord(const char* recordId) { VAPP_CALL(GoToRecord(recordId)); }
RRETURNCODE CVRecTranslator::AddNewRecord(const char* recordId) { VAPP_CALL(AddNewRecord(recordId)); }
RRETURNCODE CVRecTranslator::EditRecord() { VAPP_CALL(EditRecord()); }
RRETURNCODE CVRecTranslator::EditRecord(const char* recordId) { VAPP_CALL(EditRecord(recordId)); }
RRETURNCODE CVRecTranslator::DeleteRecord() { VAPP_CALL(DeleteRecord()); }
RRETURNCODE CVRecTranslator::DeleteRecord(const char* recordId) { VAPP_CALL(DeleteRecord(recordId)); }
RRETURNCODE CVRecTranslator::DeleteAllRecords() { VAPP_CALL(DeleteAllRecords()); }
RRETURNCODE CVRecTranslator::GetRecordID(CString& recordId) { VAPP_CALL(GetRecordID(recordId)); }
RRETURNCODE CVRecTranslator::GetModifiedInfo(CString& info) { VAPP_CALL(GetCurrentLMTM(info)); }
RRETURNCODE CVRecTranslator::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    VAPP_CALL(GetField(fieldId, type, value));
}
RRETURNCODE CVRecTranslator::SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) {
    VAPP_CALL(SetField(fieldId, type, value));
}

RRETURNCODE CVRecTranslator::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    if (!m_pApp) return RRET_FAILURE;
    // Taken before the check, because the check can repair the values; the note is to hold what
    // the engine gave, not what was written.
    const CVApplication::GivenValues given = m_pApp->TakeGivenValues();
    if (const RRETURNCODE refused = RefusedByCheck(*m_pApp)) return refused;
    const int rc = m_pApp->UpdateRecord(recordId, modifiedInfo);
    // Noted only after a successful write, and under the id as UpdateRecord left it.
    if (rc == 0) m_pApp->NoteKept(recordId, given);
    return Result(rc);
}

RRETURNCODE CVRecTranslator::ValidateRecord(const char*, FieldReadProc readField, int& bFatal) {
    if (!m_pApp) return RRET_FAILURE;
    // The check mode has to be set before the check runs. Both positions go back to 0 because the
    // check puts its messages into the same queues that the message calls read.
    m_pApp->SetCheckMode();
    m_nErrorPos = m_nWarningPos = 0;
    return Result(m_pApp->IsOkToSetRecord(0, readField, m_Errors, m_Warnings, bFatal));
}

// ---- The schedule.

CVRecSpTranslator::CVRecSpTranslator(uint32_t appType, const char*)
    : CVRecTranslatorCommon(appType, "CVRecSpTranslator") {
    // Both applications are created together or not at all, so the methods below test only
    // m_pNormal before using either.
    if (appType == 2) {
        m_pNormal = std::make_unique<CVSchedule1>();
        m_pExtended = std::make_unique<CVScheduleEx>();
    }
}

CVRecSpTranslator::~CVRecSpTranslator() = default;

// The field list comes from the normal schedule's table whichever database is current, so it stays
// the same while the engine moves between them.
CVApplication* CVRecSpTranslator::FieldApplication() const { return m_pNormal.get(); }

// 2 selects the extended database, and any other value the normal one.
CVApplication* CVRecSpTranslator::CurrentApp() const {
    return m_nCurrent == 2 ? static_cast<CVApplication*>(m_pExtended.get()) : m_pNormal.get();
}

RRETURNCODE CVRecSpTranslator::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE, int firstRecordInfo,
                                    tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                    PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    StoreOpenArguments(mode, accessMode, firstRecordInfo, appInfo, maxRecords, statusProc, aviModeProc, abortProc);
    if (!m_pNormal) return RRET_FAILURE;
    m_pNormal->SetProxy(static_cast<CP4PelkProxy*>(context));
    if (!m_pExtended) return RRET_FAILURE;
    m_pExtended->SetProxy(static_cast<CP4PelkProxy*>(context));
    // Set even for modes that load nothing, so record calls after Open start from the normal
    // database.
    m_nCurrent = 1;
    if (mode != kPreview && mode != kAllRecords && mode != kChanges) return RRET_SUCCESS;
    const bool preview = mode == kPreview;
    // Each database is limited on its own: a preview with a maximum of 5 can load 5 records from
    // each, 10 in all. A failure in either ends Open at once.
    for (CVApplication* app : {static_cast<CVApplication*>(m_pNormal.get()), static_cast<CVApplication*>(m_pExtended.get())}) {
        app->SetMaxRecCount(preview ? maxRecords : -1);
        app->ClearLocalAppDB();
        if (app->StartProxy() != 0) {
            VTRACE(1, "VRecTranslator::Open Unable to start proxy for Transfer\n");
            return RRET_FAILURE;
        }
        // Skips only the reading, not the loop, so the extended database still gets its proxy
        // started.
        if (!preview && !ReadsRecords(accessMode)) continue;
        if (ReadRecords(*app, preview, mode == kAllRecords) != 0) return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CVRecSpTranslator::Close(int) {
    if (m_pNormal) m_pNormal->ClearLocalAppDB();
    if (m_pExtended) m_pExtended->ClearLocalAppDB();
    return RRET_SUCCESS;
}

RRETURNCODE CVRecSpTranslator::GetRecordCount(int& count) {
    count = 0;
    for (CVApplication* app : {static_cast<CVApplication*>(m_pNormal.get()), static_cast<CVApplication*>(m_pExtended.get())})
        if (app && app->GetCache()) count += app->GetCache()->GetRecordCount();
    return RRET_SUCCESS;
}

// A missing cache counts as the end, which lets the moves below pass over a database that was
// never loaded.
bool CVRecSpTranslator::AtEnd(CVApplication* app) const { return !app->GetCache() || app->GetCache()->IsEof(); }
bool CVRecSpTranslator::AtBeginning(CVApplication* app) const {
    return !app->GetCache() || app->GetCache()->IsBof();
}

// Starts at the extended database if the normal one has no records; the normal one's return code
// is then dropped, since the result depends on the second move.
RRETURNCODE CVRecSpTranslator::MoveFirst() {
    if (!m_pNormal) return RRET_FAILURE;
    const int rc = m_pNormal->MoveFirst();
    if (!AtEnd(m_pNormal.get())) {
        m_nCurrent = 1;
        return Result(rc);
    }
    m_nCurrent = 2;
    return Result(m_pExtended->MoveFirst());
}

// Steps from the last normal record to the first extended one. With A and B in the normal database
// and C in the extended one, the move after B reaches the end, switches m_nCurrent to 2 and lands
// on C. From there only the extended database moves.
RRETURNCODE CVRecSpTranslator::MoveNext() {
    if (!m_pNormal) return RRET_FAILURE;
    if (m_nCurrent == 2) return Result(m_pExtended->MoveNext());
    const int rc = m_pNormal->MoveNext();
    if (!AtEnd(m_pNormal.get())) return Result(rc);
    m_nCurrent = 2;
    return Result(m_pExtended->MoveFirst());
}

// The mirror of MoveFirst: the sequence ends with the extended records, so the normal database is
// used only when there are none.
RRETURNCODE CVRecSpTranslator::MoveLast() {
    if (!m_pNormal) return RRET_FAILURE;
    const int rc = m_pExtended->MoveLast();
    if (!AtEnd(m_pExtended.get())) {
        m_nCurrent = 2;
        return Result(rc);
    }
    m_nCurrent = 1;
    return Result(m_pNormal->MoveLast());
}

// Going back past the first extended record lands on the last normal one; in the A, B, C example,
// from C to B.
RRETURNCODE CVRecSpTranslator::MovePrev() {
    if (!m_pNormal) return RRET_FAILURE;
    if (m_nCurrent == 1) return Result(m_pNormal->MovePrev());
    const int rc = m_pExtended->MovePrev();
    if (!AtBeginning(m_pExtended.get())) return Result(rc);
    m_nCurrent = 1;
    return Result(m_pNormal->MoveLast());
}

// Answers for the joined sequence, so it is true only when the extended database is at its end
// too. It can move the position: if the normal database is at its end, the first extended record
// becomes current.
RRETURNCODE CVRecSpTranslator::IsEof(int& bEof) {
    if (!m_pNormal) return RRET_FAILURE;
    if (m_nCurrent == 2) {
        bEof = AtEnd(m_pExtended.get());
        return RRET_SUCCESS;
    }
    bEof = AtEnd(m_pNormal.get());
    if (bEof) {
        m_nCurrent = 2;
        m_pExtended->MoveFirst();
        bEof = AtEnd(m_pExtended.get());
    }
    return RRET_SUCCESS;
}

// Can move the position like IsEof, but backwards: from before the first extended record to the
// last normal one.
RRETURNCODE CVRecSpTranslator::IsBof(int& bBof) {
    if (!m_pNormal) return RRET_FAILURE;
    if (m_nCurrent == 1) {
        bBof = AtBeginning(m_pNormal.get());
        return RRET_SUCCESS;
    }
    bBof = AtBeginning(m_pExtended.get());
    if (bBof) {
        m_nCurrent = 1;
        m_pNormal->MoveLast();
        bBof = AtBeginning(m_pNormal.get());
    }
    return RRET_SUCCESS;
}

// Undoes the prefix that GetRecordID and Write add: "17" means record "7" of the normal database,
// "23" record "3" of the extended one. A null or empty id, or any first character but '1', selects
// the extended database. The switch of m_nCurrent lasts, so later calls without an id go to the
// same database even if the caller's operation fails.
CVApplication* CVRecSpTranslator::Split(const char* recordId, CString& rest) {
    const char* id = recordId ? recordId : "";
    rest = *id ? id + 1 : "";
    m_nCurrent = *id == '1' ? 1 : 2;
    return CurrentApp();
}

RRETURNCODE CVRecSpTranslator::GoToRecord(const char* recordId) {
    if (!m_pNormal) return RRET_FAILURE;
    CString rest;
    CVApplication* app = Split(recordId, rest);
    return Result(app->GoToRecord(rest.GetString()));
}

RRETURNCODE CVRecSpTranslator::EditRecord(const char* recordId) {
    if (!m_pNormal) return RRET_FAILURE;
    CString rest;
    CVApplication* app = Split(recordId, rest);
    return Result(app->EditRecord(rest.GetString()));
}

RRETURNCODE CVRecSpTranslator::DeleteRecord(const char* recordId) {
    if (!m_pNormal) return RRET_FAILURE;
    CString rest;
    CVApplication* app = Split(recordId, rest);
    return Result(app->DeleteRecord(rest.GetString()));
}

// A new record begins in the normal database, because its type is known only once its fields are
// set; UpdateRecord moves it if it belongs in the other one.
RRETURNCODE CVRecSpTranslator::AddNewRecord(const char* recordId) {
    if (!m_pNormal) return RRET_FAILURE;
    m_nCurrent = 1;
    return Result(m_pNormal->AddNewRecord(recordId));
}

RRETURNCODE CVRecSpTranslator::EditRecord() { return m_pNormal ? Result(CurrentApp()->EditRecord()) : RRET_FAILURE; }
RRETURNCODE CVRecSpTranslator::DeleteRecord() {
    return m_pNormal ? Result(CurrentApp()->DeleteRecord()) : RRET_FAILURE;
}

// An error in the normal database stops the work before any extended record is deleted.
RRETURNCODE CVRecSpTranslator::DeleteAllRecords() {
    if (!m_pNormal) return RRET_FAILURE;
    const int rc = m_pNormal->DeleteAllRecords();
    if (rc != 0) return Result(rc);
    return Result(m_pExtended->DeleteAllRecords());
}

RRETURNCODE CVRecSpTranslator::GetRecordID(CString& recordId) {
    if (!m_pNormal) return RRET_FAILURE;
    CString id;
    const int rc = CurrentApp()->GetRecordID(id);
    // The two databases number their records separately, so the digit keeps equal ids apart: "7"
    // becomes "17" or "27".
    recordId = (m_nCurrent == 1 ? "1" : "2") + id;
    return Result(rc);
}

RRETURNCODE CVRecSpTranslator::GetModifiedInfo(CString& info) {
    return m_pNormal ? Result(CurrentApp()->GetCurrentLMTM(info)) : RRET_FAILURE;
}

RRETURNCODE CVRecSpTranslator::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    return m_pNormal ? Result(CurrentApp()->GetField(fieldId, type, value)) : RRET_FAILURE;
}

RRETURNCODE CVRecSpTranslator::SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) {
    return m_pNormal ? Result(CurrentApp()->SetField(fieldId, type, value)) : RRET_FAILURE;
}

// Writes through one application and turns its own id into the engine's prefixed one. The note is
// kept under the id without the digit, the form in which that application lists its records. The
// digit follows the application written to, not m_nCurrent.
int CVRecSpTranslator::Write(CVApplication* app, CString& recordId, CString& modifiedInfo,
                             const CVApplication::GivenValues& given) {
    CString id = recordId;
    const int rc = app->UpdateRecord(id, modifiedInfo);
    if (rc == 0) app->NoteKept(id, given);
    recordId = (app == m_pNormal.get() ? "1" : "2") + id;
    return rc;
}

int CVRecSpTranslator::Move(CVApplication* from, CVApplication* to, int toNumber, CString& recordId,
                            CString& modifiedInfo, const CVApplication::GivenValues& given) {
    // The values go over as a new record of the other database; the old
    // record goes only once the new one is written.
    CString oldId;
    // Only a record being edited already has an id in the old database; one being added has
    // nothing there to delete afterwards.
    const bool editing = from->GetEditMode() == VEDIT_EDITING;
    if (editing) from->GetRecordID(oldId);
    // The target must be on a new record before it takes the values over.
    to->AddNewRecord(nullptr);
    to->TakePCValues(*from);
    // Later calls without an id now reach the database that holds the moved record.
    m_nCurrent = toNumber;
    int rc = Write(to, recordId, modifiedInfo, given);
    // A failed write skips the delete, so the old record stays.
    if (rc == 0 && editing) rc = from->DeleteRecord(oldId.GetString());
    return rc;
}

RRETURNCODE CVRecSpTranslator::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    if (!m_pNormal) return RRET_FAILURE;
    // The rules repair the values being written, whichever database holds
    // them; a record they find in error (a start after its end, a date the
    // device cannot keep, which would put another date on the device, a
    // record too big) is refused (3): it stays as it is, its message told
    // (the record check told it too), and the engine goes on.
    CVSchedule1* checked = m_nCurrent == 2 ? static_cast<CVSchedule1*>(m_pExtended.get()) : m_pNormal.get();
    const CVApplication::GivenValues given = checked->TakeGivenValues();
    if (const RRETURNCODE refused = RefusedByCheck(*checked)) return refused;
    CVApplication* current = CurrentApp();
    // The default makes the record a normal one if FindScheduleType leaves the value alone. The
    // call comes after the check, so it sees the repaired values.
    int type = 1;
    current->FindScheduleType(type);
    CVApplication* normal = m_pNormal.get();
    CVApplication* extended = m_pExtended.get();
    int rc = 0;
    // AddNewRecord has set m_nCurrent to 1, so an added record always starts from the normal
    // database. With type 2 it is written to the extended one instead, and its id comes back
    // starting with "2".
    if (current->GetEditMode() == VEDIT_ADDING) {
        rc = type == 1 ? Write(normal, recordId, modifiedInfo, given)
                       : Move(normal, extended, 2, recordId, modifiedInfo, given);
    } else if (m_nCurrent == 1) {
        // An edited record whose type is no longer 1 changes database and therefore id: "17" is
        // written anew as an extended record, then "7" is deleted from the normal database.
        rc = type == 1 ? Write(normal, recordId, modifiedInfo, given)
                       : Move(normal, extended, 2, recordId, modifiedInfo, given);
    } else {
        // The reverse case: an extended record stays only while its type is 2, and otherwise
        // becomes a new normal record with an id starting with "1".
        rc = type == 2 ? Write(extended, recordId, modifiedInfo, given)
                       : Move(extended, normal, 1, recordId, modifiedInfo, given);
    }
    return Result(rc);
}

// The check always runs on the normal application, which gets the values through readField, so
// m_nCurrent neither matters nor changes.
RRETURNCODE CVRecSpTranslator::ValidateRecord(const char*, FieldReadProc readField, int& bFatal) {
    if (!m_pNormal) return RRET_FAILURE;
    m_pNormal->SetCheckMode();
    m_nErrorPos = m_nWarningPos = 0;
    return Result(m_pNormal->IsOkToSetRecord(0, readField, m_Errors, m_Warnings, bFatal));
}
