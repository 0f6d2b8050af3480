/*
 * Tests icon loading, image lists, and the desktop folder with its item ids, allocator and change
 * notifications. Icon files are assembled byte by byte from a size, a depth and a colour, so a
 * loaded image shows by its colour which source it came from. The desktop tests register objects
 * in the registry and write files under the suite root, then list them through the shell folder.
 * The last test joins both halves: it finds an object's entry in the system image list, replaces
 * the icon there and checks what the shell was told.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/guid.h"
#include "win/icons.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/shell_folders.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// ---- Icon files made here ----

using Rgb = std::array<uint8_t, 3>;

struct TestImage {
    int size;   // square
    int bits;   // 1, 4, 8, 24 or 32
    Rgb colour; // every pixel; the left half is transparent
};

// Stores the low byte first, as icon files do. The string must already reach past the position,
// because nothing here makes it grow.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// Bytes in one bitmap row, rounded up to a multiple of four: 16 pixels at 4 bits are 64 bits, so 8
// bytes, while the 1-bit mask row of the same width needs 2 and takes 4.
size_t Stride(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// Builds one icon image: a 40-byte header, the palette for depths up to 8 bits, the colour rows,
// then the 1-bit mask rows. For 16 pixels at 4 bits that is 40 + 64 + (8 + 4) * 16 = 296 bytes.
// The rows are all alike, so their order in the file does not matter.
std::string Bitmap(const TestImage& t) {
    const int n = t.size;
    const size_t colours = t.bits <= 8 ? size_t{1} << t.bits : 0;
    std::string s(40 + colours * 4 + (Stride(n, t.bits) + Stride(n, 1)) * n, '\0');
    Put32(s, 0, 40);
    Put32(s, 4, n);
    // An icon's bitmap header counts the colour rows and the mask rows together, hence twice the
    // height.
    Put32(s, 8, 2 * n);
    Put16(s, 12, 1);
    Put16(s, 14, t.bits);
    const auto [r, g, b] = t.colour;
    // Palette entries are four bytes in blue, green, red order. Entry 0 stays zero, so a reader
    // that picks the wrong index shows black.
    if (colours) {  // entry 1 is the colour
        s[40 + 4] = static_cast<char>(b);
        s[40 + 5] = static_cast<char>(g);
        s[40 + 6] = static_cast<char>(r);
    }
    const size_t pixels = 40 + colours * 4, mask = pixels + Stride(n, t.bits) * n;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            char* p = &s[pixels + y * Stride(n, t.bits)];
            if (t.bits == 32) {
                // At 32 bits the transparency is in the alpha byte as well as in the mask.
                const char bgra[4] = {char(b), char(g), char(r), char(x < n / 2 ? 0 : 255)};
                std::memcpy(p + x * 4, bgra, 4);
            } else if (t.bits == 24) {
                const char bgr[3] = {char(b), char(g), char(r)};
                std::memcpy(p + x * 3, bgr, 3);
            } else {
                const int bit = x * t.bits;
                // Writes palette index 1 into the pixel's bits, leftmost pixel highest. At 4 bits,
                // x = 0 shifts by 4 and x = 1 by 0, so the two share the byte 0x11.
                p[bit / 8] = static_cast<char>(p[bit / 8] | (1 << (8 - t.bits - bit % 8)));
            }
            // A set mask bit makes the pixel transparent; the top bit of a byte is its leftmost
            // pixel.
            if (x < n / 2) s[mask + y * Stride(n, 1) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    return s;
}

// Joins finished images into an icon file: a 6-byte header, one 16-byte entry per image, then the
// images in the same order. The sizes run parallel to the images and are passed separately, so a
// test can supply bytes that are no bitmap.
std::string IconFile(const std::vector<std::string>& images, const std::vector<int>& sizes) {
    std::string s(6 + 16 * images.size(), '\0');
    Put16(s, 2, 1);
    Put16(s, 4, static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t e = 6 + 16 * i;
        // The entry has one byte for each dimension, and a size of 256 is written as 0.
        s[e] = s[e + 1] = static_cast<char>(sizes[i] % 256);
        Put16(s, e + 4, 1);
        Put32(s, e + 8, static_cast<uint32_t>(images[i].size()));
        // The string's length before the append is where this image will start; with two images
        // the first lands at 6 + 32 = 38.
        Put32(s, e + 12, static_cast<uint32_t>(s.size()));
        s += images[i];
    }
    return s;
}

std::string IconFile(const std::vector<TestImage>& images) {
    std::vector<std::string> bitmaps;
    std::vector<int> sizes;
    for (const TestImage& t : images) {
        bitmaps.push_back(Bitmap(t));
        sizes.push_back(t.size);
    }
    return IconFile(bitmaps, sizes);
}

// Writes a file under the suite root and gives its Windows path.
std::string WriteFile(const std::string& windowsPath, const std::string& bytes) {
    const std::string host = plat::HostPath(windowsPath);
    fs::create_directories(fs::path(host).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // path is returned.
    std::ofstream(host, std::ios::binary) << bytes;
    return windowsPath;
}

// Every pixel of the colour, the left half transparent.
bool ShowsColour(const plat::Image& image, int size, Rgb colour) {
    if (image.width != size || image.height != size) return false;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * size + x) * 4];
            // In the transparent half only alpha is compared, so the colour left under it does not
            // matter.
            const bool ok = x < size / 2 ? p[3] == 0
                                         : p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2] && p[3] == 255;
            if (!ok) return false;
        }
    }
    return true;
}

plat::Image ImageOf(HICON icon) {
    plat::Image image;
    EXPECT_TRUE(plat::GetIconImage(icon, &image));
    return image;
}

// Unlike the images made for icon files, this one is opaque all over, which lets whole images be
// compared with ==.
plat::Image Solid(int size, Rgb colour) {
    plat::Image image{size, size, {}};
    for (int i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {colour[0], colour[1], colour[2], 255});
    return image;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 200, 0}, kBlue{0, 0, 255};

// ---- Icon files ----

TEST(IconFile, TakesTheNearestImageAndScalesIt) {
    // Each image has its own colour, so the colour that comes back names the image that was
    // chosen.
    const std::string file = WriteFile("C:\\icons\\three.ico", IconFile({{16, 4, kRed}, {32, 32, kGreen}, {48, 8, kBlue}}));
    struct Case {
        int cx, cy;
        UINT flags;
        int size;
        Rgb colour;
    };
    const Case cases[] = {
        {32, 32, 0, 32, kGreen}, {16, 16, 0, 16, kRed},  {48, 48, 0, 48, kBlue},
        {24, 24, 0, 24, kGreen},  // equally near 16 and 32: the larger, scaled
        {40, 40, 0, 40, kBlue},   // equally near 32 and 48
        {0, 0, LR_DEFAULTSIZE, 32, kGreen}, {0, 0, 0, 32, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << " flags " << c.flags);
        HICON icon = static_cast<HICON>(LoadImage(nullptr, file.c_str(), IMAGE_ICON, c.cx, c.cy, LR_LOADFROMFILE | c.flags));
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(ShowsColour(ImageOf(icon), c.size, c.colour));
        EXPECT_TRUE(DestroyIcon(icon));
    }

    // One image only, every depth; a size of 0 keeps the image's own size.
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string bytes = IconFile({{48, bits, kBlue}});
        plat::Image image;
        ASSERT_TRUE(plat::ReadIconFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0, &image));
        EXPECT_TRUE(ShowsColour(image, 48, kBlue));
        ASSERT_TRUE(plat::ReadIconFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 32, 32, &image));
        EXPECT_EQ(image.width, 32);
    }
}

TEST(IconFile, DamagedFilesAreRefused) {
    const std::string good = IconFile({{16, 4, kRed}, {32, 32, kGreen}});
    // Positions in the undamaged file: the second directory entry at 22, and the second image,
    // which ends the file, at 38 + 296 = 334.
    const size_t second = 6 + 16, bitmap = good.size() - Bitmap({32, 32, kGreen}).size();
    using Damage = std::function<void(std::string&)>;
    // Each entry spoils one field of an otherwise good file. Offsets from the bitmap's start are 4
    // for the width, 8 for the height, 12 for the planes, 14 for the depth and 16 for the
    // compression. The palette entry spoils the first image, at 38 + 32: 17 colours where 4 bits
    // allow 16. The 32-pixel request fits the second image better, yet the file is still refused.
    const std::pair<const char*, Damage> damages[] = {
        {"empty", [](std::string& s) { s.clear(); }},
        {"not an icon directory", [](std::string& s) { Put16(s, 0, 1); }},
        {"a cursor", [](std::string& s) { Put16(s, 2, 2); }},
        {"no images", [](std::string& s) { Put16(s, 4, 0); }},
        {"more images than entries", [](std::string& s) { Put16(s, 4, 400); }},
        {"image past the end", [&](std::string& s) { Put32(s, second + 12, static_cast<uint32_t>(s.size())); }},
        {"length past the end", [&](std::string& s) { Put32(s, second + 8, 0xFFFFFFF0u); }},
        {"old bitmap header", [&](std::string& s) { Put32(s, bitmap, 12); }},
        {"header larger than the image", [&](std::string& s) { Put32(s, bitmap, 1 << 20); }},
        {"two planes", [&](std::string& s) { Put16(s, bitmap + 12, 2); }},
        {"16-bit colours", [&](std::string& s) { Put16(s, bitmap + 14, 16); }},
        {"compressed", [&](std::string& s) { Put32(s, bitmap + 16, 1); }},
        {"no width", [&](std::string& s) { Put32(s, bitmap + 4, 0); }},
        {"upside-down height", [&](std::string& s) { Put32(s, bitmap + 8, static_cast<uint32_t>(-64)); }},
        {"too large", [&](std::string& s) { Put32(s, bitmap + 4, 4096); }},
        {"palette larger than the depth", [](std::string& s) { Put32(s, 6 + 32 + 32, 17); }},
        {"colours cut short", [&](std::string& s) { Put32(s, bitmap + 8, 2 * 200); }},
        {"mask missing", [](std::string& s) {  // the 4-bit image alone, without its mask
             // Keeps the header, the 16 palette entries and the 16 colour rows, 232 bytes, and
             // leaves off the 64 bytes of mask.
             s = IconFile({Bitmap({16, 4, kRed}).substr(0, 40 + 64 + 8 * 16)}, {16});
         }},
        {"only a PNG image", [](std::string& s) { s = IconFile({std::string("\x89PNG\r\n\x1a\n", 8) + "rest"}, {32}); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        // Starts from a fresh copy, so the damages do not add up.
        std::string bytes = good;
        damage(bytes);
        const std::string file = WriteFile("C:\\icons\\damaged.ico", bytes);
        SetLastError(0);
        EXPECT_EQ(LoadImage(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }

    // Cut anywhere, the file is refused, and never read past its end.
    for (size_t n = 0; n < good.size(); ++n) {
        // The vector holds exactly the n bytes, so a memory checker can catch a read past the cut.
        // Since the second image ends the file, losing even its last byte must be enough for a
        // refusal.
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        plat::Image image;
        EXPECT_FALSE(plat::ReadIconFile(cut.data(), cut.size(), 32, 32, &image)) << n;
    }

    EXPECT_EQ(LoadImage(nullptr, "C:\\icons\\missing.ico", IMAGE_ICON, 32, 32, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadImage(nullptr, "C:\\icons\\three.ico", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// ---- Icon handles and image lists ----

TEST(Icons, SharedAndSystemIconsOutliveDestroy) {
    const std::string file = WriteFile("C:\\icons\\shared.ico", IconFile({{32, 32, kRed}}));
    HANDLE first = LoadImage(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE | LR_SHARED);
    ASSERT_NE(first, nullptr);
    // A shared load of the same file and size gives the handle made before, and destroying it
    // reports success but leaves the image readable.
    EXPECT_EQ(LoadImage(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE | LR_SHARED), first);
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(first)));
    EXPECT_TRUE(ShowsColour(ImageOf(static_cast<HICON>(first)), 32, kRed));

    HICON own = static_cast<HICON>(LoadImage(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    EXPECT_NE(own, first);
    EXPECT_TRUE(DestroyIcon(own));
    // An icon loaded without LR_SHARED belongs to the caller and really goes, so a second destroy
    // finds no such handle.
    EXPECT_FALSE(DestroyIcon(own));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    plat::Image gone;
    EXPECT_FALSE(plat::GetIconImage(own, &gone));

    HICON asterisk = LoadIcon(nullptr, IDI_ASTERISK), logo = LoadIcon(nullptr, IDI_WINLOGO);
    ASSERT_NE(asterisk, nullptr);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(LoadIcon(nullptr, IDI_ASTERISK), asterisk);
    // Reports success, yet the icon must stay: its image is read just below.
    EXPECT_TRUE(DestroyIcon(asterisk));
    const plat::Image a = ImageOf(asterisk), l = ImageOf(logo);
    EXPECT_EQ(a.width, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(a.height, GetSystemMetrics(SM_CYICON));
    EXPECT_NE(a, l);
    EXPECT_EQ(LoadIcon(nullptr, reinterpret_cast<LPCSTR>(uintptr_t{32512})), nullptr);
    EXPECT_EQ(LoadIcon(reinterpret_cast<HINSTANCE>(uintptr_t{0x400000}), reinterpret_cast<LPCSTR>(uintptr_t{128})),
              nullptr);
}

TEST(ImageLists, HoldCopiesOfIconsAtTheirOwnSize) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    ASSERT_NE(list, nullptr);
    // The red icon is twice the list's size and the blue one fits, so adding them covers both
    // scaling and a plain copy.
    HICON red = plat::CreateIconFromImage(Solid(32, kRed)), blue = plat::CreateIconFromImage(Solid(16, kBlue));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(ImageList_AddIcon(list, red), 0);
    EXPECT_EQ(ImageList_AddIcon(list, blue), 1);
    EXPECT_TRUE(DestroyIcon(red));  // the list keeps its copy
    plat::Image image;
    ASSERT_TRUE(plat::GetImageListImage(list, 0, &image));
    EXPECT_EQ(image, Solid(16, kRed));

    EXPECT_EQ(ImageList_ReplaceIcon(list, 0, blue), 0);
    // Index 2 equals the count; replacing there is refused and does not append.
    EXPECT_EQ(ImageList_ReplaceIcon(list, 2, blue), -1);
    EXPECT_EQ(ImageList_AddIcon(list, red), -1);  // destroyed
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    HICON out = ImageList_GetIcon(list, 0, ILD_NORMAL);
    EXPECT_EQ(ImageOf(out), Solid(16, kBlue));
    EXPECT_EQ(ImageList_GetIcon(list, 2, ILD_NORMAL), nullptr);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    // Checks both dimensions at once: 16 * 100 + 16 = 1616.
    EXPECT_EQ(cx * 100 + cy, 1616);

    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
    // An icon taken out of the list is the caller's own and outlives the list, so it still has to
    // be destroyed here.
    EXPECT_TRUE(DestroyIcon(out));
    EXPECT_TRUE(DestroyIcon(blue));
}

// ---- The desktop ----

constexpr char kNameSpace[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";

// Sets the unnamed default value of a key, creating the key if needed; the stored size counts the
// terminating zero. A failing ASSERT leaves this helper alone, and the calling test runs on.
void SetText(HKEY root, const std::string& path, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A namespace object on the desktop: its class registered with a name.
void RegisterObject(const std::string& clsid, const std::string& name) {
    // The class entry supplies the display name, and the NameSpace entry puts the object on the
    // desktop. One without the other is not enough to be listed by name.
    SetText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, name);
    SetText(HKEY_LOCAL_MACHINE, std::string(kNameSpace) + "\\" + clsid, "");
}

// Gives each test an empty desktop: the folder's files and the registered objects are removed
// before the shell folder is opened. Item ids handed out by List belong to the fixture and are
// freed in TearDown, so tests may keep and compare them but must not free them.
class Desktop : public testing::Test {
protected:
    void SetUp() override {
        char path[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE));
        desktop_ = path;
        for (const auto& entry : fs::directory_iterator(plat::HostPath(desktop_))) fs::remove_all(entry.path());
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kNameSpace, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            // Index 0 is asked for each time because deleting a key moves the next one into its
            // place; counting up would skip every other key. The loop ends when no key is left.
            for (char name[MAX_PATH]; RegEnumKey(key, 0, name, sizeof name) == ERROR_SUCCESS;) {
                ASSERT_EQ(RegDeleteKey(key, name), ERROR_SUCCESS);
            }
            RegCloseKey(key);
        }
        ASSERT_EQ(SHGetDesktopFolder(&folder_), S_OK);
        ASSERT_EQ(SHGetMalloc(&malloc_), S_OK);
    }
    void TearDown() override {
        // If SetUp stops before the allocator is fetched, the list is still empty and the null
        // pointer is not used.
        for (LPITEMIDLIST item : items_) malloc_->Free(item);
        if (folder_) folder_->Release();
    }

    // The items the desktop lists with these flags (freed at the end).
    std::vector<LPITEMIDLIST> List(DWORD flags) {
        IEnumIDList* list = nullptr;
        EXPECT_EQ(folder_->EnumObjects(nullptr, flags, &list), S_OK);
        std::vector<LPITEMIDLIST> items;
        LPITEMIDLIST item = nullptr;
        while (list && list->Next(1, &item, nullptr) == S_OK) items.push_back(item);
        if (list) list->Release();
        // Items are recorded here even when a test goes on to fail, so TearDown can free them.
        items_.insert(items_.end(), items.begin(), items.end());
        return items;
    }

    // The display name as the suite's callers read a STRRET, with its kind.
    std::pair<std::string, UINT> Name(LPCITEMIDLIST item, DWORD flags) {
        STRRET name{};
        // The 99 stands for a refusal, so that a failed call cannot compare equal to a name of a
        // real kind.
        if (folder_->GetDisplayNameOf(item, flags, &name) != S_OK) return {"(refused)", 99};
        switch (name.uType) {
            case STRRET_WSTR: {
                std::string text = plat::FromWide(name.pOleStr);
                // A wide name is a separate block from the shell allocator, which the caller must
                // free after copying the text.
                EXPECT_EQ(malloc_->DidAlloc(name.pOleStr), 1);
                malloc_->Free(name.pOleStr);
                return {text, STRRET_WSTR};
            }
            // The text lies inside the item id itself, at this offset from its start, so it is
            // valid just as long as the item is.
            case STRRET_OFFSET: return {reinterpret_cast<const char*>(item) + name.uOffset, STRRET_OFFSET};
            default: return {name.cStr, name.uType};
        }
    }

    std::vector<std::string> Names(DWORD flags) {
        std::vector<std::string> names;
        for (LPITEMIDLIST item : List(flags)) names.push_back(Name(item, SHGDN_NORMAL).first);
        return names;
    }

    std::string desktop_;
    IShellFolder* folder_ = nullptr;
    IMalloc* malloc_ = nullptr;
    std::vector<LPITEMIDLIST> items_;
};

constexpr char kDevice[] = "{0D1C2B3A-4A5B-4C6D-8E9F-A0B1C2D3E4F5}";

TEST_F(Desktop, ListsRegisteredObjectsThenFoldersAndFiles) {
    RegisterObject(kDevice, "Handheld Explorer");
    // Neither this id without a registered class nor the malformed name after it may appear in the
    // list.
    SetText(HKEY_LOCAL_MACHINE, std::string(kNameSpace) + "\\{11111111-2222-3333-4444-555555555555}", "");  // no class
    SetText(HKEY_LOCAL_MACHINE, std::string(kNameSpace) + "\\NotAClassId", "");
    WriteFile(desktop_ + "\\Notes.txt", "n");
    WriteFile(desktop_ + "\\.hidden", "h");
    fs::create_directories(plat::HostPath(desktop_ + "\\Work"));

    const std::vector<LPITEMIDLIST> items = List(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    // The device, Notes.txt and Work. The dot file is left out because hidden items were not asked
    // for.
    ASSERT_EQ(items.size(), 3u);
    using Named = std::pair<std::string, UINT>;
    // The object's name comes as an allocated wide string, while file and folder names are read
    // from within their items.
    const Named normal[] = {{"Handheld Explorer", STRRET_WSTR}, {"Notes.txt", STRRET_OFFSET}, {"Work", STRRET_OFFSET}};
    const Named parsing[] = {{"::" + std::string(kDevice), STRRET_CSTR},
                             {"C:\\WINDOWS\\Desktop\\Notes.txt", STRRET_CSTR},
                             {"C:\\WINDOWS\\Desktop\\Work", STRRET_CSTR}};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(Name(items[i], SHGDN_NORMAL), normal[i]);
        EXPECT_EQ(Name(items[i], SHGDN_FORPARSING), parsing[i]);
        EXPECT_EQ(malloc_->DidAlloc(items[i]), 1);
    }

    using Names_ = std::vector<std::string>;
    // A registered object counts as a folder here, and with neither kind asked for, nothing is
    // listed, objects included.
    EXPECT_EQ(Names(SHCONTF_FOLDERS), (Names_{"Handheld Explorer", "Work"}));
    EXPECT_EQ(Names(SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN), (Names_{".hidden", "Notes.txt"}));
    EXPECT_EQ(Names(0), Names_{});
}

TEST_F(Desktop, RefusesItemIdsItDidNotMake) {
    const std::string longName(250, 'x');
    WriteFile(desktop_ + "\\" + longName, "");
    const std::vector<LPITEMIDLIST> items = List(SHCONTF_NONFOLDERS);
    ASSERT_EQ(items.size(), 1u);
    // A whole path that does not fit cStr comes wide.
    EXPECT_EQ(Name(items[0], SHGDN_FORPARSING), std::make_pair(desktop_ + "\\" + longName, STRRET_WSTR));

    // An item is a two-byte length that counts itself, a kind byte and the data; a zero length
    // ends the list. Here 05 00 03 a b is one 5-byte item whose name lacks its zero. The string
    // lengths are passed explicitly because of the zeros inside, and the literals are split so
    // that the letters a and b are not read as part of a hex escape.
    const std::pair<const char*, std::string> foreign[] = {
        {"empty list", std::string(2, '\0')},
        {"unknown kind", std::string("\x06\0\x09" "ab\0" "\0\0", 8)},
        {"class id cut short", std::string("\x06\0\x01" "abc" "\0\0", 8)},
        {"name without its zero", std::string("\x05\0\x03" "ab" "\0\0", 7)},
        {"zero inside the name", std::string("\x06\0\x03" "a\0b" "\0\0", 8)},
        {"two steps", std::string("\x05\0\x03" "a\0\x05\0\x03" "b\0\0\0", 12)},
    };
    for (const auto& [what, bytes] : foreign) {
        SCOPED_TRACE(what);
        // The extra zeros give a reader that steps beyond a malformed item an end to find within
        // the string.
        const std::string copy = bytes + std::string(4, '\0');
        auto id = reinterpret_cast<LPCITEMIDLIST>(copy.data());
        STRRET name{};
        EXPECT_EQ(folder_->GetDisplayNameOf(id, SHGDN_NORMAL, &name), E_INVALIDARG);
        SHFILEINFO info{};
        EXPECT_EQ(SHGetFileInfo(reinterpret_cast<LPCSTR>(id), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_SYSICONINDEX), 0u);
    }
    STRRET name{};
    EXPECT_EQ(folder_->GetDisplayNameOf(nullptr, SHGDN_NORMAL, &name), E_INVALIDARG);
    // Starts non-null, so the check below shows that a refused bind clears the caller's pointer.
    void* object = &name;
    EXPECT_EQ(folder_->BindToObject(items[0], nullptr, IID_IShellFolder, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
}

TEST(ShellAllocator, FreesOnlyItsOwnBlocks) {
    IMalloc* malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    void* block = malloc->Alloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(malloc->GetSize(block), 10u);
    block = malloc->Realloc(block, 100);
    EXPECT_EQ(malloc->GetSize(block), 100u);
    int local = 0;
    // The allocator has to recognise its blocks by address, since neither a local variable nor a
    // freed block may be touched.
    malloc->Free(&local);  // not its block: left alone
    EXPECT_EQ(malloc->Realloc(&local, 8), nullptr);
    EXPECT_EQ(malloc->DidAlloc(&local), 0);
    malloc->Free(block);
    malloc->Free(block);  // freed already: left alone
    EXPECT_EQ(malloc->DidAlloc(block), 0);
    // The largest SIZE_T value means that the block is not one of its own; 0 would look like an
    // empty block.
    EXPECT_EQ(malloc->GetSize(block), static_cast<SIZE_T>(-1));
}

// What the desktop icon change does: find the object's index in the system
// image list, put the new icon there and tell the shell.
TEST_F(Desktop, SystemImageListEntryReplacedAndTheShellTold) {
    const std::string blue = WriteFile("C:\\icons\\registered.ico", IconFile({{16, 4, kBlue}, {32, 32, kBlue}}));
    RegisterObject(kDevice, "Handheld Explorer");
    // The text after the comma is the index of the icon within the file.
    SetText(HKEY_CLASSES_ROOT, "CLSID\\" + std::string(kDevice) + "\\DefaultIcon", blue + ",0");
    WriteFile(desktop_ + "\\Notes.txt", "n");
    const std::vector<LPITEMIDLIST> items = List(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    ASSERT_EQ(items.size(), 2u);
    // With SHGFI_PIDL the path argument carries an item id, hence the casts. The object comes
    // first because registered objects are listed ahead of files.
    const LPCSTR object = reinterpret_cast<LPCSTR>(items[0]), file = reinterpret_cast<LPCSTR>(items[1]);

    SHFILEINFO info{}, again{}, small{}, other{};
    const auto list = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfo(object, 0, &info, sizeof info, SHGFI_PIDL | SHGFI_SYSICONINDEX));
    ASSERT_NE(list, nullptr);
    // A repeated query must give the same list and index, or an icon replaced at that index would
    // not be the one used later.
    EXPECT_EQ(SHGetFileInfo(object, 0, &again, sizeof again, SHGFI_PIDL | SHGFI_SYSICONINDEX),
              reinterpret_cast<DWORD_PTR>(list));
    EXPECT_EQ(again.iIcon, info.iIcon);
    const auto smallList = reinterpret_cast<HIMAGELIST>(
        SHGetFileInfo(object, 0, &small, sizeof small, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    EXPECT_NE(smallList, list);
    // The two sizes are separate lists that share one numbering, so a single index serves both.
    EXPECT_EQ(small.iIcon, info.iIcon);
    ASSERT_NE(SHGetFileInfo(file, 0, &other, sizeof other, SHGFI_PIDL | SHGFI_SYSICONINDEX), 0u);
    EXPECT_NE(other.iIcon, info.iIcon);
    // A flag that is not supported makes the whole call fail, even beside two that are.
    EXPECT_EQ(SHGetFileInfo(object, 0, &other, sizeof other, SHGFI_PIDL | SHGFI_SYSICONINDEX | 0x100), 0u);

    // It starts with the registered icon, at both sizes.
    plat::Image image;
    ASSERT_TRUE(plat::GetImageListImage(list, info.iIcon, &image));
    EXPECT_TRUE(ShowsColour(image, 32, kBlue));
    ASSERT_TRUE(plat::GetImageListImage(smallList, info.iIcon, &image));
    EXPECT_TRUE(ShowsColour(image, 16, kBlue));

    const std::string red = WriteFile("C:\\icons\\new.ico", IconFile({{32, 32, kRed}}));
    HICON icon = static_cast<HICON>(LoadImage(nullptr, red.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    // Taken before the replacement, to show that the entry changes in place and the list does not
    // grow.
    const int count = ImageList_GetImageCount(list);
    ASSERT_EQ(ImageList_ReplaceIcon(list, info.iIcon, icon), info.iIcon);
    ASSERT_TRUE(plat::GetImageListImage(list, info.iIcon, &image));
    EXPECT_TRUE(ShowsColour(image, 32, kRed));
    EXPECT_EQ(ImageList_GetImageCount(list), count);
    EXPECT_FALSE(ImageList_Destroy(list));  // the system's list stays
    EXPECT_EQ(ImageList_GetImageCount(list), count);
    EXPECT_TRUE(DestroyIcon(icon));

    // Drops what was recorded earlier, so that exactly four notifications are expected.
    plat::ClearShellNotifications();
    // With SHCNF_DWORD the pointer argument holds the number itself and is not an address.
    SHChangeNotify(SHCNE_UPDATEIMAGE, SHCNF_DWORD, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(info.iIcon)), nullptr);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_IDLIST, items[0], nullptr);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, "C:\\WINDOWS\\Desktop", nullptr);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
    const std::vector<plat::ShellNotification> told = plat::ShellNotifications();
    ASSERT_EQ(told.size(), 4u);
    // The recorded item is expected without the two zero bytes that end the list: 2 for the
    // length, 1 for the kind and 16 for the class id, 19 in all.
    const std::string objectId(object, 2 + 1 + 16);
    const struct {
        LONG event;
        UINT flags;
        plat::ShellNotifyItem item1;
    } expected[] = {
        {SHCNE_UPDATEIMAGE, SHCNF_DWORD, {true, "", static_cast<DWORD>(info.iIcon)}},
        {SHCNE_UPDATEITEM, SHCNF_IDLIST, {true, objectId, 0}},
        {SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, {true, "C:\\WINDOWS\\Desktop", 0}},
        {SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, {}},
    };
    for (size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].event, expected[i].event);
        EXPECT_EQ(told[i].flags, expected[i].flags);
        EXPECT_EQ(told[i].item1, expected[i].item1);
        // For pointer kinds a null second argument means no item. Under SHCNF_DWORD a null is also
        // the number 0, so that case is left out of the check.
        EXPECT_FALSE(told[i].item2.present && expected[i].flags != SHCNF_DWORD);
    }
}

}  // namespace
