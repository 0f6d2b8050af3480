// Placing an entry into the sorted rest of an index's item list when memory
// runs short: the placing works on the file instead, and no exception
// leaves the engine.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "../../storage/tests/fixture.h"
#include "boxdb/dtmsearch.h"

namespace {
std::atomic<bool> g_short{false};
}  // namespace

void* operator new(std::size_t size) {
    if (g_short.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_short.load()) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace boxdb;
using namespace boxtest;

namespace {

Bytes Key(const char* tag, uint8_t order) {
    return {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(tag[2]),
            static_cast<uint8_t>(tag[3]), 0xFE, order};
}

TEST(KeysMemory, PlacingWorksOnTheFileWhenMemoryIsShort) {
    const std::string dir = UseFreshBase();
    const char* index = "F0-K.TDX";
    const std::vector<std::string> names = {"a", "c", "e", "g", "b"};
    std::vector<format::Item> items;
    for (size_t i = 0; i < names.size(); ++i) items.push_back(Item(static_cast<uint16_t>(i + 1), names[i]));
    WriteFile(dir, "F0-K.BOX", Encoded(BoxOf(items)));
    const Bytes keyText = Key("NAME", 0x80);
    ASSERT_EQ(DtmIdxCreate(index, 0), 0);
    ASSERT_EQ(DtmIdxSetSection(index, 1, "K.BOX", 5), 0);
    ASSERT_EQ(DtmIdxSetSection(index, 2, keyText.data(), static_cast<uint16_t>(keyText.size())), 0);
    ASSERT_EQ(DtmIdxFillAll(index, nullptr), 0);
    auto sorted = [&] {
        std::vector<std::string> out;
        const Bytes bytes = ReadFile(dir, index);
        format::Index read;
        EXPECT_TRUE(format::DecodeIndex(bytes.data(), bytes.size(), &read));
        for (const auto& e : read.entries) out.push_back(names[e.item - 1u]);
        return out;
    };
    // Filled in item order: the sorted rest, then "b" last, as a change
    // leaves the list.
    ASSERT_EQ(sorted(), std::vector<std::string>({"a", "c", "e", "g", "b"}));
    const Bytes bytes = ReadFile(dir, index);
    const uint32_t list = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);

    const int box = DtmFileOpen("F0-K.BOX", 1);
    const int idx = DtmFileOpen(index, 3);
    ASSERT_GE(box, 0);
    ASSERT_GE(idx, 0);
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    ASSERT_EQ(DtmReadDefBlock(box, &defs, &defsLength), 0);
    DtmKey keys[kMaxKeys + 1] = {};
    ASSERT_EQ(DtmIdxLoadKeys(box, idx, defs, defsLength, keys), 1);
    int placed = -1;
    g_short = true;
    try {
        placed = DtmIdxInsertItems(box, idx, 5, keys, list, 4, 5, 0, 0);
    } catch (...) {
        placed = -2;
    }
    g_short = false;
    EXPECT_EQ(placed, 2);
    DtmKeyFree(keys);
    DtmMemFree(defs);
    DtmFileClose(idx);
    DtmFileClose(box);
    EXPECT_EQ(sorted(), std::vector<std::string>({"a", "b", "c", "e", "g"}));
}

}  // namespace
