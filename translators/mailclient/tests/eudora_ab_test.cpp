// The Eudora address book synchronised by the engine with the engine's test
// translator: runs in a row with edits and deletions on both sides, a run
// whose file cannot be written and the run after it, refused records, and
// the library's entry points.
#include <gtest/gtest.h>

#include <algorithm>

#include "addressbook.h"
#include "library.h"
#include "nickfile.h"
#include "plat/file_faults.h"
#include "plat/ui.h"
#include "support/eudora_env.h"
#include "win/errors.h"
#include "win/module.h"

using namespace eudora_test;
using fakestore::Value;

namespace {

// SetUp fills this file for each test, and it is the one FindNickNameFile is expected to settle on
// as long as the NickName folder offers no other.
constexpr char kNickFile[] = "C:\\Program Files\\Eudora\\nndbase.txt";

// The numbers run from 1 in the order of the names and are the book's own field ids: Phone, the
// fourth name, gets 4, which is the id that PeopleOfFile reads and SetField("4") writes.
// Reordering the names would link the wrong fields.
std::vector<fakestore::Field> FieldsB() {
    const char* names[] = {"Nick", "Name", "Addr", "Phone", "Fax", "Mail", "Note"};
    std::vector<fakestore::Field> fields;
    for (unsigned short i = 0; i < 7; ++i) fields.push_back({names[i], names[i], RFT_STRING, 0, static_cast<unsigned short>(i + 1)});
    return fields;
}

// Addr, Fax and Note are left out of the record altogether instead of being stored empty.
std::map<std::string, Value> PersonB(const std::string& nick, const std::string& name, const std::string& phone,
                                     const std::string& mail) {
    return {{"Nick", Value::Text(nick)}, {"Name", Value::Text(name)}, {"Phone", Value::Text(phone)},
            {"Mail", Value::Text(mail)}};
}

// "nick|name|phone|mail" of every entry, sorted.
std::vector<std::string> PeopleOfFile() {
    // Parses the bytes on disk in a book of its own, so the tests see what was really saved and
    // not what a translator still holds in memory.
    CEudoraAB ab;
    std::vector<std::string> rows;
    // A file that does not load gives no rows, which then fails the caller's comparison.
    if (ab.LoadRecords(ReadFile(kNickFile)) != RRET_SUCCESS) return rows;
    // Rows keep the order in which the book walks its entries. The comparisons with PeopleOfB,
    // which sorts its rows, therefore also depend on that order.
    for (RRETURNCODE rc = ab.MoveFirst(); rc == RRET_SUCCESS; rc = ab.MoveNext()) {
        CString nick, name, phone, mail;
        ab.GetField(1, nick);
        ab.GetField(2, name);
        ab.GetField(4, phone);
        ab.GetField(6, mail);
        rows.push_back(std::string(nick) + "|" + name.GetString() + "|" + phone.GetString() + "|" + mail.GetString());
    }
    return rows;
}

std::vector<std::string> PeopleOfB() {
    std::vector<std::string> rows;
    for (const auto& [id, record] : fakestore::GetStore("B").records) {
        auto text = [&](const char* field) {
            auto found = record.values.find(field);
            return found == record.values.end() ? std::string() : found->second.bytes;
        };
        rows.push_back(text("Nick") + "|" + text("Name") + "|" + text("Phone") + "|" + text("Mail"));
    }
    // The store is walked by record id, which says nothing about nicknames, so the rows are sorted
    // before they are compared.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Edits the file as the user would in Eudora.
void EditFile(const std::function<void(CEudoraAB&)>& edit) {
    // A failed assertion here leaves only this helper: the test is marked as failed but goes on
    // after the call.
    CEudoraAB ab;
    ASSERT_EQ(ab.Open(kNickFile), RRET_SUCCESS);
    edit(ab);
    ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
}

// Every test starts with an empty store B and a file holding bob and joe.
class EudoraAddressBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestore::Reset();
        plat::ui::script::Reset();
        InstallEudora();
        // An alias line carries the nickname and the mail address, a note line the remaining
        // fields as tags. Joe has no phone tag, and the last line has no line end, so both cases
        // are read in each test.
        WriteFile(kNickFile,
                  "alias bob bob@x.com\r\nnote bob <phone:555-2><name:Bob Smith>\r\n"
                  "alias joe joe@z.com\r\nnote joe <name:Joe>");
    }
    // Also covers a test that an assertion ends early, so that its injected fault does not reach
    // the next test.
    void TearDown() override { plat::ClearFileFaults(); }
};

