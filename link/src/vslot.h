// What both directions of the record conversion read alike: whether a
// slot gives a value, and where a double-byte character of the device
// starts.
//
// Invariant: a slot gives a value only with data and a length that is
// neither 0 nor TXCFIELD_NOT_GIVEN; every other slot reads as absent.
#pragma once

#include <vector>

#include "ntethix/ntethix.h"
#include "win/types.h"

namespace stethix::vrec {

using Bytes = std::vector<win::BYTE>;

inline bool Given(const _tagTXCDBFIELD& slot) {
    return slot.dwLength != 0 && slot.dwLength != TXCFIELD_NOT_GIVEN && slot.pData != nullptr;
}

// The first byte of a double-byte character in the device's code.
inline bool IsDeviceLead(win::BYTE b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

}  // namespace stethix::vrec
