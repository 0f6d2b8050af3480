// The handle table, the local wait domain and the wait itself.
#include "plat/kernel.h"

#include <linux/futex.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel_internal.h"

namespace plat {
namespace detail {
namespace {

// The raw system call. The mask matters to the bitset operations; Notify passes 0 because a plain
// wake doesn't use it.
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout, uint32_t mask) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, mask);
}

// The domain for objects of this process. It points the base class at its own two words, and
// marking them as not shared selects the private futex operations.
class LocalWaitDomain final : public WaitDomain {
public:
    LocalWaitDomain() {
        sequence_ = &sequenceWord_;
        sleepers_ = &sleepersWord_;
        shared_ = false;
    }
    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
    std::atomic<uint32_t> sequenceWord_{0};
    // Counts the threads now inside Sleep, so Notify can skip the system call when nobody waits.
    std::atomic<uint32_t> sleepersWord_{0};
};

std::atomic<win::DWORD> g_namedObjectFailure{0};

}  // namespace

// The sequence is raised before the sleepers are read, while Sleep adds itself to the sleepers
// before it reads the sequence. With sequentially consistent order at least one side sees the
// other, so no wake-up is lost; swapping either pair would break that. All sleepers are woken, as
// each must judge its own objects again.
void WaitDomain::Notify() {
    sequence_->fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_->load(std::memory_order_seq_cst) != 0)
        Futex(sequence_, shared_ ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

WaitDomain& LocalDomain() {
    static LocalWaitDomain* domain = new LocalWaitDomain;  // outlives every object
    return *domain;
}

// A random number drawn once per thread. Zero marks a key not drawn yet, so a failed call, a short
// one or a drawn zero leads to another try.
uint64_t CurrentThreadKey() {
    thread_local uint64_t key = 0;
    while (key == 0) {
        if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) key = 0;
    }
    return key;
}

win::DWORD NamedObjectFailure() { return g_namedObjectFailure.load(); }

}  // namespace detail

using detail::WaitDomain;

Waitable::Waitable() : domain_(&detail::LocalDomain()) {}

void Completion::Signal() {
    // The flag must be set before the wake-up, or a woken thread could find the object still
    // unsignalled and go back to sleep.
    signalled_.store(true, std::memory_order_seq_cst);
    WakeWaiters();
}

bool Completion::IsSignalled() { return signalled_.load(std::memory_order_seq_cst); }

void WakeWaiters() { detail::LocalDomain().Notify(); }

void SetNamedObjectFailure(win::DWORD error) { detail::g_namedObjectFailure.store(error); }

// ---------------------------------------------------------------------------
// Waiting

namespace {

// Has to differ from every result a wait can return; WAIT_FAILED is the neighbouring value,
// 0xFFFFFFFF.
constexpr win::DWORD kNotYet = 0xFFFFFFFEu;

timespec MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Drops the part below a millisecond: 2 s and 345678901 ns become 2345. FromMs turns that back
// into 2 s and 345000000 ns.
int64_t ToMs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

timespec FromMs(int64_t ms) {
    timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return t;
}

// Decides a wait with every domain locked: the result, or kNotYet.
win::DWORD Evaluate(std::span<const std::shared_ptr<Waitable>> objects, bool waitAll) {
    // For a wait on any object the lowest signalled index wins, and that object alone is taken. If
    // it is number 2 and Take reports it abandoned, the result is WAIT_ABANDONED_0 + 2.
    if (!waitAll) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i]->IsSignalled()) continue;
            const bool abandoned = objects[i]->Take();
            return static_cast<win::DWORD>((abandoned ? win::WAIT_ABANDONED_0 : win::WAIT_OBJECT_0) + i);
        }
        return kNotYet;
    }
    // All objects are tested before the first is taken, so a wait that can't finish yet consumes
    // nothing. The domain locks keep the answers from changing between the two passes.
    for (const auto& object : objects)
        if (!object->IsSignalled()) return kNotYet;
    win::DWORD result = win::WAIT_OBJECT_0;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Take must stand first in the condition: it has to run for each object, even once an
        // abandoned one is found. The first abandoned index is the one reported.
        if (objects[i]->Take() && result == win::WAIT_OBJECT_0)
            result = static_cast<win::DWORD>(win::WAIT_ABANDONED_0 + i);
    }
    return result;
}

