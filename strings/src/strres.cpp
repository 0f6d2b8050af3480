// The common string table. Texts are kept as the bytes of their code page:
// English texts are plain ASCII, Japanese texts code page 932. A Japanese
// text loaded under another active code page is converted to it, as a
// string resource is converted when it is loaded.
#include "qsStrRes.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "win/codepage.h"
#include "win/locale.h"

namespace {

struct Row {
    win::UINT id;
    const char* text;
};

// Every id of the table, English (United States).
constexpr Row kEnglish[] = {
#include "english.inc"
};

// The Japanese texts. An id missing here would be looked up in the English
// table, the way a resource lookup falls back to the neutral language.
constexpr Row kJapanese[] = {
#include "japanese.inc"
};

constexpr bool SortedById(std::span<const Row> rows) {
    return std::adjacent_find(rows.begin(), rows.end(),
                              [](const Row& a, const Row& b) { return a.id >= b.id; }) == rows.end();
}
static_assert(SortedById(kEnglish) && SortedById(kJapanese));
static_assert(std::size(kEnglish) == 693);

constexpr win::UINT kUnknownError = 0x3002;
constexpr win::WORD kLangJapanese = 0x11;
constexpr win::UINT kJapaneseCodePage = 932;

const char* Find(std::span<const Row> rows, win::UINT id) {
    auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const Row& r, win::UINT v) { return r.id < v; });
    return it != rows.end() && it->id == id ? it->text : nullptr;
}

bool Load(win::UINT id, CString& text) {
    text.Empty();
    if (win::PRIMARYLANGID(win::GetUserDefaultLangID()) == kLangJapanese) {
        if (const char* japanese = Find(kJapanese, id)) {
            if (win::GetACP() == kJapaneseCodePage) {
                text = japanese;
            } else {
                text = plat::FromWide(plat::ToWide(japanese, kJapaneseCodePage)).c_str();
            }
            return true;
        }
    }
    if (const char* english = Find(kEnglish, id)) {
        text = english;  // ASCII: the same bytes in every code page
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LoadCmnString(win::UINT id, CString& text) { return Load(id, text) ? 1 : 0; }

extern "C" int LoadCmnErrorString(win::UINT id, CString& text) {
    if (Load(id, text)) return 1;
    return Load(kUnknownError, text) ? 1 : 0;
}
