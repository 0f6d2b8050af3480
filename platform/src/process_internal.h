// What the shell's "open" shares with process creation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace plat::detail {

// The program of a command line and where its arguments begin.
struct ProgramPart {
    std::string host;   // the program's host file; empty when not found
    size_t argsAt = 0;  // offset of the text after the program name
};

// The program that a command line names (the rules of CreateProcess).
ProgramPart FindProgram(std::string_view commandLine);

// Starts the program (a host file) with its arguments; the child's
// GetCommandLine gives commandLine. environment is null or a Windows
// environment block; currentDirectory null or a folder. Returns NO_ERROR
// or the Windows error number; the handles and pid are set on success
// (each may be null when not wanted).
win::DWORD StartProcess(const std::string& program, const std::vector<std::string>& args,
                        const std::string& commandLine, const char* environment, const char* currentDirectory,
                        win::HANDLE* processHandle, win::HANDLE* threadHandle, win::DWORD* pid);

}  // namespace plat::detail
