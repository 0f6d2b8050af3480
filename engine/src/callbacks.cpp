// What translators may ask of the engine: the callback object of each
// application, the registry of a batching translator's writes, and the
// field reader of record validation.

#include <cstring>
#include <new>

#include "qssync/errors.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/status.h"
#include "nulltext.h"
#include "trace.h"
#include "plat/ui.h"
#include "working.h"

namespace {

using qssync::Text;

// Yes and No are the two buttons offered, so CheckSelectionChange has only IDNO to test for.
constexpr win::UINT kQuestionStyle = win::MB_YESNO | win::MB_ICONINFORMATION;
// Translator types with this bit serve PC applications.
constexpr uint32_t kPcTranslator = 0x08;
}  // namespace

// ---- CRTransParam2

CRTransParam2::CRTransParam2(int appId, int linkedAppId, CRSyncEngine* engine, tagRAPPSPECDATA* app)
    : m_pEngine(engine), m_pApp(app), m_nAppId(appId), m_nLinkedAppId(linkedAppId) {}

// Nearly every callback returns through here. The error number is copied at once, because a later
// engine call may replace the global one; GetLastErrorText turns the copy into text afterwards. A
// success resets it to 0, so an old failure is not reported after a call that worked.
RRETURNCODE CRTransParam2::Done(RRETURNCODE rc) {
    m_nLastError = rc ? GetLastQuenError() : 0;
    return rc;
}

// The leading :: is needed: without it the name would find this member again and the call would
// recurse without end.
RRETURNCODE CRTransParam2::GetAppPath(CString& folder) { return Done(::GetAppPath(folder)); }
RRETURNCODE CRTransParam2::GetDataPath(CString& folder) { return Done(::GetDataPath(folder)); }
RRETURNCODE CRTransParam2::GetTempPath(CString& folder) { return Done(::GetQuenTempPath(folder)); }
RRETURNCODE CRTransParam2::GetUserName(CString& name) { return Done(::GetUserNameA(name)); }
RRETURNCODE CRTransParam2::GetServerId(CString& id) { return Done(::GetServerId(id)); }

// With no linked application (id 0) the answer is RRET_NOTHING_DONE, and both info and the stored
// error stay as they were. Otherwise info points at the engine's own data, not at a copy.
RRETURNCODE CRTransParam2::GetLinkedAppInfo(tagRAPPINFO*& info) {
    if (!m_nLinkedAppId) return RRET_NOTHING_DONE;
    tagRAPPSPECDATA* linked = nullptr;
    // The pair is named from the other side here: the linked application is the one fetched, and
    // this one is given as its partner.
    const RRETURNCODE rc = m_pEngine->GetApp(m_nLinkedAppId, linked, m_nAppId, 1);
    if (rc) return Done(rc);
    info = linked->pAppInfo;
    return Done(RRET_SUCCESS);
}

// Shared body of the first and next calls. The outputs are written only when a field was found, so
// after any other result the caller's variables keep their former values.
RRETURNCODE CRTransParam2::LinkedFieldInfo(bool first, CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                           unsigned short& order) {
    if (!m_nLinkedAppId) return RRET_NOTHING_DONE;
    tagRAPPSPECDATA* linked = nullptr;
    RRETURNCODE rc = m_pEngine->GetApp(m_nLinkedAppId, linked, m_nAppId, 1);
    if (rc) return Done(rc);
    // Cleared by hand because the returns below bypass Done: a code that merely ends the field
    // list should not be stored as an error.
    m_nLastError = 0;
    // A file application has no field list.
    if (!linked->pNewSet) return RRET_NOTHING_DONE;
    const tagRFIELDINFO* field = nullptr;
    // The set itself keeps the position between calls, so a first call must come before the next
    // calls, and a new first call on the same set restarts the walk.
    rc = first ? linked->pNewSet->GetFirstFieldInfo(field) : linked->pNewSet->GetNextFieldInfo(field);
    if (!rc && field) {
        id = Text(field->pszFieldId);
        name = Text(field->pszFieldName);
        type = field->type;
        flags = field->flags;
        order = field->displayOrder;
    }
    return rc;
}

RRETURNCODE CRTransParam2::GetFirstLinkedFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                   unsigned short& order) {
    return LinkedFieldInfo(true, id, name, type, flags, order);
}

RRETURNCODE CRTransParam2::GetNextLinkedFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                  unsigned short& order) {
    return LinkedFieldInfo(false, id, name, type, flags, order);
}

