// What the device access object's sources share.
#pragma once

#include <algorithm>

#include "win/heap.h"
#include "win/types.h"

namespace qstdask::detail {

// Per device database: whether the way its records are read is decided,
// and whether a bulk read is open.
struct SyncInfoEntry {
    win::DWORD decided;
    win::DWORD bulkOpen;
};
extern SyncInfoEntry g_SyncInfo[17];

inline SyncInfoEntry* InfoOf(win::DWORD dbId) { return dbId < 17 ? &g_SyncInfo[dbId] : nullptr; }

// A private heap for the link's results, destroyed on every way out.
class PrivateHeap {
public:
    PrivateHeap() : heap_(win::HeapCreate(0, 1, 0)) {}
    ~PrivateHeap() {
        if (heap_) win::HeapDestroy(heap_);
    }
    PrivateHeap(const PrivateHeap&) = delete;
    PrivateHeap& operator=(const PrivateHeap&) = delete;
    win::HANDLE get() const { return heap_; }
    // True when the heap was destroyed.
    bool Destroy() {
        const bool ok = heap_ && win::HeapDestroy(heap_);
        heap_ = nullptr;
        return ok;
    }

private:
    win::HANDLE heap_;
};

inline bool Contains(const win::DWORD* ids, win::DWORD count, win::DWORD id) {
    return ids && std::find(ids, ids + count, id) != ids + count;
}

}  // namespace qstdask::detail
