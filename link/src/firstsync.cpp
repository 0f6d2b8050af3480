// First-synchronisation bulk transfer.
#include "firstsync.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "boxdb/dtm.h"
#include "trace.h"
#include "vslot.h"
#include "win/files.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;
using win::HANDLE;
using win::WORD;
using namespace stethix;
using stethix::vrec::HeapGuard;

namespace {

// Row i belongs to the id at kNamedIds[i], so both tables must change together. A row holds the
// box, the index templates, the box templates and the device indexes to delete. The template pairs
// are subscripted by generation: 0 takes the Kqwm index, 1 the Hob7 one.
const FirstSyncNames kNames[] = {
    {"SCHEDUL1.BOX",
     {"Kqwm0100sch1.tdx", "Hob70100sch1.tdx"},
     {"KQWM_Schedul1HEAD.box", "Schedul1HEAD.box"},
     {"SCHEDUL1.IDX", "SCH1VAS.TDX", "SCHEDUL1.TDX", "SCHEALAM.TDX"}},
    {"SCHEDUL2.BOX",
     {"Kqwm0200sch2.tdx", "Hob70200sch2.tdx"},
     {"KQWM_Schedul2HEAD.box", "Schedul2HEAD.box"},
     {"SCHEDUL2.IDX", "SCH2VAS.TDX", "SCHEDUL2.TDX"}},
    {"TODO.BOX",
     {"Kqwm0600tod.tdx", "Hob70600tod.tdx"},
     {"KQWM_TodoHEAD.box", "TodoHEAD.box"},
     {"TODO.IDX", "TODOVAS.TDX", "TODO1.TDX", "TODO2.TDX", "TODO3.TDX", "TODO4.TDX", "TODO5.TDX", "TODO1FLR.TDX",
      "TODO2FLR.TDX", "TODO3FLR.TDX", "TODO4FLR.TDX", "TODO5FLR.TDX", "TODODSP.TDX"}},
    {"ADDRESS1.BOX",
     {"Kqwm0700adr1.tdx", "Hob70700adr1.tdx"},
     {"KQWM_Address1HEAD.box", "Address1HEAD.box"},
     {"ADDRESS1.IDX", "ADDRESS2.IDX", "ADDRESS3.TDX", "ADDRESS4.TDX", "ADDRESS5.TDX", "ADDRESS6.TDX", "ADDRESS7.TDX",
      "ADDRESS8.TDX", "ADDRESS9.TDX"}},
    {"SENDMAIL.BOX",
     {"Kqwm0F00smail.tdx", "Hob70F00smail.tdx"},
     {"KQWM_SendMailHEAD.box", "SendMailHEAD.box"},
     {"SENDTIME.IDX", "SENDRCCK.IDX", "SENDSDTM.IDX"}},
    {"RECVMAIL.BOX",
     {"Kqwm1000rmail.tdx", "Hob71000rmail.tdx"},
     {"KQWM_RecvMailHEAD.box", "RecvMailHEAD.box"},
     {"RECVTIME.IDX", "RECVRDCK.IDX"}},
};
constexpr DWORD kNamedIds[] = {1, 2, 6, 7, 15, 16};
constexpr DWORD kMaxBoxId = 16;

// An index file's version byte, and its value in an index that must be
// rebuilt from its box before it is used.
constexpr size_t kIndexVersionByte = 3;
constexpr BYTE kIndexUnusable = 0xFF;

// The process-wide box handles, one per database 0-16.
std::array<boxdb::DtmBox*, kMaxBoxId + 1> g_boxes{};

// Closes the file on every way out of a scope. The result of fclose is dropped, so code that
// writes through a guarded file has to flush and check first.
struct FileGuard {
    FILE* file;
    ~FileGuard() {
        if (file) std::fclose(file);
    }
};

// An empty file is a success with an empty vector. If the file cannot be opened, out keeps its
// former contents; after a read error it holds the part read so far.
bool ReadWhole(const std::string& path, std::vector<BYTE>& out) {
    FileGuard f{win::OpenCrtFile(path.c_str(), "rb")};
    if (!f.file) return false;
    out.clear();
    BYTE buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f.file)) > 0) out.insert(out.end(), buffer, buffer + got);
    return !std::ferror(f.file);
}

}  // namespace

const FirstSyncNames* FindFirstSyncNames(DWORD dbId) {
    for (size_t i = 0; i < std::size(kNamedIds); ++i) {
        if (kNamedIds[i] == dbId) return &kNames[i];
    }
    return nullptr;
}

// Id 16 with generation 1 gives HOB71000.TDX, id 2 with generation 0 gives KQWM0200.TDX. The mask
// keeps the id to two hex digits, so the name is 12 characters and fits the buffer.
std::string MainIndexName(DWORD dbId, int generation) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%02X00.TDX", generation == 1 ? "HOB7" : "KQWM", static_cast<unsigned>(dbId & 0xFF));
    return text;
}

// ---- CVorlenDTM

