#include "qstdask/recapp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include <sodium.h>

#include "link_internal.h"
#include "trace.h"
#include "win/files.h"
#include "win/heap.h"

using qstdask::Trace;
using qstdask::detail::PrivateHeap;

namespace {

constexpr size_t kHeaderBytes = 12;

bool WriteWord(FILE* f, win::DWORD v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

bool ReadWord(FILE* f, win::DWORD& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<win::DWORD>(b[3]) << 24);
    return true;
}

size_t StepSize(size_t count) { return std::clamp<size_t>(count / 30, 1, 50); }

CString Decimal(win::DWORD id) {
    CString text;
    text.Format("%d", static_cast<int>(id));
    return text;
}

// Formats the first n queued records for the device; on a failure the
// formatted ones are released again.
win::DWORD FormatStep(std::deque<CVorlenRecord*>& queue, size_t n, win::DWORD dbId, const _tagS_TXCDBINFO& fields,
                      win::DWORD flag, std::vector<_tagTXCDBREC*>& links, std::set<std::string>& uncarried) {
    links.clear();
    for (size_t i = 0; i < n; ++i) {
        CVorlenRecord* r = queue[i];
        r->DbId = dbId;
        _tagTXCDBREC* link = r->GetFormattedRecord(&fields, flag);
        if (!link) {
            for (size_t j = 0; j <= i; ++j) queue[j]->HeapClear();
            return TLV_CONVERSION_FAILED;
        }
        links.push_back(link);
        uncarried.insert(r->Uncarried().begin(), r->Uncarried().end());
    }
    return 0;
}

void ClearStep(std::deque<CVorlenRecord*>& queue, size_t n) {
    for (size_t i = 0; i < n; ++i) queue[i]->HeapClear();
}

// Tells the engine of the first n queued records, written, and drops them;
// the old copies of moved ones are noted for deletion.
void RegisterAndDrop(std::deque<CVorlenRecord*>& queue, size_t n, CRTransUpdateInfo* info,
                     std::vector<CVorlenRecord::MovedFrom>& moves) {
    for (size_t i = 0; i < n; ++i) {
        CVorlenRecord* r = queue.front();
        if (info) info->RegisterUpdatedRecInfo(r->m_csBatchKey, r->m_csRecordId, "");
        if (r->m_MovedFrom) moves.push_back(*r->m_MovedFrom);
        delete r;
        queue.pop_front();
    }
}

// Reads a count and as many ids as the rest of the file (rest bytes) holds;
// the count is checked wide, so that none wraps.
bool ReadIds(FILE* f, uint64_t rest, CTlvIdArray& ids) {
    win::DWORD n = 0;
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
    std::unordered_set<win::DWORD> seen;
    for (win::DWORD id : ids)
        if (seen.insert(id).second) once.push_back(id);
    return once;
}

bool WriteIds(FILE* f, const CTlvIdArray& ids) {
    bool ok = WriteWord(f, static_cast<win::DWORD>(ids.size()));
    for (win::DWORD id : ids) ok = ok && WriteWord(f, id);
    return ok;
}

// The position of the named field in the database's field list; the field
// count when it has none.
win::DWORD SlotNamed(const _tagS_TXCDBINFO& fields, std::string_view name) {
    for (win::DWORD i = 0; fields.pFields && i < fields.dwFieldCount; ++i)
        if (std::string_view(fields.pFields[i].szName, strnlen(fields.pFields[i].szName, sizeof fields.pFields[i].szName)) ==
            name)
            return i;
    return fields.dwFieldCount;
}

// A digest of words and bytes, as a print.
class Printer {
public:
    Printer() {
        static const int ready = sodium_init();
        (void)ready;
        crypto_generichash_init(&m_State, nullptr, 0, kBytes);
    }
    void Word(win::DWORD v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        crypto_generichash_update(&m_State, b, sizeof b);
    }
    void Bytes(const win::BYTE* data, win::DWORD length) { crypto_generichash_update(&m_State, data, length); }
    CVorlenSyncStateFile::Print Final() {
        unsigned char digest[kBytes];
        crypto_generichash_final(&m_State, digest, sizeof digest);
        CVorlenSyncStateFile::Print print{};
        for (size_t i = 0; i < print.size(); ++i)
            print[i] = digest[4 * i] | (digest[4 * i + 1] << 8) | (digest[4 * i + 2] << 16) |
                       (static_cast<win::DWORD>(digest[4 * i + 3]) << 24);
        return print;
    }

private:
    static constexpr size_t kBytes = 16;
    crypto_generichash_state m_State;
};

// The print of a record in link form: a digest of its fields, each its
// length and its bytes. The sending time of an outgoing mail that has none
// is the time of the reading (the link library's): left out.
CVorlenSyncStateFile::Print PrintOfLink(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names) {
    Printer printer;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    const win::DWORD sent = dbId == 15 ? SlotNamed(names, "S_SEND_DATE") : fields;
    printer.Word(fields);
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        if (i == sent) continue;
        const bool present = field.pData && field.dwLength != 0xFFFFFFFF;
        printer.Word(field.dwLength);
        if (present) printer.Bytes(field.pData, field.dwLength);
    }
    return printer.Final();
}

