// Writes seeds of the box targets with the format kit's writers:
// boxdb-seeds <fuzz/corpus>. Index files beside the box the index target
// lays out (items 1, 2, 3, 7 and 501 with a name and a date), with the
// sections an index carries (owner, sort keys, condition, flags), and
// boxes with what the device's own boxes lack: reserved items, linked
// files, fields long enough for overflow pages, categories.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boxdb/boxformat.h"
#include "seed_files.h"

using seeds::Save;
using seeds::Slurp;

namespace {

using Bytes = std::vector<uint8_t>;
using namespace boxdb;

// Copies by the string's length, so zero bytes inside it survive.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];

    // Index files.
    const Bytes owner = Text("FUZZ.BOX");
    const Bytes sortByName = Text("NAME\xFE\x80");
    const Bytes sortByDateDown = Text("DATE\xFE\x81\x81");
    // Split so that the escape ends at \x01; joined, the a would be taken as another hex digit.
    const Bytes nameStarts = Text(std::string("NAME\xFE\x91\x01" "a"));
    // The length is needed: 4 letters and 8 more bytes make 12, but without it the string would
    // end at the first zero, after 7.
    const Bytes dateAfter = Text(std::string("DATE\xFE\x93\x05\x00\x00\x28\x45\x06", 12));
    // Each section is a type byte and its contents; list tells an index with an empty list from
    // one with none, as in empty_list and no_list.
    struct Variant {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> sections;
        std::vector<format::IndexEntry> entries;
        bool list;
    };
    const std::vector<format::IndexEntry> all = {{1, 0, 0}, {2, 0, 0}, {3, 0x40, 0}, {7, 0, 1}, {501, 0x40, 0}};
    const std::vector<format::IndexEntry> reversed = {{501, 0, 0}, {7, 0, 0}, {3, 0, 0}, {2, 0, 0}, {1, 0, 0}};
    // The last variant lists item 999, which the index target's box lacks, and item 1 twice.
    const Variant variants[] = {
        {"empty_list", {{1, owner}}, {}, true},
        {"no_list", {{1, owner}, {2, sortByName}}, {}, false},
        {"all_by_name", {{1, owner}, {2, sortByName}, {32, {1}}}, all, true},
        {"by_date_down", {{1, owner}, {2, sortByDateDown}}, reversed, true},
        {"condition", {{1, owner}, {2, sortByName}, {3, nameStarts}, {32, {0}}}, {{1, 0, 0}, {7, 0, 0}}, true},
        {"date_condition", {{1, owner}, {3, dateAfter}, {128, {0, 1}}}, all, true},
        {"unknown_item", {{1, owner}}, {{1, 0, 0}, {999, 0, 0}, {1, 0, 0}}, true},
    };
    for (const Variant& v : variants) {
        format::Index index;
        index.sections = v.sections;
        index.hasList = v.list;
        index.entries = v.entries;
        Bytes bytes;
        // A variant that fails to encode is skipped silently, and the exit code stays 0.
        if (format::EncodeIndex(index, &bytes)) Save(corpus / "boxdb_index_read", v.name, bytes);
    }

    // Boxes.
    format::Box box;
    box.appId = {7, 0, 0, 0};
    box.definitions = format::StandardDefinitions();
    box.definitions.push_back({1, 0, "NAME", "Name"});
    box.definitions.push_back({4, 0, "DATE", "Date"});
    box.definitions.push_back({2, 0, "CTGR", "Categories"});
    box.definitions.push_back({1, 0, "NOTE", "Note"});
    // Counted after the last definition is added, so items get one field per column: four standard
    // ones, then NAME, DATE, CTGR and NOTE at 4 to 7.
    const size_t fields = box.definitions.size();
    for (uint16_t n : {1, 2, 3}) {
        format::Item item{n, std::vector<Bytes>(fields)};
        item.fields[0] = {static_cast<uint8_t>(n == 2 ? 0x40 : 0)};
        item.fields[4] = Text("name " + std::to_string(n));
        item.fields[5] = {0, 0, 0x28, 0x45, 0x06};
        item.fields[6] = {1, static_cast<uint8_t>(n)};
        // Item 3 gets 3000 bytes of 'd', the others 10 bytes of 'b' or 'c'.
        item.fields[7] = Bytes(n == 3 ? 3000 : 10, static_cast<uint8_t>('a' + n));
        box.items.push_back(item);
    }
    // Only the name is filled; the other fields stay empty.
    format::Item reserved{0xFF01, std::vector<Bytes>(fields)};
    reserved.fields[4] = Text("settings");
    box.reserved.push_back(reserved);
    Bytes bytes;
    if (format::Encode(box, &bytes)) Save(corpus / "boxdb_box_read", "reserved_overflow", bytes);
    box.links.push_back({1, 27, 0, 0, "KQWM0700.TDX"});
    box.links.push_back({2, 27, 1, 2, "F1:\\SUB\\OTHER.TDX"});
    // The second seed keeps the three items but drops the reserved one, so the links come without
    // it.
    box.reserved.clear();
    bytes.clear();
    if (format::Encode(box, &bytes)) Save(corpus / "boxdb_box_read", "links", bytes);
    // Standard definitions alone, with no items, links or added columns.
    format::Box bare;
    bare.definitions = format::StandardDefinitions();
    bytes.clear();
    if (format::Encode(bare, &bytes)) Save(corpus / "boxdb_box_read", "bare", bytes);
    return 0;
}
