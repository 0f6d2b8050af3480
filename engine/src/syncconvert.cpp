// The second call of a two-way synchronisation: what each side is to get,
// converted through the mapping and checked by the receiving translator.

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "steps.h"
#include "working.h"

namespace {

using qssync::Text;

// Conflict actions.
constexpr uint32_t kCarryNeither = 1;
// Each action is a single bit, so that a row's possible actions can be held as a mask of these
// values and tested with one "and".
constexpr uint32_t kCarryBoth = 2;
constexpr uint32_t kDestinationAsNew = 4;
constexpr uint32_t kSourceAsNew = 8;
constexpr uint32_t kDestinationDeletionWins = 16;
constexpr uint32_t kSourceDeletionWins = 32;
constexpr uint32_t kDestinationWins = 64;
constexpr uint32_t kSourceWins = 128;

// The action a Conflict row asks for: one of its possible actions, or
// "carry neither" for any other value, so that a record nobody deleted is
// never deleted.
uint32_t ConflictAction(CRConflictDB& conflicts, bool& read) {
    uint32_t action = 0, possible = 0;
    read = conflicts.GetAction(action) == RRET_SUCCESS && conflicts.GetPossibleActions(possible) == RRET_SUCCESS;
    // The zero returned here is no action. Callers test `read` and then go on as if there were no
    // conflict row.
    if (!read) return 0;
    // A value with one bit set loses it when anded with itself less one: 4 & 3 is 0, while 6 & 5
    // is 4, so 6 is turned down as two actions at once.
    const bool oneBit = action != 0 && (action & (action - 1)) == 0;
    if (!oneBit || !(action & possible)) {
        QS_TRACE(1, "CRSyncEngine : Action %u is not possible for this conflict (%u); nothing is carried\n", action,
                 possible);
        return kCarryNeither;
    }
    return action;
}

// Starts the conversion of a modification from what its counterpart holds
// in the fields the conversion merges into, so that the part of each value
// the source does not carry is kept: a time changed on one side keeps the
// day the other side holds. A counterpart the translator cannot go to
// leaves the record as it is.
RRETURNCODE TakeCounterpartValues(tagRAPPSPECDATA* to, const CString& counterpart,
                                  const std::vector<tagRFIELDINFO>& fields, CRTranRec* converted) {
    // With a zero open mode the translator is not asked at all, and the conversion starts from an
    // empty record.
    if (!to->nOpenMode) return RRET_SUCCESS;
    auto* translator = static_cast<CRRecTranslator*>(to->pTranslator);
    if (translator->GoToRecord(counterpart) != RRET_SUCCESS) {
        QS_TRACE(3, "CRSyncEngine::ConvertModData : Record %s could not be read; its date fields are converted alone\n",
                 counterpart.GetString());
        return RRET_SUCCESS;
    }
    for (const tagRFIELDINFO& field : fields) {
        RFIELDTYPE type = field.type;
        tagRFIELD value{};
        // A field the counterpart cannot give is passed over; the others are still taken.
        if (translator->GetField(field.pszFieldId, type, value) != RRET_SUCCESS) continue;
        RRETURNCODE rc = RRET_SUCCESS;
        if (type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME)
            rc = converted->SetField(field.pszFieldId, type, value);
        // Cleared before rc is looked at, so that a value that was not copied, or whose copying
        // failed, is released as well.
        qssync::ClearFieldData(type, value);
        if (rc) return rc;
    }
    return RRET_SUCCESS;
}

}  // namespace

