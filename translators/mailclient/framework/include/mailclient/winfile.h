// A file of the Windows file layer, open for the life of the object: the
// mail-client translators' reads and writes of the mail programs' files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/filehandles.h"
#include "win/handle.h"

namespace mailclient {

// Reads an open C file to its end and closes it: false when it holds more
// than limit bytes (no more than a block beyond the limit is read).
inline bool ReadWholeFile(FILE* file, size_t limit, std::vector<win::BYTE>& bytes) {
    bytes.clear();
    win::BYTE buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= limit)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes.size() <= limit;
}

class File {
public:
    File(const char* path, win::DWORD access, win::DWORD share, win::DWORD disposition)
        : m_h(win::CreateFile(path, access, share, nullptr, disposition, 0, nullptr)) {}
    ~File() { Close(); }
    void Close() {
        if (ok()) win::CloseHandle(m_h);
        m_h = win::INVALID_HANDLE_VALUE;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return m_h != win::INVALID_HANDLE_VALUE; }
    uint64_t Size() const {
        win::DWORD high = 0;
        const win::DWORD low = win::GetFileSize(m_h, &high);
        return (static_cast<uint64_t>(high) << 32) | low;
    }
    bool Seek(uint64_t at) {
        win::LONG high = static_cast<win::LONG>(at >> 32);
        return win::SetFilePointer(m_h, static_cast<win::LONG>(at & 0xFFFFFFFF), &high, win::FILE_BEGIN) !=
                   win::INVALID_SET_FILE_POINTER ||
               win::GetLastError() == 0;
    }
    bool Read(std::string& out, size_t size) {
        out.assign(size, '\0');
        win::DWORD read = 0;
        if (!win::ReadFile(m_h, out.data(), static_cast<win::DWORD>(size), &read, nullptr)) return false;
        out.resize(read);
        return read == size;
    }
    bool Write(const std::string& bytes) {
        win::DWORD written = 0;
        return win::WriteFile(m_h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    bool Truncate(uint64_t at) { return Seek(at) && win::SetEndOfFile(m_h); }

private:
    win::HANDLE m_h;
};

}  // namespace mailclient
