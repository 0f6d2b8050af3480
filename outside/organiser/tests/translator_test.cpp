// The organiser's translator library over a folder of files, as the
// engine calls it: records listed with stamps that follow every edit,
// records written into files, an unreadable file kept and refused with
// its name, a vanished folder that is not taken for an empty one, and the
// engine's record filters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "mfc/oledatetime.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "scan.h"
#include "win/module.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

const char* kAnn = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nTEL;TYPE=CELL:111\r\nEND:VCARD\r\n";

class Organiser : public testing::Test {
protected:
    void SetUp() override {
        folder = qs::test::MakeTempDir("contacts");
        library = win::LoadLibrary("PCOrganiser.dll");
        ASSERT_NE(library, nullptr);
        auto get = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
        ASSERT_NE(get, nullptr);
        CRTranslator* object = nullptr;
        ASSERT_EQ(get(1, "Contacts", &object), 0);
        t.reset(static_cast<CRRecTranslator*>(object));
        CRTranslator* none = nullptr;
        EXPECT_NE(get(20, "Mail", &none), 0);
    }
    void TearDown() override {
        t.reset();
        win::FreeLibrary(library);
    }

    // Opens the folder for all records: record id to stamp.
    RRETURNCODE Open(const std::string& where = {}) {
        selection = plat::WindowsPath(where.empty() ? folder : where);
        info = {1, selection.data(), nullptr};
        return t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, nullptr);
    }
    std::map<std::string, std::string> Records() {
        std::map<std::string, std::string> out;
        for (RRETURNCODE rc = t->MoveFirst(); rc == 0; rc = t->MoveNext()) {
            CString id, stamp;
            EXPECT_EQ(t->GetRecordID(id), 0);
            EXPECT_EQ(t->GetModifiedInfo(stamp), 0);
            out[id.GetString()] = stamp.GetString();
        }
        return out;
    }
    std::string Text(const char* field) {
        RFIELDTYPE type{};
        tagRFIELD v{};
        EXPECT_EQ(t->GetField(field, type, v), 0);
        std::string s = v.pszVal ? v.pszVal : "";
        FreeQuenString(v.pszVal);
        return s;
    }
    RRETURNCODE Put(const char* field, const char* text) {
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(text);
        return t->SetField(field, RFT_STRING, &v);
    }
    // Filter arrays as the engine hands them: made with new[], texts with
    // AllocQuenString; the translator owns them once it takes them.
    static tagRDATEFILTER* Dates(const char* field, double from, double to, int word) {
        auto* f = new tagRDATEFILTER[1]{};
        AllocQuenString(f[0].pszFieldId, field);
        f[0].dtFrom = from;
        f[0].dtTo = to;
        f[0].nFlag = word;
        return f;
    }
    static tagRTEXTFILTER* Texts(const char* field, const char* text, int contains) {
        auto* f = new tagRTEXTFILTER[1]{};
        AllocQuenString(f[0].pszFieldId, field);
        if (text) AllocQuenString(f[0].pszText, text);
        f[0].nFlag = contains;
        return f;
    }
    static tagRBOOLFILTER* Flags(const char* field, int value) {
        auto* f = new tagRBOOLFILTER[1]{};
        AllocQuenString(f[0].pszFieldId, field);
        f[0].nValue = value;
        return f;
    }
    // The names of the records a reading lists.
    std::string Listed() {
        std::string out;
        for (const auto& [id, stamp] : Records()) out += (out.empty() ? "" : ",") + id.substr(0, id.find('.'));
        return out;
    }

    // Waits until the folder's files are older than the file system's
    // granularity (those stamped ahead of its clock left aside): a reading
    // then keeps them.
    void Settle() {
        for (bool settled = false; !settled;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            organiser::FileSystemTime now;
            ASSERT_TRUE(organiser::FileSystemNow(fs::path(folder) / ".organiser" / ".clock", &now));
            settled = true;
            for (const auto& item : fs::directory_iterator(folder)) {
                organiser::FileStamp stamp;
                const int fd = open(item.path().c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                ASSERT_TRUE(organiser::StampOf(fd, &stamp));
                close(fd);
                if (stamp.modified <= now.now && !organiser::Settled(stamp, now)) settled = false;
            }
        }
    }
    // Marks the values the folder keeps of the last reading.
    void MarkKept() {
        const fs::path kept = fs::path(folder) / ".organiser" / ".files1";
        std::string bytes = Read(kept);
        ASSERT_FALSE(bytes.empty());
        for (size_t at = 0; (at = bytes.find("note-", at)) != std::string::npos;) bytes.replace(at, 4, "NOTE");
        Write(kept, bytes);
    }

    std::string FirstError() {
        CString text;
        t->GetFirstErrorMessage(text);
        return text.GetString();
    }

    std::string folder, selection;
    tagRAPPINFO info{};
    win::HMODULE library = nullptr;
    std::unique_ptr<CRRecTranslator> t;
};

