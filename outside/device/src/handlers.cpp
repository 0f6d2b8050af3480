// The device's requests: each handler reads its whole payload (anything
// missing or left over is a bad parameter), checks the state, and answers
// or refuses with a device error number.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "devsim/device.h"
#include "plat/clock.h"

namespace devsim {

namespace {

using namespace deverr;

Answer Data(const char* code, std::vector<uint8_t> data) { return {code, std::move(data)}; }

bool IsFolderOf(const File& file, const std::string& folderKey) {
    DevicePath p;
    p.parts = SplitName(file.name);
    return FoldName(p.Parent()) == FoldName(folderKey);
}

std::string LastPart(const std::string& key) { return SplitName(key).back(); }

// Whether the folder that would hold the path is there (the root always is).
bool ParentThere(const Files& files, const DevicePath& path) {
    const std::string parent = path.Parent();
    if (parent.empty()) return true;
    auto it = files.find(parent);
    return it != files.end() && it->second.IsFolder();
}

int FieldIndex(const Schema& schema, const std::string& tag) {
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        if (schema.fields[i].tag == tag) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// ---- Paths and files ----

uint8_t Device::Locate(const std::string& text, DevicePath& path, bool pattern) const {
    if (!ParsePath(text, path, pattern)) return kBadParameter;
    if (path.drive == kCard && !hardware_.cardInserted) return kNoCard;
    return 0;
}

File* Device::FindFile(const DevicePath& path) {
    if (path.parts.empty()) return nullptr;
    Files& files = content_.drives[path.drive];
    auto it = files.find(path.Key());
    return it == files.end() ? nullptr : &it->second;
}

uint8_t Device::CheckRoom(int drive, uint64_t more, uint64_t less) const {
    const uint64_t used = Used(drive);
    return used - std::min(used, less) + more > hardware_.capacity[drive] ? kFull : 0;
}

uint8_t Device::WriteFile(int drive, const std::string& key, uint8_t attribute, std::vector<uint8_t> data) {
    Files& files = content_.drives[drive];
    auto it = files.find(key);
    if (const uint8_t e = CheckRoom(drive, data.size(), it == files.end() ? 0 : it->second.data.size())) return e;
    const std::string name = it == files.end() ? key : it->second.name;
    Resized(drive, it == files.end() ? 0 : it->second.data.size(), data.size());
    files[name] = {name, attribute, Now(), std::move(data)};
    Touch(drive, name);
    changed_ = true;
    return 0;
}

// ---- Device information ----

// "RBS": dword line speed, one the device can run.
Answer Device::SetBaudRate(const Request& request) {
    Cursor c(request.payload);
    const uint32_t bps = c.Dword();
    static const std::set<uint32_t> kSpeeds = {9600, 19200, 38400, 57600, 115200};
    if (!c.Done() || !kSpeeds.count(bps)) return Refuse(kBadParameter);
    return devsim::Confirm();
}

// "RRL": byte length, the password. A device without a password takes any.
Answer Device::Unlock(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> password = c.Block(c.Byte());
    if (!c.Done()) return Refuse(kBadParameter);
    if (!content_.passwordHash.empty()) {
        if (sodium_init() < 0 ||
            crypto_pwhash_str_verify(content_.passwordHash.c_str(),
                                     password.empty() ? "" : reinterpret_cast<const char*>(password.data()),
                                     password.size()) != 0) {
            return Refuse(kWrongPassword);
        }
    }
    locked_ = false;
    return devsim::Confirm();
}

Answer Device::GetDate(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("AGT", Writer().Bytes(Now().data(), 14).Take());
}

// "RST": the date as 14 digits; the device clock keeps running from it.
Answer Device::SetDate(const Request& request) {
    const std::string text(request.payload.begin(), request.payload.end());
    if (!IsValidDate(text)) return Refuse(kBadParameter);
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(6, 2));
    tm.tm_hour = std::stoi(text.substr(8, 2));
    tm.tm_min = std::stoi(text.substr(10, 2));
    tm.tm_sec = std::stoi(text.substr(12, 2));
    tm.tm_isdst = -1;
    const int64_t when = plat::MakeLocalTime(tm);
    if (when == -1) return Refuse(kBadParameter);
    hardware_.clockOffset = when - plat::UnixTime();
    changed_ = true;
    return devsim::Confirm();
}

// "RIG": identification text; version word; model byte; card byte; link
// version (the generation); free main memory in KiB; two zero bytes; five
// bytes of the serial number.
Answer Device::SystemInfo(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    const uint64_t used = Used(kMain);
    const uint64_t freeKiB = (hardware_.capacity[kMain] - std::min<uint64_t>(used, hardware_.capacity[kMain])) / 1024;
    Writer w;
    w.Text("VORLEN " + ModelPrefix(session_.generation))
        .Word(session_.generation == 1 ? 0x0150 : 0x0210)
        .Byte(0x01)
        .Byte(hardware_.cardInserted ? 1 : 0)
        .Byte(static_cast<uint8_t>(session_.generation))
        .Word(static_cast<uint16_t>(std::min<uint64_t>(freeKiB, 0xFFFF)))
        .Byte(0)
        .Byte(0)
        .Bytes(hardware_.serial.data(), 5);
    return Data("AIG", w.Take());
}

Answer Device::DriveList(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ADV", Writer().ZeroText(hardware_.cardInserted ? "F0:|F1:" : "F0:").Take());
}

// "RDF": the drive name; answers "total|free" in bytes.
Answer Device::DriveInfo(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.ZeroText();
    DevicePath path;
    if (!c.Done() || name.size() != 3) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    const uint64_t total = hardware_.capacity[path.drive];
    const uint64_t used = std::min<uint64_t>(Used(path.drive), total);
    char text[48];
    std::snprintf(text, sizeof text, "%llu|%llu", static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(total - used));
    return Data("ADF", Writer().ZeroText(text).Take());
}

Answer Device::Battery(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ABT", Writer().Bytes(hardware_.battery.data(), hardware_.battery.size()).Take());
}

// "RME" unpacks an installed application, "RMR" removes it, "RMI" tells
// "name|version|size|state".
Answer Device::Application(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.ZeroText();
    if (!c.Done() || name.empty()) return Refuse(kBadParameter);
    auto& apps = content_.applications;
    auto it = std::find_if(apps.begin(), apps.end(),
                           [&](const devsim::Application& a) { return FoldName(a.name) == FoldName(name); });
    if (it == apps.end()) return Refuse(kAbsent);
    if (request.code == "RME") {
        it->extracted = true;
        changed_ = true;
        return devsim::Confirm();
    }
    if (request.code == "RMR") {
        apps.erase(it);
        changed_ = true;
        return devsim::Confirm();
    }
    const std::string info =
        it->name + "|" + it->version + "|" + std::to_string(it->size) + "|" + (it->extracted ? "extracted" : "packed");
    return Data("AMI", Writer().ZeroText(info).Take());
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
    const std::string wildcard = path.parts.empty() ? "*.*" : path.parts.back();
    const std::string folder = path.Parent();
    const Files& files = content_.drives[path.drive];
    if (!ParentThere(files, path)) return Refuse(kNotFound);
    std::vector<const File*> found;
    for (const auto& [key, file] : files) {
        if (IsFolderOf(file, folder) && MatchName(wildcard, LastPart(file.name))) found.push_back(&file);
    }
    if (found.size() > 0xFFFF) return Refuse(kStorage);
    Writer w;
    w.Word(static_cast<uint16_t>(found.size()));
    for (const File* f : found) {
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
    if ((attribute ^ file->attribute) & fileattr::kFolder) return Refuse(kBadParameter);
    file->attribute = attribute;
    file->date.assign(date.begin(), date.end());
    Touch(path.drive, file->name);
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::GetFile(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    DevicePath path;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    const File* file = FindFile(path);
    if (!file || file->IsFolder()) return Refuse(kNotFound);
    return Data("AGE", Writer().Dword(static_cast<uint32_t>(file->data.size())).Bytes(file->data.data(), file->data.size()).Take());
}

// "RPT": name, attribute, size, data; replaces a file of that name.
Answer Device::PutFile(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    const uint8_t attribute = c.Byte();
    std::vector<uint8_t> data = c.Block(c.Dword());
    DevicePath path;
    if (!c.Done() || (attribute & fileattr::kFolder)) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    if (path.parts.empty()) return Refuse(kBadParameter);
    if (!ParentThere(content_.drives[path.drive], path)) return Refuse(kNotFound);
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
    const bool sameFile = from.drive == to.drive && FoldName(from.Key()) == FoldName(toKey);
    if (target.count(toKey) && !(sameFile && !copy)) return Refuse(kExists);
    if (copy) {
        if (const uint8_t e = CheckRoom(to.drive, source->data.size())) return Refuse(e);
        Resized(to.drive, 0, source->data.size());
        target[toKey] = {toKey, source->attribute, source->date, source->data};
        Touch(to.drive, toKey);
        changed_ = true;
        return devsim::Confirm();
    }
    if (from.drive != to.drive) return Refuse(kBadParameter);
    const std::string fromKey = FoldName(from.Key()) + "\\";
    if (!sameFile && FoldName(toKey + "\\").rfind(fromKey, 0) == 0) return Refuse(kBadParameter);   // into itself
    // The entry and, for a folder, everything inside it.
    Files& files = content_.drives[from.drive];
    const size_t cut = from.Key().size();
    std::vector<std::string> moving;
    for (const auto& [key, file] : files) {
        const std::string folded = FoldName(key);
        if (folded == FoldName(from.Key()) || folded.rfind(fromKey, 0) == 0) {
            if (toKey.size() + key.size() - cut > kMaxPath) return Refuse(kBadParameter);
            moving.push_back(key);
        }
    }
    std::vector<File> moved;
    for (const std::string& key : moving) {
        auto node = files.extract(key);
        node.mapped().name = toKey + key.substr(cut);
        moved.push_back(std::move(node.mapped()));
    }
    for (const std::string& key : moving) Touch(from.drive, key);
    for (File& f : moved) {
        Touch(from.drive, f.name);
        files[f.name] = std::move(f);
    }
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::DeleteFile(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    DevicePath path;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    const File* file = FindFile(path);
    if (!file || file->IsFolder()) return Refuse(kNotFound);
    Resized(path.drive, file->data.size(), 0);
    content_.drives[path.drive].erase(path.Key());
    Touch(path.drive, path.Key());
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::MakeFolder(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    DevicePath path;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    if (path.parts.empty()) return Refuse(kBadParameter);
    Files& files = content_.drives[path.drive];
    if (files.count(path.Key())) return Refuse(kExists);
    if (!ParentThere(files, path)) return Refuse(kNotFound);
    files[path.Key()] = {path.Key(), fileattr::kFolder, Now(), {}};
    Touch(path.drive, path.Key());
    changed_ = true;
    return devsim::Confirm();
}

Answer Device::RemoveFolder(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.Text();
    DevicePath path;
    if (!c.Done()) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    const File* folder = FindFile(path);
    if (!folder || !folder->IsFolder()) return Refuse(kNotFound);
    Files& files = content_.drives[path.drive];
    const std::string key = path.Key();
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
    if (!file && (mode == 0 || mode == 2)) return Refuse(kNotFound);
    if (!file || mode == 1) {
        if (!ParentThere(content_.drives[path.drive], path)) return Refuse(kNotFound);
        const uint8_t attribute = file ? file->attribute : fileattr::kArchive;
        if (const uint8_t e = WriteFile(path.drive, path.Key(), attribute, {})) return Refuse(e);
        file = FindFile(path);
    }
    if (++nextHandle_ == 0) nextHandle_ = 1;
    handles_[nextHandle_] = {path.drive, file->name, mode,
                             mode == 3 ? static_cast<uint32_t>(file->data.size()) : 0u};
    return Data("AOP", Writer().Dword(nextHandle_).Take());
}

Answer Device::CloseHandle(const Request& request) {
    Cursor c(request.payload);
    const uint32_t handle = c.Dword();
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
    std::vector<uint8_t> data = file->second.data;
    const size_t at = h.mode == 3 ? data.size() : std::min<size_t>(h.position, data.size());
    if (at + bytes.size() > data.size()) data.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    if (const uint8_t e = WriteFile(h.drive, h.name, file->second.attribute, std::move(data))) return Refuse(e);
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
    const int64_t position = base + offset;
    if (position < 0 || position > size) return Refuse(kBadParameter);
    h.position = static_cast<uint32_t>(position);
    return devsim::Confirm();
}

Answer Device::FileAccessInfo(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    Writer w;
    w.Word(static_cast<uint16_t>(content_.fileAccess.size()));
    for (const FileAccess& f : content_.fileAccess) w.Bytes(f.code.data(), 3).Text(f.name);
    return Data("AAI", w.Take());
}

Answer Device::BackUp(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ABK", Image());
}

// "RRT": the whole image; a damaged image changes nothing.
Answer Device::Restore(const Request& request) {
    Content restored;
    if (!DecodeImage(request.payload.data(), request.payload.size(), restored)) return Refuse(kStorage);
    if (!restored.drives[kCard].empty() && !hardware_.cardInserted) return Refuse(kNoCard);
    for (int d = 0; d < kDrives; ++d) {
        if (UsedBytes(restored.drives[d]) > hardware_.capacity[d]) return Refuse(kFull);
    }
    content_ = std::move(restored);
    handles_.clear();
    ForgetFiles();
    changed_ = true;
    return devsim::Confirm();
}

// ---- Databases ----

uint8_t Device::FindDatabase(uint8_t id, const Database*& db, const Schema*& schema) const {
    schema = FindSchema(id);
    if (!schema) return kAbsent;
    const int drive = (id & 0x80) ? kCard : kMain;
    if (drive == kCard && !hardware_.cardInserted) return kNoCard;
    const Files& files = content_.drives[drive];
    auto it = files.find(schema->box);
    if (it == files.end() || it->second.IsFolder()) return kAbsent;
    auto known = decoded_.find(id);
    if (known == decoded_.end()) {
        Database decoded;
        if (!DecodeBox(it->second.data, *schema, id, decoded)) return kStorage;
        known = decoded_.emplace(id, std::move(decoded)).first;
    }
    db = &known->second;
    return 0;
}

uint8_t Device::LoadDatabase(uint8_t id, Database& out, const Schema*& schema) const {
    const Database* db = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return e;
    out = *db;
    return 0;
}

namespace {

// Whether decoding the box written for the database gives the database
// again, as the decoder checks it: ids in order, none twice and none 0,
// known flags, a deleted record without fields, the next id above every id.
bool ReadsBack(const Database& db, const Schema& schema) {
    uint32_t last = 0;
    for (const Record& r : db.records) {
        if (r.id <= last || (r.flags & ~7u)) return false;
        if (r.fields.size() != (r.Deleted() ? 0 : schema.fields.size())) return false;
        last = r.id;
    }
    return db.nextId > last;
}

}  // namespace

uint8_t Device::StoreDatabase(Database db, const Schema& schema) {
    const int drive = (db.id & 0x80) ? kCard : kMain;
    const Files& files = content_.drives[drive];
    auto it = files.find(schema.box);
    const uint8_t attribute = it == files.end() ? fileattr::kArchive : it->second.attribute;
    std::vector<uint8_t> bytes = EncodeBox(db, schema);
    // Records a box cannot hold (more than it has item numbers) are
    // refused: an empty file in its place would lose the database.
    if (bytes.empty()) return kFull;
    const bool keep = ReadsBack(db, schema);
    if (const uint8_t e = WriteFile(drive, schema.box, attribute, std::move(bytes))) return e;
    if (keep) decoded_[db.id] = std::move(db);
    return 0;
}

void Device::ForgetDecoded(int drive, const std::string& key) {
    std::erase_if(decoded_, [&](const auto& entry) {
        const Schema* schema = FindSchema(entry.first);
        const int at = (entry.first & 0x80) ? kCard : kMain;
        return at == drive && (!schema || FoldName(schema->box) == FoldName(key));
    });
}

uint8_t Device::ReadDatabase(uint8_t id, Database& out) const {
    const Schema* schema = nullptr;
    return LoadDatabase(id, out, schema);
}

Answer Device::RecordList(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    std::vector<uint32_t> ids;
    for (const Record& r : db->records) {
        if (!r.Deleted()) ids.push_back(r.id);
    }
    Writer w;
    w.Word(static_cast<uint16_t>(std::min<size_t>(ids.size(), 0xFFFF)));
    for (size_t i = 0; i < ids.size() && i < 0xFFFF; ++i) w.Dword(ids[i]);
    return Data("ALR", w.Take());
}

// "RDR": database, count, ids; every record asked for is answered, a
// record the device does not hold as the dword 0xFFFFFFFF.
Answer Device::GetRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint16_t n = c.Word();
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < n && c.ok(); ++i) ids.push_back(c.Dword());
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    w.Word(n).Word(static_cast<uint16_t>(schema->fields.size()));
    Database::Lookup records(*db);
    for (uint32_t recordId : ids) {
        const Record* r = records.Find(recordId);
        if (!r || r->Deleted()) {
            w.Dword(0xFFFFFFFF);
            continue;
        }
        for (const std::vector<uint8_t>& field : r->fields) {
            w.Dword(static_cast<uint32_t>(field.size())).Bytes(field.data(), field.size());
        }
    }
    return Data("ADR", w.Take());
}

// "RDW": database, count, records {id; one length and its bytes per field
// of the schema}. Id 0 makes a new record; a length of 0xFFFFFFFF leaves
// the field as it is. Writes from the PC set no change flags. The answer
// tells a status and the ids written; the first record the device does not
// hold, or one that does not fit, stops the writing.
Answer Device::PutRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint16_t n = c.Word();
    const Schema* schema = FindSchema(id);
    const size_t fieldCount = schema ? schema->fields.size() : 0;
    struct Incoming {
        uint32_t id = 0;
        std::vector<std::vector<uint8_t>> fields;
        std::vector<bool> given;
    };
    std::vector<Incoming> incoming;
    for (uint16_t i = 0; i < n && c.ok(); ++i) {
        Incoming rec;
        rec.id = c.Dword();
        for (size_t f = 0; f < fieldCount && c.ok(); ++f) {
            const uint32_t length = c.Dword();
            rec.given.push_back(length != 0xFFFFFFFF);
            rec.fields.push_back(length == 0xFFFFFFFF ? std::vector<uint8_t>{} : c.Block(length));
        }
        incoming.push_back(std::move(rec));
    }
    Database db;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    if (!c.Done()) return Refuse(kBadParameter);

    // The room is checked for every record as the box would be with it;
    // the box's size is followed record by record, not laid out again.
    const int drive = (id & 0x80) ? kCard : kMain;
    const uint64_t boxWas = content_.drives[drive].at(schema->box).data.size();
    BoxSize size(db, *schema);
    auto fits = [&] { return size.Bytes() != 0 && CheckRoom(drive, size.Bytes(), boxWas) == 0; };
    uint8_t status = 0;
    std::vector<uint32_t> written;
    for (Incoming& rec : incoming) {
        uint32_t wrote = rec.id;
        if (rec.id == 0) {
            if (db.nextId == 0xFFFFFFFF) {
                status = kFull;
                break;
            }
            Record r;
            r.id = wrote = db.nextId;
            r.fields = std::move(rec.fields);
            size.Add(r);
            if (!fits()) {
                status = kFull;
                break;
            }
            ++db.nextId;
            db.records.push_back(std::move(r));
        } else {
            Record* r = db.Find(rec.id);
            if (!r || r->Deleted()) {
                status = kNotFound;
                break;
            }
            Record changed = *r;
            for (size_t f = 0; f < fieldCount; ++f) {
                if (rec.given[f]) changed.fields[f] = std::move(rec.fields[f]);
            }
            size.Change(*r, changed);
            if (!fits()) {
                status = kFull;
                break;
            }
            *r = std::move(changed);
        }
        written.push_back(wrote);
    }
    if (!written.empty()) {
        if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    }
    Writer w;
    w.Byte(status).Byte(0).Byte(0).Byte(0).Word(static_cast<uint16_t>(written.size()));
    for (uint32_t recordId : written) w.Dword(recordId);
    return Data("ADW", w.Take());
}

// "RDD": database, count, ids; count 0 deletes every record. The PC's
// deletions leave no deleted-record entry; deleting one removes such an
// entry the device kept. An id the device does not hold refuses the whole
// request.
Answer Device::DeleteRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint16_t n = c.Word();
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < n && c.ok(); ++i) ids.push_back(c.Dword());
    if (!c.Done()) return Refuse(kBadParameter);
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    if (ids.empty()) {
        std::erase_if(db.records, [](const Record& r) { return !r.Deleted(); });
    } else {
        for (uint32_t recordId : ids) {
            if (!db.Find(recordId)) return Refuse(kNotFound);
        }
        const std::set<uint32_t> gone(ids.begin(), ids.end());
        std::erase_if(db.records, [&](const Record& r) { return gone.count(r.id) != 0; });
    }
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    return devsim::Confirm();
}

// "RDI": database, list flags (1 tags, 2 types, 4 names).
Answer Device::DBInfo(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t flags = c.Byte() & 7;
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    w.Bytes(schema->attributes.data(), 4).Word(static_cast<uint16_t>(schema->fields.size())).Byte(flags);
    if (flags & 1) {
        for (const FieldDef& f : schema->fields) w.Bytes(f.tag.data(), 4);
    }
    if (flags & 2) {
        for (const FieldDef& f : schema->fields) w.Byte(f.type);
    }
    if (flags & 4) {
        for (const FieldDef& f : schema->fields) w.Text(f.name);
    }
    return Data("ADI", w.Take());
}

// "RFT": count, database ids, ten zero bytes; the format of each database
// (0 when the device does not have it).
Answer Device::DBFormat(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> ids = c.Block(c.Byte());
    const std::vector<uint8_t> zeros = c.Block(10);
    if (!c.Done() || std::any_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b != 0; })) {
        return Refuse(kBadParameter);
    }
    Writer w;
    w.Byte(static_cast<uint8_t>(ids.size()));
    for (uint8_t id : ids) {
        const Database* db = nullptr;
        const Schema* schema = nullptr;
        w.Byte(FindDatabase(id, db, schema) == 0 ? static_cast<uint8_t>(session_.generation) : 0);
    }
    return Data("AFT", w.Take());
}

