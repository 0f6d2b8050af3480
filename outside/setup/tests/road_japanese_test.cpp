// The whole road in a Japanese installation, as QuenSetup makes it when
// asked for Japanese: Japanese contacts and events on both sides (cards of
// a phone's address book from another project's test suite among them,
// second bytes 0x5C and half-width kana included) cross and come back;
// the names' readings cross both ways, in the properties address books
// write (X-PHONETIC-*, SORT-AS, a 2.1 SOUND;X-IRMC-N); when the device owner
// renames a contact its PC reading follows, and when the owner edits
// another field the PC keeps its own reading, though the hand-held holds
// it shorter or in other kana. A message naming Japanese text reaches the
// console in the console's characters.
#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadJapanese : public JapaneseRoad {
protected:
    static std::string Corpus(const std::string& name) {
        return Read(std::string(QS_ORGANISER_DATA) + "/cards/" + name);
    }
    // The contact file whose FN is the name (UTF-8); empty when none.
    std::string CardNamed(const std::string& name) {
        for (const auto& f : fs::directory_iterator(organiser + "/Contacts"))
            if (Line(Read(f.path()), "FN:") == name) return f.path().string();
        return {};
    }
    uint32_t Contact(const std::string& sjisName) { return DeviceId(7, "NAME", sjisName); }
};

// Texts as the hand-held keeps them (Shift-JIS) and as the PC's files do.
const std::string kAndoSjis = "\x88\xC0\x93\xA1\x83\x8D\x83\x43\x83\x68";                // 安藤ロイド
const std::string kAndo2Sjis = "\x88\xC0\x93\xA1 \x83\x8D\x83\x43\x83\x68 1";            // 安藤 ロイド 1
const std::string kAndo4Sjis = "\x88\xC0\x93\xA1 \x83\x8D\x83\x43\x83\x68";              // 安藤 ロイド
const std::string kInouSjis = "\x88\xC9\x94\x5C \x8C\x5C\x88\xEA \x88\xC9\x97\x5C";      // 伊能 圭一 伊予
const std::string kYamadaSjis = "\x8E\x52\x93\x63 \x91\xBE\x98\x59";                     // 山田 太郎
const std::string kSatoSjis = "\x8D\xB2\x93\xA1 \x89\xD4\x8E\x71";                       // 佐藤 花子
const std::string kSatoUtf8 = "\xE4\xBD\x90\xE8\x97\xA4 \xE8\x8A\xB1\xE5\xAD\x90";

const std::string kYamadaCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E\r\n"
    "N:\xE5\xB1\xB1\xE7\x94\xB0;\xE5\xA4\xAA\xE9\x83\x8E;;;\r\nORG:\xE8\xA1\xA8\xE7\xA4\xBA\xE5\x95\x86\xE4\xBA\x8B\r\n"
    "X-PHONETIC-LAST-NAME:\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0\r\nX-PHONETIC-FIRST-NAME:\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86\r\n"
    "X-PHONETIC-ORG:\xE3\x81\xB2\xE3\x82\x87\xE3\x81\x86\xE3\x81\x98\xE3\x81\x97\xE3\x82\x87\xE3\x81\x86\xE3\x81\x98\r\n"
    "END:VCARD\r\n";  // 山田 太郎, 表示商事, やまだ たろう, ひょうじしょうじ

const std::string kMeeting =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:kaigi\r\n"
    "SUMMARY:\xE4\xBC\x9A\xE8\xAD\xB0 \xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE8\xA1\xA8\xE7\xA4\xBA\r\n"
    "DTSTART:20240710T100000\r\nDTEND:20240710T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";  // 会議 ソフト表示
const std::string kMeetingSjis = "\x89\xEF\x8B\x63 \x83\x5C\x83\x74\x83\x67\x95\x5C\x8E\xA6";

const char* const kCards[] = {"android-v21_japanese_1.vcf", "android-v21_japanese_2.vcf", "android-v30_japanese.vcf",
                              "android-v40_sort_as.vcf"};