// The fields of a record in link form that hold something, by position;
// the sending time of an outgoing mail, left out as in PrintOfLink, is not
// one of them.
std::vector<win::DWORD> GivenFields(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names) {
    std::vector<win::DWORD> given;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    const win::DWORD sent = dbId == 15 ? SlotNamed(names, "S_SEND_DATE") : fields;
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        if (i != sent && field.pData && field.dwLength != TXCFIELD_NOT_GIVEN && field.dwLength != 0 &&
            std::any_of(field.pData, field.pData + field.dwLength, [](win::BYTE b) { return b != 0; }))
            given.push_back(i);
    }
    return given;
}

// The print of the given fields of a record in link form, alike for a
// record as it is written and as the device gives it back (which may fill
// fields the writer left empty): per field its position, its length and
// its bytes, a text's closing zeros left out.
CVorlenSyncStateFile::Print ContentPrintOfLink(const _tagTXCDBREC& link, const std::vector<win::DWORD>& given) {
    Printer printer;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    for (win::DWORD i : given) {
        printer.Word(i);
        const _tagTXCDBFIELD* field = i < fields ? &link.pFields[i] : nullptr;
        win::DWORD length = field && field->pData && field->dwLength != TXCFIELD_NOT_GIVEN ? field->dwLength : 0;
        while (length > 0 && field->pData[length - 1] == 0) --length;
        printer.Word(length);
        if (length) printer.Bytes(field->pData, length);
    }
    return printer.Final();
}

// A record in link form as bytes: its field count, then per field its
// length and, when it is given, its bytes.
std::vector<win::BYTE> RecordBytes(const _tagTXCDBREC& link) {
    std::vector<win::BYTE> out;
    const auto word = [&](win::DWORD v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<win::BYTE>(v >> (8 * i)));
    };
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    word(fields);
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        const bool present = field.pData && field.dwLength != TXCFIELD_NOT_GIVEN;
        word(present ? field.dwLength : field.dwLength == TXCFIELD_NOT_GIVEN ? TXCFIELD_NOT_GIVEN : 0);
        if (present) out.insert(out.end(), field.pData, field.pData + field.dwLength);
    }
    return out;
}

