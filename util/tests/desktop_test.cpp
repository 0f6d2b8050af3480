// The desktop's icon of a registered object, and display names of shell
// items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/paths.h"
#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/system.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/icons.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/shell_folders.h"

namespace {

namespace fs = std::filesystem;

// The same class id appears in the CLSID key, in the NameSpace key and, after "::", in the parsing
// name the test expects, so all three must be built from this one text.
constexpr char kDevice[] = "{0D1C2B3A-4A5B-4C6D-8E9F-A0B1C2D3E4F5}";
constexpr char kNameSpace[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";

// Only the existence of the key matters, so the handle is closed at once. An ASSERT in this void
// helper ends the helper alone: the caller records the failure but runs on.
void CreateKey(win::HKEY root, const std::string& path) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKey(root, path.c_str(), &key), win::ERROR_SUCCESS);
    win::RegCloseKey(key);
}

// A 32 x 32 icon of one colour: one bit per pixel, every pixel opaque.
std::string SolidIcon(uint8_t r, uint8_t g, uint8_t b) {
    // The sizes are the 40-byte header, two palette entries of 4 bytes, the colour bits and the
    // mask. A row of 32 pixels takes 4 bytes, so 32 rows take 128, and the whole is 304 bytes.
    std::string bitmap(40 + 8 + 32 * 4 + 32 * 4, '\0');
    // Stores a number low byte first, whatever the host's byte order: 304 in four bytes becomes 30
    // 01 00 00 in hex.
    const auto put = [](std::string& s, size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(bitmap, 0, 40, 4);
    put(bitmap, 4, 32, 4);
    put(bitmap, 8, 64, 4);  // the colours and the mask
    // One plane and one bit per pixel, which is why the palette has just two entries.
    put(bitmap, 12, 1, 2);
    put(bitmap, 14, 1, 2);
    // The palette starts at 40 with colour 0, left black, so colour 1 is at 44. Its bytes run
    // blue, green, red, the reverse of the parameters.
    bitmap[44] = static_cast<char>(b);  // colour 1
    bitmap[45] = static_cast<char>(g);
    bitmap[46] = static_cast<char>(r);
    // Every colour bit is set and picks colour 1. The 128 mask bytes after them stay 0, which
    // makes the pixels opaque.
    std::fill(bitmap.begin() + 48, bitmap.begin() + 48 + 128, '\xFF');
    // A 6-byte icon header and one 16-byte directory entry come to 22 bytes, the offset at which
    // the entry says the bitmap begins.
    std::string file(6 + 16, '\0');
    put(file, 2, 1, 2);
    put(file, 4, 1, 2);
    file[6] = file[7] = 32;
    put(file, 10, 1, 2);
    put(file, 14, static_cast<uint32_t>(bitmap.size()), 4);
    put(file, 18, 22, 4);
    return file + bitmap;
}

// Gives each test a desktop with one registered object and one plain file, plus a red icon file to
// assign. ChangeDesktopIcon then works on the registry and the shell's image list, and the tests
// read both back through the win and plat calls.
class Desktop : public testing::Test {
protected:
    void SetUp() override {
        char path[win::MAX_PATH];
        ASSERT_TRUE(win::SHGetSpecialFolderPath(nullptr, path, win::CSIDL_DESKTOPDIRECTORY, win::TRUE));
        desktop_ = path;
        fs::create_directories(plat::HostPath(desktop_));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before anything lists the folder.
        std::ofstream(plat::HostPath(desktop_ + "\\Notes.txt")) << "n";
        CreateKey(win::HKEY_CLASSES_ROOT, std::string("CLSID\\") + kDevice + "\\DefaultIcon");
        ASSERT_EQ(StoreStrInRegistry((std::string("CLSID\\") + kDevice).c_str(), "", "Handheld Explorer",
                                     win::HKEY_CLASSES_ROOT),
                  RRET_SUCCESS);
        // This entry puts the class on the desktop. The class without one in the second test is
        // accepted but changes nothing.
        CreateKey(win::HKEY_LOCAL_MACHINE, std::string(kNameSpace) + "\\" + kDevice);
        iconFile_ = plat::WindowsPath(qs::test::MakeTempDir("icons")) + "\\red.ico";
        std::ofstream(plat::HostPath(iconFile_), std::ios::binary) << SolidIcon(255, 0, 0);
        // Cleared last, so that a code left by the set-up calls cannot pass for a test's own
        // result.
        SetLastQuenError(0);
    }

    std::string desktop_, iconFile_;
};

// Follows one icon change through its three effects: the registered path, the picture in the
// system image list and the notifications sent. The item ids fetched on the way then serve for the
// display names.
TEST_F(Desktop, TheObjectsItemTakesTheIcon) {
    // The count of three further down holds only if earlier notifications are gone.
    plat::ClearShellNotifications();
    ASSERT_EQ(ChangeDesktopIcon(kDevice, iconFile_.c_str()), RRET_SUCCESS);
    CString registered;
    ASSERT_EQ(ReadStrFromRegistry((std::string("CLSID\\") + kDevice + "\\DefaultIcon").c_str(), "", registered, 260,
                                  win::HKEY_CLASSES_ROOT),
              RRET_SUCCESS);
    EXPECT_EQ(std::string(registered), iconFile_);

    // The object's image in the system list is the icon now.
    win::IShellFolder* folder = nullptr;
    win::IMalloc* malloc = nullptr;
    ASSERT_EQ(win::SHGetDesktopFolder(&folder), win::S_OK);
    ASSERT_EQ(win::SHGetMalloc(&malloc), win::S_OK);
    win::IEnumIDList* list = nullptr;
    ASSERT_EQ(folder->EnumObjects(nullptr, win::SHCONTF_FOLDERS | win::SHCONTF_NONFOLDERS, &list), win::S_OK);
    win::LPITEMIDLIST object = nullptr, file = nullptr;
    // The order matters: the registered object is expected first and Notes.txt second, and the
    // later checks rely on which is which.
    ASSERT_EQ(list->Next(1, &object, nullptr), win::S_OK);
    ASSERT_EQ(list->Next(1, &file, nullptr), win::S_OK);
    // The enumerator can go now. The two item ids outlive it and are freed through the shell's
    // allocator at the end.
    list->Release();
    win::SHFILEINFO info{};
    // With SHGFI_PIDL the first argument is read as an item id list and not as a path, hence the
    // cast. The call returns the image list, and info.iIcon is the index in it.
    const auto images = reinterpret_cast<win::HIMAGELIST>(win::SHGetFileInfo(
        reinterpret_cast<const char*>(object), 0, &info, sizeof info, win::SHGFI_PIDL | win::SHGFI_SYSICONINDEX));
    plat::Image image;
    ASSERT_TRUE(plat::GetImageListImage(images, info.iIcon, &image));
    // 32 x 32 pixels of 4 bytes make 4096. The checks below read the first pixel, which stands for
    // the whole since the icon has one colour.
    ASSERT_EQ(image.rgba.size(), 32u * 32 * 4);
    EXPECT_EQ(image.rgba[0], 255);
    EXPECT_EQ(image.rgba[1], 0);
    EXPECT_EQ(image.rgba[3], 255);

    // An image update carrying the index found above, an item update, then a call with the flush
    // flag, in this order.
    const std::vector<plat::ShellNotification> told = plat::ShellNotifications();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].event, win::SHCNE_UPDATEIMAGE);
    EXPECT_EQ(told[0].item1.number, static_cast<win::DWORD>(info.iIcon));
    EXPECT_EQ(told[1].event, win::SHCNE_UPDATEITEM);
    EXPECT_EQ(told[2].flags & win::SHCNF_FLUSH, win::SHCNF_FLUSH);

    // Display names of each kind of answer.
    CString name;
    EXPECT_EQ(GetDisplayName(folder, object, win::SHGDN_NORMAL, name), RRET_SUCCESS);  // a wide text
    EXPECT_EQ(std::string(name), "Handheld Explorer");
    EXPECT_EQ(GetDisplayName(folder, file, win::SHGDN_NORMAL, name), RRET_SUCCESS);  // within the item id
    EXPECT_EQ(std::string(name), "Notes.txt");
    EXPECT_EQ(GetDisplayName(folder, object, win::SHGDN_FORPARSING, name), RRET_SUCCESS);  // a text
    EXPECT_EQ(std::string(name), std::string("::") + kDevice);
    // An id list of one entry with the size 4, closed by an entry of size 0. It did not come from
    // this folder, so asking for its name has to fail with the item id error.
    win::SHITEMID foreign[2] = {{4, {7}}, {0, {0}}};
    EXPECT_EQ(GetDisplayName(folder, reinterpret_cast<win::LPITEMIDLIST>(foreign), 0, name), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_ITEM_ID_LIST);
    // The ids go back to the allocator they belong to, so this has to come before the allocator
    // itself is released.
    malloc->Free(object);
    malloc->Free(file);
    malloc->Release();
    folder->Release();
}

