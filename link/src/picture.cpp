/*
 * Reads and writes JPEG and BMP files and holds one picture in memory at three bytes a pixel, with
 * no padding between rows. Both readers return top-down RGB in a malloc buffer that the caller
 * frees, and the JPEG encoder takes the same order. CPicture holds its pixels blue first and
 * bottom row first, which is the order CBmpFile::Write expects, so only that path needs no
 * conversion. The others go through SwapRedBlue and FlipRowsVertically, each of which undoes
 * itself when run twice. JPEG failures jump back to one cleanup block per function, while BMP
 * failures are recorded as text in m_strError.
 */
#include "stethix/picture.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "win/files.h"

// After the suite's headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

using win::BOOL;
using win::BYTE;

namespace {

// The sides are tested before the product, and in long long, so a huge width or height from a file
// header cannot overflow the multiplication.
bool FitsLimits(long long width, long long height) {
    return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE &&
           width * height <= PICTURE_MAX_PIXELS;
}

size_t PixelBytes(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height) * 3; }

// ---- libjpeg error handling: a fatal error jumps back to the call that
// set the jump point. The functions that set one keep only plain data in
// their frames, so nothing is skipped when the jump crosses them.

struct JpegErrors {
    // Has to stay the first member: JumpBack casts libjpeg's pointer to the manager back to the
    // whole JpegErrors.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return to it. The message is formatted before the
// jump, while the library's state is still in place.
[[noreturn]] void JumpBack(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    longjmp(errors->jump, 1);
}

// Warnings are not printed: the library has no console.
void KeepQuiet(j_common_ptr) {}

// Called before the libjpeg object is created, because creation can already report an error
// through this pointer. jpeg_std_error fills in every handler, so the two replacements must come
// after it.
void InstallErrors(JpegErrors& errors, jpeg_error_mgr*& into) {
    into = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.output_message = KeepQuiet;
    errors.message[0] = 0;
}

// Reads a little-endian number of `size` bytes (2 or 4).
uint32_t LittleEndian(const BYTE* p, int size) {
    // Starts at the highest byte: 28 01 (hex) with size 2 becomes 0x01, then 0x0128, which is 296.
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

void PutLittleEndian(BYTE* p, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// Closes the file on every return path of CBmpFile::Read. The JPEG functions close by hand, since
// a longjmp must not skip a destructor.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

}  // namespace

// ---- JPEG ----

BYTE* DecodeJpegFile(const CString& path, int* width, int* height) {
    *width = 0;
    *height = 0;
    FILE* file = win::OpenCrtFile(path, "rb");
    if (!file) return nullptr;

    jpeg_decompress_struct info;
    JpegErrors errors;
    InstallErrors(errors, info.err);
    // Assigned after setjmp and read after a jump; without volatile its value would then be
    // indeterminate and the free below could get a wrong pointer.
    BYTE* volatile out = nullptr;
    // Every later failure lands here, whether raised by libjpeg or by the checks below. Until the
    // pixel buffer exists out is null, which free accepts.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        std::free(out);
        *width = 0;
        *height = 0;
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // TRUE makes a file that holds only tables and no image an error.
    jpeg_read_header(&info, TRUE);
    // Only grey and colour pictures can fill the rows; a picture larger
    // than the limits is refused before anything is allocated for it.
    if ((info.jpeg_color_space != JCS_GRAYSCALE && info.num_components != 3) ||
        !FitsLimits(info.image_width, info.image_height)) {
        longjmp(errors.jump, 1);
    }
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    if ((components != 1 && components != 3) || !FitsLimits(info.output_width, info.output_height)) {
        longjmp(errors.jump, 1);
    }
    const int w = static_cast<int>(info.output_width);
    const int h = static_cast<int>(info.output_height);
    out = static_cast<BYTE*>(std::malloc(PixelBytes(w, h)));
    if (!out) longjmp(errors.jump, 1);

    // The row belongs to libjpeg's image pool, so it is released with the decompressor and needs
    // no cleanup of its own after a jump.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(w * components), 1);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const size_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        BYTE* target = out + y * static_cast<size_t>(w) * 3;
        if (components == 3) {
            std::memcpy(target, row[0], static_cast<size_t>(w) * 3);
        } else {
            // A grey picture is widened to three equal bytes, so callers see one pixel layout: 77
            // becomes 77, 77, 77.
            for (int x = 0; x < w; ++x) target[3 * x] = target[3 * x + 1] = target[3 * x + 2] = row[0][x];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    *width = w;
    *height = h;
    return out;
}

BOOL EncodeJpegFile(const CString& path, const BYTE* buffer, int width, int height, BOOL colour, int quality) {
    if (!buffer || !FitsLimits(width, height)) return 0;
    BYTE* volatile grey = nullptr;
    // The grey copy is made before the file is opened, so running out of memory here leaves an
    // existing file at the path untouched.
    if (!colour) {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        BYTE* copy = static_cast<BYTE*>(std::malloc(pixels));
        if (!copy) return 0;
        for (size_t i = 0; i < pixels; ++i) {
            const BYTE* p = buffer + 3 * i;
            // The weights add up to 1000, so white stays 255 and the result always fits a byte;
            // pure red gives 299 * 255 / 1000 = 76.
            copy[i] = static_cast<BYTE>((299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u);
        }
        grey = copy;
    }
    FILE* file = win::OpenCrtFile(path, "wb");
    if (!file) {
        std::free(grey);
        return 0;
    }

    jpeg_compress_struct info;
    JpegErrors errors;
    InstallErrors(errors, info.err);
    // A failed encode removes the partial file, after closing it.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        std::free(grey);
        win::DeleteFile(path);
        return 0;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The component count and colour space must be set before jpeg_set_defaults, which chooses its
    // settings from them.
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const BYTE* source = colour ? buffer : grey;
    const size_t stride = static_cast<size_t>(width) * (colour ? 3 : 1);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the row. next_scanline
        // moves on with each write and ends the loop.
        JSAMPROW row = const_cast<BYTE*>(source + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(grey);
    // A file that did not reach the disk whole is no picture.
    const bool written = !std::ferror(file);
    // The last buffered bytes may reach the disk only in fclose, so its result counts too; ferror
    // had to be asked while the stream was still open.
    if (std::fclose(file) != 0 || !written) {
        win::DeleteFile(path);
        return 0;
    }
    return 1;
}

// ---- Pixel order ----

BOOL FlipRowsVertically(BYTE* buffer, int rowBytes, int rows) {
    // Rows are exchanged in place from the outside inwards. With 5 rows there are two exchanges, 0
    // with 4 and 1 with 3, and row 2 stays.
    if (!buffer || rowBytes < 0 || rows < 0) return 0;
    const size_t size = static_cast<size_t>(rowBytes);
    // malloc(0) may return null, which would look like a lack of memory for rows of no bytes.
    BYTE* spare = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (!spare) return 0;
    for (int i = 0; i < rows / 2; ++i) {
        BYTE* top = buffer + static_cast<size_t>(i) * size;
        BYTE* bottom = buffer + static_cast<size_t>(rows - 1 - i) * size;
        std::memcpy(spare, top, size);
        std::memcpy(top, bottom, size);
        std::memcpy(bottom, spare, size);
    }
    std::free(spare);
    return 1;
}

// Works on the buffer as one run of pixels, so it is only right for rows without padding.
BOOL SwapRedBlue(BYTE* buffer, int width, int rows) {
    if (!buffer || width < 0 || rows < 0) return 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(rows);
    for (size_t i = 0; i < pixels; ++i) {
        BYTE* p = buffer + 3 * i;
        const BYTE red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
    return 1;
}

// ---- BMP ----

namespace {

// The 14-byte file header plus the 40-byte info header.
constexpr int kHeaderBytes = 54;
constexpr uint32_t kInfoHeaderBytes = 40;

// Besides being the text for the caller, this is the success state: Read's row loop and
// CPicture::ReadBmp compare the error text with it.
const char* const kOk = "OK";
const char* const kNotBmp = "Not a valid BMP File";
const char* const kHeaderReadError = "Read Error!";
const char* const kCompressed = "This is a compressed file.";
const char* const kNoMemory = "Out of memory";
const char* const kCorruptPalette = "Corrupt palette";
const char* const kAllocFailed = "Memory alloc Failed";
const char* const kRowReadError = "Read Error";
const char* const kCannotWrite = "Can't open file for writing";
const char* const kWriteError = "fwrite error\nGiving up";

}  // namespace

CBmpFile::CBmpFile() : m_strError(kOk) {}

// A short read fails and leaves the count as it was. Read compares the count with the pixel offset
// to see whether header and palette overlap the pixels.
bool CBmpFile::ReadBytes(FILE* file, void* buffer, size_t size) {
    if (std::fread(buffer, 1, size, file) != size) return false;
    m_nBytesRead += static_cast<int>(size);
    return true;
}

BYTE* CBmpFile::Read(const CString& path, int* width, int* height) {
    m_strError = kOk;
    m_nBytesRead = 0;
    *width = 0;
    *height = 0;
    FileCloser file{win::OpenCrtFile(path, "rb")};
    if (!file.file) {
        m_strError = CString("Can't open file for reading :\n") + path;
        return nullptr;
    }
    BYTE header[kHeaderBytes];
    // The signature is read on its own, so a foreign or very short file is reported as no BMP, and
    // one cut off later in the header as a read error.
    if (!ReadBytes(file.file, header, 2) || header[0] != 'B' || header[1] != 'M') {
        m_strError = kNotBmp;
        return nullptr;
    }
    if (!ReadBytes(file.file, header + 2, kHeaderBytes - 2)) {
        m_strError = kHeaderReadError;
        return nullptr;
    }
    const uint32_t dataOffset = LittleEndian(header + 10, 4);
    const uint32_t infoSize = LittleEndian(header + 14, 4);
    // Width and height are signed in the file. A negative height, which marks rows stored
    // top-down, fails FitsLimits below.
    const auto w = static_cast<int32_t>(LittleEndian(header + 18, 4));
    const auto h = static_cast<int32_t>(LittleEndian(header + 22, 4));
    const uint32_t bits = LittleEndian(header + 28, 2);
    const uint32_t compression = LittleEndian(header + 30, 4);
    uint32_t colours = LittleEndian(header + 46, 4);
    if (compression != 0) {
        m_strError = kCompressed;
        return nullptr;
    }
    // Only the 40-byte header, bottom row first, at 1, 4, 8 or 24 bits.
    if (infoSize != kInfoHeaderBytes || (bits != 1 && bits != 4 && bits != 8 && bits != 24) || !FitsLimits(w, h)) {
        m_strError = kNotBmp;
        return nullptr;
    }

    BYTE* palette = nullptr;
    // Holds a reference to the pointer, not its value, so it also frees a palette allocated after
    // this point, on every return.
    struct PaletteFree {
        BYTE*& p;
        ~PaletteFree() { std::free(p); }
    } paletteFree{palette};
    if (bits <= 8) {
        // Zero colours stands for a full palette, 256 at 8 bits or 16 at 4. A smaller count is
        // accepted, which is why each index is checked later.
        if (colours == 0) colours = 1u << bits;
        if (colours > (1u << bits)) {
            m_strError = kCorruptPalette;
            return nullptr;
        }
        palette = static_cast<BYTE*>(std::malloc(colours * 4));
        if (!palette) {
            m_strError = kNoMemory;
            return nullptr;
        }
        if (!ReadBytes(file.file, palette, colours * 4)) {
            m_strError = kHeaderReadError;
            return nullptr;
        }
    }
    // With 256 colours 54 + 1024 = 1078 bytes have been read, so a smaller pixel offset would
    // point into the palette. A larger one is accepted and skipped by the seek below.
    if (static_cast<uint32_t>(m_nBytesRead) > dataOffset) {
        m_strError = kCorruptPalette;
        return nullptr;
    }
    // Every row must be in the file before a buffer is made for them.
    const size_t rowBytes = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    if (std::fseek(file.file, 0, SEEK_END) != 0) {
        m_strError = kRowReadError;
        return nullptr;
    }
    const long fileSize = std::ftell(file.file);
    if (fileSize < 0 || static_cast<unsigned long long>(fileSize) <
                            static_cast<unsigned long long>(dataOffset) + rowBytes * static_cast<size_t>(h)) {
        m_strError = kRowReadError;
        return nullptr;
    }
    if (std::fseek(file.file, static_cast<long>(dataOffset), SEEK_SET) != 0) {
        m_strError = kRowReadError;
        return nullptr;
    }
    m_nBytesRead = static_cast<int>(dataOffset);

    BYTE* pixels = static_cast<BYTE*>(std::malloc(PixelBytes(w, h)));
    BYTE* row = static_cast<BYTE*>(std::malloc(rowBytes));
    if (!pixels || !row) {
        std::free(pixels);
        std::free(row);
        m_strError = kAllocFailed;
        return nullptr;
    }
    const uint32_t mask = (1u << bits) - 1;
    // The error text is part of the condition because the break for a bad index leaves only the
    // column loop.
    for (int y = 0; y < h && m_strError == kOk; ++y) {
        if (!ReadBytes(file.file, row, rowBytes)) {
            m_strError = kRowReadError;
            break;
        }
        // The file's first row is the bottom one, so it goes to the last row of the buffer.
        BYTE* target = pixels + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x) {
            BYTE* p = target + 3 * x;
            if (bits == 24) {
                p[0] = row[3 * x + 2];
                p[1] = row[3 * x + 1];
                p[2] = row[3 * x];
                continue;
            }
            const size_t bit = static_cast<size_t>(x) * bits;
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 is bit 8: byte 1
            // shifted by 4, the upper half; x = 3 is bit 12: byte 1 shifted by 0, the lower half.
            const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            if (index >= colours) {
                m_strError = kCorruptPalette;
                break;
            }
            p[0] = palette[4 * index + 2];
            p[1] = palette[4 * index + 1];
            p[2] = palette[4 * index];
        }
    }
    std::free(row);
    if (m_strError != kOk) {
        std::free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

// Takes rows bottom first with blue first, unlike the buffer Read returns, and writes them as they
// are.
BOOL CBmpFile::Write(const CString& path, const BYTE* buffer, int width, int height) {
    m_strError = kOk;
    if (!buffer || !FitsLimits(width, height)) {
        m_strError = kWriteError;
        return 0;
    }
    FILE* file = win::OpenCrtFile(path, "wb");
    if (!file) {
        m_strError = kCannotWrite;
        return 0;
    }
    const size_t pixelBytes = static_cast<size_t>(width) * 3;
    // Rows in the file are padded to a multiple of 4 bytes: 5 pixels are 15 bytes, (120 + 31) / 32
    // * 4 = 16, so one padding byte follows.
    const size_t rowBytes = (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
    // Fields not set below stay zero, which for compression means none.
    BYTE header[kHeaderBytes] = {'B', 'M'};
    PutLittleEndian(header + 2, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height) + kHeaderBytes), 4);
    PutLittleEndian(header + 10, kHeaderBytes, 4);
    PutLittleEndian(header + 14, kInfoHeaderBytes, 4);
    PutLittleEndian(header + 18, static_cast<uint32_t>(width), 4);
    PutLittleEndian(header + 22, static_cast<uint32_t>(height), 4);
    PutLittleEndian(header + 26, 1, 2);
    PutLittleEndian(header + 28, 24, 2);
    bool ok = std::fwrite(header, 1, kHeaderBytes, file) == kHeaderBytes;
    const BYTE padding[3] = {0, 0, 0};
    for (int y = 0; ok && y < height; ++y) {
        ok = std::fwrite(buffer + static_cast<size_t>(y) * pixelBytes, 1, pixelBytes, file) == pixelBytes &&
             std::fwrite(padding, 1, rowBytes - pixelBytes, file) == rowBytes - pixelBytes;
    }
    // fclose stands first so that the file is closed even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        m_strError = kWriteError;
        win::DeleteFile(path);
        return 0;
    }
    return 1;
}

// ---- The picture object ----

CPicture::~CPicture() { Release(); }

// A null pointer with zero sizes is the empty picture, and both write methods refuse it.
void CPicture::Release() {
    std::free(m_pPixels);
    m_pPixels = nullptr;
    m_nWidth = 0;
    m_nHeight = 0;
}

// The old picture is released first, so a failed read leaves the object empty. Nothing is
// returned; the result shows only in the object's state.
void CPicture::ReadJpeg(const CString& path) {
    Release();
    int w = 0, h = 0;
    BYTE* pixels = DecodeJpegFile(path, &w, &h);
    if (!pixels) return;
    SwapRedBlue(pixels, w, h);
    FlipRowsVertically(pixels, w * 3, h);
    m_pPixels = pixels;
    m_nWidth = w;
    m_nHeight = h;
}

void CPicture::ReadBmp(const CString& path) {
    Release();
    CBmpFile bmp;
    int w = 0, h = 0;
    BYTE* pixels = bmp.Read(path, &w, &h);
    if (!pixels || bmp.ErrorText() != kOk) {
        std::free(pixels);
        return;
    }
    SwapRedBlue(pixels, w, h);
    FlipRowsVertically(pixels, w * 3, h);
    m_pPixels = pixels;
    m_nWidth = w;
    m_nHeight = h;
}

// The held pixels are converted in place, so nothing else may use them during the call. Encoder
// errors are caught inside EncodeJpegFile, so the two restoring calls run after a failure too.
BOOL CPicture::WriteJpeg(const CString& path, BOOL colour) {
    if (!m_pPixels) return 0;
    // The encoder takes top-down RGB; the held picture returns to DIB
    // order afterwards.
    FlipRowsVertically(m_pPixels, m_nWidth * 3, m_nHeight);
    SwapRedBlue(m_pPixels, m_nWidth, m_nHeight);
    const BOOL written = EncodeJpegFile(path, m_pPixels, m_nWidth, m_nHeight, colour, PICTURE_JPEG_QUALITY);
    SwapRedBlue(m_pPixels, m_nWidth, m_nHeight);
    FlipRowsVertically(m_pPixels, m_nWidth * 3, m_nHeight);
    return written;
}

BOOL CPicture::WriteBmp(const CString& path) {
    if (!m_pPixels) return 0;
    CBmpFile bmp;
    return bmp.Write(path, m_pPixels, m_nWidth, m_nHeight);
}
