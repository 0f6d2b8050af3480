// Files by application and drive, against the simulated device.
#include <algorithm>
#include <map>
#include <memory>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "plat/clock.h"
#include "qs_test/test_main.h"
#include "stethix/filetransfer.h"
#include "win/files.h"
#include "win/registry.h"
#include "xferinfo/xferinfo_test.h"

using devsim::Fault;
using Action = devsim::Fault::Action;
using win::BYTE;
using win::DWORD;

namespace {

using Bytes = std::vector<uint8_t>;

// The date of the files AddFile makes and of the entries in ListAnswer, which copies exactly 14
// characters of it. A listing that shows another date must therefore have taken it from a memo.
constexpr const char* kDate = "20240506090000";
constexpr uint8_t kArchive = devsim::fileattr::kArchive;

// The databases of the file applications: voice 29, documents 30, photo
// 21, internet and slides 12, spreadsheets 13.
constexpr uint8_t kFileDatabases[] = {12, 13, 21, 29, 30};
// The application folders of the transfer information.
constexpr const char* kFolders[] = {"VOICE", "DOCUMENT", "PHOTO", "INTERNET", "SHEET", "FILES", "TEXT", "SLIDE"};

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fields a listing is judged by. The defaulted comparison lets whole vectors be compared in
// order, and PrintTo makes a mismatch readable in the test output.
struct Listed {
    std::string name, path;
    DWORD size;
    bool operator==(const Listed&) const = default;
    friend void PrintTo(const Listed& l, std::ostream* os) { *os << l.name << " " << l.path << " " << l.size; }
};

// Copies the entries into strings of their own, so the result does not depend on the heap block
// afterwards. With a count of 0 the pointer is not touched and may be null.
std::vector<Listed> Entries(const _tagS_TXCFILEINFO* files, DWORD count) {
    std::vector<Listed> out;
    for (DWORD i = 0; i < count; ++i) {
        EXPECT_EQ(files[i].dwSize, 224u);
        out.push_back({files[i].szName, files[i].szPath, files[i].dwFileSize});
    }
    return out;
}

class FileTransfer : public stethix::test::Connected {
protected:
    // The base fixture goes first because MakeDevice needs its simulator. The transfer information
    // is reset here and again in TearDown, since tests change it with XferInfoTestSetStr and a
    // change would otherwise reach the next test.
    void SetUp() override {
        Connected::SetUp();
        XferInfoTestReset();
        MakeDevice(2);
    }
    void TearDown() override {
        XferInfoTestReset();
        Connected::TearDown();
    }

    // The built-in device of the generation with the application folders
    // on both drives; it holds the file applications' databases except the
    // absent ones.
    void MakeDevice(int generation, std::set<uint8_t> absent = {}) {
        sim->Configure([&](devsim::Device& d) {
            d.MakeDefault(generation);
            // Answers which databases are held: the number of ids, then one byte for each, the
            // generation if held and 0 if not. Asked for 21 and 29 on generation 2 with 21 absent,
            // it answers 2, 0, 2. The absent set is captured by value because the handler stays
            // with the device after MakeDevice has returned.
            d.SetHandler("RFT", [absent](devsim::Device& dev, const devsim::Request& r) {
                devsim::Cursor c(r.payload);
                const Bytes ids = c.Block(c.Byte());
                // Ten more bytes follow the ids in the request. They are read past and play no
                // part in the answer.
                c.Block(10);
                devsim::Writer w;
                w.Byte(static_cast<uint8_t>(ids.size()));
                for (uint8_t id : ids) {
                    devsim::Database db;
                    // The file databases are answered from the absent set alone; other ids are
                    // looked up in the device's real content, where ReadDatabase gives 0 for a
                    // database it has.
                    const bool file = std::find(std::begin(kFileDatabases), std::end(kFileDatabases), id) !=
                                      std::end(kFileDatabases);
                    const bool held = file ? !absent.count(id) : dev.ReadDatabase(id, db) == 0;
                    w.Byte(held ? static_cast<uint8_t>(dev.session().generation) : 0);
                }
                return devsim::Answer{"AFT", w.Take()};
            });
            for (devsim::Files& files : d.content().drives) {
                // A folder is an entry in the same map as the files, under its bare name and with
                // no data. Removing that key, as one test does with SHEET, takes the folder away.
                for (const char* folder : kFolders) files[folder] = {folder, devsim::fileattr::kFolder, kDate, {}};
            }
        });
        // Checks on what was sent should not see traffic from before the device was set up.
        sim->ClearJournal();
    }

