// The sync-state file of one device database: reading and writing the
// ".vst" file laid out in qstdask/statefile.h, and the file of copies of
// written mails beside it. A write goes beside and is copied over whole,
// so that the last state stays readable whatever breaks the write.
#include "qstdask/statefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "win/files.h"

namespace {

// Two header words and the count of known ids, 4 bytes each. This is the shortest file Read
// accepts, and exactly what Reset writes.
constexpr size_t kHeaderBytes = 12;

// Writes the lowest byte first, whatever the byte order of the machine: 0x0102 is stored as 02 01
// 00 00.
bool WriteWord(FILE* f, win::DWORD v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

bool ReadWord(FILE* f, win::DWORD& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    // The top byte is widened before the shift, because a value of 0x80 or more would otherwise
    // reach the sign bit of an int.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<win::DWORD>(b[3]) << 24);
    return true;
}

// Reads a count and as many ids as the rest of the file (rest bytes) holds;
// the count is checked wide, so that none wraps.
bool ReadIds(FILE* f, uint64_t rest, CTlvIdArray& ids) {
    win::DWORD n = 0;
    // rest includes the count itself, so a rest of 12 allows at most two ids. The check comes
    // before reserve, so a damaged count cannot ask for more memory than the file could fill.
    if (rest < 4 || !ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 4) return false;
    ids.reserve(n);
    for (win::DWORD i = 0; i < n; ++i) {
        win::DWORD id = 0;
        if (!ReadWord(f, id)) return false;
        ids.push_back(id);
    }
    return true;
}

// Each id once, in the order of first appearance.
CTlvIdArray Once(const CTlvIdArray& ids) {
    CTlvIdArray once;
    once.reserve(ids.size());
    // The set only answers whether an id was met before; the order comes from the vector. The ids
    // 7, 3, 7 give 7, 3.
    std::unordered_set<win::DWORD> seen;
    for (win::DWORD id : ids)
        if (seen.insert(id).second) once.push_back(id);
    return once;
}

bool WriteDate(FILE* f, double v) {
    uint64_t bits = 0;
    // The bit pattern of the double is stored unchanged, low word first, so ReadDate gives back
    // exactly the same value.
    std::memcpy(&bits, &v, sizeof bits);
    return WriteWord(f, static_cast<win::DWORD>(bits)) && WriteWord(f, static_cast<win::DWORD>(bits >> 32));
}

bool ReadDate(FILE* f, double& v) {
    win::DWORD low = 0, high = 0;
    if (!ReadWord(f, low) || !ReadWord(f, high)) return false;
    const uint64_t bits = low | (static_cast<uint64_t>(high) << 32);
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

bool WriteIds(FILE* f, const CTlvIdArray& ids) {
    bool ok = WriteWord(f, static_cast<win::DWORD>(ids.size()));
    // After the first failed word nothing more is written, but the loop still runs to its end.
    for (win::DWORD id : ids) ok = ok && WriteWord(f, id);
    return ok;
}

}  // namespace

// Replaces the state file by an empty one. The pending and kept values and the file of copies go
// only after the new file is written and closed, so a failure before that leaves them alone.
bool CVorlenSyncStateFile::Reset() {
    if (win::GetFileAttributes(m_csFileName) != win::INVALID_FILE_ATTRIBUTES) {
        // Clears a read-only attribute, which would make the deletion fail.
        win::SetFileAttributes(m_csFileName, 0);
        win::DeleteFile(m_csFileName);
    }
    FILE* f = win::OpenCrtFile(m_csFileName, "wb");
    if (!f) return false;
    // Two header words of zero and a count of no known ids.
    const bool ok = WriteWord(f, 0) && WriteWord(f, 0) && WriteWord(f, 0);
    if (std::fclose(f) != 0 || !ok) return false;
    m_Pending.clear();
    m_Kept.clear();
    DropCopies();
    return true;
}

// Returns false only when the file cannot be opened or its header or known ids are not whole.
// Damage in a later section just ends the reading, and the sections before it stay in use. If the
// file cannot be opened, the members keep what they held.
bool CVorlenSyncStateFile::Read() {
    FILE* f = win::OpenCrtFile(m_csFileName, "r+b");
    if (!f) return false;
    m_Known.clear();
    m_Written.clear();
    m_Told.clear();
    m_Pending.clear();
    m_Kept.clear();
    m_Copies.clear();
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // The 8 bytes taken off are the header words; the count stays in, as ReadIds expects. A file
    // of 20 bytes leaves 12, enough for the count and two ids.
    const bool ok = length >= static_cast<long>(kHeaderBytes) && ReadWord(f, m_dwHeader1) &&
                    ReadWord(f, m_dwHeader2) && ReadIds(f, static_cast<uint64_t>(length) - 8, m_Known);
    // The sections, while whole ones follow.
    uint64_t rest = ok ? static_cast<uint64_t>(length) - kHeaderBytes - 4 * m_Known.size() : 0;
    win::DWORD tag = 0;
    // A section needs at least its tag and a count, 8 bytes. rest is what remains unread, and
    // since 4 bytes are left after the tag, rest - 4 in the branches below cannot wrap.
    while (rest >= 8 && ReadWord(f, tag)) {
        rest -= 4;
        if (tag == kWrittenTag) {
            CTlvIdArray written;
            if (!ReadIds(f, rest, written)) break;
            rest -= 4 + 4 * static_cast<uint64_t>(written.size());
            // A second section of this kind adds to the first, whereas a second pending section
            // replaces the one before it.
            m_Written.insert(m_Written.end(), written.begin(), written.end());
        } else if (tag == kToldTag) {
            win::DWORD n = 0;
            // An entry takes 20 bytes: the id and the four words of its print.
            if (!ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 20) break;
            rest -= 4 + 20 * static_cast<uint64_t>(n);
            bool whole = true;
            for (win::DWORD i = 0; i < n && whole; ++i) {
                win::DWORD id = 0;
                Print print{};
                whole = ReadWord(f, id);
                for (win::DWORD& w : print) whole = whole && ReadWord(f, w);
                // Entries are stored as they come, so those before a broken one stay. A later
                // entry of the same id replaces the earlier one.
                if (whole) m_Told[id] = print;
            }
            if (!whole) break;
        } else if (tag == kPendingTag) {
            win::DWORD n = 0;
            // 24 bytes is the smallest entry: 16 for the print, 4 for the count of fields and 4
            // for the size of the copy. Entries vary in length, so rest is reduced entry by entry
            // below.
            if (!ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 24) break;
            rest -= 4;
            std::vector<Pending> pending;
            bool whole = true;
            for (win::DWORD i = 0; i < n && whole; ++i) {
                Pending p;
                win::DWORD size = 0;
                for (win::DWORD& w : p.print) whole = whole && ReadWord(f, w);
                // 16 bytes of print are already read, and ReadIds counts its own count word in the
                // rest it is given.
                whole = whole && rest >= 24 && ReadIds(f, rest - 16, p.fields) && ReadWord(f, size);
                const uint64_t head = 24 + 4 * static_cast<uint64_t>(p.fields.size());
                // With 40 bytes left and two fields, head is 32 and the copy may have at most 8
                // bytes. This must hold before the subtraction and the resize below.
                whole = whole && rest >= head && size <= rest - head;
                if (!whole) break;
                rest -= head + static_cast<uint64_t>(size);
                p.copy.resize(size);
                whole = size == 0 || std::fread(p.copy.data(), 1, size, f) == size;
                if (whole) pending.push_back(std::move(p));
            }
            if (!whole) break;
            // Taken over only when each entry was whole; a broken section leaves m_Pending as it
            // was.
            m_Pending = std::move(pending);
        } else if (tag == kKeptTag) {
            win::DWORD n = 0;
            // An entry takes 24 bytes: id, field and two dates of 8 bytes each.
            if (!ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 24) break;
            rest -= 4 + 24 * static_cast<uint64_t>(n);
            bool whole = true;
            for (win::DWORD i = 0; i < n && whole; ++i) {
                win::DWORD id = 0, field = 0;
                Kept kept;
                whole = ReadWord(f, id) && ReadWord(f, field) && ReadDate(f, kept.written) && ReadDate(f, kept.pc);
                if (whole) m_Kept[id][static_cast<int>(field)] = kept;
            }
            if (!whole) break;
        } else {
            // An unknown tag ends the reading, because a section carries no length in bytes by
            // which it could be skipped.
            break;
        }
    }
    // The written ids are known ones.
    const std::unordered_set<win::DWORD> known(m_Known.begin(), m_Known.end());
    m_Written.erase(
        std::remove_if(m_Written.begin(), m_Written.end(), [&](win::DWORD id) { return !known.count(id); }),
        m_Written.end());
    std::fclose(f);
    // Must follow the filtering of m_Written, since ReadCopies keeps only the copies of ids in
    // that list.
    if (ok) ReadCopies();
    if (!ok) {
        // ReadIds may have stored some ids before it failed, so the lists are emptied again.
        m_Known.clear();
        m_Written.clear();
        m_Told.clear();
        m_Pending.clear();
        m_Kept.clear();
        m_Copies.clear();
        return false;
    }
    m_New.clear();
    m_Modified.clear();
    m_Deleted.clear();
    return true;
}

bool CVorlenSyncStateFile::Write() {
    // Written beside and copied over whole, so that a write that fails (a
    // full disk, a killed process) leaves the last state as it was.
    const CString temp = m_csFileName + ".new";
    FILE* f = win::OpenCrtFile(temp, "wb");
    if (!f) return false;
    // The lists in memory may hold an id twice, for example when AddId adds one that
    // SetChangeLists already made known. Duplicates are dropped here, on the way to the file.
    const CTlvIdArray written = Once(m_Written);
    bool ok = WriteWord(f, m_dwHeader1) && WriteWord(f, m_dwHeader2) && WriteIds(f, Once(m_Known));
    if (!written.empty()) ok = ok && WriteWord(f, kWrittenTag) && WriteIds(f, written);
    if (!m_Told.empty()) {
        ok = ok && WriteWord(f, kToldTag) && WriteWord(f, static_cast<win::DWORD>(m_Told.size()));
        for (const auto& [id, print] : m_Told) {
            ok = ok && WriteWord(f, id);
            for (win::DWORD w : print) ok = ok && WriteWord(f, w);
        }
    }
    if (!m_Pending.empty()) {
        ok = ok && WriteWord(f, kPendingTag) && WriteWord(f, static_cast<win::DWORD>(m_Pending.size()));
        for (const Pending& p : m_Pending) {
            for (win::DWORD w : p.print) ok = ok && WriteWord(f, w);
            ok = ok && WriteIds(f, p.fields) && WriteWord(f, static_cast<win::DWORD>(p.copy.size())) &&
                 (p.copy.empty() || std::fwrite(p.copy.data(), 1, p.copy.size(), f) == p.copy.size());
        }
    }
    // The stored count is of pairs of id and field, not of ids: two ids with three fields and one
    // field make 4 entries.
    size_t kept = 0;
    for (const auto& [id, values] : m_Kept) kept += values.size();
    if (kept) {
        ok = ok && WriteWord(f, kKeptTag) && WriteWord(f, static_cast<win::DWORD>(kept));
        for (const auto& [id, values] : m_Kept)
            for (const auto& [field, value] : values)
                ok = ok && WriteWord(f, id) && WriteWord(f, static_cast<win::DWORD>(field)) &&
                     WriteDate(f, value.written) && WriteDate(f, value.pc);
    }
    // fclose comes first so that the file is closed after a failed write too, and so that an error
    // in flushing the last bytes prevents the copy. FALSE lets CopyFile replace the existing state
    // file.
    ok = std::fclose(f) == 0 && ok && win::CopyFile(temp, m_csFileName, win::FALSE);
    win::DeleteFile(temp);
    return ok;
}

// "abc.vst" gives "abcw.vst". The ending is compared without regard to case, and a name without it
// just gets "w.vst" appended.
CString CVorlenSyncStateFile::CopiesFileName() const {
    CString name = m_csFileName;
    if (name.Right(4).CompareNoCase(".vst") == 0) name = name.Left(name.GetLength() - 4);
    return name + "w.vst";
}

void CVorlenSyncStateFile::ReadCopies() {
    m_Copies.clear();
    if (m_Written.empty()) return;
    FILE* f = win::OpenCrtFile(CopiesFileName(), "rb");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    // ftell gives -1 on failure, which would become a huge length if converted directly; it counts
    // as an empty file instead.
    uint64_t rest = static_cast<uint64_t>(std::max(0L, std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    // Whole entries, a later one of an id replacing an earlier one; only
    // those of written ids count.
    const std::unordered_set<win::DWORD> written(m_Written.begin(), m_Written.end());
    win::DWORD id = 0, size = 0;
    // An entry is id, size and that many bytes. An entry cut short at the end of the file ends the
    // loop, and the whole ones before it remain.
    while (rest >= 8 && ReadWord(f, id) && ReadWord(f, size) && size <= rest - 8) {
        rest -= 8 + static_cast<uint64_t>(size);
        std::vector<win::BYTE> bytes(size);
        if (std::fread(bytes.data(), 1, size, f) != size) break;
        if (written.count(id)) m_Copies[id] = std::move(bytes);
    }
    std::fclose(f);
}

// Appends to the file instead of rewriting it; ReadCopies lets the later entry of an id win. The
// copies in memory are updated even when the file could not be written, and the result tells of
// the file alone.
bool CVorlenSyncStateFile::AddCopies(std::map<win::DWORD, std::vector<win::BYTE>> copies) {
    if (copies.empty()) return true;
    FILE* f = win::OpenCrtFile(CopiesFileName(), "ab");
    bool ok = f != nullptr;
    for (const auto& [id, bytes] : copies)
        ok = ok && WriteWord(f, id) && WriteWord(f, static_cast<win::DWORD>(bytes.size())) &&
             std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = f && std::fclose(f) == 0 && ok;
    // merge moves over only the ids that copies lacks, so the new bytes win. An old {5: a} and a
    // new {5: b, 6: c} leave {5: b, 6: c}.
    copies.merge(m_Copies);
    m_Copies.swap(copies);
    return ok;
}

// Forgets which ids were written, first in the state file and then by deleting the copies. If
// Write fails, the file of copies stays, because the stored state may still name its ids.
bool CVorlenSyncStateFile::EngineListed() {
    m_Written.clear();
    m_Copies.clear();
    // The copies go once no stored written id names them.
    if (!Write()) return false;
    DropCopies();
    return true;
}

void CVorlenSyncStateFile::DropCopies() {
    const CString copies = CopiesFileName();
    if (win::GetFileAttributes(copies) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFile(copies);
}

void CVorlenSyncStateFile::SetChangeLists(const CTlvIdArray& newIds, const CTlvIdArray& modifiedIds,
                                          const CTlvIdArray& deletedIds) {
    m_New = newIds;
    m_Modified = modifiedIds;
    m_Deleted = deletedIds;
    // New ids become known at once, in memory; they reach the file with the next Write. Deleted
    // ids stay known until RemoveIds takes them out.
    m_Known.insert(m_Known.end(), newIds.begin(), newIds.end());
    m_bListsSet = true;
}

// Returns false and leaves ids untouched until SetChangeLists has been called; an empty list with
// true means that there are no such ids. The two methods below follow the same rule.
bool CVorlenSyncStateFile::GetNewIds(CTlvIdArray& ids) const {
    if (m_bListsSet) ids = m_New;
    return m_bListsSet;
}
bool CVorlenSyncStateFile::GetModifiedIds(CTlvIdArray& ids) const {
    if (m_bListsSet) ids = m_Modified;
    return m_bListsSet;
}
bool CVorlenSyncStateFile::GetDeletedIds(CTlvIdArray& ids) const {
    if (m_bListsSet) ids = m_Deleted;
    return m_bListsSet;
}

// Adds the id to both lists, because Read drops a written id that is not known. Nothing is stored
// before Write.
bool CVorlenSyncStateFile::AddId(win::DWORD id) {
    m_Known.push_back(id);
    m_Written.push_back(id);
    return true;
}

// Takes out each occurrence of the ids, in memory only. The file of copies keeps its entries, but
// ReadCopies passes over them once the stored written ids no longer name them.
bool CVorlenSyncStateFile::RemoveIds(const CTlvIdArray& ids) {
    const std::unordered_set<win::DWORD> gone(ids.begin(), ids.end());
    for (CTlvIdArray* list : {&m_Known, &m_Written, &m_New, &m_Modified, &m_Deleted})
        list->erase(std::remove_if(list->begin(), list->end(), [&](win::DWORD id) { return gone.count(id) != 0; }),
                    list->end());
    for (win::DWORD id : gone) {
        m_Told.erase(id);
        m_Copies.erase(id);
        m_Kept.erase(id);
    }
    return true;
}
