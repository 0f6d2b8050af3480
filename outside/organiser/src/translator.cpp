// The PC organiser stand-in ("MSOl"): a translator library the engine
// loads, serving contacts (application type 1), schedule (2) and to-do (3)
// from a folder of files, one per record, that any address book or
// calendar program opens: "<name>.vcf" for a contact, "<name>.ics" for an
// event or a to-do. The application's selection is its folder.
//
// A file may hold several records (an address book's export of many
// cards, a calendar of many events). The first record of a file has the
// file's name for its id; each further one the file's name, "#" and its
// key within the file (its UID, or its place when the UID is missing or
// shared). A record's stamp is a digest of its own lines (and of a
// calendar's time zones), so every edit, by hand or by another program, is
// a change at the next run, a new file a new record and a removed file a
// deleted one.
//
// A file that cannot be read (not a card or calendar, a broken encoding, a
// component that does not end) is never deleted or overwritten, and each
// opening says so: "The file ... cannot be read (...)" is among the
// reading's error messages, which the engine lists with the run's errors,
// every run until the file is mended or removed; so is a record that
// cannot cross (an event without a start). The folder keeps, in its hidden
// ".organiser" folder, the last text of each file that did read: an
// unreadable file is served from that copy, unchanged, so the other side
// keeps its record; a write to it is refused with the same message. A file
// never read is left out until it reads. Text of a new or changed file
// that the suite's code page cannot hold is a warning of that reading. A
// folder that was read at an earlier run and is gone fails the opening,
// rather than reporting every record deleted (the folders read are noted
// under the translator's key, "Folders").
//
// The engine's record filters (dates, texts, yes/no fields) narrow what a
// reading lists; they hold for the opening they were handed for. A record
// the engine already knows from a synchronisation stays listed whether or
// not it passes, so that one leaving the filter is never taken for deleted
// (and its counterpart deleted on the other side): the folder's state keeps
// the names of the files that synchronisations listed or wrote.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "mfc/cstring.h"
#include "plat/paths.h"
#include "qssync/translator.h"
#include "qsutil/fields.h"
#include "qsutil/log.h"
#include "qsutil/settings.h"
#include "plat/clock.h"
#include "records.h"
#include "scan.h"
#include "win/codepage.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace organiser {
namespace {

constexpr const char* kStateFolder = ".organiser";
// In the state folder: the files that synchronisations listed or wrote, one
// name a line.
constexpr const char* kKnownList = ".synchronised";
// In the state folder: the files as last read, one cache for each
// application type (".files1", ...), and the file touched to read the file
// system's clock.
constexpr const char* kCachePrefix = ".files";
constexpr const char* kClockProbe = ".clock";
// The folders that have held records, so that one that vanishes is not
// taken for an empty one.
constexpr const char* kFoldersKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\MSOl\\Folders";

template <class... Args>
void Trace(const char* format, Args... args) {
    if (g_bEnableLog) g_pfnLog.load()(1, format, args...);
}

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

std::string Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%zx", static_cast<unsigned long long>(h), bytes.size());
    return text;
}

// With a stamp, the file's stamp before it was read.
bool ReadFile(const fs::path& path, std::string* out, FileStamp* stamp = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    FileStamp own;
    bool ok = StampOf(fd, stamp ? stamp : &own);
    out->clear();
    if (ok) out->reserve(static_cast<size_t>((stamp ? stamp : &own)->size));
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) ok = false;
        if (n > 0) out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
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

