// Texts on their way between the files (UTF-8) and the suite (its code
// page), and back after the other side changed them: the characters the
// code page or the hand-held lacks cross as stand-ins ("?", the middle
// dot), and a text that comes back changed keeps the file's own characters
// where the other side kept their stand-ins; where that cannot be told the
// field keeps the file's text. Characters that other programs write at the
// JIS standard's code points cross as the code page's own and keep the
// file's code points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/root.h"
#include "records.h"
#include "values.h"
#include "win/codepage.h"

using namespace organiser;
using organiser::detail::In;
using organiser::detail::TextToWrite;

namespace {

class Text : public testing::Test {
protected:
    void TearDown() override { plat::ClearMachineSettingOverrides(); }
    static void CodePage(const char* cp) { plat::SetMachineSetting("CodePage", cp); }
};

struct Back {
    const char* file;     // the field in the file
    const char* back;     // as it comes back from the other side, in the code page's code points
    const char* written;  // what the file then holds; null when it keeps its text
};

// Texts in UTF-8, in the cases and here.
template <size_t N>
void ExpectWritten(const Back (&cases)[N]) {
    for (const Back& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " | " + c.back);
        std::string written;
        const bool told = TextToWrite(c.file, plat::Utf8ToAcp(c.back), &written);
        if (!c.written) {
            EXPECT_FALSE(told) << written;
            continue;
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(written, c.written);
    }
}

const char kCall[] = "\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 18:00";
#define CALL_FIRST "\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C"  // Звонить
#define CALL_SECOND "\xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5"                 // после
#define ATHENS "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"                      // Αθήνα

TEST_F(Text, AnEnglishInstallationKeepsWhatTheHandHeldKeptOfItsStandIns) {
    CodePage("1252");
    const Back cases[] = {
        // Added to, changed beside, taken away whole.
        {kCall, "??????? ????? 18:00 edited on device", CALL_FIRST " " CALL_SECOND " 18:00 edited on device"},
        {kCall, "??????? ????? 19:00", CALL_FIRST " " CALL_SECOND " 19:00"},
        {kCall, "????? 18:00", CALL_SECOND " 18:00"},
        {kCall, "Ring ??????? ????? at six", "Ring " CALL_FIRST " " CALL_SECOND " at six"},
        {kCall, "Ring at six", "Ring at six"},
        {kCall, "", ""},
        // A question mark the owner typed after a word of stand-ins.
        {CALL_FIRST, "??????? ok?", CALL_FIRST " ok?"},
        {ATHENS ", 10:00", "?????, 11:00\r\nbring the map", ATHENS ", 11:00\nbring the map"},
        // The file's own question mark is one.
        {"Who? " CALL_FIRST, "Who? ??????? now", "Who? " CALL_FIRST " now"},
        // Which of a word's stand-ins went, or which a new "?" is, cannot
        // be told.
        {kCall, "??????? ???? 18:00", nullptr},
        {CALL_FIRST, "????????", nullptr},
        {CALL_FIRST, "What? Why?", nullptr},
        // Characters the code page holds are what came back.
        {"Caf\xC3\xA9 \xE2\x82\xAC 5", "Caf\xC3\xA9 \xE2\x82\xAC 6", "Caf\xC3\xA9 \xE2\x82\xAC 6"},
        {"a \xC2\xA2 \xC2\xA3 \xC2\xAC", "a \xC2\xA2 \xC2\xA3 \xC2\xAC!", "a \xC2\xA2 \xC2\xA3 \xC2\xAC!"},
    };
    ExpectWritten(cases);
}

// A long text changed in one place aligns only around the change.
TEST_F(Text, ALongTextKeepsItsCharactersWhereverItIsChanged) {
    CodePage("1252");
    std::string file, back;
    for (int i = 0; i < 2000; ++i) file += CALL_FIRST " ", back += "??????? ";
    std::string written;
    ASSERT_TRUE(TextToWrite(file + "18:00", "At " + back + "18:00", &written));
    EXPECT_EQ(written, "At " + file + "18:00");
    ASSERT_TRUE(TextToWrite(file + "18:00", back.substr(0, 8000) + "and " + back.substr(8000) + "18:00", &written));
    EXPECT_EQ(written, file.substr(0, 1000 * 15) + "and " + file.substr(1000 * 15) + "18:00");
    // A "?" beside a word of stand-ins, wherever it stands, cannot be told.
    EXPECT_FALSE(TextToWrite(file + "18:00", back.substr(0, back.size() - 1) + "? 18:00", &written));
    EXPECT_FALSE(TextToWrite(file + "18:00", back.substr(0, 8) + "?" + back.substr(8) + "18:00", &written));
}

TEST_F(Text, AJapaneseInstallationKeepsTheFilesCodePointsAndWhatTheHandHeldCannotHold) {
    CodePage("932");
    const Back cases[] = {
        // The six characters at the JIS standard's code points keep them:
        // 山田〜花子, and 山田～花子 様 back.
        {"\xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x9C\xE8\x8A\xB1\xE5\xAD\x90",
         "\xE5\xB1\xB1\xE7\x94\xB0\xEF\xBD\x9E\xE8\x8A\xB1\xE5\xAD\x90 \xE6\xA7\x98",
         "\xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x9C\xE8\x8A\xB1\xE5\xAD\x90 \xE6\xA7\x98"},
        {"\xE2\x88\x92" "5 \xE2\x80\x96 \xC2\xA2 \xC2\xA3 \xC2\xAC",
         "\xEF\xBC\x8D" "5 \xE2\x88\xA5 \xEF\xBF\xA0 \xEF\xBF\xA1 \xEF\xBF\xA2 6",
         "\xE2\x88\x92" "5 \xE2\x80\x96 \xC2\xA2 \xC2\xA3 \xC2\xAC 6"},
        // One the device owner added takes the file's code point too.
        {"a\xE3\x80\x9C" "b", "a\xEF\xBD\x9E" "b\xEF\xBD\x9E", "a\xE3\x80\x9C" "b\xE3\x80\x9C"},
        // The code page's own code points stay as they are.
        {"a\xEF\xBD\x9E" "b", "a\xEF\xBD\x9E" "b!", "a\xEF\xBD\x9E" "b!"},
        // Kanji beyond JIS X 0208 come back as the middle dot: 髙橋, ・橋 様.
        {"\xE9\xAB\x99\xE6\xA9\x8B", "\xE3\x83\xBB\xE6\xA9\x8B \xE6\xA7\x98",
         "\xE9\xAB\x99\xE6\xA9\x8B \xE6\xA7\x98"},
        // What the code page lacks comes back as "?": é, €, 𠮷 of 𠮷野家.
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf? ? ok", "Caf\xC3\xA9 \xE2\x82\xAC ok"},
        {"\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6", "?\xE9\x87\x8E\xE5\xAE\xB6!",
         "\xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6!"},
        // Cyrillic and Greek are the code page's.
        {CALL_FIRST " " ATHENS, CALL_FIRST " " ATHENS "!", CALL_FIRST " " ATHENS "!"},
        // A middle dot the owner typed in a text without stand-ins is one:
        // 東京 to 東京・大阪.
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x83\xBB\xE5\xA4\xA7\xE9\x98\xAA",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x83\xBB\xE5\xA4\xA7\xE9\x98\xAA"},
    };
    ExpectWritten(cases);
}

