/*
 * Provides private heaps and the Global and Local memory calls on top of the C allocator, with
 * tables that record each block's size and owner. A heap call finds its Heap by handle, then works
 * under that heap's own mutex. Global and Local calls are thin wrappers over the Mem functions,
 * which share one MemoryTable and its mutex. Handles and block addresses are looked up before use,
 * and unknown ones are refused with an error code. Injected faults and live-block counts let a
 * caller force failures and look for leaks.
 */
#include "win/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "win/errors.h"

namespace {

using win::SIZE_T;

// Sizes in the suite are 32-bit words; a request beyond 2 GiB is a fault
// of the caller (a negative length taken as unsigned), not a real need.
constexpr SIZE_T kMaxBlock = SIZE_T{1} << 31;

// Handles that are not addresses: a serial number shifted left, with a tag
// in the low bits that no 16-byte aligned allocation ever has.
uintptr_t NextToken(std::atomic<uintptr_t>& serial, uintptr_t tag) { return (++serial << 4) | tag; }

void* RawAlloc(SIZE_T bytes, bool zero) {
    if (bytes > kMaxBlock) return nullptr;
    // A request for zero bytes still gets a distinct address, so null means failure and nothing
    // else. The tables record the size asked for, 0.
    const SIZE_T n = bytes == 0 ? 1 : bytes;
    return zero ? std::calloc(1, n) : std::malloc(n);
}

// Grows or shrinks a raw block; the grown part is zero-filled on request.
void* RawRealloc(void* data, SIZE_T oldBytes, SIZE_T bytes, bool zero) {
    if (bytes > kMaxBlock) return nullptr;
    // Asking for at least one byte keeps realloc from treating size 0 as a free. When realloc
    // fails, the old block stays valid and still belongs to the caller.
    void* moved = std::realloc(data, bytes == 0 ? 1 : bytes);
    if (moved && zero && bytes > oldBytes) std::memset(static_cast<char*>(moved) + oldBytes, 0, bytes - oldBytes);
    return moved;
}

// ---- Private heaps -------------------------------------------------------

struct Heap {
    // Guards blocks, total and destroyed. The maximum is set before the heap enters the map and
    // does not change afterwards.
    std::mutex mutex;
    std::unordered_map<void*, SIZE_T> blocks;
    SIZE_T total = 0;
    SIZE_T maximum = 0;  // 0: no bound
    bool destroyed = false;