// A record in link form read back from RecordBytes; the record points into
// the object.
class LinkRecord {
public:
    bool Read(const std::vector<win::BYTE>& bytes, win::DWORD id) {
        size_t at = 0;
        const auto word = [&](win::DWORD& v) {
            if (bytes.size() - at < 4) return false;
            v = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                (static_cast<win::DWORD>(bytes[at + 3]) << 24);
            at += 4;
            return true;
        };
        win::DWORD fields = 0;
        if (!word(fields) || fields > (bytes.size() - at) / 4) return false;
        m_Slots.assign(fields, _tagTXCDBFIELD{TXCDBFIELD_SIZE, 0, nullptr});
        m_Data.assign(fields, {});
        for (win::DWORD i = 0; i < fields; ++i) {
            win::DWORD length = 0;
            if (!word(length)) return false;
            m_Slots[i].dwLength = length;
            if (length == TXCFIELD_NOT_GIVEN || length == 0) continue;
            if (length > bytes.size() - at) return false;
            // A zero follows, as after a text the device gives.
            m_Data[i].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            m_Data[i].push_back(0);
            m_Slots[i].pData = m_Data[i].data();
            at += length;
        }
        m_Record = {TXCDBREC_SIZE, fields, id, m_Slots.empty() ? nullptr : m_Slots.data()};
        return at == bytes.size();
    }
    const _tagTXCDBREC& Get() const { return m_Record; }

private:
    std::vector<_tagTXCDBFIELD> m_Slots;
    std::vector<std::vector<win::BYTE>> m_Data;
    _tagTXCDBREC m_Record{};
};

}  // namespace

// ---- Sync-state file

bool CVorlenSyncStateFile::Reset() {
    if (win::GetFileAttributes(m_csFileName) != win::INVALID_FILE_ATTRIBUTES) {
        win::SetFileAttributes(m_csFileName, 0);
        win::DeleteFile(m_csFileName);
    }
    FILE* f = win::OpenCrtFile(m_csFileName, "wb");
    if (!f) return false;
    const bool ok = WriteWord(f, 0) && WriteWord(f, 0) && WriteWord(f, 0);
    if (std::fclose(f) != 0 || !ok) return false;
    m_Pending.clear();
    DropCopies();
    return true;
}