// ---- Synchronisation state ----

// "RSY": database, kinds; one list per kind asked for, new (1), modified
// (2), deleted (4).
Answer Device::SyncList(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t kinds = c.Byte();
    if (!c.Done() || (kinds & ~7u)) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    for (const uint8_t kind : {recflag::kNew, recflag::kModified, recflag::kDeleted}) {
        if (!(kinds & kind)) continue;
        std::vector<uint32_t> ids;
        for (const Record& r : db->records) {
            if (r.flags & kind) ids.push_back(r.id);
        }
        w.Byte(kind).Word(static_cast<uint16_t>(std::min<size_t>(ids.size(), 0xFFFF)));
        for (size_t i = 0; i < ids.size() && i < 0xFFFF; ++i) w.Dword(ids[i]);
    }
    return Data("ASY", w.Take());
}

// "RDS": database, kinds, count, ids (count 0: every record). Clears the
// flags of those kinds; kind 4 drops the deleted records' entries.
Answer Device::CleanUp(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t kinds = c.Byte();
    const uint16_t n = c.Word();
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < n && c.ok(); ++i) ids.push_back(c.Dword());
    if (!c.Done() || (kinds & ~7u)) return Refuse(kBadParameter);
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    for (uint32_t recordId : ids) {
        if (!db.Find(recordId)) return Refuse(kNotFound);
    }
    const std::set<uint32_t> chosen(ids.begin(), ids.end());
    for (Record& r : db.records) {
        if (chosen.empty() || chosen.count(r.id)) r.flags &= static_cast<uint8_t>(~(kinds & 3));
    }
    if (kinds & recflag::kDeleted) {
        std::erase_if(db.records, [&](const Record& r) { return r.Deleted() && (chosen.empty() || chosen.count(r.id)); });
    }
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    return devsim::Confirm();
}