TEST_F(EudoraAddressBookTest, RunsInARowCarryEditsAndDeletionsBothWays) {
    fakestore::Store& b = fakestore::GetStore("B");
    // The same pair makes all three runs. With joe gone from the file but still in B, only what
    // the first run left behind tells a deletion from a person not yet copied.
    EnginePair pair(1, FieldsB());
    b.Add(PersonB("ann", "Ann", "555-1", "ann@a.org"));
    b.Add(PersonB("dan", "Dan", "555-4", "dan@d.org"));

    auto first = pair.Sync();
    ASSERT_EQ(first.status, RRET_SUCCESS);
    ASSERT_EQ(first.convert, RRET_SUCCESS);
    ASSERT_EQ(first.update, RRET_SUCCESS);
    const std::vector<std::string> all = {"ann|Ann|555-1|ann@a.org", "bob|Bob Smith|555-2|bob@x.com",
                                          "dan|Dan|555-4|dan@d.org", "joe|Joe||joe@z.com"};
    EXPECT_EQ(PeopleOfFile(), all);
    EXPECT_EQ(PeopleOfB(), all);

    // An edit and a deletion on each side.
    EditFile([](CEudoraAB& ab) {
        // FindRecord selects the entry that EditRecord opens, and CommitRecord closes the edit.
        // The return codes are not checked here; a step that failed would show in the rows
        // compared after the second run.
        ab.FindRecord("bob");
        ab.EditRecord();
        ab.SetField("4", "555-9");
        ab.CommitRecord();
        ab.RemoveRecord("joe");
    });
    // B gives its records ids of its own, so they are looked up by nickname. The file's changes
    // touch bob and joe, these touch ann and dan; no person changes on both sides, hence no
    // conflict below.
    b.Edit(IdOfB("ann", "Nick"), "Phone", Value::Text("555-8"));
    b.Remove(IdOfB("dan", "Nick"));
    auto second = pair.Sync();
    ASSERT_EQ(second.update, RRET_SUCCESS);
    EXPECT_EQ(second.conflicts, 0);
    const std::vector<std::string> now = {"ann|Ann|555-8|ann@a.org", "bob|Bob Smith|555-9|bob@x.com"};
    EXPECT_EQ(PeopleOfFile(), now);
    EXPECT_EQ(PeopleOfB(), now);

    // Nothing changed: nothing is written on either side.
    const std::string bytes = ReadFile(kNickFile);
    auto third = pair.Sync();
    ASSERT_EQ(third.update, RRET_SUCCESS);
    EXPECT_EQ(third.writesB, 0);
    // Comparing bytes, not rows, also catches a rewrite that keeps the same people but lays them
    // out differently.
    EXPECT_EQ(ReadFile(kNickFile), bytes);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// The file cannot be written in one run: the run fails and leaves the file
// as it was; the next run finishes the work.
TEST_F(EudoraAddressBookTest, FailedWriteIsFinishedByTheNextRun) {
    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(1, FieldsB());
    // Settles bob and joe first, so that eve is the only change the failing run has to bring to
    // the file.
    ASSERT_EQ(pair.Sync().update, RRET_SUCCESS);
    b.Add(PersonB("eve", "Eve", "555-5", "eve@e.org"));
    const std::string before = ReadFile(kNickFile);
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL, 0, 1000);
    auto failed = pair.Sync();
    // Lifted before the next run, which has to be able to write.
    plat::ClearFileFaults();
    EXPECT_NE(failed.update, RRET_SUCCESS);
    EXPECT_EQ(ReadFile(kNickFile), before);
    auto next = pair.Sync();
    ASSERT_EQ(next.update, RRET_SUCCESS);
    EXPECT_EQ(PeopleOfFile(), PeopleOfB());
    // Bob, joe and eve, each once: the broken run left no second copy behind.
    EXPECT_EQ(PeopleOfFile().size(), 3u);
    EXPECT_EQ(pair.Sync().writesB, 0);
}

// Records the file cannot hold are reported one by one, each in its own
// Error row with the reason; the others arrive untouched.
TEST_F(EudoraAddressBookTest, RecordsTheFileCannotHoldAreReported) {
    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(1, FieldsB());
    // Each of the first three has a single defect: a comma in the nickname, angle brackets in the
    // name (they delimit the tags of a note line), and a name of dots only.
    b.Add(PersonB("a,b", "Comma", "", "c@c.org"));
    b.Add(PersonB("angle", "<Angle>", "", "a@a.org"));
    b.Add(PersonB("dots", "...", "", "d@d.org"));
    b.Add(PersonB("fine", "Fine", "", "f@f.org"));
    std::vector<std::string> errors;
    // The texts are copied out while the run is still going on, so the checks below do not need
    // the error table afterwards.
    auto run = pair.Sync([&] {
        CRErrorDB* table = nullptr;
        GetErrorDB(table);
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            CString text;
            table->GetErrorString(text);
            errors.push_back(text.GetString());
        }
    });
    EXPECT_EQ(run.update, RRET_SUCCESS);
    // Three rows are logged and this is still 1, so it is not the number of rows.
    EXPECT_EQ(run.errorLogged, 1);
    // Puts the reasons in a fixed order whatever order the records were refused in; the indexes
    // below rely on it.
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("The field Name contains < or >."), std::string::npos);
    EXPECT_NE(errors[1].find("The field Name holds no letter or digit."), std::string::npos);
    EXPECT_NE(errors[2].find("The field Nickname contains a comma."), std::string::npos);
    std::vector<std::string> rows = PeopleOfFile();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "fine|Fine||f@f.org"), rows.end());
}

