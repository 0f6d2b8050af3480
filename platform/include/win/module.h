// Loading libraries and finding their entry points.
//
// A library named "X.dll" (or "X" with no extension) is the shared library
// "X.so"; Windows paths go through the path layer. A bare name is searched
// in the running program's folder, then in the folder of the suite's
// programs and libraries; the current folder is not searched.
//
// Entry points are found by name, a stdcall-decorated name "_Name@N" finds
// the plain export "Name", and a small integer (MAKEINTRESOURCE) finds an
// entry point by ordinal from the table a library declares with
// QS_EXPORT_ORDINALS.
#pragma once

#include "win/types.h"

namespace win {

// Names given as small integers (ordinals, resource ids).
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }
inline LPSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(id)); }

// Loads a library, or takes one more reference on it when it is loaded
// already (the same handle is returned). Null with ERROR_MOD_NOT_FOUND when
// no such file exists, ERROR_BAD_EXE_FORMAT when the file is not a library
// that loads.
HMODULE LoadLibrary(LPCSTR fileName);

// An entry point of a loaded library, by name or by ordinal. Only the
// library's own exports are found, not those of the libraries it uses.
// Null with ERROR_PROC_NOT_FOUND when there is none, ERROR_MOD_NOT_FOUND
// when the handle names no loaded library.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one reference; the library is unloaded with the last one, and its
// handle names nothing afterwards. FALSE with ERROR_MOD_NOT_FOUND for a
// handle that names no loaded library.
BOOL FreeLibrary(HMODULE module);

// The handle of a library that is loaded already (by LoadLibrary or because
// the program links it), without taking a reference; null with
// ERROR_MOD_NOT_FOUND when none is. A null name gives the running program.
HMODULE GetModuleHandle(LPCSTR moduleName);

// The Windows form of the file of a loaded library, or of the running
// program for a null handle. Returns the length written without the
// terminator; when the buffer is too small the path is cut to size - 1
// characters and terminated, and size is returned with
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an unknown
// handle.
DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size);

}  // namespace win

// Marks an entry point of a plug-in. Plug-ins are built with hidden
// visibility: what this marks is all a host can find in one.
#define QS_EXPORT __attribute__((visibility("default")))

// Declares the ordinal table of a library: the names of its exports that
// hosts may bind by ordinal. Ordinals number them from 1 in byte-wise
// alphabetical order of the names, whatever order they are listed in here.
// Use once, at namespace scope, in one source of the library:
//
//   QS_EXPORT_ORDINALS("DeleteNtxcexeStop", "NT_RestartWindows", "NT_RestartWindowsInitial");
#define QS_EXPORT_ORDINALS(...)                                                              \
    extern "C" QS_EXPORT const char* const qsExportOrdinalNames[] = { \
        __VA_ARGS__, nullptr}
