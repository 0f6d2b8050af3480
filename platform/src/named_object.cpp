// Named kernel objects shared by the processes of one suite root: the
// root's wait domain and the files of named objects in <runtime>/kobj.
//
// A file appears only fully prepared: it is written under a temporary name
// and linked into place, so an opener never sees a half-made object. Every
// open holds a shared flock on the file; the holder that closes last finds
// it can take the lock exclusively and removes the file. The kernel drops
// the locks of a process that dies, so a file nobody holds is stale: the
// next opener removes it and the object counts as gone.
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel_internal.h"
#include "plat/root.h"

namespace plat::detail {
namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kDomainMagic = 0x4D44534Bu;   // "KSDM"
constexpr uint32_t kSegmentMagic = 0x4F4B534Bu;  // "KSKO"
constexpr int kAttempts = 64;

struct DomainPage {
    uint32_t magic;
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> sleepers;
    pthread_mutex_t lock;
};
static_assert(sizeof(DomainPage) <= kPage);

struct SegmentHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t dataSize;
    uint32_t nameLength;
    char name[win::MAX_PATH + 1];
};
static_assert(sizeof(SegmentHeader) <= NamedSegment::kStateOffset);
static_assert(NamedSegment::kStateOffset + NamedSegment::kStateSize <= NamedSegment::kDataOffset);

void FailWithErrno() { win::SetLastError(win::ErrnoToWin32(errno)); }

// The folder of the named objects of the current suite root, as a path.
std::string KernelDirPath() { return SuiteRootPath() + "/run/kobj"; }

std::string KernelDir() {
    const std::string dir = KernelDirPath();
    if (!EnsureDirectory(dir, 0700)) return {};
    return dir;
}

bool SameFile(int fd, const std::string& path) {
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

// A file being prepared under a temporary name in the folder of its final
// path, with its first page mapped.
struct PreparedFile {
    int fd = -1;
    void* page = MAP_FAILED;
    std::string temp;

    bool Make(const std::string& dir, uint64_t size) {
        static std::atomic<unsigned> counter{0};
        temp = dir + "/.new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return FailWithErrno(), false;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) return FailWithErrno(), Discard(), false;
        page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) return FailWithErrno(), Discard(), false;
        return true;
    }

    // Links the file into place: 1 done, 0 the path exists, -1 failure.
    int Publish(const std::string& path) {
        const int rc = link(temp.c_str(), path.c_str());
        const int err = errno;
        if (rc == 0) {
            unlink(temp.c_str());
            temp.clear();
            return 1;
        }
        if (err == EEXIST) return 0;
        win::SetLastError(win::ErrnoToWin32(err));
        return -1;
    }

    void Discard() {
        if (page != MAP_FAILED) munmap(page, kPage);
        if (fd >= 0) close(fd);
        if (!temp.empty()) unlink(temp.c_str());
        page = MAP_FAILED;
        fd = -1;
        temp.clear();
    }
};

class RootWaitDomain final : public WaitDomain {
public:
    explicit RootWaitDomain(DomainPage* page) : page_(page) {
        sequence_ = &page->sequence;
        sleepers_ = &page->sleepers;
        shared_ = true;
    }
    void Lock() override {
        // A process that died holding the lock left at most one object
        // half-updated; the lock itself is usable again.
        if (pthread_mutex_lock(&page_->lock) == EOWNERDEAD) pthread_mutex_consistent(&page_->lock);
    }
    void Unlock() override { pthread_mutex_unlock(&page_->lock); }

private:
    DomainPage* page_;
};

DomainPage* MapDomain(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kPage)) return nullptr;
    void* page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) return nullptr;
    auto* domain = static_cast<DomainPage*>(page);
    if (domain->magic != kDomainMagic) {
        munmap(page, kPage);
        return nullptr;
    }
    return domain;
}

DomainPage* OpenOrMakeDomain(const std::string& dir) {
    const std::string path = dir + "/domain";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            DomainPage* page = MapDomain(fd);
            close(fd);
            if (!page) win::SetLastError(win::ERROR_INVALID_DATA);
            return page;
        }
        if (errno != ENOENT) return FailWithErrno(), nullptr;
        PreparedFile file;
        if (!file.Make(dir, kPage)) return nullptr;
        auto* page = static_cast<DomainPage*>(file.page);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&page->lock, &attr);
        pthread_mutexattr_destroy(&attr);
        page->magic = kDomainMagic;
        const int published = file.Publish(path);
        if (published == 1) {
            close(file.fd);
            return page;
        }
        file.Discard();
        if (published < 0) return nullptr;
    }
    win::SetLastError(win::ERROR_GEN_FAILURE);
    return nullptr;
}

