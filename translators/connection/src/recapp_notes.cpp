// What a database's state file notes for the next run beyond the known
// ids: the changes the engine was told of whose flags the device kept
// (left out of the next detection while the device holds them unchanged),
// the new records being written whose ids may never come back (found again
// by their content), and the copies of written mails. A pending write is
// noted before the device is written, so that a run killed in between
// leaves it noted; a told change is noted when the device's clean-up
// fails, a copy once the device has taken the record. The dates written
// otherwise than the PC holds them are noted as each record is written.
#include "qstdask/recapp.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "linkprint.h"
#include "trace.h"

using qstdask::detail::ContentPrintOfLink;
using qstdask::detail::GivenFields;
using qstdask::detail::RecordBytes;
using qstdask::detail::SlotNamed;
using qstdask::Trace;

win::DWORD CVorlenRecApp::LeaveOutTold(CTlvIdArray& newIds, CTlvIdArray& modifiedIds) {
    auto& told = m_StateFile.Told();
    if (told.empty()) return 0;
    // A told change the device no longer lists had its flag cleared since:
    // it is forgotten. One it lists again is left out while the device
    // holds the same record; a record changed since (or another record
    // under the id, which the device may hand out again) is a change.
    std::map<win::DWORD, CVorlenSyncStateFile::Print> listed;
    for (CTlvIdArray* list : {&newIds, &modifiedIds}) {
        CTlvIdArray kept;
        kept.reserve(list->size());
        for (win::DWORD id : *list) {
            auto it = told.find(id);
            CVorlenSyncStateFile::Print now{};
            bool held = false;
            if (it != told.end() && PrintOf(id, now, held) == 0 && held && now == it->second) {
                if (listed.emplace(id, now).second) m_StillFlagged.push_back(id);
                continue;
            }
            kept.push_back(id);
        }
        *list = std::move(kept);
    }
    if (!m_StillFlagged.empty())
        Trace(3, "CVorlenRecApp::GetStatus : %u change(s) of database %u told before, left out\n",
              static_cast<unsigned>(m_StillFlagged.size()), static_cast<unsigned>(FukuroId));
    told = std::move(listed);
    return 0;
}

win::DWORD CVorlenRecApp::TakePendingWrites(const CTlvIdArray& newIds, const CTlvIdArray& modifiedIds) {
    auto& pending = m_StateFile.PendingWrites();
    CTlvIdArray onDevice;
    win::DWORD count = 0;
    if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, onDevice, count)) return rc;
    // A record written over the link carries no change flag; one the
    // device flags is the user's, whatever it holds.
    std::unordered_set<win::DWORD> other(m_StateFile.KnownIds().begin(), m_StateFile.KnownIds().end());
    other.insert(newIds.begin(), newIds.end());
    other.insert(modifiedIds.begin(), modifiedIds.end());
    std::map<win::DWORD, std::vector<win::BYTE>> copies;
    size_t taken = 0;
    for (win::DWORD id : onDevice) {
        if (pending.empty()) break;
        if (!other.insert(id).second) continue;
        CVorlenRecord scratch;
        auto it = pending.end();
        if (win::DWORD rc = Fetch(scratch, id, nullptr, nullptr, [&](const _tagTXCDBREC& link, const _tagS_TXCDBINFO&) {
                // A record written with nothing in it cannot be told apart.
                it = std::find_if(pending.begin(), pending.end(), [&](const CVorlenSyncStateFile::Pending& p) {
                    return !p.fields.empty() && ContentPrintOfLink(link, p.fields) == p.print;
                });
            }))
            return rc;
        if (it == pending.end()) continue;
        m_StateFile.AddId(id);
        if (!it->copy.empty()) copies[id] = std::move(it->copy);
        pending.erase(it);
        ++taken;
    }
    Trace(3, "CVorlenRecApp::GetStatus : %u record(s) of database %u written without their ids coming back, %u found\n",
          static_cast<unsigned>(taken + pending.size()), static_cast<unsigned>(FukuroId), static_cast<unsigned>(taken));
    // Those not found never reached the device; the engine writes them
    // again.
    pending.clear();
    if (!m_StateFile.AddCopies(std::move(copies)))
        Trace(1, "CVorlenRecApp::GetStatus : the copies of database %u could not be kept\n",
              static_cast<unsigned>(FukuroId));
    return m_StateFile.Write() ? 0 : TLV_STATE_FILE_FAILED;
}

