// One-way transfer (import and export), and reading records from a
// translator.

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "steps.h"
#include "working.h"

// Carries out a one-way transfer in two phases that share the record sets held in each
// application's data. TransferConvert reads the source into its pNewSet and maps that into the
// destination's pNewSet; TransferUpdate then writes the destination set out. Conversion must
// succeed first, because it leaves both translators open for the update, which closes them.
// GetDataFromTrans walks the translator's records and GetRecordFromTrans copies the fields of the
// current one, while GetRecordFromTransForSync fetches a single record by id.
RRETURNCODE CRSyncEngine::TransferConvert(int srcAppId, int dstAppId, int& bErrLogged) {
    QS_TRACE(2, "Enter CRSyncEngine::TransferConvert - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    qssync::ShowLine1(StatusText(qssync::kStrReading, srcAppId));

    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    tagRTRANSSPECDATA* trans = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (!rc) rc = GetTranslator(src->nTransId, trans);
    // The second lookup overwrites trans; only the success of the two calls matters here.
    if (!rc) rc = GetTranslator(dst->nTransId, trans);
    if (!rc) rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;
    const int srcIsA = IsMappingSideA(srcAppId, dstAppId);
    rc = LoadPairMapping(srcAppId, dstAppId, tuple, src, dst, 0);
    if (rc) return rc;

    // Both translators are closed before the filters are set, then reopened in all-records mode.
    CloseTranslator(src);
    CloseTranslator(dst);
    SetRecordBasedFilters(srcAppId, dstAppId);
    SetRecordBasedFilters(dstAppId, srcAppId);
    for (tagRAPPSPECDATA* app : {src, dst}) {
        if (app->pTranslator->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam) != RRET_SUCCESS) {
            LogFatalTransError(app->pTranslator);
            return RRET_FAILURE;
        }
        // Recorded only after Open succeeded, so the stored mode matches the translator's state.
        app->nOpenMode = ROPEN_ALL_RECORDS;
    }

    // From here on both translators are open, so each error exit goes through this helper, which
    // closes them and passes the code on unchanged.
    const auto fail = [&](RRETURNCODE result) {
        CloseTranslator(src);
        CloseTranslator(dst);
        return result;
    };
    rc = ClearTransAppErrors(srcAppId);
    if (!rc) rc = ClearTransAppErrors(dstAppId);
    if (rc) return fail(rc);
    bErrLogged = 0;
    // -1 means no limit: the whole source is read.
    rc = GetDataFromTrans(srcAppId, dstAppId, -1, src->pNewSet);
    if (rc) return fail(rc);
    qssync::ShowLine1(StatusText(qssync::kStrConverting, srcAppId));
    // Each converted record keeps its source record's id, so that an Error
    // row names the record it belongs to.
    rc = ApplyMapping(srcAppId, dstAppId, src->pNewSet, dst->pNewSet, srcIsA, bErrLogged, 1);
    int flag = 0;
    if (!rc) rc = CheckSetDataValidity(dstAppId, srcAppId, dst->pNewSet, flag);
    if (rc) return fail(rc);
    // Combined with OR so that a clean validity check cannot hide a mapping error: 1 from
    // ApplyMapping and 0 here stays 1.
    bErrLogged |= flag;
    qssync::ShowLine1("");
    QS_TRACE(2, "Exit CRSyncEngine:: TransferConvert - Output : Error logged - %d\n", bErrLogged);
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::TransferUpdate(int srcAppId, int dstAppId) {
    QS_TRACE(2, "Enter CRSyncEngine::TransferUpdate - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    qssync::ShowLine1(StatusText(qssync::kStrUpdating, dstAppId));
    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    RUPDATEMODE updateMode{};
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (!rc) rc = GetUpdateMode(dstAppId, updateMode);
    if (rc) return rc;

    // The deletion must precede SetDataInTrans, or it would remove the records just written.
    if (updateMode == RUPDATE_REPLACE_ALL) {
        QS_TRACE(5, "CRSyncEngine::TransferUpdate - Deleting all records in app %d\n", dstAppId);
        static_cast<CRRecTranslator*>(dst->pTranslator)->DeleteAllRecords();
    }
    // The result is held in rc while both translators are closed and the settings saved, so this
    // cleanup also runs after a failed write and the caller still gets the write's code.
    rc = SetDataInTrans(dstAppId, srcAppId, dst->pNewSet);
    CloseTranslator(src);
    CloseTranslator(dst);
    SaveSettings(srcAppId, dstAppId, 0);
    qssync::ShowLine1("");
    QS_TRACE(2, "Exit CRSyncEngine::TransferUpdate\n");
    return rc;
}

// Appends to records without clearing it first. A record is added before it is filled, so after a
// failure or an abort the set may be incomplete.
RRETURNCODE CRSyncEngine::GetDataFromTrans(int appId, int linkedAppId, int maxRecords, CRTranDB* records) {
    QS_TRACE(5, "Enter CRSyncEngine::GetDataFromTrans -Input : AppId - %d, RecCount - %d\n", appId, maxRecords);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    RRETURNCODE more = translator->MoveFirst();
    const qssync::CountLine line(qssync::kStrRecordsRead);
    int count = 0;
    while (more == RRET_SUCCESS) {
        if (qssync::Aborted()) return RRET_FAILURE;
        CRTranRec* record = nullptr;
        rc = records->AddNew(record);
        if (!rc) rc = GetRecordFromTrans(appId, linkedAppId, record);
        if (rc) return rc;
        line.Show(++count);
        // Advancing comes before the limit test. With a limit of 2 and five records, the
        // translator ends on the third, and an error while moving there is still reported below.
        more = translator->MoveNext();
        if (maxRecords != -1 && count >= maxRecords) break;
    }
    // End of records is the normal way out, also for an empty source; other nonzero codes are
    // logged as translator errors.
    if (more != RRET_SUCCESS && more != RRET_END_OF_RECORDS) {
        LogFatalTransError(translator);
        return RRET_FAILURE;
    }
    qssync::ShowLine2("");
    QS_TRACE(5, "Exit CRSyncEngine::GetDataFromTrans\n");
    return RRET_SUCCESS;
}

// Reads whichever record the translator is positioned on. The field list comes from the target
// record, so only fields it declares are requested.
RRETURNCODE CRSyncEngine::GetRecordFromTrans(int appId, int linkedAppId, CRTranRec* record) {
    QS_TRACE(5, "Enter CRSyncEngine::GetRecordFromTrans - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    const tagRFIELDINFO* field = nullptr;
    for (RRETURNCODE more = record->GetFirstFieldInfo(field); more == RRET_SUCCESS;
         more = record->GetNextFieldInfo(field)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        RFIELDTYPE type = field->type;
        tagRFIELD value{};
        rc = translator->GetField(field->pszFieldId, type, value);
        if (rc) {
            LogFatalTransError(translator);
            return rc;
        }
        rc = record->SetField(field->pszFieldId, type, value);
        // Cleared before rc is tested, so the value is also released when SetField fails.
        qssync::ClearFieldData(type, value);
        if (rc) return rc;
    }
    CString id;
    rc = translator->GetRecordID(id);
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    rc = record->SetRecordId(id);
    if (rc) return rc;
    // PrintSelf is a direct call that QS_TRACE does not guard, hence the separate test.
    if (IsLogEnabled()) {
        QS_TRACE(3, "Read record from application %d\n", appId);
        record->PrintSelf(-1);
    }
    QS_TRACE(5, "Exit CRSyncEngine::GetRecordFromTrans\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::GetRecordFromTransForSync(int appId, int linkedAppId, const char* recordId,
                                                    const char* modInfo, CRTranDB* target) {
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    // Positioning comes first, so an id that cannot be reached adds nothing to target.
    rc = translator->GoToRecord(recordId);
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    CRTranRec* record = nullptr;
    rc = target->AddNew(record);
    if (!rc) rc = GetRecordFromTrans(appId, linkedAppId, record);
    // Must follow GetRecordFromTrans, which sets the translator's own id; the caller's id, when
    // given, replaces it.
    if (!rc && recordId) rc = record->SetRecordId(recordId);
    if (!rc && modInfo) rc = record->SetModifiedInfo(modInfo);
    return rc;
}
