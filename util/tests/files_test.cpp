// Expanding, copying, choosing and listing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/file_faults.h"
#include "plat/ui.h"
#include "qsutil/files.h"
#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "support/string_libraries.h"
#include "support/szdd_writer.h"
#include "support/util_test.h"
#include "win/errors.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::ReadBytes;
using qsutil_test::SzddCompress;

std::string S(const CString& s) { return std::string(s); }

// Binary mode keeps line ends and null bytes as given. An existing file is replaced, and the
// stream is closed before the function returns.
void WriteBytes(const std::string& hostPath, const std::string& bytes) {
    std::ofstream(hostPath, std::ios::binary) << bytes;
}

// Reads the text of the most recent error, so it has to run before another call can replace that
// error.
std::string LastErrorText() {
    CString text;
    GetLastQuenErrorString(text);
    return S(text);
}

// Each test gets its own folder and a headless user interface: answers to boxes and dialogs are
// queued beforehand, and the calls made are recorded for checking. The functions under test
// receive Windows paths from W, while the checks open the same files through host paths from
// dir_.File.
class Files : public testing::Test {
protected:
    void SetUp() override {
        qsutil_test::UseStringLibraries();
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        SetLastQuenError(0);
    }
    // Faults and scripted answers live outside the fixture, so one left unused would otherwise
    // reach the next test.
    void TearDown() override {
        plat::ClearFileFaults();
        plat::ui::script::Reset();
    }
    std::string W(const std::string& name) const { return dir_.windows + "\\" + name; }
    Folder dir_{"files"};
};

// Stored files that carry the SZDD signature are expanded, others are copied byte for byte.
TEST_F(Files, ExpandsCompressedFilesAndCopiesPlainOnes) {
    std::string data;
    // The numbers repeat every 97 records and every third record ends in a tab, which gives many
    // repeats to compress. The null bytes added next make sure that nothing treats the data as a
    // text that ends at a null.
    for (int i = 0; i < 5000; ++i) data += "record " + std::to_string(i % 97) + (i % 3 ? "\r\n" : "\t");
    data += std::string(1000, '\0');
    const std::string compressed = SzddCompress(data);
    // Makes sure the input really contains back references. Data stored mostly as literals would
    // leave that part of the expansion untested.
    ASSERT_LT(compressed.size(), data.size() / 2);
    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        {"data.tx_", compressed},
        {"plain.txt", "not compressed\r\n"},
        {"empty.tx_", SzddCompress("")},
    };
    for (const auto& c : cases) {
        WriteBytes(dir_.File(c.name), c.stored);
        // The target already exists and is longer than some results, so leftover bytes would show
        // if it were not cut to the new length.
        WriteBytes(dir_.File("out.txt"), "an older file, longer than some of the new ones");
        EXPECT_EQ(UnCompressFile(W(c.name).c_str(), W("out.txt").c_str()), RRET_SUCCESS) << c.name;
        // An SZDD header is 14 bytes. A stored file that has the signature and is longer than that
        // must expand to data, one with the header alone to nothing, and a plain file must come
        // out as it went in.
        EXPECT_EQ(ReadBytes(dir_.File("out.txt")),
                  c.stored.compare(0, 4, "SZDD") == 0 ? (c.stored.size() > 14 ? data : "") : c.stored)
            << c.name;
    }
}