bool CVorlenSyncStateFile::Read() {
    FILE* f = win::OpenCrtFile(m_csFileName, "r+b");
    if (!f) return false;
    m_Known.clear();
    m_Written.clear();
    m_Told.clear();
    m_Pending.clear();
    m_Copies.clear();
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    const bool ok = length >= static_cast<long>(kHeaderBytes) && ReadWord(f, m_dwHeader1) &&
                    ReadWord(f, m_dwHeader2) && ReadIds(f, static_cast<uint64_t>(length) - 8, m_Known);
    // The sections, while whole ones follow.
    uint64_t rest = ok ? static_cast<uint64_t>(length) - kHeaderBytes - 4 * m_Known.size() : 0;
    win::DWORD tag = 0;
    while (rest >= 8 && ReadWord(f, tag)) {
        rest -= 4;
        if (tag == kWrittenTag) {
            CTlvIdArray written;
            if (!ReadIds(f, rest, written)) break;
            rest -= 4 + 4 * static_cast<uint64_t>(written.size());
            m_Written.insert(m_Written.end(), written.begin(), written.end());
        } else if (tag == kToldTag) {
            win::DWORD n = 0;
            if (!ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 20) break;
            rest -= 4 + 20 * static_cast<uint64_t>(n);
            bool whole = true;
            for (win::DWORD i = 0; i < n && whole; ++i) {
                win::DWORD id = 0;
                Print print{};
                whole = ReadWord(f, id);
                for (win::DWORD& w : print) whole = whole && ReadWord(f, w);
                if (whole) m_Told[id] = print;
            }
            if (!whole) break;
        } else if (tag == kPendingTag) {
            win::DWORD n = 0;
            if (!ReadWord(f, n) || static_cast<uint64_t>(n) > (rest - 4) / 24) break;
            rest -= 4;
            std::vector<Pending> pending;
            bool whole = true;
            for (win::DWORD i = 0; i < n && whole; ++i) {
                Pending p;
                win::DWORD size = 0;
                for (win::DWORD& w : p.print) whole = whole && ReadWord(f, w);
                whole = whole && rest >= 24 && ReadIds(f, rest - 16, p.fields) && ReadWord(f, size);
                const uint64_t head = 24 + 4 * static_cast<uint64_t>(p.fields.size());
                whole = whole && rest >= head && size <= rest - head;
                if (!whole) break;
                rest -= head + static_cast<uint64_t>(size);
                p.copy.resize(size);
                whole = size == 0 || std::fread(p.copy.data(), 1, size, f) == size;
                if (whole) pending.push_back(std::move(p));
            }
            if (!whole) break;
            m_Pending = std::move(pending);
        } else {
            break;
        }
    }
    // The written ids are known ones.
    const std::unordered_set<win::DWORD> known(m_Known.begin(), m_Known.end());
    m_Written.erase(
        std::remove_if(m_Written.begin(), m_Written.end(), [&](win::DWORD id) { return !known.count(id); }),
        m_Written.end());
    std::fclose(f);
    if (ok) ReadCopies();
    if (!ok) {
        m_Known.clear();
        m_Written.clear();
        m_Told.clear();
        m_Pending.clear();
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
    ok = std::fclose(f) == 0 && ok && win::CopyFile(temp, m_csFileName, win::FALSE);
    win::DeleteFile(temp);
    return ok;
}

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
    uint64_t rest = static_cast<uint64_t>(std::max(0L, std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    // Whole entries, a later one of an id replacing an earlier one; only
    // those of written ids count.
    const std::unordered_set<win::DWORD> written(m_Written.begin(), m_Written.end());
    win::DWORD id = 0, size = 0;
    while (rest >= 8 && ReadWord(f, id) && ReadWord(f, size) && size <= rest - 8) {
        rest -= 8 + static_cast<uint64_t>(size);
        std::vector<win::BYTE> bytes(size);
        if (std::fread(bytes.data(), 1, size, f) != size) break;
        if (written.count(id)) m_Copies[id] = std::move(bytes);
    }
    std::fclose(f);
}

bool CVorlenSyncStateFile::AddCopies(std::map<win::DWORD, std::vector<win::BYTE>> copies) {
    if (copies.empty()) return true;
    FILE* f = win::OpenCrtFile(CopiesFileName(), "ab");
    bool ok = f != nullptr;
    for (const auto& [id, bytes] : copies)
        ok = ok && WriteWord(f, id) && WriteWord(f, static_cast<win::DWORD>(bytes.size())) &&
             std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = f && std::fclose(f) == 0 && ok;
    copies.merge(m_Copies);
    m_Copies.swap(copies);
    return ok;
}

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
    m_Known.insert(m_Known.end(), newIds.begin(), newIds.end());
    m_bListsSet = true;
}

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

bool CVorlenSyncStateFile::AddId(win::DWORD id) {
    m_Known.push_back(id);
    m_Written.push_back(id);
    return true;
}

bool CVorlenSyncStateFile::RemoveIds(const CTlvIdArray& ids) {
    const std::unordered_set<win::DWORD> gone(ids.begin(), ids.end());
    for (CTlvIdArray* list : {&m_Known, &m_Written, &m_New, &m_Modified, &m_Deleted})
        list->erase(std::remove_if(list->begin(), list->end(), [&](win::DWORD id) { return gone.count(id) != 0; }),
                    list->end());
    for (win::DWORD id : gone) {
        m_Told.erase(id);
        m_Copies.erase(id);
    }
    return true;
}

// ---- One database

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
    m_Changed = newIds;
    m_Changed.insert(m_Changed.end(), modifiedIds.begin(), modifiedIds.end());
    m_bFirstRead = false;
    return 0;
}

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

void CVorlenRecApp::ForgetWalk() {
    m_WalkIds.clear();
    m_bWalkIds = false;
}

