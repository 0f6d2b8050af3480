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
// cannot cross (an event without a start). A line of a record that does not
// read (a broken value, a line that is no property) is left in the file as
// it is and told once; the record crosses with the rest. So are time zones
// nobody here knows: the times of a record that names one are read as they
// are written. A record the other side gives that a calendar file cannot
// hold (an event ending before it starts, a to-do due before it starts) is
// refused by the record check and by the write, and the file stays as it
// was. The folder keeps, in its hidden
// ".organiser" folder, the last text of each file that did read: an
// unreadable file is served from that copy, unchanged, so the other side
// keeps its record; a write to it is refused with the same message. A file
// never read is left out until it reads. Text of a new or changed file
// that the suite's code page cannot hold is a warning of that reading; when
// the other side changes such a text, the file keeps its own characters
// where the other side kept their stand-ins, and where that cannot be told
// the file keeps its text, the other side's version of the record becomes a
// file of its own, the user is told at the validation of the write, and the
// next run carries both versions to both sides, as for a conflict. A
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
//
// The class is in three files: translator.cpp holds the engine's calls
// (opening, the cursor, fields and messages) and the writes, reading.cpp
// the reading of the folder at each opening and which records it lists.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mfc/cstring.h"
#include "qssync/translator.h"
#include "qsutil/fields.h"
#include "qsutil/log.h"
#include "records.h"
#include "scan.h"
#include "win/codepage.h"

namespace organiser {

namespace fs = std::filesystem;

constexpr const char* kStateFolder = ".organiser";
// In the state folder: the files that synchronisations listed or wrote, one
// name a line.
constexpr const char* kKnownList = ".synchronised";
// In the state folder: the files as last read, one cache for each
// application type (".files1", ...), and the file touched to read the file
// system's clock.
constexpr const char* kCachePrefix = ".files";
constexpr const char* kClockProbe = ".clock";
// In the state folder: the files replaced or removed, until they are unlinked.
constexpr const char* kTrashFolder = ".trash";

template <class... Args>
void Trace(const char* format, Args... args) {
    if (g_bEnableLog) g_pfnLog.load()(1, format, args...);
}

// A digest of bytes: a record's stamp.
std::string Digest(const std::string& bytes);

// With a stamp, the file's stamp before it was read.
bool ReadFile(const fs::path& path, std::string* out, FileStamp* stamp = nullptr);

// Written beside and renamed, so that a reader never sees half a file.
bool WriteFile(const fs::path& path, const std::string& bytes);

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
// first record, in the code page; a character the code page lacks is
// written as "{U+0418}".
std::string IdOf(const std::string& file, size_t ordinal, const std::string& key);

class OrganiserTranslator final : public CRTransForwarders<CRRecTranslator> {
public:
    using CRTransForwarders<CRRecTranslator>::GetAppInfo;
    using CRTransForwarders<CRRecTranslator>::Open;

    explicit OrganiserTranslator(uint32_t type) : type_(type) {}
    ~OrganiserTranslator() override {
        ReleaseFilters();
        EndKnown();
        trash_.Empty();
    }
    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                           CString& displayName, void*) override;

    // The transfer mode tells a synchronisation, whose records the engine
    // remembers, from a copy one way.
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override;
    RRETURNCODE Open(int mode, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO* appInfo, int, PFNUPDATESTATUSINFO,
                     PFNSETAVIMODE, PFNISTRANFERABORTED, void*) override;

    // The filters were handed for this reading; the next one gets its own,
    // or none when the user took them away.
    RRETURNCODE Close(int mode) override;
    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override;
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override;
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override { return Pop(errors_, text); }
    RRETURNCODE GetNextErrorMessage(CString& text) override { return Pop(errors_, text); }
    RRETURNCODE GetFirstWarningMessage(CString& text) override { return Pop(warnings_, text); }
    RRETURNCODE GetNextWarningMessage(CString& text) override { return Pop(warnings_, text); }
    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override;
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override;
    RRETURNCODE GetRecordCount(int& count) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE AddNewRecord(const char*) override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE ValidateRecord(const char*, FieldReadProc, int& bFatal) override;

private:
    struct Pending {
        std::string id;
        Values values;
        bool isNew = false;
    };
    void ReleaseFilters();
    // The records of the reading, all or one, forgotten with what points
    // into them.
    void ClearRecords();
    void EraseRecord(std::unordered_map<std::string, Entry>::iterator it);
    bool Filtered() const { return dateCount_ > 0 || textCount_ > 0 || boolCount_ > 0; }
    bool Passes(const Values& v) const;

    // The files synchronisations listed or wrote, as the list holds them;
    // false without the list.
    bool ReadKnown(std::set<std::string>* names) const;

    // Without the list, a folder read before holds only such files.
    void LoadKnown(bool readBefore);

