// Record conversion from the device's form to the PC's: each device field
// through its conversion, a field shared by several PC fields cut into
// its parts first.
//
// Invariant: everything handed over lives in the caller's heap. A text
// carries its terminating zero, counted in its length; only the text,
// reading and ASCII conversions give an empty text as length 0 without
// data. A value out of memory fails the record, never a field alone.
#include "stethix/vrecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "mfc/oledatetime.h"
#include "qsutil/inknote.h"
#include "recinfoconv/recinfoconv.h"
#include "stethix/attachment.h"
#include "stethix/picture.h"
#include "stethix/textconv.h"
#include "tempfile.h"
#include "trace.h"
#include "vdate.h"
#include "vslot.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace stethix;
using namespace stethix::vrec;

namespace {

constexpr DWORD kInkNoteToPC = 61440;

// JPEG bytes from the device as the path of a BMP file; empty when they
// cannot be converted.
std::string PictureToPC(const BYTE* data, DWORD length) {
    if (!data || length == 0 || length == 10) return {};
    TempFile jpeg("QSTP", ".jpg");
    if (!jpeg.Valid() || !jpeg.Write(data, length)) return {};
    TempFile bmp("QSTP", ".bmp");
    CPicture picture;
    picture.ReadJpeg(jpeg.Path().c_str());
    // ReadJpeg's outcome is judged by whether pixels are there. On each return before Keep the
    // destructors remove both files; on success the JPEG goes and the BMP stays for whoever gets
    // the path.
    if (!bmp.Valid() || !picture.Pixels() || !picture.WriteBmp(bmp.Path().c_str())) return {};
    bmp.Keep();
    return bmp.Path();
}

// Puts bytes (and a zero after text) into the caller's heap.
bool Store(HANDLE heap, _tagTXCDBFIELD& slot, const void* data, size_t size, bool text) {
    // Cleared first, so a failed allocation leaves an empty slot rather than an old pointer.
    slot.dwLength = 0;
    slot.pData = nullptr;
    // Empty bytes need no block, but empty text goes on and gets a block with just the zero,
    // length 1.
    if (size == 0 && !text) return true;
    auto* block = static_cast<BYTE*>(win::HeapAlloc(heap, 0, size + (text ? 1 : 0)));
    if (!block) return false;
    if (size) std::memcpy(block, data, size);
    if (text) block[size] = 0;
    slot.pData = block;
    // The zero counts: the text AB is stored with length 3.
    slot.dwLength = static_cast<DWORD>(size + (text ? 1 : 0));
    return true;
}

bool StoreDword(HANDLE heap, _tagTXCDBFIELD& slot, DWORD v) { return Store(heap, slot, &v, sizeof v, false); }
bool StoreDouble(HANDLE heap, _tagTXCDBFIELD& slot, double v) { return Store(heap, slot, &v, sizeof v, false); }
// Text whose empty form has length 0.
bool StoreText(HANDLE heap, _tagTXCDBFIELD& slot, const char* text, size_t size) {
    if (size == 0) {
        slot.dwLength = 0;
        slot.pData = nullptr;
        return true;
    }
    return Store(heap, slot, text, size, true);
}

std::string Decoded(const BYTE* data, DWORD length, int flag) {
    CVTextConv conv;
    // A device value need not end in a zero; the copy adds the one DecodeEscapes relies on.
    const std::string in(reinterpret_cast<const char*>(data), length);
    CString out;
    conv.DecodeEscapes(in.c_str(), out, flag);
    return std::string(out.GetString(), static_cast<size_t>(out.GetLength()));
}

// Converts a device value; false when out of memory.
bool ToPC(int type, const BYTE* data, DWORD length, HANDLE heap, _tagTXCDBFIELD& slot) {
    slot.dwLength = 0;
    slot.pData = nullptr;
    const bool given = data && length != 0 && length != TXCFIELD_NOT_GIVEN;
    // TXCFIELD_NOT_GIVEN is a marker, not a size. Setting length to 0 lets the cases below that
    // look at length alone, such as kLength and the dates, treat it as absent.
    if (!given) length = 0;
    CVTextConv conv;
    switch (type) {
        // A value that is not given leaves the slot empty and still succeeds; false is kept for a
        // failed allocation.
        case topc::kFlag: return !given || StoreDword(heap, slot, data[0] == 0x80 ? 1 : 0);
        case topc::kByte: return !given || StoreDword(heap, slot, data[0]);
        case topc::kWord: {
            if (!given) return true;
            DWORD w = 0;
            // Least significant byte first, with missing bytes read as 0: 0x34 0x12 gives 0x1234.
            for (DWORD i = 0; i < 4 && i < length; ++i) w |= static_cast<DWORD>(data[i]) << (8 * i);
            return StoreDword(heap, slot, w);
        }
        case topc::kLevel: return !given || StoreDword(heap, slot, data[0] == 0 ? 1 : data[0] == 1 ? 2 : 0);
        case topc::kBit: {
            const DWORD v = given && data[0] == 1 ? 0x40004 : 2;
            Trace("---           CVRecord::CnvFieldToPC Value = %x\n", v);
            return StoreDword(heap, slot, v);
        }
        case topc::kMarked: {
            const DWORD v = given && data[0] == 1 ? 0x20001 : 1;
            Trace("---           CVRecord::CnvFieldToPC Value = %x\n", v);
            return StoreDword(heap, slot, v);
        }
        case topc::kLength: return StoreDword(heap, slot, length);
        case topc::kDate:
        case topc::kTime:
        case topc::kDateTime: {
            // A packed date needs five bytes; a shorter value leaves the slot empty.
            if (length < 5) return true;
            const Unpacked u = Unpack(data);
            const std::optional<double> date = DateOf(u);
            const std::optional<double> time = TimeOf(u);
            if (type == topc::kDate) return !date || StoreDouble(heap, slot, *date);
            if (type == topc::kTime) return !time || StoreDouble(heap, slot, *time);
            if (!date) return true;
            // A value whose date or time is out of range is the placeholder
            // date at midnight, not a mix of the two.
            if (!ValidDate(u) || (time && !ValidTime(u))) return StoreDouble(heap, slot, COleDateTime(2000, 1, 1, 0, 0, 0));
            // An OLE date counts days with the time of day as the fraction, so the two simply add:
            // noon is 0.5 more.
            return StoreDouble(heap, slot, *date + (time ? *time : 0.0));
        }
        case topc::kPicture: {
            const std::string path = PictureToPC(data, length);
            // A picture that cannot be converted gives an empty text, not a failed record.
            return Store(heap, slot, path.data(), path.size(), true);
        }
        case topc::kAttachments: {
            CVorlenAttachmentArray list;
            CString text;
            if (!given || !list.Decode(data, length) || !list.FileWrite(text)) text.Empty();
            return Store(heap, slot, text.GetString(), static_cast<size_t>(text.GetLength()), true);
        }
        case topc::kText: {
            Trace("---           CVRecord::CnvFieldToPC From Vorlen Size = %d\n", static_cast<int>(length));
            CString out;
            // Escapes are resolved before the code mapping, so characters they produce are mapped
            // too.
            conv.ToPCCodes(Decoded(data, length, 1).c_str(), out);
            Trace("---           CVRecord::CnvFieldToPC Cnvert Size  = %d \n", out.GetLength());
            return StoreText(heap, slot, out.GetString(), static_cast<size_t>(out.GetLength()));
        }
        case topc::kReading:
        case topc::kAscii: {
            char* out = nullptr;
            int size = 0;
            if (type == topc::kReading) {
                // A reading goes in without Decoded, unlike text and ASCII. The empty literal
                // stands in for null data, since a std::string must not be built from a null
                // pointer.
                const std::string in(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), length);
                conv.ToPCReading(in.c_str(), &out, &size);
            } else {
                conv.ToPCAscii(Decoded(data, length, 1).c_str(), &out, &size);
            }
            // StoreText copies into the record's heap, so the malloc'd buffer is freed here
            // whether or not that worked; free accepts the null of an empty result.
            const bool ok = StoreText(heap, slot, out, static_cast<size_t>(size));
            std::free(out);
            return ok;
        }
        case topc::kInkNote: {
            // An empty note is an empty text, its zero counted like every
            // text here but the three above.
            if (!given) return Store(heap, slot, "", 0, true);
            // nothrow turns a failed allocation into the false this function reports. The extra
            // byte is for the zero written after size bytes.
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[kInkNoteToPC + 1]);
            if (!buffer) return false;
            Bytes copy(data, data + length);
            // size goes in as the room in the buffer and is then used as the count of bytes
            // written; a failed conversion sets it to 0 and yields an empty text.
            DWORD size = kInkNoteToPC;
            if (!InkNoteToChar(copy.data(), length, buffer.get(), size)) size = 0;
            buffer[size] = 0;
            CString out;
            conv.ToPCCodes(Decoded(reinterpret_cast<const BYTE*>(buffer.get()), size, 0).c_str(), out);
            return Store(heap, slot, out.GetString(), static_cast<size_t>(out.GetLength()), true);
        }
        default: return true;
    }
}