// Checks that a failed expansion has the right error code, leaves an existing target as it was and
// leaves no partial or temporary file behind.
TEST_F(Files, DamagedOrMissingFilesAreErrors) {
    const std::string good = SzddCompress("The quick brown fox jumps over the lazy dog. The quick brown fox.");
    std::string longer = good;
    // Byte 10 is the low byte of the length in the header. The text has 65 bytes, so this copy
    // announces 66 and the shorter one 64, with no carry into the next byte.
    longer[10] = static_cast<char>(longer[10] + 1);  // announces one byte more than it holds
    std::string shorter = good;
    shorter[10] = static_cast<char>(shorter[10] - 1);
    std::string badMethod = good;
    // Byte 8 names the compression method.
    badMethod[8] = 'Q';
    // Dropping five bytes cuts into the compressed data, while keeping only 12 cuts into the
    // 14-byte header itself.
    const struct {
        const char* name;
        std::string stored;
    } damaged[] = {
        {"truncated", good.substr(0, good.size() - 5)},
        {"header only", good.substr(0, 12)},
        {"too long", longer},
        {"too short", shorter},
        {"unknown method", badMethod},
    };
    for (const auto& c : damaged) {
        WriteBytes(dir_.File("in.tx_"), c.stored);
        SetLastQuenError(0);
        EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W("out.txt").c_str()), RRET_FAILURE) << c.name;
        EXPECT_EQ(GetLastQuenError(), QERR_EXPAND) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt"))) << c.name;  // nothing half-written
    }

    // A damaged source leaves the file it was to replace as it was; a file
    // expanded onto itself is refused and kept.
    WriteBytes(dir_.File("out.txt"), "the good copy");
    // This time the target already exists, so the source has to be checked before the old contents
    // are given up.
    WriteBytes(dir_.File("in.tx_"), good.substr(0, good.size() - 5));
    EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W("out.txt").c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_EXPAND);
    EXPECT_EQ(ReadBytes(dir_.File("out.txt")), "the good copy");
    WriteBytes(dir_.File("in.tx_"), good);
    // Windows file names ignore case, so both spellings mean the source itself. Comparing the two
    // paths as exact texts would miss the second.
    for (const char* target : {"in.tx_", "IN.TX_"}) {
        EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W(target).c_str()), RRET_FAILURE) << target;
        EXPECT_EQ(GetLastQuenError(), QERR_EXPANDED_CREATE);
        EXPECT_EQ(ReadBytes(dir_.File("in.tx_")), good);
    }
    EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W("out.txt").c_str()), RRET_SUCCESS);
    EXPECT_EQ(ReadBytes(dir_.File("out.txt")), "The quick brown fox jumps over the lazy dog. The quick brown fox.");
    // With the target removed, only in.tx_ should remain. A second file would be a leftover from
    // one of the runs above.
    std::filesystem::remove(dir_.File("out.txt"));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.host)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "nothing left beside the target";

    // Each stage has its own code: opening the source, creating the target, and the expansion
    // itself, which includes a failed write.
    EXPECT_EQ(UnCompressFile(W("missing.tx_").c_str(), W("out.txt").c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_COMPRESSED_OPEN);
    EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W("no\\such\\out.txt").c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_EXPANDED_CREATE);
    // The fault hits a write during the expansion, after the source has proved readable. The
    // unfinished target must not stay.
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL);
    EXPECT_EQ(UnCompressFile(W("in.tx_").c_str(), W("out.txt").c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_EXPAND);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.txt")));
}

// Goes through the causes of a failed copy and the message each one leaves as the last error.
TEST_F(Files, CopyFailuresBecomeReadableTexts) {
    WriteBytes(dir_.File("a.txt"), "a");
    // Also prepares the table: b.txt has to exist for the case that fails because the target is
    // already there.
    EXPECT_EQ(QuenCopyFile("Copy", W("a.txt").c_str(), W("b.txt").c_str(), win::TRUE, nullptr, nullptr), RRET_SUCCESS);
    EXPECT_EQ(ReadBytes(dir_.File("b.txt")), "a");

    struct Case {
        const char* what;
        std::string source, target;
        win::DWORD fault;  // injected into the copy, else a real failure
        std::string text;
    };
    // The first three cases fail by themselves and the last two through an injected fault. The
    // missing folder is named without the file but with its backslash, and the disk errors take
    // the drive letter from the target path.
    const Case cases[] = {
        {"missing source", W("none.txt"), W("c.txt"), 0, "File does not exists\n" + W("none.txt")},
        {"missing folder", W("a.txt"), W("sub\\c.txt"), 0, "Folder does not exists\n" + W("sub\\")},
        {"exists", W("a.txt"), W("b.txt"), 0, "Could not copy file 'A' to file 'B'"},
        {"disk full", W("a.txt"), "C:\\c.txt", win::ERROR_DISK_FULL, "Disk full error in drive C:"},
        {"disk corrupt", W("a.txt"), "C:\\c.txt", win::ERROR_DISK_CORRUPT, "Disk corrupt error in drive C:"},
    };
    for (const Case& c : cases) {
        if (c.fault) plat::InjectFileFault(plat::FileOp::Copy, c.fault);
        SetLastQuenError(0);
        // Only this case passes display names, which then stand in the message in place of the
        // paths.
        const bool named = std::string(c.what) == "exists";
        EXPECT_EQ(QuenCopyFile("Copy", c.source.c_str(), c.target.c_str(), win::TRUE, named ? "A" : nullptr,
                               named ? "B" : nullptr),
                  RRET_FAILURE)
            << c.what;
        // All causes share this code, so only the text tells them apart.
        EXPECT_EQ(GetLastQuenError(), QERR_CUSTOM_TEXT) << c.what;
        EXPECT_EQ(LastErrorText(), c.text) << c.what;
    }
    EXPECT_TRUE(plat::ui::Calls().empty());  // no box for any of these
}

