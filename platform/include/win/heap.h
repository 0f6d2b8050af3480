// Private heaps, the process heap, and global and local memory blocks.
//
// Every handle and block pointer handed to these calls is looked up in the
// facility's own tables before use: a bogus heap, a foreign pointer or a
// freed handle is refused with an error, never dereferenced.
#pragma once

#include "win/types.h"

namespace win {

// Heap options and allocation flags.
constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// A private heap. initialSize is a hint; a nonzero maximumSize bounds the
// bytes the heap's live blocks may hold together (0: grows as needed).
// HEAP_NO_SERIALIZE is accepted; the heap is always safe for threads.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);

// Frees every block still in the heap, then the heap. The process heap
// cannot be destroyed.
BOOL HeapDestroy(HANDLE heap);

// A block of the heap, zero-filled with HEAP_ZERO_MEMORY; null when the heap
// is not a live heap or the memory cannot be had. HEAP_GENERATE_EXCEPTIONS
// is accepted, but a failure is still reported by null (nothing throws
// across a library boundary).
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);

// Resizes a block of the heap (it may move); with HEAP_ZERO_MEMORY the
// grown part is zero-filled. Null, with the block unchanged, on failure.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);

// Frees a block of the heap. A null block is accepted; a pointer that is not
// a live block of that heap is refused (FALSE, ERROR_INVALID_PARAMETER).
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// The size asked for when the block was allocated; (SIZE_T)-1 when the
// block is not a live block of the heap.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);

// The heap of the process, which lives as long as the process.
HANDLE GetProcessHeap();

// Global memory. A fixed block's handle is its address; a movable block's
// handle is a token that only GlobalLock turns into the block's address.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

// Local memory: the same blocks under the local names.
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
constexpr UINT LMEM_LOCKCOUNT = 0x00FF;
constexpr UINT LMEM_INVALID_HANDLE = 0x8000;

constexpr DWORD ERROR_NOT_LOCKED = 158;

// A new block; null with ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
// Flags other than GMEM_MOVEABLE and GMEM_ZEROINIT are accepted and have
// no effect.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; a movable block's lock count goes up. Null for a
// handle that is not a live block (ERROR_INVALID_HANDLE).
LPVOID GlobalLock(HGLOBAL mem);
// Lowers a movable block's lock count: nonzero while it stays locked; 0 with
// NO_ERROR when it becomes unlocked, 0 with ERROR_NOT_LOCKED when it was not
// locked. A fixed block gives nonzero.
BOOL GlobalUnlock(HGLOBAL mem);
// The block's size; 0 for a handle that is not a live block.
SIZE_T GlobalSize(HGLOBAL mem);
// The lock count in the low byte (always 0 for a fixed block);
// GMEM_INVALID_HANDLE for a handle that is not a live block.
UINT GlobalFlags(HGLOBAL mem);
// Null on success; the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL mem);
// Resizes a block, keeping its contents; GMEM_ZEROINIT zero-fills the grown
// part. A movable block keeps its handle and may move while unlocked (or
// when GMEM_MOVEABLE is given); a fixed block moves only with GMEM_MOVEABLE,
// and its new address is the new handle. Null, block unchanged, on failure;
// changing a block's kind in place is not offered (ERROR_INVALID_PARAMETER).
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
// The handle of a block given its address (from GlobalLock); null when the
// address is not the start of a live block.
HGLOBAL GlobalHandle(LPCVOID address);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
SIZE_T LocalSize(HLOCAL mem);
UINT LocalFlags(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);
HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
HLOCAL LocalHandle(LPCVOID address);

}  // namespace win

namespace plat {

// Live global and local blocks of this process (allocated, not yet freed).
size_t LiveGlobalBlocks();
size_t LiveLocalBlocks();

// Fault injection for tests: the next `count` calls of the named kind fail
// as they would when memory runs out (alloc: null with
// ERROR_NOT_ENOUGH_MEMORY; lock: null with ERROR_NOT_ENOUGH_MEMORY, the lock
// count unchanged). Process-wide.
enum class MemoryFault { GlobalAlloc, GlobalLock, LocalAlloc, LocalLock };
void InjectMemoryFault(MemoryFault what, unsigned count = 1);
void ClearMemoryFaults();

}  // namespace plat