bool CVorlenDTM::_GetTmpPath(CString& out) {
    Trace("--- Enter --- CVorlenDTM:: _GetTmpPath\n");
    CLinkRegistry registry;
    if (!registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, out, STETHIX_DATA_FOLDER_MAX,
                             win::HKEY_LOCAL_MACHINE) ||
        out.IsEmpty())
        return false;
    out += "\\";
    Trace("--- Exit --- CVorlenDTM:: _GetTmpPath = %s\n", out.GetString());
    return true;
}

// Opens the copy of the box in the data folder, which GetVorlenFile writes. The handle goes into
// g_boxes and is shared by all CVorlenDTM objects. Opens are not counted: a second one succeeds
// with the handle already there, and a single BoxClose ends it for everyone.
STXRETCODE CVorlenDTM::BoxOpen(DWORD dbId) {
    Trace("--- Enter --- CVorlenDTM:: BoxOpen(%d)\n", static_cast<int>(dbId));
    if (dbId > kMaxBoxId) {
        Trace("              Param Error 1!\n");
        return STX_NOTHING_DONE;
    }
    if (g_boxes[dbId]) {
        Trace("--- Exist --- CVorlenDTM:: BoxOpen\n");
        return STX_SUCCESS;
    }
    const FirstSyncNames* names = FindFirstSyncNames(dbId);
    if (!names) {
        Trace("              Param Error 2!\n");
        return STX_NOTHING_DONE;
    }
    CString folder;
    if (!_GetTmpPath(folder)) return STX_NO_DATA_FOLDER;
    boxdb::DtmSetBasePath(folder);
    const std::string name = std::string("F0-") + names->box;
    Trace("              BoxFName = %s\n", name.c_str());
    boxdb::DtmBox* box = boxdb::DtmBoxOpen(name.c_str());
    if (!box) {
        Trace("              DTM Error!\n");
        return STX_MISSING;
    }
    g_boxes[dbId] = box;
    Trace("--- Exit --- CVorlenDTM:: BoxOpen\n");
    return STX_SUCCESS;
}

// Closing a box that is not open succeeds, so the call may be repeated. The slot is emptied even
// if the engine then reports an error.
STXRETCODE CVorlenDTM::BoxClose(DWORD dbId) {
    Trace("--- Enter --- CVorlenDTM:: BoxClose\n");
    if (dbId > kMaxBoxId) return STX_NOTHING_DONE;
    if (!g_boxes[dbId]) return STX_SUCCESS;
    // The engine frees the handle however the close ends.
    boxdb::DtmBox* box = std::exchange(g_boxes[dbId], nullptr);
    if (const boxdb::DtmCode code = boxdb::DtmBoxClose(box)) {
        Trace("--- Error --- CVorlenDTM:: BoxClose DTMErr = %d\n", static_cast<int>(code));
        return STX_MISSING;
    }
    Trace("--- Exit --- CVorlenDTM:: BoxClose\n");
    return STX_SUCCESS;
}

STXRETCODE CVorlenDTM::Close(DWORD dbId) {
    Trace("--- Enter --- CVorlenDTM:: Close\n");
    const STXRETCODE rc = BoxClose(dbId);
    if (rc == STX_SUCCESS) Trace("--- Exit --- CVorlenDTM:: Close\n");
    return rc;
}

STXRETCODE CVorlenDTM::GetItemInfo(CNTETHIXApp& link, DWORD dbId, _tagTXCDBINFO* out, HANDLE heap) {
    Trace("--- Enter --- CVorlenDTM:: GetItemInfo\n");
    out->dwSize = TXCDBINFO_SIZE;
    if (link.NTXCGetDBInfo(dbId, heap, out) != 1) return STX_NO_DATA_FOLDER;
    Trace("--- Exit --- CVorlenDTM:: GetItemInfo\n");
    return STX_SUCCESS;
}

// Reads one field in two passes: the first asks for the size, the second fills a block of that
// size taken from heap. The block is not freed here, even when the second read fails, so it stays
// with the caller's heap. An empty field gives null and 0 with success.
STXRETCODE CVorlenDTM::GetItemRead(DWORD dbId, WORD item, const char tag[4], BYTE** data, DWORD* length,
                                   HANDLE heap) {
    Trace("--- Enter --- CVorlenDTM:: GetItemRead\n");
    if (dbId > kMaxBoxId || !g_boxes[dbId]) return STX_NOTHING_DONE;
    *data = nullptr;
    *length = 0;
    // A field the box does not define reads as empty; an item it does not
    // hold is an error, never an empty record.
    uint16_t nameSize = 0;
    if (boxdb::DtmBoxItemDefGetName(g_boxes[dbId], tag, nullptr, &nameSize) == boxdb::dtm::kNotFound)
        return STX_SUCCESS;
    boxdb::DtmFieldRef ref{item, {tag[0], tag[1], tag[2], tag[3]}};
    uint32_t size = 0;
    const boxdb::DtmCode probe = boxdb::DtmItemRead(g_boxes[dbId], &ref, nullptr, &size);
    if (probe != boxdb::dtm::kOk && probe != boxdb::dtm::kTooSmall) {
        Trace("--- Error --- CVorlenDTM:: GetItemRead DTMErr = %d\n", static_cast<int>(probe));
        return STX_MISSING;
    }
    if (size == 0) return STX_SUCCESS;
    auto* block = static_cast<BYTE*>(win::HeapAlloc(heap, 0, size));
    if (!block) {
        Trace("--- Error --- CVorlenDTM:: GetItemRead Heap Error!\n");
        return STX_NO_MEMORY;
    }
    uint32_t got = size;
    // got goes in as the size of the block and comes back as the size read. A length that differs
    // from the first pass is refused, so *length matches the data.
    if (const boxdb::DtmCode code = boxdb::DtmItemRead(g_boxes[dbId], &ref, block, &got); code || got != size) {
        Trace("--- Error --- CVorlenDTM:: GetItemRead DTMErr = %d\n", static_cast<int>(code));
        return STX_MISSING;
    }
    *data = block;
    *length = size;
    Trace("--- Exit --- CVorlenDTM:: GetItemRead\n");
    return STX_SUCCESS;
}

