// The engine's worker thread (worker.h).
#include "worker.h"

#include "plat/ui.h"
#include "win/messages.h"
#include "win/thread.h"
#include "win/types.h"
#include "win/window.h"

namespace quensync {

void Worker::Run(const std::function<void()>& task) {
    bool done = false;
    const win::DWORD caller = win::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back([&, caller] {
            task();
            {
                std::lock_guard<std::mutex> inner(mutex_);
                done = true;
            }
            // The caller waits serving its queue: a message ends its wait
            // at once (done and task may be gone from here on).
            win::PostThreadMessage(caller, win::WM_NULL, 0, 0);
        });
    }
    wake_.notify_all();
    plat::ui::WaitServing(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return done;
        },
        win::INFINITE);
}

void Worker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !tasks_.empty(); });
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

Worker& TheWorker() {
    static Worker* worker = new Worker;  // see above: never destroyed
    return *worker;
}

}  // namespace quensync