Answer Device::GetSyncTime(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ATG", Writer().Bytes(content_.syncTime.data(), 14).Take());
}

Answer Device::SetSyncTime(const Request& request) {
    const std::string text(request.payload.begin(), request.payload.end());
    if (!IsValidDate(text)) return Refuse(kBadParameter);
    content_.syncTime = text;
    changed_ = true;
    return devsim::Confirm();
}

// "RMG": count, database ids; the device id, the partner's id, the
// contract name, and the mode of each database asked for.
Answer Device::ContractInfo(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> ids = c.Block(c.Byte());
    if (!c.Done()) return Refuse(kBadParameter);
    const Contract& k = content_.contract;
    Writer w;
    w.Bytes(k.deviceId.data(), 8).Bytes(k.targetId.data(), 8).Bytes(k.name.data(), 32);
    for (uint8_t id : ids) {
        auto it = k.modes.find(id);
        w.Byte(it == k.modes.end() ? 0 : it->second);
    }
    return Data("AMG", w.Take());
}

// "RMS": the partner's 8-byte id and a 32-byte name; all zero revokes the
// contract. A device without an id of its own takes its serial number at
// its first partner.
Answer Device::SetContract(const Request& request) {
    if (request.payload.size() != 40) return Refuse(kBadParameter);
    Contract& k = content_.contract;
    const bool revoke = std::all_of(request.payload.begin(), request.payload.end(), [](uint8_t b) { return b == 0; });
    if (revoke) {
        k.targetId = {};
        k.name = {};
        k.modes.clear();
    } else {
        std::copy_n(request.payload.begin(), 8, k.targetId.begin());
        std::copy_n(request.payload.begin() + 8, 32, k.name.begin());
        if (std::all_of(k.deviceId.begin(), k.deviceId.end(), [](uint8_t b) { return b == 0; })) {
            k.deviceId = hardware_.serial;
        }
    }
    changed_ = true;
    return devsim::Confirm();
}

