/*
 * Reads and writes the cache of a folder's parsed records, decides whether a file's stamp can
 * stand for its content, and carries out file replacement and removal. A probe file gives the file
 * system's own time, and a file's stamp is weighed against it when its records are kept: an old
 * enough stamp is enough to serve the records later, while a recent one needs the file's bytes
 * kept beside them. Load fills the cache from its file, Keep, Settle and Forget alter it, and Save
 * writes it back when it is marked as changed. Thread helpers share out stamping, unlink held
 * files in batches and run queued jobs in order.
 */
#include "scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace organiser {
namespace {

constexpr int64_t kNanos = 1000000000;

int64_t Nanos(const struct timespec& t) { return int64_t{t.tv_sec} * kNanos + t.tv_nsec; }

void FromStat(const struct stat& st, FileStamp* out) {
    out->device = st.st_dev;
    out->inode = st.st_ino;
    out->size = st.st_size;
    out->modified = Nanos(st.st_mtim);
    out->changed = Nanos(st.st_ctim);
}

// File systems on this machine's disks or memory, which stamp files with
// the kernel's clock to the nanosecond: ext2/3/4, XFS, Btrfs, tmpfs, ramfs,
// F2FS, overlay, ZFS, bcachefs.
bool LocalFineStamps(int64_t type) {
    for (int64_t t : {0xEF53ll, 0x58465342ll, 0x9123683Ell, 0x01021994ll, 0x858458F6ll, 0xF2F52010ll, 0x794C7630ll,
                      0x2FC12FC1ll, 0xCA451A4Ell})
        if (type == t) return true;
    return false;
}

// The cache file: a header, the identity it was saved for, then each file
// with its stamp and records (each its key, stamp, packed values and id).
// Numbers little-endian as the machine holds them; texts with their length
// before them.
constexpr char kMagic[8] = {'Q', 'S', 'O', 'R', 'G', 'F', 'S', '4'};

// With a file, what is written goes into it a chunk at a time, so that a
// large cache is never held whole in memory.
class Writer {
public:
    Writer() = default;
    explicit Writer(int fd) : fd_(fd) { out_.reserve(kChunk + 4096); }
    void Bytes(const void* p, size_t n) {
        // The bytes go in as memory holds them, so a reader must ask for the same types in the
        // same order. Only here is the chunk size checked: Count and ShortText append without
        // flushing.
        out_.append(static_cast<const char*>(p), n);
        if (fd_ >= 0 && out_.size() >= kChunk) Flush();
    }
    template <class T>
    void Number(T v) {
        Bytes(&v, sizeof v);
    }
    void Text(std::string_view s) {
        Number<uint32_t>(static_cast<uint32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    // A length in seven-bit groups, the lowest first: most take a byte.
    void Count(size_t n) {
        // The high bit says that more groups follow. 300 gives 0xAC (its low seven bits, 44, with
        // the high bit set) and then 0x02; 127 still fits in a single byte.
        for (; n >= 0x80; n >>= 7) out_.push_back(static_cast<char>(0x80 | (n & 0x7F)));
        out_.push_back(static_cast<char>(n));
    }
    void ShortText(std::string_view s) {
        Count(s.size());
        out_ += s;
    }
    const std::string& Out() const { return out_; }
    // What is left written into the file; false when a write failed.
    bool Flush() {
        // Once a write has failed, ok_ stays false and nothing more is written, so a later success
        // cannot hide a gap in the file. The buffer is cleared either way, which keeps memory
        // bounded after a failure too.
        ok_ = ok_ && WriteAll(fd_, out_);
        out_.clear();
        return ok_;
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    std::string out_;
    int fd_ = -1;
    bool ok_ = true;
};

// Walks over bytes that must outlive it, and answers false as soon as a read would pass their end.
// A failed read may already have consumed a length, so the caller gives up rather than reading on.
// The string_view results point into the input and are not copies.
class Reader {
public:
    // With an owner, packed values read stay in the buffer it keeps.
    explicit Reader(std::string_view in, std::shared_ptr<const void> owner = {}) : in_(in), owner_(std::move(owner)) {}
    bool Bytes(void* p, size_t n) {
        // at_ never exceeds the size, so this subtraction cannot wrap, whereas at_ + n could for a
        // huge length.
        if (in_.size() - at_ < n) return false;
        std::memcpy(p, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool Number(T* v) {
        return Bytes(v, sizeof *v);
    }
    bool Text(std::string_view* s) {
        uint32_t n = 0;
        if (!Number(&n) || in_.size() - at_ < n) return false;
        *s = in_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool Text(std::string* s) {
        std::string_view v;
        if (!Text(&v)) return false;
        s->assign(v);
        return true;
    }
    bool Text(PackedValues* s) {
        std::string_view v;
        if (!Text(&v)) return false;
        *s = owner_ ? PackedValues(owner_, v) : PackedValues(std::string(v));
        return true;
    }
    // The inverse of Writer::Count: 0xAC 0x02 gives 44 + (2 << 7) = 300. At most ten bytes are
    // taken; if the tenth still announces another, the count is refused.
    bool Count(size_t* n) {
        *n = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            uint8_t b = 0;
            if (!Number(&b)) return false;
            *n |= size_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool ShortText(std::string_view* s) {
        size_t n = 0;
        if (!Count(&n) || in_.size() - at_ < n) return false;
        *s = in_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    std::string_view in_;
    size_t at_ = 0;
    std::shared_ptr<const void> owner_;
};

// Five numbers of eight bytes, 40 in all, written one by one so that no padding gets in. ReadStamp
// takes them in the same order; a change of order or width changes the cache's format and so calls
// for another kMagic.
void WriteStamp(Writer& w, const FileStamp& s) {
    w.Number(s.device);
    w.Number(s.inode);
    w.Number(s.size);
    w.Number(s.modified);
    w.Number(s.changed);
}

bool ReadStamp(Reader& r, FileStamp* s) {
    return r.Number(&s->device) && r.Number(&s->inode) && r.Number(&s->size) && r.Number(&s->modified) &&
           r.Number(&s->changed);
}

// A value packed: its id, its type, which of its parts differ from an
// empty value's, and those parts.
enum : uint8_t { kHasText = 1, kHasDate = 2, kHasNumber = 4 };

// Each value read, into the values when given; false when the packing
// does not read to its end.
bool ReadValues(std::string_view packed, Values* values) {
    Reader r(packed);
    size_t n = 0;
    if (!r.Count(&n)) return false;
    for (size_t i = 0; i < n; ++i) {
        std::string_view id, text;
        Value v;
        size_t type = 0;
        uint8_t parts = 0;
        // Refuses part bits it does not know, since the length of what follows them could not be
        // told. A part that is not flagged keeps the default of a fresh Value, which is what
        // PackValues left out.
        if (!r.ShortText(&id) || !r.Count(&type) || type > UINT32_MAX || !r.Number(&parts) || (parts & ~(kHasText | kHasDate | kHasNumber)) ||
            ((parts & kHasText) && !r.ShortText(&text)) || ((parts & kHasDate) && !r.Number(&v.date)) ||
            ((parts & kHasNumber) && !r.Number(&v.number)))
            return false;
        // With no map given, the walk only checks the packing, and nothing is built.
        if (!values) continue;
        v.type = static_cast<RFIELDTYPE>(type);
        v.text = text;
        // The packing comes from a map and so is in key order, which makes the end the right hint
        // and each insertion cheap.
        values->emplace_hint(values->end(), id, std::move(v));
    }
    // Bytes left over mean that this is not a packing, even if every value read well.
    return r.AtEnd();
}

// The file's bytes in a buffer of their own, not cleared first.
bool ReadWhole(const fs::path& path, std::shared_ptr<char[]>* out, size_t* size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0;
    // The size is fixed here: what is appended to the file later is not read, and a file that
    // shrinks meanwhile ends the loop early with the smaller count in *size.
    const size_t want = ok ? static_cast<size_t>(st.st_size) : 0;
    if (ok) out->reset(new char[want]);
    size_t have = 0;
    while (ok && have < want) {
        const ssize_t n = read(fd, out->get() + have, want - have);
        if (n == 0) break;
        // A read broken off by a signal is tried again; other errors end the loop.
        if (n < 0 && errno != EINTR) ok = false;
        if (n > 0) have += static_cast<size_t>(n);
    }
    close(fd);
    *size = have;
    return ok;
}

}  // namespace

// The values are written in the map's key order, so equal maps give the same bytes. An empty value
// costs only its id, its type and one byte of zero parts.
std::string PackValues(const Values& values) {
    Writer w;
    w.Count(values.size());
    for (const auto& [id, v] : values) {
        const Value empty = Value::Empty(v.type);
        // The date is compared by its bits, not with ==, so that the stored date comes back
        // exactly: -0.0 and 0.0 count as different, and a NaN equals one of the same bits.
        const uint8_t parts = (v.text.empty() ? 0 : kHasText) |
                              (std::memcmp(&v.date, &empty.date, sizeof v.date) == 0 ? 0 : kHasDate) |
                              (v.number == empty.number ? 0 : kHasNumber);
        w.ShortText(id);
        w.Count(v.type);
        w.Number(parts);
        if (parts & kHasText) w.ShortText(v.text);
        if (parts & kHasDate) w.Number(v.date);
        if (parts & kHasNumber) w.Number(v.number);
    }
    return w.Out();
}

// On false the map may hold the values read before the fault, so it is of use only when the answer
// is true.
bool UnpackValues(std::string_view packed, Values* values) {
    values->clear();
    return ReadValues(packed, values);
}

bool ListFolder(const fs::path& folder, std::vector<FolderEntry>* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // it is cleared before each call because other calls in the loop may set it.
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool regular = e->d_type == DT_REG;
        // Some file systems do not report a type, and a link has to be judged by its target. A
        // link whose target is missing is still listed, as not regular.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st{};
            regular = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        // Entries are added to what the vector already holds, and those read before an error stay
        // in it.
        out->push_back({e->d_name, regular});
    }
    closedir(d);
    return ok;
}

bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // write may take only part of the bytes, so the loop goes on from where it stopped; a
        // signal that interrupts it before any byte is written just repeats the call.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR) return false;
    }
    return true;
}

// The temp file must be on the same file system as the target, as rename does not cross from one
// to another. `fill` should leave errno set when it fails, because that is the reason passed on.
bool WriteBeside(const fs::path& file, const fs::path& temp, const std::function<bool(int fd)>& fill) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = fill(fd);
    int error = ok ? 0 : errno;
    // Some file systems report a failed write only at close, so this must be known to have worked
    // before the rename replaces the old file.
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && rename(temp.c_str(), file.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        unlink(temp.c_str());
        errno = error;  // the reason the write failed, for the caller to tell
    }
    return ok;
}

bool WriteBeside(const fs::path& file, const fs::path& temp, std::string_view bytes) {
    return WriteBeside(file, temp, [bytes](int fd) { return WriteAll(fd, bytes); });
}

bool StampOf(int fd, FileStamp* out) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return false;
    FromStat(st, out);
    return true;
}

bool StampAt(int folderFd, const char* name, FileStamp* out) {
    struct stat st{};
    if (fstatat(folderFd, name, &st, 0) != 0) return false;
    FromStat(st, out);
    return true;
}

// The calling thread does the last part itself, and returns only when all the helpers are done.
// `work` must bear being run on separate ranges at once and must not throw, since an exception
// leaving a helper ends the program. A count of 0 still calls work(0, 0).
void Shared(size_t count, size_t perThread, const std::function<void(size_t from, size_t to)>& work) {
    // hardware_concurrency may answer 0 when it cannot tell.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Rounded up: 5000 names at 2048 a thread make 3 parts if there are as many cores, namely [0,
    // 1666), [1666, 3333) and [3333, 5000).
    const size_t parts = std::min({size_t{4}, cores, (count + perThread - 1) / perThread});
    std::vector<std::thread> helpers;
    size_t from = 0;
    for (size_t part = 1; part < parts; ++part) {
        const size_t to = count * part / parts;
        try {
            helpers.emplace_back(work, from, to);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one does the rest
        }
        // Moved on only once the helper has started, so that after a failed start the caller's own
        // range begins at the first item nobody took.
        from = to;
    }
    work(from, count);
    for (std::thread& t : helpers) t.join();
}

void StampAll(int folderFd, const std::vector<const char*>& names, std::vector<FileStamp>* stamps,
              std::vector<char>* taken) {
    stamps->assign(names.size(), FileStamp{});
    // Elements of char are separate objects that threads may write side by side; vector<bool>
    // packs its flags into shared words, where such writes would race.
    taken->assign(names.size(), 0);
    // A thread is worth its start for a few thousand names.
    Shared(names.size(), 2048, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) (*taken)[i] = StampAt(folderFd, names[i], &(*stamps)[i]) ? 1 : 0;
    });
}

bool FileSystemNow(const fs::path& probe, FileSystemTime* out) {
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st{};
    struct statfs sf{};
    // Both times set to the file system's present time.
    const bool ok = futimens(fd, nullptr) == 0 && fstat(fd, &st) == 0 && fstatfs(fd, &sf) == 0;
    close(fd);
    if (!ok) return false;
    // The time is read back from the probe's own stamp and not from this machine's clock, so it
    // can be compared with the stamps of files beside it.
    out->now = Nanos(st.st_mtim);
    // Stamps in whole seconds (or two: FAT), or a file system that another
    // machine or a user-space server stamps: two seconds. Otherwise the
    // kernel's clock stamps files, moving by its tick (10 ms at most).
    out->granularity = LocalFineStamps(static_cast<int64_t>(sf.f_type)) && st.st_mtim.tv_nsec != 0 ? kNanos / 100
                                                                                                  : 2 * kNanos;
    return true;
}

bool Settled(const FileStamp& stamp, const FileSystemTime& readAt) {
    const int64_t before = readAt.now - readAt.granularity;
    return stamp.modified < before && stamp.changed < before;
}

void ScanCache::Load(const fs::path& file, const std::string& identity) {
    files_.clear();
    changed_ = true;  // saved unless it reads
    std::shared_ptr<char[]> buffer;
    size_t size = 0;
    if (!ReadWhole(file, &buffer, &size)) return;
    // The buffer is handed over as owner, so the packed values of every record point into it and
    // keep it alive after this method returns.
    Reader r(std::string_view(buffer.get(), size), buffer);
    char magic[sizeof kMagic];
    std::string saidFor;
    uint32_t count = 0;
    // Another format or another identity counts as no cache at all: the files are then read
    // afresh.
    if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 || !r.Text(&saidFor) ||
        saidFor != identity || !r.Number(&count))
        return;
    std::unordered_map<std::string, ScannedFile> files;
    files.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        ScannedFile f;
        uint32_t records = 0;
        uint8_t settled = 1;
        // The order here mirrors Save. Only an unsettled file has its bytes stored, so the flag
        // has to be read before them.
        if (!r.Text(&name) || !ReadStamp(r, &f.stamp) || !r.Number(&settled) || settled > 1 ||
            (!settled && !r.Text(&f.bytes)) || !r.Number(&records))
            return;
        f.settled = settled == 1;
        f.records.resize(records);
        // Each packing is walked once now, without unpacking it, because LazyValues unpacks later
        // without looking at the answer.
        for (ScannedFile::Record& rec : f.records)
            if (!r.Text(&rec.key) || !r.Text(&rec.stamp) || !r.Text(&rec.values) || !r.Text(&rec.id) ||
                !ReadValues(rec.values, nullptr))
                return;
        files.emplace(std::move(name), std::move(f));
    }
    if (!r.AtEnd()) return;
    // Taken over only when the whole file has read well: a damaged cache leaves the map empty and
    // changed_ set, so that the next Save replaces it.
    files_ = std::move(files);
    changed_ = false;
}

