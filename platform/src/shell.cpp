// The shell's verbs on programs, documents and addresses.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "binary_search.h"
#include "registry_text.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "process_internal.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/registry.h"

namespace win {
namespace {

// ShellExecute's result is a number in the shape of a handle; by the Windows convention, values
// above 32 mean success.
HINSTANCE Result(INT value) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(value)); }

HINSTANCE Fail(INT value, DWORD lastError) {
    SetLastError(lastError);
    return Result(value);
}

// A failed start as the shell reports it.
HINSTANCE StartFailure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return Fail(SE_ERR_FNF, error);
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return Fail(SE_ERR_PNF, error);
        case ERROR_ACCESS_DENIED: return Fail(SE_ERR_ACCESSDENIED, error);
        case ERROR_BAD_EXE_FORMAT: return Fail(static_cast<INT>(ERROR_BAD_FORMAT), error);
        // Other errors share the result 0; the caller finds the cause in the last error.
        default: return Fail(0, error);
    }
}

// Starts the child and lets it run on: both handles are closed at once, as the caller receives
// only a status. The 42 merely has to be above 32.
HINSTANCE Start(const std::string& program, const std::vector<std::string>& args, const std::string& commandLine,
                LPCSTR directory) {
    HANDLE process = nullptr, thread = nullptr;
    const DWORD error =
        plat::detail::StartProcess(program, args, commandLine, nullptr, directory, &process, &thread, nullptr);
    if (error != NO_ERROR) return StartFailure(error);
    CloseHandle(process);
    CloseHandle(thread);
    return Result(42);
}

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args = CommandLineToArgv("p " + std::string(text));
    args.erase(args.begin());
    return args;
}

// The scheme of an address ("http" of "http://..."); empty for a path (a
// drive letter is no scheme).
std::string Scheme(std::string_view file) {
    size_t i = 0;
    while (i < file.size() && (std::isalnum(static_cast<unsigned char>(file[i])) || file[i] == '+' ||
                               file[i] == '-' || file[i] == '.')) {
        ++i;
    }
    // At least two characters before the colon are required, which rules out "C:\x"; the first
    // must be a letter, so "1a:b" is a path too. "mailto:x" gives "mailto".
    if (i < 2 || i >= file.size() || file[i] != ':' || !std::isalpha(static_cast<unsigned char>(file[0]))) return {};
    return std::string(file.substr(0, i));
}

// The default value of a key under HKEY_CLASSES_ROOT; empty when missing
// or not text.
std::string ClassesText(const std::string& subKey) {
    return plat::detail::ReadRegistryText(HKEY_CLASSES_ROOT, subKey).value_or(std::string());
}

// Fills the association's arguments: "%1"/"%L" the target, "%2".."%9" and
// "%*" the parameters, "%%" a percent sign.
std::vector<std::string> Expand(const std::vector<std::string>& templ, const std::string& target,
                                const std::vector<std::string>& params) {
    // Filling happens after the template was split, so a target with spaces stays one argument:
    // the template /e, %1, %2 with target C:\a b.txt and parameter x gives /e, C:\a b.txt and x.
    std::vector<std::string> out;
    bool targetUsed = false;
    for (const std::string& arg : templ) {
        // Standing alone, %* becomes one argument per parameter, and none when there are no
        // parameters. Inside a longer argument, as handled below, the parameters are joined with
        // blanks and stay one argument.
        if (arg == "%*") {
            out.insert(out.end(), params.begin(), params.end());
            continue;
        }
        std::string filled;
        for (size_t i = 0; i < arg.size(); ++i) {
            const char next = i + 1 < arg.size() ? arg[i + 1] : '\0';
            if (arg[i] != '%' || next == '\0') {
                filled += arg[i];
            } else if (next == '1' || next == 'L' || next == 'l') {
                filled += target;
                targetUsed = true;
                ++i;
            } else if (next >= '2' && next <= '9') {
                // "%2" is params[0], since "%1" is the target. A parameter not given adds nothing,
                // but the argument itself stays, possibly empty.
                const size_t index = static_cast<size_t>(next - '2');
                if (index < params.size()) filled += params[index];
                ++i;
            } else if (next == '*') {
                for (size_t k = 0; k < params.size(); ++k) filled += (k ? " " : "") + params[k];
                ++i;
            } else if (next == '%') {
                filled += '%';
                ++i;
            } else {
                // An unknown letter after the percent sign: the sign is kept and the letter is
                // copied in the next round.
                filled += arg[i];
            }
        }
        out.push_back(std::move(filled));
    }
    // A command that names no place for the target, such as a bare program, gets it as the last
    // argument, so the result is never empty.
    if (!targetUsed) out.push_back(target);
    return out;
}