TEST_F(RoadJapanese, JapaneseRecordsAndTheirReadingsCrossBothWaysAndComeBack) {
    for (const char* card : kCards) WriteFile(organiser + "/Contacts/" + card, Corpus(card));
    WriteFile(organiser + "/Contacts/yamada.vcf", kYamadaCard);
    WriteFile(organiser + "/Calendar/kaigi.ics", kMeeting);
    sim->Configure([&](devsim::Device& d) {
        // 佐藤 花子, read サトウ　ハナコ, of 能力開発 (read ノウリョク).
        EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes(kSatoSjis)},
                                  {"NAPR", Bytes("\x83\x54\x83\x67\x83\x45\x81\x40\x83\x6E\x83\x69\x83\x52")},
                                  {"OFCE", Bytes("\x94\x5C\x97\xCD\x8A\x4A\x94\xAD")},
                                  {"OYPR", Bytes("\x83\x6D\x83\x45\x83\x8A\x83\x87\x83\x4E")}}),
                  0);
        // 予定 ﾊﾝｶｸ: a kanji whose second byte is a backslash, and half-width kana.
        EXPECT_EQ(d.AddRecord(1, {{"TIME", Packed(2024, 7, 11, 9, 0, 0)},
                                  {"TIM2", Packed(2024, 7, 11, 9, 30, 0)},
                                  {"MEMO", Bytes("\x97\x5C\x92\xE8 \xCA\xDD\xB6\xB8")}}),
                  0);
    });
    ASSERT_TRUE(Synchronise()) << said;

    // The hand-held's readings reach the PC's cards.
    const std::string alice = Read(organiser + "/Contacts/Alice Martin.vcf");
    EXPECT_EQ(Line(alice, "X-PHONETIC-LAST-NAME:"), "\xEF\xBE\x8F\xEF\xBE\x99\xEF\xBE\x80\xEF\xBE\x9D") << alice;  // ﾏﾙﾀﾝ
    EXPECT_EQ(Line(alice, "X-PHONETIC-ORG:"), "\xEF\xBE\x8A\xEF\xBD\xB0\xEF\xBE\x8A\xEF\xBE\x9E\xEF\xBD\xB0");  // ﾊｰﾊﾞｰ
    const std::string sato = Read(CardNamed(kSatoUtf8));
    EXPECT_EQ(Line(sato, "X-PHONETIC-LAST-NAME:"), "\xEF\xBD\xBB\xEF\xBE\x84\xEF\xBD\xB3") << sato;  // ｻﾄｳ
    EXPECT_EQ(Line(sato, "X-PHONETIC-FIRST-NAME:"), "\xEF\xBE\x8A\xEF\xBE\x85\xEF\xBD\xBA");          // ﾊﾅｺ
    EXPECT_EQ(Line(sato, "ORG:"), "\xE8\x83\xBD\xE5\x8A\x9B\xE9\x96\x8B\xE7\x99\xBA");               // 能力開発
    EXPECT_EQ(Line(sato, "X-PHONETIC-ORG:"), "\xEF\xBE\x89\xEF\xBD\xB3\xEF\xBE\x98\xEF\xBD\xAE\xEF\xBD\xB8");
    EXPECT_EQ(PcSchedule().count("\xE4\xBA\x88\xE5\xAE\x9A \xEF\xBE\x8A\xEF\xBE\x9D\xEF\xBD\xB6\xEF\xBD\xB8"), 1u);

    // The PC's cards and readings reach the hand-held, full-width.
    struct OnDevice {
        std::string name, reading, company;
    };
    const OnDevice held[] = {
        {kAndoSjis, "\x83\x41\x83\x93\x83\x68\x83\x45\x83\x8D\x83\x43\x83\x68", ""},  // アンドウロイド
        {kAndo2Sjis, "\x83\x41\x83\x93\x83\x68\x83\x45\x81\x40\x83\x8D\x83\x43\x83\x68", ""},  // cut at eight
        {kInouSjis, "", ""},
        {kAndo4Sjis, "\x82\xA0\x82\xF1\x82\xC7\x82\xA4\x81\x40\x82\xEB\x82\xA2\x82\xC7",       // あんどう　ろいど
         "\x82\xAE\x81\x5B\x82\xAE\x82\xE9"},                                                // ぐーぐる
        {kYamadaSjis, "\x82\xE2\x82\xDC\x82\xBE\x81\x40\x82\xBD\x82\xEB\x82\xA4",               // やまだ　たろう
         "\x82\xD0\x82\xE5\x82\xA4\x82\xB6\x82\xB5\x82\xE5\x82\xA4\x82\xB6"},                // ひょうじしょうじ
    };
    for (const OnDevice& h : held) {
        const uint32_t id = Contact(h.name);
        ASSERT_NE(id, 0u) << h.name;
        EXPECT_EQ(DeviceField(7, id, "NAPR"), h.reading) << h.name;
        EXPECT_EQ(DeviceField(7, id, "OYPR"), h.company) << h.name;
    }
    EXPECT_NE(DeviceId(1, "MEMO", kMeetingSjis), 0u);
    // A reading the hand-held keeps shorter is told, in the console's characters.
    EXPECT_NE(said.find("of the reading \"\xEF\xBD\xB1\xEF\xBE\x9D\xEF\xBE\x84\xEF\xBE\x9E\xEF\xBD\xB3 "
                        "\xEF\xBE\x9B\xEF\xBD\xB2\xEF\xBE\x84\xEF\xBE\x9E" "1\" it keeps"),
              std::string::npos)
        << said;

    // The device owner renames Alice and her reading, gives Ando (4.0) a
    // new reading, writes a note on the PC's cards and moves an event; on
    // the PC Yamada's reading changes.
    const std::map<std::string, std::string> before = Files();
    const uint32_t aliceId = Contact("Alice Martin");
    DeviceEdit(7, aliceId, "NAME", Bytes("Alice Dupont"));
    DeviceEdit(7, aliceId, "NAPR", Bytes("\x83\x66\x83\x85\x83\x7C\x83\x93"));  // デュポン
    DeviceEdit(7, Contact(kAndo4Sjis), "NAPR", Bytes("\x82\xBD\x82\xC8\x82\xA9\x81\x40\x82\xE4\x82\xA4"));  // たなか　ゆう
    const std::string note = "\x8A\x6D\x94\x46";  // 確認
    for (const std::string& name : {kAndoSjis, kAndo2Sjis, kInouSjis}) DeviceEdit(7, Contact(name), "RMRK", Bytes(note));
    DeviceEdit(1, DeviceId(1, "MEMO", kMeetingSjis), "TIME", Packed(2024, 7, 10, 10, 30, 0));
    std::string yamada = kYamadaCard;
    yamada.replace(yamada.find("\xE3\x81\x9F\xE3\x82\x8D"), 6, "\xE3\x81\x98\xE3\x82\x8D");  // じろう
    WriteFile(organiser + "/Contacts/yamada.vcf", yamada);
    ASSERT_TRUE(Synchronise()) << said;

    const std::string dupont = Read(organiser + "/Contacts/Alice Martin.vcf");
    EXPECT_EQ(Line(dupont, "FN:"), "Alice Dupont");
    EXPECT_EQ(Line(dupont, "X-PHONETIC-LAST-NAME:"),
              "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xAD\xEF\xBE\x8E\xEF\xBE\x9F\xEF\xBE\x9D")  // ﾃﾞｭﾎﾟﾝ
        << dupont;
    // The reading follows in the card's own property.
    const std::string sortAs = "N;SORT-AS=\"\xE3\x81\x82\xE3\x82\x93\xE3\x81\xA9\xE3\x81\x86;"
                               "\xE3\x82\x8D\xE3\x81\x84\xE3\x81\xA9\"";  // あんどう;ろいど
    std::string expected = before.at(organiser + "/Contacts/android-v40_sort_as.vcf");
    ASSERT_NE(expected.find(sortAs), std::string::npos);
    expected.replace(expected.find(sortAs), sortAs.size(),
                     "N;SORT-AS=\"\xEF\xBE\x80\xEF\xBE\x85\xEF\xBD\xB6;\xEF\xBE\x95\xEF\xBD\xB3\"");  // ﾀﾅｶ;ﾕｳ
    EXPECT_EQ(Read(organiser + "/Contacts/android-v40_sort_as.vcf"), expected);
    // Only the note is new, in each card's form; the readings are the PC's,
    // though the hand-held holds one in full-width kana and one cut short.
    const std::pair<const char*, std::string> noted[] = {
        {"android-v21_japanese_1.vcf", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=A2=BA=E8=AA=8D\r\n"},
        {"android-v21_japanese_2.vcf", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=A2=BA=E8=AA=8D\r\n"},
        {"android-v30_japanese.vcf", "NOTE:\xE7\xA2\xBA\xE8\xAA\x8D\n"},
    };
    for (const auto& [card, line] : noted) {
        std::string now = Read(organiser + "/Contacts/" + card), was = before.at(organiser + "/Contacts/" + card);
        ASSERT_NE(now.find(line), std::string::npos) << card << "\n" << now;
        now.erase(now.find(line), line.size());
        if (const size_t old = was.find("NOTE;"); old != std::string::npos) was.erase(old, was.find('\n', old) + 1 - old);
        EXPECT_EQ(now, was) << card;
    }
    EXPECT_EQ(Line(Read(organiser + "/Calendar/kaigi.ics"), "DTSTART:"), "20240710T103000");
    EXPECT_EQ(DeviceField(7, Contact(kYamadaSjis), "NAPR"),
              "\x82\xE2\x82\xDC\x82\xBE\x81\x40\x82\xB6\x82\xEB\x82\xA4");  // やまだ　じろう

    // Nothing changed, no record file is written.
    const auto settled = Files();
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), settled);

    // A partner named in Japanese that does not exist is told in the
    // console's characters: 予定表, both kanji with a backslash byte.
    Synchronise("S", "|1|", "\x97\x5C\x92\xE8\x95\x5C");
    EXPECT_NE(said.find("\"\xE4\xBA\x88\xE5\xAE\x9A\xE8\xA1\xA8\""), std::string::npos) << said;
    EXPECT_EQ(said.find("\x97\x5C"), std::string::npos) << said;
}

}  // namespace
