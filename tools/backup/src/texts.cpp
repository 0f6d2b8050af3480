/*
 * Finds the program's texts by id and fills in their placeholders. The user's language selects the
 * table, and English stands in for an id that the Japanese table lacks.
 */
#include "vbackrest/texts.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "win/codepage.h"
#include "win/locale.h"

namespace {

struct Row {
    unsigned id;
    const char* text;
};

#include "texts.inc"

// Comparing with >= rejects duplicates as well as wrong order, so ids 1, 3, 3 stop the build. The
// binary search in Find depends on this.
constexpr bool SortedById(std::span<const Row> rows) {
    return std::adjacent_find(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id >= b.id; }) ==
           rows.end();
}
static_assert(SortedById(kEnglish) && SortedById(kJapanese));

constexpr win::WORD kLangJapanese = 0x11;

const char* Find(std::span<const Row> rows, unsigned id) {
    auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const Row& r, unsigned v) { return r.id < v; });
    return it != rows.end() && it->id == id ? it->text : nullptr;
}

}  // namespace

std::string BackupText(unsigned id) {
    const char* text = nullptr;
    if (win::PRIMARYLANGID(win::GetUserDefaultLangID()) == kLangJapanese) text = Find(kJapanese, id);
    if (!text) text = Find(kEnglish, id);
    // An unknown id gives an empty string, never null.
    return text ? plat::Utf8ToAcp(text) : std::string();
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (c == 's' || c == 'd') {
                // %s and %d both insert the next argument as text. When the arguments run out the
                // placeholder vanishes: "%s of %d" with only "a" gives "a of ".
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
