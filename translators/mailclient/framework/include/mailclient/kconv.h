// Japanese mail bodies to Shift-JIS: recognises ISO-2022-JP (JIS) and
// EUC-JP text and converts it; Shift-JIS and ASCII text is copied.
#pragma once

#include <string>
#include <string_view>

namespace mailclient {

enum KanjiCode { KC_ASCII = 1, KC_JIS = 2, KC_SJIS = 3, KC_EUC = 4 };

// The code of a text: JIS at the first ESC, SO or SI; Shift-JIS at the
// first lead byte followed by a trail byte; else EUC when a pair
// 0xA1-0xDE, 0xA1-0xFE was seen; else ASCII.
KanjiCode DetectCode(std::string_view text);

// Conversions to Shift-JIS. A double-byte character cut off by the end of
// the text is dropped.
std::string JisToSj(std::string_view text);
std::string EucToSj(std::string_view text);

}  // namespace mailclient
