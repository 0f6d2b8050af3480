// Process-wide settings and the file-name helpers the library starts with.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <string>

#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "support/util_test.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::MachineScope;

std::string S(const CString& s) { return std::string(s); }

TEST(Settings, FoldersAreStoredOnlyWhenTheyExist) {
    struct Setting {
        const char* name;
        // The full signature selects the CString form of a getter that also exists for plain
        // buffers.
        RRETURNCODE (*get)(CString&);
        RRETURNCODE (*set)(const char*);
        RRETURNCODE (*clear)();
    };
    const Setting settings[] = {
        {"application", GetAppPath, SetAppPath, ClearAppPath},
        {"data", GetDataPath, SetDataPath, ClearDataPath},
        {"temporary", GetQuenTempPath, SetQuenTempPath, ClearQuenTempPath},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        // The old text shows that a getter without a stored folder empties its output as well as
        // failing.
        CString folder("stale");
        // The settings belong to the whole process, so whatever was set earlier is dropped first.
        setting.clear();
        SetLastQuenError(0);
        EXPECT_EQ(setting.get(folder), RRET_FAILURE);
        EXPECT_EQ(S(folder), "");
        EXPECT_NE(GetLastQuenError(), 0u);

        // The folder has two names: the Windows path goes to the library, the host path is used
        // below to delete it directly.
        Folder app("app");
        EXPECT_EQ(setting.set(app.windows.c_str()), RRET_SUCCESS);
        EXPECT_EQ(setting.get(folder), RRET_SUCCESS);
        EXPECT_EQ(S(folder), app.windows);

        // A missing folder is refused and the old one kept.
        EXPECT_EQ(setting.set((app.windows + "\\missing").c_str()), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), QERR_PATH_NOT_FOUND);
        EXPECT_EQ(setting.get(folder), RRET_SUCCESS);
        EXPECT_EQ(S(folder), app.windows);

        // A folder that disappears is reported, its text still handed out.
        std::filesystem::remove_all(app.host);
        SetLastQuenError(0);
        // The getter looks at the disk on each call instead of relying on the check made when the
        // folder was set. So a failure may still fill the output, and the text is the same as
        // before.
        EXPECT_EQ(setting.get(folder), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), QERR_PATH_NOT_FOUND);
        EXPECT_EQ(S(folder), app.windows);
        // The folder no longer exists, so its path must not stay behind in the process.
        setting.clear();
    }
}

TEST(Settings, ModeUserAndServer) {
    // Starts on a value other than the expected one, so the getter must really write RTM_NONE.
    RTRANSFERMODE mode = RTM_EXPORT;
    EXPECT_EQ(GetTransferMode(mode), RRET_SUCCESS);
    EXPECT_EQ(mode, RTM_NONE);
    SetTransferMode(RTM_IMPORT);
    GetTransferMode(mode);
    EXPECT_EQ(mode, RTM_IMPORT);

    CString text("x");
    // A user name that was never set is an empty text and a success, while an unset folder is a
    // failure.
    EXPECT_EQ(GetUserNameA(text), RRET_SUCCESS);
    EXPECT_EQ(S(text), "");
    SetUserName("Suzuki");
    SetServerId("{0001}");
    GetUserNameA(text);
    EXPECT_EQ(S(text), "Suzuki");
    GetServerId(text);
    EXPECT_EQ(S(text), "{0001}");
    ClearUserName();
    ClearServerId();
    GetUserNameA(text);
    EXPECT_EQ(S(text), "");
    GetServerId(text);
    EXPECT_EQ(S(text), "");
}

TEST(Settings, SpecialFolders) {
    CString documents, desktop;
    EXPECT_EQ(GetPersonalFolder(documents), RRET_SUCCESS);
    EXPECT_EQ(GetDesktopFolder(desktop), RRET_SUCCESS);
    EXPECT_EQ(S(documents), "C:\\My Documents");
    EXPECT_EQ(S(desktop), "C:\\WINDOWS\\Desktop");
    char buffer[8];
    EXPECT_EQ(GetDesktopFolder(buffer, sizeof buffer), RRET_SUCCESS);  // cut, with its zero
    // Seven characters and the zero fill the 8 bytes. The cut is still reported as success, so
    // callers can't learn of it from the return code.
    EXPECT_STREQ(buffer, "C:\\WIND");
    // A null folder means the documents folder.
    CString joined;
    // Null and empty differ: an empty folder gives the file name alone, as the join cases show.
    JoinDirANDFilename(nullptr, "a.txt", joined);
    EXPECT_EQ(S(joined), "C:\\My Documents\\a.txt");
}

