// The device's record-list line: a record id, a blank, then the record's
// values as quoted texts separated by commas. '!' makes the byte after it
// literal; both bytes stay in the value.
#pragma once

#include <cstddef>

#include "mfc/collections.h"
#include "mfc/cstring.h"

// Working limits of one parse.
constexpr size_t VLIST_MAX_VALUE = 0x80000 - 1;
constexpr size_t VLIST_MAX_NAME = 19;

// A record-list line: the name, a blank, then each value quoted, separated
// by commas (the values are taken as they stand).
CString MakeRecordListLine(const char* name, const CStringArray& values);

class CVListParser {
public:
    CVListParser() = default;

    void SetInput(const char* text, size_t length);
    // 0 a well-formed line (name, values, count set); 1 malformed (count
    // untouched; what was read is set); 4 nothing left to read. A name or
    // value beyond the working limits is malformed.
    int ParseNamedLine(CString& name, CStringArray& values, int& count);
    // Splits the rest of the input at every separator that is not literal.
    // 0 with the count; 0 without touching it for an empty input; 4 when
    // nothing is left of a non-empty input.
    int ParseList(CStringArray& values, int& count);

private:
    char m_cSeparator = ',';
    char m_cOpenQuote = '"';
    char m_cCloseQuote = '"';
    const char* m_pInput = nullptr;
    size_t m_nLength = 0;
    size_t m_nPosition = 0;
};
