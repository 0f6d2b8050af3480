// Private to the window sources: thread queues, and the directory and
// transport that carry windows and messages across processes. The table of
// classes and windows is in window_table.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win/window.h"

namespace plat::winimpl {

using Clock = std::chrono::steady_clock;

inline uint32_t HandleValue(win::HWND hwnd) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}
inline win::HWND MakeHwnd(uint32_t value) {
    return reinterpret_cast<win::HWND>(static_cast<uintptr_t>(value));
}

// A message sent to a window of this thread's queue by another thread or
// process. reply is called exactly once: with the answer, or with ok false
// when the window is gone.
struct SentMessage {
    uint32_t hwnd = 0;
    win::UINT msg = 0;
    win::WPARAM wParam = 0;
    win::LPARAM lParam = 0;
    bool copyData = false;             // lParam is replaced by &cds
    win::COPYDATASTRUCT cds{};
    bool textCopy = false;             // WM_SETTEXT, WM_GETTEXT: lParam is replaced by bytes.data()
    std::vector<uint8_t> bytes;        // the copied payload of cds, or the text
    win::DWORD senderPid = 0;
    std::function<void(win::LRESULT, bool)> reply;
};

struct PostedMessage {
    win::MSG msg{};
    win::DWORD senderPid = 0;
};

struct Timer {
    uint32_t hwnd = 0;
    win::UINT_PTR id = 0;
    win::UINT elapseMs = 0;
    win::TIMERPROC proc = nullptr;
    Clock::time_point due;
};

struct ThreadQueue {
    explicit ThreadQueue(win::DWORD threadId);
    ~ThreadQueue();
    // Wakes the thread's waits and its toolkit descriptor. Call without m.
    void Wake();

    const win::DWORD tid;
    int wakeFd = -1;
    std::mutex m;
    std::condition_variable cv;
    std::deque<PostedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
};

// The answer a sender waits for; fields guarded by the waiter's queue lock.
struct ReplySlot {
    bool done = false;
    bool ok = false;
    win::LRESULT result = 0;
    std::vector<uint8_t> bytes;  // WM_GETTEXT from another process: the text written
};

// Completes a slot and wakes the thread that waits on it.
void CompleteReply(const std::shared_ptr<ReplySlot>& slot, const std::shared_ptr<ThreadQueue>& waiter,
                   win::LRESULT result, bool ok);

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

// Waits on the calling thread's queue until done() (evaluated with the
// queue lock held) or the deadline, handling sent messages unless block.
bool WaitOnQueue(ThreadQueue& me, const std::function<bool()>& done,
                 std::optional<Clock::time_point> deadline, bool block);

// Delivery of messages that came from another process.
void DeliverPost(uint32_t hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                 win::DWORD senderPid);
void DeliverSend(std::shared_ptr<SentMessage> sent);

// Windows of this process, for the directory at exit.
std::vector<uint32_t> LocalWindowHandles();

// ---- Directory of windows (window_directory.cpp) ----

// The folder of the directory and of the sockets under the runtime folder,
// created on first use.
std::string WinDir();

struct DirEntry {
    uint32_t hwnd = 0;
    win::DWORD pid = 0;
    win::DWORD tid = 0;
    uint32_t parent = 0;
    uint32_t owner = 0;
    win::DWORD style = 0;
    uint64_t serial = 0;
    std::string className;
    std::string title;
};

// A fresh handle, unique across the processes of the root, and its
// creation serial (larger is newer).
uint32_t AllocateHandle(uint64_t* serial);
void DirPublish(const DirEntry& entry);
void DirRemove(uint32_t hwnd);
// A live entry of any process.
std::optional<DirEntry> DirLookup(uint32_t hwnd);
// Every live entry; entries of dead processes are removed on the way.
std::vector<DirEntry> DirList();

// ---- Transport (window_ipc.cpp) ----

// Starts listening for messages from other processes (idempotent).
void EnsureListener();

bool RemotePost(win::DWORD pid, uint32_t hwnd, win::UINT msg, win::WPARAM wParam,
                win::LPARAM lParam);

enum class SendStatus { Ok, NoWindow, Timeout, TooLarge, Refused };

// Messages whose lParam points to memory of the sender. WM_COPYDATA,
// WM_SETTEXT and WM_GETTEXT cross processes with their data copied; the
// others are refused there.
bool CarriesPointer(win::UINT msg);
SendStatus RemoteSend(win::DWORD pid, uint32_t hwnd, win::UINT msg, win::WPARAM wParam,
                      win::LPARAM lParam, win::UINT flags,
                      std::optional<Clock::time_point> deadline, win::LRESULT* result);

}  // namespace plat::winimpl
