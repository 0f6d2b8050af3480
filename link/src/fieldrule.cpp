// The text handling of the write rule (stethix/fieldrule.h).
#include "stethix/fieldrule.h"

namespace stethix::rule {

Breaks BreakForm(std::string_view text) {
    // The first break decides for the whole text, so "a\r\nb\nc" is CRLF; text without a break
    // counts as CR.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') return Breaks::LF;
        if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? Breaks::CRLF : Breaks::CR;
    }
    return Breaks::CR;
}

bool HasBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string WithBreaks(std::string_view text, Breaks form) {
    const std::string_view br = form == Breaks::CRLF ? "\r\n" : form == Breaks::LF ? "\n" : "\r";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // Steps over the LF of a pair, so CRLF yields one break and not two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += br;
        } else if (text[i] == '\n') {
            out += br;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Both sides are brought to LF first, so "a\r\nb" equals "a\rb".
    return WithBreaks(a, Breaks::LF) == WithBreaks(b, Breaks::LF);
}

}  // namespace stethix::rule
