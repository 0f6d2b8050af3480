// What the seed writers share: saving a seed, reading a file whole, and a
// scratch suite root for writers that write files first.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace seeds {

inline void Save(const std::filesystem::path& folder, const std::string& name, std::string_view bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void Save(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    Save(folder, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A new folder made the suite root of the process; removed at the end.
class ScratchRoot {
public:
    ScratchRoot() {
        char templ[] = "/tmp/qs_seeds_XXXXXX";
        if (mkdtemp(templ)) path_ = templ;
        setenv("QS_ROOT", path_.c_str(), 1);
    }
    ~ScratchRoot() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace seeds