    // The key is the path below the drive, with backslashes and no drive prefix. An existing file
    // under the same key is replaced.
    void AddFile(int drive, const std::string& key, const std::string& data, uint8_t attribute = kArchive) {
        sim->Configure([&](devsim::Device& d) { d.content().drives[drive][key] = {key, attribute, kDate, B(data)}; });
    }
    void RemoveFile(int drive, const std::string& key) {
        sim->Configure([&](devsim::Device& d) { d.content().drives[drive].erase(key); });
    }
    void SetCard(bool inserted) {
        sim->Configure([&](devsim::Device& d) { d.hardware().cardInserted = inserted; });
    }
    // Returns a copy, so the result stays valid when the device changes later, and nothing when
    // the key is not on the drive.
    std::optional<devsim::File> DeviceFile(int drive, const std::string& key) {
        return OnDevice([&](devsim::Device& d) -> std::optional<devsim::File> {
            const devsim::Files& files = std::as_const(d).content().drives[drive];
            const auto it = files.find(key);
            if (it == files.end()) return std::nullopt;
            return it->second;
        });
    }
    // This hides the base fixture's Sent(), which returns the whole list of request codes. Code in
    // this class that wants the list has to write Connected::Sent().
    bool Sent(const std::string& code) {
        for (const std::string& c : Connected::Sent()) {
            if (c == code) return true;
        }
        return false;
    }

    // The expected value is the call's own result. Pass 0 where a listing should fail but still
    // deliver entries, which are returned either way.
    std::vector<Listed> List(APPLINO application, DRIVENO drive, int expected = 1) {
        _tagS_TXCFILEINFO* files = nullptr;
        DWORD count = 0;
        EXPECT_EQ(link.S_TXCGetFileList(application, drive, heap, &files, &count), expected)
            << std::hex << link.S_TXCGetLastError();
        return Entries(files, count);
    }
    // A failed fetch must leave the data pointer null, which is checked here for every refusal.
    // The string is built with the size, so zero bytes in the file survive.
    std::optional<std::string> Get(APPLINO application, DRIVENO drive, const char* name) {
        void* data = nullptr;
        DWORD size = 0;
        if (link.S_TXCGetFile(application, drive, name, heap, &data, &size) != 1) {
            EXPECT_EQ(data, nullptr);
            return std::nullopt;
        }
        return std::string(static_cast<const char*>(data), size);
    }
    bool Put(APPLINO application, DRIVENO drive, const char* name, const std::string& data) {
        return link.S_TXCPutFile(application, drive, name, 0x20, data.data(), static_cast<DWORD>(data.size())) == 1;
    }
};

TEST_F(FileTransfer, ListsAnApplication) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        MakeDevice(generation);
        // The contents have 3, 4 and 5 bytes, so the sizes in the listing show which file each
        // display name belongs to.
        AddFile(0, "PHOTO\\PHOTO00001.JPG", "one");
        AddFile(0, "PHOTO\\PHOTO00002.JPG", "two!");
        AddFile(0, "PHOTO\\PHOTO00003.JPG", "three");
        // From here on come files the listing must leave out, each for a reason of its own:
        // hidden, system, a folder despite its name, an extension the application does not take,
        // and a file on the other drive.
        AddFile(0, "PHOTO\\HIDE00001.JPG", "h", kArchive | devsim::fileattr::kHidden);
        AddFile(0, "PHOTO\\SYST00001.JPG", "s", kArchive | devsim::fileattr::kSystem);
        AddFile(0, "PHOTO\\DIR00001.JPG", "", devsim::fileattr::kFolder);
        AddFile(0, "PHOTO\\NOTE.TXT", "not a photo");
        AddFile(1, "PHOTO\\CARD00001.JPG", "on the card");
        sim->ClearJournal();