// Reads the fields of one record into an array taken from heap, in the order of the database's
// field list. A caller reading many records passes that list as known; with null it is fetched for
// this call. The box must already be open, or the first GetItemRead fails.
STXRETCODE CVorlenDTM::GetRecord(CNTETHIXApp& link, DWORD dbId, _tagTXCDBREC* record, HANDLE heap,
                                  const _tagTXCDBINFO* known) {
    Trace("--- Enter --- CVorlenDTM:: GetRecord\n");
    // Records are the box's ordinary items 1 to 0xFEFF.
    const WORD item = static_cast<WORD>(record->dwRecordId & 0xFFFF);
    if (item == 0 || item >= 0xFF00) {
        Trace("--- Error --- CVorlenDTM:: GetRecord RecordId = %x\n", static_cast<unsigned>(record->dwRecordId));
        return STX_MISSING;
    }
    HeapGuard info(known ? nullptr : win::HeapCreate(0, 1, 0));
    if (!known && !info.heap) return STX_NO_MEMORY;
    _tagTXCDBINFO fields{TXCDBINFO_SIZE, {}, 0, nullptr};
    if (known) {
        fields = *known;
    } else if (const STXRETCODE rc = GetItemInfo(link, dbId, &fields, info.heap)) {
        return rc;
    }
    if (fields.dwFieldCount == 0) {
        Trace("--- Error --- dwFieldCount = 0\n");
        record->dwFieldCount = 0;
        return STX_NO_DATA_FOLDER;
    }
    auto* slots = static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, fields.dwFieldCount * sizeof(_tagTXCDBFIELD)));
    if (!slots) {
        Trace("--- Error --- Heap!\n");
        return STX_NO_MEMORY;
    }
    record->dwSize = TXCDBREC_SIZE;
    record->pFields = slots;
    DWORD filled = 0;
    STXRETCODE rc = STX_SUCCESS;
    for (; filled < fields.dwFieldCount; ++filled) {
        slots[filled].dwSize = TXCDBFIELD_SIZE;
        rc = GetItemRead(dbId, item, fields.pFields[filled].achTag,
                         &slots[filled].pData, &slots[filled].dwLength, heap);
        if (rc) break;
    }
    // After an error the count covers the fields read in full, without the one that failed: a
    // failure at index 3 leaves 3.
    record->dwFieldCount = filled;
    if (rc == STX_SUCCESS) Trace("--- Exit --- CVorlenDTM:: GetRecord\n");
    return rc;
}

STXRETCODE CVorlenDTM::GetVorlenFile(CNTETHIXApp& link, DWORD dbId) {
    Trace("--- Enter --- CVorlenDTM:: GetVorlenFile\n");
    const FirstSyncNames* names = dbId <= kMaxBoxId ? FindFirstSyncNames(dbId) : nullptr;
    if (!names) return STX_NOTHING_DONE;
    const STXRETCODE rc = GetVorlenFile(link, names->box);
    if (rc == STX_SUCCESS) Trace("--- Exit --- CVorlenDTM:: GetVorlenFile\n");
    return rc;
}

STXRETCODE CVorlenDTM::GetVorlenFile(CNTETHIXApp& link, const char* box) {
    Trace("--- Enter --- CVorlenDTM:: GetVorlenFile\n");
    const std::string device = std::string("F0:") + box;
    Trace("                           BoxFile = %s\n", device.c_str());
    HeapGuard heap(win::HeapCreate(0, 1, 0));
    if (!heap.heap) return STX_NO_MEMORY;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (link.NTXCGetFile(device.c_str(), heap.heap, &data, &size) != 1) return STX_NO_DRIVE;
    CString folder;
    if (!_GetTmpPath(folder)) return STX_NO_DATA_FOLDER;
    const std::string local = std::string(folder.GetString()) + "F0-" + box;
    Trace("                           _open(%s)\n", local.c_str());
    STXRETCODE rc = STX_SUCCESS;
    FILE* f = win::OpenCrtFile(local.c_str(), "wb");
    if (!f) {
        rc = STX_LINK_FAILED;
    } else {
        if (size && std::fwrite(data, 1, size, f) != size) rc = STX_LINK_FAILED;
        if (std::fclose(f) != 0) rc = STX_LINK_FAILED;
    }
    Trace("--- Exit --- CVorlenDTM:: GetVorlenFile Ret = %d\n", static_cast<int>(rc));
    return rc;
}

