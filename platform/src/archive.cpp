/*
 * Writes integers, doubles and strings as little-endian bytes into one vector and reads them back.
 * An archive built over a buffer copies it and loads; Put appends, Take consumes at m_pos, and the
 * typed operators rest on these two. Nothing in the stream tells types apart, so reads must repeat
 * the order and widths of the writes. Using an archive in the wrong direction or reading past its
 * end sets m_failed, after which Take yields 0.
 */
#include "mfc/archive.h"

#include <cstdint>
#include <cstring>

using win::BYTE;
using win::DWORD;
using win::LONG;
using win::WORD;

CArchive::CArchive(const void* data, size_t size) : m_loading(true) {
    if (data && size) m_bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
}

// Shifts rather than copies memory, so the layout does not depend on the host: 0x1234 in 2 bytes
// becomes 34 12.
void CArchive::Put(uint64_t value, int bytes) {
    if (m_loading) {
        m_failed = true;
        return;
    }
    for (int i = 0; i < bytes; ++i) m_bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// All or nothing: when fewer bytes remain than asked for, m_pos stays put.
uint64_t CArchive::Take(int bytes) {
    if (!m_loading || m_failed || GetRemaining() < static_cast<size_t>(bytes)) {
        m_failed = true;
        return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(m_bytes[m_pos++]) << (8 * i);
    return value;
}

CArchive& CArchive::operator<<(BYTE value) {
    Put(value, 1);
    return *this;
}

CArchive& CArchive::operator<<(WORD value) {
    Put(value, 2);
    return *this;
}

CArchive& CArchive::operator<<(LONG value) {
    Put(static_cast<DWORD>(value), 4);
    return *this;
}

CArchive& CArchive::operator<<(DWORD value) {
    Put(value, 4);
    return *this;
}

CArchive& CArchive::operator<<(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put(bits, 8);
    return *this;
}

// The length prefix grows with the text: 254 is FE, 255 is FF FF 00, and 65534 is FF FF FF FE FF
// 00 00.
CArchive& CArchive::operator<<(const CString& text) {
    const auto length = static_cast<DWORD>(text.GetLength());
    if (length < 0xFF) {
        Put(length, 1);
    } else if (length < 0xFFFE) {
        Put(0xFF, 1);
        Put(length, 2);
    } else {
        Put(0xFF, 1);
        Put(0xFFFF, 2);
        Put(length, 4);
    }
    // Put has only flagged the failure; going on would append the text to the bytes being loaded.
    if (m_loading) return *this;
    const char* p = text;
    m_bytes.insert(m_bytes.end(), p, p + length);
    return *this;
}

CArchive& CArchive::operator>>(BYTE& value) {
    value = static_cast<BYTE>(Take(1));
    return *this;
}

CArchive& CArchive::operator>>(WORD& value) {
    value = static_cast<WORD>(Take(2));
    return *this;
}

CArchive& CArchive::operator>>(LONG& value) {
    value = static_cast<LONG>(static_cast<DWORD>(Take(4)));
    return *this;
}

CArchive& CArchive::operator>>(DWORD& value) {
    value = static_cast<DWORD>(Take(4));
    return *this;
}

CArchive& CArchive::operator>>(double& value) {
    const uint64_t bits = Take(8);
    std::memcpy(&value, &bits, sizeof value);
    return *this;
}

CArchive& CArchive::operator>>(CString& text) {
    text.Empty();
    uint64_t length = Take(1);
    if (length == 0xFF) {
        length = Take(2);
        // 0xFFFE marks a wide-character text, which this encoding never
        // writes.
        if (length == 0xFFFE) m_failed = true;
        if (length == 0xFFFF) length = Take(4);
    }
    // Checked before allocating, so a corrupt prefix cannot request more than the bytes left, and
    // the length fits an int. On failure text stays empty.
    if (m_failed || length > GetRemaining() || length > 0x7FFFFFFF) {
        m_failed = true;
        return *this;
    }
    const auto n = static_cast<int>(length);
    char* buffer = text.GetBufferSetLength(n);
    std::memcpy(buffer, m_bytes.data() + m_pos, static_cast<size_t>(n));
    text.ReleaseBuffer(n);
    m_pos += static_cast<size_t>(n);
    return *this;
}

// 0xFFFF is the escape to the long form, so 65535 itself takes six bytes.
void CArchive::WriteCount(DWORD count) {
    if (count < 0xFFFF) {
        Put(count, 2);
    } else {
        Put(0xFFFF, 2);
        Put(count, 4);
    }
}

DWORD CArchive::ReadCount() {
    const auto count = static_cast<DWORD>(Take(2));
    return count == 0xFFFF ? static_cast<DWORD>(Take(4)) : count;
}

void CObject::Serialize(CArchive&) {}
