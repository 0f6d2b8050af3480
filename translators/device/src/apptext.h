// What the files of the device application share: the link library's
// record sizes, the packed date's size, record ids as texts, and the splitting of the id and field
// lists the engine hands over. Private to this library.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "win/types.h"

namespace vapp {

constexpr win::DWORD kSlotSize = 12;
constexpr win::DWORD kRecordSize = 16;
constexpr size_t kPCNameMax = 30;
// The device's packed date and time (vtrans/vdate.h).
constexpr size_t kPackedDateSize = 5;
// The device rows a selective read fetched for a cached record, as
// blank-separated row numbers; a record without it holds every row.
constexpr const char* kFetchedField = "\x01" "FETCHED";

// Record ids travel as numbers and are shown as decimal texts.
inline CString IdText(long id) {
    CString text;
    text.Format("%ld", id);
    return text;
}

// The texts between the characters of `separators`, in order.
inline std::vector<std::string> Split(const char* text, const char* separators) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (std::strchr(separators, *p)) {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token.push_back(*p);
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

}  // namespace vapp
