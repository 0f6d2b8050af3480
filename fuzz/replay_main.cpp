// Runs a fuzz target over its seed corpus: every file of the folders given,
// whole and cut at every length.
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
            for (size_t n = 0; n <= seed.size(); ++n) {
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
