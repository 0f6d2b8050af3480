// The inbox index of an Outlook Express version-4 store: where the store
// is, and the read states and received dates of the mails this library
// wrote, put right in the index after the mail program saved them with
// its own defaults.
//
// The index is an 80-byte header and records one after another. Of a
// record only these little-endian words are used: the status at 0 (bit 0:
// leave the record alone; low byte 0x10 read, 0x12 unread), the message id
// at 8, the record's length at 16, and the received date as two FILETIMEs
// (UTC) at 194 and 202.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mfc/cstring.h"
#include "win/types.h"

namespace oe {

constexpr size_t kIndexHeaderSize = 80;
constexpr size_t kIndexRecordMinSize = 210;
constexpr size_t kIndexStatusAt = 0;
constexpr size_t kIndexIdAt = 8;
constexpr size_t kIndexLengthAt = 16;
constexpr size_t kIndexDateAt = 194;
constexpr size_t kIndexDateCopyAt = 202;
constexpr uint8_t kIndexRead = 0x10;
constexpr uint8_t kIndexUnread = 0x12;

struct IndexRecord {
    uint32_t offset = 0;  // from the start of the file
    uint32_t status = 0;
    uint32_t id = 0;
    uint32_t length = 0;
};

// The records of an index, in file order. False, with the reason, when the
// file is shorter than its header or a record's length is below the
// record's minimum or runs past the end of the file: such an index is not
// changed at all.
bool ReadIndex(std::string_view bytes, std::vector<IndexRecord>& records, std::string& problem);

// What to put into the record of one mail.
struct IndexChange {
    bool read = false;
    bool hasDate = false;
    win::FILETIME date{};  // UTC
};

// Puts the changes into the records whose id is wanted, in any order of
// the file; records with bit 0 of their status set stay as they are. The
// records come from ReadIndex of the same bytes. Returns the number of
// records changed.
size_t ApplyIndexChanges(std::string& bytes, const std::vector<IndexRecord>& records,
                         const std::map<uint32_t, IndexChange>& changes);

enum class IndexUpdate { Done, CannotOpen, Malformed, CannotWrite };

// Opens the index file for reading and writing (others may only read it
// meanwhile), checks it whole, and writes the changed records back in
// place. A malformed index is left untouched.
IndexUpdate UpdateIndexFile(const char* path, const std::map<uint32_t, IndexChange>& changes,
                            std::string& problem);

// "YYYY/MM/DD HH:MM" local time (Simple MAPI's received date) as a FILETIME
// in UTC; false for a text that is no such date.
bool MailDateToFileTime(const char* text, win::FILETIME& utc);

// The store root of the current user's mail program and its version (5
// for an identity's store, 4 for the older one); 1 when found, else 0.
// Environment variables are expanded and a final backslash is dropped
// (one that is the trail byte of a double-byte character stays).
int FindStoreRoot(CString& root, int& version);

}  // namespace oe
