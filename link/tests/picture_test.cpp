// Photo fields between the device's JPEG and the PC's BMP files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/file_faults.h"
#include "qs_test/test_main.h"
#include "stethix/picture.h"
#include "win/errors.h"
#include "win/files.h"

// After the suite's headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

using win::BYTE;

namespace {

using Bytes = std::vector<BYTE>;

// The function-local static makes the folder on the first call and hands the same one back
// afterwards, so all tests here share it. A name used twice refers to the same file, and the loops
// below rely on that to overwrite one file per case.
std::string Dir() {
    static const std::string dir = qs::test::MakeTempDir("pictures");
    return dir;
}

std::string PathOf(const std::string& name) { return Dir() + "/" + name; }

// The stream is a temporary that is destroyed at the end of the statement, which flushes and
// closes the file. A reader called right afterwards therefore sees all the bytes. Opening it
// truncates whatever an earlier case left under the same name.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The stream-buffer
// iterator takes raw bytes, so whitespace values are not skipped.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Stores the low size bytes of value at offset at, lowest byte first as BMP headers need: 70 in 4
// bytes becomes 46 00 00 00 in hex. The vector must already reach at + size, because nothing is
// appended.
void Put(Bytes& b, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// A BMP file as a writer may have made it; the fields can be set to
// anything.
struct Bmp {
    int32_t width = 2;
    // Signed, so a case can store a negative height; Build writes its two's complement bytes.
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    // Goes into the header only. The palette has to be filled separately, which lets a case make
    // the two disagree.
    uint32_t colours = 0;
    Bytes palette;          // 4 bytes an entry
    int64_t dataOffset = -1;  // -1: right after the palette
    // Appended unchanged, so the case itself pads each row to a multiple of 4 bytes and puts the
    // bottom row first.
    Bytes rows;

    // Lays out 54 header bytes (14 of file header, 40 of info header), then the palette, then the
    // rows. Header fields not set here stay zero. Nothing is checked for consistency, as the
    // refusal cases depend on contradictory files.
    Bytes Build() const {
        Bytes b(54);
        b[0] = 'B';
        b[1] = 'M';
        // With 16 palette entries the default offset is 54 + 64 = 118. An explicit dataOffset
        // changes only this header field; the rows still follow the palette directly.
        const uint32_t offset = dataOffset < 0 ? static_cast<uint32_t>(54 + palette.size())
                                               : static_cast<uint32_t>(dataOffset);
        Put(b, 2, static_cast<uint32_t>(54 + palette.size() + rows.size()), 4);
        Put(b, 10, offset, 4);
        Put(b, 14, infoSize, 4);
        Put(b, 18, static_cast<uint32_t>(width), 4);
        Put(b, 22, static_cast<uint32_t>(height), 4);
        Put(b, 26, 1, 2);
        Put(b, 28, bits, 2);
        Put(b, 30, compression, 4);
        Put(b, 46, colours, 4);
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), rows.begin(), rows.end());
        return b;
    }
};

// A palette of n entries; entry i is (blue i, green 2i, red 3i).
Bytes Palette(int n) {
    Bytes p;
    for (int i = 0; i < n; ++i) {
        // The fourth byte of an entry is the reserved one. Larger entries wrap at 256: entry 255
        // is blue 255, green 254, red 253. Rgb casts in the same way, so the two still agree.
        p.insert(p.end(), {static_cast<BYTE>(i), static_cast<BYTE>(2 * i), static_cast<BYTE>(3 * i), 0});
    }
    return p;
}

// The top-down RGB pixel of palette entry i.
Bytes Rgb(int i) { return {static_cast<BYTE>(3 * i), static_cast<BYTE>(2 * i), static_cast<BYTE>(i)}; }

// A picture in top-down RGB of width x height: four coloured quarters. With
// quarters of 16 x 16 pixels each JPEG block is of one colour, which the
// JPEG keeps closely but where two colours meet.
Bytes Quarters(int width, int height) {
    const BYTE colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row half adds 0 or 2 and the column half 0 or 1, giving red top left, green top
            // right, blue bottom left and yellow bottom right. Four different colours make a
            // flipped or mirrored picture show up.
            const BYTE* c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            rgb.insert(rgb.end(), c, c + 3);
        }
    }
    return rgb;
}

