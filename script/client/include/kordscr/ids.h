// Identifiers, attributes and scripts of the script-engine protocol.
//
// Every identifier is kept as its text of hexadecimal digits, exactly as it
// was received or assigned; comparisons of identifiers compare these texts,
// case included. The kinds differ only in the length their assignment
// accepts: 16 digits (8 bytes on the wire) for machine and generic ids, 4
// digits (2 bytes) for the others.
#pragma once

#include <memory>

#include "mfc/cstring.h"
#include "win/types.h"

class CKSkseID {
public:
    CKSkseID() = default;
    CKSkseID(const CKSkseID&) = default;
    CKSkseID& operator=(const CKSkseID&) = default;
    virtual ~CKSkseID() = default;

    // Takes any text, of any length (null counts as empty).
    void AssignByString(const char* text);
    CString GetString() const { return m_text; }

    // The i-th group of two digits counted from the right end (i = 1: the
    // last two), read as hexadecimal; reading stops at the first character
    // that is not a digit. 0 for a group that does not lie wholly inside
    // the text.
    win::BYTE GetByte(int i) const;

protected:
    // The same for groups of four digits.
    win::WORD GetWord(int i) const;
    win::WORD GetWord() const { return GetWord(1); }

private:
    CString m_text;
};

namespace kordscr::detail {

// An identifier kind of a fixed number of digits.
template <int Digits>
class FixedLengthID : public CKSkseID {
public:
    static constexpr int kDigits = Digits;
    // 1 and the text becomes the id when it has exactly Digits characters;
    // otherwise 0 and the id stays as it was. The characters are not tested.
    int AssignByString(const char* text);
};

// A 4-digit kind, whose value is readable as one word.
class WordID : public FixedLengthID<4> {
public:
    using CKSkseID::GetWord;
};

}  // namespace kordscr::detail

class CKSmachineID : public kordscr::detail::FixedLengthID<16> {};

class CKSgenericID : public kordscr::detail::FixedLengthID<16> {
public:
    // The status word: the value of the last four digits.
    using CKSkseID::GetWord;
};

class CKSpeerID : public kordscr::detail::WordID {
public:
    // The value as four lower-case digits ("%04x"); returns 1.
    int AssignByWord(win::WORD value);
};

class CKSpeerHandle : public kordscr::detail::WordID {};
class CKScommandID : public kordscr::detail::WordID {};
class CKSserverID : public kordscr::detail::WordID {};
class CKSerrorID : public kordscr::detail::WordID {};

// One attribute: a four-character name, a type byte (1 text without a
// terminating zero, 11 bytes; other values pass through) and a value that
// the attribute owns. The size is 0 exactly when there is no value.
class CKSattrlist {
public:
    static constexpr win::BYTE kText = 1;
    static constexpr win::BYTE kBytes = 11;

    CKSattrlist() = default;
    CKSattrlist(const CKSattrlist& other);
    CKSattrlist& operator=(const CKSattrlist& other);
    virtual ~CKSattrlist() = default;

    // Sets type and name; with a size above 0 (and a value) the attribute
    // takes its own copy of size bytes, otherwise it holds no value.
    void SetAttribute(win::BYTE type, const char* name, const void* value, win::DWORD size);

    win::BYTE GetAttrType() const { return m_type; }
    // Valid while the attribute lives and is not changed.
    const char* GetAttrName() const { return m_name.GetString(); }
    win::DWORD GetAttrSize() const { return m_size; }
    // The attribute's own buffer, or null.
    void* GetAttrValue() const { return m_value.get(); }

private:
    void Swap(CKSattrlist& other) noexcept;

    CString m_name;
    win::BYTE m_type = 0;
    std::unique_ptr<win::BYTE[]> m_value;
    win::DWORD m_size = 0;
};

// Up to ten attributes; only the first count of them are meaningful.
class CKSscript {
public:
    static constexpr int kSlots = 10;

    CKSscript() = default;
    explicit CKSscript(win::WORD count) : m_count(count) {}
    CKSscript(const CKSscript&) = default;
    CKSscript& operator=(const CKSscript&) = default;
    virtual ~CKSscript() = default;

    win::WORD GetAttrCount() const { return m_count; }
    // The attribute at index 0 to 9. An index above 9 gives a scratch
    // attribute of this script, emptied at each such call, so that nothing
    // outside the ten slots is ever read or written.
    CKSattrlist& GetAttr(win::WORD index);
    const CKSattrlist& GetAttr(win::WORD index) const;

private:
    win::WORD m_count = 0;
    CKSattrlist m_attrs[kSlots];
    CKSattrlist m_outside;
};