// "RSS": count, {database id; mode 0 or 1}; each database must be there.
Answer Device::SetSyncMode(const Request& request) {
    Cursor c(request.payload);
    const uint8_t n = c.Byte();
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (uint8_t i = 0; i < n && c.ok(); ++i) {
        const uint8_t id = c.Byte();
        pairs.emplace_back(id, c.Byte());
    }
    if (!c.Done()) return Refuse(kBadParameter);
    for (const auto& [id, mode] : pairs) {
        const Database* db = nullptr;
        const Schema* schema = nullptr;
        if (mode > 1) return Refuse(kBadParameter);
        if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    }
    for (const auto& [id, mode] : pairs) {
        if (mode) {
            content_.contract.modes[id] = mode;
        } else {
            content_.contract.modes.erase(id);
        }
    }
    changed_ = true;
    return devsim::Confirm();
}

// ---- Edits on the device ----

namespace {

// The device stamps a record its owner changes with its clock, in the
// schema's modification field (when it has one).
void StampRecord(const Schema& schema, Record& r, const std::string& now, const std::string& given) {
    for (size_t f = 0; f < schema.fields.size() && f < r.fields.size(); ++f) {
        const std::string& tag = schema.fields[f].tag;
        if ((tag != "MDTM" && tag != "LMTM") || tag == given || now.size() < 14) continue;
        const auto packed = PackDate(std::stoi(now.substr(0, 4)), std::stoi(now.substr(4, 2)), std::stoi(now.substr(6, 2)),
                                     std::stoi(now.substr(8, 2)), std::stoi(now.substr(10, 2)), std::stoi(now.substr(12, 2)));
        r.fields[f].assign(packed.begin(), packed.end());
    }
}

// The id of a record the owner adds: the next one counted. Once the count
// has reached the top (0xFFFFFFFF is no record's id: a read answers it for
// a record the device does not hold) it stays there, and a new record takes
// the lowest id that no record holds, a deleted record's entry included;
// at: its place in the id order. False when no id is left.
bool NewRecordId(Database& db, uint32_t& id, size_t& at) {
    constexpr uint32_t kTop = 0xFFFFFFFF;
    if (db.nextId != kTop) {
        id = db.nextId++;
        at = db.records.size();
        return true;
    }
    uint32_t free = 1;
    for (at = 0; at < db.records.size() && db.records[at].id == free; ++at) free = db.records[at].id + 1;
    if (free == 0 || free == kTop) return false;
    id = free;
    return true;
}

}  // namespace