// Links or renames the file into the trash folder under a fresh name. The folder is made only
// after a first attempt fails with ENOENT, and then the attempt is repeated once; held_ gets the
// path only when the file is really there.
bool Trash::Place(const fs::path& file, bool move) {
    if (folder_.empty()) return false;
    // Unique in the process, and among processes by its number.
    static std::atomic<uint64_t> counter{0};
    const std::string name = std::to_string(getpid()) + "." + std::to_string(counter++);
    const fs::path to = folder_ / name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if ((move ? rename(file.c_str(), to.c_str()) : link(file.c_str(), to.c_str())) == 0) {
            std::lock_guard<std::mutex> hold(lock_);
            held_.push_back(to.string());
            return true;
        }
        const int error = errno;
        std::lock_guard<std::mutex> hold(lock_);
        // ENOENT may mean that the file or the trash folder is missing. Once the folder has been
        // made or seen, it can only be worth giving up, and other errors would not be cured by
        // making it.
        if (error != ENOENT || made_) return false;
        // No such file, or no folder yet.
        std::error_code ec;
        made_ = true;
        if (!fs::create_directory(folder_, ec) && !fs::is_directory(folder_, ec)) return false;
    }
    return false;
}

bool Trash::Hold(const fs::path& file) { return Place(file, false); }

