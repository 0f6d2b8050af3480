// VAuDtect: stand-in for the outside auto-detect program. While automatic
// detection is on it runs behind a hidden window of class
// "Quen VVX AutoDetect", by which the suite's tools find it.
//
//   VAuDtect E   on: the program starts and stays until it is told to end;
//                when one runs already (or is starting), this one ends
//   VAuDtect D   off: a running program, or one still starting, is asked
//                to end (WM_CLOSE to its window) and waited for, up to 10
//                seconds; then this one ends
//
// One program runs at a time, however it was started: a running (or
// starting) program holds the named mutex "Quen VVX AutoDetect Instance"
// from before its window exists until it ends, so that two starts at once
// leave one program, and an "off" that comes while it starts still stops
// it.
//
// Its window answers the tools' messages:
//   1031 (is the device connected?)  0: this stand-in watches no line and
//                                    holds no connection of its own
//   1033 (the link settings changed) taken; nothing is cached to drop
//   1034 (drop the connection)       taken; there is none
//
// Exit status: 0 done; 1 the window cannot be made, or a running program
// did not end; 2 another argument.
#include <cctype>
#include <cstdio>
#include <string>

#include "win/handle.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/window.h"

namespace {

constexpr const char* kWindowClass = "Quen VVX AutoDetect";
constexpr const char* kInstanceMutex = "Quen VVX AutoDetect Instance";
constexpr win::UINT kQueryConnect = 0x400 + 7;  // 1031
constexpr win::DWORD kEndWaitMs = 10000;
constexpr win::DWORD kStepMs = 20;

win::LRESULT WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == kQueryConnect) return 0;
    if (msg == win::WM_DESTROY) win::PostQuitMessage(0);
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

// Takes the instance mutex when no program holds it: true when this
// process now holds it (also from a program that ended without letting go).
bool TakeInstance(win::HANDLE mutex, win::DWORD waitMs) {
    const win::DWORD r = win::WaitForSingleObject(mutex, waitMs);
    return r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED;
}

int SwitchOn(win::HANDLE mutex) {
    // Another program holds the mutex: it runs, or it is starting, or an
    // "off" looks for a moment. Wait until either this one may run or the
    // other's window is there.
    for (win::DWORD waited = 0; !TakeInstance(mutex, 0); waited += kStepMs) {
        if (win::FindWindow(kWindowClass, nullptr) || waited >= kEndWaitMs) return 0;
        win::Sleep(kStepMs);
    }
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &WindowProc;
    wc.lpszClassName = kWindowClass;
    if (!win::RegisterClass(&wc)) return 1;
    if (!win::CreateWindowEx(0, kWindowClass, "VAuDtect", win::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr)) {
        std::fprintf(stderr, "VAuDtect: its window cannot be made\n");
        return 1;
    }
    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0)) win::DispatchMessage(&msg);
    win::ReleaseMutex(mutex);
    return 0;
}

int SwitchOff(win::HANDLE mutex) {
    win::HWND told = nullptr;
    for (win::DWORD waited = 0; waited < kEndWaitMs; waited += kStepMs) {
        // Nobody holds the mutex: no program runs or starts.
        if (TakeInstance(mutex, 0)) {
            win::ReleaseMutex(mutex);
            return 0;
        }
        // The program's window, once it is there, is told to end.
        const win::HWND running = win::FindWindow(kWindowClass, nullptr);
        if (running && running != told) {
            win::PostMessage(running, win::WM_CLOSE, 0, 0);
            told = running;
        }
        win::Sleep(kStepMs);
    }
    std::fprintf(stderr, "VAuDtect: the running program did not end\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string word = argc == 2 ? argv[1] : "";
    const char command = word.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))) : 0;
    if (command != 'E' && command != 'D') {
        std::fprintf(stderr, "usage: VAuDtect E|D\n");
        return 2;
    }
    const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, kInstanceMutex);
    if (!mutex) {
        std::fprintf(stderr, "VAuDtect: the instance mutex cannot be made\n");
        return 1;
    }
    const int status = command == 'E' ? SwitchOn(mutex) : SwitchOff(mutex);
    win::CloseHandle(mutex);
    return status;
}
