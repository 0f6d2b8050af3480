/*
 * Exercises three families of memory calls: private heaps, Global blocks and Local blocks. Each
 * family is taken through allocation, resizing or locking, and release, and is then handed
 * addresses and handles it does not own, which it must refuse without harming live blocks. The
 * Global and Local tests also compare live-block counters with a value read at the start, so
 * whatever a test allocates there must be freed before its last check. Injected faults are shared
 * state that outlasts the injecting call, until they are used up or cleared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "win/errors.h"
#include "win/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace win;

namespace {

bool AllBytes(const void* p, size_t n, unsigned char v) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v) return false;
    }
    return true;
}

}  // namespace

TEST(Heap, BlocksGrowZeroFilledAndDestroyingTheHeapFreesThemAll) {
    // A maximum of 0 means the heap has no fixed upper limit, unlike the heap of 64 bytes in a
    // later test.
    HANDLE heap = HeapCreate(0, 1, 0);
    ASSERT_NE(heap, nullptr);
    auto* a = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(AllBytes(a, 100, 0));
    EXPECT_EQ(HeapSize(heap, 0, a), 100u);
    // The non-zero fill tells old bytes from new ones after the resize: the first 100 must still
    // be 0xAB and the 3900 added ones must be zero.
    std::memset(a, 0xAB, 100);

    auto* b = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, a, 4000));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(AllBytes(b, 100, 0xAB));
    EXPECT_TRUE(AllBytes(b + 100, 3900, 0));
    EXPECT_EQ(HeapSize(heap, 0, b), 4000u);

    // A request for zero bytes still yields a real block, so a null result can only mean failure.
    void* empty = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, empty), 0u);
    // These pointers are dropped on purpose. Only HeapDestroy can release the blocks, and under
    // AddressSanitizer the leak check after it confirms that it did.
    for (int i = 0; i < 50; ++i) ASSERT_NE(HeapAlloc(heap, 0, 64 + i), nullptr);

    ASSERT_TRUE(HeapDestroy(heap));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    // The handle is gone with the heap.
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(HeapDestroy(heap));
    EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
}

TEST(Heap, ForeignBlocksAndBogusHeapsAreRefusedUntouched) {
    HANDLE heap = HeapCreate(0, 1, 0);
    HANDLE other = HeapCreate(0, 1, 0);
    void* mine = HeapAlloc(heap, 0, 16);
    void* theirs = HeapAlloc(other, 0, 16);
    int onStack = 0;
    void* outside = std::malloc(16);

    // The last entry points 4 bytes into a live block of this very heap. Only the exact address
    // that HeapAlloc returned identifies a block.
    for (void* block : {theirs, static_cast<void*>(&onStack), outside, static_cast<void*>(static_cast<char*>(mine) + 4)}) {
        SetLastError(0);
        EXPECT_FALSE(HeapFree(heap, 0, block));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(HeapSize(heap, 0, block), static_cast<SIZE_T>(-1));
        EXPECT_EQ(HeapReAlloc(heap, 0, block, 32), nullptr);
    }
    for (HANDLE bogus : {static_cast<HANDLE>(&onStack), static_cast<HANDLE>(outside), reinterpret_cast<HANDLE>(0x1234)}) {
        SetLastError(0);
        EXPECT_EQ(HeapAlloc(bogus, 0, 8), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // mine is a live block here, so it is the heap handle alone that causes the refusal. The
        // block must survive this loop, because it is freed normally below.
        EXPECT_FALSE(HeapFree(bogus, 0, mine));
        EXPECT_FALSE(HeapDestroy(bogus));
    }
    EXPECT_TRUE(HeapFree(heap, 0, mine));
    EXPECT_FALSE(HeapFree(heap, 0, mine));  // twice
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    std::free(outside);
    EXPECT_TRUE(HeapDestroy(heap));
    EXPECT_TRUE(HeapDestroy(other));
}

TEST(Heap, MaximumSizeBoundsTheLiveBlocks) {
    HANDLE heap = HeapCreate(0, 1, 64);
    void* a = HeapAlloc(heap, 0, 48);
    ASSERT_NE(a, nullptr);
    // The limit applies to the sum of live blocks: 48 + 32 = 80 exceeds 64, though 32 alone would
    // fit.
    EXPECT_EQ(HeapAlloc(heap, 0, 32), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(HeapReAlloc(heap, 0, a, 65), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, a), 48u);  // unchanged by the refused resize
    // A resize is charged for the new size only. Counting the old block as well would give 48 + 64
    // = 112 and refuse a request that exactly fills the heap.
    void* b = HeapReAlloc(heap, 0, a, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, b));
    EXPECT_NE(HeapAlloc(heap, 0, 32), nullptr);
    EXPECT_TRUE(HeapDestroy(heap));

    // A length that went negative is refused, not attempted.
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(-1)), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(-1)), nullptr);
}

TEST(GlobalMemory, MovableBlocksLockCountsAndHandles) {
    const size_t live = plat::LiveGlobalBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 32);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(plat::LiveGlobalBlocks(), live + 1);
    EXPECT_EQ(GlobalSize(h), 32u);
    EXPECT_EQ(GlobalFlags(h), 0u);

    auto* p = static_cast<char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // A movable block's handle is not its address, so callers must go through GlobalLock to reach
    // the bytes and GlobalHandle to get back.
    EXPECT_NE(static_cast<void*>(p), h);
    EXPECT_TRUE(AllBytes(p, 32, 0));
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    // Two locks are outstanding. The first unlock leaves one and returns TRUE; the second reaches
    // zero and returns FALSE with NO_ERROR; a third returns FALSE with ERROR_NOT_LOCKED. The
    // return value alone cannot tell the last two apart, and the 99 proves that the call itself
    // writes NO_ERROR.
    EXPECT_TRUE(GlobalUnlock(h));
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

    std::memcpy(p, "payload", 8);
    EXPECT_EQ(GlobalReAlloc(h, 100000, GMEM_ZEROINIT), h);  // same handle, contents kept
    p = static_cast<char*>(GlobalLock(h));
    EXPECT_STREQ(p, "payload");
    EXPECT_TRUE(AllBytes(p + 32, 100000 - 32, 0));
    EXPECT_EQ(GlobalSize(h), 100000u);
    // Locked, it cannot move.
    EXPECT_EQ(GlobalReAlloc(h, 200000, 0), nullptr);
    EXPECT_EQ(GlobalSize(h), 100000u);
    GlobalUnlock(h);

    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(plat::LiveGlobalBlocks(), live);
    // GlobalFree returns null on success and the handle itself on failure, so getting h back is
    // the refusal.
    EXPECT_EQ(GlobalFree(h), h);  // a freed handle is refused
    EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A fixed block's handle is its address.
    HGLOBAL f = GlobalAlloc(GPTR, 8);
    EXPECT_EQ(GlobalLock(f), f);
    EXPECT_EQ(GlobalFlags(f), 0u);  // fixed blocks keep no lock count
    EXPECT_EQ(GlobalReAlloc(f, 64, 0), nullptr);  // fixed: may not move
    // With GMEM_MOVEABLE the fixed block may be relocated, so only the returned handle is used
    // from here on.
    HGLOBAL moved = GlobalReAlloc(f, 64, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GlobalSize(moved), 64u);
    EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(GlobalMemory, InjectedFailuresHitTheNextCallsOnly) {
    const size_t live = plat::LiveGlobalBlocks();
    // The count says how many calls will fail: two allocations are refused and the third succeeds.
    // The refused ones must not show up in the live count.
    plat::InjectMemoryFault(plat::MemoryFault::GlobalAlloc, 2);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 10), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 10), nullptr);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(plat::LiveGlobalBlocks(), live + 1);

    plat::InjectMemoryFault(plat::MemoryFault::GlobalLock);
    EXPECT_EQ(GlobalLock(h), nullptr);
    // A failed lock leaves the count at 0, so it needs no matching unlock.
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_NE(GlobalLock(h), nullptr);
    GlobalUnlock(h);

    plat::InjectMemoryFault(plat::MemoryFault::GlobalLock, 5);
    plat::ClearMemoryFaults();
    EXPECT_NE(GlobalLock(h), nullptr);
    GlobalUnlock(h);
    GlobalFree(h);
    EXPECT_EQ(plat::LiveGlobalBlocks(), live);
}

TEST(LocalMemory, OnlyLiveBlocksAreReportedValid) {
    const size_t live = plat::LiveLocalBlocks();
    HLOCAL context = LocalAlloc(LPTR, 164);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(plat::LiveLocalBlocks(), live + 1);
    EXPECT_EQ(LocalLock(context), context);
    EXPECT_TRUE(AllBytes(context, 164, 0));
    EXPECT_EQ(LocalSize(context), 164u);
    EXPECT_EQ(LocalFlags(context), 0u);

    int onStack = 0;
    void* outside = std::malloc(164);
    HLOCAL freed = LocalAlloc(LPTR, 16);
    // Nothing is allocated with LocalAlloc between this free and the end of the loop, so the stale
    // address cannot come to name a new live block.
    ASSERT_EQ(LocalFree(freed), nullptr);
    for (HLOCAL foreign : {static_cast<HLOCAL>(&onStack), outside, static_cast<HLOCAL>(static_cast<char*>(context) + 8),
                           freed, static_cast<HLOCAL>(nullptr), reinterpret_cast<HLOCAL>(0x10)}) {
        SetLastError(0);
        EXPECT_EQ(LocalSize(foreign), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(LocalFlags(foreign), LMEM_INVALID_HANDLE);
        EXPECT_EQ(LocalLock(foreign), nullptr);
        // A refused handle is returned as it came, while success returns null. For the null entry
        // the two look alike, so its refusal shows in the calls above.
        EXPECT_EQ(LocalFree(foreign), foreign);
    }
    std::free(outside);

    plat::InjectMemoryFault(plat::MemoryFault::LocalAlloc);
    EXPECT_EQ(LocalAlloc(LPTR, 164), nullptr);
    EXPECT_EQ(LocalFree(context), nullptr);
    EXPECT_EQ(LocalFlags(context), LMEM_INVALID_HANDLE);
    EXPECT_EQ(plat::LiveLocalBlocks(), live);
}
