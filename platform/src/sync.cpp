// Mutexes, events, waits and critical sections.
//
// A mutex's state (owner, recursion count, abandoned flag) is guarded by
// its wait domain's lock. While a thread owns the mutex it also holds a
// robust pthread mutex, the token, that stands for its ownership: when the
// owner's thread or process ends, the kernel marks the token, and the next
// waiter that tries the token learns that the owner is gone.
#include "win/sync.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "kernel_internal.h"
#include "win/errors.h"

namespace win {
namespace {

using plat::detail::NamedKind;
using plat::detail::NamedSegment;
using plat::detail::WaitDomain;

// How often a waiter looks whether a mutex's owner is still there.
constexpr DWORD kOwnerCheckMs = 10;

struct MutexState {
    pthread_mutex_t token;  // held by the owning thread while it owns the mutex
    uint64_t ownerKey;
    uint32_t count;
    uint32_t abandoned;  // the owner ended holding it; the next taker is told
};
static_assert(sizeof(MutexState) <= NamedSegment::kStateSize);

struct EventState {
    uint32_t signalled;
    uint32_t manual;
};

void InitMutexState(MutexState* state, bool shared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state->token, &attr);
    pthread_mutexattr_destroy(&attr);
    state->ownerKey = 0;
    state->count = 0;
    state->abandoned = 0;
}

// The memory of a token must stay while a thread of this process holds it
// (the thread's list of robust locks points into it), even when every
// handle to the mutex is closed. Owned mutexes keep their memory here.
class OwnedStorage {
public:
    static void Hold(const MutexState* state, const std::shared_ptr<void>& storage) {
        std::lock_guard lock(Mutex());
        auto& entry = Map()[state];
        entry.first = storage;
        ++entry.second;
    }
    static void Drop(const MutexState* state) {
        std::shared_ptr<void> released;  // let go after the lock
        std::lock_guard lock(Mutex());
        auto it = Map().find(state);
        if (it == Map().end()) return;
        if (--it->second.second == 0) {
            released = std::move(it->second.first);
            Map().erase(it);
        }
    }

private:
    static std::mutex& Mutex() {
        static std::mutex* mutex = new std::mutex;
        return *mutex;
    }
    static std::map<const MutexState*, std::pair<std::shared_ptr<void>, int>>& Map() {
        static auto* map = new std::map<const MutexState*, std::pair<std::shared_ptr<void>, int>>;
        return *map;
    }
};

// Gives the token to the calling thread; true when its last owner ended
// holding it. The domain lock is held, or nobody else can see the state yet.
bool TakeToken(MutexState* state) {
    bool abandoned = state->abandoned != 0;
    const int rc = pthread_mutex_trylock(&state->token);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&state->token);
        abandoned = true;
    }
    state->ownerKey = plat::detail::CurrentThreadKey();
    state->count = 1;
    state->abandoned = 0;
    return abandoned;
}

class MutexObject final : public plat::Waitable {
public:
    MutexObject(WaitDomain& domain, std::shared_ptr<void> storage, MutexState* state)
        : Waitable(domain), storage_(std::move(storage)), state_(state) {}

    bool IsSignalled() override {
        if (state_->count == 0 || state_->ownerKey == plat::detail::CurrentThreadKey()) return true;
        const int rc = pthread_mutex_trylock(&state_->token);
        if (rc == EBUSY) return false;  // the owner is alive
        // The owner ended holding the mutex (or left its state half-made).
        if (rc == EOWNERDEAD) pthread_mutex_consistent(&state_->token);
        state_->ownerKey = 0;
        state_->count = 0;
        state_->abandoned = 1;
        pthread_mutex_unlock(&state_->token);
        return true;
    }

    bool Take() override {
        if (state_->count > 0 && state_->ownerKey == plat::detail::CurrentThreadKey()) {
            ++state_->count;
            return false;
        }
        const bool abandoned = TakeToken(state_);
        OwnedStorage::Hold(state_, storage_);
        return abandoned;
    }

    DWORD PollInterval() override { return kOwnerCheckMs; }

    // One level of release by the calling thread; false when it is not the owner.
    bool Release() {
        Domain().Lock();
        const bool owner = state_->count > 0 && state_->ownerKey == plat::detail::CurrentThreadKey();
        const bool freed = owner && --state_->count == 0;
        if (freed) {
            state_->ownerKey = 0;
            pthread_mutex_unlock(&state_->token);
        }
        Domain().Unlock();
        if (freed) {
            OwnedStorage::Drop(state_);
            Domain().Notify();
        }
        return owner;
    }

