/*
 * Drives events, mutexes and threads through the wait functions, both inside one process and
 * between this process and a child that opens an event by name. Waits with a zero or short limit
 * probe a state, while kLong bounds the waits that are meant to succeed. Helper threads hand their
 * wait result back as an exit code, and the child reports its outcome the same way. Because a
 * successful wait can consume an auto-reset event, the order of the probes matters throughout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/sync.h"
#include "win/thread.h"

using namespace win;

namespace {

constexpr DWORD kLong = 10000;  // waits that should succeed

// Thread routine whose wait result becomes the thread's exit code, so a test can read through
// GetExitCodeThread how the wait ended.
DWORD WaitOn(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), kLong); }

}  // namespace

// Sets the event named by the first argument. Exit codes: 0 when set and closed, 3 when no such
// event exists, 2 when opening failed otherwise, 4 when setting or closing failed.
QS_TEST_CHILD(set_event) {
    HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (!event) return GetLastError() == ERROR_FILE_NOT_FOUND ? 3 : 2;
    return SetEvent(event) && CloseHandle(event) ? 0 : 4;
}

TEST(Event, ResetModes) {
    struct Case {
        const char* name;
        BOOL manual;
    };
    // Each reset mode runs once named and once unnamed, and the same expectations hold for both.
    for (const Case& c : {Case{"event-manual", TRUE}, Case{nullptr, TRUE}, Case{"event-auto", FALSE}, Case{nullptr, FALSE}}) {
        SCOPED_TRACE(std::string(c.name ? c.name : "unnamed") + (c.manual ? " manual" : " auto"));
        HANDLE event = CreateEvent(nullptr, c.manual, TRUE, c.name);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // created signalled
        // The wait just before has already consumed an auto-reset event, so this probe times out;
        // a manual one stays signalled until ResetEvent.
        EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(SetEvent(event));  // setting twice still ends one auto-reset wait
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Event, AnAutoResetSetReleasesOneWaiter) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "event-one-waiter");
    HANDLE threads[2];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, &WaitOn, event, 0, nullptr);
    ASSERT_TRUE(event && threads[0] && threads[1]);
    // Neither thread may finish yet: a wait that returned early would end its thread and signal
    // the handle here.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 50), WAIT_TIMEOUT);
    SetEvent(event);
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, kLong);
    // Also stops a time-out result from being used as an index below, where 1 - first picks the
    // other thread.
    ASSERT_LT(first, 2u);
    // Set again only after one thread has finished. Two sets in a row on a still signalled event
    // would count as one and leave a thread waiting.
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], kLong), WAIT_OBJECT_0);
    // Had the first set released both, the second would still be pending.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    for (HANDLE t : threads) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(t);
    }
    CloseHandle(event);
}

TEST(NamedEvent, OpenNeedsACreatorAndTheEventGoesWithItsLastHandle) {
    SetLastError(0);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "qsDaskStarted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Exit code 3 shows that the other process finds no event under this name either.
    EXPECT_EQ(qs::test::WaitChild(qs::test::SpawnChild("set_event", {"qsDaskStarted"}), kLong), 3);

    HANDLE created = CreateEvent(nullptr, TRUE, FALSE, "qsDaskStarted");
    ASSERT_NE(created, nullptr);
    // A fresh creation must overwrite the ERROR_FILE_NOT_FOUND left by the failed OpenEvent above.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE again = CreateEvent(nullptr, FALSE, TRUE, "qsDaskStarted");  // existing: its own mode and state
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    HANDLE opened = OpenEvent(EVENT_MODIFY_STATE, FALSE, "qsDaskStarted");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(SetEvent(opened));
    // This handle asked for auto reset, yet the wait must not consume the event: the next wait,
    // through created, still succeeds.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);  // manual reset: still set
    for (HANDLE h : {created, again, opened}) CloseHandle(h);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "qsDaskStarted"), nullptr);
}

TEST(NamedEvent, SetByAnotherProcessWakesAWaiter) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "QUEN_PELKSH_TRIGGER");
    ASSERT_NE(event, nullptr);
    // The event has to exist before the child starts, because the child only opens it and would
    // otherwise exit with 3.
    const pid_t child = qs::test::SpawnChild("set_event", {"QUEN_PELKSH_TRIGGER"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForSingleObject(event, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(qs::test::WaitChild(child, kLong), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto reset
    CloseHandle(event);
}

TEST(Wait, AnyAndAllOverMixedKinds) {
    HANDLE named = CreateEvent(nullptr, FALSE, FALSE, "wait-mixed");
    HANDLE local = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutex(nullptr, FALSE, "wait-mixed-mutex");
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The thread blocks on gate, so its handle stays unsignalled until gate is set; that is what
    // holds back the wait-all below.
    HANDLE thread = CreateThread(nullptr, 0, &WaitOn, gate, 0, nullptr);
    ASSERT_TRUE(named && local && mutex && gate && thread);
    const HANDLE all[] = {named, local, mutex, thread};
    const HANDLE waitable[] = {named, local};

    EXPECT_EQ(WaitForMultipleObjects(2, waitable, FALSE, 30), WAIT_TIMEOUT);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(local);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, waitable, FALSE, kLong), WAIT_OBJECT_0 + 1);
    setter.join();
    SetEvent(named);
    EXPECT_EQ(WaitForMultipleObjects(2, waitable, FALSE, 0), WAIT_OBJECT_0);  // the first signalled one
    // The local event is manual reset and still set from the setter thread, so index 1 answers
    // once named is used up.
    EXPECT_EQ(WaitForMultipleObjects(2, waitable, FALSE, 0), WAIT_OBJECT_0 + 1);  // auto reset took it

    // Wait-all takes nothing until everything is signalled: the thread still runs.
    SetEvent(named);
    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);  // not consumed by the failed wait
    SetEvent(named);
    SetEvent(gate);
    // With gate set the thread ends, and all four handles can be taken together.
    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_TIMEOUT);  // taken by the wait
    EXPECT_TRUE(ReleaseMutex(mutex));                        // owned through it

    // An abandoned mutex shows with its index.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    // The helper thread ended while owning the mutex. The named event was consumed above, so the
    // wait can only end through index 1, and it makes this thread the owner, which the release
    // below relies on.
    const HANDLE abandoned[] = {named, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, abandoned, FALSE, kLong), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(mutex));

    EXPECT_EQ(WaitForMultipleObjects(0, all, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The array holds four handles, so an excessive count has to be refused before the entries are
    // read.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, all, FALSE, 0), WAIT_FAILED);
    for (HANDLE h : {named, local, mutex, gate, thread}) CloseHandle(h);
}