win::DWORD CVorlenRecApp::BatchIds(const CTlvIdArray*& ids) {
    if (!m_bBatchIds) {
        win::DWORD count = 0;
        m_BatchIds.clear();
        if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, m_BatchIds, count)) return rc;
        m_bBatchIds = true;
    }
    ids = &m_BatchIds;
    return 0;
}

win::DWORD CVorlenRecApp::BatchRecordCount(win::DWORD& count) {
    m_bBatchIds = false;
    const CTlvIdArray* ids = nullptr;
    if (win::DWORD rc = BatchIds(ids)) return rc;
    count = static_cast<win::DWORD>(ids->size());
    return 0;
}

win::DWORD CVorlenRecApp::Fetch(CVorlenRecord& record, win::DWORD id, CVorlenSyncStateFile::Print* print, bool* held,
                                const std::function<void(const _tagTXCDBREC&, const _tagS_TXCDBINFO&)>& seen) {
    if (held) *held = false;
    PrivateHeap a;
    if (!a.get()) return TLV_HEAP_FAILED;
    _tagTXCDBREC link{TXCDBREC_SIZE, 0, id, nullptr};
    const win::DWORD read = m_pLink->GetRecord(a.get(), FukuroId, &link);
    if (held) *held = read == 0 && link.dwRecordId == id;
    // After a run that broke, a mail written since the engine last stored
    // its rows may have none: the device no longer holding it, it is read
    // as it was written, and either way with the message id it was written
    // with, so that the engine pairs it with the mail it came from.
    const auto& copies = m_StateFile.Copies();
    const auto kept = m_bAfterBrokenRun ? copies.find(id) : copies.end();
    LinkRecord copy;
    const bool written = kept != copies.end() && copy.Read(kept->second, id);
    if (read != 0 || link.dwRecordId != id) {
        if (!written) {
            if (read) return read;
        } else {
            Trace(3, "CVorlenRecApp::Fetch : record %u of database %u read as written\n", static_cast<unsigned>(id),
                  static_cast<unsigned>(FukuroId));
            link = copy.Get();
        }
    }
    PrivateHeap b;
    if (!b.get()) return TLV_HEAP_FAILED;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = m_pLink->GetDBInfomation(FukuroId, b.get(), fields)) return rc;
    if (print) *print = PrintOfLink(FukuroId, link, fields);
    if (seen) seen(link, fields);
    record.SetIdUINT(id);
    record.SetFormattedRecord(FukuroId, &link, &fields);
    if (const win::DWORD at = SlotNamed(fields, "S_MAILID"); written && at < copy.Get().dwFieldCount) {
        const _tagTXCDBFIELD& slot = copy.Get().pFields[at];
        const bool given = slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN;
        const std::string text = given ? std::string(reinterpret_cast<const char*>(slot.pData),
                                                     strnlen(reinterpret_cast<const char*>(slot.pData), slot.dwLength))
                                       : std::string();
        record.SetFieldData(vfield::MAIL_ID, 1, text.c_str());
    }
    if (!b.Destroy() || !a.Destroy()) return TLV_HEAP_FAILED;
    return 0;
}

win::DWORD CVorlenRecApp::GetFirstRecord(CVorlenRecord& record) {
    CTlvIdArray ids;
    win::DWORD count = 0;
    ForgetWalk();
    if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, ids, count)) return rc;
    m_dwCount = count;
    m_dwCursor = 0;
    m_WalkIds = std::move(ids);
    m_bWalkIds = true;
    return GetNextRecord(record);
}

win::DWORD CVorlenRecApp::GetNextRecord(CVorlenRecord& record) {
    ++m_dwCursor;
    if (m_dwCursor > m_dwCount) return TLV_NO_MORE_RECORDS;
    win::DWORD id = 0;
    if (m_bWalkIds && m_dwCursor <= m_WalkIds.size()) {
        id = m_WalkIds[m_dwCursor - 1];   // nothing was written since the walk began
    } else if (win::DWORD rc = m_pLink->GetRecIdByNumber(FukuroId, m_dwCursor, id)) {
        return rc;
    }
    return Fetch(record, id);
}