TEST_F(Organiser, RecordsAreFilesAndEveryEditIsAChange) {
    Write(fs::path(folder) / "Ann Lee.vcf", kAnn);
    Write(fs::path(folder) / "notes.txt", "not a record: another extension");
    ASSERT_EQ(Open(), 0);
    auto first = Records();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(t->GoToRecord("Ann Lee.vcf"), 0);
    EXPECT_EQ(Text("FullName"), "Ann Lee");
    EXPECT_EQ(Text("MobilePhone"), "111");

    // A new record from the other side becomes a file named after it.
    ASSERT_EQ(t->AddNewRecord(""), 0);
    ASSERT_EQ(Put("FullName", "Bob Stone"), 0);
    ASSERT_EQ(Put("HomePhone", "222"), 0);
    CString id, stamp;
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    EXPECT_STREQ(id.GetString(), "Bob Stone.vcf");
    EXPECT_NE(Read(fs::path(folder) / "Bob Stone.vcf").find("FN:Bob Stone"), std::string::npos);

    // An edit by hand, a new file and a removed file show at the next opening.
    Write(fs::path(folder) / "Ann Lee.vcf", std::string(kAnn).replace(std::string(kAnn).find("111"), 3, "119"));
    Write(fs::path(folder) / "Cid.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Cid\nEND:VCARD\n");
    ASSERT_EQ(Open(), 0);
    auto second = Records();
    EXPECT_EQ(second.size(), 3u);
    EXPECT_NE(second["Ann Lee.vcf"], first["Ann Lee.vcf"]);
    EXPECT_EQ(second["Bob Stone.vcf"], stamp.GetString());
    fs::remove(fs::path(folder) / "Cid.vcf");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Records().count("Cid.vcf"), 0u);

    // An edit from the other side keeps the file's own properties.
    Write(fs::path(folder) / "Ann Lee.vcf", std::string(kAnn).replace(std::string(kAnn).find("END"), 0, "X-OWN:kept\r\n"));
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(t->EditRecord("Ann Lee.vcf"), 0);
    ASSERT_EQ(Put("MobilePhone", "555"), 0);
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    const std::string ann = Read(fs::path(folder) / "Ann Lee.vcf");
    EXPECT_NE(ann.find("X-OWN:kept"), std::string::npos) << ann;
    EXPECT_NE(ann.find("TEL;TYPE=CELL:555"), std::string::npos) << ann;
    ASSERT_EQ(t->DeleteRecord("Bob Stone.vcf"), 0);
    EXPECT_FALSE(fs::exists(fs::path(folder) / "Bob Stone.vcf"));
}

// A record's file is one whose extension, in any case, is the kind's; a
// name that is all extension is not.
TEST_F(Organiser, TheRecordsAreTheFilesOfTheExtension) {
    for (const char* name : {"a.vcf", "B.VCF", "c.Vcf", "..vcf", ".vcf", "d.vcf.bak", "e.vcfx", "f.ics", "vcf"})
        Write(fs::path(folder) / name, kAnn);
    fs::create_directory(fs::path(folder) / "g.vcf");
    ASSERT_EQ(Open(), 0);
    std::string ids;
    for (const auto& [id, stamp] : Records()) ids += id + ";";
    EXPECT_EQ(ids, "..vcf;B.VCF;a.vcf;c.Vcf;");
}