// ---- CVRecordBatch

CVRecordBatch::CVRecordBatch() : m_pVRecord(new (std::nothrow) CVRecord) {}

CVRecordBatch::~CVRecordBatch() = default;

// The constructor allocates m_pVRecord without throwing, so a failed allocation first shows here.
// The two batch methods use the pointer unchecked, so this call has to succeed before them.
STXRETCODE CVRecordBatch::PrepareDB(DWORD dbId) {
    if (!m_pVRecord) return STX_NO_MEMORY;
    return m_pVRecord->LoadDBTables(dbId);
}

STXRETCODE CVRecordBatch::VorlenAppliChk(BYTE* generation) {
    Trace("--- Enter --- CVRecordBatch::VorlenAppliChk\n");
    // 0xFF means the device has not been asked yet. The answer is kept in the member; an error
    // leaves 0xFF, so the next call asks again. The value, 0 or 1, subscripts the template pairs
    // in kNames.
    if (m_bGeneration == 0xFF) {
        TERMTYPE version = 0;
        if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;
        m_bGeneration = version == TERMTYPE_OLDER ? 1 : 0;
        Trace("  --- Exit OK --- CVRecordBatch::VorlenAppliChk return=%x (0:KQWM)\n", m_bGeneration);
    }
    *generation = m_bGeneration;
    return STX_SUCCESS;
}

// Takes the record ids from the link but the contents from the local box file, so that file has to
// be fetched first. Each record is read by CVorlenDTM and converted by m_pVRecord into the
// caller's heap. The outputs are set once all records are converted; after an error they stay null
// and 0.
STXRETCODE CVRecordBatch::RecordBatchToPC(DWORD dbId, _tagTXCDBREC** out, DWORD* count, HANDLE heap) {
    Trace("--- Enter --- CVRecordBatch::RecordBatchToPC\n");
    *out = nullptr;
    *count = 0;
    CVorlenDTM dtm;
    _tagTXCDBINFO* info = nullptr;
    if (const STXRETCODE rc = m_pVRecord->GetpDBInfo(dbId, &info)) return rc;
    Trace("              CVRecordBatch::RecordBatchToPC Call GetpDBInfo \n");
    HeapGuard lists(win::HeapCreate(0, 1, 0));
    if (!lists.heap) return STX_NO_MEMORY;
    DWORD* ids = nullptr;
    DWORD listed = 0;
    if (NTXCGetRecordList(dbId, lists.heap, &ids, &listed) != 1) return STX_LINK_FAILED;
    if (dtm.BoxOpen(dbId) != STX_SUCCESS) return STX_MISSING;

    STXRETCODE rc = STX_SUCCESS;
    // One element is allocated even for an empty list, so that success comes with a non-null block
    // and a count of 0.
    auto* records = static_cast<_tagTXCDBREC*>(
        win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, (listed ? listed : 1) * sizeof(_tagTXCDBREC)));
    if (!records) rc = STX_NO_MEMORY;
    DWORD done = 0;
    for (; rc == STX_SUCCESS && done < listed; ++done) {
        HeapGuard one(win::HeapCreate(0, 1, 0));
        if (!one.heap) {
            rc = STX_NO_MEMORY;
            break;
        }
        _tagTXCDBREC device{TXCDBREC_SIZE, 0, ids[done], nullptr};
        // The field list loaded for this database serves every record.
        const _tagTXCDBINFO* fields = m_pVRecord->CurrentDbId() == dbId ? info : nullptr;
        if (dtm.GetRecord(*this, dbId, &device, one.heap, fields) != STX_SUCCESS) {
            rc = STX_MISSING;
            break;
        }
        records[done].dwSize = TXCDBREC_SIZE;
        rc = m_pVRecord->CnvFieldToPC(dbId, &records[done], heap, &device);
        if (rc) break;
    }
    // Runs after errors in the loop too. The handle is process-wide, and if it stayed open the
    // next BoxOpen would return it instead of opening a newly fetched file.
    dtm.Close(dbId);
    if (rc) return rc;
    *out = records;
    *count = listed;
    return STX_SUCCESS;
}

