// One device database of a connection translator: the device's changes
// since the last synchronisation, kept in its sync-state file
// (qstdask/statefile.h), reading its records, and writing the engine's
// changes in batches (deletions, modifications, additions).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "qssync/translator.h"
#include "qstdask/link.h"
#include "qstdask/record.h"
#include "qstdask/statefile.h"

using PFNTLVABORTEDPROC = int (*)();
using PFNTLVSTATUSPROC = RRETURNCODE (*)(const char*, const char*, const char*, tagRPROGRESSINFO*);

class CVorlenRecApp {
public:
    CVorlenRecApp();
    virtual ~CVorlenRecApp();
    CVorlenRecApp(const CVorlenRecApp&) = delete;
    CVorlenRecApp& operator=(const CVorlenRecApp&) = delete;

    void Initialize(win::DWORD fukuroId, PFNTLVABORTEDPROC aborted, PFNTLVSTATUSPROC status);
    void InitializeForSync(win::DWORD fukuroId, PFNTLVABORTEDPROC aborted, PFNTLVSTATUSPROC status);
    void SetFolder(const char* folder);
    void SetLink(CVorlenLink* link) { m_pLink = link; }

    win::DWORD ResetForFullSync();
    win::DWORD GetStatus(bool fullSync, CTlvIdArray& newIds, CTlvIdArray& modifiedIds, CTlvIdArray& deletedIds);
    // Whether the last GetStatus failed because the sync-state file could
    // not be read (missing or damaged: a full synchronisation rebuilds it).
    bool StateFileUnreadable() const { return m_bStateUnreadable; }
    // Nothing on the device changes. The records of a full
    // synchronisation, whatever their change state (the mail rules apply: no
    // incoming mail while the first mail client is the chosen one), or
    // with afterBrokenRun those the check after a run that broke takes:
    // every record the database holds, for the mail databases the mails
    // the engine knows (whether or not the device still holds them), less
    // those this translator wrote that the engine may never have recorded
    // and the device no longer holds, of which it kept no copy (they leave
    // the state file too). A mail listed so that it wrote since the engine
    // last stored its rows reads as written (GetRecord): from the copy
    // when the device no longer holds it, with the message id it was
    // written with.
    win::DWORD ListAll(CTlvIdArray& ids, bool afterBrokenRun = false);
    // At the end of the engine's detection: it has listed every record.
    win::DWORD SaveStatus() {
        m_bListed = true;
        return Save(true);
    }
    // The engine writes: the rows of its last detection are stored.
    void DetectionStored() {
        if (m_bListed) m_StateFile.EngineListed();
        m_bListed = false;
    }
    win::DWORD SaveStatus2() { return Save(false); }

    win::DWORD GetFirstRecord(CVorlenRecord& record);
    win::DWORD GetNextRecord(CVorlenRecord& record);
    win::DWORD GetRecord(CVorlenRecord& record, win::DWORD id);
    win::DWORD GetRecordCount(win::DWORD& count);
    win::DWORD AddRecord(CVorlenRecord& record);
    win::DWORD DeleteRecords(const CTlvIdArray& ids);
    win::DWORD DeleteAllRecords();
    win::DWORD DeleteAllRecordsBatch();

    // Whether the engine queued anything for the device. A batch update
    // that writes reads the device's record list once (BatchRecordCount);
    // its steps share that list while nothing is added or deleted.
    bool HasQueuedWrites() const {
        return !m_PendingDeletes.empty() || !m_DeleteAllIds.empty() || !m_PendingModifies.empty() ||
               !m_PendingAdds.empty();
    }
    win::DWORD BatchRecordCount(win::DWORD& count);
    win::DWORD DoBatchDelete(CRTransUpdateInfo* info);
    win::DWORD DoBatchModify(CRTransUpdateInfo* info);
    win::DWORD DoBatchAdd(CRTransUpdateInfo* info);

    // Queues; the object owns the queued records.
    void QueueDelete(win::DWORD id) { m_PendingDeletes.push_back(id); }
    void QueueModify(CVorlenRecord* record) { m_PendingModifies.push_back(record); }
    void QueueAdd(CVorlenRecord* record) { m_PendingAdds.push_back(record); }
    size_t PendingAdds() const { return m_PendingAdds.size(); }
    // The old copies of the moved records that the batch wrote, taken.
    std::vector<CVorlenRecord::MovedFrom> TakeWrittenMoves();
    // The link names of written values the device keeps no field for, taken.
    std::vector<std::string> TakeUncarried();
    // A queued record the device refused to store (TLV_RECORD_REFUSED): the
    // batch goes on without it, and leaves it out of what it tells the
    // engine, which carries it again next run. What names it, and the
    // device's reason (CVorlenLink::LastRefusal).
    struct Refusal {
        std::string name;
        win::DWORD reason = 0;
    };
    // The records the batch steps left out so, taken.
    std::vector<Refusal> TakeRefused();
    // A record written under its id (fresh: a new record, which had no
    // notes): each of its dates is noted as the PC's value when the
    // record holds one for it (m_PcValues), and its note goes otherwise; a
    // date the record does not give keeps its note.
    void NoteKept(const CVorlenRecord& record, bool fresh);
    // A record read: each date the device still holds as it was written
    // reads as the PC's value; a note whose date the device changed since
    // goes.
    void ApplyKept(CVorlenRecord& record);

