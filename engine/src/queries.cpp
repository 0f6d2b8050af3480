// The engine's smaller public operations: preview, mapping, what the
// engine knows of an application, settings of a pair, the translator's
// selection and special processing, and field changes; with the private
// operations that keep a pair's selections and reference information.

#include <strings.h>

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "qsutil/convert.h"
#include "qsutil/waitwnd.h"
#include "steps.h"
#include "working.h"


namespace {

using qssync::Text;

// Null and empty texts count as equal, since both sides pass through Text first; letter case is
// ignored as well, so "Work" matches "WORK".
bool SameText(const char* a, const char* b) { return strcasecmp(Text(a), Text(b)) == 0; }

using TextSetter = RRETURNCODE (CRAppTupleDB::*)(const char*);

// Writes two columns of appId's side of the pair's row. A pair without a
// row gets one, with appId as its source unless the pair is loaded the
// other way round: the row must keep the orientation its mapping was made
// in, or the link table would be read with its columns crossed.
RRETURNCODE WriteSide(CRAppTupleDB& tuples, RRETURNCODE found, int bSource, int appId, int linkedAppId,
                      int bAppIdIsA, TextSetter srcFirst, TextSetter srcSecond, TextSetter dstFirst,
                      TextSetter dstSecond, const char* first, const char* second) {
    // RRET_NOTHING_DONE is how the lookup reports that the pair has no row yet. It leads to a new
    // row, while any other non-zero code is a real failure and goes back to the caller with
    // nothing written.
    if (found == RRET_NOTHING_DONE) {
        // The first argument becomes the source side. With appId 7, linkedAppId 3 and bAppIdIsA 0,
        // the row is added as (3, 7).
        const RRETURNCODE rc =
            bAppIdIsA ? tuples.AddAppTuple(appId, linkedAppId) : tuples.AddAppTuple(linkedAppId, appId);
        if (rc) return rc;
        // The lookup found no row, so its bSource says nothing about the new one. It has to follow
        // the orientation just used: in the example of (3, 7), appId 7 is the destination and the
        // dst setters must be chosen.
        bSource = bAppIdIsA;
    } else if (found) {
        return found;
    }
    // Edit takes no key and works on the current row, so the row found or added above must still
    // be the current one here. The chain stops at the first error, which means Update is not
    // reached after a failed setter.
    RRETURNCODE rc = tuples.Edit();
    if (!rc) rc = (tuples.*(bSource ? srcFirst : dstFirst))(Text(first));
    // The second column is optional: reference information has only one and passes null for both
    // setters. Pass both second setters or neither, because one alone passes this test and the
    // missing one could then be called. A null text is stored as empty.
    if (!rc && (srcSecond || dstSecond)) rc = (tuples.*(bSource ? srcSecond : dstSecond))(Text(second));
    if (!rc) rc = tuples.Update();
    return rc;
}

}  // namespace

// ---- Selections and reference information of a pair.

RRETURNCODE CRSyncEngine::SetSelInfoInDB(int appId, int linkedAppId, const char* selection,
                                         const char* subSelection) {
    // LocateAppTupleInDB positions the table on the pair's row and reports through bSource whether
    // appId is its source. The IsMappingSideA result matters just when WriteSide has to add the
    // row; an existing row keeps its own orientation.
    int bSource = 0;
    const RRETURNCODE found = LocateAppTupleInDB(appId, linkedAppId, bSource);
    return WriteSide(m_AppTupleDB, found, bSource, appId, linkedAppId, IsMappingSideA(appId, linkedAppId),
                     &CRAppTupleDB::SetSrcSelection,
                     &CRAppTupleDB::SetSrcSubSelection, &CRAppTupleDB::SetDstSelection,
                     &CRAppTupleDB::SetDstSubSelection, selection, subSelection);
}

