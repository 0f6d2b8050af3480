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

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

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
// line's first name: the quoted text when it begins with a quote; else the
// first name, or, when the line names an ".exe" past a blank (an unquoted
// path with blanks), the shortest such prefix that ends in ".exe" and
// exists; the program is never guessed from a prefix that does not name
// it. The child's arguments (its argv after the program) are the rest of
// the line split by CommandLineToArgv, and the child's GetCommandLine gives
// the command line exactly as passed here. Never through a shell.
//
// environment: null (this process's) or a block of "NAME=value" strings
// each ending in a zero, with a second zero at the end. currentDirectory:
// null or a folder (Windows or host form). Handle inheritance, creation
// flags other than what the process is and the start-up information are
// accepted and have no effect. hProcess and hThread both name the process,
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

// The command line this program was started with: the exact text that
// CreateProcess was given when the parent started it so; else the program's
// own file (Windows form) and its arguments, joined by ArgvToCommandLine.
LPSTR GetCommandLine();

}  // namespace win
