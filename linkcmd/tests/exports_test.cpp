// The library as hosts bind it: by name, by decorated name, by ordinal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "txcmnd/txcmnd.h"
#include "win/module.h"

namespace {

// Ordinals 1 to 65: the plain names in byte-wise order.
const char* const kOrdinals[] = {
    "TXCBackUpAllData", "TXCBreak", "TXCCleanUpAllSyncState", "TXCCleanUpSyncState", "TXCCleanUpSyncStateEx",
    "TXCCloseConnection", "TXCCloseFile", "TXCClosePort", "TXCCopyFile", "TXCDeleteAllRecordData",
    "TXCDeleteApplication", "TXCDeleteFile", "TXCDeleteRecordData", "TXCDeleteRecordDataEx",
    "TXCDriverInformation", "TXCExtractApplication", "TXCGetAllSyncRecordList", "TXCGetApplicationInfo",
    "TXCGetBatteryInfo", "TXCGetConfig", "TXCGetDBFormat", "TXCGetDBInfo", "TXCGetDate",
    "TXCGetDeletedSyncRecordList", "TXCGetDriveInfo", "TXCGetDriveList", "TXCGetDriverCount", "TXCGetFile",
    "TXCGetFileAccInfo", "TXCGetFileList", "TXCGetFileListEx", "TXCGetLastError", "TXCGetModifiedSyncRecordList",
    "TXCGetNewSyncRecordList", "TXCGetRecordData", "TXCGetRecordDataEx", "TXCGetRecordList",
    "TXCGetSyncContractInfo", "TXCGetSyncRecordListEx", "TXCGetSyncTime", "TXCGetSystemInfo", "TXCGetVersion",
    "TXCMakeDirectory", "TXCOpenFile", "TXCOpenPort", "TXCPortConfig", "TXCPutFile", "TXCPutRecordData",
    "TXCPutRecordDataEx", "TXCReadFile", "TXCRemoveDirectory", "TXCRenameFile", "TXCRestoreAllData",
    "TXCRevokeSyncContract", "TXCSeekFile", "TXCSetBaudRate", "TXCSetConfig", "TXCSetDBSyncMode", "TXCSetDate",
    "TXCSetFileAttribute", "TXCSetSyncTargetMacID", "TXCSetSyncTime", "TXCUnlockTerm", "TXCWaitConnection",
    "TXCWriteFile",
};

}  // namespace

