// What the organiser keeps of a folder between its readings, so that a
// reading opens only the files written since the last one.
//
// A file is known by its stamp: what the file system tells of it without
// opening it (size, times of the last write and of the last change to the
// file itself, in nanoseconds, and the file's identity on its device). A
// write changes the times, a file put in its place by a rename has another
// identity, and a time set back by hand still leaves the change time moved.
// Only a write within the file system's timestamp granularity of the stamp
// taken could leave it as it was: so the stamp of a file is trusted only
// when the file was settled when it was read, its last write older than the
// file system's present time by more than that granularity. A file written
// just before a reading is opened again at the next one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records.h"

namespace organiser {

struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified = 0;  // the last write, nanoseconds since 1970
    int64_t changed = 0;   // the last change of the file or its entry (a write, a rename, times set)
    bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file; of a name in an open folder (its link followed).
bool StampOf(int fd, FileStamp* out);
bool StampAt(int folderFd, const char* name, FileStamp* out);
// work(from, to) for the whole of [0, count), the range shared among up to
// four threads when it is longer than perThread.
void Shared(size_t count, size_t perThread, const std::function<void(size_t from, size_t to)>& work);

// The stamps of many names of an open folder, each as StampAt takes it
// (taken[i] is 0 where it fails). A long list is shared among a few
// threads: each stamp is a system call of its own.
void StampAll(int folderFd, const std::vector<const char*>& names, std::vector<FileStamp>* stamps,
              std::vector<char>* taken);

// The names in a folder, "." and ".." left out, and whether each is a
// regular file (a link followed); false when it cannot be read.
struct FolderEntry {
    std::string name;
    bool regular = false;
};
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>* out);

// The bytes written into `temp` and renamed over the file, so that a reader
// never sees half a file; false (and no temp left, errno telling why) when
// that fails.
bool WriteBeside(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view bytes);
// The same with the bytes written by `fill` into the open temp file (false
// when a write fails).
bool WriteBeside(const std::filesystem::path& file, const std::filesystem::path& temp,
                 const std::function<bool(int fd)>& fill);
// All of the bytes into an open file; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The present time as the file system stamps a file written now, and how
// far two of its stamps must lie apart to tell one write from the next.
struct FileSystemTime {
    int64_t now = 0;          // nanoseconds since 1970
    int64_t granularity = 0;  // nanoseconds
};
// Read by touching the probe file (made when missing) in the folder the
// stamps are taken in: so that it is the file system's own clock, which
// may be another machine's. False when the probe cannot be written.
bool FileSystemNow(const std::filesystem::path& probe, FileSystemTime* out);

// Whether a file of that stamp, read at that time, can be written again
// only with another stamp.
bool Settled(const FileStamp& stamp, const FileSystemTime& readAt);

// Files that a reading replaces or removes, held in a folder of the state
// folder and unlinked there later, several at once and beside the reading's
// other work: on a disk that is told of every block freed, freeing a file
// waits for the disk, and takes far longer than writing one.
// Safe to call from several threads.
class Trash {
public:
    ~Trash() { Wait(); }
    // The folder it holds files in (made when first needed).
    void SetFolder(const std::filesystem::path& folder) { folder_ = folder; }
    // The file's data held (a link to it) until Empty, so that replacing it
    // frees nothing. False when there is no such file or it cannot be held:
    // the replacement frees it as it always does.
    bool Hold(const std::filesystem::path& file);
    // The file moved out of its folder, gone from there at once. False when
    // it cannot be moved: remove it.
    bool Take(const std::filesystem::path& file);
    // What it holds, and whatever an earlier reading left, unlinked in the
    // background.
    void Empty();
    // Until all of it is unlinked.
    void Wait();

private:
    bool Place(const std::filesystem::path& file, bool move);

    std::filesystem::path folder_;
    std::mutex lock_;  // over made_ and held_
    bool made_ = false, swept_ = false;
    std::vector<std::string> held_;
    std::vector<std::thread> workers_;
};

// Jobs run in the order given by one thread of its own, beside the
// caller's work: writes of which the caller needs no answer at once.
class WriteQueue {
public:
    ~WriteQueue() { Wait(); }
    void Add(std::function<void()> job);
    // Until every job added has run.
    void Wait();

private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
    bool running_ = false, closing_ = false;
};

