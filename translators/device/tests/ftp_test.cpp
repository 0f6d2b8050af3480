// The file-type applications against the simulated device: listing,
// fetching, sending, deleting and the user's cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ntethix_test/line.h"
#include "support/vtrans_test.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "vtrans/filetranslator.h"
#include "vtrans/ftp.h"
#include "xferinfo/xferinfo_test.h"
#include "win/registry.h"

namespace {

using vtrans_test::kDate;

using vtrans_test::LastErrorText;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error, so comparing the result with non-empty text also proves that the file is there.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(plat::HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works between the simulated device, reached through the inherited sim and proxy, and a
// PC folder of its own. Device names in AddFile and DeviceHas carry no drive prefix, while the
// calls under test take the full form: "PHOTO\PHOTO00001.JPG" here is "F0:PHOTO\PHOTO00001.JPG"
// there.
class FileApplication : public vtrans_test::Connected {
protected:
    void SetUp() override {
        Connected::SetUp();
        folder = qs::test::MakeTempDir("files");
    }
    void MakeDevice(devsim::Device& d) override { vtrans_test::MakeFileDevice(d); }
    void AddFile(const std::string& key, const std::string& data) {
        sim->Configure([&](devsim::Device& d) { vtrans_test::AddDeviceFile(d, key, data); });
    }
    // Looks straight into the first drive's content instead of asking for a listing, so the answer
    // does not depend on the transfer code being tested.
    bool DeviceHas(const std::string& key) {
        bool found = false;
        sim->Configure([&](devsim::Device& d) { found = d.content().drives[0].count(key) != 0; });
        return found;
    }
    // Joins with a backslash, the form the application calls are given. Standard streams and
    // std::filesystem need the result passed through plat::HostPath first.
    std::string PcPath(const std::string& name) { return folder + "\\" + name; }

    std::string folder;
};

TEST_F(FileApplication, ListsFetchesAndDeletes) {
    AddFile("PHOTO\\PHOTO00001.JPG", "one");
    AddFile("PHOTO\\PHOTO00002.JPG", "two!");
    CVbFtpApplication photos(9, "Photo");
    photos.SetProxy(&proxy);
    CPtrArray entries;
    ASSERT_EQ(photos.GetDirList(entries), 0) << LastErrorText();
    // Has to be fatal: the lines below index entries 0 and 1 without another check.
    ASSERT_EQ(entries.GetSize(), 2);
    auto* first = static_cast<tagVDIRENTRY*>(entries[0]);
    EXPECT_STREQ(first->pszName, "F0:PHOTO\\PHOTO00001.JPG");
    // The title drops the number from the device's name, so PHOTO00001.JPG is shown as PHOTO.JPG.
    // Only pszName identifies the file on the device, and it is what GetFile and DeleteFile are
    // given.
    EXPECT_STREQ(first->pszTitle, "PHOTO.JPG");
    EXPECT_EQ(first->nSize, 3);
    EXPECT_STREQ(first->szType, ".JPG");
    COleDateTime when(first->date);
    EXPECT_EQ(when.Format("%Y%m%d%H%M%S"), kDate);

    const std::string local = PcPath("fetched.jpg");
    // Fetches the second entry, whose four bytes differ from the first one's three, so taking the
    // wrong file would show. The name belongs to the entry, so the fetch must come before the
    // entries are freed.
    ASSERT_EQ(photos.GetFile(static_cast<tagVDIRENTRY*>(entries[1])->pszName, local.c_str()), 0) << LastErrorText();
    EXPECT_EQ(ReadHostFile(local), "two!");
    // The array holds plain pointers and does not free what they point to, so the caller releases
    // each entry.
    for (int i = 0; i < entries.GetSize(); ++i) FreeVDirEntry(static_cast<tagVDIRENTRY*>(entries[i]));

    // A file the device lacks, and a PC file that cannot be made.
    EXPECT_EQ(photos.GetFile("F0:PHOTO\\NONE00009.JPG", PcPath("none.jpg").c_str()), 2);
    EXPECT_FALSE(LastErrorText().empty());
    // Here the device file exists and the local side fails, because the folder "missing" was never
    // made. The result is 2 as for a file the device lacks; only the error text tells the two
    // apart.
    EXPECT_EQ(photos.GetFile("F0:PHOTO\\PHOTO00001.JPG", (folder + "\\missing\\x.jpg").c_str()), 2);
    EXPECT_NE(LastErrorText().find("missing"), std::string::npos);

    EXPECT_EQ(photos.DeleteFile("F0:PHOTO\\PHOTO00001.JPG"), 0);
    // The result of DeleteFile cannot prove a deletion, since it is 0 for a refused one too, so
    // the device itself is checked.
    EXPECT_FALSE(DeviceHas("PHOTO\\PHOTO00001.JPG"));
    EXPECT_EQ(photos.DeleteFile("F0:PHOTO\\PHOTO00001.JPG"), 0);   // refused, still 0

    // An empty folder lists nothing.
    CVbFtpApplication voice(6, "Voice");
    voice.SetProxy(&proxy);
    CPtrArray none;
    EXPECT_EQ(voice.GetDirList(none), 0) << LastErrorText();
    EXPECT_EQ(none.GetSize(), 0);
}

TEST_F(FileApplication, SendsUnderTheDestinationName) {
    const std::string source = PcPath("photo.jpeg");
    {
        // The inner block closes the stream, so all bytes are on disk before PutFile opens the
        // source.
        std::ofstream out(plat::HostPath(source), std::ios::binary);
        out << "jpeg data";
    }
    CVbFtpApplication photos(9, "Photo");
    photos.SetProxy(&proxy);
    CString stored;
    ASSERT_EQ(photos.PutFile(source.c_str(), "Holiday.jpeg", stored), 0) << LastErrorText();
    // PutFile hands back the name it really used: the base name is kept and the extension goes
    // through the mapping, so "Holiday.jpeg" becomes "Holiday.JPG".
    EXPECT_EQ(stored, "Holiday.JPG");
    CPtrArray entries;
    ASSERT_EQ(photos.GetDirList(entries), 0);
    ASSERT_EQ(entries.GetSize(), 1);
    const std::string local = PcPath("back.jpg");
    EXPECT_EQ(photos.GetFile(static_cast<tagVDIRENTRY*>(entries[0])->pszName, local.c_str()), 0);
    EXPECT_EQ(ReadHostFile(local), "jpeg data");
    FreeVDirEntry(static_cast<tagVDIRENTRY*>(entries[0]));

    // A source that cannot be opened names itself in the text.
    stored = "old";
    EXPECT_EQ(photos.PutFile(PcPath("absent.jpg").c_str(), "x.jpg", stored), 2);
    EXPECT_NE(LastErrorText().find("absent.jpg"), std::string::npos);

    // The mapping takes only what follows the last dot and puts it in capitals, so "d.tar.gz"
    // gives ".GZ". JPEG in any mix of case is shortened to ".JPG", and a name without a dot gives
    // an empty string.
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {{"a.txt", ".TXT"}, {"b.JpEg", ".JPG"}, {"c", ""}, {"d.tar.gz", ".GZ"}};
    for (const Case& c : cases) EXPECT_EQ(CVbFtpApplication::MapExtension(c.path), c.extension) << c.path;
}

TEST_F(FileApplication, CancelBreaksOffTheExchange) {
    AddFile("PHOTO\\PHOTO00001.JPG", "one");
    // With the answer to RIF held back, GetDirList is still waiting when the cancel comes;
    // otherwise the listing could finish first.
    sim->Inject(devsim::Fault("RIF", devsim::Fault::Action::Hold));
    CVbFtpApplication photos(9, "Photo");
    photos.SetProxy(&proxy);
    photos.SetPollMs(1);
    // The user cancels while the device holds back its answer.
    photos.SetAbortCheck([&] {
        // Cancels only once the device has received the request, so the break falls in the middle
        // of the exchange and not before it starts.
        for (const devsim::JournalEntry& e : sim->Requests())
            if (e.code == "RIF") return 1;
        return 0;
    });
    CPtrArray entries;
    EXPECT_EQ(photos.GetDirList(entries), 2);
    EXPECT_EQ(LastErrorText(), "User Abort");
    EXPECT_EQ(entries.GetSize(), 0);
    // The fault is removed before the held answer is let go, so that the listing below, which
    // sends the same request, is not held as well.
    sim->ClearFaults();
    sim->Release();

    // The next transfer ends on its own signal.
    photos.SetAbortCheck([] { return 0; });
    // Uses the same application and proxy, so it shows that a cancel does not stick to either. The
    // check had to be replaced first: the old one returns 1 whenever the journal holds a RIF, and
    // this listing sends another.
    EXPECT_EQ(photos.GetDirList(entries), 0) << LastErrorText();
    EXPECT_EQ(entries.GetSize(), 1);
    for (int i = 0; i < entries.GetSize(); ++i) FreeVDirEntry(static_cast<tagVDIRENTRY*>(entries[i]));
}

void WriteHostFile(const std::string& path, const std::string& data) {
    std::ofstream out(plat::HostPath(path), std::ios::binary);
    out << data;
}

// Matters only to a proxy that has not read the model yet; one already in use keeps the model it
// has.
void StoreModel(const char* model) { vtrans_test::StoreValue(VTRANS_PDA_KEY, "Current", model); }

// The info record says 9 for every translator, whatever type it was built with. Opens that differ
// in outcome on the same proxy therefore differ by the constructor's type alone.
RRETURNCODE OpenFor(CVFileTranslator& translator, CP4PelkProxy& proxy) {
    tagRAPPINFO info{9, nullptr, nullptr};
    return translator.Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &proxy);
}

// The files and folders under a host folder, as paths relative to it.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    // The walk yields folders as well as files, so even an empty folder counts in a comparison.
    // Names come out with forward slashes on every platform.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(entry.path(), folder).generic_string());
    return names;
}