bool Trash::Take(const fs::path& file) { return Place(file, true); }

void Trash::Empty() {
    // The workers of the batch before are joined first, so workers_ holds one batch at a time.
    Wait();
    std::unique_lock<std::mutex> hold(lock_);
    // Files an earlier reading could not unlink (it ended first): once.
    if (!swept_ && !folder_.empty()) {
        swept_ = true;
        std::vector<FolderEntry> left;
        if (ListFolder(folder_, &left)) {
            made_ = true;
            for (const FolderEntry& e : left) {
                const std::string path = (folder_ / e.name).string();
                // The folder also holds what this object placed there itself, and listing such a
                // path twice would unlink it twice.
                if (std::find(held_.begin(), held_.end(), path) == held_.end()) held_.push_back(path);
            }
        }
    }
    if (held_.empty()) return;
    // The batch and its counter are shared with the workers, which go on using them after this
    // method has returned.
    auto batch = std::make_shared<std::vector<std::string>>(std::move(held_));
    held_.clear();
    // Released before the unlinking, so that Hold and Take can go on meanwhile; what they add
    // waits for the next Empty.
    hold.unlock();
    auto next = std::make_shared<std::atomic<size_t>>(0);
    const auto work = [batch, next] {
        // Each worker claims the next index from the shared counter, so no path is taken twice,
        // and however few workers start, they get through the whole batch.
        for (size_t i; (i = (*next)++) < batch->size();) unlink((*batch)[i].c_str());
    };
    // Each waits for the disk on its own: eight at once go about as fast
    // as eight times one.
    const size_t threads = std::min<size_t>(8, batch->size());
    for (size_t i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers_.empty()) work();
}

