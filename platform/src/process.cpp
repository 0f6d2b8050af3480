#include "win/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "binary_search.h"
#include "plat/kernel.h"
#include "win/codepage.h"
#include "plat/paths.h"
#include "process_internal.h"
#include "win/errors.h"

extern char** environ;

namespace {

// The command line a child was started with travels in its environment,
// with the pid of the process that started it, so that a grandchild that
// inherits the variables does not take them for its own.
constexpr char kCommandLineVar[] = "QS_CMDLINE";
constexpr char kStarterVar[] = "QS_CMDLINE_PARENT";

// Read while the library loads, before the starter can have gone (a
// reparented child would no longer recognise its parent).
struct Inherited {
    bool valid = false;
    std::string text;
};
const Inherited g_inherited = [] {
    Inherited in;
    const char* line = std::getenv(kCommandLineVar);
    const char* starter = std::getenv(kStarterVar);
    if (line && starter && std::strtoll(starter, nullptr, 10) == static_cast<long long>(getppid())) {
        in.valid = true;
        in.text = line;
    }
    return in;
}();

class ProcessObject : public plat::Completion {
public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {}

    pid_t Pid() const { return pid_; }

    win::DWORD ExitCode() {
        std::lock_guard lock(mutex_);
        return exited_ ? code_ : win::STILL_ACTIVE;
    }

    void Terminate(win::UINT code) {
        std::lock_guard lock(mutex_);
        if (exited_ || terminated_) return;
        // Not reaped yet (the reaper reaps under this lock), so the pid
        // cannot name another process.
        if (kill(pid_, SIGKILL) == 0) {
            terminated_ = true;
            terminateCode_ = code;
        }
    }

