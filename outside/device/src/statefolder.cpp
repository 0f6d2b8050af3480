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

constexpr char kStateMagic[8] = {'V', 'S', 'I', 'M', 'S', 'T', 'A', '2'};
constexpr char kOldStateMagic[8] = {'V', 'S', 'I', 'M', 'S', 'T', 'A', '1'};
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

// A folder's "device.img": the numbered forms with the configuration
// ("VSIMSTA2") or without it ("VSIMSTA1"), else the image alone. False
// for a configuration that runs past the file.
bool SplitStateImage(const std::vector<uint8_t>& file, state::StateImage& s) {
    s = state::StateImage{};
    s.image = file.data();
    s.size = file.size();
    if (file.size() < kStateHeader) return true;
    const bool withConfig = std::memcmp(file.data(), kStateMagic, sizeof kStateMagic) == 0;
    if (!withConfig && std::memcmp(file.data(), kOldStateMagic, sizeof kOldStateMagic) != 0) return true;
    s.save = ReadQword(file.data() + sizeof kStateMagic);
    size_t at = kStateHeader;
    if (withConfig) {
        if (file.size() - at < 4) return false;
        const uint32_t length = ReadDword(file.data() + at);
        at += 4;
        if (length > file.size() - at) return false;
        s.config.assign(reinterpret_cast<const char*>(file.data() + at), length);
        s.hasConfig = true;
        at += length;
    }
    s.image = file.data() + at;
    s.size = file.size() - at;
    return true;
}

std::vector<uint8_t> StateImageFile(uint64_t save, const std::string& config, const std::vector<uint8_t>& image) {
    Writer o;
    o.Bytes(kStateMagic, sizeof kStateMagic);
    o.Qword(save);
    o.Dword(static_cast<uint32_t>(config.size()));
    o.Bytes(config.data(), config.size());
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
    if (std::ifstream old{folder + "/device.img", std::ios::binary};
        old.read(reinterpret_cast<char*>(head), sizeof head) &&
        (std::memcmp(head, kStateMagic, sizeof kStateMagic) == 0 ||
         std::memcmp(head, kOldStateMagic, sizeof kOldStateMagic) == 0)) {
        save = ReadQword(head + sizeof kStateMagic) + 1;
    }
    // The image carries its configuration and goes first: once it is in
    // place the new state is whole, whatever of the rest a crash stops.
    const std::vector<uint8_t> file = StateImageFile(save, text, image);
    const std::vector<uint8_t> log = state::LogHeader(save, state::ImageCrc(image.data(), image.size()));
    return WriteWhole(folder + "/device.img", file.data(), file.size()) &&
           WriteWhole(folder + "/device.cfg", text.data(), text.size()) &&
           WriteWhole(folder + "/device.log", log.data(), log.size());
}

LoadResult LoadState(const std::string& folder, int& generation, Hardware& hardware, Content& content) {
    const std::string imagePath = folder + "/device.img";
    const std::string cfgPath = folder + "/device.cfg";
    if (!Exists(imagePath) && !Exists(cfgPath)) return LoadResult::Empty;
    std::vector<uint8_t> file, cfg;
    Content c;
    if (!state::ReadWhole(imagePath, file)) return LoadResult::Damaged;
    state::StateImage image;
    if (!SplitStateImage(file, image) || !DecodeImage(image.image, image.size, c)) return LoadResult::Damaged;
    Hardware h;
    int gen = 0;
    // "device.cfg" is read, and a damaged one refused, whichever gives the
    // configuration; an image that carries its own takes that one, so
    // that a configuration written after it (by a save a crash broke
    // off) is not taken with it.
    const bool cfgRead = state::ReadWhole(cfgPath, cfg);
    if (!image.hasConfig && !cfgRead) return LoadResult::Damaged;
    if (cfgRead && !state::ParseConfig(std::string(cfg.begin(), cfg.end()), gen, h)) return LoadResult::Damaged;
    if (image.hasConfig && !state::ParseConfig(image.config, gen, h)) return LoadResult::Damaged;
    if (!state::ReplayLog(folder, image, gen, h, c)) return LoadResult::Damaged;
    generation = gen;
    hardware = h;
    content = std::move(c);
    return LoadResult::Loaded;
}

}  // namespace devsim