// A drive that is not ready is the one copy failure here that asks the user, and the copy is
// repeated for as long as the answer is Retry.
TEST_F(Files, ADriveThatIsNotReadyAsksRetryOrCancel) {
    WriteBytes(dir_.File("a.txt"), "a");
    // Retry twice, then Cancel: three attempts, then the general text.
    plat::InjectFileFault(plat::FileOp::Copy, win::ERROR_NOT_READY, 0, 3);
    // The answers are queued before the call because the call runs the whole loop itself and takes
    // them in order.
    plat::ui::script::AnswerMessageBox(win::IDRETRY);
    plat::ui::script::AnswerMessageBox(win::IDRETRY);
    plat::ui::script::AnswerMessageBox(win::IDCANCEL);
    const std::string target = "F:\\backup\\a.txt";
    EXPECT_EQ(QuenCopyFile("Backup", W("a.txt").c_str(), target.c_str(), win::FALSE, "a.txt", nullptr), RRET_FAILURE);
    // The source appears under the display name passed in. No name was given for the target, so
    // its full path is used.
    EXPECT_EQ(LastErrorText(), "Could not copy file 'a.txt' to file '" + target + "'");
    const auto calls = plat::ui::Calls();
    // One box for each failed attempt: the three injected faults match two retries and the cancel.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.text, "Drive F: is not ready");
        EXPECT_EQ(call.caption, "Backup");
        EXPECT_EQ(call.style, win::MB_RETRYCANCEL | win::MB_ICONINFORMATION);
    }

    // A Retry after the drive became ready copies.
    plat::ui::ClearCalls();
    // Without a count the fault strikes once, so the first attempt fails and the second copies.
    plat::InjectFileFault(plat::FileOp::Copy, win::ERROR_NOT_READY);
    plat::ui::script::AnswerMessageBox(win::IDRETRY);
    EXPECT_EQ(QuenCopyFile("Backup", W("a.txt").c_str(), W("z.txt").c_str(), win::FALSE, nullptr, nullptr),
              RRET_SUCCESS);
    EXPECT_EQ(plat::ui::Calls().size(), 1u);
    EXPECT_EQ(ReadBytes(dir_.File("z.txt")), "a");
}

// Names sort by byte value and without regard to language: A is 41, B 42, the underscore 5F and a
// 61 in hex. Two of the names differ only in case, so the host folder has to keep them apart.
TEST_F(Files, ListsFilesOnlyInByteOrder) {
    for (const char* name : {"a.txt", "B.txt", "A.TXT", "_x"}) WriteBytes(dir_.File(name), "");
    // A folder among the files, which must not be listed.
    std::filesystem::create_directory(dir_.File("sub"));
    CStringArray names;
    // An entry from before, which must be gone afterwards: the list is replaced and not added to.
    names.Add("old");
    EXPECT_EQ(GetFilesInDir(dir_.windows.c_str(), names, win::TRUE), RRET_SUCCESS);
    std::vector<std::string> got;
    for (int i = 0; i < names.GetSize(); ++i) got.push_back(S(names[i]));
    EXPECT_EQ(got, (std::vector<std::string>{"A.TXT", "B.txt", "_x", "a.txt"}));

    Folder empty("empty");
    // Success with no files still empties the array, unlike the failure below.
    EXPECT_EQ(GetFilesInDir(empty.windows.c_str(), names, win::TRUE), RRET_SUCCESS);
    EXPECT_EQ(names.GetSize(), 0);

    // A missing folder fails without an error number of its own: the last
    // error stays as it was, and so does the array.
    names.Add("kept");
    // A value set beforehand shows both ways of going wrong: clearing the last error and setting a
    // new one.
    SetLastQuenError(0x3601);
    EXPECT_EQ(GetFilesInDir(W("missing").c_str(), names, win::TRUE), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), 0x3601u);
    EXPECT_EQ(names.GetSize(), 1);
}