// Works like SetSelInfoInDB but on the separate sync columns. SaveSettings fills these after a
// synchronization, so they can differ from the plain selection that is saved each time.
RRETURNCODE CRSyncEngine::SetSyncSelInfoInDB(int appId, int linkedAppId, const char* selection,
                                             const char* subSelection) {
    int bSource = 0;
    const RRETURNCODE found = LocateAppTupleInDB(appId, linkedAppId, bSource);
    return WriteSide(m_AppTupleDB, found, bSource, appId, linkedAppId, IsMappingSideA(appId, linkedAppId),
                     &CRAppTupleDB::SetSrcSyncSelection,
                     &CRAppTupleDB::SetSrcSyncSubSelection, &CRAppTupleDB::SetDstSyncSelection,
                     &CRAppTupleDB::SetDstSyncSubSelection, selection, subSelection);
}

// A pair without a row is not an error here: the caller gets success and an empty text, the same
// as for a row whose reference information is empty.
RRETURNCODE CRSyncEngine::GetRefInfoFromDB(int appId, int linkedAppId, CString& refInfo) {
    refInfo.Empty();
    int bSource = 0;
    const RRETURNCODE found = LocateAppTupleInDB(appId, linkedAppId, bSource);
    if (found == RRET_NOTHING_DONE) return RRET_SUCCESS;
    if (found) return found;
    // Each side of the pair has its own reference information in one shared row, so calling with
    // the two ids swapped reads the other column.
    return bSource ? m_AppTupleDB.GetSrcRefInfo(refInfo) : m_AppTupleDB.GetDstRefInfo(refInfo);
}

// The null second setters make WriteSide touch one column only. A null refInfo clears the stored
// text, and a pair without a row gets one even then.
RRETURNCODE CRSyncEngine::SetRefInfoInDB(int appId, int linkedAppId, const char* refInfo) {
    int bSource = 0;
    const RRETURNCODE found = LocateAppTupleInDB(appId, linkedAppId, bSource);
    return WriteSide(m_AppTupleDB, found, bSource, appId, linkedAppId, IsMappingSideA(appId, linkedAppId),
                     &CRAppTupleDB::SetSrcRefInfo, nullptr,
                     &CRAppTupleDB::SetDstRefInfo, nullptr, refInfo, nullptr);
}

// ---- Status texts.

RRETURNCODE CRSyncEngine::GetStatusDlgText(int appId, CString& text, int bTranslatorOnly) {
    text.Empty();
    int transId = 0;
    CString appName;
    // The index has to be chosen before Seek, which looks appId up in it; the getters that follow
    // read the row Seek has found.
    RRETURNCODE rc = m_AppDB.SetIndex("AppId");
    if (!rc) rc = m_AppDB.Seek(1, appId);
    if (!rc) rc = m_AppDB.GetTranslatorId(transId);
    if (!rc) rc = m_AppDB.GetDisplayName(appName);
    if (!rc) rc = GetTransDispName(transId, text);
    if (rc) return rc;
    // At this point text holds the translator's name, and the application's name is added only if
    // it says something more. Translator "Alpha" with application "Contacts" gives "Alpha
    // Contacts", while application "ALPHA" gives just "Alpha".
    if (!bTranslatorOnly && !SameText(appName, text)) text += " " + appName;
    return RRET_SUCCESS;
}

// The format behind stringId must take exactly one string. The lookup's return code is not used,
// so an application that cannot be found still yields a status text, with an empty name in it.
CString CRSyncEngine::StatusText(win::UINT stringId, int appId) {
    CString name, text;
    GetStatusDlgText(appId, name, 0);
    text.Format(qssync::LoadFormat(stringId), name.GetString());
    return text;
}