// Records written and removed within one reading: every id still leads to
// its own record, which reads as last written; what the writes replaced
// leaves nothing behind once the reading ends, and what an earlier one
// left is cleared at the next.
TEST_F(Organiser, WritesAndRemovalsWithinAReading) {
    const fs::path f(folder);
    const auto card = [](const std::string& name) { return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEND:VCARD\r\n"; };
    for (const char* name : {"Ann", "Bob", "Cid"}) Write(f / (std::string(name) + ".vcf"), card(name));
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(Open(), 0);  // the copies are there: written files replace them
    ASSERT_EQ(t->GoToRecord("Bob.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "");
    ASSERT_EQ(t->EditRecord("Bob.vcf"), 0);
    ASSERT_EQ(Put("Notes", "note-b"), 0);
    CString id, stamp;
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    ASSERT_EQ(t->GoToRecord("Bob.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "note-b");
    ASSERT_EQ(t->DeleteRecord("Ann.vcf"), 0);
    EXPECT_FALSE(fs::exists(f / "Ann.vcf"));
    EXPECT_EQ(t->GoToRecord("Ann.vcf"), RRET_END_OF_RECORDS);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    ASSERT_EQ(Put("FullName", "Dan"), 0);
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    for (const char* name : {"Cid", "Dan", "Bob"}) {
        ASSERT_EQ(t->GoToRecord((std::string(name) + ".vcf").c_str()), 0) << name;
        EXPECT_EQ(Text("FullName"), name);
    }
    EXPECT_EQ(Read(f / ".organiser" / "Bob.vcf"), Read(f / "Bob.vcf"));

    const auto names = [](const fs::path& dir) {
        std::string out;
        std::set<std::string> sorted;
        for (const auto& item : fs::directory_iterator(dir)) sorted.insert(item.path().filename().string());
        for (const std::string& n : sorted) out += n + ";";
        return out;
    };
    const auto endReading = [&] {
        ASSERT_EQ(t->Close(3), 0);
        t.reset();  // its last files unlinked
        auto get = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
        CRTranslator* object = nullptr;
        ASSERT_EQ(get(1, "Contacts", &object), 0);
        t.reset(static_cast<CRRecTranslator*>(object));
    };
    endReading();
    EXPECT_EQ(names(f), ".organiser;Bob.vcf;Cid.vcf;Dan.vcf;");
    const std::string state = ".clock;.files1;.synchronised;";
    EXPECT_EQ(names(f / ".organiser"), state + ".trash;Bob.vcf;Cid.vcf;Dan.vcf;");
    EXPECT_EQ(names(f / ".organiser" / ".trash"), "");

    Write(f / ".organiser" / ".trash" / "left", "by a reading that ended first");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Bob,Cid,Dan");
    endReading();
    EXPECT_EQ(names(f / ".organiser" / ".trash"), "");
}

TEST_F(Organiser, AnUnreadableFileKeepsItsRecordAndIsNeverOverwritten) {
    Write(fs::path(folder) / "Ann Lee.vcf", kAnn);
    ASSERT_EQ(Open(), 0);
    const auto before = Records();

    // Broken by another program: the record stays as it was last read.
    const std::string broken = "BEGIN:VCARD\r\nFN:Ann \xFF\xFE Lee\r\nEND:VCARD\r\n";
    Write(fs::path(folder) / "Ann Lee.vcf", broken);
    Write(fs::path(folder) / "junk.vcf", "this was never a card");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Records(), before);  // junk.vcf is no record
    ASSERT_EQ(t->GoToRecord("Ann Lee.vcf"), 0);
    EXPECT_EQ(Text("FullName"), "Ann Lee");

    EXPECT_EQ(t->EditRecord("Ann Lee.vcf"), RRET_RECORD_WARNING);
    EXPECT_EQ(FirstError(),
              "The file \"Ann Lee.vcf\" cannot be read (line 2 is not valid UTF-8); it is left as it is. Mend or "
              "remove it, then synchronise again.");
    EXPECT_EQ(t->DeleteRecord("Ann Lee.vcf"), RRET_RECORD_WARNING);
    EXPECT_EQ(t->DeleteAllRecords(), RRET_RECORD_WARNING);
    EXPECT_EQ(Read(fs::path(folder) / "Ann Lee.vcf"), broken);
    EXPECT_EQ(Read(fs::path(folder) / "junk.vcf"), "this was never a card");

    // Mended, it reads again and is a change.
    Write(fs::path(folder) / "Ann Lee.vcf", std::string(kAnn).replace(std::string(kAnn).find("111"), 3, "112"));
    ASSERT_EQ(Open(), 0);
    EXPECT_NE(Records()["Ann Lee.vcf"], before.at("Ann Lee.vcf"));
}

// A file the folder does not let be written (here something else stands
// where its new bytes go) is that record's refusal, with the file and the
// system's reason; the folder and the records stay as they were, and the
// same write goes through once the file can be written.
TEST_F(Organiser, AFileThatCannotBeWrittenRefusesItsRecordAlone) {
    const fs::path f(folder);
    Write(f / "Ann Lee.vcf", kAnn);
    ASSERT_EQ(Open(), 0);
    fs::create_directories(f / "Ann Lee.vcf.part");
    fs::create_directories(f / "Dan.vcf.part");
    const auto write = [&](bool edit) {
        EXPECT_EQ(edit ? t->EditRecord("Ann Lee.vcf") : t->AddNewRecord(""), 0);
        EXPECT_EQ(Put(edit ? "Notes" : "FullName", edit ? "note-a" : "Dan"), 0);
        CString id, stamp;
        return t->UpdateRecord(id, stamp);
    };
    for (const bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "edit" : "new");
        EXPECT_EQ(write(edit), RRET_RECORD_WARNING);
        EXPECT_EQ(FirstError(), std::string("The file \"") + (edit ? "Ann Lee" : "Dan") +
                                    ".vcf\" cannot be written (Is a directory). The record is left as it is on both "
                                    "sides; the next synchronisation tries again.");
    }
    EXPECT_EQ(Read(f / "Ann Lee.vcf"), kAnn);
    EXPECT_FALSE(fs::exists(f / "Dan.vcf"));
    EXPECT_EQ(Listed(), "Ann Lee");
    ASSERT_EQ(t->GoToRecord("Ann Lee.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "");

    fs::remove_all(f / "Ann Lee.vcf.part");
    fs::remove_all(f / "Dan.vcf.part");
    EXPECT_EQ(write(true), 0);
    EXPECT_EQ(write(false), 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Ann Lee,Dan");
    ASSERT_EQ(t->GoToRecord("Ann Lee.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "note-a");
}

// A file of several cards: each is a record; one that stops reading is
// served as it last read (never taken for deleted) and named each
// opening; deleting one leaves the others where the engine finds them.
TEST_F(Organiser, AFileOfSeveralRecords) {
    const std::string a = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nEND:VCARD\r\n";
    const std::string b = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\nEND:VCARD\r\n";
    const std::string c = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cid\r\nEND:VCARD\r\n";
    Write(fs::path(folder) / "all.vcf", a + b + c);
    ASSERT_EQ(Open(), 0);
    const auto listed = Records();
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_EQ(t->GoToRecord("all.vcf#3"), 0);
    EXPECT_EQ(Text("FullName"), "Cid");

    // Bob's card broken by another program: still listed, as it was.
    const std::string broken = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\xFF\xFEob\r\nEND:VCARD\r\n";
    Write(fs::path(folder) / "all.vcf", a + broken + c);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Records(), listed);
    EXPECT_EQ(FirstError(),
              "The record \"#2\" of the file \"all.vcf\" cannot be read (line 7 is not valid UTF-8); "
              "it is left as it is. Mend or remove it, then synchronise again.");
    EXPECT_EQ(t->EditRecord("all.vcf#2"), RRET_RECORD_WARNING);
    Write(fs::path(folder) / "all.vcf", a + b + c);

    // Ann goes; Cid is still found by the id the engine holds.
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(t->DeleteRecord("all.vcf"), 0);
    EXPECT_EQ(Read(fs::path(folder) / "all.vcf"), b + c);
    ASSERT_EQ(t->EditRecord("all.vcf#3"), 0);
    ASSERT_EQ(Put("FullName", "Cyd"), 0);
    CString id, stamp;
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    EXPECT_EQ(Read(fs::path(folder) / "all.vcf"), b + "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cyd\r\nN:Cyd;;;;\r\nEND:VCARD\r\n");
}

// A reading opens only the files written since the last one, and still
// sees every change. What the folder keeps of the last reading is marked
// here ("note" made "NOTE" in the kept values): a record served from it
// shows the mark, one read from its file does not.
TEST_F(Organiser, AReadingOpensWhatChangedAndSeesEveryChange) {
    const fs::path f(folder);
    const auto card = [](const std::string& name, const std::string& note) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + name + "\r\nFN:" + name + "\r\nNOTE:" + note + "\r\nEND:VCARD\r\n";
    };
    Write(f / "a.vcf", card("Ann", "note-a"));  // rewritten in place: same size, same time
    Write(f / "b.vcf", card("Bob", "note-b"));  // replaced by a rename: same size, same time
    Write(f / "c.vcf", card("Cid", "note-c"));  // removed
    Write(f / "e.vcf", card("Eve", "note-e"));  // left alone
    Write(f / "all.vcf", card("Gus", "note-g") + card("Hal", "note-h") + card("Ida", "note-i"));
    Write(f / "junk.vcf", "this was never a card");
    const std::string broken = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\xFF\xFE\r\nEND:VCARD\r\n";
    Write(f / "two.vcf", card("Jon", "note-j") + card("Kim", "note-k"));  // Kim's card breaks
    Write(f / "one.vcf", card("Max", "note-m") + broken);                  // never read whole
    // Written with a time ahead of the file system's: never settled.
    Write(f / "late.vcf", card("Lee", "note-l"));
    const auto timeOf = [](const fs::path& p) {
        struct stat st{};
        stat(p.c_str(), &st);
        return st.st_mtim;
    };
    const auto setTime = [](const fs::path& p, const timespec& t) {
        const timespec times[2] = {t, t};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    timespec ahead = timeOf(f / "late.vcf");
    ahead.tv_sec += 3600;
    setTime(f / "late.vcf", ahead);
    ASSERT_EQ(Open(), 0);
    Write(f / "two.vcf", card("Jon", "note-j") + broken);

    // Read once the files have settled, kept, marked.
    Settle();
    ASSERT_EQ(Open(), 0);
    const auto listed = Records();
    EXPECT_EQ(listed.size(), 11u);
    MarkKept();
    const auto notes = [&] {
        std::map<std::string, std::string> out;
        for (const auto& [id, stamp] : Records()) {
            EXPECT_EQ(t->GoToRecord(id.c_str()), 0);
            out[id] = Text("Notes");
        }
        return out;
    };
    const auto errors = [&] {
        std::string out;
        CString text;
        for (RRETURNCODE rc = t->GetFirstErrorMessage(text); rc == 0; rc = t->GetNextErrorMessage(text))
            out += std::string(text.GetString()).substr(0, std::string(text.GetString()).find(" cannot")) + ";";
        return out;
    };
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Records(), listed);
    EXPECT_EQ(notes(), (std::map<std::string, std::string>{{"a.vcf", "NOTE-a"},
                                                            {"all.vcf", "NOTE-g"},
                                                            {"all.vcf#Hal", "NOTE-h"},
                                                            {"all.vcf#Ida", "NOTE-i"},
                                                            {"b.vcf", "NOTE-b"},
                                                            {"c.vcf", "NOTE-c"},
                                                            {"e.vcf", "NOTE-e"},
                                                            {"late.vcf", "note-l"},
                                                            {"one.vcf", "note-m"},
                                                            {"two.vcf", "note-j"},
                                                            {"two.vcf#Kim", "note-k"}}));
    // Files that do not read are named at every reading.
    EXPECT_EQ(errors(), "The file \"junk.vcf\";The record \"#2\" of the file \"one.vcf\";The record \"#2\" of the file \"two.vcf\";");

    // Every kind of change.
    const timespec a = timeOf(f / "a.vcf"), b = timeOf(f / "b.vcf"), all = timeOf(f / "all.vcf");
    Write(f / "a.vcf", card("Ann", "note-A"));
    setTime(f / "a.vcf", a);
    Write(f / "b.new", card("Bob", "note-B"));
    setTime(f / "b.new", b);
    fs::rename(f / "b.new", f / "b.vcf");
    fs::remove(f / "c.vcf");
    Write(f / "d.vcf", card("Dan", "note-d"));
    Write(f / "all.vcf", card("Gus", "note-g") + card("Hal", "note-H") + card("Ida", "note-i"));
    setTime(f / "all.vcf", all);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(notes(), (std::map<std::string, std::string>{{"a.vcf", "note-A"},
                                                            {"all.vcf", "note-g"},
                                                            {"all.vcf#Hal", "note-H"},
                                                            {"all.vcf#Ida", "note-i"},
                                                            {"b.vcf", "note-B"},
                                                            {"d.vcf", "note-d"},
                                                            {"e.vcf", "NOTE-e"},
                                                            {"late.vcf", "note-l"},
                                                            {"one.vcf", "note-m"},
                                                            {"two.vcf", "note-j"},
                                                            {"two.vcf#Kim", "note-k"}}));
    EXPECT_EQ(errors(), "The file \"junk.vcf\";The record \"#2\" of the file \"one.vcf\";The record \"#2\" of the file \"two.vcf\";");
    EXPECT_FALSE(fs::exists(f / ".organiser" / "c.vcf"));
    // A file whose kept copy went is read again (and its copy made).
    fs::remove(f / ".organiser" / "e.vcf");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(notes().at("e.vcf"), "note-e");
    EXPECT_TRUE(fs::exists(f / ".organiser" / "e.vcf"));

    // Read under another code page, every file is read again.
    Settle();
    ASSERT_EQ(Open(), 0);
    MarkKept();
    plat::SetMachineSetting("CodePage", "932");
    ASSERT_EQ(Open(), 0);
    plat::ClearMachineSettingOverrides();
    EXPECT_EQ(notes().at("e.vcf"), "note-e");
}

// The files a synchronisation writes are read back when it closes the
// folder: one that still holds what was written is not opened at the next
// reading; one that another program wrote meanwhile, even in place and to
// the same size, is.
TEST_F(Organiser, WrittenFilesAreReadBackBeforeTheyAreKept) {
    const fs::path f(folder);
    ASSERT_EQ(Open(), 0);
    for (const char* name : {"Ann", "Bob"}) {
        ASSERT_EQ(t->AddNewRecord(""), 0);
        ASSERT_EQ(Put("FullName", name), 0);
        ASSERT_EQ(Put("Notes", "note-w"), 0);
        CString id, stamp;
        ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    }
    std::string bob = Read(f / "Bob.vcf");
    ASSERT_NE(bob.find("note-w"), std::string::npos) << bob;
    bob.replace(bob.find("note-w"), 6, "note-x");
    {
        std::fstream inPlace(f / "Bob.vcf", std::ios::binary | std::ios::in | std::ios::out);
        inPlace << bob;
    }
    Settle();
    ASSERT_EQ(t->Close(3), 0);
    MarkKept();
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(t->GoToRecord("Ann.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "NOTE-w");
    ASSERT_EQ(t->GoToRecord("Bob.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "note-x");
}

// A file read within the file system's granularity of its last write is
// kept with its bytes: another write in the same tick could leave its stamp
// as it was, so the next reading serves it only while the file still holds
// those bytes.
TEST_F(Organiser, AFileReadInTheTickOfItsWriteIsServedOnlyWhileItHoldsTheSameBytes) {
    const fs::path f(folder);
    Write(f / "a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:Ann\r\nFN:Ann\r\nNOTE:note-a\r\nEND:VCARD\r\n");
    // Stamped ahead of the file system's clock: never settled.
    struct stat st{};
    ASSERT_EQ(stat((f / "a.vcf").c_str(), &st), 0);
    timespec ahead = st.st_mtim;
    ahead.tv_sec += 3600;
    const timespec times[2] = {ahead, ahead};
    ASSERT_EQ(utimensat(AT_FDCWD, (f / "a.vcf").c_str(), times, 0), 0);
    ASSERT_EQ(Open(), 0);

    // The kept values marked, the kept bytes left as they are.
    const fs::path kept = f / ".organiser" / ".files1";
    const auto edit = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = Read(kept);
        change(bytes);
        Write(kept, bytes);
    };
    edit([](std::string& bytes) {
        for (size_t at = 0; (at = bytes.find("note-a", at)) != std::string::npos; ++at)
            if (at < 5 || bytes.compare(at - 5, 5, "NOTE:") != 0) bytes.replace(at, 4, "NOTE");
    });
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(t->GoToRecord("a.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "NOTE-a");

    // The kept bytes are no longer the file's, as after a write in that
    // tick: the file is read again.
    edit([](std::string& bytes) {
        const size_t at = bytes.find("NOTE:note-a");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 11, "NOTE:note-z");
    });
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(t->GoToRecord("a.vcf"), 0);
    EXPECT_EQ(Text("Notes"), "note-a");
}

// The engine's record before a write, as a validation reads it.
std::map<std::string, std::string> g_incoming;
RRETURNCODE ReadIncoming(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    static tagRFIELD field{};
    auto it = g_incoming.find(fieldId);
    found = it != g_incoming.end();
    if (found) {
        field.pszVal = it->second.data();
        value = &field;
        type = RFT_STRING;
    }
    return RRET_SUCCESS;
}

// A note in Cyrillic, which an English installation's code page lacks,
// changed on the other side: kept where what that side kept of it can be
// told; else the file keeps its text, the other side's version becomes a
// file of its own, the user is told at the validation, and the record is
// left for the next run to carry back.
TEST_F(Organiser, AChangeAmongCharactersTheOtherSideCannotHoldKeepsBothVersions) {
    const std::string call = "\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C 18:00";  // Звонить 18:00
    const std::string ivan = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nNOTE:" + call + "\r\nEND:VCARD\r\n";
    Write(fs::path(folder) / "Ivan.vcf", ivan);
    ASSERT_EQ(Open(), 0);
    CString reading;  // the reading's: the file keeps the characters
    ASSERT_EQ(t->GetFirstWarningMessage(reading), 0);
    ASSERT_NE(t->GetNextWarningMessage(reading), 0);
    ASSERT_EQ(t->GoToRecord("Ivan.vcf"), 0);
    ASSERT_EQ(Text("Notes"), "??????? 18:00");
    const auto write = [&](const char* note, CString* stamp) {
        g_incoming = {{"Notes", note}};
        int fatal = 1;
        const RRETURNCODE valid = t->ValidateRecord("Ivan.vcf", ReadIncoming, fatal);
        EXPECT_EQ(fatal, 0);
        EXPECT_EQ(t->EditRecord("Ivan.vcf"), 0);
        EXPECT_EQ(Put("Notes", note), 0);
        CString id;
        EXPECT_EQ(t->UpdateRecord(id, *stamp), 0);
        EXPECT_EQ(id, "Ivan.vcf");
        return valid;
    };
    CString stamp;
    EXPECT_EQ(write("??????? 18:00 edited", &stamp), 0);
    EXPECT_EQ(Read(fs::path(folder) / "Ivan.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nNOTE:" + call + " edited\r\nEND:VCARD\r\n");
    EXPECT_EQ(std::string(stamp.GetString()), Records().at("Ivan.vcf"));

    EXPECT_EQ(write("?????? 18:00 edited", &stamp), RRET_RECORD_WARNING);
    CString warning;
    ASSERT_EQ(t->GetFirstWarningMessage(warning), 0);
    EXPECT_EQ(warning,
              "The record \"Ivan.vcf\" was changed on the other side in \"Notes\" among characters that side cannot "
              "hold, and which of them it kept cannot be told: the file keeps its own text, and the other side's "
              "version is kept beside it as a record of its own.");
    EXPECT_EQ(Read(fs::path(folder) / "Ivan.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nNOTE:" + call + " edited\r\nEND:VCARD\r\n");
    const std::string other = Read(fs::path(folder) / "Ivan (2).vcf");
    EXPECT_NE(other.find("\r\nFN:Ivan\r\n"), std::string::npos) << other;
    EXPECT_NE(other.find("\r\nNOTE:?????? 18:00 edited\r\n"), std::string::npos) << other;
    ASSERT_EQ(t->Close(3), 0);
    ASSERT_EQ(Open(), 0);
    const auto listed = Records();
    EXPECT_NE(std::string(stamp.GetString()), listed.at("Ivan.vcf")) << "the record differs from the other side's";
    EXPECT_EQ(listed.count("Ivan (2).vcf"), 1u);
}

// A new record's file is named from its name in UTF-8, in any script,
// without signs a folder could take for more; a contact without a name
// keeps FN and N, empty, as vCard 3.0 requires.
TEST_F(Organiser, NewFilesAreNamedFromTheRecordInAnyScript) {
    ASSERT_EQ(Open(), 0);
    const auto add = [&](const char* name) {
        EXPECT_EQ(t->AddNewRecord(""), 0);
        EXPECT_EQ(Put("FullName", name), 0);
        EXPECT_EQ(Put("MobilePhone", "555"), 0);
        CString id, stamp;
        EXPECT_EQ(t->UpdateRecord(id, stamp), 0);
        return std::string(id.GetString());
    };
    EXPECT_EQ(add("Zo\xEB \xC5ngstr\xF6m"), "Zo\xEB \xC5ngstr\xF6m.vcf");
    EXPECT_TRUE(fs::exists(fs::path(folder) / "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m.vcf"));
    EXPECT_EQ(add("a/b: c?"), "ab c.vcf");
    EXPECT_EQ(add(""), "contact.vcf");
    const std::string nameless = Read(fs::path(folder) / "contact.vcf");
    EXPECT_NE(nameless.find("\r\nFN:\r\nN:;;;;\r\n"), std::string::npos) << nameless;
    // A name taken away leaves FN empty.
    ASSERT_EQ(t->EditRecord("ab c.vcf"), 0);
    ASSERT_EQ(Put("FullName", ""), 0);
    CString id, stamp;
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    const std::string cleared = Read(fs::path(folder) / "ab c.vcf");
    EXPECT_NE(cleared.find("\r\nFN:\r\nN:;;;;\r\n"), std::string::npos) << cleared;

    plat::SetMachineSetting("CodePage", "932");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(add("\x8E\x52\x93\x63 \x91\xBE\x98\x59"), "\x8E\x52\x93\x63 \x91\xBE\x98\x59.vcf");  // 山田 太郎
    EXPECT_TRUE(fs::exists(fs::path(folder) / "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E.vcf"));
    plat::ClearMachineSettingOverrides();
}

// Files named in characters the code page lacks are records of their own.
TEST_F(Organiser, NamesTheCodePageLacksStayApart) {
    Write(fs::path(folder) / "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD.vcf", "BEGIN:VCARD\r\nFN:Ivan\r\nEND:VCARD\r\n");  // Иван
    Write(fs::path(folder) / "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80.vcf", "BEGIN:VCARD\r\nFN:Pyotr\r\nEND:VCARD\r\n");  // Пётр
    ASSERT_EQ(Open(), 0);
    const auto listed = Records();
    EXPECT_EQ(listed.count("{U+0418}{U+0432}{U+0430}{U+043D}.vcf"), 1u);
    EXPECT_EQ(listed.count("{U+041F}{U+0451}{U+0442}{U+0440}.vcf"), 1u);
    ASSERT_EQ(t->GoToRecord("{U+041F}{U+0451}{U+0442}{U+0440}.vcf"), 0);
    EXPECT_EQ(Text("FullName"), "Pyotr");
}

// A card with a line that does not read crosses with the rest; the file
// is told once, with the line.
TEST_F(Organiser, ALineThatDoesNotReadIsToldOnce) {
    Write(fs::path(folder) / "Ann Lee.vcf",
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nX-messaging/twitter-All:@ann\r\nEND:VCARD\r\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Records().size(), 1u);
    CString warning;
    ASSERT_EQ(t->GetFirstWarningMessage(warning), 0);
    EXPECT_EQ(warning,
              "The file \"Ann Lee.vcf\" has lines that cannot be read: line 4 (X-messaging/twitter-All) is not a "
              "property. They are left in the file as they are; the rest of it crosses.");
    EXPECT_EQ(FirstError(), "");
    ASSERT_EQ(Open(), 0);
    EXPECT_NE(t->GetFirstWarningMessage(warning), 0);
}

// A calendar naming zones nobody here knows is told once, the zones named
// once each, when it is new or changed.
TEST_F(Organiser, ZonesNobodyKnowsAreToldOncePerFile) {
    auto get = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
    CRTranslator* object = nullptr;
    ASSERT_EQ(get(2, "Calendar", &object), 0);
    std::unique_ptr<CRRecTranslator> calendar(static_cast<CRRecTranslator*>(object));
    const auto event = [](const char* uid, const char* zone) {
        return std::string("BEGIN:VEVENT\r\nUID:") + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART;TZID=\"" + zone +
               "\":20150706T120000\r\nDTEND;TZID=America/Los_Angeles:20150706T130000\r\nEND:VEVENT\r\n";
    };
    const char* display = "(UTC-05:00) Eastern Time (US and Canada)";
    std::string trip = "BEGIN:VCALENDAR\r\n" + event("a", display) + event("b", "Mars/Base") + event("c", display) +
                       event("d", "Europe/Zurich") + "END:VCALENDAR\r\n";
    Write(fs::path(folder) / "trip.ics", trip);
    const std::string where = plat::WindowsPath(folder);
    tagRAPPINFO calendarInfo{2, const_cast<char*>(where.c_str()), nullptr};
    const auto warnings = [&] {
        EXPECT_EQ(calendar->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &calendarInfo, -1, nullptr, nullptr, nullptr,
                                 nullptr),
                  0);
        std::vector<std::string> out;
        CString text;
        for (RRETURNCODE rc = calendar->GetFirstWarningMessage(text); rc == 0; rc = calendar->GetNextWarningMessage(text))
            out.push_back(text.GetString());
        calendar->Close(3);
        return out;
    };
    const std::vector<std::string> told = {
        "The file \"trip.ics\" names time zones that are not known here: \"(UTC-05:00) Eastern Time (US and Canada)\", "
        "\"Mars/Base\"; the times of its records that name one are read as they are written, without a zone."};
    EXPECT_EQ(warnings(), told);
    EXPECT_TRUE(warnings().empty());
    trip.replace(trip.find("SUMMARY:a"), 9, "SUMMARY:A");
    Write(fs::path(folder) / "trip.ics", trip);
    EXPECT_EQ(warnings(), told);
}

TEST_F(Organiser, AVanishedFolderIsNotAnEmptyOne) {
    const std::string fresh = folder + "/new";
    ASSERT_EQ(Open(fresh), 0);  // made at first use
    EXPECT_TRUE(fs::is_directory(fresh));
    fs::remove_all(fresh);
    EXPECT_EQ(Open(fresh), RRET_FAILURE);
    EXPECT_EQ(FirstError(), "The organiser's folder \"" + plat::WindowsPath(fresh) + "\" is missing.");
    info = {1, nullptr, nullptr};
    EXPECT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, nullptr), RRET_FAILURE);
    EXPECT_EQ(FirstError(), "No folder is chosen for the organiser's contacts.");
}

// What each kind of filter lets through, each reading on its own (a
// one-way copy, where no record is known to the engine).
TEST_F(Organiser, TheEnginesFiltersNarrowWhatAReadingLists) {
    Write(fs::path(folder) / "Ann.vcf",
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lindgren\r\nBDAY:1980-05-01\r\nCLASS:PRIVATE\r\nEND:VCARD\r\n");
    Write(fs::path(folder) / "Bob.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nBDAY:1990-01-02\r\nEND:VCARD\r\n");
    Write(fs::path(folder) / "Cid.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cid\r\nEND:VCARD\r\n");
    const double y1985 = COleDateTime(1985, 1, 1, 0, 0, 0).m_dt, y1995 = COleDateTime(1995, 1, 1, 0, 0, 0).m_dt;
    const double invalid = -1e9;  // no calendar day
    struct Case {
        const char* what;
        std::function<void()> set;
        const char* listed;
    } cases[] = {
        {"date from", [&] { t->SetDateFilter(Dates("Birthday", y1985, QS_NO_DATE, 0), 1); }, "Bob,Cid"},
        {"date to", [&] { t->SetDateFilter(Dates("Birthday", QS_NO_DATE, y1985, 0), 1); }, "Ann,Cid"},
        {"date range", [&] { t->SetDateFilter(Dates("Birthday", y1985, y1995, 0), 1); }, "Bob,Cid"},
        {"date, word set", [&] { t->SetDateFilter(Dates("Birthday", y1985, y1995, 1), 1); }, "Ann,Bob,Cid"},
        {"date, no bound", [&] { t->SetDateFilter(Dates("Birthday", invalid, QS_NO_DATE, 0), 1); }, "Ann,Bob,Cid"},
        {"date on a text", [&] { t->SetDateFilter(Dates("FullName", y1985, y1995, 0), 1); }, "Ann,Bob,Cid"},
        {"text contained", [&] { t->SetTextFilter(Texts("FullName", "lind", 1), 1); }, "Ann"},
        {"text equal", [&] { t->SetTextFilter(Texts("FullName", "BOB", 0), 1); }, "Bob"},
        {"text not whole", [&] { t->SetTextFilter(Texts("FullName", "bo", 0), 1); }, ""},
        {"no text", [&] { t->SetTextFilter(Texts("FullName", nullptr, 1), 1); }, "Ann,Bob,Cid"},
        {"unknown field", [&] { t->SetTextFilter(Texts("Nickname", "x", 1), 1); }, "Ann,Bob,Cid"},
        {"yes", [&] { t->SetBoolFilter(Flags("Private", 1), 1); }, "Ann"},
        {"no", [&] { t->SetBoolFilter(Flags("Private", 0), 1); }, "Bob,Cid"},
        {"all three",
         [&] {
             t->SetDateFilter(Dates("Birthday", QS_NO_DATE, y1995, 0), 1);
             t->SetTextFilter(Texts("FullName", "b", 1), 1);
             t->SetBoolFilter(Flags("Private", 0), 1);
         },
         "Bob"},
    };
    selection = plat::WindowsPath(folder);
    info = {1, selection.data(), nullptr};
    // A one-way copy, through the engine's form of the opening.
    struct Export : CRTransParam {
        RRETURNCODE GetTransferMode(RTRANSFERMODE& m) override {
            m = RTM_EXPORT;
            return RRET_SUCCESS;
        }
    } param;
    const auto read = [&] {
        EXPECT_EQ(t->Open(3, &info, -1, &param), 0);
        const std::string listed = Listed();
        t->Close(3);
        return listed;
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(read(), c.listed) << c.what;
        // The filters held for that reading only.
        EXPECT_EQ(read(), "Ann,Bob,Cid") << c.what;
    }
    // A second array of a kind replaces the first.
    t->SetTextFilter(Texts("FullName", "ann", 1), 1);
    t->SetTextFilter(Texts("FullName", "cid", 1), 1);
    EXPECT_EQ(read(), "Cid");
}

// In a synchronisation a record the engine knows stays listed outside the
// filters, so that it is not taken for deleted: one listed or written by an
// earlier synchronisation, or, in a folder read before the list was kept,
// every one.
TEST_F(Organiser, ASynchronisedRecordOutsideTheFiltersIsStillListed) {
    Write(fs::path(folder) / "Ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Ann");
    ASSERT_EQ(t->AddNewRecord(""), 0);
    ASSERT_EQ(Put("FullName", "Bob"), 0);
    CString id, stamp;
    ASSERT_EQ(t->UpdateRecord(id, stamp), 0);
    Write(fs::path(folder) / "Cid.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cid\r\nEND:VCARD\r\n");
    Write(fs::path(folder) / "Dan.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan\r\nEND:VCARD\r\n");
    t->SetTextFilter(Texts("FullName", "dan", 1), 1);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Ann,Bob,Dan");  // Cid is new and outside
    // Removed for real, a known record is no longer listed, and so deleted.
    fs::remove(fs::path(folder) / "Ann.vcf");
    t->SetTextFilter(Texts("FullName", "dan", 1), 1);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Bob,Dan");

    // A folder that was synchronised before the list existed.
    fs::remove(fs::path(folder) / ".organiser" / ".synchronised");
    t->SetTextFilter(Texts("FullName", "dan", 1), 1);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Listed(), "Bob,Cid,Dan");
}

}  // namespace

namespace {

// The engine's record for the record check, by field id.
std::map<std::string, tagRFIELD> g_checked;
RRETURNCODE ReadChecked(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    const auto it = g_checked.find(fieldId);
    found = it != g_checked.end();
    if (found) value = &it->second;
    (void)type;
    return RRET_SUCCESS;
}

// An event that ends before it starts, or a to-do due before it starts,
// is what iCalendar forbids and other programs refuse: the record check
// refuses it (not fatal), so does the write, and the folder stays as it
// was. One that ends as it starts, or on its start day, is written.
TEST_F(Organiser, ACalendarRecordThatEndsBeforeItStartsIsNotWritten) {
    auto get = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
    const double day = COleDateTime(2024, 7, 10, 0, 0, 0).m_dt;
    const double ten = 10.0 / 24, nine = 9.0 / 24;
    struct Case {
        uint32_t type;
        std::map<std::string, double> dates;
        bool written;
    } cases[] = {
        {2, {{"StartDate", day}, {"EndDate", day - 2}}, false},
        {2, {{"StartDate", day}, {"StartTime", ten}, {"EndDate", day}, {"EndTime", nine}}, false},
        {2, {{"StartDate", day}, {"StartTime", ten}, {"EndDate", day}, {"EndTime", ten}}, true},
        {2, {{"StartDate", day}, {"StartTime", ten}, {"EndDate", day}}, true},
        {2, {{"StartDate", day}, {"EndDate", day}, {"EndTime", nine}}, true},
        {3, {{"StartDate", day}, {"DueDate", day - 1}}, false},
        {3, {{"StartDate", day}, {"DueDate", day}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        const std::string where = qs::test::MakeTempDir("calendar");
        CRTranslator* object = nullptr;
        ASSERT_EQ(get(c.type, "", &object), 0);
        std::unique_ptr<CRRecTranslator> cal(static_cast<CRRecTranslator*>(object));
        selection = plat::WindowsPath(where);
        info = {c.type, selection.data(), nullptr};
        ASSERT_EQ(cal->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, nullptr), 0);
        g_checked.clear();
        tagRFIELD summary{};
        summary.pszVal = const_cast<char*>("Backwards");
        g_checked["Summary"] = summary;
        for (const auto& [field, date] : c.dates) g_checked[field].date = date;
        int fatal = 1;
        EXPECT_EQ(cal->ValidateRecord("x", &ReadChecked, fatal), c.written ? RRET_SUCCESS : RRET_FAILURE);
        EXPECT_EQ(fatal, 0);
        CString text;
        if (!c.written) {
            ASSERT_EQ(cal->GetFirstErrorMessage(text), 0);
            EXPECT_NE(std::string(text).find("\"Backwards\" cannot be written"), std::string::npos) << text.GetString();
        }
        ASSERT_EQ(cal->AddNewRecord(""), 0);
        for (const auto& [field, value] : g_checked)
            ASSERT_EQ(cal->SetField(field.c_str(), field == "Summary" ? RFT_STRING : RFT_DATE, &value), 0) << field;
        CString id, stamp;
        EXPECT_EQ(cal->UpdateRecord(id, stamp), c.written ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(fs::exists(fs::path(where) / "Backwards.ics"), c.written);
        if (!c.written) EXPECT_EQ(cal->GetFirstErrorMessage(text), 0);
        cal->Close(3);
    }
}

}  // namespace
