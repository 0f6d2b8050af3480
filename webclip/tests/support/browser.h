// Test support: the browser stand-in as a process, its log, and its page loads.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "qs_test/test_main.h"
#include "win/window.h"

extern char** environ;

namespace cliptest {

// Holds one child process from constructor to destructor; the log file carries news out of it, and
// window messages to its control window carry requests in.
class Browser {
public:
    explicit Browser(std::vector<std::string> args = {}) {
        log_ = qs::test::MakeTempDir("browser") + "/log";
        std::vector<std::string> argv = {qs::test::BinDir() + "/WebBrowser", "--log", log_};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        // These pointers refer to argv's own strings, so argv must be complete before this loop
        // and outlive the spawn.
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        // A failed spawn may leave the pid unspecified; -1 makes Running() false and the
        // destructor skip its shutdown.
        if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
        // Until the log file exists, Log() gives an empty string, so the search simply fails and
        // is tried again.
        qs::test::Eventually([&] { return Log().find("ready") != std::string::npos; });
    }
    ~Browser() {
        if (pid_ > 0) {
            win::HWND control = win::FindWindow("QsBrowserControl", nullptr);
            if (control) win::PostMessage(control, win::WM_CLOSE, 0, 0);
            // SIGKILL is the fallback when the wait, given 5000, returns a negative result after
            // the posted close.
            if (qs::test::WaitChild(pid_, 5000) < 0) kill(pid_, SIGKILL);
        }
    }
    bool Running() const { return pid_ > 0; }
    std::string Log() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A page load: echoes poked to every registered service; the number acknowledged.
    long Load(const std::string& url, const std::string& mime, unsigned windowId, const std::string& referrer = "") {
        // With mime "text/html", window 7 and no referrer, the text ends "\ttext/html\t7\t": the
        // last tab stays.
        const std::string load = url + "\t" + mime + "\t" + std::to_string(windowId) + "\t" + referrer;
        win::COPYDATASTRUCT cds{1, static_cast<win::DWORD>(load.size()), const_cast<char*>(load.data())};
        win::HWND control = win::FindWindow("QsBrowserControl", nullptr);
        return static_cast<long>(win::SendMessage(control, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&cds)));
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace cliptest
