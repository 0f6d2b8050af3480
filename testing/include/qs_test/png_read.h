// Reading back a test's screenshot: a PNG file as rows of 8-bit RGB.
// Tests that include it link libpng.
#pragma once

#include <png.h>

#include <string>
#include <vector>

namespace qs::test {

inline bool ReadPngRgb(const std::string& path, int* width, int* height, std::vector<unsigned char>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    rgb->resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

}  // namespace qs::test