// Separates two outcomes: an id that names no registered class is an error, while a registered
// class that is not on the desktop is a success without effect.
TEST_F(Desktop, UnknownClassesAndMissingItems) {
    for (const char* id : {"{00000000-0000-0000-0000-000000000000}", "", "{0D1C2B3A}\\..\\x"}) {
        // Reset in every round, so that a code left by the previous id cannot satisfy the check.
        SetLastQuenError(0);
        EXPECT_EQ(ChangeDesktopIcon(id, iconFile_.c_str()), RRET_FAILURE) << id;
        EXPECT_EQ(GetLastQuenError(), QERR_INVALID_CLASS_ID) << id;
    }
    // A class that is registered but not on the desktop: nothing changes.
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    // The DefaultIcon key exists but holds no value. The failed read at the end therefore shows
    // that no path was written, not that the key is missing.
    CreateKey(win::HKEY_CLASSES_ROOT, "CLSID\\" + other + "\\DefaultIcon");
    ASSERT_EQ(StoreStrInRegistry(("CLSID\\" + other).c_str(), "", "Elsewhere", win::HKEY_CLASSES_ROOT), RRET_SUCCESS);
    plat::ClearShellNotifications();
    EXPECT_EQ(ChangeDesktopIcon(other.c_str(), iconFile_.c_str()), RRET_SUCCESS);
    EXPECT_TRUE(plat::ShellNotifications().empty());
    CString registered;
    EXPECT_EQ(ReadStrFromRegistry(("CLSID\\" + other + "\\DefaultIcon").c_str(), "", registered, 260,
                                  win::HKEY_CLASSES_ROOT),
              RRET_FAILURE)
        << "no icon registered";
}

}  // namespace
