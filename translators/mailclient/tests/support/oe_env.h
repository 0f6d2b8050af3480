// What the Outlook Express translator tests share: the mail program as an
// installation registers it (its App Paths entry and program file, the
// mailto command, Simple MAPI, the default mail account, a version-4 store
// root, the default address book file) and the synchronisation key.
#pragma once

#include <string>

#include "support/eudora_env.h"
#include "win/registry.h"

namespace oe_test {

// Puts the registry values and files of an installed mail program in place, so that a test starts
// from a known setup. InstallOutlookExpress writes per-user values through SetUserText, and
// UserText reads such a value back for comparison. The constants depend on one another: kIndex
// lies below kStoreRoot, and kAccountKey ends in the same 00000001 that is written as the default
// account.
constexpr char kProgram[] = "C:\\Program Files\\Outlook Express\\msimn.exe";
constexpr char kStoreRoot[] = "C:\\OE Store";
constexpr char kIndex[] = "C:\\OE Store\\Mail\\Inbox.idx";
constexpr char kAccountKey[] = "SOFTWARE\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
constexpr char kBook[] = "C:\\Books\\me.wab";

inline void SetUserText(const char* key, const char* name, const std::string& text) {
    win::HKEY h = nullptr;
    // A failed assertion leaves only this function; the caller goes on with its next value.
    ASSERT_EQ(win::RegCreateKey(win::HKEY_CURRENT_USER, key, &h), 0);
    // The size counts the terminating zero, so "Me" is stored as 3 bytes.
    win::RegSetValueEx(h, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

inline std::string UserText(const char* key, const char* name) {
    win::HKEY h = nullptr;
    // A missing key and an unreadable value give different texts, so a failed comparison shows
    // which it was.
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, key, 0, win::KEY_READ, &h) != 0) return "<no key>";
    char value[512] = {};
    // One byte is held back from the zeroed buffer, so a text stored without its terminator still
    // ends.
    win::DWORD size = sizeof value - 1;
    const bool ok = win::RegQueryValueEx(h, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(value), &size) == 0;
    win::RegCloseKey(h);
    return ok ? value : "<none>";
}

inline void InstallOutlookExpress() {
    using eudora_test::SetRegistryText;
    SetRegistryText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe", nullptr, kProgram);
    eudora_test::WriteFile(kProgram, "");
    SetRegistryText("SOFTWARE\\Classes\\mailto\\shell\\open\\command", nullptr,
                    std::string("\"") + kProgram + "\" /mailurl:%1");
    SetRegistryText("SOFTWARE\\Microsoft\\Windows Messaging Subsystem", "MAPI", "1");
    win::HKEY h = nullptr;
    win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva", 0, nullptr, 0,
                        win::KEY_ALL_ACCESS, nullptr, &h, nullptr);
    win::RegCloseKey(h);
    SetUserText("SOFTWARE\\Microsoft\\Internet Account Manager", "Default Mail Account", "00000001");
    SetUserText(kAccountKey, "SMTP Email Address", "me@x.org");
    SetUserText(kAccountKey, "SMTP Display Name", "Me");
    SetUserText("Software\\Microsoft\\Outlook Express", "Store Root", kStoreRoot);
    SetUserText("Software\\Microsoft\\WAB\\WAB4\\Wab File Name", nullptr, kBook);
}

}  // namespace oe_test