    // Written when it holds other names, or the same in another order
    // (names noted one by one stand in the order they came).
    void SaveKnown();
    void NoteKnown(const std::string& name);
    // The list as noted closed (once every name queued is written): at the
    // end of each reading.
    void EndKnown();
    std::string Kind() const { return type_ == kContacts ? "contacts" : type_ == kSchedule ? "schedule" : "to-do list"; }
    static std::string Shown(const std::string& file) { return plat::Utf8ToAcp(file); }

    // A failure's message goes first: the engine shows the first one.
    RRETURNCODE Fail(const std::string& text);
    RRETURNCODE Refuse(const Entry& e);
    // A file the folder does not let be written or deleted now (a full
    // disk, a file in use or made read-only, something else in its way):
    // that record's problem, told with the system's reason (errno); the
    // file stays as it was and the next run tries again.
    RRETURNCODE NotWritten(const std::string& file, const char* what, int error);
    // The message of a record a calendar file cannot hold (NotWritable).
    std::string Unwritable(const Values& values, const std::string& why) const;
    static RRETURNCODE Pop(std::deque<std::string>& queue, CString& text);

    // The file's records after the one at `removed` went: each later one
    // moves up a place, and takes the key it now has in the file.
    void Rekey(const std::string& file, size_t removed, const std::string& text);

    // A file or a record of it that cannot cross, each reading.
    void Report(const std::string& file, const std::string& why, const std::string& key = {});

    // A file's texts that the suite's code page cannot hold.
    void WarnLost(const std::string& file, const std::vector<std::string>& lost);
    // The time zones a file names that nobody here knows.
    void WarnZones(const std::string& file, const std::vector<std::string>& zones);
    // The lines of a file that do not read, left as they are.
    void WarnLeft(const std::string& file, const std::vector<std::string>& left);

    // A file name for a new record, not taken yet.
    std::string FreeName(const std::string& stem) const;

    // The file's bytes written beside it and renamed over it; the file it
    // replaces, when there was one, is unlinked with the trash.
    bool Replace(const fs::path& file, const std::string& bytes, bool existed);
    // The file removed from its folder; false when it cannot be.
    bool Remove(const fs::path& file);
    // The cache saved, the one it replaces unlinked with the trash.
    void SaveCache();
    // The copy of a file read or written, made beside the reading's work;
    // true (a copy that cannot be written is known at WritesDone).
    bool CopyLater(const std::string& name, const std::string& text, bool existed);
    // Every write queued made; a file whose copy could not be written is
    // no longer kept in the cache, nor to be kept.
    void WritesDone();

    // A file written: kept with its records when they all read and its
    // copy is written, else read again at the next reading. What is kept
    // of it, or null.
    struct Written;
    const Written* NoteWritten(const std::string& name, const std::string& text, const std::vector<FileRecord>* records);

    // The files written, read back once this reading ends: one that still
    // holds what was written is kept with the stamp it has now, when it was
    // settled then (another program could have written it in the same tick
    // of the file system's clock as this one did).
    void KeepWritten();

    // What the records of the files were read under: the program, the
    // fields, the code page texts are given in, the local time zone and the
    // zone database. A cache saved under another reads as empty.
    std::string Identity() const;
    std::string CacheName() const { return kCachePrefix + std::to_string(type_); }

    // The state folder's own files (a cache, or one left half written),
    // not copies of the organiser's files.
    static bool IsStateFile(const std::string& name);

    // A file's records as they read when it was last read.
    void Replay(const std::string& name, const ScannedFile& file);

    // Each reading lists the folder; a file is opened when it is new, was
    // written since it was last read (or just before), did not read whole
    // or has no copy kept.
    RRETURNCODE Scan();

    // The records of the reading: those the filters pass, and in a
    // synchronisation those the engine knows. A synchronisation notes what
    // it listed; another reading of a new folder starts the list empty.
    void List(bool readBefore);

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
    // The records the reading lists, in order: each an id with its entry.
    using Listed = std::unordered_map<std::string, Entry>::value_type;
    std::vector<Listed*> order_;
    size_t at_ = 0, field_ = 0;
    // Where each id stands in order_, made at the first GoToRecord after
    // order_ changed other than at its end.
    std::unordered_map<std::string_view, size_t> positions_;
    bool positionsValid_ = false;
    // The values of the record whose fields are read, unpacked once for all
    // of its fields and not kept beyond it.
    const Entry* fieldsOf_ = nullptr;
    const Values* fields_ = nullptr;
    Values fieldScratch_;
    int knownFd_ = -1;  // the list of synchronised files, while names are noted
    Trash trash_;
    // The copies and the names noted, written beside the reading's work;
    // the files whose copy could not be written.
    WriteQueue writes_;
    std::mutex failedLock_;
    std::vector<std::string> copiesFailed_;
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

}  // namespace organiser
