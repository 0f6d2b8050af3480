/*
 * Supplies the program's texts by number, with a fallback for those that cannot be loaded, and
 * fills one argument into a format.
 */
#include "vvxopt/texts.h"

#include "mfc/cstring.h"
#include "qsutil/messages.h"
#include "win/codepage.h"

namespace vvxopt {

std::string Text(unsigned id, std::string_view fallback) {
    CString text;
    if (LoadQuenString(id, text)) return std::string(text.GetString(), text.GetLength());
    return plat::Utf8ToAcp(fallback);
}

// Replaces the first %s only: "100%% %s %s" with "x" gives "100% x %s". A lone % is copied as it
// stands.
std::string FormatOne(std::string_view format, std::string_view arg) {
    std::string out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's' && !used) {
                out += arg;
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace vvxopt
