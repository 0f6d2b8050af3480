// The device's requests about files: listing, reading, writing, renaming,
// copying and deleting files and folders, file handles, the backup image.
// Invariant: a file is never put where its folder is missing (ParentThere),
// and every path is checked before use (Locate).
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "devsim/device.h"
#include "plat/clock.h"
#include "reply.h"

namespace devsim {

namespace {

using namespace deverr;

// True only for direct children: "DOCS\A.TXT" is in "DOCS", "DOCS\SUB\B.TXT" is not. An empty
// folderKey stands for the root.
bool IsFolderOf(const File& file, const std::string& folderKey) {
    DevicePath p;
    p.parts = SplitName(file.name);
    return FoldName(p.Parent()) == FoldName(folderKey);
}

// Needs a name with at least one part. Stored names have one, because the handlers refuse to
// create an entry for the root.
std::string LastPart(const std::string& key) { return SplitName(key).back(); }

// Whether the folder that would hold the path is there (the root always is).
bool ParentThere(const Files& files, const DevicePath& path) {
    const std::string parent = path.Parent();
    if (parent.empty()) return true;
    auto it = files.find(parent);
    // A plain file of that name does not count as a parent.
    return it != files.end() && it->second.IsFolder();
}

}  // namespace

// ---- Paths and files ----

uint8_t Device::Locate(const std::string& text, DevicePath& path, bool pattern) const {
    // The result is an error number or 0, so callers can write "if (const uint8_t e = ...) return
    // Refuse(e)".
    if (!ParsePath(text, path, pattern)) return kBadParameter;
    // The content of the card stays in content_ while the card is out; this test is what hides it
    // from requests by path.
    if (path.drive == kCard && !hardware_.cardInserted) return kNoCard;
    return 0;
}

// For requests whose payload is one name and nothing else.
uint8_t Device::NamedPath(const Request& request, DevicePath& path) const {
    Cursor c(request.payload);
    const std::string name = c.Text();
    if (!c.Done()) return kBadParameter;
    return Locate(name, path);
}

File* Device::FindFile(const DevicePath& path) {
    // The root has no entry in the map, so it is reported as not found. Callers that need to tell
    // it from a missing file test path.parts themselves.
    if (path.parts.empty()) return nullptr;
    Files& files = content_.drives[path.drive];
    auto it = files.find(path.Key());
    return it == files.end() ? nullptr : &it->second;
}

uint8_t Device::CheckRoom(int drive, uint64_t more, uint64_t less) const {
    const uint64_t used = Used(drive);
    // less is what the write frees. With 1000 bytes used, 300 freed and 500 new, 1200 is compared
    // with the capacity, and an exact fit passes. The min keeps the unsigned subtraction from
    // wrapping below zero.
    return used - std::min(used, less) + more > hardware_.capacity[drive] ? kFull : 0;
}

// Creates or replaces a file, with the current time as its date. Nothing changes if room is
// lacking. The folder is not checked here, so callers creating a file must call ParentThere first.
uint8_t Device::WriteFile(int drive, const std::string& key, uint8_t attribute, std::vector<uint8_t> data) {
    Files& files = content_.drives[drive];
    auto it = files.find(key);
    if (const uint8_t e = CheckRoom(drive, data.size(), it == files.end() ? 0 : it->second.data.size())) return e;
    // An existing file keeps the spelling of its name, whatever spelling the request used.
    const std::string name = it == files.end() ? key : it->second.name;
    // Has to run before the assignment below, which overwrites the old size and moves data away.
    Resized(drive, it == files.end() ? 0 : it->second.data.size(), data.size());
    files[name] = {name, attribute, Now(), std::move(data)};
    Touch(drive, name);
    changed_ = true;
    return 0;
}

// ---- Files ----

// "RFI" (names with drive and folders) and "RIF" (bare names): the
// entries of one folder that match the pattern.
Answer Device::FileList(const Request& request) {
    Cursor c(request.payload);
    const std::string pattern = c.Text();
    DevicePath path;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(pattern, path, true)) return Refuse(e);
    // A bare drive lists its root: no parts means the pattern "*.*" and an empty folder.
    const std::string wildcard = path.parts.empty() ? "*.*" : path.parts.back();
    const std::string folder = path.Parent();
    const Files& files = content_.drives[path.drive];
    // A missing folder is an error, while a folder with no match gives a normal answer with count
    // 0.
    if (!ParentThere(files, path)) return Refuse(kNotFound);
    std::vector<const File*> found;
    for (const auto& [key, file] : files) {
        if (IsFolderOf(file, folder) && MatchName(wildcard, LastPart(file.name))) found.push_back(&file);
    }
    // The count is sent as a 16-bit word, so more than 65535 entries cannot be told.
    if (found.size() > 0xFFFF) return Refuse(kStorage);
    Writer w;
    w.Word(static_cast<uint16_t>(found.size()));
    for (const File* f : found) {
        // The entry layout is name, attribute, 32-bit size and the 14 digits of the date; the two
        // request codes differ only in the name and the answer code.
        w.Text(request.code == "RIF" ? LastPart(f->name) : DriveName(path.drive) + f->name)
            .Byte(f->attribute)
            .Dword(static_cast<uint32_t>(f->data.size()))
            .Bytes(f->date.data(), 14);
    }
    return Data(request.code == "RIF" ? "AIF" : "AFI", w.Take());
}

