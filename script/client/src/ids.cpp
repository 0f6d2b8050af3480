#include "kordscr/ids.h"

#include <cstring>
#include <utility>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The group of `width` characters that ends `width` * (i - 1) characters
// before the end of the text, read as hexadecimal up to the first
// character that is not a digit.
unsigned ReadGroup(const CString& text, int i, int width) {
    // With the text "2104" and width 2, group 1 starts at 2 and gives 0x04, group 2 starts at 0
    // and gives 0x21, and group 3 would start at -2 and gives 0.
    const int start = text.GetLength() - width * i;
    if (i < 1 || start < 0) return 0;
    unsigned value = 0;
    for (int k = 0; k < width; ++k) {
        const int digit = HexDigit(text.GetAt(start + k));
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

void CKSkseID::AssignByString(const char* text) { m_text = text; }

win::BYTE CKSkseID::GetByte(int i) const { return static_cast<win::BYTE>(ReadGroup(m_text, i, 2)); }

win::WORD CKSkseID::GetWord(int i) const { return static_cast<win::WORD>(ReadGroup(m_text, i, 4)); }

namespace kordscr::detail {

template <int Digits>
int FixedLengthID<Digits>::AssignByString(const char* text) {
    // A text of the wrong length is refused before anything is assigned, so the id keeps its
    // earlier text.
    if (!text || std::strlen(text) != static_cast<size_t>(Digits)) return 0;
    CKSkseID::AssignByString(text);
    return 1;
}

// The member template is defined in this source file, so another id length needs its own
// instantiation here to link.
template class FixedLengthID<4>;
template class FixedLengthID<16>;

}  // namespace kordscr::detail

int CKSpeerID::AssignByWord(win::WORD value) {
    CString text;
    // Padding to four digits keeps the length fixed for every WORD: 0x2a becomes "002a", in the
    // lower case that PacketView::IdText also produces.
    text.Format("%04x", static_cast<unsigned>(value));
    CKSkseID::AssignByString(text);
    return 1;
}

CKSattrlist::CKSattrlist(const CKSattrlist& other) : m_name(other.m_name), m_type(other.m_type) {
    if (other.m_value && other.m_size > 0) {
        m_value = std::make_unique<win::BYTE[]>(other.m_size);
        std::memcpy(m_value.get(), other.m_value.get(), other.m_size);
        m_size = other.m_size;
    }
}

CKSattrlist& CKSattrlist::operator=(const CKSattrlist& other) {
    // Copy first, then swap: assigning an attribute to itself (or to a copy
    // that shares nothing) never reads a released buffer.
    CKSattrlist copy(other);
    Swap(copy);
    return *this;
}

void CKSattrlist::Swap(CKSattrlist& other) noexcept {
    std::swap(m_name, other.m_name);
    std::swap(m_type, other.m_type);
    std::swap(m_value, other.m_value);
    std::swap(m_size, other.m_size);
}

void CKSattrlist::SetAttribute(win::BYTE type, const char* name, const void* value, win::DWORD size) {
    // The copy is complete before any member changes, so value may point into this attribute's own
    // buffer, and a failed allocation leaves the attribute as it was.
    std::unique_ptr<win::BYTE[]> copy;
    if (value && size > 0) {
        copy = std::make_unique<win::BYTE[]>(size);
        std::memcpy(copy.get(), value, size);
    } else {
        size = 0;
    }
    m_type = type;
    m_name = name;
    m_value = std::move(copy);
    m_size = size;
}

CKSattrlist& CKSscript::GetAttr(win::WORD index) {
    if (index < kSlots) return m_attrs[index];
    // Cleared at each call, so that nothing written through an earlier out-of-range reference
    // shows up. All such references share this one object.
    m_outside = CKSattrlist();
    return m_outside;
}

const CKSattrlist& CKSscript::GetAttr(win::WORD index) const {
    static const CKSattrlist empty;
    return index < kSlots ? m_attrs[index] : empty;
}
