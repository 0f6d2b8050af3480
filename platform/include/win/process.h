// Processes: command lines split as Windows programs split them, starting
// programs (never through a shell), their handles and exit codes, the
// shell's "open", and the command line a program was started with.
//
// A program is named as Windows names it: "X.exe" is the program "X" (the
// build has no ".exe" files). A name with a folder or a drive goes through
// the path layer; a bare name is looked for in the running program's folder,
// then in the folder of the suite's programs; the current folder and PATH
// are not searched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/thread.h"  // STILL_ACTIVE
#include "win/errors.h"
#include "win/types.h"

namespace win {

// Splits a command line into arguments by the rules of the C run-time of
// Windows programs: the program name ends at the first blank or tab outside
// quotes and takes no escapes; in the arguments 2n backslashes before a
// quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 backslashes before a quote give n backslashes and a literal quote,
// other backslashes are literal, and two quotes inside a quoted part give
// one literal quote. An empty text gives no arguments.
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);

// The inverse: joins arguments into a command line that CommandLineToArgv
// splits back into the same arguments. The program name (the first) is
// quoted when it holds a blank or a tab; it cannot hold a quote.
std::string ArgvToCommandLine(const std::vector<std::string>& argv);

// What a Windows program's entry point receives as its command line: the
// text after the program name and the blanks that follow it, with
// everything else (trailing blanks too) as it stands.
std::string_view CommandLineTail(std::string_view commandLine);

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

struct STARTUPINFO {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFO = STARTUPINFO*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. Without applicationName the program is the command
// line's first name: the quoted text when it begins with a quote. Unquoted,
// the candidates are, shortest first, the prefixes ending at a blank that
// end in ".exe" (an unquoted path with blanks), and the first name itself
// when it ends in ".exe", is a bare name or no longer prefix ends in
// ".exe"; the first that exists is the program. (Windows would also try
// "C:\Program" for "C:\Program Files\X.exe", which runs whatever was
// planted there.) The child's arguments (its argv after the program) are
// the rest of the line split by CommandLineToArgv, and the child's
// GetCommandLine gives the command line exactly as passed here. Never
// through a shell.
//
// environment: null (this process's) or a block of "NAME=value" strings
// each ending in a zero, with a second zero at the end. currentDirectory:
// null or a folder (Windows or host form). Handle inheritance, creation
// flags and the start-up information are accepted and have no effect. hProcess and hThread both name the process,
// which wait functions can wait for; close both.
//
// FALSE with ERROR_FILE_NOT_FOUND when there is no such program,
// ERROR_ACCESS_DENIED when it cannot be run, ERROR_BAD_EXE_FORMAT when it
// is not a program, ERROR_DIRECTORY for a current folder that is not one.
BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                   LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFO startupInfo,
                   LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the process runs; afterwards its exit status (0-255;
// 128 + the signal when a signal ended it; the code given to
// TerminateProcess when that ended it).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Ends the process; its exit code becomes exitCode. TRUE also when it had
// ended already.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Starts the command line as CreateProcess does and closes the handles.
// Above 31 on success; 0 when out of memory, ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT otherwise. showCmd has no
// effect.
UINT WinExec(LPCSTR cmdLine, UINT showCmd);

// Results of ShellExecute at or below 32 (failures).
constexpr INT SE_ERR_FNF = 2;
constexpr INT SE_ERR_PNF = 3;
constexpr INT SE_ERR_ACCESSDENIED = 5;
constexpr INT SE_ERR_OOM = 8;
constexpr INT SE_ERR_NOASSOC = 31;

// Performs a verb (null: "open") on a file, as the desktop shell would, and
// never through a shell:
// - a program ("X.exe") is started with the parameters after its name;
// - a web address (http:, https:) is handed, as one argument, to the
//   program of the machine setting "Browser";
// - a document, or another address ("mailto:..."), is opened by the
//   command of its association: the class named by the default value of
//   HKEY_CLASSES_ROOT\<.extension> (or the scheme's own key), whose
//   "<class>\shell\<verb>\command" default value gives the program and its
//   arguments. "%1" and "%L" stand for the document's full Windows path (or
//   the address), "%2".."%9" for the parameters one by one, a whole "%*"
//   for all of them, "%%" for "%"; without "%1" or "%L" the document is
//   added as a last argument. Every replacement stays within its argument.
// directory is the program's current folder (null: this one's). owner and
// showCmd have no effect. Returns a value above 32 on success; SE_ERR_FNF
// or SE_ERR_PNF when the document or program is missing, SE_ERR_NOASSOC
// (last error ERROR_NO_ASSOCIATION) when nothing opens it,
// SE_ERR_ACCESSDENIED, ERROR_BAD_FORMAT, or 0 on other failures.
HINSTANCE ShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCmd);

// The command line this program was started with: the exact text that
// CreateProcess was given when the parent started it so; else the program's
// own file (Windows form) and its arguments, joined by ArgvToCommandLine.
LPSTR GetCommandLine();

// The pseudo handle that stands for the calling process.
HANDLE GetCurrentProcess();

}  // namespace win