    win::DWORD FukuroId = 0;
    bool m_bMakeToVFile = false;
    CVorlenSyncStateFile& StateFile() { return m_StateFile; }

    // How many records one bulk write may carry.
    static constexpr size_t kBulkLimit = 8690;

private:
    win::DWORD Save(bool cleanUp);
    // Reads a record; with print, also its print, and with held whether the
    // device holds a record under the id.
    win::DWORD Fetch(CVorlenRecord& record, win::DWORD id, CVorlenSyncStateFile::Print* print = nullptr,
                     bool* held = nullptr,
                     const std::function<void(const _tagTXCDBREC&, const _tagS_TXCDBINFO&)>& seen = {});
    // The print of the record the device holds under the id; held false
    // when it holds none.
    win::DWORD PrintOf(win::DWORD id, CVorlenSyncStateFile::Print& print, bool& held);
    // Leaves out of the device's change lists the changes the engine was
    // already told of, which the device still holds unchanged (their flags
    // stay set: their clean-up is tried again at the end of the detection).
    win::DWORD LeaveOutTold(CTlvIdArray& newIds, CTlvIdArray& modifiedIds);
    // Takes the records a run wrote whose new ids never came back: a record
    // the device holds, unknown to the state file and not flagged as
    // changed (flagged: newIds, modifiedIds), whose content is that of a
    // pending write, is known and written, with the copy kept. The pending
    // writes go.
    win::DWORD TakePendingWrites(const CTlvIdArray& newIds, const CTlvIdArray& modifiedIds);
    // Notes the records about to be written as pending, the state file
    // saved.
    void NotePendingWrites(const std::vector<_tagTXCDBREC*>& links, const _tagS_TXCDBINFO& fields);
    void Progress(int total, int current);
    // After a batch step: the state file saved, progress, the user asked.
    win::DWORD StepDone(int total, int& current, size_t n);
    bool Aborted() const { return m_pfnAborted && m_pfnAborted() != 0; }
    void DropPending();

    CVorlenLink* m_pLink = nullptr;
    PFNTLVABORTEDPROC m_pfnAborted = nullptr;
    PFNTLVSTATUSPROC m_pfnStatus = nullptr;
    CString m_csFolder, m_csPrefix;
    CVorlenSyncStateFile m_StateFile;
    CTlvIdArray m_Changed;
    // The prints of the records the engine read since GetStatus, and the
    // told changes the device listed again unchanged.
    std::map<win::DWORD, CVorlenSyncStateFile::Print> m_Prints;
    CTlvIdArray m_StillFlagged;
    bool m_bListed = false;
    // Listed for the check after a run that broke.
    bool m_bAfterBrokenRun = false;
    // Keeps the first queued records, written under the ids in link form,
    // for the mail databases.
    void KeepCopies(const std::vector<_tagTXCDBREC*>& links, const CTlvIdArray& ids, const _tagS_TXCDBINFO& fields);
    // The copy kept of the i-th queued record, written as the link record.
    std::vector<win::BYTE> CopyOf(const _tagTXCDBREC& written, size_t i, const _tagS_TXCDBINFO& fields) const;
    bool m_bFirstRead = false;
    bool m_bStateUnreadable = false;
    CTlvIdArray m_PendingDeletes, m_DeleteAllIds;
    std::deque<CVorlenRecord*> m_PendingModifies, m_PendingAdds;
    std::vector<CVorlenRecord::MovedFrom> m_WrittenMoves;
    std::set<std::string> m_Uncarried;
    std::vector<Refusal> m_Refused;
    // The first queued record, refused: noted and dropped.
    void Refused(std::deque<CVorlenRecord*>& queue);
    win::DWORD m_dwCursor = 0, m_dwCount = 0;
    // The record ids of the walk GetFirstRecord began, kept until this
    // application writes to the device; empty: ask the device per step.
    CTlvIdArray m_WalkIds;
    bool m_bWalkIds = false;
    void ForgetWalk();
    // The record ids the batch update read, kept until this application
    // adds or deletes a record on the device; read when none are kept.
    win::DWORD BatchIds(const CTlvIdArray*& ids);
    CTlvIdArray m_BatchIds;
    bool m_bBatchIds = false;
};