// "RAT": name, attribute, date. The folder bit cannot change.
Answer Device::SetAttribute(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    const uint8_t attribute = c.Byte();
    const std::vector<uint8_t> date = c.Block(14);
    DevicePath path;
    if (!c.Done() || !IsValidDate(std::string(date.begin(), date.end()))) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    File* file = FindFile(path);
    if (!file) return Refuse(kNotFound);
    // The XOR leaves the bits that differ, so this refuses both making a file a folder and making
    // a folder a file.
    if ((attribute ^ file->attribute) & fileattr::kFolder) return Refuse(kBadParameter);
    file->attribute = attribute;
    file->date.assign(date.begin(), date.end());
    Touch(path.drive, file->name);
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::GetFile(const Request& request) {
    DevicePath path;
    if (const uint8_t e = NamedPath(request, path)) return Refuse(e);
    const File* file = FindFile(path);
    // A folder is answered like a missing file, since it has no data to send.
    if (!file || file->IsFolder()) return Refuse(kNotFound);
    return Data("AGE", Writer().Dword(static_cast<uint32_t>(file->data.size())).Bytes(file->data.data(), file->data.size()).Take());
}

// "RPT": name, attribute, size, data; replaces a file of that name.
Answer Device::PutFile(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    const uint8_t attribute = c.Byte();
    // The size comes first and says how many bytes Block takes.
    std::vector<uint8_t> data = c.Block(c.Dword());
    DevicePath path;
    if (!c.Done() || (attribute & fileattr::kFolder)) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    if (path.parts.empty()) return Refuse(kBadParameter);
    if (!ParentThere(content_.drives[path.drive], path)) return Refuse(kNotFound);
    // A file may be replaced but a folder may not: its entry would turn into a file while the
    // files inside still named it as their parent.
    if (const File* existing = FindFile(path); existing && existing->IsFolder()) return Refuse(kExists);
    if (const uint8_t e = WriteFile(path.drive, path.Key(), attribute, std::move(data))) return Refuse(e);
    return devsim::Confirm();
}

// "RNM" renames a file or folder on its drive; "RCP" copies a file, also
// to the other drive.
Answer Device::RenameOrCopy(const Request& request) {
    Cursor c(request.payload);
    const std::string fromName = c.Text();
    const std::string toName = c.Text();
    DevicePath from, to;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(fromName, from)) return Refuse(e);
    if (const uint8_t e = Locate(toName, to)) return Refuse(e);
    if (to.parts.empty()) return Refuse(kBadParameter);
    const bool copy = request.code == "RCP";
    File* source = FindFile(from);
    if (!source || (copy && source->IsFolder())) return Refuse(kNotFound);
    Files& target = content_.drives[to.drive];
    const std::string toKey = to.Key();
    if (!ParentThere(target, to)) return Refuse(kNotFound);
    // Lets a rename change just the spelling of a name, where the target exists but is the source
    // itself. A copy onto itself is still refused.
    const bool sameFile = from.drive == to.drive && FoldName(from.Key()) == FoldName(toKey);
    if (target.count(toKey) && !(sameFile && !copy)) return Refuse(kExists);
    if (copy) {
        // The target does not exist at this point, so the whole size counts as new.
        if (const uint8_t e = CheckRoom(to.drive, source->data.size())) return Refuse(e);
        Resized(to.drive, 0, source->data.size());
        // Adding an entry does not move the others in the map, so source stays valid even when
        // both are on one drive.
        target[toKey] = {toKey, source->attribute, source->date, source->data};
        Touch(to.drive, toKey);
        changed_ = true;
        return devsim::Confirm();
    }
    // Only a copy may cross drives.
    if (from.drive != to.drive) return Refuse(kBadParameter);
    // The closing backslash keeps a rename of "DOCS" from catching "DOCS2\A.TXT".
    const std::string fromKey = FoldName(from.Key()) + "\\";
    // Moving "A" to "A\B" is refused: "A\B\" starts with "A\", and the folder would end up inside
    // itself.
    if (!sameFile && FoldName(toKey + "\\").rfind(fromKey, 0) == 0) return Refuse(kBadParameter);   // into itself
    // The entry and, for a folder, everything inside it.
    Files& files = content_.drives[from.drive];
    // The part of each key after cut is kept behind the new name. Renaming "DOCS" to "OLD" has cut
    // 4 and turns "DOCS\SUB\B.TXT" into "OLD\SUB\B.TXT".
    const size_t cut = from.Key().size();
    // Keys are collected first, because taking entries out during the loop would invalidate its
    // iterator.
    std::vector<std::string> moving;
    for (const auto& [key, file] : files) {
        const std::string folded = FoldName(key);
        if (folded == FoldName(from.Key()) || folded.rfind(fromKey, 0) == 0) {
            // Checked for every entry before the first one moves, so a refusal leaves the folder
            // whole.
            if (toKey.size() + key.size() - cut > kMaxPath) return Refuse(kBadParameter);
            moving.push_back(key);
        }
    }
    // All entries are taken out before any goes back, so a new name cannot meet an old one still
    // waiting to move.
    std::vector<File> moved;
    for (const std::string& key : moving) {
        auto node = files.extract(key);
        node.mapped().name = toKey + key.substr(cut);
        moved.push_back(std::move(node.mapped()));
    }
    // Old and new names are both reported: the old ones are gone, the new ones have appeared. The
    // sizes stay the same, so Resized is not needed.
    for (const std::string& key : moving) Touch(from.drive, key);
    for (File& f : moved) {
        Touch(from.drive, f.name);
        // The index is a copy of the name made before the assignment moves f away.
        files[f.name] = std::move(f);
    }
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::DeleteFile(const Request& request) {
    DevicePath path;
    if (const uint8_t e = NamedPath(request, path)) return Refuse(e);
    const File* file = FindFile(path);
    if (!file || file->IsFolder()) return Refuse(kNotFound);
    // Must come before erase, which destroys the entry that file points to.
    Resized(path.drive, file->data.size(), 0);
    content_.drives[path.drive].erase(path.Key());
    Touch(path.drive, path.Key());
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::MakeFolder(const Request& request) {
    DevicePath path;
    if (const uint8_t e = NamedPath(request, path)) return Refuse(e);
    if (path.parts.empty()) return Refuse(kBadParameter);
    Files& files = content_.drives[path.drive];
    // Refuses any entry of that name, be it a file or a folder.
    if (files.count(path.Key())) return Refuse(kExists);
    if (!ParentThere(files, path)) return Refuse(kNotFound);
    // A folder has no data, so neither CheckRoom nor Resized is involved.
    files[path.Key()] = {path.Key(), fileattr::kFolder, Now(), {}};
    Touch(path.drive, path.Key());
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::RemoveFolder(const Request& request) {
    DevicePath path;
    if (const uint8_t e = NamedPath(request, path)) return Refuse(e);
    const File* folder = FindFile(path);
    if (!folder || !folder->IsFolder()) return Refuse(kNotFound);
    Files& files = content_.drives[path.drive];
    const std::string key = path.Key();
    // Looking at direct children is enough: since every entry has its parent folder, anything
    // deeper implies one.
    if (std::any_of(files.begin(), files.end(), [&](const auto& entry) { return IsFolderOf(entry.second, key); })) {
        return Refuse(kStorage);   // not empty
    }
    files.erase(key);
    Touch(path.drive, key);
    changed_ = true;
    return devsim::Confirm();
}

// "ROP": mode byte (0 read, 1 create or truncate, 2 read and write, 3
// append), name; answers a handle that is never 0.
Answer Device::OpenHandle(const Request& request) {
    Cursor c(request.payload);
    const uint8_t mode = c.Byte();
    const std::string name = c.Text();
    DevicePath path;
    if (!c.Done() || mode > 3) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    if (path.parts.empty()) return Refuse(kBadParameter);
    File* file = FindFile(path);
    if (file && file->IsFolder()) return Refuse(kNotFound);
    // Modes 1 and 3 go on and create the file; reading modes need it to be there.
    if (!file && (mode == 0 || mode == 2)) return Refuse(kNotFound);
    if (!file || mode == 1) {
        if (!ParentThere(content_.drives[path.drive], path)) return Refuse(kNotFound);
        // Truncating keeps the attribute of the file; a new one gets kArchive.
        const uint8_t attribute = file ? file->attribute : fileattr::kArchive;
        if (const uint8_t e = WriteFile(path.drive, path.Key(), attribute, {})) return Refuse(e);
        // For a new file the pointer was still null, so it is looked up again.
        file = FindFile(path);
    }
    // When the counter wraps round to 0 it goes on to 1.
    if (++nextHandle_ == 0) nextHandle_ = 1;
    // The handle keeps drive and name, not a pointer. If the file is deleted or renamed, later
    // requests fail to find it and are refused.
    handles_[nextHandle_] = {path.drive, file->name, mode,
                             mode == 3 ? static_cast<uint32_t>(file->data.size()) : 0u};
    return Data("AOP", Writer().Dword(nextHandle_).Take());
}

Answer Device::CloseHandle(const Request& request) {
    Cursor c(request.payload);
    const uint32_t handle = c.Dword();
    // erase answers how many handles it removed, so 0 means an unknown one. A malformed payload is
    // caught first and closes nothing.
    if (!c.Done() || !handles_.erase(handle)) return Refuse(kBadParameter);
    return devsim::Confirm();
}

// "RFR": handle, length; the answer is the data, up to the length (none at
// the end of the file).
Answer Device::ReadHandle(const Request& request) {
    Cursor c(request.payload);
    const uint32_t handle = c.Dword();
    const uint32_t length = c.Dword();
    auto it = handles_.find(handle);
    if (!c.Done() || it == handles_.end()) return Refuse(kBadParameter);
    OpenFile& h = it->second;
    auto file = content_.drives[h.drive].find(h.name);
    if (file == content_.drives[h.drive].end()) return Refuse(kBadParameter);
    const std::vector<uint8_t>& data = file->second.data;
    // The file may have become shorter since the last use, so the position is clamped first. With
    // 10 bytes, position 8 and length 5, start is 8, n is 2 and the new position 10; the next read
    // gives nothing.
    const size_t start = std::min<size_t>(h.position, data.size());
    const size_t n = std::min<size_t>(length, data.size() - start);
    h.position = static_cast<uint32_t>(start + n);
    return Data("AFR", std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start),
                                            data.begin() + static_cast<std::ptrdiff_t>(start + n)));
}

// "RFW": handle, length, data; an append handle writes at the end.
Answer Device::WriteHandle(const Request& request) {
    Cursor c(request.payload);
    const uint32_t handle = c.Dword();
    const std::vector<uint8_t> bytes = c.Block(c.Dword());
    auto it = handles_.find(handle);
    if (!c.Done() || it == handles_.end() || it->second.mode == 0) return Refuse(kBadParameter);
    OpenFile& h = it->second;
    auto file = content_.drives[h.drive].find(h.name);
    if (file == content_.drives[h.drive].end()) return Refuse(kBadParameter);
    // Works on a copy, so a write refused for lack of room leaves the file as it was.
    std::vector<uint8_t> data = file->second.data;
    // Append ignores the position and uses the current end, even if another handle has made the
    // file longer.
    const size_t at = h.mode == 3 ? data.size() : std::min<size_t>(h.position, data.size());
    // Grows only when the write passes the end: 5 bytes at 8 in a file of 10 make it 13, while 5
    // bytes at 2 overwrite in place and the tail stays.
    if (at + bytes.size() > data.size()) data.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    if (const uint8_t e = WriteFile(h.drive, h.name, file->second.attribute, std::move(data))) return Refuse(e);
    // Moves only after the write has succeeded.
    h.position = static_cast<uint32_t>(at + bytes.size());
    return devsim::Confirm();
}

// "RFS": handle, offset (signed), origin 0 start, 1 position, 2 end; the
// position stays within the file.
Answer Device::SeekHandle(const Request& request) {
    Cursor c(request.payload);
    const uint32_t handle = c.Dword();
    const auto offset = static_cast<int32_t>(c.Dword());
    const uint8_t origin = c.Byte();
    auto it = handles_.find(handle);
    if (!c.Done() || origin > 2 || it == handles_.end()) return Refuse(kBadParameter);
    OpenFile& h = it->second;
    auto file = content_.drives[h.drive].find(h.name);
    if (file == content_.drives[h.drive].end()) return Refuse(kBadParameter);
    const int64_t size = static_cast<int64_t>(file->second.data.size());
    const int64_t base = origin == 0 ? 0 : origin == 1 ? h.position : size;
    // In 64 bits the sum of an unsigned 32-bit position and a signed offset cannot overflow. For a
    // file of 100 bytes, origin 2 with offset -10 gives 90; offset 1 gives 101 and is refused,
    // while 100 itself is allowed.
    const int64_t position = base + offset;
    if (position < 0 || position > size) return Refuse(kBadParameter);
    h.position = static_cast<uint32_t>(position);
    return devsim::Confirm();
}

Answer Device::FileAccessInfo(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    Writer w;
    w.Word(static_cast<uint16_t>(content_.fileAccess.size()));
    // An entry is the first three bytes of the code, without a length, then the name as a text.
    for (const FileAccess& f : content_.fileAccess) w.Bytes(f.code.data(), 3).Text(f.name);
    return Data("AAI", w.Take());
}

Answer Device::BackUp(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    // The image is the one Restore takes back through DecodeImage.
    return Data("ABK", Image());
}

// "RRT": the whole image; a damaged image changes nothing.
Answer Device::Restore(const Request& request) {
    // Decoded into a local and checked in full before content_ is replaced; every refusal below
    // leaves the device alone.
    Content restored;
    if (!DecodeImage(request.payload.data(), request.payload.size(), restored)) return Refuse(kStorage);
    // An image with an empty card part can be restored without a card.
    if (!restored.drives[kCard].empty() && !hardware_.cardInserted) return Refuse(kNoCard);
    for (int d = 0; d < kDrives; ++d) {
        // Each drive is measured against the present hardware, since the image may come from a
        // device with more room.
        if (UsedBytes(restored.drives[d]) > hardware_.capacity[d]) return Refuse(kFull);
    }
    content_ = std::move(restored);
    // Open handles name files of the old content, so they are dropped with it.
    handles_.clear();
    ForgetFiles();
    changed_ = true;
    return devsim::Confirm();
}

}  // namespace devsim
