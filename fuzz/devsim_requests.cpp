// Fuzz target: the simulated device's requests. The first byte picks the
// request, the rest is its payload (a backup image for "RRT", a box file
// for "RPT", ...). Each input meets the built-in device afresh; a file it
// manages to put on the device is then read back as a database.
#include <cstdint>
#include <iterator>
#include <vector>

#include "devsim/device.h"
#include "devsim_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const devsim::Device pristine;
    if (size == 0) return 0;
    devsim::Device device = pristine;
    const devsim::Request request{fuzzdev::kRequests[data[0] % std::size(fuzzdev::kRequests)], std::vector<uint8_t>(data + 1, data + size)};
    device.Handle(request);
    // Whatever the request left on the device must still be readable.
    for (const uint8_t db : {1, 2, 6, 7, 8, 11, 15, 16, 0x87, 0x88}) {
        devsim::Database out;
        device.ReadDatabase(db, out);
        device.Handle({"RDR", {db, 2, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}});
    }
    devsim::Content content;
    const std::vector<uint8_t> image = device.Image();
    if (!devsim::DecodeImage(image.data(), image.size(), content) || !(content == device.content())) __builtin_trap();
    return 0;
}
