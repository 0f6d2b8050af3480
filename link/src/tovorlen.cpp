// Record conversion from the PC's form to the device's: each PC field
// through its conversion, parts merged into the device field they share,
// and the dates the device expects a mail to carry.
//
// Invariant: a device slot holds malloc'd bytes of its length, or nothing.
// For a known record (id not 0) a slot that no PC value fills stays
// TXCFIELD_NOT_GIVEN, so the device keeps that field; so does one whose
// value reads on the PC as what the device holds (the write rule of
// stethix/fieldrule.h). Files that an
// attachment list asks to delete are only remembered here: CommitDeletes
// deletes them once the record is on the device.
#include "stethix/vrecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "qsutil/inknote.h"
#include "recinfoconv/recinfoconv.h"
#include "stethix/attachment.h"
#include "stethix/fieldrule.h"
#include "stethix/picture.h"
#include "stethix/textconv.h"
#include "tempfile.h"
#include "trace.h"
#include "vdate.h"
#include "vslot.h"
#include "win/files.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace stethix;
using namespace stethix::vrec;

namespace {

// Buffers of the ink-note converters.
constexpr DWORD kInkNoteToDevice = 64512;
// Longest reading on the device, in bytes.
constexpr size_t kReadingMax = 16;
// Largest picture the device shows; larger ones are sent as they are.
constexpr int kPictureWidth = 80, kPictureHeight = 60;

DWORD ReadDword(const _tagTXCDBFIELD& slot) {
    DWORD v = 0;
    std::memcpy(&v, slot.pData, slot.dwLength < 4 ? slot.dwLength : 4);
    return v;
}

double ReadDouble(const _tagTXCDBFIELD& slot) {
    if (slot.dwLength < sizeof(double)) return PC_NO_DATE;
    double v = 0;
    std::memcpy(&v, slot.pData, sizeof v);
    return v;
}

// The text of a PC slot, up to its zero or its length.
std::string SlotText(const _tagTXCDBFIELD& slot) {
    if (!Given(slot)) return {};
    const char* p = reinterpret_cast<const char*>(slot.pData);
    return std::string(p, strnlen(p, slot.dwLength));
}

Bytes PackedBytes(const VorlenDate& d) { return Bytes(d.begin(), d.end()); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A picture file as JPEG bytes for the device; nothing when it cannot be
// read or written.
Bytes PictureToDevice(const std::string& path) {
    if (path.empty()) return {};
    CPicture picture;
    const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    CString upper(ext.c_str());
    upper.MakeUpper();
    if (upper == ".JPG" || (path.size() >= 5 && CString(path.substr(path.size() - 5).c_str()).CompareNoCase(".JPEG") == 0))
        picture.ReadJpeg(path.c_str());
    else
        picture.ReadBmp(path.c_str());
    if (!picture.Pixels()) return {};
    if (picture.m_nWidth > kPictureWidth || picture.m_nHeight > kPictureHeight)
        Trace("          CVRecord::CnvFieldToVorlen  picture %dx%d larger than the device shows\n", picture.m_nWidth,
              picture.m_nHeight);
    TempFile temp("VVX", ".jpg");
    if (!temp.Valid() || !picture.WriteJpeg(temp.Path().c_str(), win::TRUE)) return {};
    Bytes data = temp.Read();
    if (data.size() < 10) return {};
    return data;
}

// A PC date and time in the device's packed form. A date in a year the
// packed date cannot hold (1901 to 2154) is left out, as the empty date:
// packing would move it to the nearest of those years, and the device
// would hold another date than the PC's.
Bytes PackedDate(double date, double time) {
    if (!IsNoDate(date)) {
        const COleDateTime day(date);
        if (day.GetStatus() != COleDateTime::valid || day.GetYear() < VORLEN_FIRST_YEAR ||
            day.GetYear() > VORLEN_LAST_YEAR) {
            Trace("          CVRecord::CnvFieldToVorlen  date %.0f is outside the years the device keeps: left out\n",
                  date);
            return PackedBytes(VORLEN_DATE_EMPTY);
        }
    }
    return PackedBytes(CVRecord::PackVorlenDate(CVRecord::FormatDateText(date, time)));
}

// A converted device value: status 0 (value), 1 (skip the field) or an
// error.
struct DeviceValue {
    STXRETCODE status = STX_SUCCESS;
    Bytes bytes;
};

DeviceValue ToVorlen(int type, const _tagTXCDBFIELD& slot, std::vector<std::string>& deletes) {
    Trace("- Enter - CVRecord::CnvFieldToVorlen dwCnvType = %d\n", type);
    const bool given = Given(slot);
    // The types that give a value for an absent PC value.
    if (type == tovorlen::kBit) return {STX_SUCCESS, {static_cast<BYTE>(given ? ReadDword(slot) & 1 : 0)}};
    if (type == tovorlen::kMarked)
        return {STX_SUCCESS, {static_cast<BYTE>(given && (ReadDword(slot) & 0x20000) ? 1 : 0)}};
    if (!given) return {STX_NOTHING_DONE, {}};
    CVTextConv conv;
    switch (type) {
        case tovorlen::kFlag: return {STX_SUCCESS, {static_cast<BYTE>(ReadDword(slot) == 1 ? 0x80 : 0)}};
        case tovorlen::kByte: return {STX_SUCCESS, {slot.pData[0]}};
        case tovorlen::kWord: {
            const DWORD w = ReadDword(slot);
            return {STX_SUCCESS, {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w >> 16),
                                  static_cast<BYTE>(w >> 24)}};
        }
        case tovorlen::kLevel: {
            const DWORD v = ReadDword(slot);
            return {STX_SUCCESS, {static_cast<BYTE>(v >= 1 && v <= 3 ? v - 1 : 3)}};
        }
        case tovorlen::kDate: return {STX_SUCCESS, PackedDate(ReadDouble(slot), PC_NO_DATE)};
        case tovorlen::kTime: return {STX_SUCCESS, PackedDate(PC_NO_DATE, ReadDouble(slot))};
        case tovorlen::kDateTime: {
            const double v = ReadDouble(slot);
            return {STX_SUCCESS, PackedDate(v, v)};
        }
        case tovorlen::kPicture: return {STX_SUCCESS, PictureToDevice(SlotText(slot))};
        case tovorlen::kAttachments: {
            Trace("CVRecord::CnvFieldToVorlen(FromPcCnvType_PCFilePathToVFile)\n");
            CVorlenAttachmentArray list;
            const HANDLE heap = win::HeapCreate(0, 1, 0);
            BYTE* bytes = nullptr;
            DWORD length = 0;
            Bytes out;
            if (heap && list.FromInfoText(SlotText(slot).c_str()) && list.Encode(heap, &bytes, &length)) {
                out.assign(bytes, bytes + length);
                // Files asked to go once read go only when the record is on the device.
                for (const std::string& f : list.FilesToDelete()) deletes.push_back(f);
            } else if (!list.m_Attachments.empty()) {
                Trace("          Encode Error!!\n");
            }
            if (heap) win::HeapDestroy(heap);
            return {STX_SUCCESS, out};
        }
        case tovorlen::kText: {
            const std::string in = SlotText(slot);
            Trace("---           CVRecord::CnvFieldToVorlen In Value = %s \n", in.c_str());
            CString mapped;
            conv.ToVorlenCodes(in.c_str(), mapped);
            char* encoded = nullptr;
            int pairs = 0;
            if (!conv.EncodeEscapes(mapped, &encoded, 1, &pairs)) return {STX_NO_MEMORY, {}};
            Bytes out = encoded ? Bytes(encoded, encoded + std::strlen(encoded)) : Bytes{};
            std::free(encoded);
            Trace("---           CVRecord::CnvFieldToVorlen Convert Size  = %d \n", static_cast<int>(out.size()));
            return {STX_SUCCESS, out};
        }
        case tovorlen::kReading: {
            char* reading = nullptr;
            int length = 0;
            conv.ToVorlenReading(SlotText(slot).c_str(), &reading, &length);
            Bytes out;
            for (int i = 0; i < length;) {
                const int step = IsDeviceLead(static_cast<BYTE>(reading[i])) && i + 1 < length ? 2 : 1;
                if (out.size() + static_cast<size_t>(step) > kReadingMax) break;
                out.insert(out.end(), reading + i, reading + i + step);
                i += step;
            }
            std::free(reading);
            return {STX_SUCCESS, out};
        }
        case tovorlen::kInkNote: {
            CString mapped;
            conv.ToVorlenCodes(SlotText(slot).c_str(), mapped);
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[kInkNoteToDevice]);
            if (!buffer) return {STX_NO_MEMORY, {}};
            DWORD size = kInkNoteToDevice;
            // A note too long for the device leaves the device's note as it is.
            if (!CharToInkNote(mapped, buffer.get(), size)) return {STX_NOTHING_DONE, {}};
            return {STX_SUCCESS, Bytes(buffer.get(), buffer.get() + size)};
        }
        default: return {STX_NOTHING_DONE, {}};
    }
}