// Drives the translator's objects directly, without the engine. The steps build on each other:
// they share util, and the filtered book is also the one that later adds kim and deletes joe.
TEST_F(EudoraAddressBookTest, TranslatorRules) {
    CEudoraTransUtil util;
    const std::string app = qs::test::BinDir();
    // env points into app's buffer, so app has to stay alive and unchanged while the settings are
    // in use.
    tagRENVSETTINGS env{const_cast<char*>(app.c_str()), nullptr, nullptr};
    util.SetEnvironment(&env);
    ASSERT_TRUE(util.LoadLanguage("EN"));
    CString program;
    ASSERT_EQ(util.FindEudoraProgram(program), 1);
    util.FindNickNameFile(program);
    EXPECT_STREQ(util.m_csNickNameFile, kNickFile);
    // A file in the NickName folder wins over nndbase.txt, and GetAppInfo with an empty selection
    // then returns that file.
    WriteFile("C:\\Program Files\\Eudora\\NickName\\work.txt", "alias w w@w");
    util.FindNickNameFile(program);
    EXPECT_STREQ(util.m_csNickNameFile, "C:\\Program Files\\Eudora\\NickName\\work.txt");

    CREudora4 book(&util);
    CString selection, sub, display;
    ASSERT_EQ(book.GetAppInfo(0, 1, {}, {}, selection, sub, display, &util), RRET_SUCCESS);
    EXPECT_STREQ(selection, "C:\\Program Files\\Eudora\\NickName\\work.txt");
    ASSERT_EQ(book.Open(3, {}, {}, 0, nullptr, -1, nullptr, nullptr, nullptr, &util), RRET_SUCCESS);

    // Filter: the text is looked for in the field, whatever the flag says.
    CREudora4 filtered(&util);
    // Naming the file outright overrides the one util found last, so this book holds bob and joe
    // instead of work.txt's entry.
    CString sel2(kNickFile);
    ASSERT_EQ(filtered.GetAppInfo(0, 1, {}, {}, sel2, sub, display, &util), RRET_SUCCESS);
    ASSERT_EQ(filtered.Open(3, {}, {}, 0, nullptr, -1, nullptr, nullptr, nullptr, &util), RRET_SUCCESS);
    auto* filters = new tagRTEXTFILTER[1];
    AllocQuenString(filters[0].pszFieldId, "2");
    // Field 2 is the name. "Bob Smith" holds no " smith " as written, so the match shows that
    // outer blanks and case do not count; "Joe" does not match, which leaves bob alone.
    AllocQuenString(filters[0].pszText, " smith ");
    filters[0].nFlag = 0;
    filtered.SetTextFilter(filters, 1);
    ASSERT_EQ(filtered.MoveFirst(), RRET_SUCCESS);
    CString id;
    filtered.GetRecordID(id);
    EXPECT_STREQ(id, "bob");
    EXPECT_EQ(filtered.MoveNext(), RRET_END_OF_RECORDS);

    // Postal address and note reach the engine with CR LF.
    filtered.SetTextFilter(nullptr, 0);
    filtered.AddNewRecord(nullptr);
    tagRFIELD value{};
    // The file keeps its entries in lines, so an address with a line break of its own tests that
    // the break survives storing and reading.
    char nick[] = "kim", addr[] = "1 Road\r\nTown";
    value.pszVal = nick;
    filtered.SetField("1", RFT_STRING, &value);
    value.pszVal = addr;
    filtered.SetField("3", RFT_STRING, &value);
    CString stamp;
    ASSERT_EQ(filtered.UpdateRecord(id, stamp), RRET_SUCCESS);
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD out{};
    ASSERT_EQ(filtered.GetField("3", type, out), RRET_SUCCESS);
    EXPECT_STREQ(out.pszVal, "1 Road\r\nTown");
    // The caller releases the string that GetField handed out.
    FreeQuenString(out.pszVal);

    // Deleting a nickname that is not there registers nothing.
    struct Registered : CRTransUpdateInfo {
        // Collects what BatchUpdate reports, an updated record as "id=stamp".
        std::vector<std::string> updated, deleted;
        RRETURNCODE RegisterUpdatedRecInfo(const char* id, const char*, const char* stamp) override {
            updated.push_back(std::string(id) + "=" + stamp);
            return RRET_SUCCESS;
        }
        RRETURNCODE RegisterDelRec(const char* id) override {
            deleted.push_back(id);
            return RRET_SUCCESS;
        }
    } info;
    EXPECT_EQ(filtered.DeleteRecord("nobody"), RRET_SUCCESS);
    EXPECT_EQ(filtered.DeleteRecord("joe"), RRET_SUCCESS);
    ASSERT_EQ(filtered.BatchUpdate(&info), RRET_SUCCESS);
    ASSERT_EQ(info.updated.size(), 1u);
    // Only the id is compared, as the stamp is not known beforehand.
    EXPECT_EQ(info.updated[0].substr(0, 4), "kim=");
    EXPECT_EQ(info.deleted, std::vector<std::string>{"joe"});

    // A missing file without the dialog: message 5.
    CREudora4 missing(&util);
    CString gone("C:\\nowhere.txt");
    // Drops earlier messages, so the first one read below belongs to this call.
    util.ClearMessages();
    EXPECT_EQ(missing.GetAppInfo(0, 1, {}, {}, gone, sub, display, &util), RRET_FAILURE);
    CString text;
    EXPECT_EQ(missing.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "The nickname file of this profile does not exist.");

    // The dialog stays open while the name is no file; Cancel gives 4.
    plat::ui::ClearCalls();
    plat::ui::script::AnswerFileDialog(std::string("C:\\nowhere.txt"));
    plat::ui::script::AnswerFileDialog(std::string(kNickFile));
    CString chosen;
    EXPECT_EQ(missing.GetAppInfo(1, 1, {}, {}, chosen, sub, display, &util), RRET_SUCCESS);
    EXPECT_STREQ(chosen, kNickFile);
    std::vector<std::string> shown;
    for (const plat::ui::CallRecord& c : plat::ui::Calls())
        shown.push_back(c.kind == plat::ui::CallKind::FileDialog ? "file dialog" : c.caption + ": " + c.text);
    // Two answers but one dialog entry: the missing name brings the error box while the dialog is
    // still open, and the second answer ends it.
    EXPECT_EQ(shown, (std::vector<std::string>{"Error: Invalid File Name", "file dialog"}));
    plat::ui::script::AnswerFileDialog(std::nullopt);
    EXPECT_EQ(missing.GetAppInfo(1, 1, {}, {}, chosen, sub, display, &util), RRET_UNCHANGED);
}

