// Fuzz target: the Outlook Express inbox index reader. Records it takes lie
// inside the file, one after another, each at least a record long; the
// changes touch only the records' own bytes and keep the file's length.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>

#include "storeindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<oe::IndexRecord> records;
    std::string problem;
    if (!oe::ReadIndex(input, records, problem)) {
        if (problem.empty()) std::abort();
        return 0;
    }
    size_t at = oe::kIndexHeaderSize;
    std::map<uint32_t, oe::IndexChange> changes;
    for (const oe::IndexRecord& r : records) {
        if (r.offset != at || r.length < oe::kIndexRecordMinSize || r.offset + r.length > input.size()) std::abort();
        at += r.length;
        changes[r.id] = {true, true, {0x11223344, 0x01D00000}};
    }
    if (at != input.size()) std::abort();
    std::string changed = input;
    oe::ApplyIndexChanges(changed, records, changes);
    if (changed.size() != input.size() || changed.compare(0, oe::kIndexHeaderSize, input, 0, oe::kIndexHeaderSize) != 0)
        std::abort();
    return 0;
}
