// Writes the seeds of the utility library's text targets with its own
// writers: qsutil-seeds <fuzz/corpus>. Ink notes, attachment lists, device
// escapes and mail headers made from texts of the shapes users write:
// several lines, double-byte characters, blanks, separators and empty
// parts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qsutil/attachment.h"
#include "qsutil/inknote.h"
#include "qsutil/mailtext.h"
#include "qsutil/sjis.h"
#include "seed_files.h"

using seeds::Save;
using seeds::Slurp;

namespace {

// Every text goes through every writer in main, and its position becomes the number in the seed
// names (w0, w1 and so on), so a text inserted in the middle renames the seeds of all later ones.
const char* const kTexts[] = {
    "Meeting at ten",
    "Line one\r\nLine two\r\n\r\nLast",
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67",  // double-byte text
    "Mixed \x83\x65\x83\x58\x83\x67 and \\ backslash\r\n\xb1\xb2\xb3 half-width",
    "",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];
    int n = 0;
    for (const char* text : kTexts) {
        const std::string name = "w" + std::to_string(n++);
        // Nine bytes per text byte cover the worst case, a one-byte run between line breaks. The
        // 14 bytes of the first text give 14 * 9 + 16 = 142, and the empty text still gets 16.
        std::vector<char> note(std::string(text).size() * 9 + 16);
        // Goes in as the capacity and comes back as the length written, so only that part of the
        // buffer is saved.
        win::DWORD size = static_cast<win::DWORD>(note.size());
        if (CharToInkNote(CString(text), note.data(), size) == 1)
            Save(corpus / "qsutil_inknote", name, std::string(note.data(), size));
        for (int flag = 0; flag <= 1; ++flag) {
            win::UINT pairs = 0;
            Save(corpus / "qsutil_escapes", name + "_" + std::to_string(flag), EncodeVEscapes(text, flag, pairs));
        }
        // The three header writers share this string, so each result is saved before the next
        // writer runs, and only when that writer returned 1.
        CString header;
        if (EncodeToVFormat(text, header) == 1) Save(corpus / "qsutil_mail_header", name + "_v", header.GetString());
        if (ConvertToRFC1468(text, header) == 1) Save(corpus / "qsutil_mail_header", name + "_jis", header.GetString());
        if (ConvertToRFC1522(text, header) == 1) Save(corpus / "qsutil_mail_header", name + "_word", header.GetString());
    }

    struct Entry {
        int number;
        bool remove;
        const char *first, *second, *path;
    };
    // The second list mixes a deleted entry, double-byte names, a path with a blank, empty names
    // and a gap in the numbers.
    const std::vector<std::vector<Entry>> lists = {
        {{1, false, "photo.jpg", "Photo", "C:\\Data\\photo.jpg"}},
        {{1, true, "a.txt", "", "C:\\Temp\\a.txt"}, {2, false, "\x83\x65.bmp", "\x83\x65", "C:\\My Files\\\x83\x65.bmp"},
         {7, false, "", "second", "D:\\x"}},
    };
    // Counting restarts because these seeds go to another folder; the number only moves on when a
    // list was converted.
    n = 0;
    for (const auto& entries : lists) {
        CRAttachmentInfoArray list;
        for (const Entry& e : entries) {
            CRAttachmentInfo info;
            info.m_nNumber = e.number;
            info.m_bDelete = e.remove;
            info.m_strFirstName = e.first;
            info.m_strSecondName = e.second;
            info.m_strPath = e.path;
            list.Add(info);
        }
        CString text;
        if (AttachmentInfoToStr(list, text) == RRET_SUCCESS)
            Save(corpus / "qsutil_attachment", "w" + std::to_string(n++), text.GetString());
    }
    return 0;
}
