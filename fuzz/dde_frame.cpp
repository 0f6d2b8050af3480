// Fuzz target: a DDE transaction frame as an instance window receives it.
// Whatever the bytes, nothing is read outside them, and a frame that is
// taken is written back to exactly the same bytes.
#include <cstdint>
#include <cstring>

#include "win/dde.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::dde::Frame frame;
    if (!plat::dde::DecodeFrame(data, size, &frame)) return 0;
    if (frame.first.size() > win::kMaxDdeString || frame.second.size() > win::kMaxDdeString ||
        frame.data.size() > win::kMaxDdeData)
        __builtin_trap();
    const std::string again = plat::dde::EncodeFrame(frame);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
    return 0;
}
