// The change log of the state folder ("device.log") and StateKeeper, which
// keeps a device in its folder change by change.
//
// ---- The folder's files ----
// "device.cfg": the configuration text (config.cpp).
// "device.img": "VSIMSTA2", the number of the save that wrote it (u64, one
//   more at every whole save), the configuration text of that save
//   (length u32, bytes) and the backup image (image.cpp); older folders
//   hold "VSIMSTA1" with the number and image only, or the image alone
//   (number 0), and take their configuration from "device.cfg".
// "device.log": the changes made since "device.img" was written:
//   "VSIMLOG2", the number of the image's save (u64) and the CRC-32 of the
//   image it follows (its last four bytes), then records: length(u32) body
//   crc32(u32), the body a kind byte and
//   kChange: one save's changes, each length(u32) and a body of a kind below
//   kPut: drive(u8) name attribute(u8) date[14] size(u32) data
//   kRemove: drive(u8) name
//   kRest: the configuration text, then an image of the content without files
//   A log of an image without a number ("VSIMLOG1" and the CRC) holds the
//   three last kinds, each a record of its own.
//
// ---- Crash rules: what a crash at any moment leaves ----
// 1. A whole file is written beside (".new"), synced and renamed over the
//    old one: a crash leaves the old file or the new one, never a part.
// 2. A whole save (SaveState) writes "device.img" (which carries the
//    save's configuration), "device.cfg" (the same configuration, to read),
//    then a fresh "device.log". The image is the save's one commit point:
//    the configuration it carries wins over "device.cfg", so a crash before
//    or after it leaves the old state or the new one, never the one's
//    content under the other's configuration. The log names the save and
//    the CRC of the image it follows, and each whole save numbers its image
//    one more than the image it replaces, so a log left by a crash before
//    the fresh one is in place is stale and left out, whatever bytes the
//    two images hold.
// 3. A later save appends one record holding all its changes, in one write
//    synced to disk. Every record carries its length and CRC: one cut short
//    or damaged ends the log and is cut off at the next load, so that later
//    records follow good ones. A crash while appending loses that save's
//    changes, all of them; what was kept before stays.
// 4. A file renamed to another letter case is a removal and a put in the
//    same record: a crash keeps the old name.
// 5. An append that fails leaves what the log holds unknown: the save
//    writes the folder whole instead (rule 2). Once the log outgrows twice
//    the image and 1 MiB, the next save writes the folder whole too.
// 6. Each record states what a part of the device now is (a file, or all
//    but the files), so the records apply in order on top of the image and
//    give the device of the last good save; the device the log leaves must
//    read as a device, or the folder is damaged.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "devsim/bytes.h"
#include "state.h"

namespace devsim {

namespace {

constexpr char kLogMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '2'};
constexpr char kOldLogMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '1'};
enum : uint8_t { kPut = 1, kRemove = 2, kRest = 3, kChange = 4 };

void AddRecord(Writer& log, const Writer& body) {
    log.Dword(static_cast<uint32_t>(body.Data().size()));
    log.Bytes(body.Data().data(), body.Data().size());
    log.Dword(state::Crc32(body.Data().data(), body.Data().size()));
}

Content WithoutFiles(const Content& c) {
    Content rest;
    rest.applications = c.applications;
    rest.fileAccess = c.fileAccess;
    rest.contract = c.contract;
    rest.syncTime = c.syncTime;
    rest.passwordHash = c.passwordHash;
    return rest;
}

bool SameRest(const Content& a, const Content& b) {
    return a.applications == b.applications && a.fileAccess == b.fileAccess && a.contract == b.contract &&
           a.syncTime == b.syncTime && a.passwordHash == b.passwordHash;
}

