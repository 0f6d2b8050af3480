// Eudora nickname files: the writer's bytes, round trips that keep what was
// not changed, the reader's rules, field conversion, nickname numbering,
// stamps, and files refused or left whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library.h"
#include "nickfile.h"
#include "plat/file_faults.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qssync/types.h"
#include "win/errors.h"

namespace fs = std::filesystem;

namespace {

// Feeds records to CEudoraAB and checks both the fields it gives back and the exact bytes it
// writes. A Person goes through Add, which passes its members in declaration order as fields 1 to
// 7, so the order here is the field numbering: 4 is the phone, 6 the e-mail, 7 the note. Entries
// then come back through FindRecord and GetField, or as a whole through Serialize and SaveRecords.
// Messages go through the fixture's util_, where NextError picks them up.
struct Person {
    const char* nickname;
    const char* name;
    const char* address;
    const char* phone;
    const char* fax;
    const char* email;
    const char* note;
};

class NicknameFileTest : public ::testing::Test {
protected:
    // The language has to load before a test body runs, because several tests compare whole
    // message texts. A failed ASSERT here makes gtest skip the body.
    void SetUp() override {
        app_ = qs::test::BinDir();
        tagRENVSETTINGS env{app_.data(), nullptr, nullptr};
        util_.SetEnvironment(&env);
        ASSERT_TRUE(util_.LoadLanguage("EN"));
        fs::create_directories(plat::HostPath("C:\\Eudora"));
    }
    // Runs after a failed assertion too, so a fault injected by one test can't reach the next.
    void TearDown() override { plat::ClearFileFaults(); }

