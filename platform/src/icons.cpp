// Icons and image lists: this process's tables of them, icon files, the
// system's own icons and the pictures of items without an icon.
#include "win/icons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "file_layer.h"
#include "icons_internal.h"
#include "plat/paths.h"
#include "win/errors.h"
#include "win/module.h"

namespace {

using plat::Image;

constexpr int kStandardSize = 32;
constexpr int kSmallSize = 16;
// Limits the width and height of a list's images, not how many it may hold.
constexpr int kLargestList = 1024;
// 4 << 20 is 4194304 bytes. ReadSmallFile checks it before it allocates its buffer.
constexpr off_t kLargestIconFile = 4 << 20;

struct IconEntry {
    Image image;
    bool permanent = false;  // shared and system icons outlive DestroyIcon
};

struct ListEntry {
    // Pictures are scaled to cx by cy before they enter the list, so its images share one size.
    int cx = 0;
    int cy = 0;
    std::vector<Image> images;
    bool system = false;
};

// The methods here don't lock: the caller holds the mutex for the call and for as long as it uses
// a returned pointer. The mutex isn't recursive, so code that holds it must use these methods and
// not the public functions, which lock it themselves.
struct Tables {
    std::mutex mutex;
    // Starting above zero keeps a null handle from naming an entry.
    uintptr_t next = 0x10000;
    std::unordered_map<uintptr_t, IconEntry> icons;
    std::unordered_map<uintptr_t, ListEntry> lists;
    // The icons named here are permanent, so a handle found in this map still names a live icon.
    std::map<std::tuple<std::string, int, int>, uintptr_t> shared;  // host path and size
    std::map<uintptr_t, uintptr_t> system;                           // system icon id
    uintptr_t systemLists[2] = {0, 0};                                // large, small

    // Icons and lists draw from the same counter and values aren't handed out again, so a
    // destroyed handle doesn't come to mean a newer object, and an icon handle isn't mistaken for
    // a list. The sequence runs 0x10000, 0x10004, 0x10008.
    uintptr_t NewHandle() {
        const uintptr_t h = next;
        next += 4;
        return h;
    }
    uintptr_t AddIcon(Image image, bool permanent) {
        const uintptr_t h = NewHandle();
        icons[h] = IconEntry{std::move(image), permanent};
        return h;
    }
    // The pointer leads into the map. Adding other lists leaves it valid, but erasing this one
    // does not, so it mustn't be kept after the lock is released.
    ListEntry* List(win::HIMAGELIST list) {
        auto it = lists.find(reinterpret_cast<uintptr_t>(list));
        return it == lists.end() ? nullptr : &it->second;
    }
    IconEntry* Icon(win::HICON icon) {
        auto it = icons.find(reinterpret_cast<uintptr_t>(icon));
        return it == icons.end() ? nullptr : &it->second;
    }
    // Makes the list on the first request. The reference lets the new handle be stored straight
    // into its slot, where zero means not made yet.
    uintptr_t SystemList(bool small) {
        uintptr_t& h = systemLists[small ? 1 : 0];
        if (h == 0) {
            h = NewHandle();
            const int size = small ? kSmallSize : kStandardSize;
            lists[h] = ListEntry{size, size, {}, true};
        }
        return h;
    }
};

// Built on first use; the language makes that initialisation happen once even when several threads
// arrive together.
Tables& TheTables() {
    static Tables tables;
    return tables;
}

// A handle is a number in pointer form. It is looked up in the tables and not dereferenced.
win::HICON ToIcon(uintptr_t h) { return reinterpret_cast<win::HICON>(h); }
win::HIMAGELIST ToList(uintptr_t h) { return reinterpret_cast<win::HIMAGELIST>(h); }

// ---- Pictures drawn here: the system icons and the stock item icons ----

struct Rgb {
    uint8_t r, g, b;
};

// Paints shapes given on a 32-unit grid into a size × size image.
class Painter {
public:
    // The canvas starts fully transparent, so what no shape covers stays see-through.
    explicit Painter(int size) : size_(size) {
        image_.width = image_.height = size;
        image_.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    }
    // The right and bottom edges are left out, so boxes that share an edge don't overlap.
    Painter& Box(double x0, double y0, double x1, double y1, Rgb c) {
        return Fill([=](double u, double v) { return u >= x0 && u < x1 && v >= y0 && v < y1; }, c);
    }
    Painter& Disc(double cx, double cy, double r, Rgb c) {
        return Fill([=](double u, double v) { return (u - cx) * (u - cx) + (v - cy) * (v - cy) <= r * r; }, c);
    }
    // Moves the picture out, so this must be the last call on a Painter.
    Image Take() { return std::move(image_); }

private:
    // Each shape overwrites what lies beneath it without blending, so the order of calls is the
    // stacking order, back to front.
    template <class Inside>
    Painter& Fill(Inside inside, Rgb c) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                // Tests the centre of the pixel in grid units. At size 16 pixel 0 maps to 0.5 * 32
                // / 16 = 1.0 and pixel 1 to 3.0; at size 32 pixel 0 maps to 0.5.
                const double u = (x + 0.5) * 32.0 / size_, v = (y + 0.5) * 32.0 / size_;
                if (!inside(u, v)) continue;
                uint8_t* p = &image_.rgba[(static_cast<size_t>(y) * size_ + x) * 4];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = 255;
            }
        }
        return *this;
    }
    int size_;
    Image image_;
};

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kGrey{128, 128, 128}, kLightGrey{192, 192, 192};
constexpr uintptr_t kAsterisk = 32516, kWinLogo = 32517;

