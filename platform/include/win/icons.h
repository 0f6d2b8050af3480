// Icons and image lists.
//
// An icon is a small picture kept as 32-bit pixels (plat::Image): read
// from an icon file, one of the system's own icons, or taken out of an image
// list. An image list holds images of one size, addressed by index, for the
// list, tree and status controls to draw from. Icon and image-list handles
// are values of this process's own tables (no kernel objects); a handle that
// was never given out, or is destroyed already, is refused with
// ERROR_INVALID_HANDLE. Every call is safe from any thread.
//
// The window toolkit draws icons and images through plat::GetIconImage and
// plat::GetImageListImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/types.h"

namespace win {

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

// Image kinds and load flags of LoadImage.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_SHARED = 0x8000;

// The system's own icons (LoadIcon with a null instance).
inline const LPCSTR IDI_ASTERISK = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32516));
inline const LPCSTR IDI_WINLOGO = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32517));

// Icon sizes of the system: 32 × 32 (standard) and 16 × 16 (small).
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// The icon sizes above; 0 for any other index.
int GetSystemMetrics(int index);

// Loads an icon from an icon file (".ico"): type IMAGE_ICON with
// LR_LOADFROMFILE, name a Windows path; instance is not used. Of the
// file's images the one nearest cx × cy is taken (on a tie the larger, then
// the one with more colours) and scaled to cx × cy. A size of 0 means the
// standard icon size with LR_DEFAULTSIZE, else the chosen image's own size.
// LR_SHARED gives the same handle for the same file and size every time;
// such an icon lives as long as the process (DestroyIcon leaves it).
// Null on failure: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (no such
// file), ERROR_INVALID_DATA (not an icon file, a damaged one, or one
// without an image this reader takes: images stored as PNG are passed
// over), ERROR_NOT_SUPPORTED (another image kind, or a resource rather than
// a file), ERROR_INVALID_PARAMETER.
HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);

// A system icon (IDI_ASTERISK, IDI_WINLOGO) at the standard size; the same
// handle every time, which lives as long as the process. A null instance
// only: icons of a program's own resources are not found
// (ERROR_RESOURCE_DATA_NOT_FOUND), nor are other ids.
HICON LoadIcon(HINSTANCE instance, LPCSTR name);

// Frees an icon. TRUE (and nothing freed) for a shared or system icon.
BOOL DestroyIcon(HICON icon);

// Image list flags (colour depth and mask are accepted; every list keeps
// 32-bit pixels with transparency) and draw styles.
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLOR4 = 0x0004;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

// A new, empty list of cx × cy images (1 to 1024 pixels each way); the
// initial size and growth are hints only. Null with ERROR_INVALID_PARAMETER.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Frees a list. FALSE for the system image lists, which stay.
BOOL ImageList_Destroy(HIMAGELIST list);
// The number of images; 0 for an unknown list.
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Puts a copy of the icon, scaled to the list's size, at index (replacing
// what is there) or, with index -1, after the last image. Returns the
// image's index, or -1 (unknown list or icon, index out of range).
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
// A new icon holding the image at index (the caller destroys it); null for
// an unknown list or an index out of range.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

}  // namespace win

namespace plat {

// Pixels, top row first, four bytes each: red, green, blue and alpha (0
// transparent, 255 opaque), not premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

// Reads the bytes of an icon file (as LoadImage does, with its rules for
// choosing an image and for a size of 0). False, out untouched, for
// anything that is not a whole, sound icon file with an image it can read;
// never reads outside data[0, size).
bool ReadIconFile(const uint8_t* data, size_t size, int cx, int cy, Image* out);

// A new icon from pixels (1 to 256 pixels each way, rgba holding
// width × height × 4 bytes); null with ERROR_INVALID_PARAMETER otherwise.
win::HICON CreateIconFromImage(const Image& image);

// The pixels of an icon, and of one image of a list; false for an unknown
// icon, list or index.
bool GetIconImage(win::HICON icon, Image* out);
bool GetImageListImage(win::HIMAGELIST list, int index, Image* out);

}  // namespace plat
