// Windows paths as the suite forms them ("C:\dir\file.txt") and the host
// paths they stand for.
//
// A drive letter names a folder of the suite root (plat::DriveDir; Z: is
// the host's "/", so that any host path can be named); backslashes and
// slashes both separate names; a path that begins with "/" is a host path
// already; a path that begins with one backslash starts at the root of the
// current drive (the drive whose folder holds the current folder, else
// C:); other paths are relative to the current folder. "." and ".." are
// resolved by name and never climb above a drive's folder. Windows paths
// are text in the active code page; host paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The host path of a Windows path. Each name that does not exist exactly is
// looked up without regard to letter case in its folder; a name with no
// match at all (a file about to be created) is kept as given. Empty for a
// path that names no host file: an empty path, a network path
// ("\\server\share") or a drive letter outside A-Z.
std::string HostPath(std::string_view windowsPath);

// The Windows form of a host path, as a program running under the suite
// would see it: "C:\..." for a path inside the folder of drive C: (likewise
// for the other drives), "Z:\..." for any other path. A relative host path
// is taken from the current folder.
std::string WindowsPath(std::string_view hostPath);

// Whether a name that comes from outside (a device, a file, a peer) is a
// plain name that stays inside the folder it is put in: not empty, not "."
// or "..", without "\", "/", ":" or control characters (character units of
// the active code page, so a double-byte character whose second byte is
// 0x5C is no separator).
bool IsPlainName(std::string_view name);

// Joins a folder (Windows form) and a name from outside with one backslash
// into out; refuses (false, out untouched) a name that is not plain. An
// empty folder gives the name alone.
bool JoinOutsideName(std::string_view folder, std::string_view name, std::string& out);

}  // namespace plat