// Builds a complete box and main index on the PC, then sends both. The templates are copied to
// local files, the records are appended through VorlenRecApp, and the finished files are read back
// for the upload. Deletes and uploads start after the last record is written, so an earlier error
// returns before them. One record that fails ends the whole batch.
STXRETCODE CVRecordBatch::RecordBatchToVorlen(DWORD dbId, _tagTXCDBREC** records, int count) {
    BYTE generation = 0;
    if (const STXRETCODE rc = VorlenAppliChk(&generation)) return rc;
    const FirstSyncNames* names = FindFirstSyncNames(dbId);
    if (!names) return STX_NOTHING_DONE;
    CString folderText;
    if (!CVorlenDTM::_GetTmpPath(folderText)) return STX_NO_DATA_FOLDER;
    const std::string folder = folderText.GetString();
    const std::string mainIndex = MainIndexName(dbId, generation);
    const std::string localIndex = folder + mainIndex, localBox = folder + names->box;

    // The templates come with the library's data: one that is missing is a
    // PC-file error that names it.
    std::vector<BYTE> templateIndex, templateBox;
    m_MissingFile.clear();
    for (auto [name, bytes] : {std::pair{names->templateIndex[generation], &templateIndex},
                               std::pair{names->templateBox[generation], &templateBox}}) {
        if (ReadWhole(folder + name, *bytes)) continue;
        m_MissingFile = folder + name;
        TraceError("CVRecordBatch::RecordBatchToVorlen template %s cannot be read\n", m_MissingFile.c_str());
        return STX_PC_FILE;
    }
    _tagTXCDBINFO* info = nullptr;
    if (const STXRETCODE rc = m_pVRecord->GetpDBInfo(dbId, &info)) return rc;

    m_dwSendFailure = 0;
    // Files the conversion wants removed. They are held back until the device has the new box, and
    // are left alone if the batch fails.
    std::vector<std::string> deletes;
    {
        // Opened with w+ to drop an older file and because OpenBox reads the headers back. The
        // enclosing block closes both files before ReadWhole opens them again.
        FileGuard index{win::OpenCrtFile(localIndex.c_str(), "w+b")};
        FileGuard box{win::OpenCrtFile(localBox.c_str(), "w+b")};
        if (!index.file || !box.file) return STX_LINK_FAILED;
        if (std::fwrite(templateIndex.data(), 1, templateIndex.size(), index.file) != templateIndex.size() ||
            std::fwrite(templateBox.data(), 1, templateBox.size(), box.file) != templateBox.size() ||
            std::fflush(index.file) != 0 || std::fflush(box.file) != 0)
            return STX_LINK_FAILED;

        // The last argument tells whether the first field is tagged ATTR. The count is tested
        // first, so pFields is not touched for an empty list, which OpenBox then refuses.
        VorlenRecApp::BoxContext* context =
            VorlenRecApp::OpenBox(box.file, index.file, static_cast<int>(info->dwFieldCount),
                                  info->dwFieldCount && std::memcmp(info->pFields[0].achTag, "ATTR", 4) == 0);
        if (!context) return STX_MISSING;
        for (int i = 0; i < count; ++i) {
            _tagTXCDBREC device{TXCDBREC_SIZE, 0, 0, nullptr};
            STXRETCODE rc = records && records[i] ? m_pVRecord->CnvFieldToVorlen(dbId, &device, records[i]) : STX_MISSING;
            if (rc == STX_SUCCESS) {
                std::vector<DWORD> lengths(device.dwFieldCount);
                std::vector<BYTE*> data(device.dwFieldCount);
                for (DWORD f = 0; f < device.dwFieldCount; ++f) {
                    const _tagTXCDBFIELD& slot = device.pFields[f];
                    // A null pointer, length 0 and the TXCFIELD_NOT_GIVEN mark all mean an absent
                    // field, which is written with length 0. The mark must not reach AddBox as a
                    // length.
                    const bool given = slot.pData && slot.dwLength && slot.dwLength != TXCFIELD_NOT_GIVEN;
                    lengths[f] = given ? slot.dwLength : 0;
                    data[f] = given ? slot.pData : nullptr;
                }
                // AddBox reads as many entries as the field count given to OpenBox, so the
                // converted record must have at least that many fields.
                if (VorlenRecApp::AddBox(context, lengths.data(), data.data()) != 0) rc = STX_MISSING;
                for (std::string& f : m_pVRecord->TakeDeletes()) deletes.push_back(std::move(f));
            }
            m_pVRecord->FreeVorlenRecord(&device);
            if (rc) {
                VorlenRecApp::FreeBox(context);
                return rc;
            }
        }
        // CloseBox frees the context when it succeeds, so FreeBox belongs to the failure alone.
        if (VorlenRecApp::CloseBox(context) != 0) {
            VorlenRecApp::FreeBox(context);
            return STX_LINK_FAILED;
        }
    }

    std::vector<BYTE> indexBytes, boxBytes;
    if (!ReadWhole(localIndex, indexBytes) || !ReadWhole(localBox, boxBytes)) return STX_LINK_FAILED;
    // The device's other indexes are rebuilt from the box, so they go
    // first. The main index then goes twice: first marked unusable (the
    // version byte an interrupted sort leaves, which has the index rebuilt
    // from its box), then the box, then the index whole. An upload broken
    // anywhere, even by the end of this process, leaves no index listing
    // another box's items: it is marked, or it matches its box. A box or
    // index that does not arrive gives the device the empty templates
    // instead, in the same order, so that its database is recognisably empty.
    for (const char* stale : names->staleIndexes) NTXCDeleteFile((std::string("F0:") + stale).c_str());
    const std::string deviceBox = std::string("F0:") + names->box, deviceIndex = "F0:" + mainIndex;
    auto sendPair = [&](const std::vector<BYTE>& box, const std::vector<BYTE>& index) {
        std::vector<BYTE> marked = index;
        // The byte is changed in a copy, because the index itself must stay whole for the last
        // send. An index of 3 bytes or fewer goes unmarked.
        if (marked.size() > kIndexVersionByte) marked[kIndexVersionByte] = kIndexUnusable;
        // The && chain fixes the order and stops at the first failure: if the box does not arrive,
        // the marked index stays and the whole one is not sent.
        return NTXCPutFile(deviceIndex.c_str(), 0, marked.data(), static_cast<DWORD>(marked.size())) == 1 &&
               NTXCPutFile(deviceBox.c_str(), 0, box.data(), static_cast<DWORD>(box.size())) == 1 &&
               NTXCPutFile(deviceIndex.c_str(), 0, index.data(), static_cast<DWORD>(index.size())) == 1;
    };
    if (!sendPair(boxBytes, indexBytes)) {
        // Read before the templates are sent, because those calls may replace the link's last
        // error.
        const DWORD failure = NTXCGetLastError();
        TraceError("CVRecordBatch::RecordBatchToVorlen %s not sent (%x): the device's database is emptied\n",
                   names->box, static_cast<unsigned>(failure));
        if (!sendPair(templateBox, templateIndex))
            TraceError("CVRecordBatch::RecordBatchToVorlen %s could not be emptied\n", names->box);
        m_dwSendFailure = failure;
        return STX_LINK_FAILED;
    }
    for (const std::string& f : deletes) win::DeleteFile(f.c_str());
    return STX_SUCCESS;
}

