// Writes the seeds of the device-side fuzz targets with the simulated
// device itself: devsim-seeds <fuzz/corpus>. Every request code meets the
// payloads of the checked-in request corpus, one device taking them in a
// row so that later requests meet open files and changed databases; the
// requests are seeds of devsim_requests, the device's answers seeds of
// every answer reader of the command library (linkcmd_answers), and the
// device's images, before and after, seeds of its restore request. The
// device's own box files are seeds of the box target.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim_codes.h"
#include "seed_files.h"

using seeds::Save;
using seeds::Slurp;

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];
    const size_t codes = std::size(fuzzdev::kRequests);
    std::vector<Bytes> payloads = {{}};
    std::set<Bytes> answers, requests;
    const devsim::Device pristine;
    for (const auto& entry : std::filesystem::directory_iterator(QS_FUZZ_CORPUS "/devsim_requests")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes seed((std::istreambuf_iterator<char>(in)), {});
        if (seed.empty()) continue;
        payloads.emplace_back(seed.begin() + 1, seed.end());
        // The request as the corpus pairs it, on a device of its own.
        devsim::Device fresh = pristine;
        answers.insert(fresh.Handle({fuzzdev::kRequests[seed[0] % codes], payloads.back()}).data);
    }
    uint8_t restore = 0;
    for (size_t c = 0; c < codes; ++c)
        if (std::string(fuzzdev::kRequests[c]) == "RRT") restore = static_cast<uint8_t>(c);

    devsim::Device device;
    const Bytes before = device.Image();
    for (const Bytes& payload : payloads) {
        for (size_t c = 0; c < codes; ++c) {
            const devsim::Answer answer = device.Handle({fuzzdev::kRequests[c], payload});
            answers.insert(answer.data);
            Bytes request{static_cast<uint8_t>(c)};
            request.insert(request.end(), payload.begin(), payload.end());
            requests.insert(request);
        }
    }
    // The device's own box files as it lays them out.
    for (const devsim::Files& drive : pristine.content().drives) {
        for (const auto& [name, file] : drive) {
            std::string base = name.substr(name.rfind('\\') + 1);
            for (char& ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (base.size() > 4 && base.compare(base.size() - 4, 4, ".BOX") == 0)
                Save(corpus / "boxdb_box_read", base, file.data);
        }
    }
    for (const Bytes& image : {before, device.Image()}) {
        Bytes request{restore};
        request.insert(request.end(), image.begin(), image.end());
        requests.insert(request);
    }
    int n = 0;
    for (const Bytes& request : requests) Save(corpus / "devsim_requests", "w" + std::to_string(n++), request);
    // Each answer for each of the command library's answer readers.
    n = 0;
    for (const Bytes& data : answers) {
        for (uint8_t reader = 0; reader < 20; ++reader) {
            Bytes seed{reader};
            seed.insert(seed.end(), data.begin(), data.end());
            Save(corpus / "linkcmd_answers", "w" + std::to_string(n++), seed);
        }
    }
    return 0;
}