TEST_F(EudoraAddressBookTest, EntryPoints) {
    win::HMODULE lib = win::LoadLibrary((qs::test::BinDir() + "/qstEUD.dll").c_str());
    ASSERT_NE(lib, nullptr);
    for (const char* name : {"InitTranslator", "InitTranslatorEx", "GetTranslatorObject", "UninitTranslator",
                             "RemoveTranslator", "SelfDiagnose"})
        EXPECT_NE(win::GetProcAddress(lib, name), nullptr) << name;
    // The types come from the header, but the calls go into the loaded library.
    auto initEx = reinterpret_cast<decltype(&InitTranslatorEx)>(win::GetProcAddress(lib, "InitTranslatorEx"));
    auto uninit = reinterpret_cast<decltype(&UninitTranslator)>(win::GetProcAddress(lib, "UninitTranslator"));
    tagRTRANSINFO info{};
    void* context = nullptr;
    // Room for "Unable", six characters, and the terminating null.
    char text[7];
    // No language module in the folder: the last error says so, cut to fit.
    std::string nowhere = qs::test::MakeTempDir("nolang");
    tagRENVSETTINGS env{nowhere.data(), nullptr, nullptr};
    EXPECT_EQ(initEx(&env, nullptr, "EN", &info, &context, text, sizeof text), RRET_FAILURE);
    EXPECT_STREQ(text, "Unable");
    // Eudora missing: message 71.
    std::string app = qs::test::BinDir();
    tagRENVSETTINGS found{app.data(), nullptr, nullptr};
    // SetUp installed Eudora, so its registration has to go before the call can fail this way;
    // InstallEudora below brings it back for the call that succeeds.
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe");
    char message[100];
    EXPECT_EQ(initEx(&found, nullptr, "EN", &info, &context, message, sizeof message), RRET_FAILURE);
    EXPECT_STREQ(message, "Eudora is not installed.");
    InstallEudora();
    EXPECT_EQ(initEx(&found, nullptr, "EN", &info, &context, message, sizeof message), RRET_SUCCESS);
    EXPECT_EQ(uninit(&context), RRET_SUCCESS);
    // Comes last, because initEx and uninit point into the library.
    win::FreeLibrary(lib);
}

}  // namespace
