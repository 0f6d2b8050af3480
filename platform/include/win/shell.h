// The shell's namespace as far as the suite walks it: the desktop folder
// and its items, their display names, the shell's allocator, the system
// image list and change notifications.
//
// The desktop holds, in this order:
//  - the namespace objects registered for it: each sub-key "{class id}" of
//    HKEY_LOCAL_MACHINE
//    "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace"
//    whose class is registered (HKEY_CLASSES_ROOT "CLSID\{class id}"); its
//    display name is that class key's default value;
//  - the folders and files of the desktop folder (CSIDL_DESKTOPDIRECTORY),
//    in name order; names that begin with "." are hidden.
// Item ids are lists of one item each, made by the desktop folder; the
// caller frees them with the shell's allocator.
#pragma once

#include <string>
#include <vector>

#include "win/com.h"
#include "win/icons.h"
#include "win/types.h"

namespace win {

#pragma pack(push, 1)
// One step of an item id: its size in bytes (this field included), then
// the bytes that name the item. A list of steps ends with a size of 0.
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The task allocator: memory that the shell hands out and the caller frees.
struct IMalloc : IUnknown {
    static constexpr IID kIid{0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual void* Alloc(SIZE_T size) = 0;
    // Null pointer: Alloc. Size 0: Free, and null. Null (block kept) when
    // the block is not this allocator's or memory runs out.
    virtual void* Realloc(void* block, SIZE_T size) = 0;
    // Frees a block of this allocator; anything else (null, a foreign or
    // freed pointer) is left alone.
    virtual void Free(void* block) = 0;
    // The block's size; (SIZE_T)-1 for a block that is not this allocator's.
    virtual SIZE_T GetSize(void* block) = 0;
    // 1 for a live block of this allocator, 0 otherwise.
    virtual int DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};

// The shell's allocator: one per process, never freed (AddRef and Release
// keep no count).
HRESULT SHGetMalloc(IMalloc** malloc);

// A display name as a folder gives it.
constexpr UINT STRRET_WSTR = 0x0000;    // pOleStr, allocated by the shell's allocator: the caller frees it
constexpr UINT STRRET_OFFSET = 0x0001;  // uOffset: the text lies in the item id, that many bytes from its start
constexpr UINT STRRET_CSTR = 0x0002;    // cStr: the text itself
struct STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;
        UINT uOffset;
        char cStr[MAX_PATH];
    };
};

// Kinds of display name (GetDisplayNameOf).
constexpr DWORD SHGDN_NORMAL = 0x0000;
constexpr DWORD SHGDN_INFOLDER = 0x0001;
constexpr DWORD SHGDN_FORPARSING = 0x8000;

// What a listing holds (EnumObjects).
constexpr DWORD SHCONTF_FOLDERS = 0x0020;
constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x0080;

struct IBindCtx;

// A listing of a folder's items.
struct IEnumIDList : IUnknown {
    static constexpr IID kIid{0x000214F2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Up to count new item ids into items (each freed by the caller with
    // the shell's allocator); S_OK when count were given, S_FALSE when the
    // listing ended first. fetched may be null only when count is 1.
    virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumIDList** copy) = 0;  // E_NOTIMPL

protected:
    ~IEnumIDList() = default;
};

// A folder of the namespace. Only EnumObjects and GetDisplayNameOf are
// served; the others answer E_NOTIMPL.
struct IShellFolder : IUnknown {
    static constexpr IID kIid{0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, LPITEMIDLIST* item,
                                     ULONG* attributes) = 0;
    // The folder's items as the flags choose (SHCONTF_...): a snapshot
    // taken now.
    virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** list) = 0;
    virtual HRESULT BindToObject(LPCITEMIDLIST item, IBindCtx* bind, REFIID riid, void** object) = 0;
    virtual HRESULT BindToStorage(LPCITEMIDLIST item, IBindCtx* bind, REFIID riid, void** object) = 0;
    virtual HRESULT CompareIDs(LPARAM how, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
    virtual HRESULT CreateViewObject(HWND owner, REFIID riid, void** object) = 0;
    virtual HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) = 0;
    virtual HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* items, REFIID riid, UINT* reserved,
                                  void** object) = 0;
    // The item's display name. Desktop items answer:
    //  - a namespace object: its class's name as STRRET_WSTR; for parsing,
    //    "::{class id}" as STRRET_CSTR;
    //  - a folder or file: its name as STRRET_OFFSET; for parsing (without
    //    SHGDN_INFOLDER), its whole Windows path as STRRET_CSTR, or as
    //    STRRET_WSTR when that does not fit cStr.
    // E_INVALIDARG for an item id this folder did not make.
    virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;
    virtual HRESULT SetNameOf(HWND owner, LPCITEMIDLIST item, LPCWSTR name, DWORD flags, LPITEMIDLIST* newItem) = 0;

protected:
    ~IShellFolder() = default;
};

inline const IID& IID_IMalloc = IMalloc::kIid;
inline const IID& IID_IShellFolder = IShellFolder::kIid;
inline const IID& IID_IEnumIDList = IEnumIDList::kIid;

// The desktop folder, a new object with one reference.
HRESULT SHGetDesktopFolder(IShellFolder** folder);

// Facts about an item (SHGetFileInfo).
struct SHFILEINFO {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    CHAR szDisplayName[MAX_PATH];
    CHAR szTypeName[80];
};
constexpr UINT SHGFI_LARGEICON = 0x0000;
constexpr UINT SHGFI_SMALLICON = 0x0001;
constexpr UINT SHGFI_PIDL = 0x0008;
constexpr UINT SHGFI_SYSICONINDEX = 0x4000;

// With SHGFI_SYSICONINDEX | SHGFI_PIDL (path is then an item id of the
// desktop): the item's index in the system image list into info->iIcon
// and, as the result, that list (32 × 32 images; 16 × 16 with
// SHGFI_SMALLICON). Each item gets its own index the first time it is
// asked for and keeps it while the process lives; the image it starts
// with is the item's registered icon ("DefaultIcon" of a namespace
// object's class, when that names an icon file) or one for its kind.
// 0 for anything else (other requests, an item id the desktop did not
// make, a short info).
DWORD_PTR SHGetFileInfo(LPCSTR path, DWORD attributes, SHFILEINFO* info, UINT infoSize, UINT flags);

// Change notifications: what changed, and how the two items are given.
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr LONG SHCNE_UPDATEIMAGE = 0x00008000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHA = 0x0001;
constexpr UINT SHCNF_DWORD = 0x0003;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_TYPE = 0x00FF;
constexpr UINT SHCNF_FLUSH = 0x1000;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x2000;

// Tells the shell that something changed. Nothing listens here: the
// notification is recorded (plat::ShellNotifications).
void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);

}  // namespace win

namespace plat {

// One item of a recorded notification, as its kind (SHCNF_TYPE) gives it.
struct ShellNotifyItem {
    bool present = false;     // false for a null item (a number is always there)
    std::string bytes;        // an item id's bytes (its end mark left off), or a path's text
    win::DWORD number = 0;    // SHCNF_DWORD
    bool operator==(const ShellNotifyItem&) const = default;
};
struct ShellNotification {
    win::LONG event = 0;
    win::UINT flags = 0;
    ShellNotifyItem item1, item2;
};

// The notifications of this process, oldest first (the latest 256).
std::vector<ShellNotification> ShellNotifications();
void ClearShellNotifications();

}  // namespace plat
