// The desktop folder of the shell's namespace, its item ids and display
// names, the shell's allocator, system image list indexes and the record
// of change notifications.
#include "win/shell.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "icons_internal.h"
#include "registry_text.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/shell_folders.h"

namespace win {
namespace {

// ---- The shell's allocator ----

class ShellAllocator final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = riid == IUnknown::kIid || riid == IMalloc::kIid ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // The allocator is one static object that lives until exit, so the counts are constants and
    // Release must not delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    void* Alloc(SIZE_T size) override {
        // malloc(0) may return null, which would look like a failure, so one byte is requested.
        // The table still records 0, and GetSize reports that.
        void* block = std::malloc(size ? size : 1);
        if (!block) return nullptr;
        std::lock_guard lock(mutex_);
        blocks_[block] = size;
        return block;
    }
    void* Realloc(void* block, SIZE_T size) override {
        // Passes to Alloc before taking the lock, as Alloc locks the same mutex and a std::mutex
        // cannot be locked twice by one thread.
        if (!block) return Alloc(size);
        std::lock_guard lock(mutex_);
        auto it = blocks_.find(block);
        // A pointer that did not come from this allocator is refused and left alone; a null result
        // does not mean it was freed.
        if (it == blocks_.end()) return nullptr;
        if (size == 0) {
            blocks_.erase(it);
            std::free(block);
            return nullptr;
        }
        void* moved = std::realloc(block, size);
        // When realloc fails the old block is still valid, and its entry is still in the table
        // because the erase comes later.
        if (!moved) return nullptr;
        // Erasing before inserting works in both cases: a moved block gets a new key, and one that
        // stayed in place gets its new size under the same key.
        blocks_.erase(it);
        blocks_[moved] = size;
        return moved;
    }
    void Free(void* block) override {
        std::lock_guard lock(mutex_);
        // Only a block found in the table is freed, so null and foreign pointers are ignored. The
        // entry goes first, under the same lock.
        if (block && blocks_.erase(block)) std::free(block);
    }
    SIZE_T GetSize(void* block) override {
        std::lock_guard lock(mutex_);
        auto it = blocks_.find(block);
        // The largest SIZE_T value stands for "not my block", since 0 is a valid recorded size.
        return it == blocks_.end() ? static_cast<SIZE_T>(-1) : it->second;
    }
    int DidAlloc(void* block) override {
        std::lock_guard lock(mutex_);
        return blocks_.count(block) ? 1 : 0;
    }
    void HeapMinimize() override {}

private:
    // Guards blocks_, which maps a live block to the size asked for.
    std::mutex mutex_;
    std::unordered_map<void*, SIZE_T> blocks_;
};

ShellAllocator& Allocator() {
    static ShellAllocator allocator;
    return allocator;
}

// ---- Desktop items and their ids ----
//
// An item id of the desktop is one step: its size, a kind byte, then a
// namespace object's class id (16 bytes, little-endian fields) or a
// folder's or file's name with its terminating zero.

enum Kind : BYTE { kObject = 1, kFolder = 2, kFile = 3 };
constexpr size_t kKindAt = 2;
// Also given to callers as the offset of the display name within an id, so it is tied to the
// layout Id writes.
constexpr size_t kNameAt = 3;  // where the name of a folder or file starts
// 3 + 16 = 19 bytes; ParseItem accepts an object's id only with exactly this size.
constexpr size_t kObjectStep = kNameAt + 16;

constexpr char kNameSpaceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";

struct DesktopItem {
    Kind kind = kFile;
    // Used when kind is kObject; name is used for the other two kinds.
    CLSID clsid{};
    std::string name;  // folder or file

