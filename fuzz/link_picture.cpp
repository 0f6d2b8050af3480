// Fuzz target: the picture readers on arbitrary file contents, as BMP and as
// JPEG. A picture that is read has sane dimensions, and a held picture
// writes back as a BMP that reads as the same pixels.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scratch.h"
#include "stethix/picture.h"

namespace {

const std::string& Scratch() { return ScratchRoot(); }

void CheckSize(const win::BYTE* pixels, int width, int height) {
    if (!pixels) {
        if (width != 0 || height != 0) std::abort();
        return;
    }
    if (width <= 0 || height <= 0 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE) std::abort();
    // Every byte of the buffer is there (the sanitizer sees a short one).
    volatile win::BYTE last = pixels[static_cast<size_t>(width) * height * 3 - 1];
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = Scratch() + "/in.bin";
    const std::string out = Scratch() + "/out.bmp";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();

    CBmpFile bmp;
    int w = -1, h = -1;
    win::BYTE* pixels = bmp.Read(in.c_str(), &w, &h);
    CheckSize(pixels, w, h);
    if ((pixels != nullptr) != (bmp.ErrorText() == "OK")) std::abort();
    std::free(pixels);

    w = h = -1;
    pixels = DecodeJpegFile(in.c_str(), &w, &h);
    CheckSize(pixels, w, h);
    std::free(pixels);

    for (bool jpeg : {false, true}) {
        CPicture picture;
        if (jpeg) {
            picture.ReadJpeg(in.c_str());
        } else {
            picture.ReadBmp(in.c_str());
        }
        if (!picture.Pixels()) continue;
        if (!picture.WriteBmp(out.c_str())) std::abort();
        CPicture back;
        back.ReadBmp(out.c_str());
        const size_t bytes = static_cast<size_t>(picture.m_nWidth) * picture.m_nHeight * 3;
        if (!back.Pixels() || back.m_nWidth != picture.m_nWidth || back.m_nHeight != picture.m_nHeight ||
            std::memcmp(back.Pixels(), picture.Pixels(), bytes) != 0) {
            std::abort();
        }
    }
    return 0;
}
