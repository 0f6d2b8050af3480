// The archive encoding of the suite's settings files: numbers little-endian
// (8, 16 and 32 bits, and 64-bit IEEE doubles), texts behind a length that
// takes one byte below 255, else 0xFF and 16 bits below 0xFFFE, else 0xFF,
// 0xFFFF and 32 bits, and counts in 16 bits below 0xFFFF, else 0xFFFF and
// 32 bits. No class names or schema numbers are written.
//
// An archive either stores into its own buffer (GetData gives the bytes to
// write to a file) or loads from a copy of bytes read from one. Loading never
// reads past the end: a short or malformed archive sets the failure flag,
// and from then on every read gives zero or an empty text. Nothing here
// throws; callers check Failed() after loading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mfc/cstring.h"
#include "win/types.h"

class CArchive {
public:
    // A storing archive.
    CArchive() = default;
    // A loading archive over a copy of `size` bytes at `data`.
    CArchive(const void* data, size_t size);
    explicit CArchive(const std::vector<win::BYTE>& data) : CArchive(data.data(), data.size()) {}

    bool IsStoring() const { return !m_loading; }
    bool IsLoading() const { return m_loading; }
    // True once a read ran short or met a malformed length, or an archive
    // was used the wrong way (a read while storing, a write while loading).
    bool Failed() const { return m_failed; }
    // The bytes stored so far.
    const std::vector<win::BYTE>& GetData() const { return m_bytes; }
    // The bytes not yet read.
    size_t GetRemaining() const { return m_bytes.size() - m_pos; }

    CArchive& operator<<(win::BYTE value);
    CArchive& operator<<(win::WORD value);
    CArchive& operator<<(win::LONG value);
    CArchive& operator<<(win::DWORD value);
    CArchive& operator<<(double value);
    CArchive& operator<<(const CString& text);

    CArchive& operator>>(win::BYTE& value);
    CArchive& operator>>(win::WORD& value);
    CArchive& operator>>(win::LONG& value);
    CArchive& operator>>(win::DWORD& value);
    CArchive& operator>>(double& value);
    CArchive& operator>>(CString& text);

    // The count form used in front of collections.
    void WriteCount(win::DWORD count);
    win::DWORD ReadCount();

private:
    void Put(uint64_t value, int bytes);
    uint64_t Take(int bytes);

    std::vector<win::BYTE> m_bytes;
    size_t m_pos = 0;
    bool m_loading = false;
    bool m_failed = false;
};

// The base of objects that store themselves into an archive and load
// themselves from one.
class CObject {
public:
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);
};
