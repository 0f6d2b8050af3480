// The desktop's icon of a registered object, and display names of shell
// items.
#include <cstring>
#include <string>

#include "internal.h"
#include "qsutil/registry.h"
#include "qsutil/system.h"
#include "qsutil/text.h"
#include "win/icons.h"
#include "win/shell.h"

namespace {

using qsutil::Trace;

// Gives the desktop item of a registered class a new icon. ChangeDesktopIcon reads the class's
// name from the registry, walks the desktop's items and compares that name with the one
// GetDisplayName yields for each item. On a match it swaps the picture in the system image list,
// stores the icon file under the class's DefaultIcon key and notifies the shell. The interfaces
// used on the way sit in a DesktopWalk, so leaving the function releases them.
constexpr win::DWORD kValueLength = 260;

// Releases what a walk of the desktop took.
struct DesktopWalk {
    win::IMalloc* malloc = nullptr;
    win::IShellFolder* folder = nullptr;
    win::IEnumIDList* list = nullptr;
    ~DesktopWalk() {
        // Released in the reverse of the order they were taken. A member is still null when the
        // setup stopped before reaching it.
        if (list) list->Release();
        if (folder) folder->Release();
        if (malloc) malloc->Release();
    }
};

}  // namespace

RRETURNCODE GetDisplayName(win::IShellFolder* folder, win::LPITEMIDLIST item, win::WORD flags, CString& name) {
    win::STRRET text{};
    if (!folder || !item || folder->GetDisplayNameOf(item, flags, &text) != win::S_OK) {
        Trace("GetDisplayName : Given Item Id list is not valid\n");
        return qsutil::Fail(QERR_INVALID_ITEM_ID_LIST);
    }
    switch (text.uType) {
        case win::STRRET_WSTR: {
            const RRETURNCODE rc = UnicodeToAnsi(name, text.pOleStr);
            win::IMalloc* malloc = nullptr;
            if (win::SHGetMalloc(&malloc) == win::S_OK) {
                // The shell allocated this text and the caller owns it, so it is freed even when
                // the conversion failed; that is why the result is held in rc until here.
                malloc->Free(text.pOleStr);
                malloc->Release();
            }
            return rc;
        }
        case win::STRRET_OFFSET: {
            // The text lies in the item id itself: never read past its first step.
            const size_t size = item->mkid.cb;
            // With an item id of 20 bytes, offset 20 is refused, while offset 14 leaves at most 6
            // characters even if no terminator follows.
            if (text.uOffset >= size) return qsutil::Fail(QERR_INVALID_ITEM_ID_LIST);
            const char* start = reinterpret_cast<const char*>(item) + text.uOffset;
            name = CString(start, static_cast<int>(strnlen(start, size - text.uOffset)));
            return RRET_SUCCESS;
        }
        case win::STRRET_CSTR:
            name = CString(text.cStr, static_cast<int>(strnlen(text.cStr, sizeof text.cStr)));
            return RRET_SUCCESS;
        default:
            return RRET_NOTHING_DONE;
    }
}

RRETURNCODE ChangeDesktopIcon(const char* classId, const char* iconFile) {
    const win::HICON icon =
        static_cast<win::HICON>(win::LoadImage(nullptr, iconFile, win::IMAGE_ICON, 32, 32, win::LR_LOADFROMFILE));
    // The class id names one key under "CLSID": one that would reach
    // another key is no class id.
    CString displayName;
    if (!classId || !*classId || std::strchr(classId, '\\') ||
        ReadStrFromRegistry(("CLSID\\" + std::string(classId)).c_str(), "", displayName, kValueLength,
                            win::HKEY_CLASSES_ROOT) != RRET_SUCCESS) {
        // The icon is loaded before the checks, so each early return has to destroy it.
        if (icon) win::DestroyIcon(icon);
        Trace("ChangeDesktopIcon : Invalid Class Id\n");
        return qsutil::Fail(QERR_INVALID_CLASS_ID);
    }
    DesktopWalk walk;
    if (win::SHGetMalloc(&walk.malloc) != win::S_OK || win::SHGetDesktopFolder(&walk.folder) != win::S_OK ||
        walk.folder->EnumObjects(nullptr, win::SHCONTF_FOLDERS | win::SHCONTF_NONFOLDERS, &walk.list) != win::S_OK) {
        if (icon) win::DestroyIcon(icon);
        Trace("ChangeDesktopIcon : Unable to change desktop icon\n");
        return qsutil::Fail(QERR_DESKTOP_ICON);
    }
    win::LPITEMIDLIST item = nullptr;
    while (walk.list->Next(1, &item, nullptr) == win::S_OK) {
        CString name;
        const bool match = GetDisplayName(walk.folder, item, 0, name) == RRET_SUCCESS &&
                           name.CompareNoCase(displayName) == 0;
        if (match) {
            win::SHFILEINFO info{};
            const auto images = reinterpret_cast<win::HIMAGELIST>(win::SHGetFileInfo(
                reinterpret_cast<const char*>(item), 0, &info, sizeof info, win::SHGFI_PIDL | win::SHGFI_SYSICONINDEX));
            // The image list takes a copy of the picture, so the handle is still ours and is
            // destroyed at the end. The list itself belongs to the system and is not freed.
            if (images && icon && win::ImageList_ReplaceIcon(images, info.iIcon, icon) != -1) {
                win::SHChangeNotify(win::SHCNE_UPDATEIMAGE, win::SHCNF_DWORD,
                                    reinterpret_cast<const void*>(static_cast<uintptr_t>(info.iIcon)), nullptr);
                win::SHChangeNotify(win::SHCNE_UPDATEITEM, win::SHCNF_IDLIST, item, nullptr);
            }
            StoreStrInRegistry(("CLSID\\" + std::string(classId) + "\\DefaultIcon").c_str(), "", iconFile ? iconFile : "",
                               win::HKEY_CLASSES_ROOT);
            // The flush makes the shell handle the pending notifications before the call returns.
            win::SHChangeNotify(0, win::SHCNF_FLUSH, nullptr, nullptr);
        }
        // Each item id is ours to free, the matching one too, so the loop is left only after this.
        walk.malloc->Free(item);
        if (match) break;
    }
    if (icon) win::DestroyIcon(icon);
    return RRET_SUCCESS;
}
