/*
 * Patches a mail store's index and finds the store through the registry. UpdateIndexFile loads the
 * file into one string, ReadIndex lists its records by offset and id, ApplyIndexChanges overwrites
 * words at those offsets, and a comparison with the untouched copy picks the records to write. The
 * offsets stay right because no step inserts, removes or resizes a record. MailDateToFileTime
 * turns a mail's local date into the UTC form an IndexChange carries.
 */
#include "storeindex.h"

#include <cstdio>
#include <cstring>

#include "mailclient/transutil.h"
#include "mailclient/winfile.h"
#include "mfc/oledatetime.h"
#include "qsutil/locale.h"
#include "qsutil/registry.h"
#include "win/codepage.h"
#include "win/time.h"

namespace oe {
namespace {

// Builds the value from the highest byte down, so 12 01 00 00 gives 0x112. Without the cast to
// uint8_t, a byte of 0x80 or more would set all higher bits where char is signed.
uint32_t Get32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

void Put32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutFileTime(std::string& bytes, size_t at, const win::FILETIME& t) {
    Put32(bytes, at, t.dwLowDateTime);
    Put32(bytes, at + 4, t.dwHighDateTime);
}

}  // namespace

bool ReadIndex(std::string_view bytes, std::vector<IndexRecord>& records, std::string& problem) {
    records.clear();
    if (bytes.size() < kIndexHeaderSize) {
        problem = "the index is shorter than its header";
        return false;
    }
    // Record offsets are kept in 32 bits, so every position in the file must fit.
    if (bytes.size() > 0xFFFFFFFFu) {
        problem = "the index is too large";
        return false;
    }
    size_t at = kIndexHeaderSize;
    while (at < bytes.size()) {
        // The length word ends at byte 20 of a record, so 20 bytes must remain before the words
        // are read. A file of exactly 80 bytes skips the loop and is a valid, empty index.
        if (bytes.size() - at < kIndexLengthAt + 4) {
            problem = "a record is cut off at offset " + std::to_string(at);
            return false;
        }
        IndexRecord r;
        r.offset = static_cast<uint32_t>(at);
        r.status = Get32(bytes, at + kIndexStatusAt);
        r.id = Get32(bytes, at + kIndexIdAt);
        r.length = Get32(bytes, at + kIndexLengthAt);
        // A length of 0 would walk on the spot, a short one would put the
        // dates into the next record, a long one runs past the file.
        if (r.length < kIndexRecordMinSize || r.length > bytes.size() - at) {
            problem = "the record at offset " + std::to_string(at) + " has the length " + std::to_string(r.length);
            return false;
        }
        records.push_back(r);
        at += r.length;
    }
    return true;
}

size_t ApplyIndexChanges(std::string& bytes, const std::vector<IndexRecord>& records,
                         const std::map<uint32_t, IndexChange>& changes) {
    size_t changed = 0;
    for (const IndexRecord& r : records) {
        if (r.status & 1) continue;
        auto it = changes.find(r.id);
        if (it == changes.end()) continue;
        // Only the low byte is replaced: 0x112 becomes 0x110 for a read mail. Both values leave
        // bit 0 clear, so a later run can change the record again.
        const uint32_t status = (r.status & 0xFFFFFF00u) | (it->second.read ? kIndexRead : kIndexUnread);
        Put32(bytes, r.offset + kIndexStatusAt, status);
        if (it->second.hasDate) {
            PutFileTime(bytes, r.offset + kIndexDateAt, it->second.date);
            // The second date ends at 202 + 8 = 210, the least length ReadIndex accepts, so
            // neither date can reach into the next record.
            PutFileTime(bytes, r.offset + kIndexDateCopyAt, it->second.date);
        }
        ++changed;
    }
    return changed;
}

IndexUpdate UpdateIndexFile(const char* path, const std::map<uint32_t, IndexChange>& changes, std::string& problem) {
    mailclient::File file(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!file.ok()) {
        problem = "the index cannot be opened";
        return IndexUpdate::CannotOpen;
    }
    const uint64_t size = file.Size();
    std::string bytes;
    if (size > 0xFFFFFFFFu || !file.Seek(0) || !file.Read(bytes, static_cast<size_t>(size))) {
        problem = "the index cannot be read";
        return IndexUpdate::CannotOpen;
    }
    std::vector<IndexRecord> records;
    if (!ReadIndex(bytes, records, problem)) return IndexUpdate::Malformed;
    const std::string before = bytes;
    if (ApplyIndexChanges(bytes, records, changes) == 0) return IndexUpdate::Done;
    // Only the records that changed are written, each in its place.
    for (const IndexRecord& r : records) {
        if (std::memcmp(before.data() + r.offset, bytes.data() + r.offset, r.length) == 0) continue;
        // The first 210 bytes hold every word ApplyIndexChanges can touch, so the rest of a longer
        // record need not be written.
        if (!file.Seek(r.offset) || !file.Write(bytes.substr(r.offset, kIndexRecordMinSize))) {
            problem = "the index cannot be written";
            return IndexUpdate::CannotWrite;
        }
    }
    return IndexUpdate::Done;
}

bool MailDateToFileTime(const char* text, win::FILETIME& utc) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char end = 0;
    // The extra %c catches trailing text: "2001/02/03 04:05" fills five values and passes,
    // "2001/02/03 04:05:06" fills a sixth and is refused.
    if (!text || std::sscanf(text, "%d/%d/%d %d:%d%c", &year, &month, &day, &hour, &minute, &end) != 5) return false;
    COleDateTime date(year, month, day, hour, minute, 0);
    if (date.GetStatus() != COleDateTime::valid) return false;
    LocalToGMT(date);
    win::SYSTEMTIME st{};
    if (date.GetStatus() != COleDateTime::valid || !date.GetAsSystemTime(st)) return false;
    st.wMilliseconds = 0;
    st.wDayOfWeek = 0;
    return win::SystemTimeToFileTime(&st, &utc) != 0;
}

