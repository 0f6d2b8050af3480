// Named shared memory (file mappings backed by the paging file), shared by
// the processes of the suite root. The memory is private to the user
// (mode 0600), exactly as large as asked, zero when created, and gone
// (wiped) when the last handle and view in the last process are closed.
#pragma once

#include "win/handle.h"
#include "win/types.h"

namespace win {

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Creates named shared memory of exactly (sizeHigh << 32 | sizeLow) bytes.
// file must be INVALID_HANDLE_VALUE (ERROR_NOT_SUPPORTED otherwise), the
// size nonzero and the name given (ERROR_INVALID_PARAMETER otherwise).
// When memory of that name exists, returns a handle to it, with its own
// size, and sets ERROR_ALREADY_EXISTS; otherwise the last error is 0.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD sizeHigh,
                         DWORD sizeLow, LPCSTR name);

// Opens existing named shared memory; FILE_MAP_READ gives a handle whose
// views are read-only. ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenFileMapping(DWORD access, BOOL inheritHandle, LPCSTR name);

// Maps bytes (0: all from the offset to the end) at an offset that is a
// multiple of 65536. FILE_MAP_WRITE needs a writable handle
// (ERROR_ACCESS_DENIED); a range beyond the end gives
// ERROR_INVALID_PARAMETER. A view keeps the memory alive after its handle
// is closed.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);

// Unmaps a view given by MapViewOfFile; ERROR_INVALID_ADDRESS for any
// other address.
BOOL UnmapViewOfFile(LPCVOID view);

}  // namespace win

namespace plat {

// The exact size in bytes of a view given by win::MapViewOfFile; 0 with
// ERROR_INVALID_ADDRESS for any other address.
win::SIZE_T MappedViewSize(win::LPCVOID view);

}  // namespace plat
