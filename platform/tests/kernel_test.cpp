/*
 * Exercises kernel-style objects through their handles: the table that resolves a handle to an
 * object, waits on objects of several kinds, and objects shared by name. Handles come from the
 * Create and Open calls or from plat::AddHandle, are passed to calls that must accept or refuse
 * them, and are then closed. Refusals are judged by the return value together with the last error.
 * One named-object test also lists the runtime folder, where a named handle left open elsewhere in
 * the process could appear as an extra file, so tests must close what they open.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plat/kernel.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/shared_memory.h"
#include "win/sync.h"
#include "win/thread.h"

using namespace win;

namespace {

// Names come in whatever order readdir gives, so a whole list can be compared reliably only when
// at most one entry is expected. A folder that cannot be opened gives an empty list, just like an
// empty folder.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(HandleTable, BogusAndClosedHandlesAreRefusedByEveryCall) {
    HANDLE closed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // The value 3 lacks the multiple-of-four form of real handles. 0x1234 and 0xFFFFFFFC have that
    // form, so they can only be refused because no object stands behind them, and closed was valid
    // a moment ago.
    const HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234),
                            reinterpret_cast<HANDLE>(3), reinterpret_cast<HANDLE>(0xFFFFFFFC), closed};
    for (HANDLE h : bogus) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        // Every refusal here sets the same code, so the last error is cleared before each call;
        // otherwise a code left by the previous call would pass the check.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        DWORD code = 0;
        SetLastError(0);
        EXPECT_FALSE(GetExitCodeThread(h, &code));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(HandleTable, HandlesOfTheWrongKindAreRefused) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // INVALID_HANDLE_VALUE in place of a file asks for shared memory with no file of the caller's
    // behind it. The mapping is a live handle but not something a thread can wait on.
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "kernel-kind");
    ASSERT_TRUE(mutex && event && mapping);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE mixed[] = {event, mapping};
    // One handle that cannot be waited on fails the whole call, even though the other is a proper
    // event.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    for (HANDLE h : {mutex, event, mapping}) EXPECT_TRUE(CloseHandle(h));
}

TEST(HandleTable, AClosedHandleStaysInvalidWhenItsSlotIsReused) {
    HANDLE first = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    std::vector<HANDLE> later;
    for (int i = 0; i < 64; ++i) later.push_back(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    for (HANDLE h : later) {
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, first);
        // Real handles keep the two low bits clear and fit in 32 bits, so they survive being
        // stored in a 32-bit field.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 3u, 0u);
        EXPECT_LE(reinterpret_cast<uintptr_t>(h), 0xFFFFFFFFu);
    }
    // All the later events were created signalled. If the old handle reached a reused slot, this
    // wait would return WAIT_OBJECT_0 instead of failing.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    for (HANDLE h : later) CloseHandle(h);
}

// What another facility does to bring a waitable kind of its own: a
// Completion signalled at an end, or a state it polls.
TEST(Waitables, ObjectsOfOtherFacilitiesEndWaits) {
    class Finished : public plat::Completion {};
    class Polled : public plat::Waitable {
    public:
        // Atomic because the setter thread writes it while the waiting thread reads it through
        // IsSignalled.
        std::atomic<bool> ready{false};
        bool IsSignalled() override { return ready.load(); }
        DWORD PollInterval() override { return 5; }
    };
    auto finished = std::make_shared<Finished>();
    auto polled = std::make_shared<Polled>();
    HANDLE hFinished = plat::AddHandle(finished);
    HANDLE hPolled = plat::AddHandle(polled);
    ASSERT_TRUE(hFinished && hPolled);
    EXPECT_EQ(plat::HandleObjectAs<plat::Waitable>(hFinished), finished);
    const HANDLE both[] = {hFinished, hPolled};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);

    std::thread signaller([&] {
        // The pause gives the main thread time to enter its wait, so that Signal has a sleeping
        // waiter to wake. The result does not depend on that timing, since a completion stays
        // signalled. The 10000 ms limit only keeps a lost wake-up from hanging the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished->Signal();
    });
    EXPECT_EQ(WaitForSingleObject(hFinished, 10000), WAIT_OBJECT_0);
    signaller.join();
    EXPECT_EQ(WaitForSingleObject(hFinished, 0), WAIT_OBJECT_0);  // stays signalled

    std::thread setter([&] { polled->ready = true; });  // no wake-up: found by polling
    EXPECT_EQ(WaitForSingleObject(hPolled, 10000), WAIT_OBJECT_0);
    setter.join();

    EXPECT_TRUE(CloseHandle(hFinished));
    EXPECT_TRUE(CloseHandle(hPolled));
    // Only the local pointer is left: closing the handle released the table's reference, and the
    // lookup and waits kept none. The signaller thread captured by reference and added none.
    EXPECT_EQ(finished.use_count(), 1);
    // A null object is a bad argument rather than a bad handle, hence the different error code.
    const std::shared_ptr<plat::Waitable> none[] = {nullptr};
    EXPECT_EQ(plat::WaitForObjects(none, false, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A name is outside input: whatever it holds, the object stays a file of
// the runtime folder's object store, private to the user.
TEST(NamedObjects, NamesNeverBecomePaths) {
    // The name of 260 characters is the longest one accepted; 261 is refused below.
    const std::string names[] = {"../../escape", "/etc/passwd", "a/b\\c", "..", std::string(260, 'n'),
                                 "Global\\F_0000ABCD", "\x81\x40\xE0\xFF"};
    const std::string run = plat::RuntimeDir();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        HANDLE again = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
        ASSERT_NE(again, nullptr);
        // The event is set through one handle and seen through the other, which shows that both
        // lead to the same object even for these odd names.
        EXPECT_TRUE(SetEvent(again));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        // A name that had been used as a path inside the runtime folder would add an entry beside
        // the object store.
        EXPECT_EQ(Entries(run), std::vector<std::string>{"kobj"});
        for (const std::string& file : Entries(run + "/kobj")) {
            struct stat st;
            ASSERT_EQ(stat((run + "/kobj/" + file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
        CloseHandle(again);
        CloseHandle(event);
    }
    SetLastError(0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, std::string(261, 'n').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Every object is gone with its last handle; only the shared lock file stays.
    EXPECT_EQ(Entries(run + "/kobj"), std::vector<std::string>{"domain"});
}

TEST(NamedObjects, ANameBelongsToOneKind) {
    // The mutex stays open for the whole test, so its name remains taken while the other kinds try
    // to use it.
    HANDLE mutex = CreateMutex(nullptr, FALSE, "kernel-one-kind");
    ASSERT_NE(mutex, nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "kernel-one-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "kernel-one-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "kernel-one-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(mutex);
}

TEST(NamedObjects, InjectedFailureRefusesEveryNamedCreateAndOpen) {
    // Created before the failure is switched on, so the OpenEvent below has a real object to find
    // and can fail only because of the injection.
    HANDLE existing = CreateEvent(nullptr, TRUE, FALSE, "kernel-injected");
    ASSERT_NE(existing, nullptr);
    plat::SetNamedObjectFailure(ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, "JX4PLAQ SNTXC Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "kernel-injected"), nullptr);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "F_00000001"), nullptr);
    HANDLE unnamed = CreateMutex(nullptr, FALSE, nullptr);  // unnamed objects are not affected
    EXPECT_NE(unnamed, nullptr);
    // Unlike the counted memory faults, this failure lasts until it is set back to 0. Left on, it
    // would also refuse the named objects of later tests.
    plat::SetNamedObjectFailure(0);
    // The same name was refused above; creating it now shows that the refused attempt left nothing
    // behind that blocks it.
    HANDLE mutex = CreateMutex(nullptr, FALSE, "JX4PLAQ SNTXC Mutex");
    EXPECT_NE(mutex, nullptr);
    for (HANDLE h : {existing, unnamed, mutex}) CloseHandle(h);
}