// Opens a target (a document's Windows path, or an address) with the
// command of an association class.
HINSTANCE OpenWithClass(const std::string& cls, const std::string& verb, const std::string& target, LPCSTR parameters,
                        LPCSTR directory) {
    // An empty class is not looked up, since the key would then start with a backslash; it ends as
    // "no association" like a class without a command for this verb.
    const std::string command = cls.empty() ? std::string() : ClassesText(cls + "\\shell\\" + verb + "\\command");
    if (command.empty()) return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    const plat::detail::ProgramPart program = plat::detail::FindProgram(command);
    if (program.host.empty()) return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const std::vector<std::string> args =
        Expand(SplitArguments(std::string_view(command).substr(program.argsAt)), target,
               SplitArguments(parameters ? parameters : ""));
    // The child's command line: the program as the association wrote it,
    // then the filled arguments.
    std::string programText(command.substr(0, program.argsAt));
    while (!programText.empty() && (programText.back() == ' ' || programText.back() == '\t')) programText.pop_back();
    std::vector<std::string> line{"p"};
    line.insert(line.end(), args.begin(), args.end());
    return Start(program.host, args, programText + ArgvToCommandLine(line).substr(1), directory);
}

bool IsProgramName(std::string_view file) {
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole text is the
    // last part.
    const std::string_view last = file.substr(file.find_last_of("\\/:") + 1);
    if (last.size() >= 4 && strncasecmp(last.data() + last.size() - 4, ".exe", 4) == 0) return true;
    // A name without a dot may also be a document, so it counts as a program only if a binary is
    // found. A name ending in ".exe" counts even when none exists, and ShellExecute then reports a
    // missing file.
    return last.find('.') == std::string_view::npos && !plat::detail::FindBinary(file, ".exe", "").empty();
}

}  // namespace

// Takes the target as an address, then a program, then a document. The first kind that fits
// settles the result; a failure there does not fall through to the next.
HINSTANCE ShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
    if (!file || !*file) return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const std::string verbName = verb && *verb ? verb : "open";
    const std::string target = file;
    const bool open = strcasecmp(verbName.c_str(), "open") == 0;

    if (const std::string scheme = Scheme(target); !scheme.empty()) {
        const bool web = strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
        // The machine's browser setting serves only http and https with the verb "open". Other
        // addresses and verbs, or an empty setting, use the class named like the scheme, for
        // instance mailto\shell\open\command.
        const std::string browser = web && open ? plat::MachineSetting("Browser") : std::string();
        if (browser.empty()) return OpenWithClass(scheme, verbName, target, parameters, directory);
        const std::string host = plat::detail::FindBinary(browser, ".exe", "");
        if (host.empty()) return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        // The address is passed as one ready argument and not split, so blanks in it do no harm;
        // parameters are not used on this path.
        return Start(host, {target}, ArgvToCommandLine({browser, target}), directory);
    }

    // With another verb, a program is handled as a document below, by the class of its extension.
    if (open && IsProgramName(target)) {
        const std::string host = plat::detail::FindBinary(target, ".exe", "");
        if (host.empty()) return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        std::string line = ArgvToCommandLine({target});
        // The parameters join the command line as the caller wrote them, quotes included, while
        // the argument list gets them split.
        if (parameters && *parameters) line += std::string(" ") + parameters;
        return Start(host, SplitArguments(parameters ? parameters : ""), line, directory);
    }

    // A document: it must exist; its extension names its class.
    const std::string host = plat::HostPath(target);
    struct stat st;
    if (host.empty() || stat(host.c_str(), &st) != 0) return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    // Only the part after the last separator is searched, so the dot in C:\a.b\file is no
    // extension; nor is the one that ends "file.".
    const std::string_view last = std::string_view(target).substr(target.find_last_of("\\/:") + 1);
    const size_t dot = last.rfind('.');
    if (!S_ISREG(st.st_mode) || dot == std::string_view::npos || dot + 1 == last.size()) {
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    // Two lookups: the extension's key, say ".txt", names the class, and the class holds the
    // command. The target is rebuilt from the host path that was just checked, not from the
    // caller's spelling.
    return OpenWithClass(ClassesText(std::string(last.substr(dot))), verbName, plat::WindowsPath(host), parameters,
                         directory);
}

}  // namespace win