void Trash::Wait() {
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

// The worker is started with the first job and again with the first one after a Wait. If no thread
// can be started, the job has run by the time Add returns.
void WriteQueue::Add(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    if (!running_) {
        try {
            worker_ = std::thread([this] { Run(); });
            running_ = true;
        } catch (const std::system_error&) {
            // No thread to be had: the jobs run here.
            std::deque<std::function<void()>> now;
            now.swap(jobs_);
            // The jobs run without the lock, so that one of them may itself call Add.
            hold.unlock();
            for (auto& j : now) j();
            return;
        }
    }
    changed_.notify_one();
}

void WriteQueue::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return !jobs_.empty() || closing_; });
        // Checked before closing_ has any effect: jobs still queued when Wait is called are run
        // first.
        if (jobs_.empty()) return;  // closing, and every job done
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Add need not wait for a running job, only for the moment the queue is being touched. A
        // job must not throw, as that would end the program.
        hold.unlock();
        job();
        hold.lock();
    }
}

// Must not be called from a job, as the worker cannot join itself. Afterwards the queue can be
// used again: the next Add starts a new worker.
void WriteQueue::Wait() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_) return;
        closing_ = true;
    }
    changed_.notify_one();
    // Joined without the lock, which the worker needs in order to finish its jobs.
    worker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    closing_ = false;
}