    // Waits for the child's end, keeps its exit code, reaps it and signals
    // the waits on it. Runs on a thread of its own.
    void Reap() {
        siginfo_t info{};
        int rc;
        do {
            rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        {
            std::lock_guard lock(mutex_);
            if (rc < 0) {
                code_ = 0xFFFFFFFFu;  // reaped by someone else: the status is lost
            } else if (info.si_code == CLD_EXITED) {
                code_ = static_cast<win::DWORD>(info.si_status);
            } else {
                code_ = terminated_ ? terminateCode_ : 128u + static_cast<win::DWORD>(info.si_status);
            }
            exited_ = true;
            if (rc == 0) waitpid(pid_, nullptr, 0);
        }
        Signal();
    }

private:
    const pid_t pid_;
    std::mutex mutex_;
    bool exited_ = false;
    bool terminated_ = false;
    win::DWORD code_ = win::STILL_ACTIVE;
    win::UINT terminateCode_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EndsWithExe(std::string_view s) { return s.size() >= 4 && strncasecmp(s.data() + s.size() - 4, ".exe", 4) == 0; }

std::string ResolveProgram(std::string_view name) { return plat::detail::FindBinary(name, ".exe", ""); }

}  // namespace

namespace plat::detail {

ProgramPart FindProgram(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start < line.size() && line[start] == '"') {
        const size_t close = line.find('"', start + 1);
        const size_t end = close == std::string_view::npos ? line.size() : close;
        return {ResolveProgram(line.substr(start + 1, end - start - 1)), std::min(line.size(), end + 1)};
    }
    // Unquoted. Windows would try every prefix that ends at a blank, so that
    // "C:\Program Files\X.exe a" could run a planted "C:\Program". Here
    // the candidates are the prefixes that end in ".exe", and the first name
    // itself when it is a bare name (found only in the suite's folders) or
    // when no longer prefix names an ".exe"; the shortest that exists wins.
    std::vector<size_t> ends;  // where each prefix ends, shortest first
    for (size_t i = start + 1; i <= line.size(); ++i) {
        if (i == line.size() || (IsBlank(line[i]) && !IsBlank(line[i - 1]))) ends.push_back(i);
    }
    if (ends.empty()) return {};
    auto namesExe = [&](size_t end) { return EndsWithExe(line.substr(start, end - start)); };
    const std::string_view first = line.substr(start, ends[0] - start);
    const bool longerExe = std::any_of(ends.begin() + 1, ends.end(), namesExe);
    const bool firstIsCandidate =
        namesExe(ends[0]) || first.find_first_of("\\/:") == std::string_view::npos || !longerExe;
    for (size_t k = 0; k < ends.size(); ++k) {
        if (k == 0 ? !firstIsCandidate : !namesExe(ends[k])) continue;
        std::string host = ResolveProgram(line.substr(start, ends[k] - start));
        if (!host.empty()) return {std::move(host), ends[k]};
    }
    return {};
}

}  // namespace plat::detail

namespace {

// The environment of the child: the given block or ours, without inherited
// command-line variables, with the child's own.
std::vector<std::string> ChildEnvironment(const char* block, const std::string& commandLine) {
    std::vector<std::string> env;
    auto keep = [&env](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != kCommandLineVar && name != kStarterVar) env.emplace_back(entry);
    };
    if (block) {
        for (const char* p = block; *p; p += std::strlen(p) + 1) keep(p);
    } else {
        for (char** e = environ; *e; ++e) keep(*e);
    }
    env.push_back(std::string(kCommandLineVar) + "=" + commandLine);
    env.push_back(std::string(kStarterVar) + "=" + std::to_string(getpid()));
    return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

win::DWORD SpawnError(int err) {
    switch (err) {
        case ENOENT: return win::ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return win::ERROR_ACCESS_DENIED;
        case ENOEXEC: return win::ERROR_BAD_EXE_FORMAT;
        default: return win::ErrnoToWin32(err);
    }
}

}  // namespace

namespace plat::detail {

win::DWORD StartProcess(const std::string& program, const std::vector<std::string>& args,
                        const std::string& commandLine, const char* environment, const char* currentDirectory,
                        win::HANDLE* processHandle, win::HANDLE* threadHandle, win::DWORD* pid) {
    std::string folder;
    if (currentDirectory && *currentDirectory) {
        folder = plat::HostPath(currentDirectory);
        struct stat st;
        if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return win::ERROR_DIRECTORY;
    }
    if (access(program.c_str(), X_OK) != 0) return win::ERROR_ACCESS_DENIED;

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = ChildEnvironment(environment, commandLine);
    std::vector<char*> rawArgv = CStrings(argv), rawEnv = CStrings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = -1;
    const int err = posix_spawn(&child, program.c_str(), &actions, nullptr, rawArgv.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return SpawnError(err);

    auto process = std::make_shared<ProcessObject>(child);
    std::thread([process] { process->Reap(); }).detach();
    if (processHandle) {
        *processHandle = plat::AddHandle(process);
        if (!*processHandle) return win::GetLastError();
    }
    if (threadHandle) {
        *threadHandle = plat::AddHandle(process);
        if (!*threadHandle) {
            if (processHandle) plat::RemoveHandle(*processHandle);
            return win::GetLastError();
        }
    }
    if (pid) *pid = static_cast<win::DWORD>(child);
    return win::NO_ERROR;
}

}  // namespace plat::detail

namespace win {

BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                   DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION processInformation) {
    std::string program, line;
    std::vector<std::string> args;
    if (applicationName && *applicationName) {
        program = ResolveProgram(applicationName);
        line = commandLine ? commandLine : ArgvToCommandLine({applicationName});
        args = CommandLineToArgv(line);
        if (!args.empty()) args.erase(args.begin());
    } else if (commandLine && *commandLine) {
        line = commandLine;
        plat::detail::ProgramPart part = plat::detail::FindProgram(line);
        program = std::move(part.host);
        args = CommandLineToArgv("p " + line.substr(part.argsAt));
        args.erase(args.begin());
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    PROCESS_INFORMATION info{};
    const DWORD err = plat::detail::StartProcess(program, args, line, static_cast<const char*>(environment),
                                                 currentDirectory, &info.hProcess, &info.hThread, &info.dwProcessId);
    if (err != NO_ERROR) {
        SetLastError(err);
        return FALSE;
    }
    info.dwThreadId = info.dwProcessId;
    if (processInformation) {
        *processInformation = info;
    } else {
        plat::RemoveHandle(info.hProcess);
        plat::RemoveHandle(info.hThread);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto object = plat::HandleObjectAs<ProcessObject>(process);
    if (!object || !exitCode) {
        if (object) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto object = plat::HandleObjectAs<ProcessObject>(process);
    if (!object) return FALSE;
    object->Terminate(exitCode);
    return TRUE;
}

UINT WinExec(LPCSTR cmdLine, UINT) {
    std::string line = cmdLine ? cmdLine : "";
    PROCESS_INFORMATION info{};
    if (CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
        plat::RemoveHandle(info.hProcess);
        plat::RemoveHandle(info.hThread);
        return 33;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return GetLastError();
        case ERROR_NOT_ENOUGH_MEMORY: return 0;
        default: return ERROR_BAD_FORMAT;
    }
}

LPSTR GetCommandLine() {
    static std::string line = [] {
        if (g_inherited.valid) return g_inherited.text;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> argv;
        for (size_t p = 0; p < raw.size(); p += argv.back().size() + 1) argv.emplace_back(raw.c_str() + p);
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            const std::string program = plat::WindowsPath(std::string(self, static_cast<size_t>(n)));
            if (argv.empty()) argv.emplace_back();
            argv[0] = program;
        }
        // The host gives its arguments in UTF-8; the suite's texts are in
        // its code page (bytes that are not UTF-8 are kept as they are).
        for (size_t i = 1; i < argv.size(); ++i)
            if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argv[i].data(), static_cast<int>(argv[i].size()),
                                    nullptr, 0) > 0)
                argv[i] = plat::Utf8ToAcp(argv[i]);
        return ArgvToCommandLine(argv);
    }();
    return line.data();
}

}  // namespace win

namespace win {

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

}  // namespace win
