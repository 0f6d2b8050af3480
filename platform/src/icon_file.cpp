// The icon file reader: a directory of images, each a device-independent
// bitmap (colours, then a one-bit transparency mask) or a PNG stream. Every
// count, size and offset is checked against the bytes at hand before use.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "icons_internal.h"

namespace plat {
namespace {

constexpr int kStandardSize = 32;
// This bounds both the width and the height in ReadHeader, which keeps the offsets small: at 32
// bits the largest colour block is 1024 * 256 = 262144 bytes.
constexpr int kLargestImage = 256;
constexpr size_t kDirectoryHeader = 6;
constexpr size_t kDirectoryEntry = 16;
constexpr size_t kInfoHeader = 40;

// The value is built byte by byte, low byte first, so the pointer needs no alignment and the
// host's byte order doesn't matter. The caller must have checked that the bytes exist.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// One bitmap image of the file, its layout checked against its bytes.
struct Entry {
    int width = 0;
    int height = 0;
    int bits = 0;  // colour depth from the bitmap's own header
    // Points into the caller's buffer, so an Entry is usable only while that buffer lives.
    // pixelsAt and maskAt are offsets from here.
    const uint8_t* data = nullptr;
    // May be nonzero for 24 and 32 bit images too. The table is then not read, but it still pushes
    // the pixels further back.
    size_t colours = 0;  // palette entries
    size_t pixelsAt = 0;
    size_t maskAt = 0;
    bool hasMask = false;
};

bool IsPng(const uint8_t* p, size_t n) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return n >= sizeof kSignature && std::memcmp(p, kSignature, sizeof kSignature) == 0;
}

// Bytes in one row, rounded up to a multiple of four. A 33 pixel row of one bit gives (33 + 31) /
// 32 * 4 = 8, and a 10 pixel row of 24 bits gives 271 / 32 * 4 = 32.
size_t Stride(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// The bitmap header and the layout of what follows it, when they are sound
// and the image's bytes hold it all.
std::optional<Entry> ReadHeader(const uint8_t* p, size_t n) {
    if (n < kInfoHeader) return std::nullopt;
    const uint32_t headerSize = U32(p);
    const int32_t width = static_cast<int32_t>(U32(p + 4));
    // The stored height counts the colour rows and the mask rows together, so a 32 pixel high icon
    // says 64 here.
    const int32_t doubledHeight = static_cast<int32_t>(U32(p + 8));
    const uint16_t planes = U16(p + 12);
    const uint16_t bits = U16(p + 14);
    const uint32_t compression = U32(p + 16);
    const uint32_t used = U32(p + 32);
    // The header may be longer than 40 bytes, as the palette is found through headerSize, but it
    // must fit in n. Compressed pixels are refused because DecodeBitmap reads plain rows.
    if (headerSize < kInfoHeader || headerSize > n || planes != 1 || compression != 0) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
    const int32_t height = doubledHeight / 2;
    if (width < 1 || width > kLargestImage || height < 1 || height > kLargestImage) return std::nullopt;
    const size_t maxColours = bits <= 8 ? (size_t{1} << bits) : 256;
    // The limit of 256 protects the fixed palette array in DecodeBitmap and keeps the offsets
    // below from growing without bound.
    if (used > maxColours) return std::nullopt;
    Entry e;
    e.width = width;
    e.height = height;
    e.bits = bits;
    e.data = p;
    // For palette images a count of zero means the full table, so 4 bits gives 16 colours.
    e.colours = bits <= 8 ? (used ? used : maxColours) : used;
    // For a 32 x 32 image of 4 bits with a 40 byte header, the pixels start at 40 + 16 * 4 = 104,
    // the mask at 104 + 16 * 32 = 616, and the image ends at 616 + 4 * 32 = 744.
    e.pixelsAt = headerSize + e.colours * 4;
    e.maskAt = e.pixelsAt + Stride(width, bits) * static_cast<size_t>(height);
    // This must come before the mask test, whose subtraction n - maskAt would wrap round if the
    // colours ran past the end.
    if (e.maskAt > n) return std::nullopt;
    // The mask may be left out only where the colours carry their own alpha.
    e.hasMask = n - e.maskAt >= Stride(width, 1) * static_cast<size_t>(height);
    if (!e.hasMask && bits != 32) return std::nullopt;
    return e;
}

// Decodes one bitmap image (colours bottom row first, then the mask).
void DecodeBitmap(const Entry& e, Image* out) {
    const uint8_t* p = e.data;
    const size_t w = static_cast<size_t>(e.width), h = static_cast<size_t>(e.height);
    const size_t colourStride = Stride(e.width, e.bits);
    const size_t maskStride = Stride(e.width, 1);

    // Zeroed, so that a pixel whose index lies beyond a short palette comes out black rather than
    // reading unset memory.
    uint8_t palette[256][3] = {};
    for (size_t i = 0; i < e.colours && e.bits <= 8; ++i) {
        const uint8_t* c = p + U32(p) + i * 4;  // the palette follows the header
        // The file stores blue, green, red; the image holds red, green, blue. The 24 and 32 bit
        // cases below swap in the same way.
        palette[i][0] = c[2];
        palette[i][1] = c[1];
        palette[i][2] = c[0];
    }

    Image image;
    image.width = e.width;
    image.height = e.height;
    image.rgba.assign(w * h * 4, 0);
    bool anyAlpha = false;
    for (size_t row = 0; row < h; ++row) {
        // Row 0 of the result is the last row stored, so the picture is turned the right way up
        // here, and the mask below must be flipped to match.
        const uint8_t* src = p + e.pixelsAt + (h - 1 - row) * colourStride;
        uint8_t* dst = image.rgba.data() + row * w * 4;
        for (size_t x = 0; x < w; ++x, dst += 4) {
            switch (e.bits) {
                case 32:
                    dst[0] = src[x * 4 + 2];
                    dst[1] = src[x * 4 + 1];
                    dst[2] = src[x * 4];
                    dst[3] = src[x * 4 + 3];
                    // One nonzero alpha byte anywhere is enough to make the image keep its own
                    // alpha and ignore the mask.
                    anyAlpha = anyAlpha || dst[3] != 0;
                    // This continues the pixel loop, not just the switch, so dst still moves on by
                    // four.
                    continue;
                case 24:
                    dst[0] = src[x * 3 + 2];
                    dst[1] = src[x * 3 + 1];
                    dst[2] = src[x * 3];
                    continue;
                default: {
                    const size_t bit = x * e.bits;
                    // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 has shift 4
                    // and pixel 1 has shift 0; at 1 bit, pixel 10 is in byte 1 with shift 8 - 1 -
                    // 2 = 5.
                    const unsigned shift = 8 - e.bits - (bit % 8);
                    const unsigned index = (src[bit / 8] >> shift) & ((1u << e.bits) - 1);
                    std::memcpy(dst, palette[index], 3);
                }
            }
        }
    }
    // Without alpha of their own the pixels take it from the mask: a set bit
    // is transparent.
    if (!anyAlpha) {
        for (size_t row = 0; row < h; ++row) {
            // A 32 bit image may have neither alpha nor mask; the null pointer then makes the
            // whole image opaque.
            const uint8_t* mask = e.hasMask ? p + e.maskAt + (h - 1 - row) * maskStride : nullptr;
            uint8_t* dst = image.rgba.data() + row * w * 4;
            for (size_t x = 0; x < w; ++x, dst += 4) {
                const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                if (transparent) {
                    std::memset(dst, 0, 4);
                } else {
                    dst[3] = 255;
                }
            }
        }
    }
    *out = std::move(image);
}

// How far an image is from the size asked for; smaller is nearer.
int Distance(const Entry& e, int cx, int cy) { return std::abs(e.width - cx) + std::abs(e.height - cy); }

// Nearness decides first, then the larger area, then the greater depth. For 24 x 24, images of 16
// x 16 and 32 x 32 are both 16 away, so the larger wins. A full tie returns false, which keeps the
// earlier directory entry.
bool Better(const Entry& a, const Entry& b, int cx, int cy) {
    if (Distance(a, cx, cy) != Distance(b, cx, cy)) return Distance(a, cx, cy) < Distance(b, cx, cy);
    if (a.width * a.height != b.width * b.height) return a.width * a.height > b.width * b.height;
    return a.bits > b.bits;
}

}  // namespace

// Walks the directory, checks each bitmap with ReadHeader, keeps the best by Better, then decodes
// and scales just that one. A zero cx or cy means no size was asked for on that axis. On failure
// the output is left untouched.
bool ReadIconFile(const uint8_t* data, size_t size, int cx, int cy, Image* out) {
    if (data == nullptr || out == nullptr || cx < 0 || cy < 0 || cx > 1024 || cy > 1024) return false;
    if (size < kDirectoryHeader || U16(data) != 0 || U16(data + 2) != 1) return false;
    const size_t count = U16(data + 4);
    if (count == 0 || size - kDirectoryHeader < count * kDirectoryEntry) return false;

    // A missing axis borrows the other for the choice of image: 0 x 48 looks for 48 x 48, and 0 x
    // 0 for 32 x 32.
    const int wantX = cx ? cx : (cy ? cy : kStandardSize);
    const int wantY = cy ? cy : wantX;
    std::optional<Entry> best;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = data + kDirectoryHeader + i * kDirectoryEntry;
        const uint32_t length = U32(d + 8);
        const uint32_t offset = U32(d + 12);
        // Comparing with size - offset avoids the overflow that offset + length could have. One
        // entry out of range fails the whole file.
        if (offset > size || length > size - offset) return false;
        const uint8_t* image = data + offset;
        // PNG images are passed over, so a file holding nothing else ends with no best image and
        // returns false.
        if (IsPng(image, length)) continue;
        const std::optional<Entry> e = ReadHeader(image, length);
        if (!e) return false;
        if (!best || Better(*e, *best, wantX, wantY)) best = e;
    }
    if (!best) return false;
    Image image;
    DecodeBitmap(*best, &image);
    // An axis given as zero keeps the chosen image's own size, not the size used for the search.
    const int toX = cx ? cx : image.width;
    const int toY = cy ? cy : image.height;
    *out = detail::ScaleImage(image, toX, toY);
    return true;
}

namespace detail {

Image ScaleImage(const Image& image, int cx, int cy) {
    if (image.width == cx && image.height == cy) return image;
    Image scaled;
    scaled.width = cx;
    scaled.height = cy;
    scaled.rgba.assign(static_cast<size_t>(cx) * cy * 4, 0);
    // An empty source yields a fully transparent image of the asked size, which
    // SystemImageListAppend relies on for its padding.
    if (image.width <= 0 || image.height <= 0) return scaled;
    for (int y = 0; y < cy; ++y) {
        // Rounds down, and since y is below cy the result stays below the source height. Going
        // from 32 to 16 rows takes rows 0, 2, 4 and so on; going from 16 to 32 takes each row
        // twice.
        const int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / cy);
        for (int x = 0; x < cx; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / cx);
            std::memcpy(&scaled.rgba[(static_cast<size_t>(y) * cx + x) * 4],
                        &image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4], 4);
        }
    }
    return scaled;
}

}  // namespace detail
}  // namespace plat
