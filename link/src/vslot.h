// What both directions of the record conversion read alike: whether a
// slot gives a value, where a double-byte character of the device starts,
// and a private heap that goes with its scope.
//
// Invariant: a slot gives a value only with data and a length that is
// neither 0 nor TXCFIELD_NOT_GIVEN; every other slot reads as absent.
#pragma once

#include <vector>

#include "ntethix/ntethix.h"
#include "win/heap.h"
#include "win/types.h"

namespace stethix::vrec {

using Bytes = std::vector<win::BYTE>;

inline bool Given(const _tagTXCDBFIELD& slot) {
    return slot.dwLength != 0 && slot.dwLength != TXCFIELD_NOT_GIVEN && slot.pData != nullptr;
}

// The first byte of a double-byte character in the device's code.
inline bool IsDeviceLead(win::BYTE b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

// A private heap destroyed with the guard (none when creating it failed).
struct HeapGuard {
    win::HANDLE heap;
    explicit HeapGuard(win::HANDLE h) : heap(h) {}
    ~HeapGuard() {
        if (heap) win::HeapDestroy(heap);
    }
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;
};

}  // namespace stethix::vrec
