// A temporary file of the link library in the suite's temporary folder,
// named from a prefix, a random part and an extension, created exclusively
// (mode 0600) and removed with the object unless kept.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace stethix {

class TempFile {
public:
    TempFile(const char* prefix, const char* extension);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Valid() const { return !m_host.empty(); }
    // The path in Windows form, for the suite's file calls.
    const std::string& Path() const { return m_path; }
    // The file stays when the object goes.
    void Keep() { m_keep = true; }
    bool Write(const win::BYTE* data, win::DWORD size);
    std::vector<win::BYTE> Read() const;

private:
    std::string m_host;
    std::string m_path;
    bool m_keep = false;
};

}  // namespace stethix