// Combines the part `value` with the slot's existing data by merge mode.
DeviceValue Merge(int mode, const _tagTXCDBFIELD& slot, const Bytes& value) {
    const bool exists = Given(slot);
    Bytes existing = exists ? Bytes(slot.pData, slot.pData + slot.dwLength) : Bytes{};
    switch (mode) {
        case 1: return {STX_SUCCESS, {static_cast<BYTE>((exists ? existing[0] : 0) | value[0])}};
        case 2:
        case 3:
            existing.insert(existing.end(), value.begin(), value.end());
            return {STX_SUCCESS, existing};
        case 4:
        case 5:
            existing.push_back(mode == 4 ? ' ' : '\r');
            existing.insert(existing.end(), value.begin(), value.end());
            return {STX_SUCCESS, existing};
        case 6: {
            if (!exists || existing.size() < 5 || value.size() < 5) return {STX_SUCCESS, value};
            Unpacked merged = Unpack(existing.data());
            const Unpacked time = Unpack(value.data());
            merged.second = time.second, merged.minute = time.minute, merged.hour = time.hour;
            return {STX_SUCCESS, PackedBytes(Pack(merged))};
        }
        default: return {STX_SUCCESS, {}};
    }
}

// A part of a device field that several PC fields share, as the
// tokenizer reads it back (CVFieldTokenizer): its separators (comma, CR)
// and the escape character escaped, so that a comma inside one part (a
// recipient "Smith, John") keeps the part whole. A double-byte character
// is never split.
Bytes EscapedPart(const Bytes& part) {
    Bytes out;
    out.reserve(part.size());
    for (size_t i = 0; i < part.size(); ++i) {
        const BYTE c = part[i];
        if (stethix::vrec::IsDeviceLead(c) && i + 1 < part.size()) {
            out.push_back(c);
            out.push_back(part[++i]);
            continue;
        }
        if (c == ',' || c == '\r' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void SetSlot(_tagTXCDBFIELD& slot, const Bytes& value, bool& outOfMemory) {
    std::free(slot.pData);
    slot.pData = nullptr;
    slot.dwLength = static_cast<DWORD>(value.size());
    if (value.empty()) return;
    slot.pData = static_cast<BYTE*>(std::malloc(value.size()));
    if (!slot.pData) {
        slot.dwLength = 0;
        outOfMemory = true;
        return;
    }
    std::memcpy(slot.pData, value.data(), value.size());
}

// Whether a PC slot gives a value: on a change, a slot of length 0 gives
// none, as TXCFIELD_NOT_GIVEN does (stethix/fieldrule.h).
bool Present(const _tagTXCDBFIELD& slot) { return slot.dwLength != 0 && slot.dwLength != TXCFIELD_NOT_GIVEN; }

// Conversions toward the PC that write files: their values are compared
// as the device's bytes, never read.
bool ReadsFiles(const _tagS_TXCFCNVERTINFO& entry) {
    for (int s = 0; s < std::clamp<int>(entry.nCount, 0, 4); ++s)
        if (entry.aSub[s].nToPC == topc::kPicture || entry.aSub[s].nToPC == topc::kAttachments) return true;
    return false;
}

Bytes SlotBytes(const _tagTXCDBFIELD& slot) { return Given(slot) ? Bytes(slot.pData, slot.pData + slot.dwLength) : Bytes{}; }

// Two PC values of one sub-entry as the device-to-PC conversion gives
// them: texts with their line breaks as one, an absent number as 0, an
// absent date as none.
bool SameOnPC(int16_t toPC, const _tagTXCDBFIELD& a, const _tagTXCDBFIELD& b) {
    switch (toPC) {
        case topc::kDate:
        case topc::kTime:
        case topc::kDateTime: {
            const double x = Given(a) ? ReadDouble(a) : PC_NO_DATE, y = Given(b) ? ReadDouble(b) : PC_NO_DATE;
            return (IsNoDate(x) && IsNoDate(y)) || x == y;
        }
        case topc::kText:
        case topc::kReading:
        case topc::kAscii:
        case topc::kInkNote:
        case topc::kPicture:
        case topc::kAttachments:
        case topc::kNone: return rule::SameText(SlotText(a), SlotText(b));
        default: return (Given(a) ? ReadDword(a) : 0) == (Given(b) ? ReadDword(b) : 0);
    }
}

}  // namespace

bool CVRecord::ReadsTheSame(const _tagS_TXCFCNVERTINFO& entry, const _tagTXCDBFIELD& held, const _tagTXCDBFIELD& written,
                            HANDLE heap) const {
    if (ReadsFiles(entry)) return SlotBytes(held) == SlotBytes(written);
    _tagTXCDBFIELD a[4], b[4];
    if (!EntryToPC(entry, held, heap, a) || !EntryToPC(entry, written, heap, b)) return false;
    for (int s = 0; s < std::clamp<int>(entry.nCount, 0, 4); ++s)
        if (!SameOnPC(entry.aSub[s].nToPC, a[s], b[s])) return false;
    return true;
}

STXRETCODE CVRecord::CnvFieldToVorlen(DWORD dbId, _tagTXCDBREC* device, _tagTXCDBREC* pc, const _tagTXCDBREC* held) {
    if (!device || !pc) return STX_MISSING;
    device->pFields = nullptr;
    device->dwFieldCount = 0;
    m_PendingDeletes.clear();
    if (dbId != m_dwDbId || !m_pDBInfo) return STX_MISSING;
    const DWORD fieldCount = m_pDBInfo->dwFieldCount;
    device->dwSize = TXCDBREC_SIZE;
    device->dwRecordId = pc->dwRecordId;
    auto* slots = static_cast<_tagTXCDBFIELD*>(std::calloc(fieldCount ? fieldCount : 1, sizeof(_tagTXCDBFIELD)));
    if (!slots) return STX_NO_MEMORY;
    const bool change = pc->dwRecordId != 0;
    for (DWORD i = 0; i < fieldCount; ++i) slots[i] = {TXCDBFIELD_SIZE, change ? TXCFIELD_NOT_GIVEN : 0, nullptr};
    device->pFields = slots;
    device->dwFieldCount = fieldCount;
    if (!change || !held || !held->pFields || held->dwFieldCount != fieldCount) held = nullptr;
    // The PC values read from what the device holds live here until the
    // record is converted.
    HeapGuard work(held ? win::HeapCreate(0, 1, 0) : nullptr);
    if (held && !work.heap) return STX_NO_MEMORY;

    bool outOfMemory = false;
    // The parts written into each device field: a part that follows empty
    // ones keeps its place by their separators.
    std::vector<int> partsIn(fieldCount, 0);
    const DWORD entries = m_dwCnvCount < fieldCount ? m_dwCnvCount : fieldCount;
    for (DWORD e = 0; e < entries; ++e) {
        const _tagS_TXCFCNVERTINFO& entry = m_pCnvInfo[e];
        char tag[5] = {};
        std::memcpy(tag, entry.achTag, 4);
        const int deviceIndex = FindDeviceField(tag);
        if (deviceIndex < 0) continue;
        const int subs = std::clamp<int>(entry.nCount, 0, 4);
        // The PC value of each part: the one the write gives; on a change,
        // none for a part it does not give (the device keeps the field),
        // unless it gives another part of the same field: then the part the
        // device holds.
        const _tagTXCDBFIELD* input[4] = {};
        int given = 0;
        for (int s = 0; s < subs; ++s) {
            const int pcIndex = FindPCField(entry.aSub[s].szName);
            if (pcIndex < 0 || static_cast<DWORD>(pcIndex) >= pc->dwFieldCount || !pc->pFields) continue;
            const _tagTXCDBFIELD& slot = pc->pFields[pcIndex];
            if (change && !Present(slot)) continue;
            input[s] = &slot;
            ++given;
        }
        if (given == 0) continue;
        const _tagTXCDBFIELD* heldSlot = held ? &held->pFields[deviceIndex] : nullptr;
        _tagTXCDBFIELD heldValues[4];
        if (heldSlot && given < subs && Given(*heldSlot) && !ReadsFiles(entry)) {
            if (!EntryToPC(entry, *heldSlot, work.heap, heldValues)) return STX_NO_MEMORY;
            for (int s = 0; s < subs; ++s)
                if (!input[s]) input[s] = &heldValues[s];
        }
        // A single text the device holds with line breaks: a changed text
        // takes their form.
        std::string text;
        _tagTXCDBFIELD reformed{};
        const bool breaks = heldSlot && subs == 1 && entry.aSub[0].nToDevice == tovorlen::kText && input[0] &&
                            Given(*input[0]) && Given(*heldSlot) &&
                            rule::HasBreak(std::string(reinterpret_cast<const char*>(heldSlot->pData), heldSlot->dwLength));
        if (breaks) {
            text = rule::WithBreaks(SlotText(*input[0]), rule::Breaks::CR);
            reformed = {TXCDBFIELD_SIZE, static_cast<DWORD>(text.size() + 1),
                        reinterpret_cast<BYTE*>(text.data())};
            input[0] = &reformed;
        }
        _tagTXCDBFIELD& slot = slots[deviceIndex];
        for (int s = 0; s < subs; ++s) {
            if (!input[s]) continue;
            const _tagS_TXCFCNVSUBINFO& sub = entry.aSub[s];
            DeviceValue value = ToVorlen(sub.nToDevice, *input[s], m_PendingDeletes);
            if (value.status == STX_NOTHING_DONE) continue;
            if (value.status != STX_SUCCESS) return value.status;
            if (entry.nCount > 1 && sub.nSplitMode == 1) value.bytes = EscapedPart(value.bytes);
            if (sub.nPart < 2) {
                SetSlot(slot, value.bytes, outOfMemory);
                partsIn[deviceIndex] = value.bytes.empty() ? 0 : 1;
            } else if (!value.bytes.empty()) {
                if (sub.nMergeMode == 4 || sub.nMergeMode == 5) {
                    // Merge adds one separator; the parts left out add theirs.
                    const int missing = sub.nPart - std::max(partsIn[deviceIndex], 1) - 1;
                    if (missing > 0) value.bytes.insert(value.bytes.begin(), missing, sub.nMergeMode == 4 ? ' ' : '\r');
                }
                if (sub.nMergeMode != 0) value = Merge(sub.nMergeMode, slot, value.bytes);
                SetSlot(slot, value.bytes, outOfMemory);
                partsIn[deviceIndex] = sub.nPart;
            }
            if (outOfMemory) return STX_NO_MEMORY;
        }
        if (!heldSlot || slot.dwLength == TXCFIELD_NOT_GIVEN) continue;
        // What reads on the PC as the device holds it is not written.
        if (ReadsTheSame(entry, *heldSlot, slot, work.heap)) {
            std::free(slot.pData);
            slot = {TXCDBFIELD_SIZE, TXCFIELD_NOT_GIVEN, nullptr};
        } else if (breaks) {
            const rule::Breaks form =
                rule::BreakForm(std::string(reinterpret_cast<const char*>(heldSlot->pData), heldSlot->dwLength));
            if (form != rule::Breaks::CR) {
                const std::string device = rule::WithBreaks(SlotText(slot), form);
                SetSlot(slot, ToBytes(device), outOfMemory);
                if (outOfMemory) return STX_NO_MEMORY;
            }
        }
    }

    auto stampNow = [&](const char* tag, const char* trace) {
        const int i = FindDeviceField(tag);
        if (i < 0 || slots[i].dwLength != 0) return;
        const std::string text = NowText();
        Trace(trace, text.c_str());
        SetSlot(slots[i], PackedBytes(PackVorlenDate(text)), outOfMemory);
    };
    if ((dbId & 0x7F) == dbid::kMailOut) {
        stampNow("SDTM", "          CVRecord::CnvFieldToVorlen  Set SDTM = %s");
        const int sent = FindDeviceField("SDTM"), edited = FindDeviceField("EDTM");
        if (sent >= 0 && edited >= 0 && slots[edited].dwLength == 0 && Given(slots[sent]))
            SetSlot(slots[edited], Bytes(slots[sent].pData, slots[sent].pData + slots[sent].dwLength), outOfMemory);
    } else if ((dbId & 0x7F) == dbid::kMailIn) {
        stampNow("RVTM", "          CVRecord::CnvFieldToVorlen  Set RVTM = %s");
        const int sentText = FindDeviceField("SDDT"), received = FindPCField("S_RECEIVED_DATE");
        if (sentText >= 0 && !Given(slots[sentText]) && received >= 0 &&
            static_cast<DWORD>(received) < pc->dwFieldCount && Given(pc->pFields[received]) &&
            !IsNoDate(ReadDouble(pc->pFields[received]))) {
            const std::string text = MailDate(ReadDouble(pc->pFields[received]));
            Trace("          CVRecord::CnvFieldToVorlen S_SEND_DATE_STR = %s\n", text.c_str());
            SetSlot(slots[sentText], ToBytes(text), outOfMemory);
        }
    }
    return outOfMemory ? STX_NO_MEMORY : STX_SUCCESS;
}

void CVRecord::CommitDeletes() {
    for (const std::string& f : m_PendingDeletes) win::DeleteFile(f.c_str());
    m_PendingDeletes.clear();
}

std::vector<std::string> CVRecord::TakeDeletes() {
    std::vector<std::string> files;
    files.swap(m_PendingDeletes);
    return files;
}

void CVRecord::FreeVorlenRecord(_tagTXCDBREC* device) {
    if (!device || !device->pFields) return;
    for (DWORD i = 0; i < device->dwFieldCount; ++i) std::free(device->pFields[i].pData);
    std::free(device->pFields);
    device->pFields = nullptr;
    device->dwFieldCount = 0;
}