// 128 bits of the name as the file name: the name is outside input and
// never becomes part of a path.
std::string FileNameOf(std::string_view name) {
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull ^ name.size();
    for (unsigned char c : name) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x00000100000001B3ull + 0x9E3779B97F4A7C15ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "o%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

enum class OpenState { Opened, Missing, Retry, Failed };

// Opens the file of a named object and takes a shared hold on it. A file
// that nobody holds is stale and is removed (Missing).
OpenState OpenHeld(const std::string& path, int& fdOut) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return OpenState::Missing;
        FailWithErrno();
        return OpenState::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const bool same = SameFile(fd, path);
        if (same) unlink(path.c_str());
        close(fd);
        return same ? OpenState::Missing : OpenState::Retry;
    }
    if (flock(fd, LOCK_SH) != 0 || !SameFile(fd, path)) {
        close(fd);
        return OpenState::Retry;  // removed by its last holder meanwhile
    }
    fdOut = fd;
    return OpenState::Opened;
}

// Checks the held file of an existing object and makes its segment.
std::shared_ptr<NamedSegment> Adopt(int fd, const std::string& path, NamedKind kind, std::string_view name,
                                    WaitDomain& domain) {
    struct stat st;
    void* page = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(NamedSegment::kDataOffset))
        page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const auto* header = static_cast<const SegmentHeader*>(page);
    if (page == MAP_FAILED || header->magic != kSegmentMagic ||
        header->dataSize > static_cast<uint64_t>(st.st_size) - NamedSegment::kDataOffset) {
        if (page != MAP_FAILED) munmap(page, kPage);
        close(fd);
        win::SetLastError(win::ERROR_INVALID_DATA);
        return nullptr;
    }
    if (header->kind != static_cast<uint32_t>(kind) || header->nameLength != name.size() ||
        std::memcmp(header->name, name.data(), name.size()) != 0) {
        munmap(page, kPage);
        close(fd);
        win::SetLastError(win::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::make_shared<NamedSegment>(fd, page, path, domain, kind, header->dataSize);
}

// Checks what every named create and open checks first; false with the
// last error set.
bool NameAllowed(std::string_view name) {
    if (const win::DWORD failure = NamedObjectFailure(); failure != 0) {
        win::SetLastError(failure);
        return false;
    }
    if (name.size() > win::MAX_PATH) {
        win::SetLastError(win::ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// The object's path, its folder made when missing; empty with the last
// error set.
std::string PathFor(std::string_view name) {
    const std::string dir = KernelDir();
    if (dir.empty()) {
        win::SetLastError(win::ERROR_PATH_NOT_FOUND);
        return {};
    }
    return dir + "/" + FileNameOf(name);
}

}  // namespace

WaitDomain* RootDomain() {
    static std::mutex mutex;
    static auto* domains = new std::map<std::string, RootWaitDomain*>;  // never unmapped
    const std::string dir = KernelDir();
    if (dir.empty()) {
        win::SetLastError(win::ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(mutex);
    auto it = domains->find(dir);
    if (it != domains->end()) return it->second;
    DomainPage* page = OpenOrMakeDomain(dir);
    if (!page) return nullptr;
    auto* domain = new RootWaitDomain(page);
    domains->emplace(dir, domain);
    return domain;
}

NamedSegment::NamedSegment(int fd, void* page, std::string path, WaitDomain& domain, NamedKind kind,
                           uint64_t dataSize)
    : fd_(fd), page_(page), path_(std::move(path)), domain_(&domain), kind_(kind), dataSize_(dataSize) {}

NamedSegment::~NamedSegment() {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        // The last holder: what the object held is wiped before the file
        // goes, so it never reaches the disk later.
        if (kind_ == NamedKind::Mapping && dataSize_ > 0) {
            void* data = mmap(nullptr, dataSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                              static_cast<off_t>(kDataOffset));
            if (data != MAP_FAILED) {
                explicit_bzero(data, dataSize_);
                munmap(data, dataSize_);
            }
        }
        if (SameFile(fd_, path_)) unlink(path_.c_str());
    }
    munmap(page_, kPage);
    close(fd_);
}

namespace {

// The segments of this process, one per object however many handles it
// has open to it, so that every handle sees the object at one address.
class SegmentCache {
public:
    std::mutex mutex;

    // The live segment of a path, checked against the kind and name asked
    // for; nullptr, with wrongKind set and ERROR_INVALID_HANDLE, when the
    // object is of another kind. Cache mutex held.
    std::shared_ptr<NamedSegment> Find(const std::string& path, NamedKind kind, std::string_view name,
                                       bool& wrongKind) {
        wrongKind = false;
        auto it = segments_.find(path);
        if (it == segments_.end()) return nullptr;
        std::shared_ptr<NamedSegment> segment = it->second.lock();
        if (!segment) {
            segments_.erase(it);
            return nullptr;
        }
        if (!segment->Is(kind, name)) {
            wrongKind = true;
            win::SetLastError(win::ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return segment;
    }

    void Add(const std::string& path, const std::shared_ptr<NamedSegment>& segment) { segments_[path] = segment; }

private:
    std::map<std::string, std::weak_ptr<NamedSegment>> segments_;
};

SegmentCache& Cache() {
    static auto* cache = new SegmentCache;
    return *cache;
}

}  // namespace

namespace {

// Opens the named object, or with create makes it when it does not exist.
std::shared_ptr<NamedSegment> Obtain(NamedKind kind, std::string_view name, bool create, uint64_t dataSize,
                                     const std::function<void(void* state)>& init,
                                     const std::function<void(void* state)>& created, bool& existed) {
    existed = false;
    if (!NameAllowed(name)) return nullptr;
    SegmentCache& cache = Cache();
    bool wrongKind = false;
    {
        // An object this process holds open is found without touching the
        // file system.
        std::lock_guard lock(cache.mutex);
        if (auto segment = cache.Find(KernelDirPath() + "/" + FileNameOf(name), kind, name, wrongKind);
            segment || wrongKind) {
            existed = segment != nullptr;
            return segment;
        }
    }
    const std::string path = PathFor(name);
    if (path.empty()) return nullptr;
    WaitDomain* domain = RootDomain();
    if (!domain) return nullptr;
    std::lock_guard lock(cache.mutex);
    if (auto segment = cache.Find(path, kind, name, wrongKind); segment || wrongKind) {
        existed = segment != nullptr;
        return segment;
    }
    const std::string dir = path.substr(0, path.find_last_of('/'));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd = -1;
        switch (OpenHeld(path, fd)) {
        case OpenState::Opened: {
            auto segment = Adopt(fd, path, kind, name, *domain);
            if (segment) cache.Add(path, segment);
            existed = segment != nullptr;
            return segment;
        }
        case OpenState::Failed: return nullptr;
        case OpenState::Retry: continue;
        case OpenState::Missing: break;
        }
        if (!create) {
            win::SetLastError(win::ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        PreparedFile file;
        if (!file.Make(dir, NamedSegment::kDataOffset + dataSize)) return nullptr;
        auto* header = static_cast<SegmentHeader*>(file.page);
        header->magic = kSegmentMagic;
        header->kind = static_cast<uint32_t>(kind);
        header->dataSize = dataSize;
        header->nameLength = static_cast<uint32_t>(name.size());
        std::memcpy(header->name, name.data(), name.size());
        void* state = static_cast<char*>(file.page) + NamedSegment::kStateOffset;
        if (init) init(state);
        flock(file.fd, LOCK_SH);
        domain->Lock();
        const int published = file.Publish(path);
        if (published == 1 && created) created(state);
        domain->Unlock();
        if (published == 1) {
            auto segment = std::make_shared<NamedSegment>(file.fd, file.page, path, *domain, kind, dataSize);
            file.fd = -1;
            file.page = MAP_FAILED;
            cache.Add(path, segment);
            return segment;
        }
        file.Discard();
        if (published < 0) return nullptr;
    }
    win::SetLastError(win::ERROR_GEN_FAILURE);
    return nullptr;
}

}  // namespace

std::shared_ptr<NamedSegment> CreateNamedSegment(NamedKind kind, std::string_view name, uint64_t dataSize,
                                                 const std::function<void(void* state)>& init,
                                                 const std::function<void(void* state)>& created,
                                                 bool& existed) {
    return Obtain(kind, name, true, dataSize, init, created, existed);
}

std::shared_ptr<NamedSegment> OpenNamedSegment(NamedKind kind, std::string_view name) {
    bool existed = false;
    return Obtain(kind, name, false, 0, nullptr, nullptr, existed);
}

bool NamedSegment::Is(NamedKind kind, std::string_view name) const {
    const auto* header = static_cast<const SegmentHeader*>(page_);
    return kind == kind_ && header->nameLength == name.size() && std::memcmp(header->name, name.data(), name.size()) == 0;
}

}  // namespace plat::detail