TEST_F(FileApplication, FileTranslatorMovesFilesThroughTemporaryFiles) {
    // Points the engine's temporary path at the test's own folder, which is still empty because
    // AddFile touches only the device. Listing can then be compared with exact sets.
    SetQuenTempPath(folder.c_str());
    AddFile("FILES\\X00001.ZZZ", "moved");
    AddFile("PHOTO\\PHOTO00001.JPG", "kept");
    AddFile("PHOTO\\PHOTO00002", "plain");
    CVFileTranslator move(26, "All");
    ASSERT_EQ(OpenFor(move, proxy), RRET_SUCCESS);
    uint32_t flags = 0;
    EXPECT_EQ(move.GetAppProperties(flags), RRET_SUCCESS);
    EXPECT_EQ(flags, 0x30000u);
    EXPECT_EQ(move.SetFileSizeFilter(10), RRET_NOT_SUPPORTED);

    // The copy takes the source's extension and is the engine's to delete
    // once stored (copy flag 1). A fetch of the move application removes
    // the device file, so its copy stands in the temporary folder itself,
    // where nothing but the engine removes it; no reservation file stays.
    CString moved;
    int copy = 0;
    EXPECT_EQ(move.GetFile("F0:PHOTO\\PHOTO00001.JPG", "PHOTO.JPG", moved, "", copy), RRET_SUCCESS);
    EXPECT_EQ(copy, 1);
    EXPECT_EQ(moved.Right(4), ".JPG");
    EXPECT_EQ(ReadHostFile(moved.GetString()), "kept");
    EXPECT_FALSE(DeviceHas("PHOTO\\PHOTO00001.JPG"));
    const std::string movedName = std::filesystem::path(plat::HostPath(moved.GetString())).filename().string();
    // The set is exact, so it also shows that the open move translator has made no VTRANS folder
    // for this copy.
    EXPECT_EQ(Listing(folder), std::set<std::string>{movedName});
    {
        // Any other copy lives in the translator's own folder; ".TMP"
        // stands for a missing extension, and a fetch that fails leaves
        // nothing behind.
        CVFileTranslator photos(9, "Photo");
        ASSERT_EQ(OpenFor(photos, proxy), RRET_SUCCESS);
        CString plain, none;
        // Set back to 0 because the earlier fetch left it at 1; the 1 checked below must come from
        // this call.
        copy = 0;
        EXPECT_EQ(photos.GetFile("F0:PHOTO\\PHOTO00002", "x", plain, "", copy), RRET_SUCCESS) << LastErrorText();
        EXPECT_EQ(copy, 1);
        EXPECT_EQ(plain.Right(4), ".TMP");
        EXPECT_EQ(ReadHostFile(plain.GetString()), "plain");
        EXPECT_EQ(photos.GetFile("F0:PHOTO\\NONE.JPG", "x", none, "", copy), RRET_FAILURE);
        const std::string run = std::filesystem::relative(
            std::filesystem::path(plat::HostPath(plain.GetString())).parent_path(), folder).generic_string();
        const std::string plainName = std::filesystem::path(plat::HostPath(plain.GetString())).filename().string();
        // Five names are expected: the moved copy, VTRANS, the run's folder inside it, the lock
        // file beside that folder, and the one fetched copy. Anything left by the failed fetch of
        // NONE.JPG would be a sixth.
        EXPECT_EQ(Listing(folder),
                  (std::set<std::string>{movedName, "VTRANS", run, run + ".lck", run + "/" + plainName}));
    }
    // The translator's folder went with it; the moved file's copy stays.
    EXPECT_EQ(Listing(folder), (std::set<std::string>{movedName, "VTRANS"}));
}

