// The change watch of the host layer (change_watch.h). One inotify instance
// per process, its reports raised as SIGIO at the thread that added the
// latest watch; a file is covered only for the thread that watched it, and
// only while that thread is still the one signalled. Every watch is added
// before the caller takes the file's stamp, so a change after the stamp is
// always reported.
#include "change_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace boxdb::watch {

namespace {

enum class State { kUntried, kOn, kOff };
State g_state = State::kUntried;
int g_fd = -1;
uint64_t g_signalled = 0;   // the thread SIGIO goes to (a Thread(), 0 for none)
std::atomic<uint32_t> g_reports{0};
uint32_t g_drained = 0;

void OnReport(int) { g_reports.fetch_add(1, std::memory_order_relaxed); }

// A forked child shares the parent's instance, whose signals go to the
// parent: the child watches nothing.
void InChild() {
    g_state = State::kOff;
    g_fd = -1;
}

bool Start() {
    g_state = State::kOff;
    struct sigaction old = {};
    if (sigaction(SIGIO, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    struct sigaction on = {};
    on.sa_handler = OnReport;
    on.sa_flags = SA_RESTART;
    sigemptyset(&on.sa_mask);
    if (sigaction(SIGIO, &on, nullptr) != 0 || pthread_atfork(nullptr, nullptr, InChild) != 0) {
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
        close(fd);
        return false;
    }
    g_fd = fd;
    g_state = State::kOn;
    return true;
}

// When the code that holds the handler goes (the library unloaded, or the
// process ending), the reports stop and a late SIGIO is ignored rather than
// run code that is gone.
struct Stop {
    ~Stop() {
        if (g_state != State::kOn) return;
        close(g_fd);
        g_state = State::kOff;
        struct sigaction now = {};
        if (sigaction(SIGIO, nullptr, &now) != 0 || now.sa_handler != OnReport) return;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGIO, &ignore, nullptr);
    }
} g_stop;

// The calling thread: its number here (0 until first asked) and its kernel
// id, the one the signal is pointed at.
thread_local uint64_t t_thread = 0;
thread_local pid_t t_tid = 0;
std::atomic<uint64_t> g_threads{0};

bool Blocked() {
    sigset_t mask;
    return pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGIO) == 1;
}

}  // namespace

uint64_t Thread() {
    if (t_thread == 0) {
        t_thread = g_threads.fetch_add(1, std::memory_order_relaxed) + 1;
        t_tid = static_cast<pid_t>(syscall(SYS_gettid));
    }
    return t_thread;
}

int Add(int fd) {
    if (g_state == State::kUntried) Start();
    if (g_state != State::kOn || Blocked()) return -1;
    const uint64_t self = Thread();
    if (self != g_signalled) {
        f_owner_ex owner{F_OWNER_TID, t_tid};
        if (fcntl(g_fd, F_SETOWN_EX, &owner) != 0) return -1;
        g_signalled = self;
    }
    // The open file itself, whatever its name names by now.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(g_fd, path, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
}

void Remove(int id) {
    if (id >= 0 && g_state == State::kOn) inotify_rm_watch(g_fd, id);
}

bool Covers(int id, uint64_t owner) {
    return id >= 0 && g_state == State::kOn && owner == g_signalled && owner == Thread();
}

bool Pending() { return g_reports.load(std::memory_order_acquire) != g_drained; }

void Drain(void (*changed)(int id), void (*lost)(int id)) {
    g_drained = g_reports.load(std::memory_order_acquire);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(g_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_Q_OVERFLOW) changed(-1);
            else changed(e->wd);
            if (e->mask & IN_IGNORED) lost(e->wd);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

}  // namespace boxdb::watch
