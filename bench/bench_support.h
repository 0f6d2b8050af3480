// What the benchmarks that set up a suite root of their own share: the
// folder of the benchmark program (where the build puts the suite's
// programs and libraries) and a registry text written as an installation
// leaves it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "win/registry.h"

namespace bench {

inline std::string ProgramFolder() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::filesystem::path(std::string(path, n)).parent_path().string() : ".";
}

// HKEY_LOCAL_MACHINE key\name = text (null name: the key's default value);
// the key is made when missing.
inline void SetRegistryText(const std::string& key, const char* name, const std::string& text) {
    win::HKEY h = nullptr;
    win::RegCreateKey(win::HKEY_LOCAL_MACHINE, key.c_str(), &h);
    if (!h) return;
    win::RegSetValueEx(h, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

}  // namespace bench