// Returns 0 only for a null string, leaving text as it was; every other case returns 1. A type not
// listed in the switch also returns 1 with text unchanged, so callers should pass in a text they
// have initialised.
int CRSyncEngine::GetFieldDataForDebug(RFIELDTYPE type, const tagRFIELD& value, CString& text) {
    // QS_NO_DATE is a marker and not a real date, so it is tested before the value is turned into
    // a COleDateTime. The flags decide whether the date, the time or both are printed.
    const auto date = [&](const char* noDate, win::DWORD flags) {
        if (value.date == QS_NO_DATE)
            text = noDate;
        else
            qsDateToStr(COleDateTime(value.date), text, flags);
    };
    switch (type) {
    case RFT_INTEGER:
    case RFT_BOOL: text.Format("%d", value.lVal); break;
    case RFT_DOUBLE: text.Format("%lf", value.dblVal); break;
    case RFT_STRING:
        if (!value.pszVal) return 0;
        text = value.pszVal;
        break;
    case RFT_DATE: date("Date Value - QUEN NO DATE", QS_DATE_ONLY); break;
    case RFT_TIME: date("Time Value - QUEN NO DATE", QS_TIME_ONLY); break;
    case RFT_DATETIME: date("Date Time Value - QUEN NO DATE", QS_DATE_TIME); break;
    // Time spans share the QS_NO_DATE marker with dates. A real span is printed as days, hours,
    // minutes and seconds run together without separators.
    case RFT_TIMESPAN:
        if (value.span == QS_NO_DATE)
            text = "TimeSpan Value - QUEN NO DATE";
        else
            text = COleDateTimeSpan(value.span).Format("%D%H%M%S");
        break;
    case RFT_BINARY: text = "Image field"; break;
    }
    return 1;
}

// ---- Public queries.

RRETURNCODE CRSyncEngine::GetDataForShowData(int srcAppId, int dstAppId, int maxRecCount, CRTranDB*& srcRecords,
                                             CRTranDB*& dstRecords) {
    QS_TRACE(2, "Enter CRSyncEngine::GetDataForShowData - Input : SrcAppId - %d , DstAppId - %d, MaxRecCount - %d\n",
             srcAppId, dstAppId, maxRecCount);
    // The preview reads the source through its translator but never opens the destination's: the
    // destination records are worked out by applying the mapping to the source records. On success
    // both sets are handed to the caller, already closed. An error before the sets are allocated
    // leaves the caller's pointers as they were.
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    // The wait window for the whole preview: the engine's icon, no owner,
    // no text.
    CRWaitWnd wait(m_hIcon, nullptr, nullptr);
    tagRAPPSPECDATA* srcApp = nullptr;
    tagRAPPSPECDATA* dstApp = nullptr;
    tagRTRANSSPECDATA* trans = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    rc = GetApp(srcAppId, srcApp, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dstApp, srcAppId, 1);
    if (!rc) rc = GetTranslator(srcApp->nTransId, trans);
    if (!rc) rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;

    // Cleared before allocation because the error path below passes both pointers to FreeCRTranDB.
    // If the first allocation failed, an old value from the caller would otherwise be freed there.
    srcRecords = nullptr;
    dstRecords = nullptr;
    // Each set takes its field layout from the application's own pNewSet, so the preview records
    // have the same fields as the records of a transfer but are kept apart from them.
    rc = AllocCRTranDB(srcRecords, srcApp->pAppInfo->AppType, srcApp->pNewSet->GetFieldTemplateMap(), 0);
    if (!rc) rc = AllocCRTranDB(dstRecords, dstApp->pAppInfo->AppType, dstApp->pNewSet->GetFieldTemplateMap(), 0);
    if (!rc) rc = srcRecords->Open();
    if (!rc) rc = dstRecords->Open();

    bool opened = false;   // the translator's preview opening may need its Close
    bool mayClose = false;
    if (!rc) {
        // The two applications are opposite sides of one mapping, hence srcIsA for the source and
        // !srcIsA for the destination throughout. If srcIsA is 1, the source loads side A and the
        // destination the other side; passing the same flag twice would load one side for both.
        const int srcIsA = IsMappingSideA(srcAppId, dstAppId);
        rc = LoadMappedFields(srcAppId, dstAppId, tuple->pMapping, srcIsA, 0, srcRecords);
        if (!rc) rc = LoadMappedFields(dstAppId, srcAppId, tuple->pMapping, !srcIsA, 0, dstRecords);
        if (!rc) {
            // Both field lists are loaded now. From here on the translator's Close runs whatever
            // the outcome, even if loading the mapping information fails before Open is reached;
            // an earlier error skips it.
            mayClose = true;
            rc = LoadMappingInfo(srcAppId, dstAppId, tuple->pMapping, srcIsA, srcRecords);
        }
        if (!rc) rc = LoadMappingInfo(dstAppId, srcAppId, tuple->pMapping, !srcIsA, dstRecords);
        if (!rc) {
            // maxRecCount is given to the translator here and again to GetDataFromTrans below, so
            // both the opening and the reading know the limit.
            rc = srcApp->pTranslator->Open(ROPEN_PREVIEW, srcApp->pAppInfo, maxRecCount, srcApp->pTransParam);
            if (rc) LogFatalTransError(srcApp->pTranslator);
            opened = true;
        }
        int errorLogged = 0;
        if (!rc) rc = GetDataFromTrans(srcAppId, dstAppId, maxRecCount, srcRecords);
        if (!rc) rc = ApplyMapping(srcAppId, dstAppId, srcRecords, dstRecords, srcIsA, errorLogged, 0);
    }
    if (mayClose || opened) srcApp->pTranslator->Close(ROPEN_PREVIEW);
    // The code returned is that of the first failed step, as the result of Close is not looked at.
    // Both sets are freed and the caller gets no partial preview.
    if (rc) {
        FreeCRTranDB(srcRecords);
        FreeCRTranDB(dstRecords);
        return rc;
    }
    srcRecords->Close();
    dstRecords->Close();
    QS_TRACE(2, "Exit CRSyncEngine:: GetDataForShowData\n");
    return RRET_SUCCESS;
}