RRETURNCODE CRTransParam2::GetAppType(uint32_t& appType) {
    appType = m_pApp->pAppInfo->AppType;
    return Done(RRET_SUCCESS);
}

// Marks the pair in the engine's tuple; detection that sees a status other than RSS_NORMAL then
// drops the stored reference and asks for every record.
RRETURNCODE CRTransParam2::ForceFullSync() {
    tagRAPPTUPLEDATA* tuple = nullptr;
    const RRETURNCODE rc = m_pEngine->GetAppTuple(m_nAppId, m_nLinkedAppId, tuple, 0);
    if (rc) return Done(rc);
    tuple->nStatus = RSS_FULL_SYNC;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::IsFullSync(int& bFullSync) {
    tagRAPPTUPLEDATA* tuple = nullptr;
    const RRETURNCODE rc = m_pEngine->GetAppTuple(m_nAppId, m_nLinkedAppId, tuple, 0);
    if (rc) return Done(rc);
    // Any status but RSS_NORMAL counts as full, not just RSS_FULL_SYNC. On failure bFullSync is
    // left untouched.
    bFullSync = tuple->nStatus != RSS_NORMAL;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetTransferMode(RTRANSFERMODE& mode) { return Done(::GetTransferMode(mode)); }

RRETURNCODE CRTransParam2::GetAccessMode(RACCESSMODE& mode) { return Done(m_pEngine->GetAccessMode(m_nAppId, mode)); }

RRETURNCODE CRTransParam2::GetUpdateMode(RUPDATEMODE& mode) { return Done(m_pEngine->GetUpdateMode(m_nAppId, mode)); }

RRETURNCODE CRTransParam2::GetFirstRecordInfo(int& info) {
    return Done(m_pEngine->GetFirstRecordInfo(m_nAppId, info));
}

// The context is looked up under the application's translator id, so applications with the same
// translator id get the same pointer.
RRETURNCODE CRTransParam2::GetTranslatorContext(void*& context) {
    tagRTRANSSPECDATA* trans = nullptr;
    const RRETURNCODE rc = m_pEngine->GetTranslator(m_pApp->nTransId, trans);
    if (rc) return Done(rc);
    context = trans->pContext;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetTransUpdateInfo(CRTransUpdateInfo*& updateInfo) {
    // Both conditions must hold: the translator has the batch property and a registry exists.
    // Otherwise updateInfo is not set, and the caller must check the return code before using it.
    if (!(m_pApp->dwProperties & RTRANS_BATCH_UPDATE) || !m_pApp->pUpdateInfo) return RRET_NOTHING_DONE;
    updateInfo = m_pApp->pUpdateInfo;
    return RRET_SUCCESS;
}

// This getter and the six after it hand out the address of a global function. No engine call is
// made, so they always succeed and reset the stored error.
RRETURNCODE CRTransParam2::GetUpdateStatusInfoProc(PFNUPDATESTATUSINFO& proc) {
    proc = &::UpdateStatusInfo;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetGetAVIModeProc(PFNGETAVIMODE& proc) {
    proc = &::GetAVIMode;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetSetAVIModeProc(PFNSETAVIMODE& proc) {
    proc = &::SetAVIMode;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetGetAVIDirectionProc(PFNGETAVIDIRECTION& proc) {
    proc = &::GetAVIDirection;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetSetAVIDirectionProc(PFNSETAVIDIRECTION& proc) {
    proc = &::SetAVIDirection;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetIsTranferAbortedProc(PFNISTRANFERABORTED& proc) {
    proc = &::IsTranferAborted;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetIsStatusDialogActiveProc(PFNISSTATUSDIALOGACTIVE& proc) {
    proc = &::IsStatusDialogActive;
    return Done(RRET_SUCCESS);
}

RRETURNCODE CRTransParam2::GetLastErrorText(CString& text) {
    // Reading the text does not clear the number, so the same error can be asked for again until
    // another callback passes through Done.
    if (!m_nLastError) return RRET_NOTHING_DONE;
    LoadQuenErrorString(m_nLastError, text);
    return RRET_SUCCESS;
}

// Setting 0 turns the linked-application queries off: they then answer RRET_NOTHING_DONE.
void CRTransParam2::SetLinkedAppId(int linkedAppId) { m_nLinkedAppId = linkedAppId; }

// bAsk goes both ways: nonzero on entry allows the question, and it comes back 0 if the user
// declines. bChanged tells whether the new selection differs from the one last in force. Outside
// RTM_SYNCHRONIZE there is nothing to compare and the answer is 0.
RRETURNCODE CRTransParam2::CheckSelectionChange(const char* selection, const char* subSelection,
                                                const char* displayName, int& bAsk, int& bChanged) {
    RTRANSFERMODE mode{};
    RRETURNCODE rc = ::GetTransferMode(mode);
    if (rc) return Done(rc);
    if (mode != RTM_SYNCHRONIZE) {
        bChanged = 0;
        return Done(RRET_SUCCESS);
    }

    // Assumed changed until proven otherwise: if the stored selection or the tuple cannot be read,
    // the caller gets the failure together with bChanged at 1.
    bChanged = 1;
    CString stored, storedSub;
    rc = m_pEngine->GetSyncSelInfoFromDB(m_nAppId, m_nLinkedAppId, stored, storedSub);
    if (rc) return Done(rc);
    // A selection held in memory takes precedence over the database. Both parts are replaced
    // together, so a selection is never paired with the sub-selection of another.
    if (m_pApp->pAppInfo->Selection) {
        stored = m_pApp->pAppInfo->Selection;
        storedSub = Text(m_pApp->pAppInfo->SubSelection);
    }
    tagRAPPTUPLEDATA* tuple = nullptr;
    rc = m_pEngine->GetAppTuple(m_nAppId, m_nLinkedAppId, tuple, 0);
    if (rc) return Done(rc);

    bChanged = 0;
    // A full synchronisation is already due, so a new selection costs nothing more: no change is
    // reported and no question asked.
    if (tuple->nStatus != RSS_NORMAL) return Done(RRET_SUCCESS);
    // Either part is enough. With "A" and "x" stored, "A" and "y" gives 0 for the first comparison
    // and nonzero for the second, so bChanged becomes 1.
    bChanged = strcmp(Text(selection), stored) != 0 || strcmp(Text(subSelection), storedSub) != 0;
    // Without permission to ask, the change is reported but the tuple keeps its status; forcing
    // the full synchronisation is left to the caller.
    if (!bAsk || !bChanged) return Done(RRET_SUCCESS);

    uint32_t transType = 0;
    CRTransInfoDB& translators = m_pEngine->m_TransInfoDB;
    // The translator's type only picks the wording of the question. A type of 0x0A has bit 0x08
    // and gets the PC text, 0x02 the PDA text. A failed lookup returns before the user is asked,
    // with bChanged still 1.
    rc = translators.SetIndex("TransId");
    if (!rc) rc = translators.Seek(1, m_pApp->nTransId);
    if (!rc) rc = translators.GetTranslatorType(transType);
    if (rc) return Done(rc);

    CString question;
    question.Format((transType & kPcTranslator)
                        ? "Linked PC application is synchronized with %s.\n This operation will force full sync. "
                          "Do you want to continue ?"
                        : "Linked PDA application is synchronized with %s.\n This operation will force full sync. "
                          "Do you want to continue ?",
                    Text(displayName));
    if (DisplayMessage(question, "", nullptr, kQuestionStyle) == win::IDNO) {
        // Declined: both flags go to 0 and the tuple stays normal, so the caller sees no change.
        bAsk = 0;
        bChanged = 0;
    } else {
        tuple->nStatus = RSS_FULL_SYNC;
    }
    return Done(RRET_SUCCESS);
}

// ---- CRTransUpdateInfo2

CRTransUpdateInfo2::CRTransUpdateInfo2() : m_mapUpdated(10), m_mapDeleted(10) {}

// The map holds plain void pointers and RemoveAll would not free what they point to, so each entry
// is released first. The deleted map stores null values and needs no such walk.
CRTransUpdateInfo2::~CRTransUpdateInfo2() {
    CString id;
    void* value = nullptr;
    for (POSITION pos = m_mapUpdated.GetStartPosition(); pos;) {
        m_mapUpdated.GetNextAssoc(pos, id, value);
        auto* entry = static_cast<Entry*>(value);
        FreeEntry(entry);
    }
    m_mapUpdated.RemoveAll();
    m_mapDeleted.RemoveAll();
}

// Takes the pointer by reference to null the caller's variable. A copy held in the map is not
// reached, so the map must be overwritten or emptied straight after.
void CRTransUpdateInfo2::FreeEntry(Entry*& entry) {
    if (!entry) return;
    FreeQuenString(entry->pszNewRecordId);
    FreeQuenString(entry->pszModifiedInfo);
    delete entry;
    entry = nullptr;
}

RRETURNCODE CRTransUpdateInfo2::RegisterUpdatedRecInfo(const char* recordId, const char* newRecordId,
                                                       const char* modifiedInfo) {
    // Only null is refused; empty strings are accepted, unlike in RegisterDelRec.
    if (!recordId || !newRecordId || !modifiedInfo) {
        QS_TRACE(1, "CRTransUpdateInfo2::RegisterUpdatedRecInfo : Invalid updated record info\n");
        SetLastQuenError(QERR_SYNC_INVALID_UPDATED_REC);
        return RRET_FAILURE;
    }
    // The braces zero the entry, so if an allocation below fails, FreeEntry finds null and not
    // garbage in the strings not yet made.
    Entry* entry = new (std::nothrow) Entry{};
    bool ok = entry && AllocQuenString(entry->pszNewRecordId, newRecordId) == RRET_SUCCESS &&
              AllocQuenString(entry->pszModifiedInfo, modifiedInfo) == RRET_SUCCESS;
    if (ok) {
        try {
            void* old = nullptr;
            // A record registered twice keeps its latest information: the earlier entry is freed
            // here and SetAt puts the new one under the same id.
            if (m_mapUpdated.Lookup(recordId, old)) {
                auto* previous = static_cast<Entry*>(old);
                FreeEntry(previous);
            }
            m_mapUpdated.SetAt(recordId, entry);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        // Until SetAt has succeeded the entry belongs to this method, so every failure path must
        // release it here.
        FreeEntry(entry);
        QS_TRACE(1, "CRTransUpdateInfo2::RegisterUpdatedRecInfo : Low memory. Unable to allocate required memory\n");
        SetLastQuenError(QERR_LOW_MEMORY);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRTransUpdateInfo2::RegisterDelRec(const char* recordId) {
    if (!recordId || !*recordId) {
        QS_TRACE(1, "CRTransUpdateInfo2::RegisterDelRec : Invalid deleted record Id\n");
        SetLastQuenError(QERR_SYNC_INVALID_DELETED_REC);
        return RRET_FAILURE;
    }
    try {
        // Only the key matters, so the map serves as a set: registering the same id twice leaves
        // one deletion.
        m_mapDeleted.SetAt(recordId, nullptr);
    } catch (const std::bad_alloc&) {
        QS_TRACE(1, "CRTransUpdateInfo2::RegisterDelRec : Low memory. Unable to allocate required memory\n");
        SetLastQuenError(QERR_LOW_MEMORY);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRTransUpdateInfo2::GetFirstUpdatedRecInfo(CString& recordId, CString& newRecordId,
                                                       CString& modifiedInfo) {
    m_posUpdated = m_mapUpdated.GetStartPosition();
    return GetNextUpdatedRecInfo(recordId, newRecordId, modifiedInfo);
}

RRETURNCODE CRTransUpdateInfo2::GetNextUpdatedRecInfo(CString& recordId, CString& newRecordId,
                                                      CString& modifiedInfo) {
    // The position becomes null once the last entry has been given, so the call after it returns
    // RRET_NOTHING_DONE and leaves the outputs alone.
    if (!m_posUpdated) return RRET_NOTHING_DONE;
    void* value = nullptr;
    m_mapUpdated.GetNextAssoc(m_posUpdated, recordId, value);
    const auto* entry = static_cast<const Entry*>(value);
    newRecordId = Text(entry->pszNewRecordId);
    modifiedInfo = Text(entry->pszModifiedInfo);
    return RRET_SUCCESS;
}

// Deletions have a position of their own, so this walk and the one over updated records can be
// interleaved.
RRETURNCODE CRTransUpdateInfo2::GetFirstDelRec(CString& recordId) {
    m_posDeleted = m_mapDeleted.GetStartPosition();
    return GetNextDelRec(recordId);
}

RRETURNCODE CRTransUpdateInfo2::GetNextDelRec(CString& recordId) {
    if (!m_posDeleted) return RRET_NOTHING_DONE;
    void* value = nullptr;
    m_mapDeleted.GetNextAssoc(m_posDeleted, recordId, value);
    return RRET_SUCCESS;
}

// ---- Record validation

RRETURNCODE CRSyncEngine::ReadCurrentRecordField(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type,
                                                 int& bFound) {
    CRSyncEngine* engine = nullptr;
    GetSyncEng(engine);
    bFound = 1;
    // No current record and a field that cannot be read look the same to the caller: bFound is 0
    // while the return code is still success. Check bFound before using value or type.
    if (!engine->m_pCurRecord || engine->m_pCurRecord->GetField(fieldId, type, value) != RRET_SUCCESS) bFound = 0;
    return RRET_SUCCESS;
}
