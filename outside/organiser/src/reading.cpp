// The PC organiser's reading of its folder at each opening (translator.h):
// every file of the application's extension is listed, and one whose stamp
// is the one the scan cache kept is served from the cache unopened; every
// other file is read, and kept in the cache once it read whole and was
// settled. Which of the records a reading lists: the filters' and, in a
// synchronisation, the engine's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <string_view>
#include <vector>

#include "plat/clock.h"
#include "translator.h"
#include "win/registry.h"
#include "zones.h"

namespace organiser {
namespace {

// The folders that have held records, so that one that vanishes is not
// taken for an empty one.
constexpr const char* kFoldersKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\MSOl\\Folders";

bool KnownFolder(const std::string& folder) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kFoldersKey, 0, win::KEY_READ, &k) != 0) return false;
    win::DWORD type = 0, size = 0;
    const bool found = win::RegQueryValueEx(k, folder.c_str(), nullptr, &type, nullptr, &size) == 0;
    win::RegCloseKey(k);
    return found;
}

void RememberFolder(const std::string& folder) {
    win::HKEY k = nullptr;
    if (win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, kFoldersKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != 0)
        return;
    const win::DWORD one = 1;
    win::RegSetValueEx(k, folder.c_str(), 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&one), sizeof one);
    win::RegCloseKey(k);
}

