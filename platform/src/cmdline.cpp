// Splitting and joining Windows command lines.
#include "win/process.h"

namespace win {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Quotes one argument so that the splitter gives it back unchanged.
void AppendQuoted(std::string& out, std::string_view arg) {
    // An empty argument must be quoted too, or it would vanish between the blanks.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        out += arg;
        return;
    }
    out += '"';
    // Backslashes are held back until the next character shows whether they need doubling. One
    // backslash before a quote comes out as three and the quote; before a letter it stays single.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out += '"';
}

}  // namespace

// An empty line gives no arguments. Any other gives at least the program name, which is empty if
// the line starts with a blank.
std::vector<std::string> CommandLineToArgv(std::string_view line) {
    std::vector<std::string> argv;
    if (line.empty()) return argv;
    size_t p = 0;
    const size_t n = line.size();

    // The program name: quotes toggle and are dropped; no escapes.
    std::string program;
    bool inQuotes = false;
    for (; p < n && (inQuotes || !IsBlank(line[p])); ++p) {
        if (line[p] == '"') {
            inQuotes = !inQuotes;
        } else {
            program += line[p];
        }
    }
    argv.push_back(std::move(program));

    for (;;) {
        while (p < n && IsBlank(line[p])) ++p;
        if (p >= n) break;
        std::string arg;
        inQuotes = false;
        for (;;) {
            // Backslashes are special only before a quote: two give one backslash and a quote that
            // toggles, three give one backslash and a literal quote. Elsewhere, as in C:\dir, they
            // are all kept.
            size_t backslashes = 0;
            while (p < n && line[p] == '\\') {
                ++p;
                ++backslashes;
            }
            bool copy = true;
            if (p < n && line[p] == '"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && p + 1 < n && line[p + 1] == '"') {
                        ++p;  // "" inside quotes: one literal quote
                    } else {
                        copy = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            // Tested after the backslashes are appended, so those at the end of an argument
            // survive. An unclosed quote runs to the end of the line.
            if (p >= n || (!inQuotes && IsBlank(line[p]))) break;
            if (copy) arg += line[p];
            ++p;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::string ArgvToCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            // The splitter knows no escapes in the program name, so AppendQuoted's doubled
            // backslashes would stay doubled here.
            const bool quote = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
            line += quote ? '"' + argv[0] + '"' : argv[0];
        } else {
            line += ' ';
            AppendQuoted(line, argv[i]);
        }
    }
    return line;
}

// Skips the program name and the blanks after it: "a b" c d, quotes included, leaves c d. Outside
// quotes any character up to the space ends the name, and a NUL ends it even inside them. The
// result points into line, so it must not outlive that text.
std::string_view CommandLineTail(std::string_view line) {
    size_t p = 0;
    bool inQuotes = false;
    while (p < line.size() && (static_cast<unsigned char>(line[p]) > ' ' || (inQuotes && line[p] != '\0'))) {
        if (line[p] == '"') inQuotes = !inQuotes;
        ++p;
    }
    while (p < line.size() && line[p] != '\0' && static_cast<unsigned char>(line[p]) <= ' ') ++p;
    return line.substr(p);
}

}  // namespace win
