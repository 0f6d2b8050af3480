// A box file from a device, opened and read field by field as the link
// library reads it. Oracle: no sanitizer report, every loop ends, no
// length handed out beyond the file, and every item the format kit reads
// from a box it accepts reads the same through the engine.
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

const std::string& Folder() { return ScratchFolder(); }

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(Folder() + "/F0-FUZZ.BOX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
    DtmBoxClose(box);
    return 0;
}
