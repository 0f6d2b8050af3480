// Private to the window sources (window.cpp, window_queue.cpp,
// window_object.cpp): the process's table of window classes and windows.
//
// S().m guards the table and every field of its ClassRec and WindowRec
// records; no window procedure is called with it held (CallProc reads the
// procedure under the lock and calls it after). A record is found (Local)
// until it is Dead, and only its own thread (tid) calls its procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "window_internal.h"

namespace plat::winimpl {

struct ClassRec {
    std::string name;
    win::WNDPROC proc = nullptr;
    win::UINT style = 0;
    int wndExtra = 0;
    win::HINSTANCE instance = nullptr;
    win::ATOM atom = 0;
    int windows = 0;
};

enum class WinState { Creating, Alive, Destroying, Dead };

struct WindowRec {
    uint32_t h = 0;
    std::shared_ptr<ClassRec> cls;
    std::string title;
    win::DWORD style = 0;
    win::DWORD exStyle = 0;
    win::WNDPROC proc = nullptr;
    uint32_t parent = 0;
    uint32_t owner = 0;
    win::LONG_PTR userData = 0;
    win::LONG_PTR id = 0;
    win::HINSTANCE instance = nullptr;
    std::vector<win::LONG_PTR> extra;
    win::DWORD tid = 0;
    std::weak_ptr<ThreadQueue> queue;
    uint64_t serial = 0;
    WindowObject* object = nullptr;
    WinState state = WinState::Creating;
};

struct State {
    std::mutex m;  // classes, windows, queues and every WindowRec field
    std::unordered_map<std::string, std::shared_ptr<ClassRec>> classes;
    std::unordered_map<uint32_t, std::shared_ptr<WindowRec>> windows;
    std::unordered_map<win::DWORD, std::weak_ptr<ThreadQueue>> queues;
    win::ATOM nextAtom = 0xC000;
    win::UINT_PTR nextThreadTimer = 0x7FFF;
};

// The table; never destroyed.
State& S();

// Class names and titles compare with ASCII letters folded, whatever the
// locale.
std::string Lower(std::string_view s);

// The live record of a window of this process, or null.
std::shared_ptr<WindowRec> Local(uint32_t h);

// Calls the window's procedure (the default one when it has none).
win::LRESULT CallProc(const std::shared_ptr<WindowRec>& rec, win::UINT msg, win::WPARAM w, win::LPARAM l);

// Removes everything queued for a window that is going away; its waiting
// senders get their answer (not ok).
void PurgeWindow(const std::shared_ptr<ThreadQueue>& q, uint32_t h);

}  // namespace plat::winimpl
