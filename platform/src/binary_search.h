// Finding the host file of a program or library that the suite names as
// Windows names it ("VBackRest.exe", "C:\Quen\Probe.dll").
#pragma once

#include <string>
#include <string_view>

namespace plat::detail {

// The host folder of the running program's file.
std::string ProgramFolder();

// The host folder of the suite's programs and libraries (where the
// platform library itself lies).
std::string SuiteBinFolder();

// A Windows name of a program or library with its extension turned into
// the host's: a name ending in windowsExt (".exe", ".dll"; any letter case)
// ends in hostExt ("" or ".so") instead, a name without an extension gets
// hostExt, and a trailing dot is dropped.
std::string MapExtension(std::string_view name, std::string_view windowsExt, std::string_view hostExt);

// The host file that a Windows name of a program or library stands for,
// its extension mapped by MapExtension. A name with a folder or a drive goes
// through the path layer; a bare name is looked for in ProgramFolder(),
// then SuiteBinFolder(). Empty when no regular file of that name exists.
std::string FindBinary(std::string_view name, std::string_view windowsExt, std::string_view hostExt);

}  // namespace plat::detail
