// Placing an entry into the sorted rest of an index's item list when memory
// runs short: the placing works on the file instead, and no exception
// leaves the engine.
#include <algorithm>
#include <atomic>
#include <cstdio>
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
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace boxdb;
using namespace boxtest;

namespace {

Bytes Key(const char* tag, uint8_t order) {
    return {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(tag[2]),
            static_cast<uint8_t>(tag[3]), 0xFE, order};
}

// The last entry of a list placed into the sorted rest while every `new`
// throws: the list and the item offsets cannot be held, so the placing
// walks the index file. A list longer than a page of the host layer is
// read where no page was read before; with the engine's allocator limited
// too, no page can be held at all and every read goes to the file.
TEST(KeysMemory, PlacingWorksOnTheFileWhenMemoryIsShort) {
    struct Case {
        size_t entries;
        size_t allocLimit;   // 0: none
    };
    for (const Case c : {Case{5, 0}, Case{1500, 0}, Case{1500, 1024}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, limit " + std::to_string(c.allocLimit));
        const std::string dir = UseFreshBase();
        const char* index = "F0-K.TDX";
        // Sorted names, then one that belongs in the middle, last, as a
        // change leaves the list.
        std::vector<std::string> names;
        for (size_t i = 1; i < c.entries; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "k%05zu", 2 * i);
            names.push_back(name);
        }
        const size_t middle = (c.entries - 1) / 2;
        names.push_back(names[middle - 1] + "x");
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
        ASSERT_EQ(sorted(), names);
        const Bytes bytes = ReadFile(dir, index);
        ASSERT_GT(bytes.size(), 4096u * (c.entries > 1000 ? 1 : 0));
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
        const auto count = static_cast<uint16_t>(names.size());
        int placed = -1;
        DtmTestFailAllocAbove(c.allocLimit);
        g_short = true;
        try {
            placed = DtmIdxInsertItems(box, idx, count, keys, list, static_cast<uint16_t>(count - 1), count, 0, 0);
        } catch (...) {
            placed = -2;
        }
        g_short = false;
        DtmTestFailAllocAbove(0);
        EXPECT_EQ(placed, static_cast<int>(middle) + 1);
        DtmKeyFree(keys);
        DtmMemFree(defs);
        DtmFileClose(idx);
        DtmFileClose(box);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted(), expected);
    }
}

}  // namespace