// The program that reads the files, as installed: another build may read
// them otherwise.
const char kAnchor = 0;
std::string ModuleStamp() {
    Dl_info info{};
    struct stat st{};
    if (!dladdr(&kAnchor, &info) || !info.dli_fname || stat(info.dli_fname, &st) != 0)
        return "?";
    return std::to_string(st.st_dev) + "/" + std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The zone database that times in other zones are read by.
std::string ZoneDatabaseStamp() {
    const char* dir = std::getenv("TZDIR");
    const fs::path database = dir && *dir ? dir : "/usr/share/zoneinfo";
    std::string out;
    for (const fs::path& p : {database, database / "tzdata.zi"}) {
        struct stat st{};
        if (stat(p.c_str(), &st) == 0)
            out += std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

// A bound is a date within the calendar's range (years 100 to 9999).
bool IsDate(double d) { return d != QS_NO_DATE && d >= -657434.0 && d < 2958466.0; }

// The value of the field a filter names when it has the type, else null.
const Value* FilteredField(const Values& values, const char* id, std::initializer_list<RFIELDTYPE> types) {
    auto it = values.find(id ? id : "");
    if (it == values.end() || std::find(types.begin(), types.end(), it->second.type) == types.end()) return nullptr;
    return &it->second;
}

// A date element applies when a bound is a date and its word is 0; a
// field without a date passes.
bool PassesDate(const Values& values, const tagRDATEFILTER& f) {
    const bool from = IsDate(f.dtFrom), to = IsDate(f.dtTo);
    if (f.nFlag != 0 || (!from && !to)) return true;
    const Value* v = FilteredField(values, f.pszFieldId, {RFT_DATE, RFT_TIME, RFT_DATETIME});
    if (!v || v->date == QS_NO_DATE) return true;
    return !((from && v->date < f.dtFrom) || (to && v->date > f.dtTo));
}

// The field contains the text (word non-zero) or equals it, ignoring case.
bool PassesText(const Values& values, const tagRTEXTFILTER& f) {
    if (!f.pszText || !*f.pszText) return true;
    const Value* v = FilteredField(values, f.pszFieldId, {RFT_STRING});
    if (!v) return true;
    CString text = v->text.c_str(), wanted = f.pszText;
    text.MakeUpper();
    wanted.MakeUpper();
    return f.nFlag != 0 ? text.Find(wanted) >= 0 : text == wanted;
}

bool PassesBool(const Values& values, const tagRBOOLFILTER& f) {
    const Value* v = FilteredField(values, f.pszFieldId, {RFT_BOOL});
    return !v || (v->number != 0) == (f.nValue != 0);
}

template <class Filter, class Test>
bool PassesEach(const Filter* filters, int count, Test test) {
    for (int i = 0; filters && i < count; ++i)
        if (!test(filters[i])) return false;
    return true;
}

}  // namespace

bool OrganiserTranslator::Passes(const Values& v) const {
    return PassesEach(dateFilters_, dateCount_, [&](const tagRDATEFILTER& f) { return PassesDate(v, f); }) &&
           PassesEach(textFilters_, textCount_, [&](const tagRTEXTFILTER& f) { return PassesText(v, f); }) &&
           PassesEach(boolFilters_, boolCount_, [&](const tagRBOOLFILTER& f) { return PassesBool(v, f); });
}

bool OrganiserTranslator::ReadKnown(std::set<std::string>* names) const {
    std::string text;
    if (!ReadFile(folder_ / kStateFolder / kKnownList, &text)) return false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names->insert(line);
    return true;
}

void OrganiserTranslator::LoadKnown(bool readBefore) {
    known_.clear();
    if (!ReadKnown(&known_) && readBefore)
        for (const auto& [id, e] : entries_) known_.insert(id);
}

void OrganiserTranslator::SaveKnown() {
    std::string text, before;
    for (const std::string& name : known_) {
        text += name;
        text += '\n';
    }
    const bool existed = ReadFile(folder_ / kStateFolder / kKnownList, &before);
    if (existed && before == text) return;
    Replace(folder_ / kStateFolder / kKnownList, text, existed);
}

void OrganiserTranslator::NoteKnown(const std::string& name) {
    // Opened at the first name a reading notes, and kept open until it ends.
    if (knownFd_ < 0) {
        const fs::path list = folder_ / kStateFolder / kKnownList;
        knownFd_ = open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (knownFd_ < 0) return;
    }
    // One write: lines noted at once by two processes do not mix. Made
    // beside the reading's work, in order with the copies.
    writes_.Add([fd = knownFd_, line = name + "\n"] { [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size()); });
}

void OrganiserTranslator::EndKnown() {
    WritesDone();
    if (knownFd_ >= 0) close(knownFd_);
    knownFd_ = -1;
}

void OrganiserTranslator::Report(const std::string& file, const std::string& why, const std::string& key) {
    const std::string what = key.empty() ? "The file \"" + Shown(file) + "\""
                                         : "The record \"" + plat::Utf8ToAcp(key) + "\" of the file \"" + Shown(file) + "\"";
    errors_.push_back(what + " cannot be read (" + why + "); it is left as it is. Mend or remove it, then "
                      "synchronise again.");
    Trace("PC organiser: %s\n", errors_.back().c_str());
}

void OrganiserTranslator::WarnLost(const std::string& file, const std::vector<std::string>& lost) {
    std::string texts;
    for (const std::string& t : lost) {
        if (texts.size() > 200) break;
        texts += (texts.empty() ? "\"" : ", \"") + plat::Utf8ToAcp(t) + "\"";
    }
    warnings_.push_back("The file \"" + Shown(file) + "\" holds characters that this installation's code page "
                        "lacks: " + texts + " cross without them; the file keeps them.");
}

void OrganiserTranslator::WarnLeft(const std::string& file, const std::vector<std::string>& left) {
    std::string lines;
    for (const std::string& l : left) lines += (lines.empty() ? "" : "; ") + plat::Utf8ToAcp(l);
    warnings_.push_back("The file \"" + Shown(file) + "\" has lines that cannot be read: " + lines +
                        ". They are left in the file as they are; the rest of it crosses.");
}

void OrganiserTranslator::WarnZones(const std::string& file, const std::vector<std::string>& zones) {
    std::string names;
    for (const std::string& z : zones) names += (names.empty() ? "\"" : ", \"") + plat::Utf8ToAcp(z) + "\"";
    warnings_.push_back("The file \"" + Shown(file) + "\" names time zones that are not known here: " + names +
                        "; the times of its records that name one are read as they are written, without a zone.");
}

std::string OrganiserTranslator::Identity() const {
    std::string id = std::to_string(type_) + "|" + std::to_string(win::GetACP()) + "|" +
                     plat::GetClock()->Zone()->Name() + "|" + ZoneDatabaseStamp() + "|" +
                     detail::ZoneTablesVersion() + "|" + ModuleStamp();
    for (const FieldDef& f : FieldsOf(type_)) id += std::string("|") + f.id + ":" + std::to_string(f.type);
    return id;
}

bool OrganiserTranslator::IsStateFile(const std::string& name) {
    if (name == kKnownList || name == kClockProbe) return true;
    const size_t prefix = std::strlen(kCachePrefix);
    return name.size() > prefix && name.compare(0, prefix, kCachePrefix) == 0 &&
           name.find_first_not_of("0123456789.", prefix) == std::string::npos;
}

void OrganiserTranslator::Replay(const std::string& name, const ScannedFile& file) {
    for (size_t k = 0; k < file.records.size(); ++k) {
        const ScannedFile::Record& r = file.records[k];
        auto [at, fresh] = entries_.try_emplace(r.id.empty() ? IdOf(name, k, r.key) : r.id);
        if (!fresh) continue;
        Entry& e = at->second;
        e.file = name;
        e.key = r.key;
        e.ordinal = k;
        e.values = LazyValues::Packed(r.values);
        e.stamp = r.stamp;
        order_.push_back(&*at);
    }
}

RRETURNCODE OrganiserTranslator::Scan() {
    std::error_code ec;
    const fs::path state = folder_ / kStateFolder;
    if (!fs::is_directory(folder_, ec)) {
        // A folder that held records before is missing, not empty.
        if (fs::exists(folder_, ec))
            return Fail("\"" + folderText_ + "\" is not a folder.");
        if (KnownFolder(folderText_))
            return Fail("The organiser's folder \"" + folderText_ + "\" is missing.");
        if (!fs::create_directories(state, ec))
            return Fail("The organiser's folder \"" + folderText_ + "\" cannot be made.");
    }
    fs::create_directories(state, ec);
    // The file system's time before any file is looked at: a file
    // written after it is stamped later.
    FileSystemTime clock;
    const bool timed = FileSystemNow(state / kClockProbe, &clock);
    std::vector<FolderEntry> listed, kept;
    if (!ListFolder(folder_, &listed)) return Fail("The organiser's folder \"" + folderText_ + "\" cannot be read.");
    // Every name in the folder, and the copies kept: both in the order of
    // their names, so that a file's copy is found by walking the two lists.
    std::vector<const FolderEntry*> sorted;
    sorted.reserve(listed.size());
    for (const FolderEntry& item : listed) sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const FolderEntry* a, const FolderEntry* b) { return a->name < b->name; });
    std::vector<const std::string*> files;
    std::vector<std::string_view> present, copies;
    present.reserve(sorted.size());
    const std::string wanted = std::string(".") + ExtensionOf(type_);
    for (const FolderEntry* item : sorted) {
        // The name's extension as a path has it: from its last dot, unless
        // that is its first character.
        const std::string& name = item->name;
        const size_t dot = name.rfind('.');
        if (item->regular && dot != std::string::npos && dot != 0 && name.size() - dot == wanted.size() &&
            std::equal(wanted.begin(), wanted.end(), name.begin() + static_cast<long>(dot),
                       [](char w, char c) { return w == std::tolower(static_cast<unsigned char>(c)); }))
            files.push_back(&name);
        present.push_back(name);
    }
    ListFolder(state, &kept);
    copies.reserve(kept.size());
    for (const FolderEntry& item : kept)
        if (item.regular) copies.push_back(item.name);
    std::sort(copies.begin(), copies.end());
    entries_.reserve(files.size());
    order_.reserve(files.size());
    identity_ = Identity();
    written_.clear();
    cache_.Load(state / CacheName(), identity_);
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file the cache keeps, whose copy is kept too, is served from the
    // cache when its stamp is the one kept: those stamps are taken first,
    // all together.
    std::vector<const ScannedFile*> known(files.size(), nullptr);
    std::vector<const char*> stamped;
    auto copy = copies.begin();
    for (size_t i = 0; i < files.size() && dir >= 0; ++i) {
        const std::string& name = *files[i];
        while (copy != copies.end() && *copy < name) ++copy;
        if (copy == copies.end() || *copy != name || !(known[i] = cache_.Find(name))) continue;
        stamped.push_back(name.c_str());
    }
    std::vector<FileStamp> stamps;
    std::vector<char> taken;
    StampAll(dir, stamped, &stamps, &taken);
    size_t servedOrKept = 0;  // files the cache holds after the loop
    for (size_t i = 0, next = 0; i < files.size(); ++i) {
        const std::string& name = *files[i];
        FileStamp stamp;
        std::string text;
        bool read = false;
        if (known[i]) {
            const size_t at = next++;
            if (taken[at] && stamps[at] == known[i]->stamp) {
                // One kept unsettled is served only while it holds the
                // bytes it held then.
                bool same = known[i]->settled;
                if (!same) {
                    read = ReadFile(folder_ / name, &text, &stamp);
                    same = read && stamp == known[i]->stamp && text == known[i]->bytes;
                }
                if (same) {
                    Replay(name, *known[i]);
                    if (!known[i]->settled && timed) cache_.Settle(name, clock);
                    ++servedOrKept;
                    continue;
                }
            }
        }
        cache_.Forget(name);
        if (!read && !ReadFile(folder_ / name, &text, &stamp)) {
            if (dir >= 0) close(dir);
            return Fail("The file \"" + Shown(name) + "\" cannot be opened.");
        }
        std::vector<FileRecord> records;
        std::string problem, copy, why;
        bool readable = true;
        const bool copied = ReadFile(state / name, &copy);
        bool keepCopy = false;  // the copy holds a record that no longer reads
        if (ReadRecords(type_, text, &records, &problem)) {
            if (!copied || copy != text) {
                std::vector<std::string> lost, zones, left;
                for (const FileRecord& r : records) {
                    lost.insert(lost.end(), r.lost.begin(), r.lost.end());
                    left.insert(left.end(), r.left.begin(), r.left.end());
                    for (const std::string& z : r.zones)
                        if (std::find(zones.begin(), zones.end(), z) == zones.end()) zones.push_back(z);
                }
                if (!left.empty()) WarnLeft(name, left);
                if (!lost.empty()) WarnLost(name, lost);
                if (!zones.empty()) WarnZones(name, zones);
            }
        } else {
            Report(name, problem);
            readable = false;
            // Never read: not a record yet.
            if (!copied || !ReadRecords(type_, copy, &records, &why)) continue;
        }
        // A file that read whole is kept for the next reading.
        ScannedFile scanned;
        scanned.stamp = stamp;
        bool whole = readable;
        // A record that no longer reads is served as it last read, if
        // it did, so that the other side keeps it.
        std::vector<FileRecord> before;
        bool beforeRead = false;
        for (size_t k = 0; k < records.size(); ++k) {
            FileRecord r = records[k];
            bool recordReadable = readable;
            std::string why = problem;
            if (!r.problem.empty()) {
                whole = false;
                if (readable) Report(name, r.problem, records.size() > 1 ? r.key : std::string());
                if (!beforeRead) beforeRead = copied && ReadRecords(type_, copy, &before, &why);
                // The same record: by its key, else (a key that no longer
                // reads) by its place.
                auto old = std::find_if(before.begin(), before.end(), [&](const FileRecord& b) { return b.key == r.key; });
                if (old == before.end() && k < before.size()) old = before.begin() + static_cast<long>(k);
                if (old == before.end() || !old->problem.empty()) continue;
                keepCopy = true;
                why = r.problem;
                r = *old;
                recordReadable = false;
            }
            Entry e;
            e.file = name;
            e.key = r.key;
            e.ordinal = k;
            e.stamp = Digest(r.digest);
            e.readable = recordReadable;
            e.problem = why;
            std::string id = IdOf(name, k, r.key);
            // Held packed, as the cache keeps them: a first reading of a
            // large folder holds every record at once.
            PackedValues packed(PackValues(r.values));
            if (whole) scanned.records.push_back({e.key, e.stamp, packed, id});
            e.values = LazyValues::Packed(std::move(packed));
            auto [at, fresh] = entries_.try_emplace(std::move(id), std::move(e));
            if (fresh) order_.push_back(&*at);
        }
        bool copyKept = copied && copy == text;
        if (readable && !keepCopy && !copyKept) copyKept = CopyLater(name, text, copied);
        if (whole && copyKept && timed && cache_.Keep(name, std::move(scanned), clock, &text)) ++servedOrKept;
    }
    if (dir >= 0) close(dir);
    WritesDone();
    struct Names {
        const std::vector<std::string_view>& sorted;
        size_t count(std::string_view name) const { return std::binary_search(sorted.begin(), sorted.end(), name); }
    };
    // Files gone since the cache was saved: forgotten.
    if (cache_.Size() != servedOrKept) cache_.KeepOnly(Names{present});
    SaveCache();
    const bool readBefore = KnownFolder(folderText_);
    List(readBefore);
    // Copies of files that are gone go with them.
    auto there = present.begin();
    for (std::string_view name : copies) {
        while (there != present.end() && *there < name) ++there;
        if ((there == present.end() || *there != name) && !IsStateFile(std::string(name))) Remove(state / name);
    }
    trash_.Empty();
    if (!readBefore) RememberFolder(folderText_);
    return RRET_SUCCESS;
}

void OrganiserTranslator::List(bool readBefore) {
    const bool sync = !oneWay_ && mode_ != ROPEN_PREVIEW;
    if (sync && Filtered()) LoadKnown(readBefore);
    if (Filtered()) {
        std::vector<Listed*> listed;
        for (Listed* record : order_)
            if (Passes(record->second.values.Get()) || (sync && known_.count(record->first))) listed.push_back(record);
        order_.swap(listed);
        positionsValid_ = false;
    }
    known_.clear();
    if (sync) {
        std::vector<std::string_view> ids;
        ids.reserve(order_.size());
        for (const Listed* record : order_) ids.push_back(record->first);
        std::sort(ids.begin(), ids.end());
        for (std::string_view id : ids) known_.emplace_hint(known_.end(), id);
    } else if (std::error_code ec; readBefore || fs::exists(folder_ / kStateFolder / kKnownList, ec)) {
        return;
    }
    SaveKnown();
}

}  // namespace organiser