Image SystemIconImage(uintptr_t id, int size) {
    Painter p(size);
    if (id == kAsterisk) {  // information: a white "i" on a blue disc
        // The smaller disc painted over the larger leaves a darker rim 1.5 units wide.
        p.Disc(16, 16, 15, {0, 60, 150}).Disc(16, 16, 13.5, {30, 100, 210});
        p.Disc(16, 9, 2.5, kWhite).Box(14, 13, 18, 25, kWhite);
    } else {  // the system itself: a window with its title bar
        // The black box shows only as a one unit frame round the title bar and the body painted
        // over it.
        p.Box(2, 4, 30, 28, kBlack).Box(3, 5, 29, 10, {0, 0, 128}).Box(3, 10, 29, 27, kLightGrey);
        p.Box(6, 13, 26, 24, kWhite);
    }
    return p.Take();
}

}  // namespace

namespace plat::detail {

Image StockImage(StockIcon kind, int size) {
    Painter p(size);
    switch (kind) {
        case StockIcon::Document:
            p.Box(6, 2, 26, 30, kBlack).Box(7, 3, 25, 29, kWhite);
            // Five text lines, 1.5 units high and 4 apart: the first spans 8 to 9.5 and the last
            // 24 to 25.5, inside the page that ends at 29.
            for (int line = 0; line < 5; ++line) p.Box(10, 8 + line * 4, 22, 9.5 + line * 4, kGrey);
            break;
        case StockIcon::Folder:
            p.Box(2, 6, 14, 10, {160, 120, 40}).Box(2, 9, 30, 27, {160, 120, 40}).Box(3, 10, 29, 26, {240, 200, 80});
            break;
        case StockIcon::Object:
            p.Box(4, 4, 28, 22, kGrey).Box(6, 6, 26, 20, {0, 128, 128});
            p.Box(13, 22, 19, 25, kGrey).Box(8, 25, 24, 28, kGrey);
            break;
    }
    return p.Take();
}

win::HIMAGELIST SystemImageList(bool small) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    return ToList(t.SystemList(small));
}