        _tagS_TXCFILEINFO* files = nullptr;
        DWORD count = 0;
        ASSERT_EQ(link.S_TXCGetFileList(9, 0, heap, &files, &count), 1) << std::hex << link.S_TXCGetLastError();
        // Serial device names show as the first, then numbered ones.
        EXPECT_EQ(Entries(files, count), (std::vector<Listed>{{"PHOTO.JPG", "F0:PHOTO\\PHOTO00001.JPG", 3},
                                                              {"PHOTO_0001M.JPG", "F0:PHOTO\\PHOTO00002.JPG", 4},
                                                              {"PHOTO_0002M.JPG", "F0:PHOTO\\PHOTO00003.JPG", 5}}));
        EXPECT_STREQ(files[0].szDate, kDate);
        EXPECT_EQ(files[0].bAttribute, kArchive);
        // The older generation lists with names and folders, the newer with
        // bare names.
        const std::vector<std::string> sent = Connected::Sent();
        // The two codes differ just in the order of their letters. Generation 1 must be asked with
        // RFI and generation 2 with RIF, and the second check shows that the other form is not
        // tried as well.
        EXPECT_NE(std::find(sent.begin(), sent.end(), generation == 1 ? "RFI" : "RIF"), sent.end());
        EXPECT_EQ(std::find(sent.begin(), sent.end(), generation == 1 ? "RIF" : "RFI"), sent.end());
    }

    // Without serial names the display name drops the serial digits. One
    // listing a pattern, in the order of the patterns.
    AddFile(0, "DOCUMENT\\LETTER00002.RTF", "rtf");
    // The device is still the generation 2 one from the last pass of the loop.
    AddFile(0, "DOCUMENT\\REPORT00001.DOC", "doc");
    // LETTER was added first and sorts first by name, yet REPORT.DOC leads because the .DOC
    // pattern is listed before .RTF. Both serials are dropped, so LETTER00002 shows as LETTER and
    // not as a numbered name.
    EXPECT_EQ(List(7, 0), (std::vector<Listed>{{"REPORT.DOC", "F0:DOCUMENT\\REPORT00001.DOC", 3},
                                               {"LETTER.RTF", "F0:DOCUMENT\\LETTER00002.RTF", 3}}));
    // An empty folder is a successful listing with no entries, not an error.
    EXPECT_TRUE(List(11, 0).empty());
}

// A listing answer in the device's form: count, then name, attribute,
// size and date of each file.
Bytes ListAnswer(const std::vector<std::string>& names) {
    devsim::Writer w;
    w.Word(static_cast<uint16_t>(names.size()));
    // The size is always 1, which is the size the one accepted entry shows in the test below.
    for (const std::string& name : names) w.Text(name).Byte(kArchive).Dword(1).Bytes(kDate, 14);
    return w.Take();
}

