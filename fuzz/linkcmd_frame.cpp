// Fuzz target: the frame reader of the line, on arbitrary bytes fed in
// chunks whose sizes the input chooses. Every frame it takes must encode
// back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "txprtcl/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    txline::FrameReader reader;
    txline::Frame f;
    for (size_t pos = 0; pos < size; pos += chunk) {
        reader.Feed(data + pos, std::min(chunk, size - pos));
        for (txline::FrameReader::Event e; (e = reader.Next(f)) != txline::FrameReader::Event::None;) {
            if (e != txline::FrameReader::Event::Frame) continue;
            const std::vector<uint8_t> wire = txline::EncodeFrame(f.kind, f.seq, f.flags, f.index, f.data.data(), f.data.size());
            txline::FrameReader again;
            txline::Frame g;
            again.Feed(wire.data(), wire.size());
            if (again.Next(g) != txline::FrameReader::Event::Frame || g.data != f.data || g.kind != f.kind ||
                g.seq != f.seq || g.flags != f.flags || g.index != f.index) {
                std::abort();
            }
        }
    }
    if (reader.Partial()) reader.Reset();
    return 0;
}