// Applies one record's body; false when it cannot be read.
bool ApplyRecord(const uint8_t* data, size_t size, int& generation, Hardware& hardware, Content& content) {
    Cursor in(data, size);
    const uint8_t kind = in.Byte();
    if (kind == kChange) {
        while (in.ok() && in.Position() < size) {
            const uint32_t part = in.Dword();
            if (!in.Has(part) || part == 0 || data[in.Position()] == kChange ||
                !ApplyRecord(data + in.Position(), part, generation, hardware, content)) {
                return false;
            }
            in.Skip(part);
        }
        return in.Done();
    }
    if (kind == kPut || kind == kRemove) {
        const uint8_t drive = in.Byte();
        File f;
        f.name = in.Text(kMaxPath);
        if (kind == kPut) {
            f.attribute = in.Byte();
            f.date.resize(14);
            in.Copy(f.date.data(), 14);
            f.data = in.Block(in.Dword());
        }
        if (!in.Done() || drive >= kDrives) return false;
        Files& files = content.drives[drive];
        files.erase(f.name);
        if (kind == kPut) {
            const std::string key = f.name;
            files.emplace(key, std::move(f));
        }
        return true;
    }
    if (kind != kRest) return false;
    const uint32_t textSize = in.Dword();
    if (!in.Has(textSize)) return false;
    const std::string text(reinterpret_cast<const char*>(data) + in.Position(), textSize);
    in.Skip(textSize);
    const std::vector<uint8_t> image = in.Block(in.Dword());
    Content rest;
    if (!in.Done() || !state::ParseConfig(text, generation, hardware) || !DecodeImage(image.data(), image.size(), rest)) {
        return false;
    }
    for (int d = 0; d < kDrives; ++d) rest.drives[d] = std::move(content.drives[d]);
    content = std::move(rest);
    return true;
}

}  // namespace

namespace state {

std::vector<uint8_t> LogHeader(uint64_t save, uint32_t imageCrc) {
    Writer o;
    o.Bytes(kLogMagic, sizeof kLogMagic);
    o.Qword(save);
    o.Dword(imageCrc);
    return o.Take();
}

// A record cut short is cut off the file, so that later records follow
// good ones (crash rule 3).
bool ReplayLog(const std::string& folder, const StateImage& image, int& generation, Hardware& hardware,
               Content& content) {
    const std::string path = folder + "/device.log";
    std::vector<uint8_t> log;
    if (!ReadWhole(path, log) || log.size() < sizeof kLogMagic) return true;   // no log, or one never finished
    // The log of this very image: the same save's number, the same CRC.
    size_t pos = 0;
    if (std::memcmp(log.data(), kLogMagic, sizeof kLogMagic) == 0) {
        pos = sizeof kLogMagic + 12;
        if (log.size() < pos || image.save == 0 || ReadQword(log.data() + sizeof kLogMagic) != image.save) return true;
    } else if (std::memcmp(log.data(), kOldLogMagic, sizeof kOldLogMagic) == 0) {
        pos = sizeof kOldLogMagic + 4;
        if (log.size() < pos || image.save != 0) return true;
    } else {
        return true;
    }
    if (ReadDword(log.data() + pos - 4) != ImageCrc(image.image, image.size)) return true;   // the log of another image
    bool any = false;
    while (log.size() - pos >= 8) {
        const uint32_t size = ReadDword(log.data() + pos);
        if (size > log.size() - pos - 8) break;
        const uint8_t* body = log.data() + pos + 4;
        if (ReadDword(body + size) != Crc32(body, size)) break;
        if (!ApplyRecord(body, size, generation, hardware, content)) return false;
        pos += 8 + size;
        any = true;
    }
    if (pos != log.size() && ::truncate(path.c_str(), static_cast<off_t>(pos)) != 0) return false;
    if (!any) return true;
    // The whole device as the log leaves it must read as a device.
    const std::vector<uint8_t> whole = EncodeImage(content);
    Content check;
    return DecodeImage(whole.data(), whole.size(), check);
}

}  // namespace state