// The device's answer is replaced, so names can be sent that point elsewhere: up a level, to
// another drive or folder, into a subfolder, or to nothing at all. Generation 1 answers with full
// paths and generation 2 with bare names, so each form has its own list. The good name comes last,
// which proves that a bad one is passed over and does not end the listing.
TEST_F(FileTransfer, DeviceNamesNeverLeaveTheFolder) {
    const struct {
        int generation;
        const char* request;
        const char* answer;
        std::vector<std::string> names;
    } cases[] = {
        {2, "RIF", "AIF",
         {"..\\EVIL00001.JPG", "F1:CARD00001.JPG", "SUB\\DEEP00001.JPG", "A/B00001.JPG", "..", "GOOD00001.JPG"}},
        {1, "RFI", "AFI",
         {"F0:OTHER\\X00001.JPG", "F0:PHOTO\\..\\Y00001.JPG", "F1:PHOTO\\Z00001.JPG", "F0:PHOTO\\SUB\\W00001.JPG",
          "F0:PHOTO\\", "F0:PHOTO\\GOOD00001.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generation);
        MakeDevice(c.generation);
        Fault f(c.request, Action::Replace);
        f.answerCode = c.answer;
        f.answerData = ListAnswer(c.names);
        sim->Inject(f);
        EXPECT_EQ(List(9, 0), (std::vector<Listed>{{"GOOD.JPG", "F0:PHOTO\\GOOD00001.JPG", 1}}));
    }
}

TEST_F(FileTransfer, ListsAllApplications) {
    AddFile(0, "PHOTO\\PHOTO00001.JPG", "p");
    AddFile(0, "DOCUMENT\\REPORT00001.DOC", "d");
    AddFile(1, "PHOTO\\CARD00001.JPG", "c");
    AddFile(0, "FILES\\OTHER.JPG", "not listed with all applications");
    // Documents are application 7 and photos application 9, hence this order. The file in FILES is
    // missing although its extension is one the photo application takes.
    const std::vector<Listed> mainMemory = {{"REPORT.DOC", "F0:DOCUMENT\\REPORT00001.DOC", 1},
                                            {"PHOTO.JPG", "F0:PHOTO\\PHOTO00001.JPG", 1}};
    std::vector<Listed> both = mainMemory;
    both.push_back({"CARD.JPG", "F1:PHOTO\\CARD00001.JPG", 1});

    // A drive that is not there is passed over.
    SetCard(true);
    // The drive argument is 0 in each of these calls, yet the card's file is listed as long as a
    // card is in: with APPLINO_ALL the drive given does not limit the listing.
    EXPECT_EQ(List(APPLINO_ALL, 0), both);
    SetCard(false);
    EXPECT_EQ(List(APPLINO_ALL, 0), mainMemory);

    // One application that cannot be listed fails the listing, and what
    // was gathered is still delivered.
    SetCard(true);
    RemoveFile(0, "SHEET");
    EXPECT_EQ(List(APPLINO_ALL, 0, 0), both);
    EXPECT_NE(link.S_TXCGetLastError(), 0u);
}

TEST_F(FileTransfer, AbsentApplication) {
    MakeDevice(2, {21});
    // The photo file is really there, so the failures below can come from nothing but the missing
    // database.
    AddFile(0, "PHOTO\\PHOTO00001.JPG", "p");
    _tagS_TXCFILEINFO* files = nullptr;
    DWORD count = 0;
    EXPECT_EQ(link.S_TXCGetFileList(9, 0, heap, &files, &count), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
    EXPECT_FALSE(Get(9, 0, "F0:PHOTO\\PHOTO00001.JPG"));
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
    EXPECT_FALSE(Put(9, 0, "new.jpg", "n"));
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
    const std::vector<std::string> sent = Connected::Sent();
    // The database is checked before any file request: neither a listing, a fetch nor a store may
    // have gone out to the device.
    for (const char* code : {"RIF", "RGE", "RPT"}) EXPECT_EQ(std::find(sent.begin(), sent.end(), code), sent.end());
    // The general file folder has no database and is always there.
    EXPECT_TRUE(List(13, 0).empty());
}

TEST_F(FileTransfer, Fetch) {
    AddFile(0, "PHOTO\\PHOTO00002.JPG", "jpeg bytes");
    AddFile(0, "DOCUMENT\\REPORT00001.DOC", "document");
    AddFile(1, "PHOTO\\CARD00001.JPG", "card");
    // This file and the one in FILES exist on the device, so their refusal below cannot be a plain
    // "not found". SECRET.JPG is what the path with ".." would reach, and X.ZZZ has an extension
    // that leads to no application.
    AddFile(0, "SECRET.JPG", "secret");
    AddFile(0, "FILES\\X.ZZZ", "zzz");
    const struct {
        APPLINO application;
        DRIVENO drive;
        bool card;
        const char* name;
        const char* data;  // null: refused
        DWORD code;
    } cases[] = {
        {9, 0, true, "F0:PHOTO\\PHOTO00002.JPG", "jpeg bytes", 0},
        {9, 1, true, "F1:PHOTO\\CARD00001.JPG", "card", 0},
        // Chosen by the extension.
        {APPLINO_ALL, 0, true, "F0:DOCUMENT\\REPORT00001.DOC", "document", 0},
        {APPLINO_ALL, 0, true, "F0:FILES\\X.ZZZ", nullptr, linkerr::kGeneral},
        // Only the application's folder on that drive.
        {9, 0, true, "F0:PHOTO\\..\\SECRET.JPG", nullptr, linkerr::kGeneral},
        {9, 0, true, "F0:SECRET.JPG", nullptr, linkerr::kGeneral},
        {9, 0, true, "F1:PHOTO\\CARD00001.JPG", nullptr, linkerr::kGeneral},
        {9, 0, true, "F0:DOCUMENT\\REPORT00001.DOC", nullptr, linkerr::kGeneral},
        {9, 0, true, "F0:PHOTO\\SUB\\X.JPG", nullptr, linkerr::kGeneral},
        {9, 0, true, "C:\\PHOTO\\X.JPG", nullptr, linkerr::kGeneral},
        {9, 0, true, "F0:PHOTO\\", nullptr, linkerr::kGeneral},
        {9, 1, false, "F1:PHOTO\\CARD00001.JPG", nullptr, linkerr::kNoCard},
        {9, 2, true, "F2:PHOTO\\CARD00001.JPG", nullptr, linkerr::kNoCard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetCard(c.card);
        // Cleared for each case, since the RGE of an earlier successful fetch would otherwise make
        // a refusal look as if it had asked the device.
        sim->ClearJournal();
        const std::optional<std::string> got = Get(c.application, c.drive, c.name);
        if (c.data) {
            EXPECT_EQ(got, c.data) << std::hex << link.S_TXCGetLastError();
        } else {
            EXPECT_FALSE(got);
            EXPECT_EQ(link.S_TXCGetLastError(), c.code);
            // The refusal has to happen on the PC side, before the device is asked for the file.
            EXPECT_FALSE(Sent("RGE"));
        }
    }
}

// The name given is a PC path. What follows the last backslash is kept, put in upper case, and
// .JPEG becomes .JPG, so "C:\\My Pictures\\..\\holiday.Jpeg" is stored as HOLIDAY.JPG in the
// application's folder. The path with forward slashes and ".." is refused, as is an empty name.
TEST_F(FileTransfer, Store) {
    const struct {
        APPLINO application;
        DRIVENO drive;
        bool card;
        const char* name;
        int storedOn;
        const char* key;  // null: refused
        DWORD code;
    } cases[] = {
        {9, 0, true, "photo.jpeg", 0, "PHOTO\\PHOTO.JPG", 0},
        {9, 0, true, "C:\\My Pictures\\..\\holiday.Jpeg", 0, "PHOTO\\HOLIDAY.JPG", 0},
        {9, 1, true, "x.jpg", 1, "PHOTO\\X.JPG", 0},
        {APPLINO_BY_EXTENSION, 0, true, "notes.doc", 0, "DOCUMENT\\NOTES.DOC", 0},
        {APPLINO_BY_EXTENSION, 0, true, "budget.xls", 0, "SHEET\\BUDGET.XLS", 0},
        {APPLINO_BY_EXTENSION, 0, true, "page.gif", 0, "INTERNET\\PAGE.GIF", 0},
        {APPLINO_BY_EXTENSION, 0, true, "logo.png", 0, nullptr, linkerr::kNoDatabase},
        {APPLINO_BY_EXTENSION, 0, true, "data.zzz", 0, nullptr, linkerr::kNoDatabase},
        {9, 0, true, "a/../../b.jpg", 0, nullptr, linkerr::kGeneral},
        {9, 0, true, "", 0, nullptr, linkerr::kGeneral},
        {9, 1, false, "x.jpg", 1, nullptr, linkerr::kNoCard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetCard(c.card);
        sim->ClearJournal();
        // The content carries the name of the case, so a file left by another case cannot pass for
        // the one just stored.
        const std::string data = std::string("data of ") + c.name;
        if (c.key) {
            ASSERT_TRUE(Put(c.application, c.drive, c.name, data)) << std::hex << link.S_TXCGetLastError();
            const std::optional<devsim::File> stored = DeviceFile(c.storedOn, c.key);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->name, c.key);
            EXPECT_EQ(stored->data, B(data));
        } else {
            EXPECT_FALSE(Put(c.application, c.drive, c.name, data));
            EXPECT_EQ(link.S_TXCGetLastError(), c.code);
            // As with a fetch, a refused store must not have sent the file to the device at all.
            EXPECT_FALSE(Sent("RPT"));
        }
    }

    // Chosen by extension, a ".PNG" file never goes to the internet
    // application, even though it takes ".PNG"; another that takes it does.
    XferInfoTestSetStr(11, TRANSINFO_PUT_EXTENSIONS, ".XLS|.PNG");
    // The table above saw this same name refused. What has changed is that application 11 now
    // takes .PNG, so the file goes to its SHEET folder.
    ASSERT_TRUE(Put(APPLINO_BY_EXTENSION, 0, "logo.png", "png"));
    EXPECT_TRUE(DeviceFile(0, "SHEET\\LOGO.PNG"));
    EXPECT_FALSE(DeviceFile(0, "INTERNET\\LOGO.PNG"));
}

// ---- Format filters ----

constexpr const char* kDataFolder = "C:\\STETHIX";

using stethix::test::SetDataFolder;

// Puts two builds of the test filter into the data folder and sets one of them as the filter of
// application 9. The base fixture's TearDown resets the transfer information and with it that
// setting.
class FormatFilters : public FileTransfer {
protected:
    void SetUp() override {
        FileTransfer::SetUp();
        win::CreateDirectory(kDataFolder, nullptr);
        // The second build has no FF_Uninit and stands for a library that lacks an entry point.
        for (const auto& [built, name] : {std::pair{"StethixTestFilter.so", "TESTFF.so"},
                                          std::pair{"StethixTestFilterNoUninit.so", "NOUNINIT.so"}}) {
            const std::string from = qs::test::BinDir() + "/" + built;
            const std::string to = std::string(kDataFolder) + "\\" + name;
            // A fatal failure in SetUp keeps the test body from running, so no test goes on
            // without its filter library.
            ASSERT_TRUE(win::CopyFile(from.c_str(), to.c_str(), 0)) << from;
        }
        SetDataFolder(kDataFolder);
        // The setting names a .dll while the file copied above is a .so. The tests that convert
        // prove that the one is found by the name of the other.
        XferInfoTestSetStr(9, TRANSINFO_FORMAT_FILTER, "TESTFF.dll");
        AddFile(0, "PHOTO\\PHOTO00001.JPG", "abc");
        AddFile(0, "PHOTO\\SKIP00001.JPG", "skipped");
    }
};

TEST_F(FormatFilters, ConvertDataAndNames) {
    // Just the display name passes through the filter. The path stays the device's own, and the
    // size is the 3 bytes stored there, not the 7 of "PC<abc>" that a fetch delivers.
    EXPECT_EQ(List(9, 0), (std::vector<Listed>{{"pc_PHOTO.JPG", "F0:PHOTO\\PHOTO00001.JPG", 3},
                                               {"SKIP.JPG", "F0:PHOTO\\SKIP00001.JPG", 7}}));
    EXPECT_EQ(Get(9, 0, "F0:PHOTO\\PHOTO00001.JPG"), "PC<abc>");
    ASSERT_TRUE(Put(9, 0, "photo.jpeg", "abc"));
    // The name the filter chose is what counts on the device: photo.jpeg is stored as
    // CONV_PHOTO.JPG, in upper case like other stored names.
    EXPECT_EQ(DeviceFile(0, "PHOTO\\CONV_PHOTO.JPG")->data, B("TERM<abc>"));
    // Fetched by extension, the filter of the chosen application is not
    // consulted: the caller's number goes to the filter call.
    EXPECT_EQ(Get(APPLINO_ALL, 0, "F0:PHOTO\\PHOTO00001.JPG"), "abc");

    // A filter with nothing to convert leaves data and name as they are.
    EXPECT_EQ(Get(9, 0, "F0:PHOTO\\SKIP00001.JPG"), "skipped");
    ASSERT_TRUE(Put(9, 0, "skip.jpg", "plain"));
    EXPECT_EQ(DeviceFile(0, "PHOTO\\SKIP.JPG")->data, B("plain"));

    // Its own error ends the transfer; a listing delivers what came before.
    AddFile(0, "PHOTO\\REFUSE00001.JPG", "refused");
    EXPECT_FALSE(Get(9, 0, "F0:PHOTO\\REFUSE00001.JPG"));
    EXPECT_FALSE(Put(9, 0, "refuse.jpg", "x"));
    // The filter fails before anything is sent, so no half-finished file is left on the device.
    EXPECT_FALSE(DeviceFile(0, "PHOTO\\REFUSE.JPG"));
    RemoveFile(0, "PHOTO\\CONV_PHOTO.JPG");
    RemoveFile(0, "PHOTO\\SKIP.JPG");
    // The listing ends at REFUSE00001.JPG. PHOTO00001.JPG comes before it and is delivered;
    // SKIP00001.JPG would come after it and is missing, though it could be listed without trouble.
    EXPECT_EQ(List(9, 0, 0), (std::vector<Listed>{{"pc_PHOTO.JPG", "F0:PHOTO\\PHOTO00001.JPG", 3}}));
}

// Works on CFileTransfer directly, because its result tells a missing library from a missing data
// folder. The two names with a path lead to a library that exists and are still reported as
// missing: the filter has to be a bare file name in the data folder. NOUNINIT shows that a library
// without one of its entry points counts as missing too.
TEST_F(FormatFilters, MissingLibrariesAndDataFolder) {
    const struct {
        const char* library;
        bool dataFolder;
        STXRETCODE result;
    } cases[] = {
        {"NOUNINIT.dll", true, STX_MISSING},
        {"ABSENT.dll", true, STX_MISSING},
        {"..\\STETHIX\\TESTFF.dll", true, STX_MISSING},
        {"C:\\STETHIX\\TESTFF.dll", true, STX_MISSING},
        {"TESTFF.dll", false, STX_NO_DATA_FOLDER},
        // Without a filter the data folder is never needed.
        {"", false, STX_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        XferInfoTestSetStr(9, TRANSINFO_FORMAT_FILTER, c.library);
        SetDataFolder(c.dataFolder ? kDataFolder : nullptr);
        // A new object for each case, so nothing an earlier one holds can influence the result.
        CFileTransfer transfer;
        _tagS_TXCFILEINFO* files = nullptr;
        DWORD count = 0;
        EXPECT_EQ(transfer.GetFileList(9, 0, heap, &files, &count), c.result);
        void* data = nullptr;
        DWORD size = 0;
        EXPECT_EQ(transfer.GetFile(9, 0, "F0:PHOTO\\PHOTO00001.JPG", heap, &data, &size), c.result);
        // Data comes back exactly when the fetch succeeded, and likewise the store below leaves a
        // file exactly when it succeeded.
        EXPECT_EQ(data != nullptr, c.result == STX_SUCCESS);
        EXPECT_EQ(transfer.PutFile(9, 0, "new.jpg", 0x20, "n", 1), c.result);
        EXPECT_EQ(DeviceFile(0, "PHOTO\\NEW.JPG").has_value(), c.result == STX_SUCCESS);
        RemoveFile(0, "PHOTO\\NEW.JPG");
    }
    // The filter's own error comes as it is.
    XferInfoTestSetStr(9, TRANSINFO_FORMAT_FILTER, "TESTFF.dll");
    SetDataFolder(kDataFolder);
    CFileTransfer transfer;
    // 5 is what the test filter's FF_Init returns for a name holding "refuse". It comes through
    // without being turned into one of the STX codes.
    EXPECT_EQ(transfer.PutFile(9, 0, "refuse.jpg", 0x20, "n", 1), 5u);
}

// The first file of a stem shows the bare stem, later ones a number. PHOTO00003.JPG is fourth in
// the list but third of its stem and shows 0002, so OTHER00001.JPG between them is not counted.
// Taking five serial digits off a one-letter stem leaves it empty, not negative.
TEST_F(FileTransfer, SerialDisplayNames) {
    CFileTransfer transfer;
    _tagTXCFILEINFO list[5] = {};
    const char* names[] = {"PHOTO00001.JPG", "PHOTO00002.JPG", "OTHER00001.JPG", "PHOTO00003.JPG", "A.JPG"};
    for (int i = 0; i < 5; ++i) std::strcpy(list[i].szName, names[i]);
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"PHOTO00001.JPG", "PHOTO.JPG"},
        {"PHOTO00002.JPG", "PHOTO_0001M.JPG"},
        {"PHOTO00003.JPG", "PHOTO_0002M.JPG"},
        {"OTHER00001.JPG", "OTHER.JPG"},
        // Shorter than a serial name: nothing of the stem is left.
        {"A.JPG", ".JPG"},
    };
    for (const auto& c : cases) {
        CString shown;
        EXPECT_EQ(transfer.MakeSerialDisplayName(c.name, list, 5, shown), STX_SUCCESS);
        EXPECT_STREQ(shown, c.shown) << c.name;
    }
}

// ---- Files with memos (the voice application) ----

class MemoFiles : public FileTransfer {
protected:
    void SetUp() override {
        FileTransfer::SetUp();
        clock = std::make_shared<plat::FakeClock>();
        // Fixes the time the stored names and memos are made from: day 05 and hour 14 appear in
        // 4Y0514AA, and the full time appears in the memo's Date line.
        clock->SetNowUtc(2024, 11, 5, 14, 20, 7);
        plat::SetClock(clock);
    }
    void TearDown() override {
        // The fake clock is taken out before the base fixture winds down, so it does not stay in
        // place for the next test.
        plat::SetClock(nullptr);
        FileTransfer::TearDown();
    }
    // A missing file gives "(none)", so a failed check prints a readable difference and no empty
    // optional is dereferenced.
    std::string Data(const std::string& key) {
        const std::optional<devsim::File> f = DeviceFile(0, key);
        return f ? std::string(f->data.begin(), f->data.end()) : "(none)";
    }
    std::shared_ptr<plat::FakeClock> clock;
};

TEST_F(MemoFiles, ListedUnderTheirMemos) {
    AddFile(0, "VOICE\\4Y0514AA.WAV", "1");
    AddFile(0, "VOICE\\4Y0514AA.TXT", "[VOICE]\r\nTitle=Meeting notes\r\nDate=20240105 143000\r\n");
    AddFile(0, "VOICE\\NOCR.WAV", "22");
    // With no line end after it the title is not taken: the entry shows just the extension, and
    // its date is empty because the memo has none.
    AddFile(0, "VOICE\\NOCR.TXT", "Title=no line end");
    AddFile(0, "VOICE\\BADDATE.WAV", "333");
    // The date holds a letter O in place of a zero. The title still counts, but the date falls
    // back to the file's own.
    AddFile(0, "VOICE\\BADDATE.TXT", "Title=x\r\nDate=2024O105 1430\r\n");
    AddFile(0, "VOICE\\PLAIN.WAV", "4444");
    AddFile(0, "VOICE\\LONG.WAV", "5");
    // The title alone is longer than a display name may be. It is cut at 64 characters, which also
    // loses the .WAV that would follow.
    AddFile(0, "VOICE\\LONG.TXT", "Title=" + std::string(70, 'T') + "\r\n");

    _tagS_TXCFILEINFO* files = nullptr;
    DWORD count = 0;
    ASSERT_EQ(link.S_TXCGetFileList(6, 0, heap, &files, &count), 1) << std::hex << link.S_TXCGetLastError();
    std::map<std::string, std::pair<std::string, std::string>> byPath;
    // Kept by path because the order is not part of this test. A path that was not listed reads as
    // an empty pair below and fails its check.
    for (DWORD i = 0; i < count; ++i) byPath[files[i].szPath] = {files[i].szName, files[i].szDate};
    using Shown = std::pair<std::string, std::string>;
    EXPECT_EQ(byPath["F0:VOICE\\4Y0514AA.WAV"], Shown("Meeting notes.WAV", "20240105143000"));
    EXPECT_EQ(byPath["F0:VOICE\\NOCR.WAV"], Shown(".WAV", ""));
    EXPECT_EQ(byPath["F0:VOICE\\BADDATE.WAV"], Shown("x.WAV", kDate));
    EXPECT_EQ(byPath["F0:VOICE\\PLAIN.WAV"], Shown("PLAIN.WAV", kDate));
    EXPECT_EQ(byPath["F0:VOICE\\LONG.WAV"].first, std::string(64, 'T'));
    // Nine files were added and five entries come back: the four memos lend their titles but are
    // not entries themselves.
    EXPECT_EQ(count, 5u);
}

TEST_F(MemoFiles, LoneMemosAreListedAndCompanionsHidden) {
    // With .TXT among the patterns, memos could be listed like other files. REC1.TXT must still
    // stay hidden since REC1.WAV exists, while LONE.TXT has no sound file and is shown under its
    // own name.
    XferInfoTestSetStr(6, TRANSINFO_PATTERNS, ".WAV|.TXT");
    AddFile(0, "VOICE\\REC1.WAV", "1");
    AddFile(0, "VOICE\\REC1.TXT", "Title=First\r\n");
    AddFile(0, "VOICE\\LONE.TXT", "hello");
    std::vector<std::string> names;
    for (const Listed& l : List(6, 0)) names.push_back(l.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"First.WAV", "LONE.TXT"}));
}

TEST_F(MemoFiles, StoredUnderATimeNameWithAMemo) {
    ASSERT_TRUE(Put(6, 0, "c:\\rec\\voice.wav", "sound")) << std::hex << link.S_TXCGetLastError();
    EXPECT_EQ(Data("VOICE\\4Y0514AA.WAV"), "sound");
    EXPECT_EQ(Data("VOICE\\4Y0514AA.TXT"), "[VOICE]\r\nTitle=VOICE\r\nDate=20241105 142007\r\n");
    ASSERT_TRUE(Put(6, 0, "voice.wav", "again"));
    // The clock has not moved, so the second recording has the same time part and gets the next
    // letters, AB after AA.
    EXPECT_EQ(Data("VOICE\\4Y0514AB.WAV"), "again");

    // A file the memo sections do not list keeps an 8.3 name of its own.
    XferInfoTestSetStr(6, TRANSINFO_PATTERNS, ".WAV|.DOC");
    // The extension decides here: the name keeps its letters without the blank, and neither a time
    // name nor a memo title replaces it.
    ASSERT_TRUE(Put(6, 0, "my file.doc", "text"));
    EXPECT_EQ(Data("VOICE\\MYFILE.DOC"), "text");

    // With every name of the hour taken nothing is overwritten.
    for (char a = 'A'; a <= 'Z'; ++a) {
        // Just the .TXT of each of the 26 * 26 = 676 names is taken. That is enough to block a
        // name, because a recording needs both the sound file and its memo to be free.
        for (char b = 'A'; b <= 'Z'; ++b) AddFile(0, std::string("VOICE\\4Y0514") + a + b + ".TXT", "taken");
    }
    EXPECT_FALSE(Put(6, 0, "voice.wav", "lost"));
    EXPECT_EQ(Data("VOICE\\4Y0514ZZ.TXT"), "taken");
}

}  // namespace