int SystemImageListAppend(const Image& large, const Image& small) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    // The second lookup may add a list to the map, but an unordered_map keeps references to its
    // elements valid when it grows, so big stays good.
    ListEntry& big = t.lists[t.SystemList(false)];
    ListEntry& little = t.lists[t.SystemList(true)];
    // The lists can differ in length, since ImageList_ReplaceIcon may append to one alone. With 3
    // large and 2 small images the new index is 3, and the small list first gets one blank at
    // index 2.
    const size_t index = std::max(big.images.size(), little.images.size());
    for (ListEntry* list : {&big, &little}) {
        list->images.resize(index, ScaleImage(Image{}, list->cx, list->cy));
        list->images.push_back(ScaleImage(list == &big ? large : small, list->cx, list->cy));
    }
    return static_cast<int>(index);
}

}  // namespace plat::detail

namespace plat {

// The pixel buffer must match width and height exactly, because ScaleImage later computes offsets
// from those two numbers alone. The icon keeps its own copy of the image and is not permanent, so
// DestroyIcon removes it.
win::HICON CreateIconFromImage(const Image& image) {
    if (image.width < 1 || image.width > 256 || image.height < 1 || image.height > 256 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    return ToIcon(t.AddIcon(image, false));
}

// Hands out a copy made under the lock, so the result stays good after the icon is destroyed.
// Failure is told by the return value alone; no last error is set here.
bool GetIconImage(win::HICON icon, Image* out) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const IconEntry* e = t.Icon(icon);
    if (!e || !out) return false;
    *out = e->image;
    return true;
}

bool GetImageListImage(win::HIMAGELIST list, int index, Image* out) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const ListEntry* l = t.List(list);
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
    if (!l || !out || index < 0 || static_cast<size_t>(index) >= l->images.size()) return false;
    *out = l->images[static_cast<size_t>(index)];
    return true;
}

}  // namespace plat

namespace win {
namespace {

// Lets a failing path set the error and return in one statement. Callers name T because a bare
// nullptr would otherwise be deduced as its own type and not as a handle.
template <class T>
T Fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

// The whole of a file that is small enough to be an icon file.
bool ReadSmallFile(const std::string& host, std::vector<uint8_t>* bytes, DWORD* error) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = plat::filelayer::ErrorForPath(errno, host);
        return false;
    }
    struct stat st;
    // Directories, pipes and devices can open as well, but their size doesn't tell how much there
    // is to read, so just regular files pass.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestIconFile;
    *error = ok ? NO_ERROR : ERROR_INVALID_DATA;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may deliver less than asked, so it repeats until the buffer is full. A result of
        // zero or less, as when the file has shrunk meanwhile, is a read fault. An empty file
        // skips the loop and succeeds here; ReadIconFile then rejects it.
        while (ok && got < bytes->size()) {
            const long n = plat::filelayer::ReadSome(fd, bytes->data() + got, bytes->size() - got);
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
        if (!ok) *error = ERROR_READ_FAULT;
    }
    ::close(fd);
    return ok;
}

}  // namespace

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON: return kStandardSize;
        case SM_CXSMICON:
        case SM_CYSMICON: return kSmallSize;
        default: return 0;
    }
}

// Loads icons from files only; resource names and other image types are refused. The order is
// shared lookup, file read and decode without the lock, then storing the result under the lock.
HANDLE LoadImage(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (name == nullptr || cx < 0 || cy < 0) return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    if (type != IMAGE_ICON || !(flags & LR_LOADFROMFILE) || IS_INTRESOURCE(name)) {
        return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    }
    // Without this flag a zero size goes on to ReadIconFile, which then keeps the size of the
    // image it chose.
    if (flags & LR_DEFAULTSIZE) {
        if (cx == 0) cx = kStandardSize;
        if (cy == 0) cy = kStandardSize;
    }
    const std::string host = plat::HostPath(name);
    if (host.empty()) return Fail<HANDLE>(ERROR_PATH_NOT_FOUND, nullptr);
    Tables& t = TheTables();
    // Built after the defaults are filled in, so a 0 x 0 request with LR_DEFAULTSIZE and a plain
    // 32 x 32 request for the same path find the same entry.
    const auto key = std::make_tuple(host, cx, cy);
    if (flags & LR_SHARED) {
        // Held for the lookup alone, so that slow file access doesn't block other users of the
        // tables.
        std::lock_guard lock(t.mutex);
        auto it = t.shared.find(key);
        if (it != t.shared.end()) return ToIcon(it->second);
    }
    std::vector<uint8_t> bytes;
    DWORD error = NO_ERROR;
    if (!ReadSmallFile(host, &bytes, &error)) return Fail<HANDLE>(error, nullptr);
    Image image;
    if (!plat::ReadIconFile(bytes.data(), bytes.size(), cx, cy, &image)) {
        return Fail<HANDLE>(ERROR_INVALID_DATA, nullptr);
    }
    std::lock_guard lock(t.mutex);
    if (!(flags & LR_SHARED)) return ToIcon(t.AddIcon(std::move(image), false));
    // Another thread may have stored the same key while this one was reading. try_emplace then
    // keeps the first entry, this image is dropped, and both callers get the same handle.
    auto [it, added] = t.shared.try_emplace(key, 0);
    if (added) it->second = t.AddIcon(std::move(image), true);
    return ToIcon(it->second);
}

