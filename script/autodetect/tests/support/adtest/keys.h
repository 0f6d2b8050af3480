// Test support: the device suite's settings keys, emptied between tests.
#pragma once

#include <initializer_list>
#include <string>

#include "autodetect/dialogs.h"
#include "win/registry.h"

namespace adtest {

// The keys below "SOFTWARE\Quen Software\Pelk\3.0", removed and, when
// create is set, made again empty.
inline void FreshKeys(std::initializer_list<const char*> names, bool create = true) {
    for (const char* name : names) {
        const std::string key = std::string(autodetect::kPelkKey) + "\\" + name;
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, key.c_str());
        win::HKEY h = nullptr;
        if (create && win::RegCreateKey(win::HKEY_LOCAL_MACHINE, key.c_str(), &h) == 0) win::RegCloseKey(h);
    }
}

}  // namespace adtest
