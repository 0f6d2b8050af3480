// The device's ink notes: a stream of tagged blocks (text runs, line breaks
// and drawings). Each block is a tag byte (bits 0-6 the type; bit 7 set: a
// 2-byte length follows, else a 1-byte one), the length (little-endian) and
// that many content bytes. A text block (0x13) holds a list: the header
// 0x01 0x00, sub-blocks (type 2: a Shift-JIS text run) and the end 0x00
// 0x00. A line break is 0x11 0x00; a drawing header (0x12) is followed by a
// drawing list; a 0x00 byte ends the stream.
#pragma once

#include "mfc/cstring.h"
#include "win/types.h"

// The text of a note: its runs in order, each line break as CR LF; no
// terminating zero. On entry size is the capacity of out, on return the
// number of bytes written. 0 for a damaged stream (a list without its
// header, a second header inside a list, a block that runs past the data)
// or output that does not fit.
int InkNoteToChar(unsigned char* data, win::DWORD length, char* out, win::DWORD& size);

// A note holding the text: text blocks of at most 60000 bytes each, a line
// break for every CR LF, and the end byte. On entry size is the capacity
// of out, on return the number of bytes written; 0 when the note does not
// fit (nothing is written past the capacity).
int CharToInkNote(CString text, char* out, win::DWORD& size);
