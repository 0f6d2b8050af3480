// Pictures of device photo fields: the device keeps JPEG, the PC side of
// the link works with BMP files.
//
// A held picture is in DIB order: 3 bytes a pixel (blue, green, red), rows
// of width * 3 bytes without filler, the bottom row first. The buffers the
// readers and decoders return are in top-down RGB order (red, green, blue,
// top row first); they are allocated with malloc and released with free.
//
// Picture files are outside input: every size, offset and index read from
// them is checked, and pictures wider or higher than PICTURE_MAX_SIDE
// pixels, or larger than PICTURE_MAX_PIXELS, are refused.
#pragma once

#include <cstdio>

#include "mfc/cstring.h"
#include "win/types.h"

constexpr int PICTURE_MAX_SIDE = 16384;
constexpr long long PICTURE_MAX_PIXELS = 1LL << 25;

// JPEG quality of the pictures written for the device.
constexpr int PICTURE_JPEG_QUALITY = 75;

class CPicture {
public:
    CPicture() = default;
    ~CPicture();
    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;

    // Each read releases the held picture first and holds the new one, or
    // none when the file cannot be read.
    void ReadJpeg(const CString& path);
    void ReadBmp(const CString& path);
    // Write the held picture; FALSE without one or when the file could
    // not be written whole (nothing is left at the path then). The held
    // picture stays as it was.
    win::BOOL WriteJpeg(const CString& path, win::BOOL colour);
    win::BOOL WriteBmp(const CString& path);

    // Null when no picture is held.
    const win::BYTE* Pixels() const { return m_pPixels; }

    int m_nWidth = 0;
    int m_nHeight = 0;

private:
    void Release();

    win::BYTE* m_pPixels = nullptr;
};

// BMP files: reads 1, 4, 8 and 24 bits a pixel with the 40-byte
// information header, bottom row first, uncompressed; writes 24 bits.
class CBmpFile {
public:
    CBmpFile();

    // A new top-down RGB buffer, or null with the reason in the error
    // text.
    win::BYTE* Read(const CString& path, int* width, int* height);
    // Writes the rows in the order they lie in the buffer (a DIB-order
    // buffer gives a correct file). FALSE with the reason in the error
    // text; a file that could not be written whole is removed.
    win::BOOL Write(const CString& path, const win::BYTE* buffer, int width, int height);

    // "OK" after construction and after success.
    const CString& ErrorText() const { return m_strError; }
    // The bytes read from the current file so far.
    int BytesRead() const { return m_nBytesRead; }

private:
    bool ReadBytes(FILE* file, void* buffer, size_t size);

    CString m_strError;
    int m_nBytesRead = 0;
};

// A new top-down RGB buffer of a JPEG file, or null when the file cannot be
// read, libjpeg refuses it, or its colours are neither grey nor RGB (grey
// pictures give three equal bytes a pixel).
win::BYTE* DecodeJpegFile(const CString& path, int* width, int* height);
// Writes a top-down RGB buffer as a baseline JPEG; grey pictures from
// 0.299 red + 0.587 green + 0.114 blue. FALSE on any failure, and nothing
// is left at the path then.
win::BOOL EncodeJpegFile(const CString& path, const win::BYTE* buffer, int width, int height, win::BOOL colour,
                         int quality);

// Swaps row i with row rows - 1 - i. FALSE for a null buffer.
win::BOOL FlipRowsVertically(win::BYTE* buffer, int rowBytes, int rows);
// Exchanges the first and third byte of every pixel. FALSE for a null buffer.
win::BOOL SwapRedBlue(win::BYTE* buffer, int width, int rows);
