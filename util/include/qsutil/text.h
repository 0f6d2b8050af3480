// Text helpers. Texts are bytes in the active code page; "double-byte
// aware" means that a character of the code page is never cut in two.
// Null texts count as empty.
#pragma once

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qsutil/result.h"

// Conversions with the active code page. The result first becomes empty; a
// failed conversion (a buffer too small) records 0x3409 and returns 2. A
// null buffer returns 1. Sizes count bytes (wide characters) with the
// terminating zero.
RRETURNCODE UnicodeToAnsi(char* buffer, int size, const win::WCHAR* text);
RRETURNCODE UnicodeToAnsi(CString& out, const win::WCHAR* text);
RRETURNCODE AnsiToUnicode(win::WCHAR* buffer, int count, const char* text);

// The first n bytes (the whole text when it is not longer). flag 0: whole
// characters from the start, so a double-byte character that would end
// past n is left out; non-zero: the cut is made after n bytes and a last
// byte with a lead-byte value is dropped.
CString QuenLeft(const char* text, int n, int flag);
// The last n bytes, in order, with the same two ways of cutting counted
// from the end.
CString QuenRight(const char* text, int n, int flag);
// The text from start on. flag non-zero: start counts bytes and moves one
// on when the byte before it has a lead-byte value; flag 0: start counts
// characters.
CString QuenMid(const char* text, int start, int flag);
// QuenLeft(QuenMid(text, start, startFlag), count, countFlag).
CString QuenMid(const char* text, int start, int count, int startFlag, int countFlag);

// Copies text to out without every character listed in characters; out
// must hold the text and its terminating zero. A null argument returns 1.
RRETURNCODE StripChars(const char* text, char* out, const char* characters);

// Replaces occurrences of find from the left, at most max of them (-1:
// all), going on after each inserted text. An empty find or text changes
// nothing. The buffer forms take the buffer's whole size (sizeof), the
// terminating zero included, and cut the result to fit with it, never
// splitting a character; a size that leaves no room for the zero is
// refused with 0x3453 and 2.
RRETURNCODE FindReplace(CString& text, const char* find, const char* replace, int max);
RRETURNCODE FindReplace(char* buffer, int size, const char* find, const char* replace, int max);
// The same from the right: max counts from the end.
RRETURNCODE ReverseFindReplace(CString& text, const char* find, const char* replace, int max);
RRETURNCODE ReverseFindReplace(char* buffer, int size, const char* find, const char* replace, int max);
// Replaces each character of the text that is listed in characters by the
// whole replace text, at most max times.
RRETURNCODE FindOneOfAndReplace(CString& text, const char* characters, const char* replace, int max);

// Splits at the first separator: head before, tail after. Without one (or
// with an empty separator) head is the text and tail empty. Returns 0.
RRETURNCODE ParseString(const char* text, const char* separator, CString& head, CString& tail);
// Every part before a separator (empty ones too) and the part after the
// last one when it is not empty. An empty separator gives the whole text.
RRETURNCODE ParseString(const char* text, const char* separator, CStringArray& parts);
// The same, each part trimmed of white space at both ends.
RRETURNCODE ParseStringAndTrim(const char* text, const char* separator, CStringArray& parts);
// The same parts read as decimal integers (leading blanks allowed, text
// after the number ignored, a negative number kept as its 32-bit pattern).
// A part that is no number empties the array, records 0x3406 and returns 2.
RRETURNCODE ParseString(const char* text, const char* separator, CUIntArray& numbers);