void CVorlenRecApp::NotePendingWrites(const std::vector<_tagTXCDBREC*>& links, const _tagS_TXCDBINFO& fields) {
    auto& pending = m_StateFile.PendingWrites();
    pending.clear();
    for (size_t i = 0; i < links.size(); ++i) {
        CVorlenSyncStateFile::Pending p;
        p.fields = GivenFields(FukuroId, *links[i], fields);
        p.print = ContentPrintOfLink(*links[i], p.fields);
        if (FukuroId == 15 || FukuroId == 16) p.copy = CopyOf(*links[i], i, fields);
        pending.push_back(std::move(p));
    }
    // Written before the device is, so that a run killed while the device
    // answers leaves them noted.
    if (!m_StateFile.Write())
        Trace(1, "CVorlenRecApp::DoBatchAdd : the records of database %u about to be written could not be noted\n",
              static_cast<unsigned>(FukuroId));
}

win::DWORD CVorlenRecApp::PrintOf(win::DWORD id, CVorlenSyncStateFile::Print& print, bool& held) {
    CVorlenRecord scratch;
    const win::DWORD rc = Fetch(scratch, id, &print, &held);
    return rc;
}

void CVorlenRecApp::KeepCopies(const std::vector<_tagTXCDBREC*>& links, const CTlvIdArray& ids,
                               const _tagS_TXCDBINFO& fields) {
    if (FukuroId != 15 && FukuroId != 16) return;
    std::map<win::DWORD, std::vector<win::BYTE>> copies;
    for (size_t i = 0; i < links.size() && i < ids.size() && i < m_PendingAdds.size(); ++i)
        if (ids[i]) copies[ids[i]] = CopyOf(*links[i], i, fields);
    // A copy that cannot be kept leaves that mail to the rule for a written
    // mail the engine may not know (it is not listed when it is gone).
    if (!m_StateFile.AddCopies(std::move(copies)))
        Trace(1, "CVorlenRecApp::KeepCopies : the copies of database %u could not be kept\n",
              static_cast<unsigned>(FukuroId));
}

std::vector<win::BYTE> CVorlenRecApp::CopyOf(const _tagTXCDBREC& written, size_t i,
                                              const _tagS_TXCDBINFO& fields) const {
    // The message id, which the device does not keep, is kept as the engine
    // gave it.
    _tagTXCDBREC link = written;
    std::vector<_tagTXCDBFIELD> slots(link.pFields, link.pFields + (link.pFields ? link.dwFieldCount : 0));
    const win::DWORD idSlot = SlotNamed(fields, "S_MAILID");
    const tagVRECFIELD* given = i < m_PendingAdds.size() ? m_PendingAdds[i]->FindEntry(vfield::MAIL_ID) : nullptr;
    if (idSlot < slots.size() && given && given->type == RFT_STRING && given->value.pszVal) {
        slots[idSlot].dwLength = static_cast<win::DWORD>(std::strlen(given->value.pszVal));
        slots[idSlot].pData = reinterpret_cast<win::BYTE*>(given->value.pszVal);
    }
    link.pFields = slots.empty() ? nullptr : slots.data();
    return RecordBytes(link);
}

namespace {

bool IsDate(RFIELDTYPE t) { return t == RFT_DATE || t == RFT_TIME || t == RFT_DATETIME; }

}  // namespace

void CVorlenRecApp::NoteKept(const CVorlenRecord& record, bool fresh) {
    auto& all = m_StateFile.KeptPcValues();
    const win::DWORD id = record.GetIdUINT();
    if (fresh) all.erase(id);
    if (record.m_PcValues.empty() && !all.count(id)) return;
    CVorlenSyncStateFile::KeptValues& kept = all[id];
    for (int i = 0; i < record.GetSize(); ++i) {
        const tagVRECFIELD& e = record.GetAt(i);
        if (!IsDate(e.type)) continue;
        const auto pc = record.m_PcValues.find(e.nDataId);
        if (pc == record.m_PcValues.end())
            kept.erase(e.nDataId);
        else
            kept[e.nDataId] = {e.value.date, pc->second};
    }
    if (kept.empty()) all.erase(id);
}

void CVorlenRecApp::ApplyKept(CVorlenRecord& record) {
    auto& all = m_StateFile.KeptPcValues();
    const auto notes = all.find(record.GetIdUINT());
    if (notes == all.end()) return;
    bool dropped = false;
    for (auto it = notes->second.begin(); it != notes->second.end();) {
        const tagVRECFIELD* e = record.FindEntry(it->first);
        const bool date = e && IsDate(e->type);
        if (!SameDeviceDate(date ? e->value.date : QS_NO_DATE, it->second.written)) {
            // Changed on the device: its value is the record's now, for
            // good (the note goes from the file at once).
            it = notes->second.erase(it);
            dropped = true;
            continue;
        }
        tagRFIELD v{};
        v.date = it->second.pc;
        record.SetEntry(it->first, date ? e->type : RFT_DATE, v);
        ++it;
    }
    if (notes->second.empty()) all.erase(notes);
    if (dropped) m_StateFile.Write();
}
