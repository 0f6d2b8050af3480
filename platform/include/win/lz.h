// The LZ expand calls: files compressed in the "SZDD" format (the one that
// the system's compress tool writes: an 8-byte signature, the method 'A',
// the last character of the original name, the expanded length as 32-bit
// little-endian, then LZSS data with a 4096-byte window). A file without
// that signature is read as it stands.
//
// Compressed input is outside input: damaged data is an error, never a
// crash, and the expanded data never exceeds the length the header gives.
// The file calls' fault injection (plat/file_faults.h) applies: opening
// counts as FileOp::Open, each read and write of LZCopy as Read and Write.
#pragma once

#include "win/files.h"
#include "win/types.h"

namespace win {

constexpr WORD OF_READ = 0x0000;
constexpr WORD OF_WRITE = 0x0001;
constexpr WORD OF_CREATE = 0x1000;

// Results of the LZ calls below 0.
constexpr INT LZERROR_BADINHANDLE = -1;
constexpr INT LZERROR_BADOUTHANDLE = -2;
constexpr INT LZERROR_READ = -3;
constexpr INT LZERROR_WRITE = -4;
constexpr INT LZERROR_GLOBALLOC = -5;
constexpr INT LZERROR_BADVALUE = -7;
constexpr INT LZERROR_UNKNOWNALG = -8;

// Opens a file for reading (OF_READ) or creates it, replacing one that
// exists (OF_CREATE, with or without OF_WRITE). Returns a handle for
// LZCopy and LZClose (0 or more), or LZERROR_BADINHANDLE with the Windows
// error in info->nErrCode and the last error (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a folder or a read-only
// file to be created); another style gives LZERROR_BADVALUE. info receives
// the file's full path.
INT LZOpenFile(LPCSTR fileName, OFSTRUCT* info, WORD style);

// Expands the source (or copies it when it is not compressed) into the
// destination from its current position. Returns the number of bytes
// written, or: LZERROR_BADINHANDLE / LZERROR_BADOUTHANDLE for a handle that
// is not open for reading / writing; LZERROR_UNKNOWNALG for a compressed
// header that cannot be read; LZERROR_READ for a read that fails or
// compressed data that is damaged (truncated, or not expanding to the
// length its header gives); LZERROR_WRITE for a write that fails.
LONG LZCopy(INT source, INT destination);

// Closes a handle of LZOpenFile; an unknown handle is ignored.
void LZClose(INT file);

}  // namespace win