// Cuts the next part of a device value shared by several PC fields.
Bytes Split(int mode, int part, Bytes& rest) {
    switch (mode) {
        case 1: {
            CString token;
            const char* after = nullptr;
            int afterLength = 0;
            CVFieldTokenizer::GetToken(reinterpret_cast<const char*>(rest.data()), static_cast<int>(rest.size()), token,
                                       &after, &afterLength);
            Bytes piece(token.GetString(), token.GetString() + token.GetLength());
            // What follows the separator is kept for the next call: A,B gives A and leaves B, then
            // gives B and leaves nothing, so a third part is empty.
            rest = after ? Bytes(after, after + afterLength) : Bytes{};
            return piece;
        }
        case 2: {
            if (rest.size() < 5) return rest;
            Bytes piece = rest;
            // The two parts meet inside byte 2, and each keeps its place with the other's bits
            // zeroed: a byte 2 of 0xAB leaves 0xA8 for part 1 and 0x03 for part 2. rest is not
            // consumed.
            if (part <= 1) {
                piece[0] = 0, piece[1] = 0, piece[2] &= 0xF8;
            } else {
                piece[2] &= 0x07, piece[3] = 0, piece[4] = 0;
            }
            return piece;
        }
        default: return rest;
    }
}

}  // namespace