    static std::string Host(const char* path) { return plat::HostPath(path); }
    // Binary mode keeps CR LF and LF apart, which the byte comparisons depend on. A file that
    // can't be opened reads as an empty string.
    static std::string Read(const char* path) {
        std::ifstream in(Host(path), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next line opens it. Old content is replaced.
    static void Write(const char* path, const std::string& bytes) {
        std::ofstream(Host(path), std::ios::binary) << bytes;
    }
    // Adds an entry the way the address-book translator writes one.
    static RRETURNCODE Add(CEudoraAB& ab, const Person& p) {
        ab.NewRecord();
        const char* values[] = {p.nickname, p.name, p.address, p.phone, p.fax, p.email, p.note};
        // Empty members are passed as well. An empty value sets nothing, so a Person with only a
        // nickname and an e-mail gives an alias line and no note line.
        for (int i = 0; i < 7; ++i) ab.SetField(std::to_string(i + 1).c_str(), values[i]);
        return ab.CommitRecord();
    }
    // PopError returns 0 when it delivered a message; otherwise the result is an empty string.
    // Tests call ClearMessages before the step they check, so that an earlier message isn't taken
    // for its result.
    std::string NextError() {
        CString text;
        return util_.PopError(text) == 0 ? text.GetString() : "";
    }

    // Declared before util_ so that it is destroyed after it: SetUp hands util_ a pointer into
    // this string's buffer.
    std::string app_;
    CEudoraTransUtil util_;
};

// The writer's own form: entries in nickname order, a nickname with a space in quotes, tagged
// fields before the free note text, \x03 for a line break inside a field, and no line end after
// the last line.
constexpr char kExample[] =
    "alias \"Bob Smith\" bob@x.com,bsmith@y.org\r\n"
    "note \"Bob Smith\" <fax:555-1><address:1 Main St\x03Town><phone:555-2><name:Bob Smith>likes tea\r\n"
    "alias joe joe@z.com";

TEST_F(NicknameFileTest, WriterGivesTheFileFormatAndReadsItBack) {
    // Open fails on a missing file, so an empty one has to exist first.
    Write("C:\\Eudora\\nndbase.txt", "");
    CEudoraAB ab(&util_);
    ASSERT_EQ(ab.Open("C:\\Eudora\\nndbase.txt"), RRET_SUCCESS);
    // joe is added first but is expected second in the file, which shows that a new entry is put
    // at its sorted place.
    ASSERT_EQ(Add(ab, {"joe", "", "", "", "", "joe@z.com", ""}), RRET_SUCCESS);
    ASSERT_EQ(Add(ab, {"Bob Smith", "Bob Smith", "1 Main St\r\nTown", "555-2", "555-1", "bob@x.com", "likes tea"}),
              RRET_SUCCESS);
    ASSERT_EQ(ab.FindRecord("Bob Smith"), RRET_SUCCESS);
    ab.EditRecord();
    // A second address is only reachable through the file; the first one
    // stays the field.
    ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    std::string bytes = Read("C:\\Eudora\\nndbase.txt");
    // The writer's form with one address; add the second as a user would.
    EXPECT_EQ(bytes, std::string(kExample).replace(std::string(kExample).find(",bsmith@y.org"), 13, ""));
    Write("C:\\Eudora\\nndbase.txt", kExample);

    CEudoraAB again(&util_);
    ASSERT_EQ(again.Open("C:\\Eudora\\nndbase.txt"), RRET_SUCCESS);
    EXPECT_EQ(again.Count(), 2u);
    ASSERT_EQ(again.MoveFirst(), RRET_SUCCESS);
    EXPECT_STREQ(again.CurrentNickname(), "Bob Smith");
    CString text;
    const char* expected[] = {"Bob Smith", "Bob Smith", "1 Main St\x03Town", "555-2", "555-1", "bob@x.com",
                              "likes tea"};
    for (int i = 0; i < 7; ++i) {
        // Cleared each round so that a GetField that stores nothing can't pass on the previous
        // value; fields 1 and 2 expect the same text.
        text.Empty();
        again.GetField(i + 1, text);
        EXPECT_STREQ(text, expected[i]) << "field " << i + 1;
    }
    ASSERT_EQ(again.MoveNext(), RRET_SUCCESS);
    EXPECT_STREQ(again.CurrentNickname(), "joe");
    EXPECT_EQ(again.MoveNext(), RRET_END_OF_RECORDS);
    // GetField showed only the first address, yet the second one must survive in the written text.
    EXPECT_EQ(again.Serialize(), kExample);
}

// A file a user edited: LF line ends, a final line end, group lines, a
// duplicate, a lone keyword and an empty line all come back byte for byte,
// and only the entries that changed are written anew.
TEST_F(NicknameFileTest, RewriteKeepsWhatItDidNotChange) {
    const std::string file =
        "alias ann ann@a.org\n"
        "alias GroupFriends ann,bob\n"
        "alias bob bob@b.org,  bob2@b.org \n"
        "note bob <name:Bob B>\n"
        "\n"
        "alias bob dup@b.org\r\n"
        "note bob the second bob\r\n"
        "orphan\n"
        "alias \"cat woman\" cat@c.org\n"
        "alias zed zed@z.org\n";
    Write("C:\\Eudora\\nndbase.txt", file);
    CEudoraAB ab(&util_);
    ASSERT_EQ(ab.Open("C:\\Eudora\\nndbase.txt"), RRET_SUCCESS);
    // ann, the first bob, cat woman and zed. The group line, the second bob with its note, and the
    // orphan line are kept as text but are not records.
    EXPECT_EQ(ab.Count(), 4u);
    EXPECT_EQ(ab.Serialize(), file);
    ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    EXPECT_EQ(Read("C:\\Eudora\\nndbase.txt"), file);

    ASSERT_EQ(ab.FindRecord("bob"), RRET_SUCCESS);
    ab.EditRecord();
    // One changed field rewrites both lines of bob: the spaces around the addresses go and the
    // line ends become CR LF, while untouched neighbours keep their LF.
    ab.SetField("4", "555-9");
    ASSERT_EQ(ab.CommitRecord(), RRET_SUCCESS);
    // Takes out ann's own line only; the group line goes on naming ann.
    ASSERT_EQ(ab.RemoveRecord("ann"), RRET_SUCCESS);
    ASSERT_EQ(Add(ab, {"dan", "Dan", "", "", "", "dan@d.org", ""}), RRET_SUCCESS);
    ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    EXPECT_EQ(Read("C:\\Eudora\\nndbase.txt"),
              "alias GroupFriends ann,bob\n"
              "alias bob bob@b.org,bob2@b.org\r\n"
              "note bob <phone:555-9><name:Bob B>\r\n"
              "\n"
              "alias bob dup@b.org\r\n"
              "note bob the second bob\r\n"
              "orphan\n"
              "alias \"cat woman\" cat@c.org\n"
              "alias dan dan@d.org\r\n"
              "note dan <name:Dan>\r\n"
              "alias zed zed@z.org\n");
}

TEST_F(NicknameFileTest, ReaderRules) {
    // Each row is a file, the nickname to look up, a field number and its expected value. Among
    // the rules: the note text starts after the last tag, so "free <text> here" gives " here";
    // "notes" works like "note"; and a note line with no alias before it is an entry whose text is
    // read as addresses.
    struct Case {
        const char* file;
        const char* nickname;
        int field;
        const char* value;
    } cases[] = {
        {"alias a x@y\r\nnote a <name:N>free <text> here", "a", 7, " here"},
        {"alias a x@y\r\nnote a just a note", "a", 7, "just a note"},
        {"alias \"a b\" x@y\r\nnote \"a b\" quoted note", "a b", 7, "quoted note"},
        {"GROUP g x\r\nalias a x@y", "a", 6, "x@y"},
        {"note solo s@t, u@v", "solo", 6, "s@t"},
        {"alias a  p@q ,r@s", "a", 6, "p@q"},
        {"alias a x@y\r\nnotes a <phone:1>", "a", 4, "1"},
        {"alias a\r\nnote a <name:>", "a", 2, ""},
    };
    for (const Case& c : cases) {
        CEudoraAB ab(&util_);
        ASSERT_EQ(ab.LoadRecords(c.file), RRET_SUCCESS);
        ASSERT_EQ(ab.FindRecord(c.nickname), RRET_SUCCESS) << c.file;
        CString text;
        ab.GetField(c.field, text);
        EXPECT_STREQ(text, c.value) << c.file;
        // Text that no field shows, such as "free" in the first row, must still be written back.
        EXPECT_EQ(ab.Serialize(), c.file);
    }
}

// A "note" line that stood as an entry of its own never becomes the note
// of an entry that comes to stand before it.
TEST_F(NicknameFileTest, NoteLinesKeepTheirOwnEntry) {
    CEudoraAB ab(&util_);
    // The last line has no alias for y, so it counts as a third entry with "orphan" as its
    // address.
    ab.LoadRecords("alias w w@w\r\nalias x x@x\r\nnote x n\r\nnote y orphan");
    ASSERT_EQ(ab.Count(), 3u);
    ab.RemoveRecord("x");
    ASSERT_EQ(Add(ab, {"a", "", "", "", "", "a@a", ""}), RRET_SUCCESS);
    // With x and its note gone, the y line would directly follow w's alias line. The empty line
    // written between them keeps y an entry of its own when the text is read again.
    const std::string written = ab.Serialize();
    EXPECT_EQ(written, "alias a a@a\r\nalias w w@w\r\n\r\nnote y orphan");
    CEudoraAB again(&util_);
    again.LoadRecords(written);
    EXPECT_EQ(again.Count(), 3u);
    ASSERT_EQ(again.FindRecord("y"), RRET_SUCCESS);
    CString mail;
    again.GetField(6, mail);
    EXPECT_STREQ(mail, "orphan");
}

TEST_F(NicknameFileTest, FieldConversion) {
    // Two neighbouring CR or LF characters in any mix count as one break, so "\n\n\n" is a pair
    // plus a single and gives two \x03. With firstLine set, the output ends after the first break.
    // The literals are split before "b" because b is a hex digit and would join the \x03 escape.
    struct Case {
        const char* value;
        bool firstLine;
        const char* out;
    } cases[] = {
        {"a\r\nb\r\nc", true, "a\x03"},  {"a\rb", true, "a\x03"},         {"a\r\nb", false, "a\x03" "b"},
        {"a\n\rb", false, "a\x03" "b"},  {"a\r\rb", false, "a\x03" "b"},  {"a\n\nb", false, "a\x03" "b"},
        {"a\n\n\nb", false, "a\x03\x03" "b"}, {"<x>", false, " x "},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(CEudoraAB::ConvertFieldText(c.value, c.firstLine, out));
        EXPECT_EQ(out, c.out) << c.value;
    }
    std::string out;
    EXPECT_FALSE(CEudoraAB::ConvertFieldText("", false, out));

    CEudoraAB ab(&util_);
    ab.LoadRecords("alias a x@y\r\nnote a <phone:1><name:N>");
    ab.FindRecord("a");
    ab.EditRecord();
    // An empty value leaves the field as it was, so the phone is still 1 below.
    ab.SetField("4", "");
    // 32 bytes go in and 28 come out: the double-byte character and 26 digits.
    ab.SetField("1", "\x82\xa0" "123456789012345678901234567890");
    CString text;
    ab.GetField(4, text);
    EXPECT_STREQ(text, "1");
    ab.GetField(1, text);
    EXPECT_STREQ(text, "\x82\xa0" "12345678901234567890123456");
    ab.SetField("1", "say \"hi\"");
    ab.GetField(1, text);
    EXPECT_STREQ(text, "say 'hi'");

    // Nicknames that would not read back as written are mended when their
    // entry is written.
    CEudoraAB odd(&util_);
    ASSERT_EQ(odd.LoadRecords("a \"v\"? x@y\nb a<b z@z"), RRET_SUCCESS);
    for (RRETURNCODE rc = odd.MoveFirst(); rc == RRET_SUCCESS; rc = odd.MoveNext()) {
        odd.EditRecord();
        // Only changed entries are written anew, so each one needs a change before its nickname is
        // mended.
        odd.SetField("4", "1");
        ASSERT_EQ(odd.CommitRecord(), RRET_SUCCESS);
    }
    // A nickname that starts with Group would be read back as a group line and not as a record,
    // hence the underscore.
    ASSERT_EQ(Add(odd, {"Group7", "", "", "", "", "g@g", ""}), RRET_SUCCESS);
    EXPECT_STREQ(odd.CurrentNickname(), "_Group7");
    CEudoraAB reread(&util_);
    ASSERT_EQ(reread.LoadRecords(odd.Serialize()), RRET_SUCCESS);
    EXPECT_EQ(reread.Count(), 3u);
    for (const char* nick : {"'v'?", "a b", "_Group7"}) EXPECT_EQ(reread.FindRecord(nick), RRET_SUCCESS) << nick;
}

TEST_F(NicknameFileTest, NicknameNumberingNeverLosesAnEntry) {
    CEudoraAB ab(&util_);
    ab.LoadRecords("alias joe a@x\r\nalias joe1 b@x");
    ASSERT_EQ(Add(ab, {"joe", "", "", "", "", "c@x", ""}), RRET_SUCCESS);
    EXPECT_STREQ(ab.CurrentNickname(), "joe2");
    // With no nickname given, one is made from the name: the comma turns into a space, giving two
    // in a row, and the trailing space is dropped.
    ASSERT_EQ(Add(ab, {"", "Smith, John ", "", "", "", "d@x", ""}), RRET_SUCCESS);
    EXPECT_STREQ(ab.CurrentNickname(), "Smith  John");

    // A rename onto a taken nickname numbers it; the other entry stays.
    ASSERT_EQ(ab.FindRecord("Smith  John"), RRET_SUCCESS);
    ab.EditRecord();
    ab.SetField("1", "joe");
    ASSERT_EQ(ab.CommitRecord(), RRET_SUCCESS);
    // joe, joe1 and joe2 are taken, so 3 is the first free number.
    EXPECT_STREQ(ab.CurrentNickname(), "joe3");
    EXPECT_EQ(ab.FindRecord("Smith  John"), RRET_NOTHING_DONE);
    EXPECT_EQ(ab.Count(), 4u);

    // Every numbered form taken: refused with a message, nothing dropped.
    std::string many = "alias x a@x";
    // x plus x1 to x998 makes 999 entries, which uses up every number the writer tries.
    for (int n = 1; n <= 998; ++n) many += "\r\nalias x" + std::to_string(n) + " a@x";
    ab.LoadRecords(many);
    util_.ClearMessages();
    EXPECT_EQ(Add(ab, {"x", "", "", "", "", "new@x", ""}), RRET_FAILURE);
    EXPECT_EQ(NextError(), "The nickname x and all its numbered forms are taken.");
    EXPECT_EQ(ab.Count(), 999u);
    EXPECT_EQ(ab.Serialize(), many);
}

TEST_F(NicknameFileTest, Stamps) {
    CEudoraAB ab(&util_);
    ab.LoadRecords("alias ab x@y\r\nnote ab <name:N>\r\nalias cd x@y\r\nnote cd <name:N>\r\nalias cde x@y");
    CString a, b, c;
    ab.FindRecord("ab");
    ab.GetModifiedInfo(a);
    ab.FindRecord("cd");
    ab.GetModifiedInfo(b);
    ab.FindRecord("cde");
    ab.GetModifiedInfo(c);
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_EQ(a, b);  // the nickname counts by its length only
    EXPECT_NE(a, c);
    ab.FindRecord("ab");
    ab.EditRecord();
    // Not committed: the stamp already follows the record being edited.
    ab.SetField("2", "M");
    CString changed;
    ab.GetModifiedInfo(changed);
    EXPECT_NE(changed, a);
}

TEST_F(NicknameFileTest, WriteDeletesTheCompanionAndFailsWhole) {
    Write("C:\\Eudora\\nndbase.txt", kExample);
    Write("C:\\Eudora\\NNDBASE.TOC", "toc");
    CEudoraAB ab(&util_);
    ASSERT_EQ(ab.Open("C:\\Eudora\\nndbase.txt"), RRET_SUCCESS);
    // Nothing was changed, yet saving still deletes the companion file.
    ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    EXPECT_FALSE(fs::exists(Host("C:\\Eudora\\NNDBASE.TOC")));

    // A failure while writing leaves the old file whole and says which.
    ab.RemoveRecord("joe");
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL);
    util_.ClearMessages();
    EXPECT_EQ(ab.SaveRecords(), RRET_FAILURE);
    EXPECT_EQ(NextError(), "The file C:\\Eudora\\nndbase.txt could not be opened or created.");
    EXPECT_EQ(Read("C:\\Eudora\\nndbase.txt"), kExample);
    // Makes sure the loop below has at least one entry to check; it then proves that no partly
    // written file was left beside the old one.
    EXPECT_EQ(fs::directory_iterator(Host("C:\\Eudora")) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(Host("C:\\Eudora")))
        EXPECT_EQ(entry.path().filename(), "nndbase.txt");
}

TEST_F(NicknameFileTest, HugeFileIsRefusedAndUntouched) {
    std::string huge;
    // 100000 lines, more than the reader accepts. The refusal must leave no records loaded and the
    // file as it was.
    for (int n = 0; n < 100000; ++n) huge += "alias n" + std::to_string(n) + " a@x\r\n";
    Write("C:\\Eudora\\big.txt", huge);
    CEudoraAB ab(&util_);
    util_.ClearMessages();
    EXPECT_EQ(ab.Open("C:\\Eudora\\big.txt"), RRET_FAILURE);
    EXPECT_EQ(NextError(), "The nickname file C:\\Eudora\\big.txt has too many lines.");
    EXPECT_EQ(ab.Count(), 0u);
    EXPECT_EQ(Read("C:\\Eudora\\big.txt"), huge);
    EXPECT_EQ(ab.Open("C:\\Eudora\\missing.txt"), RRET_FAILURE);
}

}  // namespace
