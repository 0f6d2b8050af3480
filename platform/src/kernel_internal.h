// Inside the kernel-object layer: wait domains, named segments and the
// identity of threads. Not part of the platform's public interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plat/kernel.h"

namespace plat::detail {

// A set of waitable objects whose state one lock guards, with a word that
// changes whenever any of that state changes so that sleepers can wait on
// it. The local domain holds the objects of this process; a root domain
// lives in a file of the runtime folder and holds the named objects of
// every process of that suite root.
class WaitDomain {
public:
    virtual ~WaitDomain() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Bumps the sequence word and wakes its sleepers, in every process
    // when the domain is shared.
    void Notify();

    std::atomic<uint32_t>& Sequence() { return *sequence_; }
    std::atomic<uint32_t>& Sleepers() { return *sleepers_; }
    bool Shared() const { return shared_; }

protected:
    std::atomic<uint32_t>* sequence_ = nullptr;
    std::atomic<uint32_t>* sleepers_ = nullptr;
    bool shared_ = false;
};

WaitDomain& LocalDomain();

// The domain shared by the processes of the current suite root; nullptr
// with the last error set when its file cannot be made or opened.
WaitDomain* RootDomain();

// A 64-bit value that names the calling thread among all threads of all
// processes, for ownership tests.
uint64_t CurrentThreadKey();

// The error set with SetNamedObjectFailure, or 0.
win::DWORD NamedObjectFailure();

enum class NamedKind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

// The file of one named object in the runtime folder: a first page with a
// header and the object's state (guarded by the root domain's lock),
// followed by the data of a file mapping. A process holds one segment per
// object, shared by all its handles to it; the file goes when the segment
// of the last process goes, and a file that no process holds any more is
// stale and is replaced at the next create.
class NamedSegment {
public:
    static constexpr size_t kStateOffset = 1024;
    static constexpr size_t kStateSize = 2048;
    static constexpr size_t kDataOffset = 4096;

    NamedSegment(int fd, void* page, std::string path, WaitDomain& domain, NamedKind kind,
                 uint64_t dataSize);
    NamedSegment(const NamedSegment&) = delete;
    NamedSegment& operator=(const NamedSegment&) = delete;
    ~NamedSegment();

    void* State() const { return static_cast<char*>(page_) + kStateOffset; }
    WaitDomain& Domain() const { return *domain_; }
    uint64_t DataSize() const { return dataSize_; }
    int Fd() const { return fd_; }
    bool Is(NamedKind kind, std::string_view name) const;

private:
    int fd_;
    void* page_;
    std::string path_;
    WaitDomain* domain_;
    NamedKind kind_;
    uint64_t dataSize_;
};

// Creates the named object, or opens it when it exists already (existed
// is then true and init is not called). init fills the state of a new
// object before any other process can see it; created, when given, runs
// with the domain lock held as soon as the object is visible. nullptr with
// the last error set: ERROR_INVALID_HANDLE when the name belongs to an
// object of another kind, ERROR_FILENAME_EXCED_RANGE for a name longer
// than MAX_PATH.
std::shared_ptr<NamedSegment> CreateNamedSegment(NamedKind kind, std::string_view name,
                                                 uint64_t dataSize,
                                                 const std::function<void(void* state)>& init,
                                                 const std::function<void(void* state)>& created,
                                                 bool& existed);

// Opens an existing named object; ERROR_FILE_NOT_FOUND when nobody has
// created it, ERROR_INVALID_HANDLE when it is of another kind.
std::shared_ptr<NamedSegment> OpenNamedSegment(NamedKind kind, std::string_view name);

}  // namespace plat::detail