namespace {

// The text without a final backslash, judged character by character so
// that the trail byte of a double-byte character is no backslash.
CString WithoutFinalBackslash(const CString& text) {
    const char* s = text.GetString();
    const int n = text.GetLength();
    int last = -1;
    for (int i = 0; i < n; ++i) {
        // Marks the start of the final character, not its last byte. For the bytes 95 5C the lead
        // byte moves i past 5C, last stays 0 and the text is kept; "C:\Mail\" ends with last at 7
        // and loses that character.
        last = i;
        if (win::IsDBCSLeadByteEx(932, static_cast<win::BYTE>(s[i])) && i + 1 < n) ++i;
    }
    return last >= 0 && s[last] == '\\' ? text.Left(last) : text;
}

}  // namespace

int FindStoreRoot(CString& root, int& version) {
    constexpr win::DWORD kMax = win::MAX_PATH;
    version = 5;
    CString user;
    CString value;
    // A stored user id settles the version: once it is read, a missing version 5 store root ends
    // the search, and the version 4 key is not tried.
    if (ReadStrFromRegistry("Identities", "Last User ID", user, kMax, win::HKEY_CURRENT_USER) == RRET_SUCCESS) {
        const CString key = "Identities\\" + user + "\\Software\\Microsoft\\Outlook Express\\5.0";
        mailclient::Trace(5, "Key is(%s)\n", key.GetString());
        if (ReadStrFromRegistry(key, "Store Root", value, kMax, win::HKEY_CURRENT_USER) != RRET_SUCCESS) {
            mailclient::Trace(5, "Outlook Express v5 Store path doesn't Exist\n");
            return 0;
        }
        mailclient::Trace(5, "System will seem Outlook ExpressV5\n");
    } else {
        if (ReadStrFromRegistry("Software\\Microsoft\\Outlook Express", "Store Root", value, kMax,
                                win::HKEY_CURRENT_USER) != RRET_SUCCESS) {
            mailclient::Trace(5, "Outlook Express v4 Store path doesn't Exist\n");
            return 0;
        }
        mailclient::Trace(5, "System will seem Outlook ExpressV4\n");
        version = 4;
    }
    char expanded[kMax + 1] = {};
    const win::DWORD need = win::ExpandEnvironmentStrings(value, expanded, sizeof expanded);
    // The call returns the size needed including the terminator, or 0 on failure; more than the
    // buffer size means the text did not fit. The root is set only after this test.
    if (need == 0 || need > sizeof expanded) return 0;
    root = WithoutFinalBackslash(expanded);
    mailclient::Trace(5, "Outlook Express Stre path(%s)\n", root.GetString());
    return 1;
}

}  // namespace oe
