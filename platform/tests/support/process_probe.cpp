// A helper program for the process tests. It writes what it was started
// with to the file named by QS_PROBE_REPORT: its command line, its current
// folder and its arguments, each followed by a zero byte. With
// QS_PROBE_HOLD it then waits (up to 60 s) until that file exists. It
// exits with the number in QS_PROBE_EXIT (0 without).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "win/process.h"

int main(int argc, char** argv) {
    if (const char* report = std::getenv("QS_PROBE_REPORT")) {
        const std::string temp = std::string(report) + ".part";
        {
            std::ofstream out(temp, std::ios::binary);
            out << win::GetCommandLine() << '\0';
            char cwd[4096];
            out << (getcwd(cwd, sizeof cwd) ? cwd : "") << '\0';
            for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
        }
        std::rename(temp.c_str(), report);
    }
    if (const char* hold = std::getenv("QS_PROBE_HOLD")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        while (stat(hold, &st) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const char* code = std::getenv("QS_PROBE_EXIT");
    return code ? std::atoi(code) : 0;
}
