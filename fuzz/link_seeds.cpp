// Writes seeds of the link library's targets with its own writers:
// link-seeds <fuzz/corpus>. Pictures as the library writes them for the
// device (JPEG in colour and grey, 24-bit BMP) from the checked-in
// pictures; attachment lists as a record carries them, built from PC
// files of each kind; device texts with their escapes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "qsutil/attachment.h"
#include "seed_files.h"
#include "stethix/attachment.h"
#include "stethix/picture.h"
#include "stethix/textconv.h"
#include "win/heap.h"

using seeds::Save;
using seeds::Slurp;

namespace {

namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path corpus = argv[1];
    const seeds::ScratchRoot root;
    if (!root.Made()) return 1;
    const std::string& scratch = root.Path();
    const std::string dir = scratch;
    const auto win = [](const std::string& host) { return CString(plat::WindowsPath(host).c_str()); };

    // Pictures: each checked-in picture that reads (as BMP or as JPEG)
    // written back in every form.
    int n = 0;
    std::string photo;  // the first picture written as BMP
    for (const auto& entry : fs::directory_iterator(QS_FUZZ_CORPUS "/link_picture")) {
        CPicture picture;
        picture.ReadBmp(win(entry.path().string()));
        if (!picture.Pixels()) picture.ReadJpeg(win(entry.path().string()));
        if (!picture.Pixels()) continue;
        const std::string stem = "w" + std::to_string(n++);
        const std::string bmp = dir + "/" + stem + ".bmp", colour = dir + "/" + stem + ".jpg",
                          grey = dir + "/" + stem + "_grey.jpg";
        if (picture.WriteBmp(win(bmp))) {
            Save(corpus / "link_picture", stem + ".bmp", Slurp(bmp));
            if (photo.empty()) photo = bmp;
        }
        if (picture.WriteJpeg(win(colour), 1)) Save(corpus / "link_picture", stem + ".jpg", Slurp(colour));
        if (picture.WriteJpeg(win(grey), 0)) Save(corpus / "link_picture", stem + "_grey.jpg", Slurp(grey));
    }

    // Attachment lists from PC files: a text, a picture, a file the device
    // keeps as it is, one to delete once sent.
    std::ofstream(dir + "/note.txt", std::ios::binary) << "A note\r\nof two lines\r\n";
    std::ofstream(dir + "/data.bin", std::ios::binary) << std::string("\x00\x01\x02\x03", 4);
    if (!photo.empty()) fs::copy_file(photo, dir + "/photo.bmp");
    const std::vector<std::vector<const char*>> lists = {{"note.txt"}, {"photo.bmp", "data.bin"},
                                                         {"note.txt", "photo.bmp", "data.bin"}};
    win::HANDLE heap = win::HeapCreate(0, 0, 0);
    n = 0;
    for (const auto& files : lists) {
        if (photo.empty() && files.size() > 1) continue;
        CRAttachmentInfoArray infos;
        for (const char* file : files) {
            CRAttachmentInfo info;
            info.m_nNumber = 1;
            info.m_bDelete = file[0] == 'd';
            info.m_strFirstName = file;
            info.m_strSecondName = file;
            info.m_strPath = win(dir + "/" + file);
            infos.Add(info);
        }
        CString text;
        AttachmentInfoToStr(infos, text);
        CVorlenAttachmentArray list;
        win::BYTE* bytes = nullptr;
        win::DWORD length = 0;
        if (list.FromInfoText(text) && list.Encode(heap, &bytes, &length) && bytes)
            Save(corpus / "link_attachment", "w" + std::to_string(n++),
                 std::string(reinterpret_cast<const char*>(bytes), length));
    }
    win::HeapDestroy(heap);

    // Device texts: escapes of both forms.
    const char* const texts[] = {"Plain", "Two\r\nlines\r\nand a lone\rCR", "\x83\x65\x83\x58\x83\x67 \\ & ~",
                                 "\x1b$B$3$s$K$A$O\x1b(B"};
    n = 0;
    CVTextConv conv;
    for (const char* text : texts) {
        for (int flag = 0; flag <= 1; ++flag) {
            char* encoded = nullptr;
            int pairs = 0;
            if (conv.EncodeEscapes(text, &encoded, flag, &pairs) && encoded)
                Save(corpus / "link_textconv", "w" + std::to_string(n++), encoded);
            std::free(encoded);
        }
    }
    return 0;
}