// Checks that a host gets the same function whichever way it asks for it. The first test compares
// the expected names with the table the library itself exports, then looks up every entry by
// number and by name. The second compares plain names, decorated names and one ordinal with the
// addresses of the linked functions. Both load the library first and release it only after the
// last lookup, because the addresses belong to the loaded module.
TEST(Exports, OrdinalTableInByteWiseOrder) {
    ASSERT_EQ(std::size(kOrdinals), 65u);
    // An ordinal is the index in this array plus one, so a name added in the middle moves the
    // ordinal of every name after it, and hosts that bind by number would reach the wrong
    // function.
    EXPECT_TRUE(std::is_sorted(std::begin(kOrdinals), std::end(kOrdinals),
                               [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
    // Upper case sorts before lower case: "DB" before "Da".
    EXPECT_STREQ(kOrdinals[20], "TXCGetDBFormat");
    // Index 22 is ordinal 23. At the first differing character 'B' (0x42) is below 'a' (0x61), so
    // both "DB" names come before this one.
    EXPECT_STREQ(kOrdinals[22], "TXCGetDate");
    EXPECT_STREQ(kOrdinals[57], "TXCSetDBSyncMode");
    EXPECT_STREQ(kOrdinals[58], "TXCSetDate");

    win::HMODULE lib = win::LoadLibrary("TXCmnd.dll");
    ASSERT_NE(lib, nullptr);
    // This export is data, not a function: an array of name pointers that ends with a null
    // pointer, hence the cast.
    auto* table = reinterpret_cast<const char* const*>(win::GetProcAddress(lib, "qsExportOrdinalNames"));
    ASSERT_NE(table, nullptr);
    std::vector<std::string> declared;
    for (; *table; ++table) declared.emplace_back(*table);
    // Sorting first means that only the set of names is compared, whatever order the library's
    // table has. A missing, extra or doubled name makes the vectors differ.
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, std::vector<std::string>(std::begin(kOrdinals), std::end(kOrdinals)));

    // Every ordinal finds the function its name finds.
    for (size_t i = 0; i < std::size(kOrdinals); ++i) {
        SCOPED_TRACE(kOrdinals[i]);
        // MAKEINTRESOURCE carries the number in the pointer argument, so the lookup goes by
        // ordinal and not by text. Index 0 asks for ordinal 1, which is TXCBackUpAllData.
        EXPECT_EQ(win::GetProcAddress(lib, win::MAKEINTRESOURCE(static_cast<win::WORD>(i + 1))),
                  win::GetProcAddress(lib, kOrdinals[i]));
    }
    // One past the last ordinal finds nothing.
    EXPECT_EQ(win::GetProcAddress(lib, win::MAKEINTRESOURCE(66)), nullptr);
    win::FreeLibrary(lib);
}

TEST(Exports, PlainAndDecoratedNames) {
    win::HMODULE lib = win::LoadLibrary("TXCmnd.dll");
    ASSERT_NE(lib, nullptr);
    struct Case {
        const char* name;
        const void* function;
    };
    // In the stdcall form the number after @ is the size of the arguments in bytes on 32-bit
    // Windows, four for each pointer or DWORD. @4 is one argument, @12 three and @40 ten, so a
    // changed parameter list changes the decorated name as well.
    const Case cases[] = {
        {"TXCOpenPort", reinterpret_cast<const void*>(&TXCOpenPort)},
        {"_TXCOpenPort@4", reinterpret_cast<const void*>(&TXCOpenPort)},
        {"TXCGetVersion", reinterpret_cast<const void*>(&TXCGetVersion)},
        {"TXCWaitConnection", reinterpret_cast<const void*>(&TXCWaitConnection)},
        {"_TXCWaitConnection@12", reinterpret_cast<const void*>(&TXCWaitConnection)},
        // The names hosts bind in their decorated form.
        {"_TXCCleanUpSyncStateEx@20", reinterpret_cast<const void*>(&TXCCleanUpSyncStateEx)},
        {"_TXCDeleteRecordDataEx@16", reinterpret_cast<const void*>(&TXCDeleteRecordDataEx)},
        {"_TXCGetDBFormat@16", reinterpret_cast<const void*>(&TXCGetDBFormat)},
        {"_TXCGetFileListEx@20", reinterpret_cast<const void*>(&TXCGetFileListEx)},
        {"_TXCGetRecordDataEx@24", reinterpret_cast<const void*>(&TXCGetRecordDataEx)},
        {"_TXCGetRecordList@20", reinterpret_cast<const void*>(&TXCGetRecordList)},
        {"_TXCGetSyncRecordListEx@40", reinterpret_cast<const void*>(&TXCGetSyncRecordListEx)},
        {"_TXCPutRecordDataEx@20", reinterpret_cast<const void*>(&TXCPutRecordDataEx)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The functions have different signatures, so both sides are compared as plain addresses.
        EXPECT_EQ(reinterpret_cast<const void*>(win::GetProcAddress(lib, c.name)), c.function);
    }
    // Ordinal 45 is index 44 of the table, TXCOpenPort.
    EXPECT_EQ(reinterpret_cast<const void*>(win::GetProcAddress(lib, win::MAKEINTRESOURCE(45))),
              reinterpret_cast<const void*>(&TXCOpenPort));
    using Version = win::DWORD (*)();
    // Here the address is also called, not just compared, which has to happen while the library is
    // still loaded.
    EXPECT_EQ(reinterpret_cast<Version>(reinterpret_cast<void (*)()>(win::GetProcAddress(lib, "TXCGetVersion")))(), 0x01000002u);
    win::FreeLibrary(lib);
}
