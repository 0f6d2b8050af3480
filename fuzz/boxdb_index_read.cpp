// An index file from a device, beside a box it names: sections, the item
// list, navigation, counting, sorting, filling and searching. Oracle: no
// sanitizer report and every loop ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "boxdb/boxformat.h"
#include "scratch.h"
#include "boxdb/dtm.h"

using namespace boxdb;

namespace {

// The initialiser runs once per process, on the first call, so later inputs reuse the same folder
// and lay out no new box.
const std::string& Folder() {
    static const std::string dir = [] {
        const std::string made = ScratchFolder();
        // The box the index names: "FUZZ.BOX" beside it.
        format::Box box;
        box.definitions = format::StandardDefinitions();
        box.definitions.push_back({1, 0, "NAME", "Name"});
        box.definitions.push_back({4, 0, "DATE", "Date"});
        for (uint16_t n : {1, 2, 3, 7, 501}) {
            // Six fields for each item: the standard definitions take 0 to 3, NAME is 4 and DATE
            // is 5.
            format::Item item{n, std::vector<std::vector<uint8_t>>(6)};
            item.fields[0] = {static_cast<uint8_t>(n == 3 ? 0x40 : 0)};
            // Gives "bx", "cx", "dx", "hx" and "hx": 7 and 501 % 26 are both 7, so two items share
            // a name, and all five share one date.
            item.fields[4] = {static_cast<uint8_t>('a' + n % 26), 'x'};
            item.fields[5] = {0, 0, 0x28, 0x45, 0x06};
            box.items.push_back(item);
        }
        std::vector<uint8_t> bytes;
        format::Encode(box, &bytes);
        std::ofstream out(made + "/F0-FUZZ.BOX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* name = "F0-FUZZ.TDX";
    {
        // The inner block closes the stream, so the bytes are written out before the library opens
        // the file by name; trunc drops the tail of a longer earlier input.
        std::ofstream out(Folder() + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    DtmSetBasePath((Folder() + "/").c_str());
    format::Index index;
    format::DecodeIndex(data, size, &index);
    uint8_t kind;
    const int slot = DtmIdxOpen(name, &kind, 3);
    // A slot outside 0 to 255 skips only the calls that take a slot; the calls by name below run
    // either way.
    if (slot >= 0 && slot < 256) {
        for (uint8_t type : {1, 2, 3, 4, 32, 128, 129}) {
            uint32_t length, offset;
            DtmIdxFindSection(slot, type, &length, &offset);
        }
        DtmListEntry entry;
        DtmItemListFind(slot, 2, &entry);
        DtmItemListEntry(slot, 1, &entry);
        DtmFileClose(slot);
    }
    uint16_t position = 0, item = 0, count = 0;
    DtmIdxNext(name, 0, 0, 0, &position);
    position = 0xFFFF;
    DtmIdxPrev(name, 0x40, 0x40, 1, &position);
    position = 0;
    DtmIdxSkip(name, 1, 0, 0, 0, &position, 2);
    DtmIdxCount(name, 0, 0, 0, 0, 0xFFFF, &count);
    DtmIdxGetItem(name, 1, &item);
    uint8_t section[16];
    // Holds the room in the buffer, 16 bytes, when the call is made.
    uint16_t sectionSize = sizeof section;
    DtmIdxGetSection(name, 1, section, &sectionSize);
    // The literal is split because \x01a would read as one hex escape; sizeof less one leaves out
    // the closing zero, giving 8 bytes.
    const char condition[] = "NAME\xFE\x91\x01" "a";
    position = 0;
    DtmIdxSearch(name, nullptr, condition, sizeof condition - 1, 0, 0, 0, 0, 0, &position);
    DtmIdxSort(name, nullptr);
    position = 1;
    DtmIdxMove(name, 1, &position);
    DtmIdxFillAll(name, nullptr);
    return 0;
}
