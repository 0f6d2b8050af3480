// One device database of a connection translator: its set-up, the change
// lists of a synchronisation (GetStatus), the records listed for a full
// synchronisation or the check after a run that broke (ListAll), and the
// dirty state cleaned up at its end (Save). Reading records is in
// recapp_read.cpp, the batch writes in recapp_write.cpp, and what the state
// file notes beyond the known ids (told changes, pending writes, copies of
// written mails) in recapp_notes.cpp.
#include "qstdask/recapp.h"

#include <unordered_set>

#include "trace.h"

using qstdask::Trace;

CVorlenRecApp::CVorlenRecApp() {
    CVorlenLink::GetRecordDataForSyncInit();
    Trace(5, "$$$$$ CVorlenRecApp Constructed!! $$$$$\n");
}

CVorlenRecApp::~CVorlenRecApp() {
    DropPending();
    Trace(5, "$$$$$ CVorlenRecApp Destructed!! $$$$$\n");
}

void CVorlenRecApp::DropPending() {
    for (CVorlenRecord* r : m_PendingModifies) delete r;
    for (CVorlenRecord* r : m_PendingAdds) delete r;
    m_PendingModifies.clear();
    m_PendingAdds.clear();
    m_WrittenMoves.clear();
}

std::vector<std::string> CVorlenRecApp::TakeUncarried() {
    std::vector<std::string> names(m_Uncarried.begin(), m_Uncarried.end());
    m_Uncarried.clear();
    return names;
}

std::vector<CVorlenRecApp::Refusal> CVorlenRecApp::TakeRefused() {
    std::vector<Refusal> refused;
    refused.swap(m_Refused);
    return refused;
}

std::vector<CVorlenRecord::MovedFrom> CVorlenRecApp::TakeWrittenMoves() {
    std::vector<CVorlenRecord::MovedFrom> moves;
    moves.swap(m_WrittenMoves);
    return moves;
}

void CVorlenRecApp::Initialize(win::DWORD fukuroId, PFNTLVABORTEDPROC aborted, PFNTLVSTATUSPROC status) {
    FukuroId = fukuroId;
    m_pfnAborted = aborted;
    m_pfnStatus = status;
}

void CVorlenRecApp::InitializeForSync(win::DWORD fukuroId, PFNTLVABORTEDPROC aborted, PFNTLVSTATUSPROC status) {
    Initialize(fukuroId, aborted, status);
    m_PendingDeletes.clear();
    DropPending();
    SetFolder(m_csFolder);
}

void CVorlenRecApp::SetFolder(const char* folder) {
    m_csFolder = folder ? folder : "";
    CString name;
    if (m_csFolder.IsEmpty())
        name.Format("%s%x.vst", static_cast<const char*>(m_csPrefix), static_cast<unsigned>(FukuroId));
    else
        name.Format("%s\\%s%x.vst", static_cast<const char*>(m_csFolder), static_cast<const char*>(m_csPrefix),
                    static_cast<unsigned>(FukuroId));
    m_StateFile.SetFileName(name);
}

void CVorlenRecApp::Progress(int total, int current) {
    if (!m_pfnStatus) return;
    tagRPROGRESSINFO progress{total, current};
    m_pfnStatus(nullptr, nullptr, nullptr, &progress);
}

win::DWORD CVorlenRecApp::ResetForFullSync() {
    if (!m_StateFile.Reset()) return TLV_STATE_FILE_FAILED;
    return m_pLink->WriteSyncContract(FukuroId);
}

win::DWORD CVorlenRecApp::GetStatus(bool fullSync, CTlvIdArray& newIds, CTlvIdArray& modifiedIds,
                                    CTlvIdArray& deletedIds) {
    m_bStateUnreadable = !m_StateFile.Read();
    if (m_bStateUnreadable) return TLV_STATE_FILE_FAILED;
    if (win::DWORD rc = m_pLink->GetDirtyStateAndSyncLimit(fullSync, FukuroId, newIds, modifiedIds, deletedIds))
        return rc;
    m_Prints.clear();
    m_StillFlagged.clear();
    m_bAfterBrokenRun = false;
    if (!fullSync && !m_StateFile.PendingWrites().empty())
        if (win::DWORD rc = TakePendingWrites(newIds, modifiedIds)) return rc;
    if (!fullSync)
        if (win::DWORD rc = LeaveOutTold(newIds, modifiedIds)) return rc;
    m_StateFile.SetChangeLists(newIds, modifiedIds, deletedIds);
    // A record new on the device has no dates of the PC's: an id the
    // device hands out again names another record.
    if (!fullSync)
        for (win::DWORD id : newIds) m_StateFile.KeptPcValues().erase(id);
    m_Changed = newIds;
    m_Changed.insert(m_Changed.end(), modifiedIds.begin(), modifiedIds.end());
    m_bFirstRead = false;
    return 0;
}