// The largest difference between two pictures of four quarters, away from
// where the quarters meet (two pixels on each side).
int MaxDifference(const BYTE* a, const BYTE* b, int width, int height) {
    int most = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // 2 * x + 1 - width is twice the distance of the pixel's centre from the middle. For
            // width 32, columns 14 to 17 give -3, -1, 1 and 3 and are skipped, while column 13
            // gives -5 and is compared.
            if (std::abs(2 * x + 1 - width) <= 4 || std::abs(2 * y + 1 - height) <= 4) continue;
            for (int i = 0; i < 3; ++i) {
                // Channels are compared by position, so both pictures must have the same row order
                // and the same channel order.
                const size_t at = (static_cast<size_t>(y) * width + x) * 3 + i;
                most = std::max(most, std::abs(a[at] - b[at]));
            }
        }
    }
    return most;
}

TEST(Bmp, WrittenLayoutAndReadBack) {
    // Written as it lies in the buffer: the first row of a DIB-order buffer
    // is the bottom row of the picture.
    const Bytes dib = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2, blue-green-red
    const std::string path = PathOf("two.bmp");
    CBmpFile writer;
    ASSERT_TRUE(writer.Write(path.c_str(), dib.data(), 2, 2));
    EXPECT_STREQ(writer.ErrorText(), "OK");
    const Bytes file = ReadBytes(path);
    // 54 header bytes plus two rows of 8: each row has 6 bytes of pixels and 2 of padding.
    ASSERT_EQ(file.size(), 70u);
    const Bytes header(file.begin(), file.begin() + 54);
    Bytes expected(54);
    expected[0] = 'B';
    expected[1] = 'M';
    Put(expected, 2, 70, 4);
    Put(expected, 10, 54, 4);
    Put(expected, 14, 40, 4);
    Put(expected, 18, 2, 4);
    Put(expected, 22, 2, 4);
    Put(expected, 26, 1, 2);
    Put(expected, 28, 24, 2);
    // Comparing the whole header also requires every field not set above to be zero.
    EXPECT_EQ(header, expected);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));

    // Read back as top-down RGB.
    CBmpFile reader;
    int w = 0, h = 0;
    BYTE* rgb = reader.Read(path.c_str(), &w, &h);
    ASSERT_NE(rgb, nullptr) << reader.ErrorText().GetString();
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // The top row is the second one in the file, 7 to 12, so it comes first here. Swapping blue
    // and red turns its first pixel 7, 8, 9 into 9, 8, 7, and the padding is gone.
    EXPECT_EQ(Bytes(rgb, rgb + 12), (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    // The buffer from Read belongs to the caller and is released with free, not delete.
    std::free(rgb);
}

TEST(Bmp, PaletteBits) {
    struct Case {
        uint16_t bits;
        uint32_t colours;
        int width;
        Bytes row;  // one row, padded
        std::vector<int> indices;
    };
    // Pixels are packed from the high bits down. At 1 bit, 10110000 gives eight indices and the
    // next byte's top two bits give 0 and 1; at 4 bits, 0x5F gives 5 and then 15. The widths 10
    // and 3 end inside a byte, so the leftover bits must be ignored.
    const Case cases[] = {
        {1, 0, 10, {0b10110000, 0b01000000, 0, 0}, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {4, 0, 3, {0x5F, 0x20, 0, 0}, {5, 15, 2}},
        // Colours-used 0 means 256 entries: the last is there.
        {8, 0, 2, {255, 7, 0, 0}, {255, 7}},
        {8, 16, 2, {15, 0, 0, 0}, {15, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Bmp bmp;
        bmp.bits = c.bits;
        bmp.width = c.width;
        bmp.colours = c.colours;
        // A colour count of 0 calls for the full palette of the depth: 2, 16 or 256 entries.
        bmp.palette = Palette(c.colours ? static_cast<int>(c.colours) : 1 << c.bits);
        bmp.rows = c.row;
        const std::string path = PathOf("palette.bmp");
        WriteBytes(path, bmp.Build());
        CBmpFile reader;
        int w = 0, h = 0;
        BYTE* rgb = reader.Read(path.c_str(), &w, &h);
        ASSERT_NE(rgb, nullptr) << reader.ErrorText().GetString();
        Bytes expected;
        for (int i : c.indices) {
            const Bytes p = Rgb(i);
            expected.insert(expected.end(), p.begin(), p.end());
        }
        EXPECT_EQ(Bytes(rgb, rgb + 3 * w), expected);
        std::free(rgb);
    }
}

TEST(Bmp, MalformedFilesAreRefused) {
    // A well-formed file of one row: two 24-bit pixels take 6 bytes, padded to 8. Each case
    // changes only what it is about, so the expected error can be traced to that change.
    const auto base = [] {
        Bmp b;
        b.rows = Bytes(8, 0);
        return b;
    };
    struct Case {
        const char* what;
        Bmp bmp;
        const char* error;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change, const char* error) {
        Bmp b = base();
        change(b);
        cases.push_back({what, b, error});
    };
    add("compressed", [](Bmp& b) { b.compression = 1; }, "This is a compressed file.");
    add("negative height", [](Bmp& b) { b.height = -1; }, "Not a valid BMP File");
    add("zero width", [](Bmp& b) { b.width = 0; }, "Not a valid BMP File");
    // 2^30 by 2^30 pixels overflows 32-bit arithmetic, where the product would wrap to 0 and look
    // like a small picture.
    add("huge", [](Bmp& b) { b.width = b.height = 0x40000000; }, "Not a valid BMP File");
    // 16000 x 16000 x 3 is 768,000,000 bytes, which still fits in a signed 32-bit integer, so an
    // overflow check alone would not refuse it; a limit on the size has to.
    add("wide and high", [](Bmp& b) { b.width = b.height = 16000; }, "Not a valid BMP File");
    add("32 bits", [](Bmp& b) { b.bits = 32; }, "Not a valid BMP File");
    add("longer header", [](Bmp& b) { b.infoSize = 108; }, "Not a valid BMP File");
    add("data inside the palette", [](Bmp& b) {
        b.bits = 8;
        b.colours = 4;
        b.palette = Palette(4);
        // The four entries occupy bytes 54 to 69, so pixel data starting at 60 would overlap them.
        b.dataOffset = 60;
    }, "Corrupt palette");
    add("more colours than bits", [](Bmp& b) {
        b.bits = 1;
        b.colours = 3;
        b.palette = Palette(3);
    }, "Corrupt palette");
    add("index past the palette", [](Bmp& b) {
        b.bits = 8;
        b.colours = 2;
        b.palette = Palette(2);
        // With two entries, index 1 is the last valid one and index 2 the first past the end.
        b.rows = {1, 2, 0, 0};
    }, "Corrupt palette");
    // Three rows need 24 bytes and the file holds 8.
    add("rows missing", [](Bmp& b) { b.height = 3; }, "Read Error");
    add("data past the end", [](Bmp& b) { b.dataOffset = 1 << 20; }, "Read Error");
    // The colour count stays 0, so 256 entries or 1024 bytes are expected and only 12 are there. A
    // short palette reports "Read Error!" with the exclamation mark, as a short header does below;
    // missing pixel rows report it without.
    add("palette cut short", [](Bmp& b) {
        b.bits = 8;
        b.palette = Palette(3);
        b.rows.clear();
    }, "Read Error!");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("bad.bmp");
        WriteBytes(path, c.bmp.Build());
        CBmpFile reader;
        // Starting from -1 proves that a failed Read sets both sizes to 0 and does not merely
        // leave them alone.
        int w = -1, h = -1;
        EXPECT_EQ(reader.Read(path.c_str(), &w, &h), nullptr);
        EXPECT_STREQ(reader.ErrorText(), c.error);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }

    // Both files are shorter than the headers. The wrong signature is reported as such in spite of
    // that, while a right signature followed by too few bytes is a read error.
    const struct {
        Bytes bytes;
        const char* error;
    } raw[] = {{{'B', 'A', 0, 0}, "Not a valid BMP File"}, {{'B', 'M', 1, 2, 3}, "Read Error!"}};
    for (const auto& r : raw) {
        SCOPED_TRACE(r.error);
        const std::string path = PathOf("raw.bmp");
        WriteBytes(path, r.bytes);
        CBmpFile reader;
        int w, h;
        EXPECT_EQ(reader.Read(path.c_str(), &w, &h), nullptr);
        EXPECT_STREQ(reader.ErrorText(), r.error);
    }
    CBmpFile reader;
    int w, h;
    const std::string missing = PathOf("missing.bmp");
    EXPECT_EQ(reader.Read(missing.c_str(), &w, &h), nullptr);
    EXPECT_EQ(reader.ErrorText(), CString("Can't open file for reading :\n") + missing.c_str());
}

// The quality a JPEG file was written with, from its first quantisation
// table (libjpeg scales the standard table linearly from quality 50 up).
int JpegQuality(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a fatal error, so this helper is only for
    // files known to be valid JPEGs.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Read before the destroy call, since the table belongs to the decompressor. At quality 75 the
    // scale is 50%, so this entry is 8, and 8 * 100 / 16 = 50 leads back to (200 - 50) / 2 = 75.
    const int first = info.quant_tbl_ptrs[0]->quantval[0];
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    // The standard luminance table starts with 16; quality q >= 50 scales
    // it by (200 - 2q) / 100.
    return (200 - first * 100 / 16) / 2;
}

TEST(Picture, PhotoFieldToBitmapAndBack) {
    // PC to device: a BMP file becomes a colour JPEG of quality 75.
    const int width = 32, height = 32;
    const Bytes rgb = Quarters(width, height);
    Bytes dib;
    // Builds the DIB order that CBmpFile::Write and CPicture use, with the bottom row first and
    // blue before red. A row of 32 pixels is 96 bytes, already a multiple of 4, so no padding
    // arises.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const BYTE* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            dib.insert(dib.end(), {p[2], p[1], p[0]});
        }
    }
    const std::string pcFile = PathOf("pc.bmp");
    CBmpFile writer;
    ASSERT_TRUE(writer.Write(pcFile.c_str(), dib.data(), width, height));

    CPicture fromPc;
    fromPc.ReadBmp(pcFile.c_str());
    ASSERT_NE(fromPc.Pixels(), nullptr);
    EXPECT_EQ(fromPc.m_nWidth, width);
    EXPECT_EQ(fromPc.m_nHeight, height);
    EXPECT_EQ(Bytes(fromPc.Pixels(), fromPc.Pixels() + dib.size()), dib);
    const std::string deviceFile = PathOf("device.jpg");
    ASSERT_TRUE(fromPc.WriteJpeg(deviceFile.c_str(), 1));
    EXPECT_EQ(JpegQuality(deviceFile), PICTURE_JPEG_QUALITY);
    // The held picture is still the same, in DIB order.
    EXPECT_EQ(Bytes(fromPc.Pixels(), fromPc.Pixels() + dib.size()), dib);

    // Device to PC: the JPEG becomes a 24-bit BMP with the same picture.
    CPicture fromDevice;
    fromDevice.ReadJpeg(deviceFile.c_str());
    ASSERT_NE(fromDevice.Pixels(), nullptr);
    ASSERT_EQ(fromDevice.m_nWidth, width);
    ASSERT_EQ(fromDevice.m_nHeight, height);
    // Both sides are in DIB order here. JPEG is lossy, so the pixels are compared within a
    // tolerance and not for equality.
    EXPECT_LE(MaxDifference(fromDevice.Pixels(), dib.data(), width, height), 12);
    const std::string backFile = PathOf("back.bmp");
    ASSERT_TRUE(fromDevice.WriteBmp(backFile.c_str()));
    CBmpFile reader;
    int w = 0, h = 0;
    BYTE* back = reader.Read(backFile.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    // Read returns top-down RGB, so this comparison is with rgb and not with dib.
    EXPECT_LE(MaxDifference(back, rgb.data(), width, height), 12);
    std::free(back);
}

TEST(Picture, GreyJpeg) {
    // At 16 x 16 each quarter is 8 x 8, exactly one block of a grey JPEG, so its colour is kept
    // closely.
    const Bytes rgb = Quarters(16, 16);
    const std::string path = PathOf("grey.jpg");
    ASSERT_TRUE(EncodeJpegFile(path.c_str(), rgb.data(), 16, 16, 0, 75));
    int w = 0, h = 0;
    BYTE* decoded = DecodeJpegFile(path.c_str(), &w, &h);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    // Grey comes back as three equal channels per pixel. The pixel checked after the loop is in
    // row 2, column 2, inside the red quarter, where the weighted sum is about 80.8.
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(decoded[3 * i], decoded[3 * i + 1]) << i;
        ASSERT_EQ(decoded[3 * i], decoded[3 * i + 2]) << i;
    }
    // The red quarter: 0.299 * 200 + 0.587 * 30 + 0.114 * 30.
    EXPECT_NEAR(decoded[3 * (2 * 16 + 2)], 80, 6);
    std::free(decoded);
}

// A CMYK JPEG, which has no RGB rows to give.
void WriteCmykJpeg(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Derives the file's colour space from in_color_space, so that field has to be set first; CMYK
    // input is then stored as CMYK.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    BYTE row[8 * 4] = {};
    while (info.next_scanline < info.image_height) {
        // libjpeg takes an array of row pointers, and r serves as an array of one. The same zeroed
        // row is written each time, and the library advances next_scanline, which ends the loop.
        JSAMPROW r = row;
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Writes out the remaining data and the end marker, so it has to come before the file is
    // closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

TEST(Picture, DamagedJpegIsRefused) {
    const Bytes rgb = Quarters(16, 16);
    const std::string good = PathOf("good.jpg");
    ASSERT_TRUE(EncodeJpegFile(good.c_str(), rgb.data(), 16, 16, 1, 75));
    const Bytes jpeg = ReadBytes(good);

    Bytes huge(jpeg);
    // The frame header's height and width (after FF C0, length and
    // precision) set to 65000 x 65000, past the limits.
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // JPEG stores these numbers high byte first: 0xFDE8 is 65000. Offsets 5 and 6 from the
            // marker hold the height, 7 and 8 the width.
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    }
    const std::string cmyk = PathOf("cmyk.jpg");
    WriteCmykJpeg(cmyk);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"not a JPEG", Bytes(64, 0x41)},
        {"cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 40)},
        {"empty", {}},
        {"huge", huge},
        {"CMYK", ReadBytes(cmyk)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("damaged.jpg");
        WriteBytes(path, c.bytes);
        int w = -1, h = -1;
        EXPECT_EQ(DecodeJpegFile(path.c_str(), &w, &h), nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        // The same file through CPicture: a failed read leaves no pixels, and writing without
        // pixels must return false and create nothing. The check after the loop covers all the
        // cases at once.
        CPicture picture;
        picture.ReadJpeg(path.c_str());
        EXPECT_EQ(picture.Pixels(), nullptr);
        EXPECT_FALSE(picture.WriteBmp(PathOf("none.bmp").c_str()));
    }
    EXPECT_FALSE(Exists(PathOf("none.bmp")));
}

TEST(Picture, FailedWritesLeaveNoFile) {
    const Bytes rgb = Quarters(64, 64);
    const std::string bmp = PathOf("full.bmp");
    const std::string jpg = PathOf("full.jpg");
    // The disk fills after the first write.
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL, 1, 1000);
    // The first write succeeds, so a file has already been started when the error comes. Both
    // writers have to remove that partial file themselves, which the Exists checks confirm.
    CBmpFile writer;
    EXPECT_FALSE(writer.Write(bmp.c_str(), rgb.data(), 64, 64));
    EXPECT_STREQ(writer.ErrorText(), "fwrite error\nGiving up");
    EXPECT_FALSE(EncodeJpegFile(jpg.c_str(), rgb.data(), 64, 64, 1, 75));
    plat::ClearFileFaults();
    EXPECT_FALSE(Exists(bmp));
    EXPECT_FALSE(Exists(jpg));
}

TEST(Picture, RowOrder) {
    Bytes rows = {1, 1, 2, 2, 3, 3};
    // The width here is in bytes: three rows of 2 bytes, where the outer rows change places and
    // the middle one stays.
    ASSERT_TRUE(FlipRowsVertically(rows.data(), 2, 3));
    EXPECT_EQ(rows, (Bytes{3, 3, 2, 2, 1, 1}));
    Bytes pixels = {1, 2, 3, 4, 5, 6};
    // Here the width counts pixels of 3 bytes, so 2 x 1 covers all six bytes; green stays in
    // place.
    ASSERT_TRUE(SwapRedBlue(pixels.data(), 2, 1));
    EXPECT_EQ(pixels, (Bytes{3, 2, 1, 6, 5, 4}));
    // A null buffer is refused with false by both helpers.
    EXPECT_FALSE(FlipRowsVertically(nullptr, 2, 3));
    EXPECT_FALSE(SwapRedBlue(nullptr, 2, 1));
}

}  // namespace
