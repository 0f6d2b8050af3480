#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/sync.h"
#include "win/thread.h"

using namespace win;

namespace {

constexpr DWORD kLong = 10000;  // waits that should succeed

struct Work {
    HANDLE gate = nullptr;    // the thread waits for it before it ends
    HANDLE started = nullptr; // set by the thread once it runs, when given
    HANDLE finished = nullptr; // set by the thread as it ends, when given
    DWORD exitCode = 0;
    std::atomic<DWORD> id{0};
};

DWORD RunWork(LPVOID raw) {
    auto* work = static_cast<Work*>(raw);
    work->id = GetCurrentThreadId();
    if (work->started) SetEvent(work->started);
    if (work->gate && WaitForSingleObject(work->gate, kLong) != WAIT_OBJECT_0) return 99;
    const DWORD exitCode = work->exitCode;  // the work may be gone once finished is set
    if (work->finished) SetEvent(work->finished);
    return exitCode;
}

}  // namespace

TEST(Thread, ExitCodeIsStillActiveUntilTheThreadEnds) {
    Work work;
    work.gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    work.exitCode = 0xF0000001u;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &RunWork, &work, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(work.gate);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0xF0000001u);
    EXPECT_EQ(work.id.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(work.gate);
}

TEST(Thread, RunsOnAfterItsHandleIsClosed) {
    Work work;
    work.gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    work.finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &RunWork, &work, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(work.gate);
    EXPECT_EQ(WaitForSingleObject(work.finished, kLong), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, &RunWork, &work, 4, nullptr), nullptr);  // no creation flags
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(work.gate);
    CloseHandle(work.finished);
}

// A thread started with a handshake: the starter waits for the thread's
// "ready" event or for its end, whichever comes first, so that a thread
// that fails before it is ready never leaves the starter waiting.
TEST(Thread, StartHandshakeEndsOnReadyOrOnTheThreadsEnd) {
    for (const bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready" : "failed early");
        Work work;
        HANDLE readyEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        work.started = ready ? readyEvent : nullptr;
        work.gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (!ready) SetEvent(work.gate);
        HANDLE thread = CreateThread(nullptr, 0, &RunWork, &work, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const HANDLE either[] = {readyEvent, thread};
        EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, kLong), ready ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1);
        SetEvent(work.gate);
        EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
        for (HANDLE h : {readyEvent, work.gate, thread}) CloseHandle(h);
    }
}
