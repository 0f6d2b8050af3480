/*
 * Splits text into values, from either a named line of quoted values or a plain separated list,
 * and builds a named line from values. SetInput sets the text and rewinds; the parse methods then
 * read on from the position they share. In both forms '!' shields the byte after it and stays in
 * the value.
 */
#include "vtrans/listparser.h"

#include <string>

namespace {
constexpr char kLiteral = '!';
constexpr char kNameEnd = ' ';
constexpr char kLineEnd = 0x01;

// '!' and the byte after it go into the value as they are; true when the
// byte was taken so.
bool TakeLiteral(char c, bool& literal, std::string& value) {
    if (c != kLiteral && !literal) return false;
    value.push_back(c);
    // A second '!' clears the flag, so in a!!,b the comma still separates and the first value is
    // a!!.
    literal = c == kLiteral ? !literal : false;
    return true;
}
}  // namespace

void CVListParser::SetInput(const char* text, size_t length) {
    m_pInput = text;
    // Null text counts as empty: ParseNamedLine then returns 4, and ParseList returns 0 with no
    // values.
    m_nLength = text ? length : 0;
    m_nPosition = 0;
}

int CVListParser::ParseNamedLine(CString& name, CStringArray& values, int& count) {
    if (m_nPosition >= m_nLength) return 4;
    values.RemoveAll();
    std::string read;
    while (m_nPosition < m_nLength && m_pInput[m_nPosition] != kNameEnd) read.push_back(m_pInput[m_nPosition++]);
    name = read.c_str();
    if (read.size() > VLIST_MAX_NAME) return 1;
    ++m_nPosition;   // the blank

    enum class State { Opening, Inside, After } state = State::Opening;
    bool literal = false;
    std::string value;
    while (m_nPosition < m_nLength) {
        const char c = m_pInput[m_nPosition++];
        if (TakeLiteral(c, literal, value)) {
            // taken as it is, in any state
        } else if (state == State::Opening) {
            if (c != m_cOpenQuote) return 1;
            state = State::Inside;
        } else if (state == State::Inside) {
            if (c == m_cCloseQuote) {
                values.Add(CString(value.data(), static_cast<int>(value.size())));
                value.clear();
                state = State::After;
                continue;
            }
            value.push_back(c);
        } else {
            if (c == m_cSeparator) {
                state = State::Opening;
                continue;
            }
            if (c != kLineEnd) return 1;
            // The end byte finishes the whole input: whatever follows it is skipped, and the next
            // call returns 4.
            m_nPosition = m_nLength;
            break;
        }
        if (value.size() > VLIST_MAX_VALUE) return 1;
    }
    // Input must stop after a closing quote, so a name alone, an open quote or a trailing
    // separator gives 1.
    if (state != State::After) return 1;
    count = values.GetSize();
    return 0;
}

int CVListParser::ParseList(CStringArray& values, int& count) {
    values.RemoveAll();
    if (m_nLength == 0) return 0;
    if (m_nPosition >= m_nLength) return 4;
    bool literal = false;
    std::string value;
    while (m_nPosition < m_nLength) {
        const char c = m_pInput[m_nPosition++];
        if (TakeLiteral(c, literal, value)) continue;
        if (c == m_cSeparator) {
            values.Add(CString(value.data(), static_cast<int>(value.size())));
            value.clear();
        } else {
            value.push_back(c);
        }
    }
    // No separator follows the last value, so it is added here: a,,b gives three values, the
    // middle one empty.
    values.Add(CString(value.data(), static_cast<int>(value.size())));
    count = values.GetSize();
    return 0;
}

// Values are written between quotes as they stand, so a quote inside one must already carry its
// '!', as values from ParseNamedLine do. Name L with values a and b gives L "a","b" with no end
// byte.
CString MakeRecordListLine(const char* name, const CStringArray& values) {
    CString line = name ? name : "";
    line += " ";
    for (int i = 0; i < values.GetSize(); ++i) {
        if (i) line += ",";
        line += "\"" + values[i] + "\"";
    }
    return line;
}