win::DWORD CVorlenRecApp::GetRecord(CVorlenRecord& record, win::DWORD id) {
    if (!m_bFirstRead) {
        m_bFirstRead = true;
        const int total = static_cast<int>(m_Changed.size());
        int current = 0;
        Progress(total, 0);
        while (current < total) {
            current += std::min(5, total - current);
            Progress(total, current);
            if (Aborted()) return TLV_USER_ABORT;
        }
        Progress(0, 0);
        m_Changed.clear();
    }
    CVorlenSyncStateFile::Print print{};
    const win::DWORD rc = Fetch(record, id, &print);
    if (rc == 0) m_Prints[id] = print;
    return rc;
}

win::DWORD CVorlenRecApp::GetRecordCount(win::DWORD& count) {
    CTlvIdArray ids;
    return m_pLink->GetRecordCount(FukuroId, ids, count);
}

win::DWORD CVorlenRecApp::AddRecord(CVorlenRecord& record) {
    ForgetWalk();
    m_bBatchIds = false;
    PrivateHeap heap;
    if (!heap.get()) return TLV_HEAP_FAILED;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = m_pLink->GetDBInfomation(FukuroId, heap.get(), fields)) return rc;
    record.DbId = FukuroId;
    _tagTXCDBREC* link = record.GetFormattedRecord(&fields, 0);
    m_Uncarried.insert(record.Uncarried().begin(), record.Uncarried().end());
    if (!heap.Destroy()) {
        record.HeapClear();
        return TLV_HEAP_FAILED;
    }
    if (!link) {
        record.HeapClear();
        return TLV_CONVERSION_FAILED;
    }
    link->dwRecordId = 0;
    win::DWORD id = 0;
    const win::DWORD rc = m_pLink->AddRecordAtSyncLimit(FukuroId, link, id);
    if (rc == 0) record.SetIdUINT(id);
    record.HeapClear();
    return rc;
}

win::DWORD CVorlenRecApp::DeleteRecords(const CTlvIdArray& ids) {
    ForgetWalk();
    m_bBatchIds = false;
    if (FukuroId != 15) {
        CTlvIdArray device = ids;
        if (win::DWORD rc = m_pLink->BatchDeleteRecords(FukuroId, device)) return rc;
    }
    m_StateFile.RemoveIds(ids);
    return m_StateFile.Write() ? 0 : TLV_STATE_FILE_FAILED;
}

win::DWORD CVorlenRecApp::DeleteAllRecords() {
    ForgetWalk();
    m_bBatchIds = false;
    return m_pLink->DeleteAllRecords(FukuroId);
}

win::DWORD CVorlenRecApp::DeleteAllRecordsBatch() {
    ForgetWalk();
    if (!m_StateFile.GetNewIds(m_DeleteAllIds)) {
        m_DeleteAllIds.clear();
        return TLV_CONVERSION_FAILED;
    }
    m_bMakeToVFile = true;
    return 0;
}