bool CVRecord::EntryToPC(const _tagS_TXCFCNVERTINFO& entry, const _tagTXCDBFIELD& source, HANDLE heap,
                         _tagTXCDBFIELD values[4]) const {
    // Split consumes rest, so it works on a copy and the source value is left alone.
    Bytes rest = Given(source) ? Bytes(source.pData, source.pData + source.dwLength) : Bytes{};
    // values has four slots, so a count beyond 4 is cut and a negative one means none.
    const int subs = std::clamp<int>(entry.nCount, 0, 4);
    for (int s = 0; s < 4; ++s) values[s] = {TXCDBFIELD_SIZE, 0, nullptr};
    for (int s = 0; s < subs; ++s) {
        const _tagS_TXCFCNVSUBINFO& sub = entry.aSub[s];
        // A field with a single part goes through whole, even if it holds separators. Parts are
        // cut in table order, since in mode 1 each cut starts where the last one ended.
        const Bytes part = subs > 1 && !rest.empty() ? Split(sub.nSplitMode, sub.nPart, rest) : rest;
        if (!ToPC(sub.nToPC, part.empty() ? nullptr : part.data(), static_cast<DWORD>(part.size()), heap, values[s]))
            return false;
    }
    return true;
}

STXRETCODE CVRecord::CnvFieldToPC(DWORD dbId, _tagTXCDBREC* pc, HANDLE heap, _tagTXCDBREC* device) {
    Trace("--- Enter --- CVRecord::CnvFieldToPC\n");
    if (!pc || !device) return STX_MISSING;
    if (dbId != m_dwDbId || !m_pDBInfo || !m_pPCDBInfo) return STX_MISSING;
    const DWORD pcCount = m_pPCDBInfo->dwFieldCount;
    pc->dwFieldCount = pcCount;
    pc->dwRecordId = device->dwRecordId;
    // Room for at least one slot keeps a field count of 0 from asking for 0 bytes.
    auto* slots = static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(heap, 0, (pcCount ? pcCount : 1) * sizeof(_tagTXCDBFIELD)));
    if (!slots) return STX_NO_MEMORY;
    // HeapAlloc without a zeroing flag returns unset memory, and fields that no entry fills must
    // read as empty.
    for (DWORD i = 0; i < pcCount; ++i) slots[i] = {TXCDBFIELD_SIZE, 0, nullptr};
    pc->pFields = slots;

    const DWORD fieldCount = m_pDBInfo->dwFieldCount;
    const DWORD entries = m_dwCnvCount < fieldCount ? m_dwCnvCount : fieldCount;
    for (DWORD e = 0; e < entries; ++e) {
        const _tagS_TXCFCNVERTINFO& entry = m_pCnvInfo[e];
        char tag[5] = {};
        std::memcpy(tag, entry.achTag, 4);
        const int deviceIndex = FindDeviceField(tag);
        if (deviceIndex < 0 || static_cast<DWORD>(deviceIndex) >= device->dwFieldCount || !device->pFields) continue;
        _tagTXCDBFIELD values[4];
        if (!EntryToPC(entry, device->pFields[deviceIndex], heap, values)) return STX_NO_MEMORY;
        for (int s = 0; s < std::clamp<int>(entry.nCount, 0, 4); ++s) {
            const int pcIndex = FindPCField(entry.aSub[s].szName);
            if (pcIndex < 0) break;
            // The slot takes over the block from values; it is not copied again.
            slots[pcIndex].dwLength = values[s].dwLength;
            slots[pcIndex].pData = values[s].pData;
        }
    }

    // Ids that differ only above the low seven bits count as the same database here.
    if ((dbId & 0x7F) == dbid::kMailOut) {
        const int sent = FindPCField("S_SEND_DATE");
        // Done after the loop, so the current time fills in only when the device gave no send
        // date.
        if (sent >= 0 && slots[sent].dwLength == 0) {
            const double now = COleDateTime::GetCurrentTime();
            if (!StoreDouble(heap, slots[sent], now)) return STX_NO_MEMORY;
            Trace("                                     Size = %d", static_cast<int>(slots[sent].dwLength));
            Trace("                                     DBID_SENDMAIL Set S_SEND_DATE!!\n");
        }
    }
    return STX_SUCCESS;
}