    // The bytes of its one-step id list, end mark included.
    std::string Id() const {
        std::string payload;
        if (kind == kObject) {
            BYTE raw[16];
            // The fields are written byte by byte, low byte first, so the id does not depend on
            // how the struct lies in memory.
            for (int i = 0; i < 4; ++i) raw[i] = static_cast<BYTE>(clsid.Data1 >> (8 * i));
            for (int i = 0; i < 2; ++i) raw[4 + i] = static_cast<BYTE>(clsid.Data2 >> (8 * i));
            for (int i = 0; i < 2; ++i) raw[6 + i] = static_cast<BYTE>(clsid.Data3 >> (8 * i));
            std::memcpy(raw + 8, clsid.Data4, 8);
            payload.assign(reinterpret_cast<const char*>(raw), sizeof raw);
        } else {
            payload = name;
            payload.push_back('\0');
        }
        // The size counts its own two bytes and the kind byte. For the folder "Docs": 3 + 5 = 8,
        // so the id is 08 00 02, the name with its zero, then the two end bytes, ten in all.
        const size_t cb = kNameAt + payload.size();
        std::string id;
        id.push_back(static_cast<char>(cb & 0xFF));
        id.push_back(static_cast<char>(cb >> 8));
        id.push_back(static_cast<char>(kind));
        id += payload;
        // A following step of size 0 ends the list. These two bytes are not counted in the step's
        // size.
        id.append(2, '\0');
        return id;
    }
    // What tells this item from every other, for its system image index.
    std::string Key() const { return kind == kObject ? "::" + GuidToString(clsid) : std::string(1, kind) + name; }
};

// Reads an item id this folder made; nothing for anything else.
std::optional<DesktopItem> ParseItem(LPCITEMIDLIST list) {
    if (!list) return std::nullopt;
    const BYTE* p = reinterpret_cast<const BYTE*>(list);
    const size_t cb = p[0] | (p[1] << 8);
    // The size is checked before the end mark is read at p[cb], so a wild value does not send the
    // read far away. A size of 3 or less would leave no payload.
    if (cb <= kNameAt || cb > kNameAt + MAX_PATH || p[cb] != 0 || p[cb + 1] != 0) return std::nullopt;  // one step, then the end mark
    DesktopItem item;
    item.kind = static_cast<Kind>(p[kKindAt]);
    if (item.kind == kObject) {
        if (cb != kObjectStep) return std::nullopt;
        const BYTE* g = p + kNameAt;
        // The top byte is widened to DWORD first; as an int, a value of 0x80 or more would be
        // shifted into the sign bit.
        item.clsid.Data1 = g[0] | (g[1] << 8) | (g[2] << 16) | (static_cast<DWORD>(g[3]) << 24);
        item.clsid.Data2 = static_cast<WORD>(g[4] | (g[5] << 8));
        item.clsid.Data3 = static_cast<WORD>(g[6] | (g[7] << 8));
        std::memcpy(item.clsid.Data4, g + 8, 8);
        return item;
    }
    // Kind was cast from a raw byte and may hold a number outside the enum; such ids are turned
    // away here.
    if (item.kind != kFolder && item.kind != kFile) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(p + kNameAt);
    const size_t length = cb - kNameAt - 1;  // the name fills the step up to its zero
    // The only zero allowed is the last byte of the step. With size 8 the name has 8 - 3 - 1 = 4
    // characters, none of them zero, and p[7] must be the zero. GetDisplayNameOf relies on this
    // when it points into the id.
    if (length == 0 || std::memchr(name, '\0', length) != nullptr || name[length] != '\0') return std::nullopt;
    item.name.assign(name, length);
    return item;
}

std::string DesktopFolderPath() {
    char path[MAX_PATH];
    // Asks without creating the folder, so looking at the desktop has no side effect; a missing
    // folder gives an empty path.
    return SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE) ? path : "";
}

std::optional<std::string> ClassName(REFCLSID clsid) {
    return plat::detail::ReadRegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid));
}

// The namespace objects registered for the desktop whose class is
// registered, in key order.
void ListObjects(std::vector<DesktopItem>* items) {
    HKEY key = nullptr;
    // Without this key there are simply no objects; the listing goes on with the files.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kNameSpaceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char name[MAX_PATH];
    for (DWORD i = 0; RegEnumKey(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        DesktopItem item;
        item.kind = kObject;
        HKEY classKey = nullptr;
        // 38 is the length of a class id in braces: 32 digits, 4 hyphens and 2 braces. A subkey
        // with another name is skipped and the loop moves on to the next index.
        if (std::strlen(name) != 38 || !GuidFromString(name, &item.clsid)) continue;
        // Opened only to see that the class exists; an object without one would have no name or
        // icon to look up.
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(item.clsid)).c_str(), 0, KEY_READ,
                         &classKey) != ERROR_SUCCESS) {
            continue;
        }
        RegCloseKey(classKey);
        items->push_back(item);
    }
    RegCloseKey(key);
}

