// Runs a fuzz target over its corpus: every file of the folders given,
// whole and cut short: at every length up to 16 bytes, then at 16 lengths
// spread over the rest and at each of the last 4 (a corpus merged by
// libFuzzer holds hundreds of files of up to a few KB: a cut at every
// length would cost the square of their sizes).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    size_t seeds = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<size_t> cuts;
            for (size_t n = 0; n <= seed.size() && n <= 16; ++n) cuts.push_back(n);
            if (seed.size() > 16) {
                for (size_t k = 1; k <= 16; ++k) cuts.push_back(16 + (seed.size() - 16) * k / 17);
                for (size_t back = std::min<size_t>(4, seed.size() - 17); back > 0; --back)
                    cuts.push_back(seed.size() - back);
                cuts.push_back(seed.size());
            }
            for (size_t n : cuts) {
                // A copy of exactly n bytes, so that reading past it is caught.
                const std::vector<uint8_t> cut(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n));
                LLVMFuzzerTestOneInput(cut.data(), cut.size());
            }
            ++seeds;
        }
    }
    std::printf("%zu seeds replayed\n", seeds);
    return seeds ? 0 : 1;
}
