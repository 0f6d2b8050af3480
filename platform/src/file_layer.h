// Shared inside the platform library by the path, file and settings-file
// sources; not a public header.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

#include "plat/file_faults.h"
#include "win/types.h"

namespace plat::filelayer {

// The injected error for one operation of the kind, or 0 when it runs.
win::DWORD TakeFault(FileOp kind);

// The errno that the C runtime reports for a Windows error number.
int Win32ToErrno(win::DWORD error);

// The Windows error for a failed host call on a path: ENOENT whose folder
// is missing too is ERROR_PATH_NOT_FOUND, as Windows tells them apart.
win::DWORD ErrorForPath(int err, const std::string& hostPath);

// read and write that go on after a signal; WriteAll writes everything or
// fails with errno set.
long ReadSome(int fd, void* buf, size_t size);
bool WriteAll(int fd, const char* data, size_t size);

// Letter case folded for comparing names the way the file system does.
char16_t FoldCase(char16_t c);
bool SameNameIgnoringCase(std::string_view utf8A, std::string_view utf8B);

// The folder part of a host path ("/" for a name at the root, "." for a
// bare name).
std::string HostDirName(const std::string& hostPath);

// The host folders of the Windows folder and of the temporary folder
// (created when missing), and their Windows forms.
std::string WindowsDirHost();
std::string TempDirHost();
constexpr const char kWindowsDir[] = "C:\\WINDOWS";
constexpr const char kTempDir[] = "C:\\WINDOWS\\TEMP\\";

// ---- For the file calls of the window system's layer (files*.cpp) ----

// Sets the last error and gives FALSE.
win::BOOL Fail(win::DWORD error);
// Records a failure of a C runtime call: errno and the last error.
void FailCrt(win::DWORD error);
// A file (not a folder) that nobody may write.
bool IsReadOnly(const struct stat& st);
// The host path of an argument; empty (with the error recorded) when the
// argument names nothing.
std::string HostArg(win::LPCSTR path);
// The start of a call on a path: the argument, an injected fault of the
// call's kind, the host path. False, with the last error set, when the call
// cannot go on.
bool Start(win::LPCSTR path, FileOp kind, std::string& host);
// A host file's time and attributes as the window system gives them.
win::FILETIME ToFileTime(const struct timespec& ts);
win::DWORD AttributesOf(const struct stat& st);

}  // namespace plat::filelayer
