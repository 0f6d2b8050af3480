// Settings files ("*.ini"): sections in brackets, "key=value" lines.
//
// A file named without a folder lives in the Windows folder
// ("C:\WINDOWS"). Section and key names match without regard to case;
// blanks around names and values are ignored; lines that begin with ";" are
// comments. Every call reads the file afresh, so what one process writes the
// next call of any process reads; writers and readers of one file take turns
// through a file lock. Written lines end in CR LF.
#pragma once

#include "win/types.h"

namespace win {

// The value as a number: decimal, or hexadecimal after "0x" (octal after
// "0o", binary after "0b"); a leading "-" negates; reading stops at the
// first other character and wraps modulo 2^32. An empty or missing value
// gives def.
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file);

// The value (one pair of enclosing quotes removed), or def without its
// trailing blanks when the key is missing (null def: empty), cut to size - 1
// bytes; returns the length copied. A null section lists the section names,
// a null key the keys of the section: each name ends with a NUL and the list
// with a second NUL; a list that does not fit is cut, ends with two NULs,
// and gives size - 2. A missing file gives def and ERROR_FILE_NOT_FOUND.
DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file);

// Every line of the section except comments, as "key=value" (or the line as
// it stands when it has no "="), in the list form above.
DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);

// Sets a value, creating the file, section and key as needed; a null value
// deletes the key, a null key the whole section. Refuses (FALSE,
// ERROR_INVALID_PARAMETER) texts that would change the file's lines: a line
// end in any of them, "]" in the section, "=" in the key or a key beginning
// with "[" or ";".
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// GetPrivateProfileInt on "win.ini".
UINT GetProfileInt(LPCSTR section, LPCSTR key, INT def);

}  // namespace win