    bool Fits(SIZE_T more, SIZE_T less = 0) const {
        // Whether more bytes fit once less bytes are given back. Written with subtractions so that
        // a huge request cannot wrap around: with maximum 100 and total 80, resizing a block from
        // 30 to 50 compares 50 <= 100 and 80 - 30 <= 100 - 50, and fits.
        return maximum == 0 || (more <= maximum && total - less <= maximum - more);
    }
    void FreeAll() {
        for (auto& [p, size] : blocks) std::free(p);
        blocks.clear();
        total = 0;
    }
};

std::atomic<uintptr_t> g_heapSerial{0};
// Guards the map of heaps, not their contents. It is released before a heap's own mutex is taken.
std::mutex g_heapsMutex;

std::unordered_map<uintptr_t, std::shared_ptr<Heap>>& Heaps() {
    // Allocated once and not deleted, so heap calls made while static objects are being destroyed
    // still find the map.
    static auto* heaps = new std::unordered_map<uintptr_t, std::shared_ptr<Heap>>();
    return *heaps;
}

win::HANDLE ProcessHeapHandle() {
    // Created on first use; the static initializer runs once even when several threads arrive
    // together. The process heap has no maximum.
    static const win::HANDLE handle = [] {
        const uintptr_t token = NextToken(g_heapSerial, 0x8);
        std::lock_guard lock(g_heapsMutex);
        Heaps()[token] = std::make_shared<Heap>();
        return reinterpret_cast<win::HANDLE>(token);
    }();
    return handle;
}

// Returns shared ownership, so the Heap and its mutex outlive a HeapDestroy that runs in another
// thread while the caller is still working.
std::shared_ptr<Heap> FindHeap(win::HANDLE handle) {
    std::lock_guard lock(g_heapsMutex);
    auto it = Heaps().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Heaps().end()) {
        win::SetLastError(win::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// ---- Global and local memory ---------------------------------------------

enum class Kind : uint8_t { Global, Local };

// One Global or Local block. A movable block has a token for a handle and counts its locks; a
// fixed block's handle is its data address and its lock count stays 0.
struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool movable = false;
    Kind kind = Kind::Global;
    unsigned locks = 0;
};

// The mutex guards both maps and live; the serial and the fault counters are atomic and are used
// without it. The maps mirror each other: each block has one entry in byHandle and one in
// byAddress, and a change to one must be made in the other. live is indexed by Kind, faults by
// MemoryFault.
struct MemoryTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Block> byHandle;
    std::unordered_map<const void*, uintptr_t> byAddress;
    size_t live[2] = {0, 0};
    std::atomic<uintptr_t> serial{0};
    std::atomic<unsigned> faults[4] = {0, 0, 0, 0};
};

MemoryTable& Table() {
    static auto* table = new MemoryTable();
    return *table;
}

bool TakeFault(plat::MemoryFault what) {
    auto& counter = Table().faults[static_cast<int>(what)];
    unsigned n = counter.load();
    // Takes one fault if any is left. A failed exchange reloads n, so the loop ends either with n
    // at 0 or with n as it was before the decrement: a counter of 2 drops to 1 and the call
    // returns true.
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

// The live block of a handle, or null with ERROR_INVALID_HANDLE. The table
// lock must be held.
Block* FindBlock(MemoryTable& t, win::HANDLE mem) {
    auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(mem));
    if (it == t.byHandle.end()) {
        win::SetLastError(win::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

win::HANDLE MemAlloc(Kind kind, win::UINT flags, SIZE_T bytes) {
    const auto fault = kind == Kind::Global ? plat::MemoryFault::GlobalAlloc : plat::MemoryFault::LocalAlloc;
    void* data = TakeFault(fault) ? nullptr : RawAlloc(bytes, (flags & win::GMEM_ZEROINIT) != 0);
    if (!data) {
        win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto& t = Table();
    Block b{data, bytes, (flags & win::GMEM_MOVEABLE) != 0, kind, 0};
    // A serial of 1 with tag 0x4 gives the handle 0x14. Malloc's addresses have zeros in those low
    // bits, so tokens and fixed handles can share one map.
    const uintptr_t handle = b.movable ? NextToken(t.serial, 0x4) : reinterpret_cast<uintptr_t>(data);
    std::lock_guard lock(t.mutex);
    t.byHandle[handle] = b;
    t.byAddress[data] = handle;
    ++t.live[static_cast<int>(kind)];
    return reinterpret_cast<win::HANDLE>(handle);
}

win::LPVOID MemLock(Kind kind, win::HANDLE mem) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    if (!b) return nullptr;
    // The handle is checked first, so a bad one does not use up an injected fault.
    if (TakeFault(kind == Kind::Global ? plat::MemoryFault::GlobalLock : plat::MemoryFault::LocalLock)) {
        win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The count stops at GMEM_LOCKCOUNT. Fixed blocks are not counted, since their address is
    // already their handle.
    if (b->movable && b->locks < win::GMEM_LOCKCOUNT) ++b->locks;
    return b->data;
}

win::BOOL MemUnlock(win::HANDLE mem) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    if (!b) return win::FALSE;
    if (!b->movable) return win::TRUE;
    // FALSE has two meanings, told apart by the last error: ERROR_NOT_LOCKED when there was no
    // lock to release, NO_ERROR when this call released the last one.
    if (b->locks == 0) {
        win::SetLastError(win::ERROR_NOT_LOCKED);
        return win::FALSE;
    }
    if (--b->locks > 0) return win::TRUE;
    win::SetLastError(win::NO_ERROR);
    return win::FALSE;
}

// An unknown handle and a block of zero bytes both give 0; only the unknown handle sets the last
// error.
SIZE_T MemSize(win::HANDLE mem) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    return b ? b->size : 0;
}

win::UINT MemFlags(win::HANDLE mem) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    if (!b) return win::GMEM_INVALID_HANDLE;
    return b->locks;
}

// Returns null on success and the handle itself on failure. The lock count is not looked at, so a
// locked block is freed too.
win::HANDLE MemFree(win::HANDLE mem) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    if (!b) return mem;
    // The table lock is held from here until both entries are gone. Another thread may get the
    // same address from malloc at once, but it can register it only after the old entries are
    // erased.
    std::free(b->data);
    t.byAddress.erase(b->data);
    --t.live[static_cast<int>(b->kind)];
    t.byHandle.erase(reinterpret_cast<uintptr_t>(mem));
    return nullptr;
}

win::HANDLE MemReAlloc(win::HANDLE mem, SIZE_T bytes, win::UINT flags) {
    constexpr win::UINT kModify = 0x0080;
    if (flags & kModify) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    Block* b = FindBlock(t, mem);
    if (!b) return nullptr;
    const bool zero = (flags & win::GMEM_ZEROINIT) != 0;
    // Only the recorded size changes; the memory is not given back. If a block of 100 bytes is cut
    // to 40 and then grown to 60 with GMEM_ZEROINIT, bytes 40 to 59 are cleared, because the fill
    // starts at the recorded size.
    if (bytes <= b->size) {  // shrinking never moves
        b->size = bytes;
        return mem;
    }
    // Growing may change the address, so it needs either the caller's consent through
    // GMEM_MOVEABLE or a movable block that nobody has locked. Otherwise the call fails and the
    // block is unchanged.
    const bool mayMove = (flags & win::GMEM_MOVEABLE) || (b->movable && b->locks == 0);
    void* moved = mayMove ? RawRealloc(b->data, b->size, bytes, zero) : nullptr;
    if (!moved) {
        win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The old address is erased before the new one is entered, since realloc may return the same
    // address and a later erase would drop the live entry.
    t.byAddress.erase(b->data);
    b->data = moved;
    b->size = bytes;
    uintptr_t handle = reinterpret_cast<uintptr_t>(mem);
    if (!b->movable) {  // a fixed block's handle is its address
        // Copied first, because erasing the entry destroys the Block that b points to.
        Block copy = *b;
        t.byHandle.erase(handle);
        handle = reinterpret_cast<uintptr_t>(moved);
        t.byHandle[handle] = copy;
    }
    t.byAddress[moved] = handle;
    return reinterpret_cast<win::HANDLE>(handle);
}

win::HANDLE MemHandle(win::LPCVOID address) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    // Matches only the start address of a block; a pointer into its middle is not found.
    auto it = t.byAddress.find(address);
    if (it == t.byAddress.end()) {
        win::SetLastError(win::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<win::HANDLE>(it->second);
}

}  // namespace

namespace win {

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T maximumSize) {
    auto heap = std::make_shared<Heap>();
    // 0 means no bound. The first two parameters are ignored.
    heap->maximum = maximumSize;
    const uintptr_t token = NextToken(g_heapSerial, 0x8);
    std::lock_guard lock(g_heapsMutex);
    Heaps()[token] = std::move(heap);
    return reinterpret_cast<HANDLE>(token);
}

BOOL HeapDestroy(HANDLE handle) {
    // The process heap cannot be destroyed. This runs before the map is locked, because the first
    // call of ProcessHeapHandle takes the same mutex.
    if (handle == ProcessHeapHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Heap> heap;
    {
        std::lock_guard lock(g_heapsMutex);
        auto it = Heaps().find(reinterpret_cast<uintptr_t>(handle));
        if (it == Heaps().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        heap = std::move(it->second);
        Heaps().erase(it);
    }
    std::lock_guard lock(heap->mutex);
    // A thread that found the heap before it left the map may be waiting for this mutex. The flag
    // makes its HeapAlloc fail instead of adding a block that nobody would free.
    heap->destroyed = true;
    heap->FreeAll();
    return TRUE;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
    auto heap = FindHeap(handle);
    if (!heap) return nullptr;
    std::lock_guard lock(heap->mutex);
    void* p = heap->destroyed || !heap->Fits(bytes) ? nullptr : RawAlloc(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    heap->blocks[p] = bytes;
    heap->total += bytes;
    return p;
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block, SIZE_T bytes) {
    auto heap = FindHeap(handle);
    if (!heap) return nullptr;
    std::lock_guard lock(heap->mutex);
    auto it = heap->blocks.find(block);
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T old = it->second;
    void* moved = heap->Fits(bytes, old) ? RawRealloc(block, old, bytes, (flags & HEAP_ZERO_MEMORY) != 0) : nullptr;
    if (!moved) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Erased before the insert because the address may not have changed. On the failure path
    // above, the entry and the old block both stay as they were.
    heap->blocks.erase(it);
    heap->blocks[moved] = bytes;
    heap->total = heap->total - old + bytes;
    return moved;
}

BOOL HeapFree(HANDLE handle, DWORD, LPVOID block) {
    auto heap = FindHeap(handle);
    if (!heap) return FALSE;
    // Freeing null succeeds, but only with a valid heap handle.
    if (!block) return TRUE;
    std::lock_guard lock(heap->mutex);
    auto it = heap->blocks.find(block);
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    heap->total -= it->second;
    std::free(it->first);
    heap->blocks.erase(it);
    return TRUE;
}

SIZE_T HeapSize(HANDLE handle, DWORD, LPCVOID block) {
    auto heap = FindHeap(handle);
    // Failure is -1, since 0 is a valid block size.
    if (!heap) return static_cast<SIZE_T>(-1);
    std::lock_guard lock(heap->mutex);
    auto it = heap->blocks.find(const_cast<void*>(block));
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return it->second;
}

HANDLE GetProcessHeap() { return ProcessHeapHandle(); }

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return MemAlloc(Kind::Global, flags, bytes); }
LPVOID GlobalLock(HGLOBAL mem) { return MemLock(Kind::Global, mem); }
BOOL GlobalUnlock(HGLOBAL mem) { return MemUnlock(mem); }
SIZE_T GlobalSize(HGLOBAL mem) { return MemSize(mem); }
UINT GlobalFlags(HGLOBAL mem) { return MemFlags(mem); }
HGLOBAL GlobalFree(HGLOBAL mem) { return MemFree(mem); }
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) { return MemReAlloc(mem, bytes, flags); }
HGLOBAL GlobalHandle(LPCVOID address) { return MemHandle(address); }

// Both families work on the same table, and Kind only selects the fault counter and the live
// count. LocalFree therefore accepts a block from GlobalAlloc and lowers the Global count, because
// MemFree goes by the kind stored in the block.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return MemAlloc(Kind::Local, flags, bytes); }
LPVOID LocalLock(HLOCAL mem) { return MemLock(Kind::Local, mem); }
BOOL LocalUnlock(HLOCAL mem) { return MemUnlock(mem); }
SIZE_T LocalSize(HLOCAL mem) { return MemSize(mem); }
UINT LocalFlags(HLOCAL mem) { return MemFlags(mem); }
HLOCAL LocalFree(HLOCAL mem) { return MemFree(mem); }
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags) { return MemReAlloc(mem, bytes, flags); }
HLOCAL LocalHandle(LPCVOID address) { return MemHandle(address); }

}  // namespace win

namespace plat {

size_t LiveGlobalBlocks() {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    return t.live[static_cast<int>(Kind::Global)];
}

size_t LiveLocalBlocks() {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    return t.live[static_cast<int>(Kind::Local)];
}

// Adds to the faults still pending: after counts of 2 and 1, the next three matching calls fail.
void InjectMemoryFault(MemoryFault what, unsigned count) { Table().faults[static_cast<int>(what)] += count; }

void ClearMemoryFaults() {
    for (auto& f : Table().faults) f = 0;
}

}  // namespace plat
