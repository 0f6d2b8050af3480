// The table of texts through the whole road on a Japanese installation
// (code page 932): Cyrillic and Greek the code page holds cross as they
// are; the six characters other programs write at the JIS standard's code
// points reach the hand-held and come back at those code points;
// characters beyond JIS X 0208 reach it as the middle dot or its own code,
// and what the code page lacks as "?"; edited there, all come back in the
// PC's own characters. A record the hand-held names in Japanese gets a file
// of that name.
#include "road_texts.h"

namespace {

using namespace road_test;

class RoadTexts932 : public TextsRoad {
protected:
    const char* Language() const override { return "JP"; }
};

TEST_F(RoadTexts932, TextsComeBackInThePcsCharactersAndCodePoints) {
    const std::vector<Crossing> texts = {
        // Звонить после 18:00
        {"\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 18:00",
         "\x84\x48\x84\x72\x84\x80\x84\x7E\x84\x79\x84\x84\x84\x8E \x84\x81\x84\x80\x84\x83\x84\x7C\x84\x75 18:00"},
        // Αθήνα – Σάββατο: the accented letters and the dash the code page lacks.
        {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xE2\x80\x93 \xCE\xA3\xCE\xAC\xCE\xB2\xCE\xB2\xCE\xB1\xCF\x84\xCE\xBF",
         "\x83\x9F\x83\xC6?\x83\xCB\x83\xBF ? \x83\xB0?\x83\xC0\x83\xC0\x83\xBF\x83\xD1\x83\xCD"},
        // 山田〜花子 −5 ‖ ¢ £ ¬
        {"\xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x9C\xE8\x8A\xB1\xE5\xAD\x90 \xE2\x88\x92" "5 \xE2\x80\x96 \xC2\xA2 \xC2\xA3 \xC2\xAC",
         "\x8E\x52\x93\x63\x81\x60\x89\xD4\x8E\x71 \x81\x7C" "5 \x81\x61 \x81\x91 \x81\x92 \x81\xCA"},
        // 髙橋 ① ㈱ 𠮷野家 﨑: ① has a code of the hand-held's own.
        {"\xE9\xAB\x99\xE6\xA9\x8B \xE2\x91\xA0 \xE3\x88\xB1 \xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6 \xEF\xA8\x91",
         "\x81\x45\x8B\xB4 \xED\x40 \x81\x45 ?\x96\xEC\x89\xC6 \x81\x45"},
        {"Caf\xC3\xA9 Zo\xC3\xAB \xC5\x92uvre \xE2\x82\xAC" "5", "Caf? Zo? ?uvre ?5"},
    };
    // 髙﨑 様: one of two middle dots gone.
    const Unclear unclear = {"\xE9\xAB\x99\xEF\xA8\x91 \xE6\xA7\x98", "\x81\x45\x81\x45 \x97\x6C", "\x81\x45 \x97\x6C",
                             "\xE3\x83\xBB \xE6\xA7\x98"};
    TextsCrossAndComeBack(texts, unclear);

    // A record the hand-held names in Japanese: 山田 太郎.
    sim->Configure([&](devsim::Device& d) {
        EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("\x8E\x52\x93\x63 \x91\xBE\x98\x59")}, {"TEL1", Bytes("03-1111")}}), 0);
    });
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Line(Read(organiser + "/Contacts/\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E.vcf"), "TEL;TYPE=HOME,VOICE:"),
              "03-1111");
}

}  // namespace
