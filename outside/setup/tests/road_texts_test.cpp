// The table of texts through the whole road on an English installation
// (code page 1252): Cyrillic, Greek, the six characters other programs
// write at the JIS standard's code points and characters beyond JIS X 0208
// reach the hand-held with "?" for what the code page lacks; edited there,
// they come back in the PC's own characters.
#include "road_texts.h"

namespace {

using namespace road_test;

class RoadTexts : public TextsRoad {};

TEST_F(RoadTexts, TextsTheCodePageLacksComeBackInThePcsCharacters) {
    const std::vector<Crossing> texts = {
        // Звонить после 18:00
        {"\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 18:00",
         "??????? ????? 18:00"},
        // Αθήνα – Σάββατο: the dash is the code page's.
        {"\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xE2\x80\x93 \xCE\xA3\xCE\xAC\xCE\xB2\xCE\xB2\xCE\xB1\xCF\x84\xCE\xBF",
         "????? \x96 ???????"},
        // 山田〜花子 −5 ‖ ¢ £ ¬: the last three are the code page's.
        {"\xE5\xB1\xB1\xE7\x94\xB0\xE3\x80\x9C\xE8\x8A\xB1\xE5\xAD\x90 \xE2\x88\x92" "5 \xE2\x80\x96 \xC2\xA2 \xC2\xA3 \xC2\xAC",
         "????? ?5 ? \xA2 \xA3 \xAC"},
        // 髙橋 ① ㈱ 𠮷野家 﨑
        {"\xE9\xAB\x99\xE6\xA9\x8B \xE2\x91\xA0 \xE3\x88\xB1 \xF0\xA0\xAE\xB7\xE9\x87\x8E\xE5\xAE\xB6 \xEF\xA8\x91",
         "?? ? ? ??? ?"},
        {"Caf\xC3\xA9 Zo\xC3\xAB \xC5\x92uvre \xE2\x82\xAC" "5", "Caf\xE9 Zo\xEB \x8Cuvre \x80" "5"},
    };
    // Звонить после: one stand-in of the second word gone.
    const Unclear unclear = {"\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5",
                             "??????? ?????", "??????? ????", "??????? ????"};
    TextsCrossAndComeBack(texts, unclear);
}

}  // namespace