void ListFiles(DWORD flags, std::vector<DesktopItem>* items) {
    const std::string folder = DesktopFolderPath();
    if (folder.empty()) return;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile((folder + "\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        // A leading dot hides a name as on Unix, in addition to the Windows attribute.
        const bool hidden = name[0] == '.' || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
        const bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (hidden && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
        // An entry needs the flag of its own kind: with SHCONTF_NONFOLDERS alone, folders are left
        // out.
        if (!(flags & (isFolder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
        items->push_back(DesktopItem{isFolder ? kFolder : kFile, {}, name});
    } while (FindNextFile(find, &data));
    FindClose(find);
}

// ---- The desktop folder and its listings ----

class DesktopList final : public plat::ComObject<IEnumIDList> {
public:
    // Takes finished ids, so a listing is a snapshot: files added to the desktop later do not show
    // up in it.
    explicit DesktopList(std::vector<std::string> ids) : ids_(std::move(ids)) {}

    HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) override {
        // Without fetched the caller could not tell how many ids arrived, so it may be null only
        // when one is asked for.
        if (!items || (!fetched && count != 1)) return E_INVALIDARG;
        ULONG given = 0;
        while (given < count && next_ < ids_.size()) {
            const std::string& id = ids_[next_];
            // The copies come from the shell's allocator, and the caller frees them through the
            // one from SHGetMalloc.
            void* copy = Allocator().Alloc(id.size());
            // On a failed allocation next_ has not moved, so the same item comes first in the next
            // call.
            if (!copy) break;
            std::memcpy(copy, id.data(), id.size());
            items[given++] = static_cast<LPITEMIDLIST>(copy);
            ++next_;
        }
        if (fetched) *fetched = given;
        // S_FALSE means fewer than asked, not an error: with three ids, Next(2) gives two and
        // S_OK, the next Next(2) gives one and S_FALSE.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = ids_.size() - next_;
        // Clamped so that next_ does not pass the end; otherwise left would wrap in a later call.
        next_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumIDList** copy) override {
        if (copy) *copy = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<std::string> ids_;
    size_t next_ = 0;
};

// Text into a STRRET: wide in the allocator's memory, or in cStr when it
// fits there.
HRESULT GiveWide(const std::string& text, STRRET* out) {
    const std::u16string wide = plat::ToWide(text);
    // The extra character is the terminating zero. The block belongs to the caller, who frees it
    // with the shell's allocator.
    auto* copy = static_cast<LPWSTR>(Allocator().Alloc((wide.size() + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    out->uType = STRRET_WSTR;
    out->pOleStr = copy;
    return S_OK;
}

HRESULT GiveText(const std::string& text, STRRET* out) {
    // A text exactly as long as cStr leaves no room for its zero, so it goes the wide way too.
    if (text.size() >= sizeof out->cStr) return GiveWide(text, out);
    out->uType = STRRET_CSTR;
    std::memcpy(out->cStr, text.c_str(), text.size() + 1);
    return S_OK;
}

// Serves only EnumObjects and GetDisplayNameOf; the other folder methods return E_NOTIMPL,
// clearing an object or item result first so that no stale pointer is left. It has no data of its
// own: whatever it needs is in the ids, the registry and the desktop directory.
class DesktopFolder final : public plat::ComObject<IShellFolder> {
public:
    HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST* item, ULONG*) override {
        if (item) *item = nullptr;
        return E_NOTIMPL;
    }
    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** list) override {
        if (!list) return E_INVALIDARG;
        std::vector<DesktopItem> items;
        // Namespace objects count as folders and are listed before the directory's entries;
        // ListFiles applies the flags itself.
        if (flags & SHCONTF_FOLDERS) ListObjects(&items);
        ListFiles(flags, &items);
        std::vector<std::string> ids;
        for (const DesktopItem& item : items) ids.push_back(item.Id());
        *list = new DesktopList(std::move(ids));
        return S_OK;
    }
    HRESULT BindToObject(LPCITEMIDLIST, IBindCtx*, REFIID, void** object) override { return NotImplemented(object); }
    HRESULT BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void** object) override { return NotImplemented(object); }
    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override { return E_NOTIMPL; }
    HRESULT CreateViewObject(HWND, REFIID, void** object) override { return NotImplemented(object); }
    HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void** object) override {
        return NotImplemented(object);
    }
    HRESULT GetDisplayNameOf(LPCITEMIDLIST id, DWORD flags, STRRET* name) override {
        const std::optional<DesktopItem> item = ParseItem(id);
        if (!item || !name) return E_INVALIDARG;
        // A full path is given only when SHGDN_FORPARSING comes without SHGDN_INFOLDER; with both
        // flags, a file's bare name is enough.
        const bool parsing = (flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER);
        if (item->kind == kObject) {
            if (flags & SHGDN_FORPARSING) return GiveText("::" + GuidToString(item->clsid), name);
            const std::optional<std::string> text = ClassName(item->clsid);
            // Unlike a file, an object has no name in its id; one whose class has no text fails
            // here.
            return text ? GiveWide(*text, name) : E_FAIL;
        }
        if (parsing) return GiveText(DesktopFolderPath() + "\\" + item->name, name);
        name->uType = STRRET_OFFSET;
        // The name already lies in the id, so nothing is copied: the caller reads it at byte 3 of
        // the id it passed in, which must therefore stay alive.
        name->uOffset = kNameAt;
        return S_OK;
    }
    HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST* newItem) override {
        if (newItem) *newItem = nullptr;
        return E_NOTIMPL;
    }

private:
    static HRESULT NotImplemented(void** object) {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
};

// ---- System image list indexes ----

struct IconIndexes {
    // Guards byItem, and stays locked while images are loaded and appended, so two threads asking
    // for the same item do not append it twice.
    std::mutex mutex;
    std::map<std::string, int> byItem;
};

IconIndexes& Indexes() {
    static IconIndexes indexes;
    return indexes;
}

// The images an item starts with: the icon file its class registers, or a
// picture of its kind.
std::pair<plat::Image, plat::Image> FirstImages(const DesktopItem& item) {
    if (item.kind == kObject) {
        std::string file =
            plat::detail::ReadRegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(item.clsid) + "\\DefaultIcon")
                .value_or("");
        const size_t comma = file.rfind(',');
        // Drops a trailing index of zero, as LoadImage wants a plain file name: "a.ico,0" becomes
        // "a.ico". An index such as ",3" is left in place.
        if (comma != std::string::npos && file.find_first_not_of(" 0", comma + 1) == std::string::npos) {
            file.resize(comma);
        }
        plat::Image large, small;
        // Carries over from the 32-pixel image to the 16-pixel one: if the first cannot be loaded,
        // the second is not tried, and the stock pair is used. Thus the two sizes do not come from
        // different sources.
        bool loaded = !file.empty();
        for (auto [size, image] : {std::pair{32, &large}, std::pair{16, &small}}) {
            HICON icon = loaded ? static_cast<HICON>(LoadImage(nullptr, file.c_str(), IMAGE_ICON, size, size,
                                                               LR_LOADFROMFILE))
                                : nullptr;
            loaded = icon && plat::GetIconImage(icon, image);
            // The handle is released whether or not its image could be read.
            if (icon) DestroyIcon(icon);
        }
        if (loaded) return {large, small};
    }
    const auto kind = item.kind == kObject   ? plat::detail::StockIcon::Object
                      : item.kind == kFolder ? plat::detail::StockIcon::Folder
                                             : plat::detail::StockIcon::Document;
    return {plat::detail::StockImage(kind, 32), plat::detail::StockImage(kind, 16)};
}

int SystemIconIndex(const DesktopItem& item) {
    IconIndexes& indexes = Indexes();
    std::lock_guard lock(indexes.mutex);
    auto it = indexes.byItem.find(item.Key());
    if (it != indexes.byItem.end()) return it->second;
    const auto [large, small] = FirstImages(item);
    // Both sizes are appended in one call and share one index, which SHGetFileInfo relies on when
    // it picks the list by size.
    const int index = plat::detail::SystemImageListAppend(large, small);
    // The index is kept for as long as the process runs, so an icon registered later for the same
    // item is not picked up.
    indexes.byItem.emplace(item.Key(), index);
    return index;
}

// ---- Change notifications ----

constexpr size_t kNotificationsKept = 256;
// Ends the walk over an id list in which no end mark turns up.
constexpr size_t kLongestIdList = 0x10000;
constexpr UINT kPrinterA = 0x0002, kPrinterW = 0x0006;

struct Notifications {
    std::mutex mutex;
    std::deque<plat::ShellNotification> kept;
};

Notifications& TheNotifications() {
    static Notifications notifications;
    return notifications;
}

plat::ShellNotifyItem Describe(UINT kind, LPCVOID item) {
    plat::ShellNotifyItem out;
    // For SHCNF_DWORD the pointer is the number itself, so null is a real 0 and counts as present.
    if (item == nullptr && kind != SHCNF_DWORD) return out;
    out.present = true;
    switch (kind) {
        case SHCNF_IDLIST: {
            const BYTE* p = static_cast<const BYTE*>(item);
            size_t total = 0;
            // Adds up the steps by their sizes. A size below 2 ends the walk, since it could not
            // even cover its own two bytes and 0 is the end mark. A list with one 8-byte step
            // gives 8, the end mark not included.
            for (size_t cb; total < kLongestIdList && (cb = p[total] | (p[total + 1] << 8)) >= 2;) total += cb;
            // The bytes are copied because the record is kept after SHChangeNotify returns, when
            // the caller may free its list.
            out.bytes.assign(reinterpret_cast<const char*>(p), total);
            break;
        }
        case SHCNF_PATHA:
        case kPrinterA: out.bytes = static_cast<const char*>(item); break;
        case SHCNF_PATHW:
        case kPrinterW: out.bytes = plat::FromWide(static_cast<LPCWSTR>(item)); break;
        case SHCNF_DWORD: out.number = static_cast<DWORD>(reinterpret_cast<uintptr_t>(item)); break;
        // An unknown kind is recorded as absent, as there is no telling what the pointer leads to.
        default: out.present = false; break;
    }
    return out;
}

}  // namespace

// Gives out the one shared allocator, so memory from one caller can be freed by another.
HRESULT SHGetMalloc(IMalloc** malloc) {
    if (!malloc) return E_INVALIDARG;
    *malloc = &Allocator();
    return S_OK;
}

HRESULT SHGetDesktopFolder(IShellFolder** folder) {
    if (!folder) return E_INVALIDARG;
    *folder = new DesktopFolder;
    return S_OK;
}

DWORD_PTR SHGetFileInfo(LPCSTR path, DWORD, SHFILEINFO* info, UINT infoSize, UINT flags) {
    constexpr UINT kServed = SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_SMALLICON;
    // Answers only the request for an image list index by id list: a flag outside the served set,
    // or a missing SHGFI_SYSICONINDEX or SHGFI_PIDL, gives 0. A plain path is therefore not
    // served.
    if ((flags & ~kServed) || !(flags & SHGFI_SYSICONINDEX) || !(flags & SHGFI_PIDL) || !info ||
        infoSize < sizeof(SHFILEINFO)) {
        return 0;
    }
    // With SHGFI_PIDL set, path is not text but an id list in the guise of a string pointer.
    const std::optional<DesktopItem> item = ParseItem(reinterpret_cast<LPCITEMIDLIST>(path));
    if (!item) return 0;
    // Only iIcon is filled in; the rest of the structure stays as the caller left it.
    info->iIcon = SystemIconIndex(*item);
    // The result is the image list itself; the index in iIcon holds for the small and the large
    // one alike.
    return reinterpret_cast<DWORD_PTR>(plat::detail::SystemImageList(flags & SHGFI_SMALLICON));
}

void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2) {
    plat::ShellNotification n;
    n.event = event;
    n.flags = flags;
    // Both items are copied before the lock is taken, so the lock covers only the queue.
    n.item1 = Describe(flags & SHCNF_TYPE, item1);
    n.item2 = Describe(flags & SHCNF_TYPE, item2);
    Notifications& all = TheNotifications();
    std::lock_guard lock(all.mutex);
    all.kept.push_back(std::move(n));
    // The queue holds the latest 256 records; the 257th pushes out the oldest.
    if (all.kept.size() > kNotificationsKept) all.kept.pop_front();
}

}  // namespace win

namespace plat {

std::vector<ShellNotification> ShellNotifications() {
    auto& all = win::TheNotifications();
    std::lock_guard lock(all.mutex);
    // Returns a copy made under the lock, oldest first, so the caller can go through it while new
    // notifications arrive.
    return {all.kept.begin(), all.kept.end()};
}

void ClearShellNotifications() {
    auto& all = win::TheNotifications();
    std::lock_guard lock(all.mutex);
    all.kept.clear();
}

}  // namespace plat
