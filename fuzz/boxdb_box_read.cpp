// A box file from a device, beside empty index files it links, opened and
// read field by field as the link library reads it, then written to and
// its definitions edited. Oracle: no sanitizer report, every loop ends, no
// length handed out beyond the file, every item the format kit reads from
// a box it accepts reads the same through the engine, and a box the kit
// accepts is still accepted, with its items, after every write and edit
// the engine reports done.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boxdb/boxformat.h"
#include "scratch.h"
#include "boxdb/dtm.h"

using namespace boxdb;

namespace {

const std::string& Folder() { return ScratchFolder(); }

void Check(bool ok) {
    if (!ok) abort();
}

// The empty index files a box the kit reads links beside itself, as the
// device keeps them, so that writes reach the indexes; those of the input
// before are removed.
void PlaceLinkedIndexes(const uint8_t* data, size_t size) {
    static std::vector<std::string> placed;
    for (const std::string& path : placed) unlink(path.c_str());
    placed.clear();
    format::Box box;
    if (!format::Decode(data, size, &box)) return;
    for (const format::Link& link : box.links) {
        if (link.pathKind != 1 || link.name.empty() || link.name.find_first_of("/\\:") != std::string::npos) continue;
        format::Index index;
        index.kind = link.fileKind;
        index.sections.push_back({1, std::vector<uint8_t>({'F', 'U', 'Z', 'Z', '.', 'B', 'O', 'X'})});
        index.hasList = true;
        std::vector<uint8_t> bytes;
        if (!format::EncodeIndex(index, &bytes)) continue;
        placed.push_back(Folder() + "/" + link.name);
        std::ofstream(placed.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(Folder() + "/F0-FUZZ.BOX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    PlaceLinkedIndexes(data, size);
    DtmSetBasePath((Folder() + "/").c_str());
    DtmBox* box = DtmBoxOpen("F0-FUZZ.BOX");
    if (!box) return 0;
    uint8_t* block = nullptr;
    uint32_t blockLength = 0;
    std::vector<std::string> tags = {"ZZZZ", "ATTR", "CTGR"};
    if (DtmReadDefBlock(DtmBoxSlot(box), &block, &blockLength) == 0) {
        for (uint32_t at = 1, n = 0; n < block[0] && blockLength - at >= 8; ++n) {
            const uint16_t length = static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
            if (length > blockLength - at - 2) break;
            if (length >= 6) tags.emplace_back(reinterpret_cast<const char*>(block + at + 4), 4);
            at += 2u + length;
        }
        DtmMemFree(block);
    }
    const uint16_t items[] = {0, 1, 2, 500, 501, 628, 629, 700, 0xFEFF, 0xFF00, 0xFF01, 0xFFF3};
    std::vector<uint8_t> buffer;
    for (uint16_t item : items) {
        for (const std::string& tag : tags) {
            DtmFieldRef ref{item, {}};
            std::memcpy(ref.tag, tag.data(), 4);
            uint32_t length = 0;
            if (DtmItemRead(box, &ref, nullptr, &length) == dtm::kTooSmall) {
                Check(length <= size);
                buffer.assign(length, 0);
                DtmItemRead(box, &ref, buffer.data(), &length);
                Check(length <= size);
            }
            uint8_t part[8];
            length = sizeof part;
            DtmItemReadPart(box, &ref, part, &length, 1);
            Check(length <= size);
            uint8_t codes[16];
            uint32_t count = sizeof codes;
            DtmItemReadCategories(box, &ref, codes, &count);
            Check(count <= sizeof codes);
        }
    }
    // What the format kit accepts, the engine reads alike.
    format::Box kit;
    if (format::Decode(data, size, &kit) && kit.definitions.size() <= 60) {
        for (const format::Item& item : kit.items) {
            for (size_t f = 0; f < kit.definitions.size(); ++f) {
                if (format::FindDefinition(kit.definitions, kit.definitions[f].tag) != static_cast<int>(f)) continue;
                DtmFieldRef ref{item.number, {}};
                std::memcpy(ref.tag, kit.definitions[f].tag.data(), 4);
                uint32_t length = 0;
                const DtmCode rc = DtmItemRead(box, &ref, nullptr, &length);
                Check(rc == 0 ? item.fields[f].empty() : rc == dtm::kTooSmall && length == item.fields[f].size());
                if (rc == 0) continue;
                buffer.assign(length, 0);
                Check(DtmItemRead(box, &ref, buffer.data(), &length) == 0 && buffer == item.fields[f]);
            }
        }
    }
    // Writes: a field of an existing item in place and grown, a category,
    // and a copy of the first item.
    const bool accepted = format::Decode(data, size, &kit);
    const size_t itemCount = accepted ? kit.items.size() : 0;
    auto stillAccepted = [&](DtmCode rc, size_t items) {
        if (rc != 0 || !accepted) return;
        std::ifstream in(Folder() + "/F0-FUZZ.BOX", std::ios::binary);
        const std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        format::Box after;
        Check(format::Decode(now.data(), now.size(), &after) && after.items.size() == items);
    };
    const uint16_t first = accepted && !kit.items.empty() ? kit.items.front().number : 1;
    const std::string text(size % 300 + 1, 'w');
    for (const std::string& tag : tags) {
        DtmFieldRef ref{first, {}};
        std::memcpy(ref.tag, tag.data(), 4);
        DtmItemWrite(box, &ref, text.data(), 1);
        DtmItemWrite(box, &ref, text.data(), static_cast<uint32_t>(text.size()));
        DtmCategoryAdd(box, &ref, 5);
    }
    uint16_t copy = 0;
    DtmItemCopy(box, first, &copy);
    DtmBoxClose(box);
    if (accepted) {
        std::ifstream in(Folder() + "/F0-FUZZ.BOX", std::ios::binary);
        const std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        format::Box written;
        // What the writes left is a box the kit still reads.
        if (format::Decode(data, size, &kit)) Check(format::Decode(now.data(), now.size(), &written));
    }
    // Definition edits on the box the writes left (each rebuilds a box with
    // records), from the original bytes again for a check that can count.
    {
        std::ofstream out(Folder() + "/F0-FUZZ.BOX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    DtmDefInput added{};
    added.type = 1;
    std::memcpy(added.tag, "NOTE", 4);
    std::strcpy(added.name, "Note");
    int count = 0;
    stillAccepted(DtmItemDefAdd("F0-FUZZ.BOX", &added, 1, &count), itemCount);
    DtmDefInput longer = added;
    std::strcpy(longer.name, "A longer name that moves every record");
    stillAccepted(DtmItemDefChange("F0-FUZZ.BOX", "NOTE", &longer), itemCount);
    // The box's own last definition, renamed and then deleted.
    const std::string& own = tags.back();
    if (tags.size() > 3 && own != "ATTR" && own != "tPID") {
        DtmDefInput renamed = longer;
        std::memcpy(renamed.tag, own.data(), 4);
        stillAccepted(DtmItemDefChange("F0-FUZZ.BOX", own.c_str(), &renamed), itemCount);
        stillAccepted(DtmItemDefDelete("F0-FUZZ.BOX", own.c_str()), itemCount);
    }
    uint32_t freed = 0;
    stillAccepted(DtmCompactFile("F0-FUZZ.BOX", &freed), itemCount);
    return 0;
}
