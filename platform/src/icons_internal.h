// Shared inside the platform library by the icon and shell sources; not a
// public header.
#pragma once

#include "win/icons.h"

namespace plat::detail {

// The image scaled to cx × cy (nearest pixel).
Image ScaleImage(const Image& image, int cx, int cy);

// Pictures for items that have no icon of their own.
enum class StockIcon { Document, Folder, Object };
Image StockImage(StockIcon kind, int size);

// The process's system image lists (32 × 32, or 16 × 16 for small), made
// on first use and never destroyed.
win::HIMAGELIST SystemImageList(bool small);
// Appends an image to each system list (large to the 32 × 32 one, small to
// the other, each scaled to fit), at the same index in both (the shorter
// list is padded with empty images first); returns that index.
int SystemImageListAppend(const Image& large, const Image& small);

}  // namespace plat::detail