// Sleeps until a sequence word differs from what was seen, a wake-up, or
// the absolute monotonic time wakeAt (no limit when null).
void Sleep(const std::vector<WaitDomain*>& domains, const std::vector<uint32_t>& seen, const timespec* wakeAt) {
    // Registering comes before the sequence words are read again, the counterpart of the order in
    // Notify.
    for (WaitDomain* d : domains) d->Sleepers().fetch_add(1, std::memory_order_seq_cst);
    bool changed = false;
    for (size_t i = 0; i < domains.size(); ++i)
        changed |= domains[i]->Sequence().load(std::memory_order_seq_cst) != seen[i];
    if (!changed) {
        if (domains.size() == 1) {
            WaitDomain* d = domains[0];
            const int op = (d->Shared() ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE);
            // The bitset form is used because it takes an absolute monotonic time, where the plain
            // wait takes a relative one. The kernel compares the word with seen[0] again, so a
            // Notify just before this call makes it return at once.
            detail::Futex(&d->Sequence(), op, seen[0], wakeAt, FUTEX_BITSET_MATCH_ANY);
        } else {
            // With several domains a change in one of the words must end the sleep, so all of them
            // go into a single vector wait.
            std::vector<futex_waitv> waiters(domains.size());
            for (size_t i = 0; i < domains.size(); ++i) {
                waiters[i] = {};
                waiters[i].val = seen[i];
                waiters[i].uaddr = reinterpret_cast<uintptr_t>(&domains[i]->Sequence());
                waiters[i].flags = FUTEX_32 | (domains[i]->Shared() ? 0 : FUTEX_PRIVATE_FLAG);
            }
            long rc = syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(waiters.size()), 0u,
                              wakeAt, CLOCK_MONOTONIC);
            if (rc < 0 && errno == ENOSYS) {
                // Without the vector wait, sleep on the first word in short steps.
                timespec step = FromMs(ToMs(MonotonicNow()) + 10);
                // Changes in the other domains don't wake this wait, so the 10 ms step limits how
                // late they are noticed. A nearer deadline shortens the step.
                if (wakeAt && ToMs(*wakeAt) < ToMs(step)) step = *wakeAt;
                WaitDomain* d = domains[0];
                detail::Futex(&d->Sequence(), d->Shared() ? FUTEX_WAIT_BITSET : FUTEX_WAIT_BITSET_PRIVATE,
                              seen[0], &step, FUTEX_BITSET_MATCH_ANY);
            }
        }
    }
    for (WaitDomain* d : domains) d->Sleepers().fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace

// Each round notes the sequence words, judges the objects with all domains locked, and sleeps if
// the wait isn't decided. Sleep doesn't say why it returned, so waking proves nothing and the
// objects are judged afresh.
win::DWORD WaitForObjects(std::span<const std::shared_ptr<Waitable>> objects, bool waitAll, win::DWORD timeoutMs) {
    if (objects.empty() || std::any_of(objects.begin(), objects.end(), [](const auto& o) { return !o; })) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return win::WAIT_FAILED;
    }
    std::vector<WaitDomain*> domains;
    for (const auto& object : objects) domains.push_back(&object->Domain());
    // Sorting gives all waits the same lock order, so two waits over the same domains can't
    // deadlock. Duplicates must go because locking one domain's mutex twice from a thread isn't
    // allowed.
    std::sort(domains.begin(), domains.end());
    domains.erase(std::unique(domains.begin(), domains.end()), domains.end());

    const bool limited = timeoutMs != win::INFINITE;
    const int64_t deadline = ToMs(MonotonicNow()) + (limited ? timeoutMs : 0);
    std::vector<uint32_t> seen(domains.size());
    for (;;) {
        // The words must be read before the objects are judged. A signal that comes after the
        // judgement then changes its word, and Sleep returns at once rather than missing it.
        for (size_t i = 0; i < domains.size(); ++i) seen[i] = domains[i]->Sequence().load(std::memory_order_seq_cst);
        for (WaitDomain* d : domains) d->Lock();
        const win::DWORD result = Evaluate(objects, waitAll);
        win::DWORD pollMs = win::INFINITE;
        if (result == kNotYet)
            for (const auto& object : objects) pollMs = std::min(pollMs, object->PollInterval());
        for (auto it = domains.rbegin(); it != domains.rend(); ++it) (*it)->Unlock();
        // Taking objects only ever ends signals, so nobody needs waking.
        if (result != kNotYet) return result;

        const int64_t now = ToMs(MonotonicNow());
        // Tested after the objects were judged, so a signalled object wins over an expired time
        // limit, and a timeout of 0 still looks once.
        if (limited && now >= deadline) return win::WAIT_TIMEOUT;
        int64_t wakeAt = limited ? deadline : INT64_MAX;
        // Wakes at the earlier of deadline and next poll. At time 4000 with deadline 5000 and a 50
        // ms poll that is 4050; INT64_MAX remains when there is neither, and the sleep has no
        // limit.
        if (pollMs != win::INFINITE) wakeAt = std::min(wakeAt, now + static_cast<int64_t>(pollMs));
        if (wakeAt == INT64_MAX) {
            Sleep(domains, seen, nullptr);
        } else {
            const timespec at = FromMs(wakeAt);
            Sleep(domains, seen, &at);
        }
    }
}

