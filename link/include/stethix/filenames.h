// Device file names: the 8.3 names the device's file folders take.
// Characters are classed by the system code page (double-byte characters,
// single-byte kana, invalid bytes, ASCII). Each converter writes at most
// max bytes and a terminating zero into out (max + 1 bytes), and gives 1,
// or 0 when it refuses.
#pragma once

#include "win/types.h"

// The base name: ASCII letters and digits (upper-cased) and "_" are kept,
// everything else goes; an invalid byte, or a character that no longer
// fits, ends the name. An empty result becomes the current time "%H%M"
// (refused when max < 4).
int VPCChangeFileName(char* out, const char* in, win::DWORD max);
// The extension: ASCII letters and digits (upper-cased) and "." are kept;
// a result of other than exactly max characters becomes ".VPC" (refused
// when max < 4).
int VPCChangeExtName(char* out, const char* in, win::DWORD max);
