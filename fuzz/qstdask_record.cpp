// Fuzz target: a device record as the connection translator parses it.
// The first byte picks the database (schedule, second schedule, to-do,
// contacts, outgoing or incoming mail); then, for each field the record
// carries, a byte naming the field among the database's link fields (one
// past the last: a name the translator does not know), a length byte
// (0xFF: the field is not given, 0xFE: the rest of the input) and the
// field's bytes, each in a block of exactly its length so that reading
// past it is caught. Oracle: no sanitizer report; the parsed record is
// formatted back for the same list, or refused, without harm.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qstdask/record.h"

namespace {

constexpr win::DWORD kDatabases[] = {1, 2, 6, 7, 15, 16};
constexpr size_t kMaxFields = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const win::DWORD db = kDatabases[data[0] % std::size(kDatabases)];
    static std::vector<std::string> known[std::size(kDatabases)];
    std::vector<std::string>& names = known[data[0] % std::size(kDatabases)];
    if (names.empty()) names = CVorlenRecord::LinkFieldNames(db);
    size_t at = 1;
    std::vector<_tagS_TXCDBFIELDINFO> list;
    std::vector<_tagTXCDBFIELD> slots;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    while (size - at >= 2 && list.size() < kMaxFields) {
        const size_t which = data[at++] % (names.size() + 1);
        _tagS_TXCDBFIELDINFO name{};
        name.dwSize = sizeof name;
        std::strncpy(name.szName, which < names.size() ? names[which].c_str() : "S_UNKNOWN", sizeof name.szName - 1);
        list.push_back(name);
        const uint8_t mark = data[at++];
        if (mark == 0xFF) {
            slots.push_back({12, TXCFIELD_NOT_GIVEN, nullptr});
            continue;
        }
        const size_t length = mark == 0xFE ? size - at : std::min<size_t>(mark, size - at);
        blocks.emplace_back(new uint8_t[length ? length : 1]);
        std::memcpy(blocks.back().get(), data + at, length);
        slots.push_back({12, static_cast<win::DWORD>(length), length ? blocks.back().get() : nullptr});
        at += length;
    }
    _tagS_TXCDBINFO fields{sizeof(_tagS_TXCDBINFO), 0, static_cast<win::DWORD>(list.size()), list.data()};
    _tagTXCDBREC record{16, static_cast<win::DWORD>(slots.size()), 42, slots.data()};
    CVorlenRecord parsed;
    parsed.m_csRecordId = "42";
    parsed.SetFormattedRecord(db, &record, &fields);
    parsed.GetFormattedRecord(&fields, 0xFFFFFFFF);
    parsed.HeapClear();
    return 0;
}
