// The backup program while it backs up a file of 1 MB from a device on a
// line paced at 115,200 baud: how long a message sent to its window waits
// for the answer during the transfer, beside the same window's answer while
// the program is idle; and how long after the user's Cancel the backup
// ends, beside the time one packet of the file needs on the line.
//
// Targets: the window answers within 100 ms; Cancel stops the file within
// 1 s.
//
// qs-bench-backup [BYTES]   (default 1048576)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "devsim/devsim.h"
#include "plat/ui.h"
#include "qsutil/settings.h"
#include "vbackrest/engine.h"
#include "vbackrest/texts.h"
#include "win/registry.h"
#include "win/thread.h"
#include "win/window.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kBaud = 115200;
constexpr win::UINT kAsk = win::WM_USER + 1;
constexpr int kAsks = 20;
constexpr auto kAskEvery = std::chrono::milliseconds(50);

// The longest wait for an answer of kAsks messages sent to the window.
double LongestAnswer(win::HWND window) {
    double longest = 0;
    for (int i = 0; i < kAsks; ++i) {
        const auto start = Clock::now();
        win::DWORD_PTR answer = 0;
        if (!win::SendMessageTimeout(window, kAsk, 0, 0, win::SMTO_NORMAL, 30000, &answer)) return 1e9;
        longest = std::max(longest, Ms(Clock::now() - start));
        std::this_thread::sleep_for(kAskEvery);
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1 << 20;
    std::string root = (fs::temp_directory_path() / "qs-bench-backup-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("QS_ROOT", (root + "/suite").c_str(), 1);
    plat::ui::SelectBackend("headless");

    devsim::Options o;
    o.baud = kBaud;
    devsim::Simulator sim(o);
    if (!sim.Start()) {
        std::fprintf(stderr, "backup: the simulator does not start\n");
        return 1;
    }
    std::vector<uint8_t> big(size);
    for (size_t i = 0; i < size; ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
    sim.Configure([&](devsim::Device& d) {
        d.content().drives[devsim::kMain]["BIG.DAT"] = {"BIG.DAT", 0x20, "20240507100000", big};
    });
    // The link settings' defaults lead to COM4.
    setenv("TXPRTCL_PORTS", ("COM4=" + sim.PortName() + ";").c_str(), 1);
    // The status dialog's animations lie beside this program.
    bench::SetRegistryText(kSuiteKey, "AppPath", bench::ProgramFolder());
    SetAppPath(bench::ProgramFolder().c_str());

    win::WNDCLASS wc{};
    wc.lpfnWndProc = [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        return m == kAsk ? 1 : win::DefWindowProc(h, m, w, l);
    };
    wc.lpszClassName = "Backup bench owner";
    win::RegisterClass(&wc);
    const win::HWND window =
        win::CreateWindowEx(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

    // The floor: the window's answers while this thread only waits for them.
    double idle = 0;
    {
        std::atomic<bool> done{false};
        const win::DWORD self = win::GetCurrentThreadId();
        std::thread asker([&] {
            idle = LongestAnswer(window);
            done = true;
            plat::WakeMessageWaiters(self);
        });
        plat::WaitServingSentMessages([&] { return done.load(); }, win::INFINITE);
        asker.join();
    }

    // The transfer: the user asks the window, then cancels.
    double busy = 0;
    bool seen = false;
    Clock::time_point cancelled;
    std::thread user([&] {
        const std::string title = BackupText(btext::kBackupStatus);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        plat::ui::Dialog* d = nullptr;
        while (Clock::now() < deadline) {
            d = plat::ui::Dialog::FromHandle(win::FindWindow("#32770", title.c_str()));
            if (d && d->GetItemText(1003).find("BIG.DAT") != std::string::npos) break;
            d = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!d) return;
        seen = true;
        busy = LongestAnswer(window);
        cancelled = Clock::now();
        d->Click(win::IDCANCEL);
    });
    const std::string file = root + "/bench.vvx";
    CBackupRestoreEngine engine;
    engine.SetPause([](win::DWORD) {});
    const uint16_t result = engine.Backup(file.c_str(), "");
    const Clock::time_point ended = Clock::now();
    user.join();
    win::DestroyWindow(window);

    bool failed = false;
    if (!seen || result != BR_BACKUP_CANCELLED || fs::exists(file)) {
        std::fprintf(stderr, "backup: the transfer of the file was not cancelled as asked (result %u)\n", result);
        failed = true;
    }
    const double cancel = seen ? Ms(ended - cancelled) : 1e9;
    const double packet = (1024.0 + 10) * 10 * 1000 / kBaud;

    std::printf("%-44s %10s %10s %8s %12s\n", "backup window", "ms", "floor ms", "ratio", "target");
    const struct {
        const char* what;
        double value, floor, target;
    } rows[] = {
        {"answer during a transfer (idle: floor)", busy, idle, 100},
        {"cancel to the end (a packet on the line)", cancel, packet, 1000},
    };
    for (const auto& r : rows) {
        std::printf("%-44s %10.1f %10.2f %8.1f <=%6.0f ms %s\n", r.what, r.value, r.floor, r.value / r.floor, r.target,
                    r.value <= r.target ? "met" : "NOT MET");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failed ? 1 : 0;
}
