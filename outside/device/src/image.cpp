// The backup image: the whole content of the simulated device as bytes
// ("VSIMIMG1", the content, a CRC-32 of everything before it), read back
// with every length, count and name checked. Invariant: DecodeImage gives
// back exactly what EncodeImage was given, and nothing for damaged bytes.
#include "devsim/store.h"

#include <algorithm>
#include <cstring>

#include "devsim/bytes.h"
#include "state.h"

namespace devsim {

namespace {

constexpr char kImageMagic[8] = {'V', 'S', 'I', 'M', 'I', 'M', 'G', '1'};

// Lookup table for the reflected CRC-32 with polynomial 0xEDB88320, built at compile time:
// entry[v] is the remainder after shifting the eight bits of v out, lowest bit first.
struct Crc32Table {
    uint32_t entry[256];
    constexpr Crc32Table() : entry() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t crc = v;
            // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            entry[v] = crc;
        }
    }
};
constexpr Crc32Table kCrc32Table;

// True for an empty string too, so callers have to settle the length themselves.
bool IsDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks neither digits nor overflow; IsValidDate calls it only after IsDigits, with at most four
// characters.
int Number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

namespace state {

// Starts from all ones and inverts the result, as the common CRC-32 does: zero bytes give 0, and
// "123456789" gives 0xCBF43926.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc32Table.entry[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

}  // namespace state

bool IsValidDate(std::string_view text) {
    if (text.size() != 14 || !IsDigits(text)) return false;
    const int year = Number(text.substr(0, 4)), month = Number(text.substr(4, 2)), day = Number(text.substr(6, 2));
    const int hour = Number(text.substr(8, 2)), minute = Number(text.substr(10, 2)), second = Number(text.substr(12, 2));
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays. The year range also keeps the leap rule below
    // simple: 1900 and 2100 lie outside it and 2000 was a leap year, so divisibility by 4 is
    // enough. 20240229 passes, 20230229 does not.
    if (year < 1901 || year > 2099 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    if (month == 2 && day == 29 && year % 4 != 0) return false;
    return hour < 24 && minute < 60 && second < 60;
}

std::vector<uint8_t> EncodeImage(const Content& c) {
    Writer o;
    o.Bytes(kImageMagic, sizeof kImageMagic);
    for (const Files& files : c.drives) {
        o.Dword(static_cast<uint32_t>(files.size()));
        // DecodeImage refuses an entry whose parent folder has not come before it, so the order of
        // Files must put folders ahead of their contents.
        for (const auto& [key, f] : files) {
            o.Text(f.name);
            o.Byte(f.attribute);
            o.Bytes(f.date.data(), 14);
            o.Dword(static_cast<uint32_t>(f.data.size()));
            o.Bytes(f.data.data(), f.data.size());
        }
    }
    o.Word(static_cast<uint16_t>(c.applications.size()));
    for (const Application& a : c.applications) {
        o.Text(a.name);
        o.Text(a.version);
        o.Dword(a.size);
        o.Byte(a.extracted ? 1 : 0);
    }
    o.Word(static_cast<uint16_t>(c.fileAccess.size()));
    for (const FileAccess& f : c.fileAccess) {
        o.Bytes(f.code.data(), 3);
        o.Text(f.name);
    }
    o.Bytes(c.contract.deviceId.data(), 8);
    o.Bytes(c.contract.targetId.data(), 8);
    o.Bytes(c.contract.name.data(), 32);
    o.Word(static_cast<uint16_t>(c.contract.modes.size()));
    for (const auto& [db, mode] : c.contract.modes) {
        o.Byte(db);
        o.Byte(mode);
    }
    o.Bytes(c.syncTime.data(), 14);
    o.Text(c.passwordHash);
    // Must stay last: the sum covers all bytes written so far, the magic included, and is computed
    // before its own four bytes are appended.
    o.Dword(state::Crc32(o.Data().data(), o.Data().size()));
    return o.Take();
}

// Builds a local Content and moves it to out only after the last check, so a refused image leaves
// out untouched.
bool DecodeImage(const uint8_t* data, size_t size, Content& out) {
    // The size test comes first: it keeps the magic comparison and the read of the last four bytes
    // inside the buffer.
    if (size < sizeof kImageMagic + 4 || std::memcmp(data, kImageMagic, sizeof kImageMagic) != 0) return false;
    if (ReadDword(data + size - 4) != state::Crc32(data, size - 4)) return false;
    Cursor in(data, size - 4, sizeof kImageMagic);
    Content c;
    for (int d = 0; d < kDrives; ++d) {
        const uint32_t count = in.Dword();
        // Bounds the loop by the bytes present: with 100 left, a count of 5 is refused, since 100
        // / 21 is 4.
        if (count > in.Left() / 21) return false;   // each file takes at least 21 bytes
        for (uint32_t i = 0; i < count; ++i) {
            File f;
            f.name = in.Text(kMaxPath);
            f.attribute = in.Byte();
            f.date.resize(14);
            in.Copy(f.date.data(), 14);
            f.data = in.Block(in.Dword());
            DevicePath path;
            // Comparing Key() with the stored name admits only the normal form of a path, so later
            // lookups by key find the entry.
            if (!in.ok() || !ParsePath(std::string(DriveName(d)) + f.name, path) || path.parts.empty() ||
                path.Key() != f.name || !IsDigits(f.date) || (f.IsFolder() && !f.data.empty())) {
                return false;
            }
            const std::string parent = path.Parent();
            if (!parent.empty()) {
                auto it = c.drives[d].find(parent);
                if (it == c.drives[d].end() || !it->second.IsFolder()) return false;   // folders come first
            }
            // The key is copied from f.name before f is moved from, as a pair initialises its
            // first member first. A second entry of the same name fails the image.
            if (!c.drives[d].emplace(f.name, std::move(f)).second) return false;
        }
    }
    const uint16_t apps = in.Word();
    // Testing ok() ends the loop once the data runs out, whatever the count claims; the final
    // Done() then refuses the image.
    for (uint16_t i = 0; i < apps && in.ok(); ++i) {
        Application a;
        a.name = in.Text(63);
        a.version = in.Text(63);
        a.size = in.Dword();
        a.extracted = in.Byte() != 0;
        c.applications.push_back(std::move(a));
    }
    const uint16_t access = in.Word();
    for (uint16_t i = 0; i < access && in.ok(); ++i) {
        FileAccess f;
        f.code.resize(3);
        in.Copy(f.code.data(), 3);
        f.name = in.Text(255);
        c.fileAccess.push_back(std::move(f));
    }
    in.Copy(c.contract.deviceId.data(), 8);
    in.Copy(c.contract.targetId.data(), 8);
    in.Copy(c.contract.name.data(), 32);
    const uint16_t modes = in.Word();
    for (uint16_t i = 0; i < modes && in.ok(); ++i) {
        const uint8_t db = in.Byte();
        c.contract.modes[db] = in.Byte();
    }
    in.Copy(c.syncTime.data(), 14);
    c.passwordHash = in.Text(255);
    // Unlock hands the hash to libsodium as a C string, which would end at an embedded zero byte.
    if (!in.Done() || !IsDigits(c.syncTime) || c.passwordHash.find('\0') != std::string::npos) return false;
    out = std::move(c);
    return true;
}

}  // namespace devsim