bool ScanCache::Save(const fs::path& file, const std::string& identity) {
    if (!changed_) return true;
    fs::path temp = file;
    temp += ".";
    // The process number keeps two processes that save at once from writing into the same temp
    // file.
    temp += std::to_string(getpid());
    const bool saved = WriteBeside(file, temp, [&](int fd) {
        Writer w(fd);
        w.Bytes(kMagic, sizeof kMagic);
        w.Text(identity);
        w.Number<uint32_t>(static_cast<uint32_t>(files_.size()));
        for (const auto& [name, f] : files_) {
            w.Text(name);
            WriteStamp(w, f.stamp);
            w.Number<uint8_t>(f.settled ? 1 : 0);
            if (!f.settled) w.Text(f.bytes);
            w.Number<uint32_t>(static_cast<uint32_t>(f.records.size()));
            for (const ScannedFile::Record& rec : f.records) {
                w.Text(rec.key);
                w.Text(rec.stamp);
                w.Text(rec.values.View());
                w.Text(rec.id);
            }
        }
        // The last partial chunk goes out here, and the answer covers the earlier chunks too.
        return w.Flush();
    });
    // changed_ stays set after a failure, so a later Save tries again.
    if (!saved) return false;
    changed_ = false;
    return true;
}

const ScannedFile* ScanCache::Unchanged(const std::string& name, const FileStamp& now) const {
    const ScannedFile* known = Find(name);
    // An equal stamp proves nothing for an unsettled file; for that one the caller has Find and
    // the bytes kept.
    return known && known->settled && known->stamp == now ? known : nullptr;
}

const ScannedFile* ScanCache::Find(const std::string& name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
}

// The settled flag and bytes of the file passed in are ignored and worked out anew from its stamp,
// which must have been taken before the file was read.
bool ScanCache::Keep(const std::string& name, ScannedFile file, const FileSystemTime& readAt,
                     const std::string* bytes) {
    file.settled = Settled(file.stamp, readAt);
    file.bytes.clear();
    if (!file.settled) {
        if (!bytes) {
            // Whatever was kept under the name is older than this reading, so it goes as well.
            Forget(name);
            return false;
        }
        file.bytes = *bytes;
    }
    files_[name] = std::move(file);
    changed_ = true;
    return true;
}

void ScanCache::Settle(const std::string& name, const FileSystemTime& readAt) {
    auto it = files_.find(name);
    if (it == files_.end() || it->second.settled || !Settled(it->second.stamp, readAt)) return;
    // Not saved for this alone: as saved, it is served after the same
    // look at its bytes.
    it->second.settled = true;
    // Swapped with an empty string to give the memory back, as clear() may keep the capacity.
    std::string().swap(it->second.bytes);
}

void ScanCache::Forget(const std::string& name) {
    if (files_.erase(name)) changed_ = true;
}

}  // namespace organiser