win::DWORD CVorlenRecApp::ListAll(CTlvIdArray& ids, bool afterBrokenRun) {
    win::DWORD count = 0;
    if (afterBrokenRun && (FukuroId == 15 || FukuroId == 16)) {
        m_bAfterBrokenRun = true;
        // The mail databases: the mails the engine knows, each once. The
        // device never tells of its mail's deletions, so a known mail it
        // no longer holds is listed still (the PC keeps its copy, as after
        // any run), and a mail the mail rules kept from the PC (incoming
        // mail while the first mail client is the chosen one) stays out.
        // What the broken run wrote is known: each write is noted as it
        // is done.
        // A mail this translator wrote that the engine may never have
        // recorded (a run that broke or was killed before storing its
        // rows) and that the device no longer holds is listed with its
        // copy: the engine, holding a row for it, keeps it as after any
        // run; holding none, it reads it as it was written and pairs it
        // with the PC's mail it came from. Without a copy it is not
        // listed (it could not be read) and leaves the state file; the
        // engine takes the PC's mail as not yet written.
        std::unordered_set<win::DWORD> gone;
        if (!m_StateFile.WrittenIds().empty()) {
            CTlvIdArray onDevice;
            if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, onDevice, count)) return rc;
            const std::unordered_set<win::DWORD> held(onDevice.begin(), onDevice.end());
            for (win::DWORD id : m_StateFile.WrittenIds())
                if (!held.count(id) && !m_StateFile.Copies().count(id)) gone.insert(id);
        }
        if (!gone.empty()) {
            Trace(3, "CVorlenRecApp::ListAll : %u written record(s) gone from database %u\n",
                  static_cast<unsigned>(gone.size()), static_cast<unsigned>(FukuroId));
            m_StateFile.RemoveIds(CTlvIdArray(gone.begin(), gone.end()));
            m_StateFile.Write();  // written again, failure told, at the end of the detection
        }
        std::unordered_set<win::DWORD> seen;
        ids.clear();
        for (win::DWORD id : m_StateFile.KnownIds())
            if (seen.insert(id).second) ids.push_back(id);
        return 0;
    }
    if (afterBrokenRun) return m_pLink->GetRecordCount(FukuroId, ids, count);
    CTlvIdArray modified, deleted;
    return m_pLink->GetDirtyStateAndSyncLimit(true, FukuroId, ids, modified, deleted);
}

win::DWORD CVorlenRecApp::Save(bool cleanUp) {
    ForgetWalk();
    if (m_bMakeToVFile) return 0;
    CTlvIdArray n, m, d;
    if (!m_StateFile.GetNewIds(n) || !m_StateFile.GetModifiedIds(m) || !m_StateFile.GetDeletedIds(d))
        return TLV_CONVERSION_FAILED;
    CTlvIdArray changed = n;
    changed.insert(changed.end(), m.begin(), m.end());
    if (cleanUp) {
        // The told changes whose flags the device kept are cleaned up too.
        CTlvIdArray flagged = changed;
        flagged.insert(flagged.end(), m_StillFlagged.begin(), m_StillFlagged.end());
        win::DWORD rc = 0;
        if (!flagged.empty())
            rc = m_pLink->GetSyncModeFlag() ? m_pLink->UpdateAllDirtyState(FukuroId)
                                            : m_pLink->UpdateDirtyState(FukuroId, flagged);
        auto& told = m_StateFile.Told();
        if (rc) {
            // The engine was told of these changes, and the device still
            // flags (some of) them: the next detection leaves them out
            // while the device holds the records the engine read.
            for (win::DWORD id : changed)
                if (auto it = m_Prints.find(id); it != m_Prints.end()) told[id] = it->second;
            m_StateFile.Write();
            return rc;
        }
        told.clear();
        m_StillFlagged.clear();
    }
    if (!m_StateFile.Write()) return TLV_STATE_FILE_FAILED;
    if (!d.empty()) {
        if (win::DWORD rc = m_pLink->BatchDeleteRecords(FukuroId, d)) return rc;
        m_StateFile.RemoveIds(d);
        if (!m_StateFile.Write()) return TLV_STATE_FILE_FAILED;
    }
    return 0;
}
