// Process-wide settings and the file-name helpers the library starts with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "support/util_test.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::MachineScope;

std::string S(const CString& s) { return std::string(s); }

TEST(Settings, AppPathIsStoredOnlyWhenItExists) {
    CString folder("stale");
    ClearAppPath();
    SetLastQuenError(0);
    EXPECT_EQ(GetAppPath(folder), RRET_FAILURE);
    EXPECT_EQ(S(folder), "");
    EXPECT_NE(GetLastQuenError(), 0u);

    Folder app("app");
    EXPECT_EQ(SetAppPath(app.windows.c_str()), RRET_SUCCESS);
    EXPECT_EQ(GetAppPath(folder), RRET_SUCCESS);
    EXPECT_EQ(S(folder), app.windows);

    // A missing folder is refused and the old one kept.
    EXPECT_EQ(SetAppPath((app.windows + "\\missing").c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_PATH_NOT_FOUND);
    EXPECT_EQ(GetAppPath(folder), RRET_SUCCESS);
    EXPECT_EQ(S(folder), app.windows);

    // A folder that disappears is reported, its text still handed out.
    std::filesystem::remove_all(app.host);
    SetLastQuenError(0);
    EXPECT_EQ(GetAppPath(folder), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_PATH_NOT_FOUND);
    EXPECT_EQ(S(folder), app.windows);
    ClearAppPath();
}

TEST(Settings, CurrentWindowTakesAnyHandle) {
    const auto window = reinterpret_cast<win::HWND>(0x1234);
    EXPECT_EQ(SetCurrentWindow(window), RRET_SUCCESS);
    EXPECT_EQ(GetCurrentWindow(), window);
    ClearCurrentWindow();
    EXPECT_EQ(GetCurrentWindow(), nullptr);
}

TEST(Settings, JoinPutsExactlyOneBackslashBetween) {
    struct Case {
        const char* folder;
        const char* file;
        std::string want;
    };
    const Case cases[] = {
        {"C:\\", "a.txt", "C:\\a.txt"},
        {"C:\\x", "a.txt", "C:\\x\\a.txt"},
        {"", "a.txt", "a.txt"},
    };
    for (const Case& c : cases) {
        CString out;
        EXPECT_EQ(JoinDirANDFilename(c.folder, c.file, out), RRET_SUCCESS);
        EXPECT_EQ(S(out), c.want);
        char buffer[32];
        EXPECT_EQ(JoinDirANDFilename(c.folder, c.file, buffer, sizeof buffer - 1), RRET_SUCCESS);
        EXPECT_EQ(std::string(buffer), c.want);
    }
    // The buffer form cuts to its size.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(JoinDirANDFilename("C:\\x", "a.txt", buffer, 5), RRET_SUCCESS);
    EXPECT_EQ(std::string(buffer), "C:\\x\\");
}

TEST(Settings, SplitIntoFolderAndFile) {
    MachineScope machine("CodePage", "932");
    struct Case {
        std::string path;
        std::string folder;
        std::string file;
    };
    const Case cases[] = {
        {"C:\\x\\y\\a.txt", "C:\\x\\y\\", "a.txt"},
        {"a.txt", "", "a.txt"},
        {"C:\\x\\", "C:\\x\\", ""},
        {"C:\\\x83\x5C\\a", "C:\\\x83\x5C\\", "a"},  // ソ: its second byte is no separator
    };
    for (const Case& c : cases) {
        CString folder, file;
        EXPECT_EQ(GetDirANDFilename(c.path.c_str(), folder, file), RRET_SUCCESS);
        EXPECT_EQ(S(folder), c.folder) << c.path;
        EXPECT_EQ(S(file), c.file) << c.path;
    }
    // A buffer one short refuses the result and writes nothing.
    char folder[8] = "old", file[8] = "old";
    SetLastQuenError(0);
    EXPECT_EQ(GetDirANDFilename("C:\\x\\a.txt", folder, 4, file, 7), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(std::string(folder), "old");
    EXPECT_EQ(std::string(file), "old");
    EXPECT_EQ(GetDirANDFilename("C:\\x\\a.txt", folder, 5, file, 5), RRET_SUCCESS);
    EXPECT_EQ(std::string(folder), "C:\\x\\");
    EXPECT_EQ(std::string(file), "a.txt");
}

}  // namespace
