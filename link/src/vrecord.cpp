// Record conversion between the device's and the PC's forms.
#include "stethix/vrecord.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "qsutil/inknote.h"
#include "recinfoconv/recinfoconv.h"
#include "stethix/attachment.h"
#include "stethix/picture.h"
#include "stethix/textconv.h"
#include "tempfile.h"
#include "trace.h"
#include "win/files.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace stethix;

namespace {

using Bytes = std::vector<BYTE>;

// Buffers of the ink-note converters.
constexpr DWORD kInkNoteToDevice = 64512;
constexpr DWORD kInkNoteToPC = 61440;
// Longest reading on the device, in bytes.
constexpr size_t kReadingMax = 16;
// Largest picture the device shows; larger ones are sent as they are.
constexpr int kPictureWidth = 80, kPictureHeight = 60;

bool Given(const _tagTXCDBFIELD& slot) {
    return slot.dwLength != 0 && slot.dwLength != TXCFIELD_NOT_GIVEN && slot.pData != nullptr;
}

bool IsDeviceLead(BYTE b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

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

bool IsNoDate(double v) { return !(v < 1e308) || v != v; }

// The text of a PC slot, up to its zero or its length.
std::string SlotText(const _tagTXCDBFIELD& slot) {
    if (!Given(slot)) return {};
    const char* p = reinterpret_cast<const char*>(slot.pData);
    return std::string(p, strnlen(p, slot.dwLength));
}

// Fields of a packed date.
struct Unpacked {
    int second, minute, hour, day, month, year;  // year: minus 1900
};
Unpacked Unpack(const BYTE* b) {
    return {b[0] & 0x3F,
            b[1] & 0x3F,
            ((b[2] & 0x07) << 2) | (b[1] >> 6),
            b[2] >> 3,
            b[3] & 0x0F,
            (b[4] << 4) | (b[3] >> 4)};
}
VorlenDate Pack(const Unpacked& u) {
    return {static_cast<BYTE>(u.second & 0x3F), static_cast<BYTE>((u.minute & 0x3F) | ((u.hour & 0x03) << 6)),
            static_cast<BYTE>(((u.hour >> 2) & 0x07) | ((u.day & 0x1F) << 3)),
            static_cast<BYTE>((u.month & 0x0F) | ((u.year & 0x0F) << 4)), static_cast<BYTE>((u.year >> 4) & 0x0F)};
}
bool IsEmptyDate(const Unpacked& u) { return u.day == 0 && u.month == 15 && u.year == 255; }

// Heap memory of the caller's heap holding bytes (and a zero when text).
struct PCValue {
    DWORD length = 0;
    BYTE* data = nullptr;
};

}  // namespace

// ---- dates

std::string CVRecord::FormatDateText(double date, double time) {
    const bool hasDate = !IsNoDate(date), hasTime = !IsNoDate(time);
    char text[32] = "";
    if (hasDate) {
        const COleDateTime d(date), t(hasTime ? time : date);
        if (hasTime)
            std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", d.GetYear(), d.GetMonth(), d.GetDay(),
                          t.GetHour(), t.GetMinute(), t.GetSecond());
        else
            std::snprintf(text, sizeof text, "%04d%02d%02d", d.GetYear(), d.GetMonth(), d.GetDay());
    } else if (hasTime) {
        const COleDateTime t(time);
        std::snprintf(text, sizeof text, "20000101%02d%02d%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
    }
    return text;
}

VorlenDate CVRecord::PackVorlenDate(const std::string& text) {
    auto number = [&](size_t at, size_t digits) {
        int v = 0;
        for (size_t i = at; i < at + digits && i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') break;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text.empty()) return VORLEN_DATE_EMPTY;
    const int year = number(0, 4);
    Unpacked u{63, 63, 31, number(6, 2), number(4, 2), year <= 1900 ? 1 : (year > 2154 ? 254 : year - 1900)};
    if (text.size() > 8) u.hour = number(8, 2), u.minute = number(10, 2), u.second = number(12, 2);
    return Pack(u);
}

std::string CVRecord::UnpackVorlenDate(const VorlenDate& date) {
    const Unpacked u = Unpack(date.data());
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", u.year == 255 ? 0 : 1900 + u.year,
                  u.month == 15 ? 0 : u.month, u.day, u.hour == 31 ? 0 : u.hour, u.minute == 63 ? 0 : u.minute,
                  u.second == 63 ? 0 : u.second);
    return text;
}

namespace {

std::string NowText() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    return CVRecord::FormatDateText(now, now);
}

bool ValidDate(const Unpacked& u) {
    const int year = u.year == 0 ? 2000 : 1900 + u.year;
    COleDateTime d;
    return d.SetDateTime(year, u.month ? u.month : 1, u.day ? u.day : 1, 0, 0, 0) == 0;
}

bool ValidTime(const Unpacked& u) { return u.hour < 24 && u.minute < 60 && (u.second < 60 || u.second == 63); }

// The packed date as an OLE date; nothing for an empty one.
std::optional<double> DateOf(const Unpacked& u) {
    if (IsEmptyDate(u)) return std::nullopt;
    if (!ValidDate(u)) return static_cast<double>(COleDateTime(2000, 1, 1, 0, 0, 0));
    return static_cast<double>(COleDateTime(u.year == 0 ? 2000 : 1900 + u.year, u.month ? u.month : 1, u.day ? u.day : 1, 0, 0, 0));
}

std::optional<double> TimeOf(const Unpacked& u) {
    if (u.hour == 31 && u.minute == 63) return std::nullopt;
    const bool valid = ValidTime(u);
    const COleDateTime t(1899, 12, 30, valid ? u.hour : 0, valid ? u.minute : 0, valid && u.second < 60 ? u.second : 0);
    return static_cast<double>(t);
}

// The RFC 822 form of a PC date, with the PC's offset from UTC.
std::string MailDate(double value) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const COleDateTime d(value);
    std::tm tm{};
    tm.tm_year = d.GetYear() - 1900;
    tm.tm_mon = d.GetMonth() - 1;
    tm.tm_mday = d.GetDay();
    tm.tm_hour = d.GetHour();
    tm.tm_min = d.GetMinute();
    tm.tm_sec = d.GetSecond();
    tm.tm_isdst = -1;
    const int64_t t = plat::MakeLocalTime(tm);
    std::tm utc{};
    long offset = 0;  // minutes east of UTC
    if (t != -1 && plat::UtcTime(t, utc)) {
        std::tm back = utc;
        back.tm_isdst = 0;
        const int64_t asLocal = plat::MakeLocalTime(back);
        if (asLocal != -1) offset = static_cast<long>((t - asLocal) / 60) + (tm.tm_isdst > 0 ? 60 : 0);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[(d.GetDayOfWeek() + 6) % 7],
                  d.GetDay(), kMonths[d.GetMonth() - 1], d.GetYear(), d.GetHour(), d.GetMinute(), d.GetSecond(),
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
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

// JPEG bytes from the device as the path of a BMP file; empty when they
// cannot be converted.
std::string PictureToPC(const BYTE* data, DWORD length) {
    if (!data || length == 0 || length == 10) return {};
    TempFile jpeg("QSTP", ".jpg");
    if (!jpeg.Valid() || !jpeg.Write(data, length)) return {};
    TempFile bmp("QSTP", ".bmp");
    CPicture picture;
    picture.ReadJpeg(jpeg.Path().c_str());
    if (!bmp.Valid() || !picture.Pixels() || !picture.WriteBmp(bmp.Path().c_str())) return {};
    bmp.Keep();
    return bmp.Path();
}

}  // namespace

// ---- tables

CVRecord::~CVRecord() {
    ReleaseTables();
    m_dwDbId = 0;
}

void CVRecord::ReleaseTables() {
    if (m_pDBInfo) std::free(m_pDBInfo->pFields);
    std::free(m_pDBInfo);
    if (m_pPCDBInfo) std::free(m_pPCDBInfo->pFields);
    std::free(m_pPCDBInfo);
    std::free(m_pCnvInfo);
    m_pDBInfo = nullptr;
    m_pPCDBInfo = nullptr;
    m_pCnvInfo = nullptr;
    m_dwCnvCount = 0;
}

STXRETCODE CVRecord::LoadDBTables(DWORD dbId) {
    if (dbId != 0 && dbId == m_dwDbId && m_pDBInfo && m_pPCDBInfo && m_pCnvInfo) return STX_SUCCESS;

    const HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return STX_NO_MEMORY;
    struct HeapGuard {
        HANDLE h;
        ~HeapGuard() { win::HeapDestroy(h); }
    } guard{heap};

    _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
    if (NTXCGetDBInfo(dbId, heap, &info) != 1) return STX_LINK_FAILED;
    _tagS_TXCFCNVERTINFO* table = nullptr;
    DWORD count = 0;
    if (const int rc = GetRecordAllInfo(dbId, &table, &count)) return static_cast<STXRETCODE>(rc);

    // Build the new tables beside the old ones, so that a failure keeps
    // the loaded database.
    auto* dbInfo = static_cast<_tagTXCDBINFO*>(std::calloc(1, sizeof(_tagTXCDBINFO)));
    auto* fields = static_cast<_tagTXCDBFIELDINFO*>(
        std::calloc(info.dwFieldCount ? info.dwFieldCount : 1, sizeof(_tagTXCDBFIELDINFO)));
    auto* cnv = static_cast<_tagS_TXCFCNVERTINFO*>(std::calloc(count ? count : 1, sizeof(_tagS_TXCFCNVERTINFO)));
    auto* pcInfo = static_cast<_tagS_TXCDBINFO*>(std::calloc(1, sizeof(_tagS_TXCDBINFO)));
    // The PC field count: every sub-entry of the first entry matching each
    // device field.
    DWORD pcCount = 0;
    auto entryOf = [&](const _tagTXCDBFIELDINFO& f) -> const _tagS_TXCFCNVERTINFO* {
        for (DWORD i = 0; i < count; ++i) {
            if (std::memcmp(table[i].achTag, f.achTag, 4) == 0) return &table[i];
        }
        return nullptr;
    };
    for (DWORD i = 0; i < info.dwFieldCount; ++i) {
        if (const auto* e = entryOf(info.pFields[i])) pcCount += static_cast<DWORD>(std::clamp<int>(e->nCount, 0, 4));
    }
    auto* pcFields = static_cast<_tagS_TXCDBFIELDINFO*>(std::calloc(pcCount ? pcCount : 1, sizeof(_tagS_TXCDBFIELDINFO)));
    if (!dbInfo || !fields || !cnv || !pcInfo || !pcFields) {
        std::free(dbInfo), std::free(fields), std::free(cnv), std::free(pcInfo), std::free(pcFields);
        return STX_NO_MEMORY;
    }

    *dbInfo = info;
    if (info.dwFieldCount) std::memcpy(fields, info.pFields, info.dwFieldCount * sizeof(_tagTXCDBFIELDINFO));
    dbInfo->pFields = fields;
    if (count) std::memcpy(cnv, table, count * sizeof(_tagS_TXCFCNVERTINFO));
    pcInfo->dwSize = S_TXCDBINFO_SIZE;
    pcInfo->dwReserved = 0;
    pcInfo->pFields = pcFields;
    DWORD n = 0;
    for (DWORD i = 0; i < info.dwFieldCount; ++i) {
        const auto* e = entryOf(info.pFields[i]);
        if (!e) continue;
        for (int s = 0; s < std::clamp<int>(e->nCount, 0, 4); ++s) {
            _tagS_TXCDBFIELDINFO& pf = pcFields[n++];
            pf.dwSize = sizeof(_tagS_TXCDBFIELDINFO);
            std::memcpy(pf.szName, e->aSub[s].szName, sizeof e->aSub[s].szName);
            pf.szName[sizeof e->aSub[s].szName - 1] = 0;
            pf.dwType = static_cast<DWORD>(static_cast<int32_t>(e->aSub[s].nType));
        }
    }
    pcInfo->dwFieldCount = n;

    ReleaseTables();
    m_pDBInfo = dbInfo;
    m_pCnvInfo = cnv;
    m_dwCnvCount = count;
    m_pPCDBInfo = pcInfo;
    m_dwDbId = dbId;
    return STX_SUCCESS;
}

STXRETCODE CVRecord::GetpDBInfo(DWORD dbId, _tagTXCDBINFO** out) {
    if (!out) return STX_MISSING;
    *out = nullptr;
    if (m_dwDbId == 0 || !m_pDBInfo) {
        if (const STXRETCODE rc = LoadDBTables(dbId)) return rc;
    }
    *out = m_pDBInfo;
    return STX_SUCCESS;
}

STXRETCODE CVRecord::GetPCDBInfo(DWORD dbId, HANDLE heap, _tagS_TXCDBINFO* out) {
    if (!out || dbId != m_dwDbId || !m_pPCDBInfo) return STX_MISSING;
    const DWORD n = m_pPCDBInfo->dwFieldCount;
    auto* fields = static_cast<_tagS_TXCDBFIELDINFO*>(
        win::HeapAlloc(heap, 0, (n ? n : 1) * sizeof(_tagS_TXCDBFIELDINFO)));
    if (!fields) return STX_NO_MEMORY;
    if (n) std::memcpy(fields, m_pPCDBInfo->pFields, n * sizeof(_tagS_TXCDBFIELDINFO));
    *out = *m_pPCDBInfo;
    out->pFields = fields;
    return STX_SUCCESS;
}

int CVRecord::FindDeviceField(const char* tag) const {
    if (!m_pDBInfo) return -1;
    for (DWORD i = 0; i < m_pDBInfo->dwFieldCount; ++i) {
        if (std::memcmp(m_pDBInfo->pFields[i].achTag, tag, 4) == 0) return static_cast<int>(i);
    }
    return -1;
}

int CVRecord::FindPCField(const char* name) const {
    if (!m_pPCDBInfo) return -1;
    for (DWORD i = 0; i < m_pPCDBInfo->dwFieldCount; ++i) {
        if (std::strncmp(m_pPCDBInfo->pFields[i].szName, name, 31) == 0) return static_cast<int>(i);
    }
    return -1;
}

// ---- PC to device

namespace {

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
        case tovorlen::kDate:
            return {STX_SUCCESS, PackedBytes(CVRecord::PackVorlenDate(CVRecord::FormatDateText(ReadDouble(slot), PC_NO_DATE)))};
        case tovorlen::kTime:
            return {STX_SUCCESS, PackedBytes(CVRecord::PackVorlenDate(CVRecord::FormatDateText(PC_NO_DATE, ReadDouble(slot))))};
        case tovorlen::kDateTime: {
            const double v = ReadDouble(slot);
            return {STX_SUCCESS, PackedBytes(CVRecord::PackVorlenDate(CVRecord::FormatDateText(v, v)))};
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

}  // namespace

STXRETCODE CVRecord::CnvFieldToVorlen(DWORD dbId, _tagTXCDBREC* device, _tagTXCDBREC* pc) {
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
    for (DWORD i = 0; i < fieldCount; ++i) slots[i] = {TXCDBFIELD_SIZE, pc->dwRecordId ? TXCFIELD_NOT_GIVEN : 0, nullptr};
    device->pFields = slots;
    device->dwFieldCount = fieldCount;

    bool outOfMemory = false;
    // The parts written into each device field: a part that follows empty
    // ones keeps its place by their separators.
    std::vector<int> partsIn(fieldCount, 0);
    const DWORD entries = m_dwCnvCount < fieldCount ? m_dwCnvCount : fieldCount;
    for (DWORD e = 0; e < entries; ++e) {
        const _tagS_TXCFCNVERTINFO& entry = m_pCnvInfo[e];
        for (int s = 0; s < std::clamp<int>(entry.nCount, 0, 4); ++s) {
            const _tagS_TXCFCNVSUBINFO& sub = entry.aSub[s];
            const int pcIndex = FindPCField(sub.szName);
            if (pcIndex < 0 || static_cast<DWORD>(pcIndex) >= pc->dwFieldCount || !pc->pFields) continue;
            // A value the PC does not give leaves a device record's field as
            // it is, the flags that a new record always gets included (an
            // alarm set on the device stays set).
            if (pc->dwRecordId && pc->pFields[pcIndex].dwLength == TXCFIELD_NOT_GIVEN) continue;
            DeviceValue value = ToVorlen(sub.nToDevice, pc->pFields[pcIndex], m_PendingDeletes);
            if (value.status == STX_NOTHING_DONE) continue;
            if (value.status != STX_SUCCESS) return value.status;
            char tag[5] = {};
            std::memcpy(tag, entry.achTag, 4);
            const int deviceIndex = FindDeviceField(tag);
            if (deviceIndex < 0) continue;
            _tagTXCDBFIELD& slot = slots[deviceIndex];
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

// ---- device to PC

namespace {

// Puts bytes (and a zero after text) into the caller's heap.
bool Store(HANDLE heap, _tagTXCDBFIELD& slot, const void* data, size_t size, bool text) {
    slot.dwLength = 0;
    slot.pData = nullptr;
    if (size == 0 && !text) return true;
    auto* block = static_cast<BYTE*>(win::HeapAlloc(heap, 0, size + (text ? 1 : 0)));
    if (!block) return false;
    if (size) std::memcpy(block, data, size);
    if (text) block[size] = 0;
    slot.pData = block;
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
    if (!given) length = 0;
    CVTextConv conv;
    switch (type) {
        case topc::kFlag: return !given || StoreDword(heap, slot, data[0] == 0x80 ? 1 : 0);
        case topc::kByte: return !given || StoreDword(heap, slot, data[0]);
        case topc::kWord: {
            if (!given) return true;
            DWORD w = 0;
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
            return StoreDouble(heap, slot, *date + (time ? *time : 0.0));
        }
        case topc::kPicture: {
            const std::string path = PictureToPC(data, length);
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
            conv.ToPCCodes(Decoded(data, length, 1).c_str(), out);
            Trace("---           CVRecord::CnvFieldToPC Cnvert Size  = %d \n", out.GetLength());
            return StoreText(heap, slot, out.GetString(), static_cast<size_t>(out.GetLength()));
        }
        case topc::kReading:
        case topc::kAscii: {
            char* out = nullptr;
            int size = 0;
            if (type == topc::kReading) {
                const std::string in(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), length);
                conv.ToPCReading(in.c_str(), &out, &size);
            } else {
                conv.ToPCAscii(Decoded(data, length, 1).c_str(), &out, &size);
            }
            const bool ok = StoreText(heap, slot, out, static_cast<size_t>(size));
            std::free(out);
            return ok;
        }
        case topc::kInkNote: {
            // An empty note is an empty text, its zero counted like every
            // text here but the three above.
            if (!given) return Store(heap, slot, "", 0, true);
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[kInkNoteToPC + 1]);
            if (!buffer) return false;
            Bytes copy(data, data + length);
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
            rest = after ? Bytes(after, after + afterLength) : Bytes{};
            return piece;
        }
        case 2: {
            if (rest.size() < 5) return rest;
            Bytes piece = rest;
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

STXRETCODE CVRecord::CnvFieldToPC(DWORD dbId, _tagTXCDBREC* pc, HANDLE heap, _tagTXCDBREC* device) {
    Trace("--- Enter --- CVRecord::CnvFieldToPC\n");
    if (!pc || !device) return STX_MISSING;
    if (dbId != m_dwDbId || !m_pDBInfo || !m_pPCDBInfo) return STX_MISSING;
    const DWORD pcCount = m_pPCDBInfo->dwFieldCount;
    pc->dwFieldCount = pcCount;
    pc->dwRecordId = device->dwRecordId;
    auto* slots = static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(heap, 0, (pcCount ? pcCount : 1) * sizeof(_tagTXCDBFIELD)));
    if (!slots) return STX_NO_MEMORY;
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
        const _tagTXCDBFIELD& source = device->pFields[deviceIndex];
        Bytes rest = Given(source) ? Bytes(source.pData, source.pData + source.dwLength) : Bytes{};
        const int subs = std::clamp<int>(entry.nCount, 0, 4);
        for (int s = 0; s < subs; ++s) {
            const _tagS_TXCFCNVSUBINFO& sub = entry.aSub[s];
            const Bytes part = subs > 1 && !rest.empty() ? Split(sub.nSplitMode, sub.nPart, rest) : rest;
            _tagTXCDBFIELD value{TXCDBFIELD_SIZE, 0, nullptr};
            if (!ToPC(sub.nToPC, part.empty() ? nullptr : part.data(), static_cast<DWORD>(part.size()), heap, value))
                return STX_NO_MEMORY;
            const int pcIndex = FindPCField(sub.szName);
            if (pcIndex < 0) break;
            slots[pcIndex].dwLength = value.dwLength;
            slots[pcIndex].pData = value.pData;
        }
    }

    if ((dbId & 0x7F) == dbid::kMailOut) {
        const int sent = FindPCField("S_SEND_DATE");
        if (sent >= 0 && slots[sent].dwLength == 0) {
            const double now = COleDateTime::GetCurrentTime();
            if (!StoreDouble(heap, slots[sent], now)) return STX_NO_MEMORY;
            Trace("                                     Size = %d", static_cast<int>(slots[sent].dwLength));
            Trace("                                     DBID_SENDMAIL Set S_SEND_DATE!!\n");
        }
    }
    return STX_SUCCESS;
}

// ---- tokenizer

void CVFieldTokenizer::GetToken(const char* text, int length, CString& token, const char** rest, int* restLength) {
    token.Empty();
    if (rest) *rest = nullptr;
    if (restLength) *restLength = 0;
    if (!text || length <= 0) return;
    const auto* p = reinterpret_cast<const BYTE*>(text);
    bool escaped = false;
    int i = 0;
    while (i < length) {
        const BYTE c = p[i];
        if (c == '\\' && i + 1 < length) {
            escaped = true;
            i += IsDeviceLead(p[i + 1]) && i + 2 < length ? 3 : 2;
            continue;
        }
        if (c == ',' || c == '\r') break;
        i += IsDeviceLead(c) && i + 1 < length ? 2 : 1;
    }
    token = std::string(text, static_cast<size_t>(i)).c_str();
    if (escaped) RemoveEscapes(token);
    if (i < length) {
        if (rest) *rest = text + i + 1;
        if (restLength) *restLength = length - i - 1;
    }
}

void CVFieldTokenizer::RemoveEscapes(CString& text) {
    const std::string in(text.GetString(), static_cast<size_t>(text.GetLength()));
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const BYTE c = static_cast<BYTE>(in[i]);
        if (c == '\\' && i + 1 < in.size()) ++i;
        if (IsDeviceLead(static_cast<BYTE>(in[i])) && i + 1 < in.size()) {
            out += in[i++];
        }
        out += in[i];
    }
    text = out.c_str();
}
