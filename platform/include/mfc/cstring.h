// CString: the suite's byte string. Text is bytes in the active Windows code
// page (932 or 1252), never UTF-8; searching, trimming, case mapping and
// reversing never split a double-byte character of that code page.
//
// Positions and counts are byte offsets. Out-of-range positions and counts
// are clamped the way the class library does it, null pointers count as
// empty texts, and nothing here reads or writes outside the string.
//
// A CString cannot be passed through "..." (the compiler refuses it): pass
// (LPCTSTR)text or text.GetString() to Format and the printf family.
#pragma once

#include <cstdarg>
#include <string>

#include "win/types.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString(const char* text);                    // null gives an empty string
    CString(const char* text, int length);        // at most `length` bytes, stops at a zero byte
    CString(char ch, int repeat = 1);             // `repeat` copies; none when below 1
    ~CString() = default;

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text);
    CString& operator=(char ch);

    // Size and elements.
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int index) const;                  // 0 outside the string
    void SetAt(int index, char ch);               // ignored outside the string
    char operator[](int index) const { return GetAt(index); }
    operator const char*() const { return m_text.c_str(); }
    const char* GetString() const { return m_text.c_str(); }

    // Concatenation.
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // Comparison: <0, 0 or >0. Characters are compared as units (a
    // double-byte character as lead * 256 + trail); CompareNoCase folds
    // single-byte ASCII letters only.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    // printf-style formatting with the conventions of the original
    // platform: 'l' is 32 bits, "ll" and "I64" are 64 bits, "h" is 16 bits;
    // %p prints upper-case hexadecimal of pointer width; %n writes nothing;
    // a null %s prints "(null)"; an unknown conversion is copied as text.
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

    // Substrings, with out-of-range counts clamped.
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;

    // Searching: the byte position of the first (last) match, or -1. A
    // match starts only at a character boundary.
    int Find(char ch) const { return Find(ch, 0); }
    int Find(char ch, int start) const;
    int Find(const char* sub) const { return Find(sub, 0); }
    int Find(const char* sub, int start) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* chars) const;

    // Trimming: white space (blank, tab, line feed, vertical tab, form
    // feed, carriage return), one character, or any character of a set.
    void TrimLeft();
    void TrimLeft(char target);
    void TrimLeft(const char* targets);
    void TrimRight();
    void TrimRight(char target);
    void TrimRight(const char* targets);
    void Trim() { TrimRight(); TrimLeft(); }
    void Trim(char target) { TrimRight(target); TrimLeft(target); }
    void Trim(const char* targets) { TrimRight(targets); TrimLeft(targets); }

    // Case and order; double-byte characters are kept whole.
    void MakeUpper();
    void MakeLower();
    void MakeReverse();

    // Direct access to the bytes. GetBuffer keeps the text and gives room
    // for at least `minLength` bytes plus a terminating zero;
    // GetBufferSetLength makes the text exactly `length` bytes long.
    // ReleaseBuffer ends the access: a negative length takes the text up to
    // its first zero byte, a larger one is cut to the buffer.
    char* GetBuffer(int minLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // Editing; each returns what the class library returns: the number of
    // replacements or removals, or the new length.
    int Replace(char oldCh, char newCh);
    int Replace(const char* oldText, const char* newText);
    int Remove(char ch);
    int Insert(int index, char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);

private:
    std::string m_text;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const char* b);
bool operator!=(const char* a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const char* b);
bool operator<(const char* a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, const char* b);
bool operator>(const char* a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, const char* b);
bool operator<=(const char* a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, const char* b);
bool operator>=(const char* a, const CString& b);
