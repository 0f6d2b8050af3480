/*
 * Creates an empty, uniquely named file in the constructor, reads and writes it whole through its
 * host path, and unlinks it in the destructor unless it is kept. An empty host path marks a failed
 * creation.
 */
#include "tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/paths.h"
#include "win/files.h"

namespace stethix {

TempFile::TempFile(const char* prefix, const char* extension) {
    char folder[win::MAX_PATH + 1] = "";
    const win::DWORD n = win::GetTempPath(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return;
    std::string host = plat::HostPath(folder);
    if (host.empty()) return;
    if (host.back() != '/') host += '/';
    std::string name = host + prefix + "XXXXXX" + extension;
    // mkstemps replaces the six X in place and must know how many characters follow them.
    const int fd = mkstemps(name.data(), static_cast<int>(std::strlen(extension)));
    if (fd < 0) return;
    close(fd);
    m_host = name;
    m_path = plat::WindowsPath(name);
}

TempFile::~TempFile() {
    if (Valid() && !m_keep) unlink(m_host.c_str());
}

bool TempFile::Write(const win::BYTE* data, win::DWORD size) {
    FILE* f = std::fopen(m_host.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing comes first so that a short write still closes the file, and a failed flush counts
    // as failure.
    return std::fclose(f) == 0 && ok;
}

std::vector<win::BYTE> TempFile::Read() const {
    std::vector<win::BYTE> data;
    FILE* f = std::fopen(m_host.c_str(), "rb");
    if (!f) return data;
    win::BYTE buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + got);
    std::fclose(f);
    return data;
}

}  // namespace stethix
