// KSE1: the script-engine program stand-in. One instance per suite root:
// a second start finds the running engine's window (or waits for a
// closing one to let go) and ends.
#include "engine.h"
#include "win/handle.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

constexpr win::DWORD kWaitSliceMs = 100;
constexpr int kWaitSlices = 100;

}  // namespace

int main() {
    win::HANDLE single = win::CreateMutex(nullptr, win::FALSE, "KSEngine single instance");
    if (!single) return 1;
    bool owner = false;
    for (int i = 0; i < kWaitSlices && !owner; ++i) {
        if (win::FindWindow(kordscr::kEngineClass, kordscr::kEngineTitle)) return 0;
        const win::DWORD r = win::WaitForSingleObject(single, kWaitSliceMs);
        owner = r == win::WAIT_OBJECT_0 || r == win::WAIT_ABANDONED;
    }
    if (!owner) return 0;
    int status = 1;
    {
        kse::Engine engine;
        if (engine.Start()) {
            engine.Run();
            status = 0;
        }
    }
    win::ReleaseMutex(single);
    win::CloseHandle(single);
    return status;
}