// Fills the write set of each side from the other side's new, modified and deleted sets, then has
// each receiving translator check what it is to get. errorLogged tells of errors on single
// records, which do not stop the run; a return code other than success does.
RRETURNCODE CRSyncEngine::SyncConvert(int srcAppId, int dstAppId, int& errorLogged) {
    QS_TRACE(2, "Enter CRSyncEngine::SyncConvert - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    // No translator writes here: the table writes are committed together.
    CRDBWriteGroup group;
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    const CString srcLine = StatusText(qssync::kStrConverting, srcAppId);
    const CString dstLine = StatusText(qssync::kStrConverting, dstAppId);
    qssync::ShowLine1(srcLine);
    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    // The old error rows go before the queued messages are logged below; the other way round,
    // those messages would be wiped out with them.
    if (!rc) rc = ClearTransAppErrors(srcAppId);
    if (!rc) rc = ClearTransAppErrors(dstAppId);
    if (rc) return rc;
    errorLogged = 0;
    // What a translator could not read while it listed its records (a
    // file that does not read, a text it cannot hold) is told by the
    // messages it queued then: each is a row of the run's errors, so that
    // the user sees it every run until it is mended.
    for (const auto& [appId, app] : {std::pair{srcAppId, src}, std::pair{dstAppId, dst}}) {
        rc = LogQueuedMessages(appId, app->pTranslator, errorLogged);
        if (rc) return rc;
    }

    int flag = 0;
    // Once a step has failed, the later ones neither run nor show their line, and rc keeps the
    // first failure. The conversion and check methods set their flag to 0 on entry, so each result
    // is gathered by "or"; handing them errorLogged itself would lose an earlier step's error.
    const auto step = [&](const CString& line, auto run) {
        if (rc) return;
        qssync::ShowLine1(line);
        flag = 0;
        rc = run();
        errorLogged |= flag;
    };
    // The order matters. ConvertNewData marks everything in the receiving write set as new, so it
    // must run before modifications and deletions are added there. The source goes first because
    // its pass takes matched records out of the destination's new set, which the next pass then
    // converts.
    step(srcLine, [&] { return ConvertNewData(srcAppId, dstAppId, 1, flag); });
    step(dstLine, [&] { return ConvertNewData(dstAppId, srcAppId, 0, flag); });
    // Both modification passes come before the deletion passes: a conflict settled in favour of a
    // deletion adds to the other side's deleted set, which ConvertDelData walks.
    step(srcLine, [&] { return ConvertModData(srcAppId, dstAppId, 1, flag); });
    step(dstLine, [&] { return ConvertModData(dstAppId, srcAppId, 0, flag); });
    step(srcLine, [&] { return ConvertDelData(srcAppId, dstAppId, 1); });
    step(dstLine, [&] { return ConvertDelData(dstAppId, srcAppId, 0); });
    // The first argument is the receiver: the destination's translator checks what came from the
    // source, though the status line shown is the source's.
    step(srcLine, [&] { return CheckSetDataValidity(dstAppId, srcAppId, dst->pWriteSet, flag); });
    step(dstLine, [&] { return CheckSetDataValidity(srcAppId, dstAppId, src->pWriteSet, flag); });
    // The group is ended only when every step went through; the returns above leave without ending
    // it.
    if (!rc) rc = group.End();
    if (rc) return rc;
    qssync::ShowLine1("");
    QS_TRACE(2, "Exit CRSyncEngine:: SyncConvert - Output : Error logged - %d\n", errorLogged);
    return RRET_SUCCESS;
}

// Maps the whole new set in one call, then walks the results. In the source's pass, a result that
// matches a new record of the other side is taken out again, and the two originals are joined in
// one SyncStatus row.
RRETURNCODE CRSyncEngine::ConvertNewData(int fromAppId, int toAppId, int srcToDst, int& errorLogged) {
    QS_TRACE(5, "Enter CRSyncEngine::ConvertNewData - Input : SrcAppId - %d , DstAppId - %d , SrcToDst - %d\n",
             fromAppId, toAppId, srcToDst);
    tagRAPPSPECDATA* from = nullptr;
    tagRAPPSPECDATA* to = nullptr;
    RRETURNCODE rc = GetApp(fromAppId, from, toAppId, 1);
    if (!rc) rc = GetApp(toAppId, to, fromAppId, 1);
    if (rc) return rc;
    errorLogged = 0;
    if (from->pNewSet->GetRecordCount() > 0) {
        rc = ApplyMapping(fromAppId, toAppId, from->pNewSet, to->pWriteSet, IsMappingSideA(fromAppId, toAppId),
                          errorLogged, 1);
        if (rc) return rc;
    }

    CRTranDB* writeSet = to->pWriteSet;
    CRTranRec* record = nullptr;
    RRETURNCODE more = writeSet->MoveFirst(record);
    while (more == RRET_SUCCESS) {
        if (qssync::Aborted()) return RRET_FAILURE;
        record->SetRecordStatus(RRS_NEW);
        // Matches are looked for from the source's side only. One pass is enough, since a match
        // found there is dropped from both directions.
        CRTranRec* match = nullptr;
        // The same record new on both sides (as after a full
        // synchronisation) is linked, not copied.
        if (!srcToDst || to->pNewSet->GetMatchingRecord(nullptr, record, match) != RRET_SUCCESS) {
            more = writeSet->MoveNext(record);
            continue;
        }
        CString matchId, matchStamp, convertedId, convertedStamp;
        record->GetRecordId(convertedId);
        CRTranRec* origin = nullptr;
        // The converted record carries the id of its original, so the original's stamp can be
        // fetched by it. If the original is not found the stamp stays empty and the row keeps the
        // one it has.
        if (from->pNewSet->GoToRecord(convertedId, origin) == RRET_SUCCESS) origin->GetModifedInfo(convertedStamp);
        if (match->GetRecordId(matchId) == RRET_SUCCESS) {
            match->GetModifedInfo(matchStamp);
            // Each of the two records may have its own row. The destination's goes, and the
            // source's takes over both halves; keeping both would leave the destination record in
            // two rows. The deletion follows its seek directly because it acts on the table's
            // current row.
            if (SeekSyncStatus(0, toAppId, matchId, fromAppId) == RRET_SUCCESS) m_SyncStatusDB.Delete();
            if (SeekSyncStatus(1, fromAppId, convertedId, toAppId) == RRET_SUCCESS &&
                m_SyncStatusDB.Edit() == RRET_SUCCESS) {
                // The seek also accepts a detached row, whose other application is 0, so the
                // application is written along with the record id.
                rc = m_SyncStatusDB.SetDstAppId(toAppId);
                if (!rc) rc = m_SyncStatusDB.SetDstRecId(matchId);
                if (!rc && !matchStamp.IsEmpty()) rc = m_SyncStatusDB.SetDstRecModInfo(matchStamp);
                // A row kept from an earlier run may hold an older stamp.
                if (!rc && !convertedStamp.IsEmpty()) rc = m_SyncStatusDB.SetSrcRecModInfo(convertedStamp);
                // With both sides unchanged, the row counts the two as in step. A later deletion
                // on one side then lists the other for deletion, as MarkRecordDeleted does for an
                // unchanged counterpart.
                if (!rc) rc = m_SyncStatusDB.SetSrcRecStatus(RRS_NOT_CHANGED);
                if (!rc) rc = m_SyncStatusDB.SetDstRecStatus(RRS_NOT_CHANGED);
                if (!rc) rc = m_SyncStatusDB.Update();
                if (rc) return rc;
            }
            CRTranRec* found = nullptr;
            // Without this the destination's pass would convert the match and send it back to the
            // source as a copy.
            if (to->pNewSet->GoToRecord(matchId, found) == RRET_SUCCESS) to->pNewSet->DeleteCurrentRecord();
        }
        writeSet->DeleteCurrentRecord();
        // The deletion leaves another record current, so the loop goes on with that one; MoveNext
        // here would step past it.
        more = writeSet->GetCurrentRecord(record);
    }
    QS_TRACE(5, "Exit CRSyncEngine::ConvertNewData\n");
    return RRET_SUCCESS;
}

// Converts each modified record into the other side's write set, unless its conflict row says
// otherwise: the record may be left out, sent as a new copy, or turned into a deletion. Without a
// readable conflict row it is a plain modification.
RRETURNCODE CRSyncEngine::ConvertModData(int fromAppId, int toAppId, int srcToDst, int& errorLogged) {
    QS_TRACE(5, "Enter CRSyncEngine::ConvertModData - Input : SrcAppId - %d , DstAppId - %d , SrcToDst - %d\n",
             fromAppId, toAppId, srcToDst);
    tagRAPPSPECDATA* from = nullptr;
    tagRAPPSPECDATA* to = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    RRETURNCODE rc = GetApp(fromAppId, from, toAppId, 1);
    if (!rc) rc = GetApp(toAppId, to, fromAppId, 1);
    if (!rc) rc = GetAppTuple(fromAppId, toAppId, tuple, 1);
    if (rc) return rc;
    const int forward = IsMappingSideA(fromAppId, toAppId);
    errorLogged = 0;
    std::vector<tagRFIELDINFO> merged;   // found with the first converted record
    bool mergedKnown = false;

    CRTranRec* record = nullptr;
    for (RRETURNCODE more = from->pModifiedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = from->pModifiedSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        CString id;
        record->GetRecordId(id);
        bool asNew = false;
        bool read = false;
        // The seek leaves `read` false when the record has no conflict row, which skips the switch
        // below.
        const uint32_t action = SeekConflict(srcToDst, fromAppId, id, toAppId) == RRET_SUCCESS
                                    ? ConflictAction(m_ConflictDB, read)
                                    : 0;
        if (read) {
            switch (action) {
            case kCarryNeither: continue;
            case kCarryBoth:
            case kDestinationAsNew:
            case kSourceAsNew:
                // The rows change only when the update writes the copy.
                asNew = true;
                break;
            case kDestinationDeletionWins:
            case kSourceDeletionWins: {
                // The other side's detection may have listed the deletion
                // already; it is carried once.
                CRTranRec* deletion = nullptr;
                // A deleted set holds ids of the other application's records, as MarkRecordDeleted
                // fills it, so the id of this side's record goes into the other side's set.
                if (to->pDeletedSet->GoToRecord(id, deletion) != RRET_SUCCESS)
                    rc = to->pDeletedSet->AddNew(id, deletion);
                // The deletion pass of the opposite direction seeks a row by this application and
                // id, and carries nothing without one.
                if (!rc) rc = m_DelConfirmDB.AddDelRecord(fromAppId, id, 1);
                if (rc) return rc;
                continue;
            }
            case kDestinationWins:
            case kSourceWins:
                // The losing side's change is dropped; the winner is
                // converted as a modification in the other pass, and its
                // write puts both sides of the row in step.
                if ((action == kDestinationWins) != (srcToDst != 0)) break;
                continue;
            // A single possible bit outside the named actions ends here, and the record is
            // converted as a plain modification.
            default: break;
            }
        }

        CRTranRec* converted = nullptr;
        int recordError = 0;
        rc = to->pWriteSet->AddNew(converted);
        // A modification changes its counterpart: the values merged into
        // start from the counterpart's.
        CString counterpart;
        // A copy sent as new is never linked, so it takes no values from the counterpart. The id
        // is read from the opposite half of the row: the destination's when the source is giving.
        const bool linked = !rc && !asNew && SeekSyncStatus(srcToDst, fromAppId, id, toAppId) == RRET_SUCCESS &&
                            (srcToDst ? m_SyncStatusDB.GetDstRecId(counterpart)
                                      : m_SyncStatusDB.GetSrcRecId(counterpart)) == RRET_SUCCESS;
        if (linked && !counterpart.IsEmpty()) {
            if (!mergedKnown) {
                merged = qssync::MergedFields(*to, converted);
                mergedKnown = true;
            }
            // This has to come before the mapping, which writes the changed parts over the
            // counterpart's values; afterwards it would undo the change.
            if (!merged.empty()) rc = TakeCounterpartValues(to, counterpart, merged, converted);
        }
        if (!rc)
            rc = ApplyMappingToRecord(record, converted, from, to, tuple->pMapping, forward, fromAppId, recordError);
        if (rc) {
            // The record was added before it was filled, so a failure takes the half-made one out
            // of the write set.
            if (converted) to->pWriteSet->DeleteCurrentRecord();
            return rc;
        }
        errorLogged |= recordError;
        // The status tells whose id a converted record holds: a new one keeps the giving side's,
        // to find its original by, while a linked modification takes the receiving side's, naming
        // the record to change.
        if (asNew) {
            converted->SetRecordStatus(RRS_NEW);
            converted->SetRecordId(id);
            continue;
        }
        converted->SetRecordStatus(RRS_MODIFIED);
        if (linked) converted->SetRecordId(counterpart);
    }
    QS_TRACE(5, "Exit CRSyncEngine::ConvertModData\n");
    return RRET_SUCCESS;
}

// Carries a deletion only when it has a confirming row with action 1 and no readable conflict row
// decides otherwise. The ids in the giving side's deleted set are those of the receiver's records,
// hence the seeks by toAppId.
RRETURNCODE CRSyncEngine::ConvertDelData(int fromAppId, int toAppId, int srcToDst) {
    QS_TRACE(5, "Enter CRSyncEngine::ConvertDelData - Input : SrcAppId - %d , DstAppId - %d , SrcToDst - %d\n",
             fromAppId, toAppId, srcToDst);
    tagRAPPSPECDATA* from = nullptr;
    tagRAPPSPECDATA* to = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    RRETURNCODE rc = GetApp(fromAppId, from, toAppId, 1);
    if (!rc) rc = GetApp(toAppId, to, fromAppId, 1);
    if (!rc) rc = GetAppTuple(fromAppId, toAppId, tuple, 1);
    if (!rc) rc = m_DelConfirmDB.SetIndex("AppId_DelRecId");
    if (rc) return rc;
    const uint32_t deciding = srcToDst ? kSourceDeletionWins : kDestinationDeletionWins;

    CRTranRec* record = nullptr;
    for (RRETURNCODE more = from->pDeletedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = from->pDeletedSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        CString id;
        record->GetRecordId(id);
        uint32_t delAction = 0;
        rc = m_DelConfirmDB.SetIndex("AppId_DelRecId");
        if (rc) return rc;
        if (m_DelConfirmDB.Seek(2, toAppId, id) != RRET_SUCCESS || m_DelConfirmDB.GetAction(delAction) ||
            delAction != 1)
            continue;
        bool read = false;
        // The conflict row is sought from the side that still has the record. In the source's pass
        // a row saying 32 lets the deletion through, while 64, or an impossible action turned into
        // 1, holds it back. `read` is tested last because ConflictAction sets it; an unreadable
        // row does not hold the deletion back.
        if (SeekConflict(!srcToDst, toAppId, id, fromAppId) == RRET_SUCCESS &&
            ConflictAction(m_ConflictDB, read) != deciding && read)
            continue;
        CRTranRec* deletion = nullptr;
        rc = to->pWriteSet->AddNew(id, deletion);
        if (!rc) rc = deletion->SetRecordStatus(RRS_DELETED);
        if (rc) return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::ConvertDelData\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::CheckSetDataValidity(int appId, int linkedAppId, CRTranDB* writeSet, int& errorLogged) {
    QS_TRACE(5, "Enter CRSyncEngine::CheckSetDataValidity - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    if (GetApp(appId, app, linkedAppId, 1) != RRET_SUCCESS) return RRET_NOTHING_DONE;
    errorLogged = 0;
    CRTranRec* record = nullptr;
    // A null write set counts as an empty one.
    for (RRETURNCODE more = writeSet ? writeSet->MoveFirst(record) : RRET_END_OF_RECORDS; more == RRET_SUCCESS;
         more = writeSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        RRECORDSTATUS status{};
        // A deletion carries no converted fields to check. A record whose status cannot be read is
        // checked all the same.
        if (record->GetRecordStatus(status) == RRET_SUCCESS && status == RRS_DELETED) continue;
        int flag = 0;
        const RRETURNCODE rc = CheckSetRecordValidity(appId, linkedAppId, record, flag);
        errorLogged |= flag;
        // Only a failed lookup of the application or a fatal translator error comes back as a
        // failure; other errors are in the flag, and the walk goes on.
        if (rc) return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::CheckSetDataValidity : Output : Error logged - %d\n", errorLogged);
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::CheckSetRecordValidity(int appId, int linkedAppId, CRTranRec* record, int& errorLogged) {
    QS_TRACE(5, "Enter CRSyncEngine::CheckSetRecordValidity - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    errorLogged = 0;
    const char* id = nullptr;
    record->GetRecordId(id);
    // The engine holds the record only for the length of the call, in which the translator is
    // given ReadCurrentRecordField. One member serves every check, so two cannot overlap.
    m_pCurRecord = record;
    // Starts as fatal, so a translator that reports an error without setting the flag stops the
    // run.
    int bFatal = 1;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    rc = translator->ValidateRecord(id, &CRSyncEngine::ReadCurrentRecordField, bFatal);
    m_pCurRecord = nullptr;
    // Any other return code counts as a valid record.
    if (rc == RRET_FAILURE || rc == RRET_RECORD_WARNING) {
        if (bFatal) {
            LogFatalTransError(translator);
            return RRET_FAILURE;
        }
        // The record stays in the write set; the error is only logged.
        errorLogged = 1;
        LogTransError(appId, rc, app, id);
    }
    QS_TRACE(5, "Exit CRSyncEngine::CheckSetRecordValidity : Output : Error logged - %d\n", errorLogged);
    return RRET_SUCCESS;
}
