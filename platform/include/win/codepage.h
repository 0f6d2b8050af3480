// Code pages: the active ANSI code page of the machine (932 Japanese or
// 1252 Western), its double-byte lead bytes, and conversion between code
// page text and wide text (char16_t, UTF-16) with the Windows size rules.
//
// Shift-JIS (932) character units: a byte in 0x81-0x9F or 0xE0-0xFC
// followed by a trail byte (0x40-0x7E, 0x80-0xFC) is a pair; 0xA0-0xDF are
// single half-width characters; everything else is a single byte.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Conversion flags.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// The active code page: the machine setting "CodePage" when it names 932 or
// 1252, else 932 for the machine setting "Locale" "ja-JP" and 1252 for any
// other locale. The machine file is read at the first call (Windows fixes
// its code page at start) and again only when an in-process override of the
// settings changes (plat::SetMachineSetting), which takes effect at the next
// call.
UINT GetACP();

// Whether the byte begins a double-byte character in the active code page,
// or in the code page cp (932, 1252, CP_UTF8 or CP_ACP). An unknown code
// page gives FALSE with ERROR_INVALID_PARAMETER.
BOOL IsDBCSLeadByte(BYTE b);
BOOL IsDBCSLeadByteEx(UINT cp, BYTE b);

// Code page text to wide text. srcLen -1 means a NUL-terminated text whose
// terminator is converted too; dstLen 0 asks for the number of wide
// characters needed. Returns the number written (or needed); 0 on failure
// with ERROR_INVALID_PARAMETER (bad arguments or code page),
// ERROR_INSUFFICIENT_BUFFER (dstLen too small; nothing is written past
// dstLen) or, with MB_ERR_INVALID_CHARS, ERROR_NO_UNICODE_TRANSLATION.
// Without that flag a byte sequence with no character becomes the code
// page's default character (U+30FB for 932, U+FFFD for UTF-8); a lead byte
// without a valid trail byte stands alone and the next byte is read on its
// own, so the input is never read past its end.
int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);

// Wide text to code page text, with the same size rules. A character the
// code page does not have becomes defaultChar (first character of the text;
// "?" when null) and sets *usedDefaultChar; no near look-alike is ever
// substituted. For CP_UTF8 both must be null (else ERROR_INVALID_PARAMETER)
// and an unpaired surrogate becomes U+FFFD.
int WideCharToMultiByte(UINT cp, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

}  // namespace win

namespace plat {

// Whole-text conversions for the window toolkit and for file names, with
// the replacement rules above (nothing fails).
std::u16string ToWide(std::string_view text, win::UINT cp = win::CP_ACP);
std::string FromWide(std::u16string_view text, win::UINT cp = win::CP_ACP);
std::string AcpToUtf8(std::string_view acpText);
std::string Utf8ToAcp(std::string_view utf8Text);

// Code page text as the console shows it: in the character set of the
// environment's locale (LC_ALL, else LC_CTYPE, else LANG, as the C library
// reads them), where a character that set lacks becomes "?". The plain
// "C" and "POSIX" locales, and none at all, take UTF-8, as terminals do.
std::string ConsoleText(std::string_view acpText);

// The length in bytes of the character unit that starts at text[0] in the
// code page (1 or 2; 1 for a lead byte at the end of the text); 0 for an
// empty text.
size_t CharUnitLength(std::string_view text, win::UINT cp = win::CP_ACP);

}  // namespace plat
