// What the options program's tests share: settings in the suite's key and
// the string libraries of the build.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qsutil/settings.h"
#include "vvxopt/apps.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/registry.h"

namespace vvxopt_test {

// Without a sub-key this is the suite's key itself; Key("X") appends a backslash and "X" to it.
inline std::string Key(const char* sub = nullptr) {
    return std::string(vvxopt::kSuiteKey) + (sub ? std::string("\\") + sub : "");
}

// A key that already exists is opened and keeps its values. A failed ASSERT leaves only this
// helper, so the calling test runs on.
inline void CreateKey(const std::string& key, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(root, key.c_str(), &h), win::ERROR_SUCCESS);
    win::RegCloseKey(h);
}

inline void SetDWord(const std::string& key, const char* value, win::DWORD v, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(root, key.c_str(), &h), win::ERROR_SUCCESS);
    win::RegSetValueEx(h, value, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&v), sizeof v);
    win::RegCloseKey(h);
}

// Creates the key if needed, then writes the text as REG_SZ.
inline void SetString(const std::string& key, const char* value, const std::string& text,
                      win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(root, key.c_str(), &h), win::ERROR_SUCCESS);
    // The size counts the terminating null: "abc" is stored as 4 bytes.
    win::RegSetValueEx(h, value, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

// Nothing is created here: a missing key, a missing value or one of another type all give nullopt,
// so a test can tell absence from a stored 0.
inline std::optional<win::DWORD> GetDWord(const std::string& key, const char* value,
                                          win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY h = nullptr;
    if (win::RegOpenKey(root, key.c_str(), &h) != win::ERROR_SUCCESS) return std::nullopt;
    // size goes in as the room in v; a longer value fails the query instead of overrunning it.
    win::DWORD v = 0, size = sizeof v, type = 0;
    const bool ok = win::RegQueryValueEx(h, value, nullptr, &type, reinterpret_cast<win::BYTE*>(&v), &size) ==
                        win::ERROR_SUCCESS && type == win::REG_DWORD;
    win::RegCloseKey(h);
    return ok ? std::optional<win::DWORD>(v) : std::nullopt;
}

// The build's program folder holds the string libraries.
inline void UseAppPath() {
    SetString(Key(), "AppPath", qs::test::BinDir());
    ASSERT_EQ(SetAppPath(qs::test::BinDir().c_str()), RRET_SUCCESS);
}

// Replaces an existing file, with line ends kept as given; the temporary stream closes within the
// statement, so the text can be read on return.
inline void WriteFile(const std::string& host, const std::string& text) {
    std::ofstream(host, std::ios::binary) << text;
}

}  // namespace vvxopt_test
