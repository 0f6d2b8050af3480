// The engine's worker thread: every call into the synchronisation engine
// runs there, one at a time, while the calling thread waits serving its
// queues. Which thread may wait for which is the GUI thread's rule, written
// at the top of platform/wx/wx_backend.cpp; Run keeps it for the engine's
// steps.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quensync {

// One thread that runs the engine calls, one at a time, for the whole
// process. It is never ended: translator libraries the engine unloads may
// leave thread-local values on it whose destructors went with them, and a
// thread that ends runs those destructors.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs task on the worker and returns when it is done. Meanwhile the
    // calling thread handles its messages and, when it is the GUI thread,
    // the toolkit's events: what the task asks of the GUI thread (the wait
    // cursor as the engine loads a translator, a translator's dialog) runs
    // there while the caller waits.
    void Run(const std::function<void()>& task);

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

// The process's one worker (never destroyed: see above).
Worker& TheWorker();

}  // namespace quensync