win::DWORD CVorlenRecApp::DoBatchDelete(CRTransUpdateInfo* info) {
    ForgetWalk();
    const int total = static_cast<int>(m_PendingDeletes.size() + m_DeleteAllIds.size());
    int current = 0;
    Progress(total, 0);
    // The whole database goes only when every record on it is to be
    // deleted: the same ids, not merely as many (a record added on the
    // device meanwhile stays). With none to delete, the database is empty
    // when the batch update found it so.
    if (!m_DeleteAllIds.empty()) {
        const CTlvIdArray* listed = nullptr;
        if (win::DWORD rc = BatchIds(listed)) return rc;
        CTlvIdArray onDevice = *listed;
        CTlvIdArray all = m_DeleteAllIds;
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::sort(onDevice.begin(), onDevice.end());
        if (all == onDevice) m_bMakeToVFile = true;
    }

    if (m_bMakeToVFile && FukuroId != 15 && FukuroId != 16) {
        // The database is rewritten as a whole (or emptied) by the batch
        // addition; the engine learns of the single deletions now.
        if (info)
            for (win::DWORD id : m_PendingDeletes) info->RegisterDelRec(Decimal(id));
        m_DeleteAllIds.clear();
        m_PendingDeletes.clear();
        return 0;
    }
    for (CTlvIdArray* list : {&m_DeleteAllIds, &m_PendingDeletes}) {
        const size_t step = StepSize(list->size());
        while (!list->empty()) {
            const size_t n = std::min(step, list->size());
            CTlvIdArray batch(list->begin(), list->begin() + static_cast<long>(n));
            list->erase(list->begin(), list->begin() + static_cast<long>(n));
            if (win::DWORD rc = DeleteRecords(batch)) return rc;
            if (list == &m_PendingDeletes && info)
                for (win::DWORD id : batch) info->RegisterDelRec(Decimal(id));
            current += static_cast<int>(n);
            Progress(total, current);
            if (Aborted()) return TLV_USER_ABORT;
        }
    }
    Progress(0, 0);
    return 0;
}

win::DWORD CVorlenRecApp::StepDone(int total, int& current, size_t n) {
    // A failed write of the state file does not end the batch.
    m_StateFile.Write();
    current += static_cast<int>(n);
    Progress(total, current);
    return Aborted() ? TLV_USER_ABORT : 0;
}

win::DWORD CVorlenRecApp::DoBatchModify(CRTransUpdateInfo* info) {
    ForgetWalk();
    const int total = static_cast<int>(m_PendingModifies.size());
    Progress(total, 0);
    if (total == 0) {
        Progress(0, 0);
        return 0;
    }
    PrivateHeap heap;
    if (!heap.get()) return TLV_HEAP_FAILED;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = m_pLink->GetDBInfomation(FukuroId, heap.get(), fields)) return rc;
    const size_t step = StepSize(m_PendingModifies.size());
    int current = 0;
    while (!m_PendingModifies.empty()) {
        const size_t n = std::min(step, m_PendingModifies.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingModifies, n, FukuroId, fields, 0xFFFFFFFF, links, m_Uncarried)) return rc;
        for (size_t i = 0; i < n; ++i) links[i]->dwRecordId = m_PendingModifies[i]->GetIdUINT();
        const win::DWORD rc = m_pLink->BatchModifyRecords(FukuroId, links);
        ClearStep(m_PendingModifies, n);
        if (rc) return rc;
        // A told change rewritten here is told as the device now holds it.
        for (size_t i = 0; i < n; ++i) {
            auto& told = m_StateFile.Told();
            const win::DWORD id = m_PendingModifies[i]->GetIdUINT();
            auto it = told.find(id);
            if (it == told.end()) continue;
            bool held = false;
            if (PrintOf(id, it->second, held) != 0 || !held) told.erase(it);
        }
        RegisterAndDrop(m_PendingModifies, n, info, m_WrittenMoves);
        if (win::DWORD rc = StepDone(total, current, n)) return rc;
    }
    if (!heap.Destroy()) return TLV_HEAP_FAILED;
    Progress(0, 0);
    return 0;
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