// The mapping is reloaded on each call, and the caller receives the pointer held in the pair's
// tuple, not a copy. Changes made through it are therefore changes to the engine's own mapping.
// The output is set on success only.
RRETURNCODE CRSyncEngine::GetMapping(int srcAppId, int dstAppId, CRMapping*& mapping) {
    QS_TRACE(2, "Enter CRSyncEngine::GetMapping - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    tagRAPPTUPLEDATA* tuple = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (!rc) rc = ReloadMapping(srcAppId, dstAppId, tuple);
    if (rc) return rc;
    mapping = tuple->pMapping;
    QS_TRACE(2, "Exit CRSyncEngine::GetMapping\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::GetAppProperties(int appId, int linkedAppId, uint32_t& flags) {
    QS_TRACE(2, "Enter CRSyncEngine:: GetAppProperties - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 0);
    if (rc) return rc;
    flags = app->dwProperties;
    QS_TRACE(2, "Exit CRSyncEngine::GetAppProperties\n");
    return RRET_SUCCESS;
}

// The way goes from the application's row to its translator, so no pair is needed and the linked
// id is ignored. The caller gets the pointer kept in the translator's data, not a copy.
RRETURNCODE CRSyncEngine::GetTranslatorInfo(int appId, int /*linkedAppId*/, tagRTRANSINFO*& info) {
    QS_TRACE(2, "Enter CRSyncEngine:: GetTranslatorInfo - Input : AppId - %d\n", appId);
    int transId = 0;
    tagRTRANSSPECDATA* trans = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = m_AppDB.SetIndex("AppId");
    if (!rc) rc = m_AppDB.Seek(1, appId);
    if (!rc) rc = m_AppDB.GetTranslatorId(transId);
    if (!rc) rc = GetTranslator(transId, trans);
    if (rc) return rc;
    info = trans->pTransInfo;
    QS_TRACE(2, "Exit CRSyncEngine::GetTranslatorInfo\n");
    return RRET_SUCCESS;
}

// Looks a record up in one of the application's three record sets. A set that does not exist gives
// RRET_NOTHING_DONE, while an error from the lookup itself is passed on unchanged.
RRETURNCODE CRSyncEngine::EQLREC(int appId, int linkedAppId, const char* recordId, CRTranRec*& record,
                                 RRECORDSTATUS status) {
    QS_TRACE(2, "Enter CRSyncEngine::GetRecord - Input : AppId - %d , RecId - %s\n", appId, Text(recordId));
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    CRTranDB* set = app->pNewSet;
    // The status counts only when synchronizing: RRS_NEW reads pNewSet, RRS_MODIFIED reads
    // pModifiedSet and any other status reads pWriteSet. In the other transfer modes pNewSet is
    // used whatever the status.
    if (mode == RTM_SYNCHRONIZE && status != RRS_NEW)
        set = status == RRS_MODIFIED ? app->pModifiedSet : app->pWriteSet;
    if (!set) return RRET_NOTHING_DONE;
    rc = set->GoToRecord(recordId, record);
    if (rc) return rc;
    QS_TRACE(2, "Exit CRSyncEngine::GetRecord\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::SetCancelStatus(int status) {
    QS_TRACE(2, "Enter CRSyncEngine::SetCancelStatus\n");
    // The status is just stored; nothing is stopped by this call itself.
    m_nCancelStatus = status;
    QS_TRACE(2, "Exit CRSyncEngine::SetCancelStatus\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::ForceFullSync(int srcAppId, int dstAppId) {
    QS_TRACE(2, "Enter CRSyncEngine::ForceFullSync\n");
    tagRAPPTUPLEDATA* tuple = nullptr;
    const RRETURNCODE rc = GetAppTuple(srcAppId, dstAppId, tuple, 0);
    if (rc) return rc;
    // This changes the pair's state in memory only. The table row keeps its old status until it is
    // written, which SaveSettings does from this same field.
    tuple->nStatus = RSS_FULL_SYNC;
    QS_TRACE(2, "Exit CRSyncEngine::ForceFullSync\n");
    return RRET_SUCCESS;
}

// Writes the in-memory selections of both applications and then the pair's status to the table.
// The steps are separate updates, so an error part way leaves the earlier ones in place.
RRETURNCODE CRSyncEngine::SaveSettings(int srcAppId, int dstAppId, int bAfterSync) {
    QS_TRACE(2, "Enter CRSyncEngine::SaveSettings\n");
    tagRAPPTUPLEDATA* tuple = nullptr;
    int bSource = 0;
    tagRAPPSPECDATA* srcApp = nullptr;
    tagRAPPSPECDATA* dstApp = nullptr;
    RRETURNCODE rc = GetApp(srcAppId, srcApp, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dstApp, srcAppId, 1);
    // Each application writes its own side of the shared row, so the ids are swapped for the
    // second call. If the pair is new, the first call adds the row and the second finds it.
    if (!rc) rc = SetSelInfoInDB(srcAppId, dstAppId, srcApp->pAppInfo->Selection, srcApp->pAppInfo->SubSelection);
    if (!rc) rc = SetSelInfoInDB(dstAppId, srcAppId, dstApp->pAppInfo->Selection, dstApp->pAppInfo->SubSelection);
    // The sync columns record the selection that a synchronization has used, so they are left
    // alone when settings are saved at other times.
    if (!rc && bAfterSync)
        rc = SetSyncSelInfoInDB(srcAppId, dstAppId, srcApp->pAppInfo->Selection, srcApp->pAppInfo->SubSelection);
    if (!rc && bAfterSync)
        rc = SetSyncSelInfoInDB(dstAppId, srcAppId, dstApp->pAppInfo->Selection, dstApp->pAppInfo->SubSelection);
    // The pair's state, once its row exists: a new pair gets its row above.
    if (!rc && GetAppTuple(srcAppId, dstAppId, tuple, 1) == RRET_SUCCESS) {
        // Edit needs the pair's row to be current, so it is located again. The status belongs to
        // the pair as a whole, which is why bSource is not used afterwards. If the tuple cannot be
        // had, the status is skipped and the call still succeeds.
        rc = LocateAppTupleInDB(srcAppId, dstAppId, bSource);
        if (!rc) rc = m_AppTupleDB.Edit();
        if (!rc) rc = m_AppTupleDB.SetSyncStatus(tuple->nStatus);
        if (!rc) rc = m_AppTupleDB.Update();
    }
    if (rc) return rc;
    QS_TRACE(2, "Exit CRSyncEngine::SaveSettings\n");
    return RRET_SUCCESS;
}

// displayName is both input and output: it can serve as the selection, and the translator may
// replace it. New selections are kept in memory only; SaveSettings is what writes them to the
// table.
RRETURNCODE CRSyncEngine::DoChangeProcessing(int appId, int linkedAppId, int bChange, int bUseDispNameAsSel,
                                             CString& displayName, const char* selection) {
    QS_TRACE(2,
             "Enter CRSyncEngine::DoChangeProcessing - Input : AppId - %d , LinkedAppId - %d , bChange - %d , "
             "bUseDispNameAsSel - %d , DisplayName - %s\n",
             appId, linkedAppId, bChange, bUseDispNameAsSel, displayName.GetString());
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 0);
    if (rc) return rc;

    tagRAPPINFO* info = app->pAppInfo;
    const bool records = IsRecordApplication(app->dwProperties);
    CString chosen, chosenSub;
    if (records) {
        RTRANSFERMODE mode{};
        GetTransferMode(mode);
        // The table supplies the starting values, from the sync columns when synchronizing and
        // from the plain ones otherwise.
        rc = mode == RTM_SYNCHRONIZE ? GetSyncSelInfoFromDB(appId, linkedAppId, chosen, chosenSub)
                                     : GetSelInfoFromDB(appId, linkedAppId, chosen, chosenSub);
        if (rc) return rc;
        // Later sources win. With "Work" in the table and "Home" in memory the choice is "Home";
        // if bUseDispNameAsSel is set and displayName is "Trips", it is "Trips". A text in memory
        // that is empty but not null still overrides the table. The selection argument plays no
        // part for record applications.
        if (info->Selection) chosen = info->Selection;
        if (info->SubSelection) chosenSub = info->SubSelection;
        if (bUseDispNameAsSel) chosen = displayName;
    } else {
        // Other applications have no stored selection to start from here: the given one is used,
        // or displayName if it is null, and the sub-selection stays empty. What the translator
        // returns for them is not kept either, apart from displayName.
        chosen = selection ? CString(selection) : displayName;
    }
    rc = app->pTranslator->GetAppInfo(bChange, app->pTransParam, chosen, chosenSub, displayName);
    if (rc == RRET_FAILURE) {
        LogFatalTransError(app->pTranslator);
        return RRET_FAILURE;
    }
    // An unchanged selection counts as success and leaves the stored texts alone. Codes other than
    // this and RRET_FAILURE go on to the update below and are returned as they are.
    if (rc == RRET_UNCHANGED) {
        rc = RRET_SUCCESS;
    } else if (records) {
        // A returned text that differs (in more than letter case) replaces
        // the stored one; an empty one clears it.
        const auto keep = [](char*& stored, const CString& returned) {
            // The comparison ignores case, so a returned "WORK" leaves a stored "Work" as it is.
            if (SameText(stored, returned)) return RRET_SUCCESS;
            FreeQuenString(stored);
            return returned.IsEmpty() ? RRET_SUCCESS : AllocQuenString(stored, returned.GetString());
        };
        // The sub-selection is not tried if keeping the selection fails. By then the selection's
        // old text has already been freed.
        if (keep(info->Selection, chosen) || keep(info->SubSelection, chosenSub)) return RRET_FAILURE;
    }
    QS_TRACE(2, "Exit CRSyncEngine::DoChangeProcessing - Output : DisplayName - %s\n", displayName.GetString());
    return rc;
}

RRETURNCODE CRSyncEngine::DoSpecialProcessing(int appId, int linkedAppId) {
    QS_TRACE(2, "Enter CRSyncEngine::DoSpecialProcessing - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    // The translator is called only if the application's properties announce the ability.
    // Otherwise the last error is set for the caller, along with RRET_FAILURE.
    if (!(app->dwProperties & RTRANS_SPECIAL_PROCESSING)) {
        QS_TRACE(1, "CRSyncEngine::DoSpecialProcessing : Special processing not supported for application %d\n",
                 appId);
        SetLastQuenError(QERR_SYNC_SPECIAL_PROCESSING);
        return RRET_FAILURE;
    }
    // Only RRET_FAILURE counts as an error; any other code from the translator is reported to the
    // caller as success.
    if (app->pTranslator->DoSpecialProcessing() == RRET_FAILURE) {
        LogFatalTransError(app->pTranslator);
        return RRET_FAILURE;
    }
    QS_TRACE(2, "Exit CRSyncEngine::DoSpecialProcessing\n");
    return RRET_SUCCESS;
}

namespace {

// The three field changes share their steps.
enum class FieldChange { Add, Delete, Modify };

const char* ChangeName(FieldChange change) {
    return change == FieldChange::Add ? "AddField" : change == FieldChange::Delete ? "DeleteField" : "ModifyField";
}

}  // namespace

// Runs the steps common to adding, deleting and modifying a field: check the application, let the
// translator make the change, then record it in the field table. The translator comes first so
// that a change it refuses never reaches the table.
struct CRSyncEngineFieldChanges {
    // Adding and modifying read field and ignore fieldId; deleting does the opposite. The pointer
    // that is not read may be null, but a null field would be dereferenced in the other two cases.
    static RRETURNCODE Run(CRSyncEngine& engine, FieldChange change, int appId, int linkedAppId,
                           tagRFIELDINFO* field, const char* fieldId) {
        const char* name = ChangeName(change);
        if (change == FieldChange::Add)
            QS_TRACE(2, "Enter CRSyncEngine:: AddField - Input : AppId - %d\n", appId);
        else
            QS_TRACE(2, "Enter CRSyncEngine::%s - Input : AppId - %d\n", name, appId);
        tagRAPPSPECDATA* app = nullptr;
        RRETURNCODE rc = engine.CheckAppIdExistence(appId);
        if (!rc) rc = engine.GetApp(appId, app, linkedAppId, 1);
        if (rc) return rc;
        // The record test also guards the static_cast below, which does no check at run time: only
        // a record application's translator may be treated as a CRRecTranslator.
        if (!IsRecordApplication(app->dwProperties) || !(app->dwProperties & RTRANS_DYNAMIC_FIELDS)) {
            QS_TRACE(1, "CRSyncEngine::%s : Dynamic field manipulation not supported for application %d\n", name,
                     appId);
            SetLastQuenError(QERR_SYNC_DYNAMIC_FIELDS);
            return RRET_FAILURE;
        }
        auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
        rc = change == FieldChange::Add      ? translator->AddField(*field)
             : change == FieldChange::Delete ? translator->DeleteField(fieldId)
                                             : translator->ModifyField(*field);
        if (rc) {
            // A failed add or delete is logged whatever its code. A modification is logged only
            // for RRET_FAILURE; its other non-zero codes go to the caller unlogged, and the table
            // stays untouched all the same.
            if (change != FieldChange::Modify || rc == RRET_FAILURE) engine.LogFatalTransError(translator);
            return rc;
        }
        // The table is keyed by the pair, so the change is recorded for appId together with
        // linkedAppId and not for appId alone.
        rc = change == FieldChange::Add      ? engine.m_AppFieldDB.AddField(appId, linkedAppId, *field)
             : change == FieldChange::Delete ? engine.m_AppFieldDB.DeleteField(appId, linkedAppId, fieldId)
                                             : engine.m_AppFieldDB.ModifyField(appId, linkedAppId, *field);
        if (rc) return rc;
        QS_TRACE(2, "Exit CRSyncEngine::%s\n", name);
        return RRET_SUCCESS;
    }
};

// Taking the field by reference ensures that Run gets a real object to dereference; the null
// stands for the field id, which adding does not use.
RRETURNCODE CRSyncEngine::AddField(int appId, int linkedAppId, tagRFIELDINFO& field) {
    return CRSyncEngineFieldChanges::Run(*this, FieldChange::Add, appId, linkedAppId, &field, nullptr);
}

// Deleting needs just the id, so no field description is passed.
RRETURNCODE CRSyncEngine::DeleteField(int appId, int linkedAppId, const char* fieldId) {
    return CRSyncEngineFieldChanges::Run(*this, FieldChange::Delete, appId, linkedAppId, nullptr, fieldId);
}

RRETURNCODE CRSyncEngine::ModifyField(int appId, int linkedAppId, tagRFIELDINFO& field) {
    return CRSyncEngineFieldChanges::Run(*this, FieldChange::Modify, appId, linkedAppId, &field, nullptr);
}
