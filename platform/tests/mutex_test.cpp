/*
 * Checks mutexes between threads and between processes, and critical sections between threads. A
 * mutex belongs to a thread, so short-lived threads play the other party within the process, while
 * spawned children run the two child entry points for the rest. Parent and child share nothing but
 * object names: the parent creates the events, the child opens them, signals that it holds the
 * mutex, and waits for the word to release it. An owner that ends without releasing, be it a
 * thread or a killed process, shows up as WAIT_ABANDONED in the next successful wait.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/shared_memory.h"
#include "win/sync.h"

using namespace win;

namespace {

constexpr DWORD kLong = 10000;  // waits that should succeed

// Runs a wait on another thread and returns its result.
DWORD WaitElsewhere(HANDLE h, DWORD ms) {
    // The join comes before the return, so the result is complete when read. If the wait succeeds,
    // the thread ends as owner without releasing and leaves the mutex abandoned; callers below
    // count on that.
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(h, ms); }).join();
    return result;
}

// Gives 0 when the release succeeded. The last error belongs to the calling thread, so it must be
// read inside the lambda; after the join this thread would see its own.
DWORD ReleaseElsewhere(HANDLE h) {
    DWORD error = 0;
    std::thread([&] {
        SetLastError(0);
        if (!ReleaseMutex(h)) error = GetLastError();
    }).join();
    return error;
}

// Takes a named mutex, says so through an event, and keeps it until told
// to let go (or until it is killed).
int HoldMutex(const char* mutexName, const char* heldName, const char* releaseName, bool create) {
    // Creating with TRUE makes this thread the owner at once, whereas an opened mutex still has to
    // be waited for below.
    HANDLE mutex = create ? CreateMutex(nullptr, TRUE, mutexName) : OpenMutex(MUTEX_ALL_ACCESS, FALSE, mutexName);
    HANDLE held = OpenEvent(EVENT_ALL_ACCESS, FALSE, heldName);
    HANDLE release = OpenEvent(EVENT_ALL_ACCESS, FALSE, releaseName);
    // Each failing step has its own exit code, so the parent's check of the child's exit shows
    // where it stopped.
    if (!mutex || !held || !release) return 2;
    if (!create && WaitForSingleObject(mutex, kLong) != WAIT_OBJECT_0) return 3;
    // Signalled only once the mutex is owned; the parent's timeout checks depend on that order.
    SetEvent(held);
    // The limit keeps a child from holding on for ever if its parent goes away without signalling.
    if (WaitForSingleObject(release, 30000) != WAIT_OBJECT_0) return 4;
    return ReleaseMutex(mutex) ? 0 : 5;
}

// A counter in shared memory, bumped without atomics under the mutex.
int CountUnderMutex(const char* mutexName, const char* counterName, int rounds) {
    // Both objects are opened, not created, so the caller must have made them before this runs, in
    // its own process or in the parent.
    HANDLE mutex = OpenMutex(MUTEX_ALL_ACCESS, FALSE, mutexName);
    HANDLE mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, counterName);
    if (!mutex || !mapping) return 2;
    // A length of 0 maps the whole section. Volatile makes the compiler do a real load and a real
    // store in each round; keeping other threads out is left to the mutex.
    auto* counter = static_cast<volatile int*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!counter) return 2;
    int failures = 0;
    auto work = [&] {
        for (int i = 0; i < rounds; ++i) {
            if (WaitForSingleObject(mutex, kLong) != WAIT_OBJECT_0) {
                ++failures;
                continue;
            }
            // Reading, yielding and then writing back invites another thread in between. If the
            // mutex let one through, both would write the same number and the final total would
            // fall short.
            const int seen = *counter;
            sched_yield();
            *counter = seen + 1;
            ReleaseMutex(mutex);
        }
    };
    std::thread other(work);
    work();
    other.join();
    // The cast removes volatile, which the unmapping call does not take.
    UnmapViewOfFile(const_cast<int*>(counter));
    CloseHandle(mapping);
    CloseHandle(mutex);
    return failures == 0 ? 0 : 6;
}

}  // namespace

// The strings given to SpawnChild arrive from argv[1] onwards in the same order, so argv[4] is
// "create" or "open".
QS_TEST_CHILD(hold_mutex) { return HoldMutex(argv[1], argv[2], argv[3], std::string(argv[4]) == "create"); }

QS_TEST_CHILD(count_under_mutex) { return CountUnderMutex(argv[1], argv[2], std::atoi(argv[3])); }

// Named and unnamed mutexes behave alike within a process.
class MutexKinds : public testing::TestWithParam<const char*> {};

TEST_P(MutexKinds, RecursiveForTheOwnerAndRefusedToOthers) {
    // Ownership is counted: created owned makes 1, the wait makes 2, and two releases bring it to
    // 0, after which a third is refused. A null parameter makes the mutex unnamed.
    HANDLE mutex = CreateMutex(nullptr, TRUE, GetParam());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned twice now
    EXPECT_EQ(WaitElsewhere(mutex, 50), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseElsewhere(mutex), ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitElsewhere(mutex, 0), WAIT_TIMEOUT);  // still owned once
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitElsewhere(mutex, 0), WAIT_OBJECT_0);  // that thread ended owning it...
    EXPECT_EQ(WaitForSingleObject(mutex, kLong), WAIT_ABANDONED);  // ...so it was abandoned
    // Taking the abandoned mutex counted as one ownership and this wait adds a second, so two
    // releases follow.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Abandons it a second time, to show that the first recovery left nothing behind that would
    // hide a later one.
    EXPECT_EQ(WaitElsewhere(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, kLong), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

// The parameter itself cannot serve as the test name, since the dash is not allowed there and the
// other value is null.
INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, MutexKinds, testing::Values("mutex-recursion", nullptr),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(NamedMutex, CreateOpensAnExistingOneAndOpenNeedsACreator) {
    SetLastError(0);
    EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, "mutex-existing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE first = CreateMutex(nullptr, TRUE, "mutex-existing");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = nullptr;
    DWORD error = 0, waited = 0;
    // Needs its own thread: the mutex is recursive for its owner, so a wait on the creating thread
    // would succeed and prove nothing about ownership.
    std::thread([&] {
        second = CreateMutex(nullptr, TRUE, "mutex-existing");
        error = GetLastError();
        waited = WaitForSingleObject(second, 0);
    }).join();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(waited, WAIT_TIMEOUT);  // no ownership for the second creator
    HANDLE opened = OpenMutex(MUTEX_ALL_ACCESS, FALSE, "mutex-existing");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(ReleaseMutex(opened));  // three handles, one mutex, owned here
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(second));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(first);
    CloseHandle(second);
    // The name lives as long as one handle does. Here "opened" still keeps it; once that and the
    // reopened handle are closed, the last open must fail.
    HANDLE reopened = OpenMutex(MUTEX_ALL_ACCESS, FALSE, "mutex-existing");
    EXPECT_NE(reopened, nullptr);
    CloseHandle(reopened);
    CloseHandle(opened);
    EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, "mutex-existing"), nullptr);
}

TEST(NamedMutex, GoneWithItsLastProcess) {
    // A process that is killed holding the only handle leaves nothing usable
    // behind: the next create makes a fresh, free mutex.
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "mutex-lifetime-held");
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, "mutex-lifetime-release");
    pid_t child = qs::test::SpawnChild("hold_mutex", {"mutex-lifetime", "mutex-lifetime-held",
                                                      "mutex-lifetime-release", "create"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(held, kLong), WAIT_OBJECT_0);
    kill(child, SIGKILL);
    // The exit status of a child ended by a signal is reported as 128 plus its number, 137 for
    // SIGKILL. Waiting here also makes sure the process is gone before the name is tried again.
    EXPECT_EQ(qs::test::WaitChild(child, kLong), 128 + SIGKILL);
    SetLastError(0);
    EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, "mutex-lifetime"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE mutex = CreateMutex(nullptr, FALSE, "mutex-lifetime");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : {mutex, held, release}) CloseHandle(h);
}

TEST(NamedMutex, HeldByAnotherProcessTimesOutUntilReleased) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, "mutex-across");
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "mutex-across-held");
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, "mutex-across-release");
    ASSERT_TRUE(mutex && held && release);
    pid_t child = qs::test::SpawnChild("hold_mutex", {"mutex-across", "mutex-across-held", "mutex-across-release", "open"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(held, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);
    SetLastError(0);
    // Holding a valid handle is not enough to release it: the owner is a thread in the child.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    SetEvent(release);
    // A proper release hands the mutex over as WAIT_OBJECT_0, not as abandoned. The child's exit
    // code 0 then confirms that its own release succeeded.
    EXPECT_EQ(WaitForSingleObject(mutex, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(qs::test::WaitChild(child, kLong), 0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : {mutex, held, release}) CloseHandle(h);
}

TEST(NamedMutex, KilledOwnerAbandonsItToTheNextWaiter) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, "mutex-killed");
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "mutex-killed-held");
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, "mutex-killed-release");
    ASSERT_TRUE(mutex && held && release);
    pid_t child = qs::test::SpawnChild("hold_mutex", {"mutex-killed", "mutex-killed-held", "mutex-killed-release", "open"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(held, kLong), WAIT_OBJECT_0);
    // Shows that the child really owns the mutex before it is killed.
    EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
    // The kill comes from a second thread so that this one can already be blocked in the wait when
    // the owner dies.
    std::thread killer([child] { kill(child, SIGKILL); });
    EXPECT_EQ(WaitForSingleObject(mutex, kLong), WAIT_ABANDONED);
    killer.join();
    EXPECT_EQ(qs::test::WaitChild(child, kLong), 128 + SIGKILL);
    // Taken once abandoned, it is an ordinary mutex again.
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The abandoned state is reported once: after a release, the next wait is a plain success.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : {mutex, held, release}) CloseHandle(h);
}

TEST(NamedMutex, SerialisesThreadsAndProcessesAlike) {
    constexpr int kRounds = 300;
    HANDLE mutex = CreateMutex(nullptr, FALSE, "mutex-serialise");
    // A mapping without a file behind it starts out filled with zeros, so the counter needs no
    // initial value.
    HANDLE counter = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(int), "mutex-counter");
    ASSERT_TRUE(mutex && counter);
    pid_t child = qs::test::SpawnChild("count_under_mutex", {"mutex-serialise", "mutex-counter", std::to_string(kRounds)});
    ASSERT_GT(child, 0);
    EXPECT_EQ(CountUnderMutex("mutex-serialise", "mutex-counter", kRounds), 0);
    EXPECT_EQ(qs::test::WaitChild(child, 60000), 0);
    auto* value = static_cast<int*>(MapViewOfFile(counter, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(value, nullptr);
    // Two processes with two threads each add 300 times: 4 * 300 = 1200. A smaller number would
    // mean that updates were lost.
    EXPECT_EQ(*value, 4 * kRounds);
    UnmapViewOfFile(value);
    CloseHandle(counter);
    CloseHandle(mutex);
}

TEST(CriticalSection, RecursiveForItsOwner) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // Entered twice now, so it takes two leaves before another thread can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    auto tryElsewhere = [&] {
        BOOL entered = FALSE;
        std::thread([&] {
            entered = TryEnterCriticalSection(&section);
            // The helper thread must leave again before it ends, or the section would stay owned
            // by a thread that no longer exists.
            if (entered) LeaveCriticalSection(&section);
        }).join();
        return entered;
    };
    EXPECT_FALSE(tryElsewhere());
    LeaveCriticalSection(&section);
    // One leave has undone only the inner entry; the section is still held.
    EXPECT_FALSE(tryElsewhere());
    LeaveCriticalSection(&section);
    EXPECT_TRUE(tryElsewhere());
    DeleteCriticalSection(&section);
}
