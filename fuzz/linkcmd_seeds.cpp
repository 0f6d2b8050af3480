// Writes the seeds of the line's frame target with the line's own frame
// writer: linkcmd-seeds <fuzz/corpus>. Streams as a device and the PC put
// them on the line: a request, an answer in several packets, every control
// kind, each fed in chunks of a size the first byte chooses.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "txprtcl/frame.h"

namespace {

using Bytes = std::vector<uint8_t>;
using txline::Kind;

void Append(Bytes& out, Kind kind, uint8_t seq, uint8_t flags, uint16_t index, const std::string& data = {}) {
    const Bytes frame = txline::EncodeFrame(kind, seq, flags, index, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "linkcmd_frame";
    std::filesystem::create_directories(folder);
    const uint8_t first = txline::kFlagFirst, last = txline::kFlagLast;
    std::vector<std::pair<std::string, Bytes>> streams;
    Bytes s{0};
    Append(s, Kind::Request, 1, first | last, 0, "RAY\x01\x02");
    Append(s, Kind::Ack, 1, 0, 0);
    streams.emplace_back("w_request", s);
    s = {7};
    Append(s, Kind::Answer, 2, first, 0, "AFI" + std::string(40, 'x'));
    Append(s, Kind::Answer, 3, 0, 1, std::string(100, '\0'));
    Append(s, Kind::Answer, 4, last, 2, "end");
    streams.emplace_back("w_answer_three_packets", s);
    s = {63};
    for (Kind k : {Kind::Ack, Kind::Nak, Kind::Busy, Kind::Cancel}) Append(s, k, 5, 0, 0);
    streams.emplace_back("w_controls", s);
    s = {1};
    Append(s, Kind::Request, 9, first | last, 0, std::string(300, '\x7e'));
    s.insert(s.begin() + 20, 0x55);  // noise inside a frame
    Append(s, Kind::Request, 10, first | last, 0, "RVP");
    streams.emplace_back("w_noise", s);
    for (const auto& [name, bytes] : streams)
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return 0;
}