// Checks the results of the dialogs together with what was asked of them: owner, caption and
// flags, as recorded by the headless interface.
TEST_F(Files, FileDialogsAndTheFolderPicker) {
    // A made-up handle that is only compared. The dialogs below are given no parent, so they must
    // take this current window as their owner.
    const auto owner = reinterpret_cast<win::HWND>(0x4242);
    SetCurrentWindow(owner);
    CStringArray files;
    files.Add("old");
    plat::ui::script::AnswerFileDialog(std::string("C:\\My Documents\\backup.vvx"));
    EXPECT_EQ(QuenDoFileDialog(files, nullptr, "vvx", "Backup (*.vvx)|*.vvx||", "Restore", nullptr, win::TRUE,
                               win::TRUE, nullptr, win::OFN_FILEMUSTEXIST),
              RRET_SUCCESS);
    ASSERT_EQ(files.GetSize(), 1);
    EXPECT_EQ(S(files[0]), "C:\\My Documents\\backup.vvx");
    // Cancelled: 4 and an empty array.
    EXPECT_EQ(QuenDoFileDialog(files, nullptr, "vvx", "", "", "C:\\", win::FALSE, win::TRUE, "x.vvx", 0),
              RRET_UNCHANGED);
    // No answer was queued for the second dialog, which counts as Cancel. The path from the first
    // dialog must not survive it.
    EXPECT_EQ(files.GetSize(), 0);
    auto calls = plat::ui::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].owner, owner);
    EXPECT_EQ(calls[0].caption, "Restore");
    EXPECT_EQ(calls[0].style, win::OFN_FILEMUSTEXIST | 0x200u);  // multiple selection asked for
    EXPECT_EQ(calls[1].style, 0u);                                // never in a save dialog

    // Several files chosen: every path, in order; without multiple
    // selection the dialog takes one.
    for (const win::BOOL multiple : {win::TRUE, win::FALSE}) {
        // Both rounds offer the same two paths, so the difference in the result comes from the
        // multiple flag alone.
        plat::ui::script::AnswerFileDialog(std::vector<std::string>{"C:\\a.vvx", "D:\\b\\c.vvx"});
        EXPECT_EQ(QuenDoFileDialog(files, nullptr, "vvx", "", "", nullptr, win::TRUE, multiple, nullptr, 0),
                  RRET_SUCCESS);
        ASSERT_EQ(files.GetSize(), multiple ? 2 : 1);
        EXPECT_EQ(S(files[0]), "C:\\a.vvx");
        if (multiple) { EXPECT_EQ(S(files[1]), "D:\\b\\c.vvx"); }
    }

    // The id forms: a text that does not load is refused before any dialog.
    plat::ui::ClearCalls();
    SetLastQuenError(0);
    EXPECT_EQ(QuenDoFileDialog(files, nullptr, 0x1014u, 0x1014u, "t", nullptr, win::TRUE, win::FALSE, nullptr, 0),
              RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_STRING_ID);
    // Here the first two ids are others and the one that does not load is the caption, so that
    // position is checked too.
    EXPECT_EQ(QuenDoFileDialog(files, nullptr, 0x1001u, 0x1001u, 0x1014u, nullptr, win::TRUE, win::FALSE, nullptr, 0),
              RRET_FAILURE);
    EXPECT_TRUE(plat::ui::Calls().empty());

    CString folder("unchanged");
    // Again no answer is queued. A cancelled folder picker keeps the caller's text, whereas a
    // cancelled file dialog empties its array.
    EXPECT_EQ(QuenBrowseForFolder(folder, nullptr, "Backup folder", "C:\\"), RRET_UNCHANGED);
    EXPECT_EQ(S(folder), "unchanged");
    plat::ui::script::AnswerFolder(std::string("C:\\Backups"));
    EXPECT_EQ(QuenBrowseForFolder(folder, nullptr, "Backup folder", "C:\\"), RRET_SUCCESS);
    EXPECT_EQ(S(folder), "C:\\Backups");
    calls = plat::ui::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].owner, owner);
    EXPECT_EQ(calls[1].caption, "Backup folder");
    // The current window is kept outside the fixture, so the made-up handle would otherwise become
    // the owner of later boxes.
    ClearCurrentWindow();
}

}  // namespace