// The hand-held's middle dot is the PC's kanji beyond JIS X 0208, and no
// other character.
TEST_F(Text, OnlyAKanjiTheHandHeldLacksComesBackAsTheMiddleDot) {
    CodePage("932");
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE9\xAB\x99\xE6\xA9\x8B\r\nNOTE:\xE6\x9D\xB1\xE4\xBA\xAC\r\nEND:VCARD\r\n";
    Values v;
    std::string error;
    ASSERT_TRUE(ReadRecord(kContacts, card, &v, &error)) << error;
    v["FullName"].text = plat::Utf8ToAcp("\xE3\x83\xBB\xE6\xA9\x8B");  // ・橋 for 髙橋
    v["Notes"].text = plat::Utf8ToAcp("\xE6\x9D\xB1\xE3\x83\xBB");    // 東・ for 東京
    EXPECT_EQ(WriteRecord(kContacts, card, "", v, "x"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE9\xAB\x99\xE6\xA9\x8B\r\nNOTE:\xE6\x9D\xB1\xE3\x83\xBB\r\nEND:VCARD\r\n");
}

TEST_F(Text, TheSixCharactersOtherProgramsWriteCrossAsTheCodePagesOwn) {
    const std::string six = "\xE3\x80\x9C\xE2\x88\x92\xE2\x80\x96\xC2\xA2\xC2\xA3\xC2\xAC";
    CodePage("932");
    std::vector<std::string> lost;
    EXPECT_EQ(In(six, &lost), "\x81\x60\x81\x7C\x81\x61\x81\x91\x81\x92\x81\xCA");
    EXPECT_TRUE(lost.empty());
    CodePage("1252");
    EXPECT_EQ(In(six, &lost), "???\xA2\xA3\xAC");
    EXPECT_EQ(lost.size(), 1u);
}

// Through the files: a changed field keeps the file's own characters, the
// fields beside it in the same property keep theirs, and a field of which
// that cannot be told keeps its text and is named.
TEST_F(Text, WrittenBackIntoTheFile) {
    CodePage("1252");
    const std::string card = std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nORG:Acme;" CALL_SECOND "\r\nNOTE:") +
                             kCall + "\r\nEND:VCARD\r\n";
    Values v;
    std::string error;
    ASSERT_TRUE(ReadRecord(kContacts, card, &v, &error)) << error;
    ASSERT_EQ(v["Notes"].text, "??????? ????? 18:00");
    v["Notes"].text = "??????? ????? 18:00 edited";
    v["Company"].text = "Acme Ltd";
    std::vector<std::string> unclear;
    std::string written = WriteRecord(kContacts, card, "", v, "x", &unclear);
    EXPECT_EQ(written, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nORG:Acme Ltd;" CALL_SECOND "\r\nNOTE:" CALL_FIRST
                       " " CALL_SECOND " 18:00 edited\r\nEND:VCARD\r\n");
    EXPECT_TRUE(unclear.empty());

    v["Notes"].text = "??????? ???? 18:00";
    written = WriteRecord(kContacts, card, "", v, "x", &unclear);
    EXPECT_EQ(written, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ivan\r\nORG:Acme Ltd;" CALL_SECOND "\r\nNOTE:" + std::string(kCall) +
                           "\r\nEND:VCARD\r\n");
    EXPECT_EQ(unclear, std::vector<std::string>{"Notes"});

    // A question mark the other side wrote in place of a character the
    // code page holds is a change.
    ASSERT_TRUE(ReadRecord(kContacts, card, &v, &error)) << error;
    v["FullName"].text = "Iv?n";
    written = WriteRecord(kContacts, card, "", v, "x", &unclear);
    EXPECT_NE(written.find("\r\nFN:Iv?n\r\n"), std::string::npos) << written;

    const std::string event = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240702T100000\r\nSUMMARY:" ATHENS
                              "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_TRUE(ReadRecord(kSchedule, event, &v, &error)) << error;
    v["Summary"].text = "????? trip";
    written = WriteRecord(kSchedule, event, "", v, "x", &unclear);
    EXPECT_NE(written.find("SUMMARY:" ATHENS " trip\r\n"), std::string::npos) << written;
}

}  // namespace
