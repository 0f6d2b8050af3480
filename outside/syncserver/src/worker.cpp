// The engine's worker thread (worker.h).
#include "worker.h"

#include "plat/ui.h"
#include "win/types.h"

namespace quensync {

void Worker::Run(const std::function<void()>& task) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back([&] {
            task();
            std::lock_guard<std::mutex> inner(mutex_);
            done = true;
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