// A record's values packed as the cache keeps them.
std::string PackValues(const Values& values);
// False when the text is not a packing.
bool UnpackValues(std::string_view packed, Values* values);

// A record's values as packed, shared: the records a reading serves from
// the cache hold the packing the cache read, in the buffer it read, and
// keep that buffer for as long as one of them holds its packing.
class PackedValues {
public:
    PackedValues() = default;
    PackedValues(std::string packed) {
        auto text = std::make_shared<const std::string>(std::move(packed));
        view_ = *text;
        owner_ = std::move(text);
    }
    // A packing within a buffer that the owner keeps.
    PackedValues(std::shared_ptr<const void> owner, std::string_view view) : owner_(std::move(owner)), view_(view) {}
    std::string_view View() const { return view_; }
    operator std::string_view() const { return view_; }
    bool Empty() const { return !owner_; }

private:
    std::shared_ptr<const void> owner_;
    std::string_view view_;
};

// A record's values, kept packed until they are first asked for: a reading
// that finds nothing changed asks for none.
class LazyValues {
public:
    LazyValues() = default;
    LazyValues(Values values) : values_(std::move(values)) {}
    static LazyValues Packed(PackedValues packed) {
        LazyValues v;
        v.packed_ = std::move(packed);
        return v;
    }
    const Values& Get() const {
        if (!packed_.Empty()) {
            UnpackValues(packed_, &values_);
            packed_ = {};
        }
        return values_;
    }
    // The values without keeping them unpacked: packed ones are unpacked
    // into `scratch`, which the answer then is.
    const Values& Peek(Values* scratch) const {
        if (packed_.Empty()) return values_;
        UnpackValues(packed_, scratch);
        return *scratch;
    }

private:
    mutable PackedValues packed_;
    mutable Values values_;
};

// A file read whole, each of its records readable.
struct ScannedFile {
    struct Record {
        std::string key;    // the record within its file
        std::string stamp;  // the record's stamp (the engine's modification information)
        PackedValues values;
        std::string id = {};  // the record's id (IdOf), read under the cache's identity
    };
    FileStamp stamp;  // taken before it was read
    std::vector<Record> records;
    // A file read within the file system's granularity of its last write
    // (not Settled): another write in that tick could leave its stamp as
    // it is, so it is served again only while it holds the bytes it held
    // then, which are kept with it.
    bool settled = true;
    std::string bytes;  // when not settled
};

// The files of a folder of one application type, as read at earlier
// readings, kept in a file of the organiser's state folder.
class ScanCache {
public:
    // What the file holds when it was saved for the same identity (the
    // program, its field table and the settings the records were read
    // under: anything else reads them otherwise); empty when it was not,
    // or does not read.
    void Load(const std::filesystem::path& file, const std::string& identity);
    // Written beside and renamed; only when something changed since Load.
    bool Save(const std::filesystem::path& file, const std::string& identity);

    // The file as last kept, when it was settled then and has the stamp it
    // had then. Null otherwise.
    const ScannedFile* Unchanged(const std::string& name, const FileStamp& now) const;
    // The file as last kept, whatever its stamp now; null when it is not
    // kept. Valid until that file is kept again or forgotten.
    const ScannedFile* Find(const std::string& name) const;
    size_t Size() const { return files_.size(); }
    // A file read whole at that time: kept when it was settled then (a
    // write after it will change its stamp); when it was not, kept with
    // the bytes read if given, else forgotten. True when kept.
    bool Keep(const std::string& name, ScannedFile file, const FileSystemTime& readAt,
              const std::string* bytes = nullptr);
    // A file kept unsettled, read again at that time and found holding the
    // bytes kept: settled now when its stamp is, its bytes then dropped
    // (saved so when anything else is).
    void Settle(const std::string& name, const FileSystemTime& readAt);
    void Forget(const std::string& name);
    // Whether Save would write.
    bool Changed() const { return changed_; }
    // Forgets every file not named.
    template <class Names>
    void KeepOnly(const Names& names) {
        for (auto it = files_.begin(); it != files_.end();) {
            if (names.count(it->first)) {
                ++it;
            } else {
                it = files_.erase(it);
                changed_ = true;
            }
        }
    }

private:
    std::unordered_map<std::string, ScannedFile> files_;
    bool changed_ = false;
};

}  // namespace organiser