TEST(Settings, CurrentWindowTakesAnyHandle) {
    // Not a real window: the setter stores the handle without checking it.
    const auto window = reinterpret_cast<win::HWND>(0x1234);
    EXPECT_EQ(SetCurrentWindow(window), RRET_SUCCESS);
    EXPECT_EQ(GetCurrentWindow(), window);
    // Cleared so that later code in this process does not take the made-up handle as an owner.
    ClearCurrentWindow();
    EXPECT_EQ(GetCurrentWindow(), nullptr);
}

TEST(Settings, JoinPutsExactlyOneBackslashBetween) {
    struct Case {
        const char* folder;
        const char* file;
        std::string want;
        // Cases without double-byte characters run in the single-byte code page 1252.
        const char* codePage = "1252";
    };
    const Case cases[] = {
        {"C:\\", "a.txt", "C:\\a.txt"},
        {"C:\\x", "a.txt", "C:\\x\\a.txt"},
        {"", "a.txt", "a.txt"},
        // In 932 a folder that ends in a double-byte character whose second
        // byte is 0x5C ends in that character, not in a backslash.
        {"C:\\\x95\x5C", "a.txt", "C:\\\x95\x5C\\a.txt", "932"},
        {"C:\\\x95\x5C\\", "a.txt", "C:\\\x95\x5C\\a.txt", "932"},
        {"\x83\x5C", "a.txt", "\x83\x5C\\a.txt", "932"},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so each case runs in its own code page.
        const qsutil_test::MachineScope scope("CodePage", c.codePage);
        CString out;
        EXPECT_EQ(JoinDirANDFilename(c.folder, c.file, out), RRET_SUCCESS);
        EXPECT_EQ(S(out), c.want) << c.folder;
        char buffer[32];
        EXPECT_EQ(JoinDirANDFilename(c.folder, c.file, buffer, sizeof buffer), RRET_SUCCESS);
        EXPECT_EQ(std::string(buffer), c.want);
    }
    // The buffer form cuts to its size, the zero included.
    char buffer[8] = "xxxxxxx";
    // Size 6 leaves room for 5 characters and the zero at index 5, so index 6 must keep its "x".
    EXPECT_EQ(JoinDirANDFilename("C:\\x", "a.txt", buffer, 6), RRET_SUCCESS);
    EXPECT_EQ(std::string(buffer), "C:\\x\\");
    EXPECT_EQ(buffer[6], 'x');
}

TEST(Settings, SplitIntoFolderAndFile) {
    MachineScope machine("CodePage", "932");
    struct Case {
        std::string path;
        std::string folder;
        std::string file;
    };
    // The folder keeps its closing backslash, so folder and file put together give the path again.
    // Without a separator the folder is empty, and with one at the end the file is.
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
    // A buffer one short (sizes count the zero) refuses the result and
    // writes nothing.
    char folder[8] = "old", file[8] = "old";
    SetLastQuenError(0);
    // The folder needs 5 + 1 = 6 bytes and gets 5, while 7 are plenty for the file. The file
    // buffer stays "old" too, so both sizes are checked before either is written.
    EXPECT_EQ(GetDirANDFilename("C:\\x\\a.txt", folder, 5, file, 7), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(std::string(folder), "old");
    EXPECT_EQ(std::string(file), "old");
    EXPECT_EQ(GetDirANDFilename("C:\\x\\a.txt", folder, 6, file, 6), RRET_SUCCESS);
    EXPECT_EQ(std::string(folder), "C:\\x\\");
    EXPECT_EQ(std::string(file), "a.txt");
}

}  // namespace

namespace {

TEST(Settings, FileNameParts) {
    MachineScope machine("CodePage", "932");
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* file;
        const char* base;
        const char* ext;
        const char* noExt;
    };
    // The extension starts at the last dot of the name and includes it, so "arc.tar.gz" splits
    // into "arc.tar" and ".gz". Base and extension together give the file name, and the folder
    // part includes the drive. In the last case 0x5C is the second byte of a character, and taking
    // it for a separator would cut the name in two.
    const Case cases[] = {
        {"C:\\a\\b\\c.txt", "C:", "C:\\a\\b\\", "c.txt", "c", ".txt", "C:\\a\\b\\c"},
        {"readme", "", "", "readme", "readme", "", "readme"},
        {"x\\arc.tar.gz", "", "x\\", "arc.tar.gz", "arc.tar", ".gz", "x\\arc.tar"},
        {"C:\\\x83\x5C.doc", "C:", "C:\\", "\x83\x5C.doc", "\x83\x5C", ".doc", "C:\\\x83\x5C"},
    };
    using Form = RRETURNCODE (*)(const char*, CString&);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::pair<Form, const char*> parts[] = {
            {GetDrivename, c.drive}, {GetDirname, c.dir},  {GetFilename, c.file},
            {GetBaseFilename, c.base}, {GetExtname, c.ext}, {RemoveFileExt, c.noExt},
        };
        for (const auto& [form, want] : parts) {
            // Some of the parts are empty, and these too must replace the old text.
            CString out("old");
            EXPECT_EQ(form(c.path, out), RRET_SUCCESS);
            EXPECT_EQ(S(out), want);
        }
    }
}