win::DWORD CVorlenRecApp::DoBatchAdd(CRTransUpdateInfo* info) {
    ForgetWalk();
    // The last step of a batch: the list it read is not kept beyond it.
    struct ForgetList {
        bool& kept;
        ~ForgetList() { kept = false; }
    } forget{m_bBatchIds};
    const int total = static_cast<int>(m_PendingAdds.size());
    Progress(total, 0);
    if (m_bMakeToVFile && !m_pLink->GetSyncModeFlag() && (FukuroId == 15 || FukuroId == 16)) m_bMakeToVFile = false;
    if (total == 0) {
        // Every record was to go and none comes: empty the database, so
        // that the deletions reach the device.
        if (m_bMakeToVFile && FukuroId != 15 && FukuroId != 16) {
            const CTlvIdArray* onDevice = nullptr;
            if (win::DWORD rc = BatchIds(onDevice)) return rc;
            if (!onDevice->empty())
                if (win::DWORD rc = m_pLink->DeleteAllRecords(FukuroId)) return rc;
        }
        Progress(0, 0);
        return 0;
    }
    PrivateHeap heap;
    if (!heap.get()) return TLV_HEAP_FAILED;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = m_pLink->GetDBInfomation(FukuroId, heap.get(), fields)) return rc;
    int current = 0;

    if (m_bMakeToVFile) {
        const size_t n = std::min(kBulkLimit, m_PendingAdds.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingAdds, n, FukuroId, fields, 0, links, m_Uncarried)) return rc;
        const win::DWORD rc = m_pLink->BatchAddRecords(FukuroId, links);
        if (rc == 0) {
            CTlvIdArray ids(n);
            for (size_t i = 0; i < n; ++i) ids[i] = CVorlenLink::ToPcRecId(FukuroId, static_cast<win::DWORD>(i + 1));
            KeepCopies(links, ids, fields);
        }
        ClearStep(m_PendingAdds, n);
        if (rc) {
            // The bulk write builds the database from the link library's
            // templates; when it fails before reaching the device (no
            // templates installed), the database is still empty and the
            // records go one at a time instead.
            win::DWORD count = 1;
            if (GetRecordCount(count) != 0 || count != 0) return rc;
            Trace(1, "CVorlenRecApp::DoBatchAdd : the bulk write failed (%lu); writing the records one by one\n",
                  static_cast<unsigned long>(rc));
            m_bMakeToVFile = false;
        } else {
            for (size_t i = 0; i < n; ++i) {
                const win::DWORD id = CVorlenLink::ToPcRecId(FukuroId, static_cast<win::DWORD>(i + 1));
                m_StateFile.AddId(id);
                m_PendingAdds.front()->SetIdUINT(id);
                RegisterAndDrop(m_PendingAdds, 1, info, m_WrittenMoves);
                Progress(total, static_cast<int>(i));
                if (Aborted()) return TLV_USER_ABORT;
            }
            m_StateFile.Write();
            Progress(0, 0);
            current = static_cast<int>(n);
        }
    }

    const size_t step = StepSize(m_PendingAdds.size());
    while (!m_PendingAdds.empty()) {
        const size_t n = std::min(step, m_PendingAdds.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingAdds, n, FukuroId, fields, 0, links, m_Uncarried)) return rc;
        NotePendingWrites(links, fields);
        CTlvIdArray ids(n);
        const win::DWORD rc = m_pLink->BatchAddRecordsAtSyncLimit(FukuroId, links, ids);
        KeepCopies(links, ids, fields);
        ClearStep(m_PendingAdds, n);
        // The records whose ids came back are no longer pending.
        auto& pending = m_StateFile.PendingWrites();
        for (size_t i = n; i-- > 0;)
            if (i < ids.size() && ids[i] && i < pending.size()) pending.erase(pending.begin() + static_cast<long>(i));
        if (rc) {
            // The records written before the failure are on the device:
            // known, so that the check after this run finds them. Those
            // whose answers did not come back stay pending.
            for (win::DWORD id : ids)
                if (id) m_StateFile.AddId(id);
            m_StateFile.Write();
            return rc;
        }
        for (size_t i = 0; i < n; ++i) {
            m_StateFile.AddId(ids[i]);
            m_PendingAdds[i]->SetIdUINT(ids[i]);
        }
        RegisterAndDrop(m_PendingAdds, n, info, m_WrittenMoves);
        if (win::DWORD rc = StepDone(total, current, n)) return rc;
    }
    if (!heap.Destroy()) return TLV_HEAP_FAILED;
    Progress(0, 0);
    return 0;
}