// Serves two built-in icons, each drawn at the first request and kept, so repeated calls return
// the same handle.
HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (instance != nullptr || !IS_INTRESOURCE(name) || (id != kAsterisk && id != kWinLogo)) {
        return Fail<HICON>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    auto [it, added] = t.system.try_emplace(id, 0);
    if (added) it->second = t.AddIcon(SystemIconImage(id, kStandardSize), true);
    return ToIcon(it->second);
}

BOOL DestroyIcon(HICON icon) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const IconEntry* e = t.Icon(icon);
    if (!e) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // A permanent icon stays while the call still reports success; erasing it would leave a dead
    // handle in the shared or system map.
    if (!e->permanent) t.icons.erase(reinterpret_cast<uintptr_t>(icon));
    return TRUE;
}

// The flags and the two count arguments are ignored; a list starts empty and grows as images are
// added.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx < 1 || cy < 1 || cx > kLargestList || cy > kLargestList) {
        return Fail<HIMAGELIST>(ERROR_INVALID_PARAMETER, nullptr);
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const uintptr_t h = t.NewHandle();
    t.lists[h] = ListEntry{cx, cy, {}, false};
    return ToList(h);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const ListEntry* l = t.List(list);
    if (!l) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // System lists must stay, because systemLists would go on handing out the erased handle.
    if (l->system) return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    t.lists.erase(reinterpret_cast<uintptr_t>(list));
    return TRUE;
}

// An unknown handle counts as an empty list and sets no error.
int ImageList_GetImageCount(HIMAGELIST list) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const ListEntry* l = t.List(list);
    return l ? static_cast<int>(l->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const ListEntry* l = t.List(list);
    if (!l) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!cx || !cy) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

// Index -1 appends and returns the new position; an index from 0 to count - 1 replaces that image.
// The list stores a scaled copy, so the icon may be destroyed afterwards.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    ListEntry* l = t.List(list);
    const IconEntry* e = t.Icon(icon);
    if (!l || !e) return Fail<int>(ERROR_INVALID_HANDLE, -1);
    if (index < -1 || index >= static_cast<int>(l->images.size())) return Fail<int>(ERROR_INVALID_PARAMETER, -1);
    Image scaled = plat::detail::ScaleImage(e->image, l->cx, l->cy);
    if (index == -1) {
        l->images.push_back(std::move(scaled));
        return static_cast<int>(l->images.size()) - 1;
    }
    l->images[static_cast<size_t>(index)] = std::move(scaled);
    return index;
}

// Each call makes a new icon from a copy of the image, independent of the list. The caller has to
// release it with DestroyIcon.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const ListEntry* l = t.List(list);
    if (!l) return Fail<HICON>(ERROR_INVALID_HANDLE, nullptr);
    if (index < 0 || static_cast<size_t>(index) >= l->images.size()) {
        return Fail<HICON>(ERROR_INVALID_PARAMETER, nullptr);
    }
    Image copy = l->images[static_cast<size_t>(index)];
    return ToIcon(t.AddIcon(std::move(copy), false));
}

}  // namespace win
