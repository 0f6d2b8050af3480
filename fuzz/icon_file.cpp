// Fuzz target: the icon file reader, at a size the input chooses. Whatever
// it accepts must be a whole image of the size asked for.
#include <cstdint>
#include <cstdlib>

#include "win/icons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int kSizes[] = {0, 16, 32, 48};
    const int asked = kSizes[data[0] % 4];
    plat::Image image;
    if (plat::ReadIconFile(data + 1, size - 1, asked, asked, &image)) {
        const bool sized = asked == 0 || (image.width == asked && image.height == asked);
        if (!sized || image.width < 1 || image.height < 1 ||
            image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
            std::abort();
        }
    }
    return 0;
}