uint8_t Device::AddRecord(uint8_t id, const std::map<std::string, std::vector<uint8_t>>& fields, uint32_t* newId) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record r;
    size_t at = db.records.size();
    if (!NewRecordId(db, r.id, at)) return kFull;
    r.flags = recflag::kNew;
    for (const FieldDef& f : schema->fields) r.fields.push_back(f.type == 9 ? std::vector<uint8_t>{0} : std::vector<uint8_t>{});
    StampRecord(*schema, r, Now(), fields.count("MDTM") ? "MDTM" : fields.count("LMTM") ? "LMTM" : "");
    for (const auto& field : fields) {
        const int index = FieldIndex(*schema, field.first);
        if (index < 0) return kBadParameter;
        r.fields[static_cast<size_t>(index)] = field.second;
    }
    const uint32_t made = r.id;
    db.records.insert(db.records.begin() + static_cast<std::ptrdiff_t>(at), std::move(r));
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return e;
    if (newId) *newId = made;
    return 0;
}

uint8_t Device::EditRecord(uint8_t id, uint32_t recordId, const std::string& tag, const std::vector<uint8_t>& value) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record* r = db.Find(recordId);
    if (!r || r->Deleted()) return kNotFound;
    const int index = FieldIndex(*schema, tag);
    if (index < 0) return kBadParameter;
    StampRecord(*schema, *r, Now(), tag);
    r->fields[static_cast<size_t>(index)] = value;
    if (!(r->flags & recflag::kNew)) r->flags |= recflag::kModified;
    return StoreDatabase(std::move(db), *schema);
}

// A record the PC has never seen goes without trace; any other is kept as
// a deleted-record entry until the PC cleans it up.
uint8_t Device::RemoveRecord(uint8_t id, uint32_t recordId) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record* r = db.Find(recordId);
    if (!r || r->Deleted()) return kNotFound;
    if (r->flags & recflag::kNew) {
        std::erase_if(db.records, [&](const Record& x) { return x.id == recordId; });
    } else {
        r->flags = recflag::kDeleted;
        r->fields.clear();
    }
    return StoreDatabase(std::move(db), *schema);
}

}  // namespace devsim
