// The state folder of a simulated device: "device.cfg", "device.img" and
// "device.log", written whole by SaveState and read back by LoadState (the
// log replayed). Invariant: every file is written whole beside and then
// renamed, so a crash leaves the old file or the new one; the crash rules
// of the folder as a whole are written in changelog.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "devsim/bytes.h"
#include "state.h"

namespace devsim {

namespace {

constexpr char kStateMagic[8] = {'V', 'S', 'I', 'M', 'S', 'T', 'A', '1'};
constexpr size_t kStateHeader = sizeof kStateMagic + 8;

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t k = ::write(fd, p + done, size - done);
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    const bool ok = done == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

state::StateImage SplitStateImage(const std::vector<uint8_t>& file) {
    state::StateImage s{0, file.data(), file.size()};
    if (file.size() >= kStateHeader && std::memcmp(file.data(), kStateMagic, sizeof kStateMagic) == 0) {
        s.save = ReadQword(file.data() + sizeof kStateMagic);
        s.image = file.data() + kStateHeader;
        s.size = file.size() - kStateHeader;
    }
    return s;
}

std::vector<uint8_t> StateImageFile(uint64_t save, const std::vector<uint8_t>& image) {
    Writer o;
    o.Bytes(kStateMagic, sizeof kStateMagic);
    o.Qword(save);
    o.Bytes(image.data(), image.size());
    return o.Take();
}

}  // namespace

namespace state {

uint32_t ImageCrc(const uint8_t* image, size_t size) { return ReadDword(image + size - 4); }

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

}  // namespace state

bool SaveState(const std::string& folder, int generation, const Hardware& h, const Content& content) {
    ::mkdir(folder.c_str(), 0700);
    const std::string text = state::ConfigText(generation, h);
    const std::vector<uint8_t> image = EncodeImage(content);
    // The save after the one that wrote the image there now, so that the
    // log of that image never passes for this one's, whatever its bytes.
    uint64_t save = 1;
    uint8_t head[kStateHeader];
    if (std::ifstream old{folder + "/device.img", std::ios::binary}; old.read(reinterpret_cast<char*>(head), sizeof head) &&
                                                                      std::memcmp(head, kStateMagic, sizeof kStateMagic) == 0) {
        save = ReadQword(head + sizeof kStateMagic) + 1;
    }
    const std::vector<uint8_t> file = StateImageFile(save, image);
    const std::vector<uint8_t> log = state::LogHeader(save, state::ImageCrc(image.data(), image.size()));
    return WriteWhole(folder + "/device.cfg", text.data(), text.size()) &&
           WriteWhole(folder + "/device.img", file.data(), file.size()) &&
           WriteWhole(folder + "/device.log", log.data(), log.size());
}

LoadResult LoadState(const std::string& folder, int& generation, Hardware& hardware, Content& content) {
    const std::string imagePath = folder + "/device.img";
    const std::string cfgPath = folder + "/device.cfg";
    if (!Exists(imagePath) && !Exists(cfgPath)) return LoadResult::Empty;
    std::vector<uint8_t> file, cfg;
    Content c;
    if (!state::ReadWhole(imagePath, file) || !state::ReadWhole(cfgPath, cfg)) return LoadResult::Damaged;
    const state::StateImage image = SplitStateImage(file);
    if (!DecodeImage(image.image, image.size, c)) return LoadResult::Damaged;
    Hardware h;
    int gen = 0;
    if (!state::ParseConfig(std::string(cfg.begin(), cfg.end()), gen, h)) return LoadResult::Damaged;
    if (!state::ReplayLog(folder, image, gen, h, c)) return LoadResult::Damaged;
    generation = gen;
    hardware = h;
    content = std::move(c);
    return LoadResult::Loaded;
}

}  // namespace devsim