TEST_F(FileApplication, FileTranslatorChecksModelAndSizes) {
    // The limit of 4 bytes is inclusive: the file "1234" passes and "12345" is refused.
    XferInfoTestSetInfo(9, TRANSINFO_MAX_FILE_SIZE, 4);
    XferInfoTestSetInfo(8, TRANSINFO_MAX_FILE_SIZE, 4);
    const std::string small = PcPath("small.jpg"), big = PcPath("big.jpg");
    WriteHostFile(small, "1234");
    WriteHostFile(big, "12345");

    CVFileTranslator photos(9, "Photo");
    ASSERT_EQ(OpenFor(photos, proxy), RRET_SUCCESS);
    // Starts at 1 so that both outcomes show: a file that passes leaves the value alone, and one
    // that is refused or warned about sets it to 0.
    int fatal = 1;
    EXPECT_EQ(photos.IsOkToSetFile(small.c_str(), "small.jpg", "", "", fatal), RRET_SUCCESS);
    EXPECT_EQ(fatal, 1);
    EXPECT_EQ(photos.IsOkToSetFile(big.c_str(), "big.jpg", "", "", fatal), RRET_FAILURE);
    EXPECT_EQ(fatal, 0);
    CString text;
    ASSERT_EQ(photos.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_EQ(text, "File is too big\r\nbig.jpg");
    // One refusal queues one message, and reading takes it off the list, so neither a next nor a
    // first message remains.
    EXPECT_EQ(photos.GetNextErrorMessage(text), RRET_NOTHING_DONE);
    EXPECT_EQ(photos.GetFirstErrorMessage(text), RRET_NOTHING_DONE);   // emptied

    // A report pad over the limit is still sent, with a warning.
    CVFileTranslator pad(8, "Pad");
    fatal = 1;
    // The same five-byte file that type 9 refuses gets only a warning here, and its text goes to
    // the warning list, not the error list. The check works on a translator that was never opened.
    EXPECT_EQ(pad.IsOkToSetFile(big.c_str(), "big.txt", "", "", fatal), RRET_RECORD_WARNING);
    EXPECT_EQ(fatal, 0);
    ASSERT_EQ(pad.GetFirstWarningMessage(text), RRET_SUCCESS);
    EXPECT_EQ(pad.GetNextWarningMessage(text), RRET_NOTHING_DONE);
    EXPECT_EQ(pad.GetFirstWarningMessage(text), RRET_NOTHING_DONE);

    // An empty ink note passes; a missing one names itself.
    CVFileTranslator ink(5, "Ink");
    const std::string empty = PcPath("empty.txt");
    WriteHostFile(empty, "");
    EXPECT_EQ(ink.IsOkToSetFile(empty.c_str(), "empty.txt", "", "", fatal), RRET_SUCCESS);
    EXPECT_EQ(ink.IsOkToSetFile(PcPath("gone.txt").c_str(), "gone.txt", "", "", fatal), RRET_FAILURE);
    ASSERT_EQ(ink.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_NE(std::string(text.GetString()).find("gone.txt"), std::string::npos);
    // Removes the size limits set at the start; they are kept outside the fixture, so a new test
    // object would not clear them.
    XferInfoTestReset();

    // The smallest model serves no photo, but the type-13 application.
    StoreModel("tx10");
    CP4PelkProxy fresh;   // the model is read once per proxy
    CVFileTranslator refused(9, "Photo");
    EXPECT_EQ(OpenFor(refused, fresh), RRET_FAILURE);
    // The return value says only that the open failed; the reason is left in the engine's last
    // error.
    EXPECT_EQ(GetLastQuenError(), 26926u);
    CVFileTranslator allowed(13, "Sheets");
    EXPECT_EQ(OpenFor(allowed, fresh), RRET_SUCCESS);
}

TEST_F(FileApplication, PresentationFolderGoesPictureByPicture) {
    const std::string slides = PcPath("slides");
    std::filesystem::create_directories(plat::HostPath(slides));
    WriteHostFile(slides + "\\A.JPG", "a");
    WriteHostFile(slides + "\\B.jpg", "b");
    WriteHostFile(slides + "\\C.BMP", "c");
    CVFileTranslator presentation(22, "Slides");
    ASSERT_EQ(OpenFor(presentation, proxy), RRET_SUCCESS);
    int fatal = 1;
    // For this type the source is a folder, not a file: an existing one passes the check and a
    // missing one fails it.
    EXPECT_EQ(presentation.IsOkToSetFile(slides.c_str(), "slides", "", "", fatal), RRET_SUCCESS);
    EXPECT_EQ(presentation.IsOkToSetFile(PcPath("none").c_str(), "none", "", "", fatal), RRET_FAILURE);
    sim->ClearJournal();
    EXPECT_EQ(presentation.PutFile(slides.c_str(), "", "Slides", ""), RRET_SUCCESS);
    // The pictures went, newest name first, and left the PC; the folder
    // stays with the picture of another kind.
    EXPECT_FALSE(std::filesystem::exists(plat::HostPath(slides + "\\A.JPG")));
    // The extension is matched without regard to case, so B.jpg is sent and removed just as A.JPG
    // is.
    EXPECT_FALSE(std::filesystem::exists(plat::HostPath(slides + "\\B.jpg")));
    EXPECT_TRUE(std::filesystem::exists(plat::HostPath(slides + "\\C.BMP")));
}

}  // namespace
