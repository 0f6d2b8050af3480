/*
 * Runs Windows-style threads on detached pthreads, with a waitable kernel object behind each
 * handle. CreateThread makes the object and its handle first, then launches the thread and waits
 * until it has stored its id. When the start routine returns, its result becomes the exit code and
 * the object is signalled.
 */
#include "win/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>

#include "plat/kernel.h"
#include "win/errors.h"

namespace win {
namespace {

class ThreadObject final : public plat::Completion {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter) : start_(start), parameter_(parameter) {}

    DWORD ExitCode() const { return exitCode_.load(); }
    DWORD Id() const { return id_; }

    // Starts the thread; returns once it knows its id. 0 or an errno value.
    int Launch(std::shared_ptr<ThreadObject> self) {
        // Must be set before pthread_create, because Main moves it out as its first step.
        self_ = std::move(self);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // No one joins the thread; its end is learned through Signal instead.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, &ThreadObject::Main, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // Main never ran, so the object would otherwise hold itself and never be freed.
            self_.reset();
            return rc;
        }
        // Pairs with the release in Main, which makes the write of id_ visible to this thread.
        started_.acquire();
        return 0;
    }

private:
    static void* Main(void* raw) {
        // The running thread keeps its object alive, whatever happens to
        // the handles.
        std::shared_ptr<ThreadObject> self = std::move(static_cast<ThreadObject*>(raw)->self_);
        self->id_ = static_cast<DWORD>(gettid());
        self->started_.release();
        // The code is stored before Signal, so a waiter that wakes up does not still read
        // STILL_ACTIVE.
        self->exitCode_.store(self->start_(self->parameter_));
        self->Signal();
        return nullptr;
    }

    LPTHREAD_START_ROUTINE start_;
    LPVOID parameter_;
    std::shared_ptr<ThreadObject> self_;
    std::binary_semaphore started_{0};
    DWORD id_ = 0;
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    // Creation flags are not supported, so a request for a suspended start is refused too.
    if (start == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>(start, parameter);
    // The handle comes before the launch, so running out of handles cannot leave a thread running
    // that the caller knows nothing of.
    HANDLE handle = plat::AddHandle(thread);
    if (!handle) return nullptr;
    if (const int rc = thread->Launch(thread); rc != 0) {
        plat::RemoveHandle(handle);
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrnoToWin32(rc));
        return nullptr;
    }
    if (threadId) *threadId = thread->Id();
    return handle;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = plat::HandleObjectAs<ThreadObject>(handle);
    if (!thread) return FALSE;
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

}  // namespace win