TEST(Settings, BufferFormsRefuseOrCut) {
    using BufferForm = RRETURNCODE (*)(const char*, char*, int);
    const char* path = "C:\\dir\\name.ext";
    struct Case {
        const char* name;
        BufferForm form;
        const char* whole;
        // Folder, file name and path without extension are refused when they do not fit. Drive,
        // base name and extension are cut and still succeed.
        bool refuses;    // else cuts
        const char* cut; // into one byte less
    };
    const Case cases[] = {
        {"GetDirname", GetDirname, "C:\\dir\\", true, nullptr},
        {"GetFilename", GetFilename, "name.ext", true, nullptr},
        {"RemoveFileExt", RemoveFileExt, "C:\\dir\\name", true, nullptr},
        {"GetDrivename", GetDrivename, "C:", false, "C"},
        {"GetBaseFilename", GetBaseFilename, "name", false, "nam"},
        {"GetExtname", GetExtname, ".ext", false, ".ex"},
    };
    // The size is the buffer's whole size: a caller's sizeof is never
    // written past (the guard bytes after it stay).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The smallest size that holds the whole result: "name" needs 4 characters and the zero,
        // so 5.
        const int fit = static_cast<int>(std::strlen(c.whole)) + 1;
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.form(path, buffer, fit), RRET_SUCCESS);
        EXPECT_STREQ(buffer, c.whole);
        std::memset(buffer, 'x', sizeof buffer);
        SetLastQuenError(0);
        if (c.refuses) {
            EXPECT_EQ(c.form(path, buffer, fit - 1), RRET_FAILURE);
            EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
            EXPECT_EQ(buffer[0], 'x');
        } else {
            EXPECT_EQ(c.form(path, buffer, fit - 1), RRET_SUCCESS);
            EXPECT_STREQ(buffer, c.cut);
            // This is the first byte after the size passed in. For "name" the size is 4, so index
            // 4 must still hold the fill.
            EXPECT_EQ(buffer[fit - 1], 'x');
            EXPECT_EQ(c.form(path, buffer, 0), RRET_FAILURE);  // no room for the zero
            EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
        }
    }
}

TEST(Settings, DisplayFormsAndSafeNames) {
    struct Case {
        const char* path;
        int limit;
        const char* want;
    };
    // A path within the limit is kept whole. A longer one with a drive becomes drive, ".." and
    // file name, and is not shortened further: the result here has 11 characters against a limit
    // of 5. Paths without a drive stay as they are, -1 acts like a limit that is too small, and
    // null gives an empty text.
    const Case cases[] = {
        {"C:\\a\\b\\c.txt", 100, "C:\\a\\b\\c.txt"},
        {"C:\\a\\b\\c.txt", 5, "C:\\..\\c.txt"},
        {"C:\\a\\b\\c.txt", -1, "C:\\..\\c.txt"},
        {"a\\b\\c.txt", 5, "a\\b\\c.txt"},
        {"a\\b\\c.txt", -1, "a\\b\\c.txt"},
        {nullptr, 5, ""},
    };
    for (const Case& c : cases) {
        CString out("old");
        EXPECT_EQ(FormatFilename(c.path, c.limit, out), RRET_SUCCESS);
        EXPECT_EQ(S(out), c.want);
    }
    CString name("a:b?c\\d/e*f\"g<h>i|j\nk\rl");
    // Each forbidden character and line break becomes one underscore, so the length stays the
    // same. Backslash and colon are among them, so this is for a bare file name; a full path would
    // lose its folders.
    EXPECT_EQ(ImmunizeFilename(name), RRET_SUCCESS);
    EXPECT_EQ(S(name), "a_b_c_d_e_f_g_h_i_j_k_l");
}

}  // namespace