// ---------------------------------------------------------------------------
// The handle table
//
// A handle is (generation << 18) | (index << 2): index 1 to 65535 names a
// slot, and the slot's generation changes at every close, so that a closed
// handle stays invalid even after its slot is used again. Free slots are
// reused oldest first.

namespace {

// Both the highest slot index and the mask that cuts the index out of a handle.
constexpr uintptr_t kMaxSlots = 0xFFFF;
// Fourteen bits, which together with the 18 below them fill exactly 32, so a handle fits in a
// 32-bit value.
constexpr uint32_t kGenerationMask = 0x3FFF;

struct Slot {
    std::shared_ptr<KernelObject> object;
    uint32_t generation = 1;
};

struct HandleTable {
    std::mutex mutex;
    std::vector<Slot> slots = std::vector<Slot>(1);  // index 0 is never used
    std::deque<uint32_t> free;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // handles may be closed during exit
    return *table;
}

// Index 1 in generation 1 gives 0x40000 | 4 = 0x40004.
win::HANDLE Encode(uint32_t index, uint32_t generation) {
    return reinterpret_cast<win::HANDLE>((static_cast<uintptr_t>(generation) << 18) | (static_cast<uintptr_t>(index) << 2));
}

// The slot index a handle names in the table, or 0. Table mutex held.
uint32_t Decode(HandleTable& table, win::HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Encode leaves the two lowest bits clear and stays within 32 bits, so other values can't be
    // handles. The index is then checked before it is used to reach a slot.
    if ((value & 3) != 0 || value > 0xFFFFFFFFu) return 0;
    const uint32_t index = static_cast<uint32_t>((value >> 2) & kMaxSlots);
    const uint32_t generation = static_cast<uint32_t>(value >> 18);
    if (index == 0 || index >= table.slots.size()) return 0;
    const Slot& slot = table.slots[index];
    return slot.object && slot.generation == generation ? index : 0;
}

}  // namespace

// The table keeps a reference to the object until RemoveHandle. Each call fills a slot of its own,
// so one object may have several handles.
win::HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    uint32_t index;
    if (!table.free.empty()) {
        index = table.free.front();
        table.free.pop_front();
    } else if (table.slots.size() <= kMaxSlots) {
        // Taken before the new slot is added, so it is that slot's index. Growth stops at 65536
        // slots, which makes 65535 the last index.
        index = static_cast<uint32_t>(table.slots.size());
        table.slots.emplace_back();
    } else {
        win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Slot& slot = table.slots[index];
    slot.object = std::move(object);
    return Encode(index, slot.generation);
}

// The caller gets its own reference, taken under the lock, so the object stays alive even if
// another thread closes the handle right after.
std::shared_ptr<KernelObject> HandleObject(win::HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const uint32_t index = Decode(table, handle);
    if (index == 0) {
        win::SetLastError(win::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return table.slots[index].object;
}

bool RemoveHandle(win::HANDLE handle) {
    std::shared_ptr<KernelObject> released;
    {
        HandleTable& table = Table();
        std::lock_guard lock(table.mutex);
        const uint32_t index = Decode(table, handle);
        if (index == 0) {
            win::SetLastError(win::ERROR_INVALID_HANDLE);
            return false;
        }
        Slot& slot = table.slots[index];
        released = std::move(slot.object);
        slot.object.reset();
        // Generations run from 1 to 16383 and then start again at 1. After 16383 the sum is 16384,
        // which the next line turns into 1, so 0 isn't used. Closing the same handle twice fails
        // the second time because the slot is empty or has a new generation.
        slot.generation = (slot.generation & kGenerationMask) + 1;
        if (slot.generation > kGenerationMask) slot.generation = 1;
        // Joining at the back, while AddHandle takes from the front, puts off the reuse of this
        // slot as long as possible, and with it the return of an old handle value.
        table.free.push_back(index);
    }
    // The object may go now; its destructor runs outside the table lock.
    released.reset();
    return true;
}

}  // namespace plat