// Written beside and renamed, so that a reader never sees half a file.
bool WriteFile(const fs::path& path, const std::string& bytes) {
    fs::path temp = path;
    temp += ".part";
    return WriteBeside(path, temp, bytes);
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

struct Entry {
    std::string file;  // host file name (UTF-8)
    std::string key;   // the record within its file
    size_t ordinal = 0;  // its place among the file's records
    std::string stamp;
    LazyValues values;
    bool readable = true;
    std::string problem;  // why the file does not read
};

// A record's id: its file's name, with its key for all but the file's
// first record.
std::string IdOf(const std::string& file, size_t ordinal, const std::string& key) {
    const std::string id = ordinal == 0 ? file : file + (key[0] == '#' ? "" : "#") + key;
    return plat::Utf8ToAcp(id);
}

class OrganiserTranslator final : public CRTransForwarders<CRRecTranslator> {
public:
    using CRTransForwarders<CRRecTranslator>::GetAppInfo;
    using CRTransForwarders<CRRecTranslator>::Open;

    explicit OrganiserTranslator(uint32_t type) : type_(type) {}
    ~OrganiserTranslator() override { ReleaseFilters(); }

    RRETURNCODE GetAppProperties(uint32_t& flags) override {
        flags = RTRANS_RECORD_APP;
        return RRET_SUCCESS;
    }

    RRETURNCODE GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                           CString& displayName, void*) override {
        if (selection.IsEmpty()) return Fail("No folder is chosen for the organiser's " + Kind() + ".");
        displayName = selection;
        return RRET_SUCCESS;
    }

    // The transfer mode tells a synchronisation, whose records the engine
    // remembers, from a copy one way.
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override {
        RTRANSFERMODE transfer = RTM_NONE;
        if (param) param->GetTransferMode(transfer);
        oneWay_ = transfer == RTM_IMPORT || transfer == RTM_EXPORT;
        return CRTransForwarders<CRRecTranslator>::Open(mode, appInfo, maxRecords, param);
    }

    RRETURNCODE Open(int mode, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO* appInfo, int, PFNUPDATESTATUSINFO,
                     PFNSETAVIMODE, PFNISTRANFERABORTED, void*) override {
        mode_ = mode;
        errors_.clear();
        warnings_.clear();
        entries_.clear();
        order_.clear();
        if (!appInfo || !appInfo->Selection || !*appInfo->Selection)
            return Fail("No folder is chosen for the organiser's " + Kind() + ".");
        folderText_ = appInfo->Selection;
        folder_ = fs::path(plat::HostPath(folderText_));
        if (mode == ROPEN_FIELD_LIST) return RRET_SUCCESS;
        return Scan();
    }

    // The filters were handed for this reading; the next one gets its own,
    // or none when the user took them away.
    RRETURNCODE Close(int mode) override {
        pending_.reset();
        KeepWritten();
        if (mode != ROPEN_FIELD_LIST) ReleaseFilters();
        oneWay_ = false;
        return RRET_SUCCESS;
    }

    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override {
        return TakeHandedFilters(dateFilters_, dateCount_, filters, count);
    }
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override {
        return TakeHandedFilters(textFilters_, textCount_, filters, count);
    }
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override {
        return TakeHandedFilters(boolFilters_, boolCount_, filters, count);
    }

    RRETURNCODE GetFirstErrorMessage(CString& text) override { return Pop(errors_, text); }
    RRETURNCODE GetNextErrorMessage(CString& text) override { return Pop(errors_, text); }
    RRETURNCODE GetFirstWarningMessage(CString& text) override { return Pop(warnings_, text); }
    RRETURNCODE GetNextWarningMessage(CString& text) override { return Pop(warnings_, text); }

    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override {
        field_ = 0;
        return GetNextFieldInfo(id, name, type, flags, order);
    }
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override {
        const auto& fields = FieldsOf(type_);
        if (field_ >= fields.size()) return RRET_NOTHING_DONE;
        const FieldDef& f = fields[field_++];
        id = f.id;
        name = f.name;
        type = f.type;
        flags = 0;
        order = static_cast<unsigned short>(field_);
        return RRET_SUCCESS;
    }

    RRETURNCODE GetRecordCount(int& count) override {
        count = static_cast<int>(order_.size());
        return RRET_SUCCESS;
    }
    RRETURNCODE MoveFirst() override {
        at_ = 0;
        return at_ < order_.size() ? RRET_SUCCESS : RRET_END_OF_RECORDS;
    }
    RRETURNCODE MoveNext() override {
        if (at_ < order_.size()) ++at_;
        return at_ < order_.size() ? RRET_SUCCESS : RRET_END_OF_RECORDS;
    }
    RRETURNCODE GoToRecord(const char* recordId) override {
        auto it = std::find(order_.begin(), order_.end(), recordId ? recordId : "");
        if (it == order_.end()) return RRET_END_OF_RECORDS;
        at_ = static_cast<size_t>(it - order_.begin());
        return RRET_SUCCESS;
    }
    RRETURNCODE GetRecordID(CString& id) override {
        if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
        id = order_[at_].c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE GetModifiedInfo(CString& stamp) override {
        if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
        stamp = entries_.at(order_[at_]).stamp.c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override {
        value = tagRFIELD{};
        if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
        const Values& values = entries_.at(order_[at_]).values.Get();
        auto it = values.find(fieldId ? fieldId : "");
        if (it == values.end()) return Fail(std::string("The organiser has no field \"") + (fieldId ? fieldId : "") + "\".");
        type = it->second.type;
        switch (type) {
        case RFT_STRING: return AllocQuenString(value.pszVal, it->second.text.c_str());
        case RFT_DATE:
        case RFT_TIME: value.date = it->second.date; return RRET_SUCCESS;
        default: value.lVal = it->second.number; return RRET_SUCCESS;
        }
    }

    RRETURNCODE AddNewRecord(const char*) override {
        pending_ = Pending{};
        pending_->values = EmptyValues(type_);
        pending_->isNew = true;
        return RRET_SUCCESS;
    }
    RRETURNCODE EditRecord(const char* recordId) override {
        auto it = entries_.find(recordId ? recordId : "");
        if (it == entries_.end()) return Fail(std::string("The organiser has no record \"") + (recordId ? recordId : "") + "\".");
        if (!it->second.readable) return Refuse(it->second);
        pending_ = Pending{};
        pending_->id = it->first;
        pending_->values = it->second.values.Get();
        return RRET_SUCCESS;
    }
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override {
        if (!pending_) return Fail("No record is being written.");
        auto it = pending_->values.find(fieldId ? fieldId : "");
        if (it == pending_->values.end()) return Fail(std::string("The organiser has no field \"") + (fieldId ? fieldId : "") + "\".");
        Value& v = it->second;
        if (!value) {
            v = Value::Empty(v.type);
            return RRET_SUCCESS;
        }
        switch (v.type) {
        case RFT_STRING: v.text = type == RFT_STRING && value->pszVal ? value->pszVal : ""; break;
        case RFT_DATE:
        case RFT_TIME: v.date = value->date; break;
        default: v.number = value->lVal; break;
        }
        return RRET_SUCCESS;
    }
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override {
        if (!pending_) return Fail("No record is being written.");
        Pending p = std::move(*pending_);
        pending_.reset();
        std::string existing;
        Entry entry;
        if (p.isNew) {
            entry.file = FreeName(NameOf(type_, p.values));
        } else {
            entry = entries_.at(p.id);
            if (!ReadFile(folder_ / entry.file, &existing))
                return Fail("The file \"" + Shown(entry.file) + "\" cannot be opened.");
        }
        const std::string text = WriteRecord(type_, existing, entry.key, p.values, fs::path(entry.file).stem().string());
        if (text.empty()) return Fail("The file \"" + Shown(entry.file) + "\" no longer holds the record.");
        std::error_code ec;
        fs::create_directories(folder_ / kStateFolder, ec);
        if (!WriteFile(folder_ / entry.file, text))
            return Fail("The file \"" + Shown(entry.file) + "\" cannot be written.");
        const bool copied = WriteFile(folder_ / kStateFolder / entry.file, text);
        std::vector<FileRecord> records;
        std::string why;
        const bool read = ReadRecords(type_, text, &records, &why);
        NoteWritten(entry.file, text, read && copied ? &records : nullptr);
        if (read && entry.ordinal < records.size()) {
            const FileRecord& r = records[entry.ordinal];
            entry.key = r.key;
            entry.values = r.problem.empty() ? r.values : p.values;
            entry.stamp = Digest(r.digest);
        } else {
            entry.values = p.values;
            entry.stamp = Digest(text);
        }
        entry.readable = true;
        const std::string id = p.isNew ? IdOf(entry.file, 0, entry.key) : p.id;
        if (!entries_.count(id)) order_.push_back(id);
        if (!oneWay_ && known_.insert(id).second) NoteKnown(id);
        entries_[id] = entry;
        recordId = id.c_str();
        modifiedInfo = entry.stamp.c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE DeleteRecord(const char* recordId) override {
        auto it = entries_.find(recordId ? recordId : "");
        if (it == entries_.end()) return RRET_SUCCESS;  // gone already
        if (!it->second.readable) return Refuse(it->second);
        const Entry gone = it->second;
        NoteWritten(gone.file, {}, nullptr);
        std::string text, left;
        bool others = false;
        if (ReadFile(folder_ / gone.file, &text)) left = RemoveRecord(type_, text, gone.key, &others);
        std::error_code ec;
        if (others && !left.empty()) {
            if (!WriteFile(folder_ / gone.file, left))
                return Fail("The file \"" + Shown(gone.file) + "\" cannot be written.");
            WriteFile(folder_ / kStateFolder / gone.file, left);
        } else {
            fs::remove(folder_ / gone.file, ec);
            if (ec) return Fail("The file \"" + Shown(gone.file) + "\" cannot be deleted.");
            fs::remove(folder_ / kStateFolder / gone.file, ec);
        }
        order_.erase(std::remove(order_.begin(), order_.end(), it->first), order_.end());
        entries_.erase(it);
        at_ = std::min(at_, order_.size());
        if (others) Rekey(gone.file, gone.ordinal, left);
        return RRET_SUCCESS;
    }
    RRETURNCODE DeleteAllRecords() override {
        RRETURNCODE result = RRET_SUCCESS;
        for (const std::string& id : std::vector<std::string>(order_)) {
            if (RRETURNCODE rc = DeleteRecord(id.c_str())) result = rc;
        }
        return result;
    }
    RRETURNCODE ValidateRecord(const char*, FieldReadProc, int& bFatal) override {
        bFatal = 0;
        return RRET_SUCCESS;
    }

private:
    struct Pending {
        std::string id;
        Values values;
        bool isNew = false;
    };

    void ReleaseFilters() {
        FreeHandedFilters(dateFilters_, dateCount_);
        FreeHandedFilters(textFilters_, textCount_);
        FreeHandedFilters(boolFilters_, boolCount_);
    }
    bool Filtered() const { return dateCount_ > 0 || textCount_ > 0 || boolCount_ > 0; }
    bool Passes(const Values& v) const {
        return PassesEach(dateFilters_, dateCount_, [&](const tagRDATEFILTER& f) { return PassesDate(v, f); }) &&
               PassesEach(textFilters_, textCount_, [&](const tagRTEXTFILTER& f) { return PassesText(v, f); }) &&
               PassesEach(boolFilters_, boolCount_, [&](const tagRBOOLFILTER& f) { return PassesBool(v, f); });
    }

    // The files synchronisations listed or wrote, as the list holds them;
    // false without the list.
    bool ReadKnown(std::set<std::string>* names) const {
        std::string text;
        if (!ReadFile(folder_ / kStateFolder / kKnownList, &text)) return false;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) names->insert(line);
        return true;
    }
    // Without the list, a folder read before holds only such files.
    void LoadKnown(bool readBefore) {
        known_.clear();
        if (!ReadKnown(&known_) && readBefore)
            for (const auto& [id, e] : entries_) known_.insert(id);
    }
    // Written when it holds other names, or the same in another order
    // (names noted one by one stand in the order they came).
    void SaveKnown() {
        std::string text, before;
        for (const std::string& name : known_) {
            text += name;
            text += '\n';
        }
        if (ReadFile(folder_ / kStateFolder / kKnownList, &before) && before == text) return;
        WriteFile(folder_ / kStateFolder / kKnownList, text);
    }
    void NoteKnown(const std::string& name) {
        const fs::path list = folder_ / kStateFolder / kKnownList;
        const int fd = open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) return;
        const std::string line = name + "\n";
        // One write: lines noted at once by two processes do not mix.
        [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
        close(fd);
    }

    std::string Kind() const { return type_ == kContacts ? "contacts" : type_ == kSchedule ? "schedule" : "to-do list"; }
    static std::string Shown(const std::string& file) { return plat::Utf8ToAcp(file); }

    // A failure's message goes first: the engine shows the first one.
    RRETURNCODE Fail(const std::string& text) {
        errors_.push_front(text);
        Trace("PC organiser: %s\n", text.c_str());
        return RRET_FAILURE;
    }
    RRETURNCODE Refuse(const Entry& e) {
        errors_.push_front("The file \"" + Shown(e.file) + "\" cannot be read (" + e.problem +
                           "); it is left as it is. Mend or remove it, then synchronise again.");
        return RRET_RECORD_WARNING;
    }
    static RRETURNCODE Pop(std::deque<std::string>& queue, CString& text) {
        if (queue.empty()) return RRET_NOTHING_DONE;
        text = queue.front().c_str();
        queue.pop_front();
        return RRET_SUCCESS;
    }

    // The file's records after the one at `removed` went: each later one
    // moves up a place, and takes the key it now has in the file.
    void Rekey(const std::string& file, size_t removed, const std::string& text) {
        std::vector<FileRecord> records;
        std::string why;
        if (!ReadRecords(type_, text, &records, &why)) return;
        for (auto& [id, e] : entries_) {
            if (e.file != file || e.ordinal < removed) continue;
            --e.ordinal;
            if (e.ordinal < records.size()) e.key = records[e.ordinal].key;
        }
    }

    // A file or a record of it that cannot cross, each reading.
    void Report(const std::string& file, const std::string& why, const std::string& key = {}) {
        const std::string what = key.empty() ? "The file \"" + Shown(file) + "\""
                                             : "The record \"" + plat::Utf8ToAcp(key) + "\" of the file \"" + Shown(file) + "\"";
        errors_.push_back(what + " cannot be read (" + why + "); it is left as it is. Mend or remove it, then "
                          "synchronise again.");
        Trace("PC organiser: %s\n", errors_.back().c_str());
    }

    // A file's texts that the suite's code page cannot hold.
    void WarnLost(const std::string& file, const std::vector<std::string>& lost) {
        std::string texts;
        for (const std::string& t : lost) {
            if (texts.size() > 200) break;
            texts += (texts.empty() ? "\"" : ", \"") + plat::Utf8ToAcp(t) + "\"";
        }
        warnings_.push_back("The file \"" + Shown(file) + "\" holds characters that this installation's code page "
                            "lacks: " + texts + " cross without them; the file keeps them.");
    }

    // A file name for a new record, not taken yet.
    std::string FreeName(const std::string& stem) const {
        const std::string ext = std::string(".") + ExtensionOf(type_);
        std::string name = stem + ext;
        for (int n = 2; fs::exists(folder_ / name) || entries_.count(plat::Utf8ToAcp(name)); ++n)
            name = stem + " (" + std::to_string(n) + ")" + ext;
        return name;
    }

    // A file written: kept with its records when they all read and its
    // copy is written, else read again at the next reading.
    void NoteWritten(const std::string& name, const std::string& text, const std::vector<FileRecord>* records) {
        cache_.Forget(name);
        written_.erase(name);
        if (!records) return;
        Written w;
        w.text = text;
        for (const FileRecord& r : *records) {
            if (!r.problem.empty()) return;
            w.records.push_back({r.key, Digest(r.digest), PackValues(r.values)});
        }
        written_.emplace(name, std::move(w));
    }
    // The files written, read back once this reading ends: one that still
    // holds what was written is kept with the stamp it has now, when it was
    // settled then (another program could have written it in the same tick
    // of the file system's clock as this one did).
    void KeepWritten() {
        if (written_.empty()) return;
        const fs::path state = folder_ / kStateFolder;
        FileSystemTime clock;
        const bool timed = FileSystemNow(state / kClockProbe, &clock);
        for (auto& [name, w] : written_) {
            std::string text;
            ScannedFile file;
            if (timed && ReadFile(folder_ / name, &text, &file.stamp) && text == w.text) {
                file.records = std::move(w.records);
                cache_.Keep(name, std::move(file), clock);
            } else {
                cache_.Forget(name);
            }
        }
        written_.clear();
        cache_.Save(state / CacheName(), identity_);
    }

    // What the records of the files were read under: the program, the
    // fields, the code page texts are given in, the local time zone and the
    // zone database. A cache saved under another reads as empty.
    std::string Identity() const {
        std::string id = std::to_string(type_) + "|" + std::to_string(win::GetACP()) + "|" +
                         plat::GetClock()->Zone()->Name() + "|" + ZoneDatabaseStamp() + "|" + ModuleStamp();
        for (const FieldDef& f : FieldsOf(type_)) id += std::string("|") + f.id + ":" + std::to_string(f.type);
        return id;
    }
    std::string CacheName() const { return kCachePrefix + std::to_string(type_); }
    // The state folder's own files (a cache, or one left half written),
    // not copies of the organiser's files.
    static bool IsStateFile(const std::string& name) {
        if (name == kKnownList || name == kClockProbe) return true;
        const size_t prefix = std::strlen(kCachePrefix);
        return name.size() > prefix && name.compare(0, prefix, kCachePrefix) == 0 &&
               name.find_first_not_of("0123456789.", prefix) == std::string::npos;
    }

    // A file's records as they read when it was last read.
    void Replay(const std::string& name, const ScannedFile& file) {
        for (size_t k = 0; k < file.records.size(); ++k) {
            const ScannedFile::Record& r = file.records[k];
            std::string id = IdOf(name, k, r.key);
            auto [at, fresh] = entries_.try_emplace(id);
            if (!fresh) continue;
            Entry& e = at->second;
            e.file = name;
            e.key = r.key;
            e.ordinal = k;
            e.values = LazyValues::Packed(r.values);
            e.stamp = r.stamp;
            order_.push_back(std::move(id));
        }
    }

    // Each reading lists the folder; a file is opened when it is new, was
    // written since it was last read (or just before), did not read whole
    // or has no copy kept.
    RRETURNCODE Scan() {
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
        std::vector<std::string> files;
        std::unordered_set<std::string> present;  // every name in the folder
        present.reserve(listed.size());
        const std::string wanted = std::string(".") + ExtensionOf(type_);
        for (FolderEntry& item : listed) {
            if (item.regular) {
                std::string ext = fs::path(item.name).extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
                if (ext == wanted) files.push_back(item.name);
            }
            present.insert(std::move(item.name));
        }
        std::sort(files.begin(), files.end());
        ListFolder(state, &kept);
        std::unordered_set<std::string> copies;
        copies.reserve(kept.size());
        for (FolderEntry& item : kept)
            if (item.regular) copies.insert(std::move(item.name));
        identity_ = Identity();
        written_.clear();
        cache_.Load(state / CacheName(), identity_);
        const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::string& name : files) {
            FileStamp stamp;
            if (copies.count(name) && dir >= 0 && StampAt(dir, name.c_str(), &stamp)) {
                if (const ScannedFile* known = cache_.Unchanged(name, stamp)) {
                    Replay(name, *known);
                    continue;
                }
            }
            cache_.Forget(name);
            std::string text;
            if (!ReadFile(folder_ / name, &text, &stamp)) {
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
                    std::vector<std::string> lost;
                    for (const FileRecord& r : records) lost.insert(lost.end(), r.lost.begin(), r.lost.end());
                    if (!lost.empty()) WarnLost(name, lost);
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
                if (whole) scanned.records.push_back({e.key, e.stamp, PackValues(r.values)});
                e.values = std::move(r.values);
                std::string id = IdOf(name, k, r.key);
                if (!entries_.try_emplace(id, std::move(e)).second) continue;
                order_.push_back(std::move(id));
            }
            bool copyKept = copied && copy == text;
            if (readable && !keepCopy && !copyKept) copyKept = WriteFile(state / name, text);
            if (whole && copyKept && timed) cache_.Keep(name, std::move(scanned), clock);
        }
        if (dir >= 0) close(dir);
        cache_.KeepOnly(present);
        cache_.Save(state / CacheName(), identity_);
        const bool readBefore = KnownFolder(folderText_);
        List(readBefore);
        // Copies of files that are gone go with them.
        for (const std::string& name : copies)
            if (!IsStateFile(name) && !present.count(name)) fs::remove(state / name, ec);
        if (!readBefore) RememberFolder(folderText_);
        return RRET_SUCCESS;
    }

    // The records of the reading: those the filters pass, and in a
    // synchronisation those the engine knows. A synchronisation notes what
    // it listed; another reading of a new folder starts the list empty.
    void List(bool readBefore) {
        const bool sync = !oneWay_ && mode_ != ROPEN_PREVIEW;
        if (sync && Filtered()) LoadKnown(readBefore);
        if (Filtered()) {
            std::vector<std::string> listed;
            for (const std::string& id : order_) {
                const Entry& e = entries_.at(id);
                if (Passes(e.values.Get()) || (sync && known_.count(id))) listed.push_back(id);
            }
            order_.swap(listed);
        }
        known_.clear();
        if (sync) {
            for (const std::string& id : order_) known_.insert(known_.end(), id);
        } else if (std::error_code ec; readBefore || fs::exists(folder_ / kStateFolder / kKnownList, ec)) {
            return;
        }
        SaveKnown();
    }

    uint32_t type_;
    int mode_ = 0;
    bool oneWay_ = false;
    std::set<std::string> known_;
    tagRDATEFILTER* dateFilters_ = nullptr;
    tagRTEXTFILTER* textFilters_ = nullptr;
    tagRBOOLFILTER* boolFilters_ = nullptr;
    int dateCount_ = 0, textCount_ = 0, boolCount_ = 0;
    std::string folderText_;
    fs::path folder_;
    std::unordered_map<std::string, Entry> entries_;
    std::vector<std::string> order_;
    size_t at_ = 0, field_ = 0;
    std::optional<Pending> pending_;
    std::deque<std::string> errors_, warnings_;
    // The files as last read, and what they were read under.
    ScanCache cache_;
    std::string identity_;
    // The files written since the reading, each as written and with its
    // records, when all of them read.
    struct Written {
        std::string text;
        std::vector<ScannedFile::Record> records;
    };
    std::map<std::string, Written> written_;
};

}  // namespace
}  // namespace organiser

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS*, tagRTRANSINFO* info, void** context) {
    if (info) info->dwInfo = 0;
    if (context) *context = nullptr;
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char*, CRTranslator** object) {
    if (!object) return RRET_FAILURE;
    *object = nullptr;
    if (organiser::FieldsOf(appType).empty()) return RRET_FAILURE;
    try {
        *object = new organiser::OrganiserTranslator(appType);
    } catch (const std::bad_alloc&) {
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void**) { return RRET_SUCCESS; }