bool StateKeeper::Save(const std::string& folder, int generation, const Hardware& h, const Content& content,
                       const std::vector<TouchedFile>* touched) {
    if (!known_ || logSize_ > 2 * imageSize_ + (1u << 20)) return SaveWhole(folder, generation, h, content);
    // The save's changes, each a part of the one record it appends.
    Writer change;
    change.Byte(kChange);
    auto part = [&change](const Writer& body) {
        change.Dword(static_cast<uint32_t>(body.Data().size()));
        change.Bytes(body.Data().data(), body.Data().size());
    };
    Writer log;
    const bool restChanged = generation != generation_ || !(h == hardware_) || !SameRest(content, content_);
    if (restChanged) {
        Writer body;
        body.Byte(kRest);
        const std::string text = state::ConfigText(generation, h);
        body.Dword(static_cast<uint32_t>(text.size()));
        body.Bytes(text.data(), text.size());
        const std::vector<uint8_t> rest = EncodeImage(WithoutFiles(content));
        body.Dword(static_cast<uint32_t>(rest.size()));
        body.Bytes(rest.data(), rest.size());
        part(body);
    }
    auto put = [&](int d, const File& f) {
        Writer body;
        body.Byte(kPut);
        body.Byte(static_cast<uint8_t>(d));
        body.Text(f.name);
        body.Byte(f.attribute);
        body.Bytes(f.date.data(), 14);
        body.Dword(static_cast<uint32_t>(f.data.size()));
        body.Bytes(f.data.data(), f.data.size());
        part(body);
    };
    auto remove = [&](int d, const File& f) {
        Writer body;
        body.Byte(kRemove);
        body.Byte(static_cast<uint8_t>(d));
        body.Text(f.name);
        part(body);
    };
    // The files to write again: those listed, or all that differ.
    std::vector<TouchedFile> differ;
    if (!touched) {
        const NameLess less;
        for (int d = 0; d < kDrives; ++d) {
            const Files& now = content.drives[d];
            const Files& was = content_.drives[d];
            auto a = now.begin();
            auto b = was.begin();
            while (a != now.end() || b != was.end()) {
                if (b == was.end() || (a != now.end() && less(a->first, b->first))) {
                    differ.push_back({d, (a++)->first});
                } else if (a == now.end() || less(b->first, a->first)) {
                    differ.push_back({d, (b++)->first});
                } else {
                    if (!(a->second == b->second)) differ.push_back({d, a->first});
                    ++a, ++b;
                }
            }
        }
        touched = &differ;
    }
    std::set<std::pair<int, std::string>> seen;   // a file touched twice is written once
    for (const TouchedFile& t : *touched) {
        if (t.drive < 0 || t.drive >= kDrives || !seen.emplace(t.drive, FoldName(t.key)).second) continue;
        const auto now = content.drives[t.drive].find(t.key);
        const auto was = content_.drives[t.drive].find(t.key);
        const bool inNow = now != content.drives[t.drive].end();
        const bool inWas = was != content_.drives[t.drive].end();
        if (inNow && (!inWas || !(now->second == was->second))) {
            if (inWas && now->second.name != was->second.name) remove(t.drive, was->second);   // a new case
            put(t.drive, now->second);
        } else if (!inNow && inWas) {
            remove(t.drive, was->second);
        }
    }
    if (change.Data().size() == 1) return true;
    AddRecord(log, change);
    const int fd = ::open((folder + "/device.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < log.Data().size()) {
        const ssize_t k = ::write(fd, log.Data().data() + done, log.Data().size() - done);
        if (k <= 0) ok = false;
        else done += static_cast<size_t>(k);
    }
    ok = ok && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        // What the log holds is no longer known: write everything.
        known_ = false;
        return SaveWhole(folder, generation, h, content);
    }
    logSize_ += log.Data().size();
    generation_ = generation;
    hardware_ = h;
    if (restChanged) {
        Content rest = WithoutFiles(content);
        for (int d = 0; d < kDrives; ++d) rest.drives[d] = std::move(content_.drives[d]);
        content_ = std::move(rest);
    }
    for (const TouchedFile& t : *touched) {
        if (t.drive < 0 || t.drive >= kDrives) continue;
        Files& was = content_.drives[t.drive];
        was.erase(t.key);
        const auto now = content.drives[t.drive].find(t.key);
        if (now != content.drives[t.drive].end()) was.emplace(now->first, now->second);
    }
    return true;
}

bool StateKeeper::SaveWhole(const std::string& folder, int generation, const Hardware& h, const Content& content) {
    known_ = false;
    if (!SaveState(folder, generation, h, content)) return false;
    known_ = true;
    generation_ = generation;
    hardware_ = h;
    content_ = content;
    logSize_ = 0;
    imageSize_ = EncodedSize(content);
    return true;
}

uint64_t StateKeeper::EncodedSize(const Content& content) {
    uint64_t size = 0;
    for (const Files& files : content.drives)
        for (const auto& [key, f] : files) size += f.name.size() + f.data.size() + 21;
    return size;
}

}  // namespace devsim
