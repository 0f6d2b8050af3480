/*
 * Gives the test programs their common main and the process helpers behind it. The same main
 * serves two roles: a first argument that starts with the child flag runs one registered function
 * and returns its result, while any other start makes a suite root and runs the tests.
 * Registration happens during static initialisation, so the table is filled before main looks a
 * name up. Main sets the program path and the root that the helpers use, so they are to be called
 * only once it has done so.
 */
#include "qs_test/test_main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

extern char** environ;

// The window toolkit and the libraries under it keep allocations to the end
// of the process; the leak checker is not to count them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libharfbuzz\n"
           "leak:libwx_\nleak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libgdk_pixbuf\n";
}

namespace qs::test {
namespace {

// A local static is built on first use, so registrations from other source files work whatever
// order their static initialisers run in.
std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}

std::string g_root;
std::string g_self;
std::atomic<int> g_tempCounter{0};

constexpr const char kChildFlag[] = "--qs-child=";

}  // namespace

bool RegisterChild(const char* name, ChildMain main) {
    Children()[name] = main;
    return true;
}

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{g_self, kChildFlag + name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers lead into the strings of argv, so they are taken only once that vector has its
    // final size.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, raw.data(), environ) != 0) return -1;
    return pid;
}

int WaitChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        // Checked after waitpid, so even a timeout of 0 notices a child that has already ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Root() { return g_root; }

std::string BinDir() { return QS_BIN_DIR; }

std::string OutputDir() {
    std::filesystem::create_directories(QS_TEST_OUTPUT_DIR);
    return QS_TEST_OUTPUT_DIR;
}

std::string MakeTempDir(const std::string& hint) {
    // Parent and children share the root and each counts from 0, so the process id keeps their
    // names apart.
    std::string dir = g_root + "/tmp-" + hint + "-" + std::to_string(getpid()) + "-" +
                      std::to_string(g_tempCounter++);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qs::test

int main(int argc, char** argv) {
    using namespace qs::test;
    char selfPath[4096];
    ssize_t n = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    g_self = n > 0 ? std::string(selfPath, static_cast<size_t>(n)) : std::string(argv[0]);

    // sizeof counts the closing zero; less one, the 11 characters of the flag are compared, and
    // "--qs-child=holder" leaves "holder".
    if (argc >= 2 && std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) == 0) {
        const std::string name = argv[1] + sizeof kChildFlag - 1;
        const char* root = std::getenv("QS_ROOT");
        g_root = root ? root : "";
        auto it = Children().find(name);
        if (it == Children().end()) {
            std::fprintf(stderr, "unknown child entry point %s\n", name.c_str());
            return 127;
        }
        // Shifted by one, so the flag stands in the place of the program name and the child's own
        // arguments start at argv[1]. Returning here leaves the shared root to the parent.
        return it->second(argc - 1, argv + 1);
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qs-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = pattern;
    // Set before the tests run, so that spawned children inherit it through environ.
    setenv("QS_ROOT", g_root.c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    const char* keep = std::getenv("QS_KEEP_TEST_ROOT");
    if (keep && *keep == '1') {
        std::fprintf(stderr, "suite root kept: %s\n", g_root.c_str());
    } else {
        std::error_code ec;
        // With an error code a failed removal does not throw, and the tests' result stands.
        std::filesystem::remove_all(g_root, ec);
    }
    return rc;
}
