// Processes: command lines split as Windows programs split them, starting
// programs (never through a shell), their handles and exit codes, the
// shell's "open", and the command line a program was started with.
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

}  // namespace win