// ---- box writer

namespace VorlenRecApp {

namespace {

constexpr DWORD kHeaderSize = 72;
constexpr DWORD kIndexHeaderSize = 24;
constexpr int kMaxFields = 100;
constexpr DWORD kFirstPageSlots = 500;
constexpr DWORD kPageSlots = 128;
constexpr WORD kOverflowTable = 0xFFF2, kOverflowPage = 0xFFF0, kEnd = 0xFFFF;
// A full directory page ends in one more 4-byte slot that links to the next overflow page. That
// makes the page body 128 * 4 + 4 = 516 bytes. The table body holds 256 / 4 = 64 page offsets.
constexpr DWORD kTableBody = 256, kPageBody = 516;

DWORD Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void Put16(BYTE* p, WORD v) { p[0] = static_cast<BYTE>(v), p[1] = static_cast<BYTE>(v >> 8); }
void Add16(std::vector<BYTE>& v, WORD x) { v.push_back(static_cast<BYTE>(x)), v.push_back(static_cast<BYTE>(x >> 8)); }
void Add32(std::vector<BYTE>& v, DWORD x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(x >> (8 * i)));
}

// Seeks from the start each time, so callers need not keep track of the position. The seek also
// permits the change between reading and writing that stdio requires.
bool WriteAt(FILE* f, long offset, const void* data, size_t size) {
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
}

long SizeOf(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

// Reads the first size bytes of a file, with the trace line of the read
// ("Box" or "IDX" names the file).
bool ReadHeader(FILE* file, BYTE* header, size_t size, const char* name) {
    const size_t got = std::fseek(file, 0, SEEK_SET) == 0 ? std::fread(header, 1, size, file) : 0;
    if (got != size) {
        Trace("VorlenRecApp::OpenBox Fail %sHeader Read Lenth = %d\n", name, static_cast<int>(got));
        return false;
    }
    Trace("VorlenRecApp::OpenBox Complete %sHeader Read Lenth = %d\n", name, static_cast<int>(got));
    return true;
}

}  // namespace

// State of one box under construction. The header is a copy in memory: SetDirSlot and AddBox
// change it and CloseBox writes it, so until then the file still has the template's header. The
// two files belong to the caller and must stay open while the context is used.
struct BoxContext {
    FILE* box = nullptr;
    FILE* index = nullptr;
    int fields = 0;
    // Numbers start at 1 without gaps, so the number of the latest item is also the item count
    // that AddBox writes.
    WORD nextItem = 1;
    DWORD writePos = 0;
    BYTE header[kHeaderSize] = {};
    DWORD listCountAt = 0;
    DWORD nextEntryAt = 0;
    // Offset of the next free directory slot. When slotsLeft is 0 it points at the link slot
    // behind the last one used.
    DWORD slotAt = 0;
    DWORD slotsLeft = kFirstPageSlots;
    DWORD pages = 0;
    bool attributeFirst = true;
};

// Reads the template headers and works out where records, directory slots and list entries go. The
// context returned must end in CloseBox or FreeBox; null means a bad argument, no memory or a
// template that does not fit.
BoxContext* OpenBox(FILE* box, FILE* index, int fieldCount, bool attributeFirst) {
    Trace("--- Enter --- VorlenRecApp::OpenBox ItemNum = %d\n", fieldCount);
    // A record keeps at most 100 fields here.
    if (!box || !index || fieldCount <= 0 || fieldCount > kMaxFields) return nullptr;
    auto* c = new (std::nothrow) BoxContext;
    if (!c) return nullptr;
    Trace("VorlenRecApp::OpenBox Passed malloc\n");
    BYTE indexHeader[kIndexHeaderSize];
    const long boxSize = SizeOf(box), indexSize = SizeOf(index);
    if (!ReadHeader(box, c->header, kHeaderSize, "Box") || !ReadHeader(index, indexHeader, kIndexHeaderSize, "IDX")) {
        Trace("--- Error --- VorlenRecApp::OpenBox\n");
        delete c;
        return nullptr;
    }
    c->box = box;
    c->index = index;
    c->fields = fieldCount;
    c->attributeFirst = attributeFirst;
    // Added in 64 bits, so header values whose sum passes 4 GiB cannot wrap to a small offset that
    // passes the check below.
    const uint64_t write = static_cast<uint64_t>(Get32(c->header + 28)) + Get32(c->header + 32);
    // The check needs 4 * 501 = 2004 bytes from here: 500 slots and the link to the first overflow
    // page.
    const uint64_t slots = static_cast<uint64_t>(Get32(c->header + 16)) + 44;
    c->listCountAt = Get32(indexHeader + 4);
    // The template's offsets must lie inside it: the records go where its
    // linked-file list ends, the directory page holds 512 slots, and the
    // item list begins inside the index.
    if (write > static_cast<uint64_t>(boxSize) || slots + 4 * (kFirstPageSlots + 1) > static_cast<uint64_t>(boxSize) ||
        write < kHeaderSize || static_cast<uint64_t>(c->listCountAt) + 2 > static_cast<uint64_t>(indexSize) ||
        c->listCountAt < kIndexHeaderSize) {
        Trace("--- Error --- VorlenRecApp::OpenBox\n");
        delete c;
        return nullptr;
    }
    c->writePos = static_cast<DWORD>(write);
    c->slotAt = static_cast<DWORD>(slots);
    c->nextEntryAt = c->listCountAt + 2;
    Trace("--- Exit --- VorlenRecApp::OpenBox\n");
    return c;
}

namespace {

// The record head: item number, length, value 2, the size table.
bool MakeItemHead(WORD item, int fields, const DWORD* lengths, std::vector<BYTE>& head, int* error) {
    // The comma sets the error code and yields false in one return: -3 for an item number out of
    // range, -2 for a count or size that the head cannot hold.
    if (item > kLastItem) return *error = -3, false;
    if (fields >= 256) return *error = -2, false;
    std::vector<BYTE> sizes;
    uint64_t data = 0;
    for (int f = 0; f < fields; ++f) {
        const DWORD n = lengths[f];
        if (n >= 0x40000000) return *error = -2, false;
        // The top bits of the first byte tell the width, and the bytes run high to low: in hex,
        // 100 is 64, 300 is 81 2C and 0x12345 is C0 01 23 45. The mark takes two bits, hence the
        // limit of 0x40000000 above.
        if (n < 0x80) {
            sizes.push_back(static_cast<BYTE>(n));
        } else if (n < 0x4000) {
            sizes.push_back(static_cast<BYTE>(0x80 | (n >> 8))), sizes.push_back(static_cast<BYTE>(n));
        } else {
            sizes.push_back(static_cast<BYTE>(0xC0 | (n >> 24))), sizes.push_back(static_cast<BYTE>(n >> 16));
            sizes.push_back(static_cast<BYTE>(n >> 8)), sizes.push_back(static_cast<BYTE>(n));
        }
        data += n;
    }
    // The 10 bytes are item number, length, value 2 and table size; the stored length leaves out
    // the first 6. An attribute byte and a 300-byte field give a table of 3 and 301 data bytes:
    // 314 in all, 308 stored.
    const uint64_t length = 10 + sizes.size() + data;
    if (length > 0xFFFFFFF0u) return *error = -2, false;
    head.clear();
    Add16(head, item);
    Add32(head, static_cast<DWORD>(length - 6));
    Add16(head, 2);
    Add16(head, static_cast<WORD>(sizes.size()));
    head.insert(head.end(), sizes.begin(), sizes.end());
    return true;
}

// Writes the record's offset into the next directory slot, opening the
// overflow table and an overflow page when the current page is full. The
// bytes written after the record come back in *extra.
bool SetDirSlot(BoxContext* c, DWORD recordAt, DWORD recordEnd, DWORD* extra) {
    *extra = 0;
    // Item 501 is the first to find no slot. The new page goes right behind the record just
    // written, after the table if that is opened too: 262 + 522 = 784 bytes extra. Item 629 opens
    // the next page and adds 522.
    if (c->slotsLeft == 0) {
        DWORD pageAt = recordEnd;
        if (c->pages == 0) {
            std::vector<BYTE> table;
            Add16(table, kOverflowTable);
            Add32(table, kTableBody);
            table.resize(table.size() + kTableBody, 0xFF);
            if (!WriteAt(c->box, static_cast<long>(recordEnd), table.data(), table.size())) return false;
            Put32(c->header + 20, recordEnd);
            Put32(c->header + 24, static_cast<DWORD>(table.size()));
            pageAt += static_cast<DWORD>(table.size());
            *extra += static_cast<DWORD>(table.size());
        }
        std::vector<BYTE> page;
        Add16(page, kOverflowPage);
        Add32(page, kPageBody);
        page.resize(page.size() + kPageBody, 0xFF);
        if (!WriteAt(c->box, static_cast<long>(pageAt), page.data(), page.size())) return false;
        *extra += static_cast<DWORD>(page.size());
        BYTE word[4];
        Put32(word, pageAt);
        // The page is entered twice, in the link slot of the full page and in the overflow table.
        // These writes need the old slotAt and pages, so both change afterwards.
        if (!WriteAt(c->box, static_cast<long>(c->slotAt), word, 4)) return false;
        if (!WriteAt(c->box, static_cast<long>(Get32(c->header + 20) + 6 + 4 * c->pages), word, 4)) return false;
        c->slotAt = pageAt + 6;
        c->slotsLeft = kPageSlots;
        ++c->pages;
    }
    BYTE word[4];
    Put32(word, recordAt);
    if (!WriteAt(c->box, static_cast<long>(c->slotAt), word, 4)) return false;
    c->slotAt += 4;
    --c->slotsLeft;
    return true;
}

}  // namespace

// Appends one record to the box, its offset to the directory and its entry to the index list.
// lengths and data need one entry per field given to OpenBox. After a nonzero result parts of the
// record may already be written, so the context should be dropped with FreeBox.
int AddBox(BoxContext* c, const DWORD* lengths, BYTE* const* data) {
    if (!c) return -1;
    Trace("AddBox Card Id = %d\n", static_cast<int>(c->nextItem));
    Trace("AddBox ItemNum = %d\n", c->fields);
    // Field 0 is the one-byte attribute; an empty one is 0, a longer one
    // is refused rather than cut.
    if (lengths[0] > 1) return -2;
    const BYTE attribute = lengths[0] ? data[0][0] : 0;
    std::vector<DWORD> sizes(lengths, lengths + c->fields);
    // The attribute takes one byte in the record even when the caller gives none.
    sizes[0] = 1;
    for (int f = 0; f < c->fields; ++f)
        Trace("AddBox ItemData len = %d  Data = %x \n", static_cast<int>(lengths[f]), lengths[f] && data[f] ? data[f][0] : 0);

    std::vector<BYTE> record;
    int error = 0;
    if (!MakeItemHead(c->nextItem, c->fields, sizes.data(), record, &error)) return error;
    const BYTE stored = c->attributeFirst ? static_cast<BYTE>(attribute ^ 0x40) : attribute;
    record.push_back(stored);
    for (int f = 1; f < c->fields; ++f) {
        if (lengths[f]) record.insert(record.end(), data[f], data[f] + lengths[f]);
    }
    const DWORD recordAt = c->writePos;
    if (static_cast<uint64_t>(recordAt) + record.size() > 0xFFFFFFF0u) return -2;
    const DWORD recordEnd = recordAt + static_cast<DWORD>(record.size());
    if (!WriteAt(c->box, static_cast<long>(recordAt), record.data(), record.size())) return -1;
    DWORD extra = 0;
    if (!SetDirSlot(c, recordAt, recordEnd, &extra)) return -1;
    // These three header counters go up by one with each record; they reach the file in CloseBox.
    for (DWORD at : {52u, 54u, 56u}) Put16(c->header + at, static_cast<WORD>(Get16(c->header + at) + 1));

    BYTE count[2];
    Put16(count, c->nextItem);
    // Item 300 with attribute 0 gives 2C 01 42 00 in either mode: with attributeFirst the stored
    // byte is 0 ^ 0x40, and 0x02 is added.
    const BYTE entry[4] = {static_cast<BYTE>(c->nextItem), static_cast<BYTE>(c->nextItem >> 8),
                           static_cast<BYTE>((c->attributeFirst ? stored : 0x40) | 0x02), 0};
    if (!WriteAt(c->index, static_cast<long>(c->listCountAt), count, 2) ||
        !WriteAt(c->index, static_cast<long>(c->nextEntryAt), entry, 4))
        return -1;
    ++c->nextItem;
    c->nextEntryAt += 4;
    // Skips a table or page that SetDirSlot put behind the record.
    c->writePos = recordEnd + extra;
    return 0;
}

// Writes the header and the end marks, which the files lack until now. The context is freed on
// success only; after a failed write the caller still owns it and must call FreeBox. The files are
// left open.
int CloseBox(BoxContext* c) {
    if (!c) return -1;
    BYTE end[2];
    Put16(end, kEnd);
    if (!WriteAt(c->box, 0, c->header, kHeaderSize) || !WriteAt(c->box, static_cast<long>(c->writePos), end, 2) ||
        !WriteAt(c->index, static_cast<long>(c->nextEntryAt), end, 2) || std::fflush(c->box) != 0 ||
        std::fflush(c->index) != 0)
        return -1;
    delete c;
    return 0;
}

// Abandons the box: no header or end mark is written, and the files are not closed.
void FreeBox(BoxContext* c) { delete c; }

}  // namespace VorlenRecApp