    // Gives a new mutex to its creator.
    void TakeInitially() {
        TakeToken(state_);
        OwnedStorage::Hold(state_, storage_);
    }

private:
    std::shared_ptr<void> storage_;
    MutexState* state_;
};

class EventObject final : public plat::Waitable {
public:
    EventObject(WaitDomain& domain, std::shared_ptr<void> storage, EventState* state)
        : Waitable(domain), storage_(std::move(storage)), state_(state) {}

    bool IsSignalled() override { return state_->signalled != 0; }
    bool Take() override {
        if (!state_->manual) state_->signalled = 0;
        return false;
    }

    void Set(bool signalled) {
        Domain().Lock();
        state_->signalled = signalled ? 1 : 0;
        Domain().Unlock();
        if (signalled) Domain().Notify();
    }

private:
    std::shared_ptr<void> storage_;
    EventState* state_;
};

struct LocalMutex {
    MutexState state;
    LocalMutex() { InitMutexState(&state, false); }
    ~LocalMutex() { pthread_mutex_destroy(&state.token); }
};

bool IsNamed(LPCSTR name) { return name != nullptr && *name != '\0'; }

// Hands out a handle to a new or opened object; ERROR_ALREADY_EXISTS or 0
// in the last error tells which.
HANDLE Publish(std::shared_ptr<plat::KernelObject> object, bool existed) {
    HANDLE handle = plat::AddHandle(std::move(object));
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    std::shared_ptr<MutexObject> mutex;
    bool existed = false;
    if (IsNamed(name)) {
        auto init = [](void* state) { InitMutexState(static_cast<MutexState*>(state), true); };
        // A new mutex is given to its creator before any other process can
        // wait for it.
        std::function<void(void*)> created;
        if (initialOwner) created = [](void* state) { TakeToken(static_cast<MutexState*>(state)); };
        auto segment = plat::detail::CreateNamedSegment(NamedKind::Mutex, name, 0, init, created, existed);
        if (!segment) return nullptr;
        auto* state = static_cast<MutexState*>(segment->State());
        mutex = std::make_shared<MutexObject>(segment->Domain(), segment, state);
        if (initialOwner && !existed) OwnedStorage::Hold(state, segment);
    } else {
        auto storage = std::make_shared<LocalMutex>();
        mutex = std::make_shared<MutexObject>(plat::detail::LocalDomain(), storage, &storage->state);
        if (initialOwner) mutex->TakeInitially();
    }
    HANDLE handle = Publish(mutex, existed);
    if (!handle && initialOwner && !existed) mutex->Release();
    return handle;
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) {
    if (!IsNamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto segment = plat::detail::OpenNamedSegment(NamedKind::Mutex, name);
    if (!segment) return nullptr;
    auto* state = static_cast<MutexState*>(segment->State());
    return plat::AddHandle(std::make_shared<MutexObject>(segment->Domain(), segment, state));
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = plat::HandleObjectAs<MutexObject>(handle);
    if (!mutex) return FALSE;
    if (!mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    std::shared_ptr<EventObject> event;
    bool existed = false;
    if (IsNamed(name)) {
        auto init = [&](void* raw) {
            auto* state = static_cast<EventState*>(raw);
            state->signalled = initialState ? 1 : 0;
            state->manual = manualReset ? 1 : 0;
        };
        auto segment = plat::detail::CreateNamedSegment(NamedKind::Event, name, 0, init, nullptr, existed);
        if (!segment) return nullptr;
        event = std::make_shared<EventObject>(segment->Domain(), segment, static_cast<EventState*>(segment->State()));
    } else {
        auto storage = std::make_shared<EventState>(EventState{initialState ? 1u : 0u, manualReset ? 1u : 0u});
        event = std::make_shared<EventObject>(plat::detail::LocalDomain(), storage, storage.get());
    }
    return Publish(event, existed);
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) {
    if (!IsNamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto segment = plat::detail::OpenNamedSegment(NamedKind::Event, name);
    if (!segment) return nullptr;
    auto* state = static_cast<EventState*>(segment->State());
    return plat::AddHandle(std::make_shared<EventObject>(segment->Domain(), segment, state));
}

BOOL SetEvent(HANDLE handle) {
    auto event = plat::HandleObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    event->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = plat::HandleObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    event->Set(false);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<plat::Waitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = plat::HandleObjectAs<plat::Waitable>(handles[i]);
        if (!object) return WAIT_FAILED;
        objects.push_back(std::move(object));
    }
    return plat::WaitForObjects(objects, waitAll != FALSE, milliseconds);
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

}  // namespace win
