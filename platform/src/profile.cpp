/*
 * Answers the INI-file calls of Windows from files on the host, without keeping anything between
 * calls. A read finds the host path, loads the whole file under a shared lock, splits it into
 * lines and then searches them for the section and the key. A write does the same under an
 * exclusive lock, edits the list of lines and writes the whole file back through the same
 * descriptor. Lines stay as text and are classified anew wherever they are looked at, so comments
 * and unknown lines survive a rewrite. A failed load leaves no lines, and the reading calls then
 * answer as for an empty file.
 */
#include "win/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_layer.h"
#include "plat/paths.h"
#include "win/codepage.h"
#include "win/errors.h"

namespace win {
namespace {

using plat::FileOp;
using plat::filelayer::ErrorForPath;
using plat::filelayer::TakeFault;

// Settings files are small; a larger file is refused rather than read.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// The result is a view into the caller's text, so it must not outlive that text. A carriage return
// is dropped at the end but not at the front.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Names compare with ASCII letters folded, by character units of the
// active code page (a second byte is never folded).
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The lengths are equal by now, so the offsets of a also fit b.
    for (size_t i = 0; i < a.size();) {
        const size_t n = plat::CharUnitLength(a.substr(i));
        if (n == 1) {
            auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
            if (fold(a[i]) != fold(b[i])) return false;
        } else if (a.compare(i, n, b, i, n) != 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// One line of the file, as the parser sees it.
struct Line {
    // Bare is a line without "=", such as "verbose". It counts as a key with an empty value when
    // searched for.
    enum Kind { Blank, Comment, Section, Entry, Bare } kind;
    // Both views point into the classified line, so they become invalid once that line is changed
    // or moved within its vector.
    std::string_view name;   // section name or key
    std::string_view value;  // Entry only
};

Line Classify(std::string_view raw) {
    // A NUL byte ends the line for the parser. Without one, nul is npos and substr takes the whole
    // line.
    const size_t nul = raw.find('\0');
    const std::string_view t = Trim(raw.substr(0, nul));
    if (t.empty()) return {Line::Blank, {}, {}};
    if (t[0] == ';') return {Line::Comment, {}, {}};
    if (t[0] == '[') {
        // A header without "]" takes its name from the rest of the line, and text after "]" is
        // ignored. For "[ab] x" close is 3, so two characters are taken from offset 1.
        const size_t close = t.find(']');
        return {Line::Section, Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)), {}};
    }
    // The first "=" divides the line, so "a = b=c" gives the name "a" and the value "b=c".
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return {Line::Bare, t, {}};
    return {Line::Entry, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// A final line without a line feed is kept, while a final line feed adds no empty line: "a\r\nb"
// gives two lines, "a\n" gives one.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        // With no line feed left, pos becomes size + 1 below and the loop ends.
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

// The lines [first, end) of the first section of that name, first being
// the header; nullopt when there is none.
struct Range {
    // Index of the header line itself; the entries begin one after it.
    size_t first;
    // One past the last line: the next header or the end of the file.
    size_t end;
};

// The first section of the name wins; later ones with the same name are not looked at or merged.
std::optional<Range> FindSection(const std::vector<std::string>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line l = Classify(lines[i]);
        if (l.kind != Line::Section || !SameName(l.name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && Classify(lines[end]).kind != Line::Section) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

// The line of the key within the section, or npos.
size_t FindKey(const std::vector<std::string>& lines, Range r, std::string_view key) {
    // The first matching line wins. Bare lines match too, so a write to such a key replaces the
    // line instead of adding a second one.
    for (size_t i = r.first + 1; i < r.end; ++i) {
        const Line l = Classify(lines[i]);
        if ((l.kind == Line::Entry || l.kind == Line::Bare) && SameName(l.name, key)) return i;
    }
    return std::string::npos;
}

// The host path of a settings file: a bare name lives in the Windows folder.
std::string IniHostPath(LPCSTR file) {
    const std::string_view name = file;
    // The scan steps by character units, because the second byte of a double-byte character can
    // have the value of a backslash and must not count as a separator.
    bool bare = true;
    for (size_t i = 0; i < name.size(); i += plat::CharUnitLength(name.substr(i)))
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') bare = false;
    if (!bare) return plat::HostPath(name);
    plat::filelayer::WindowsDirHost();
    return plat::HostPath(std::string(plat::filelayer::kWindowsDir) + "\\" + std::string(name));
}

DWORD ReadAll(int fd, std::string& content) {
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoToWin32(errno);
    // A directory can be opened for reading on the host, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (st.st_size > kMaxFileSize) return ERROR_INVALID_DATA;
    content.clear();
    char buf[8192];
    for (;;) {
        const long n = plat::filelayer::ReadSome(fd, buf, sizeof buf);
        if (n < 0) return ErrnoToWin32(errno);
        if (n == 0) return 0;
        content.append(buf, static_cast<size_t>(n));
        // Checked again while reading, since the file may grow after fstat or report a size that
        // does not match its content.
        if (content.size() > static_cast<size_t>(kMaxFileSize)) return ERROR_INVALID_DATA;
    }
}

// Reads the lines of a settings file; the Windows error when it cannot.
DWORD LoadFile(LPCSTR file, std::vector<std::string>& lines) {
    // Cleared first, so that on each failure below the caller is left with an empty list.
    lines.clear();
    if (const DWORD fault = TakeFault(FileOp::Open)) return fault;
    const std::string host = IniHostPath(file);
    if (host.empty()) return ERROR_FILE_NOT_FOUND;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrorForPath(errno, host);
    // Waits while a writer holds the exclusive lock, as the file is truncated and half written for
    // a moment during a write. Closing the descriptor releases the lock.
    flock(fd, LOCK_SH);
    std::string content;
    const DWORD error = ReadAll(fd, content);
    close(fd);
    if (error == 0) lines = SplitLines(content);
    return error;
}

// Copies whole character units, at most limit bytes, and a terminator.
size_t CopyCut(LPSTR out, std::string_view text, size_t limit) {
    // The buffer must hold limit + 1 bytes, and the count returned leaves out the terminator. A
    // double-byte character that would straddle the limit is dropped whole: with limit 4 and such
    // a character at offset 3, three bytes are copied.
    size_t n = 0;
    while (n < text.size()) {
        const size_t unit = plat::CharUnitLength(text.substr(n));
        if (n + unit > limit) break;
        n += unit;
    }
    if (n > 0) std::memcpy(out, text.data(), n);  // an empty value may have no characters at all
    out[n] = '\0';
    return n;
}

// Writes a list of NUL-terminated names ending with a second NUL.
DWORD WriteList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
    // The two closing NULs need two bytes, so a smaller buffer gets at most an empty string.
    if (size < 2) {
        if (size == 1) buffer[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    for (const auto& item : items) {
        // One byte stays reserved for the second NUL. With size 10 and the names "abc" and
        // "defgh", the first leaves pos at 4; the second would need 4 + 6 bytes, more than 9, so
        // it is cut to "defg", bytes 8 and 9 are zeroed and 8 is returned.
        if (pos + item.size() + 1 > size - 1) {
            // pos can already be size - 1 here. The comparison keeps the unsigned subtraction from
            // wrapping to a huge room.
            const size_t room = size - 2 > pos ? size - 2 - pos : 0;
            const size_t n = CopyCut(buffer + pos, item, room);
            std::memset(buffer + pos + n, 0, size - (pos + n));
            return size - 2;
        }
        std::memcpy(buffer + pos, item.c_str(), item.size() + 1);
        pos += item.size() + 1;
    }
    buffer[pos] = '\0';
    // An empty list still needs both NULs, and the check of size above ensures that there is space
    // for them.
    if (pos == 0) buffer[1] = '\0';
    return static_cast<DWORD>(pos);
}

// Takes off one pair of equal quotes. A lone quote or an unequal pair stays, since it may belong
// to the value.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

// Used before writing: a line break inside a name or value would become an extra line when the
// file is read back.
bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// A null section lists the section names, a null key lists the keys of the section, and otherwise
// one value is copied. A load error is put in the last error but does not end the call, so the
// default still reaches the buffer.
DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file) {
    if (buffer == nullptr || file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Must come before the copy at the end, where size - 1 would wrap around for 0.
    if (size == 0) return 0;
    std::vector<std::string> lines;
    const DWORD error = LoadFile(file, lines);
    if (error != 0) SetLastError(error);

    std::vector<std::string> items;
    if (section == nullptr) {
        for (const auto& line : lines) {
            const Line l = Classify(line);
            if (l.kind == Line::Section) items.emplace_back(l.name);
        }
        return WriteList(items, buffer, size);
    }
    const auto range = FindSection(lines, Trim(section));
    if (key == nullptr) {
        if (range) {
            for (size_t i = range->first + 1; i < range->end; ++i) {
                const Line l = Classify(lines[i]);
                // Bare lines are left out of this list, although a search for their name finds
                // them.
                if (l.kind == Line::Entry) items.emplace_back(l.name);
            }
        }
        return WriteList(items, buffer, size);
    }
    const size_t at = range ? FindKey(lines, *range, Trim(key)) : std::string::npos;
    std::string_view value;
    if (at != std::string::npos) {
        // The view points into lines, which lives until the copy below. A key that is present with
        // an empty value gives the empty string, not the default.
        value = Unquote(Classify(lines[at]).value);
    } else {
        value = def ? def : "";
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    }
    return static_cast<DWORD>(CopyCut(buffer, value, size - 1));
}

// Entries are rebuilt from their trimmed parts, so "a = 1" comes back as "a=1". Quotes around
// values are kept here, unlike in the call for a single value.
DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
    if (section == nullptr || buffer == nullptr || file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> lines;
    if (const DWORD error = LoadFile(file, lines)) SetLastError(error);
    std::vector<std::string> items;
    if (const auto range = FindSection(lines, Trim(section))) {
        for (size_t i = range->first + 1; i < range->end; ++i) {
            const Line l = Classify(lines[i]);
            if (l.kind == Line::Entry) items.push_back(std::string(l.name) + "=" + std::string(l.value));
            if (l.kind == Line::Bare) items.emplace_back(l.name);
        }
    }
    return WriteList(items, buffer, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
    char buf[32];
    // A length of 0 covers both a missing key and an empty value, and gives def. A value that is
    // there but does not start with a number gives 0 instead.
    if (GetPrivateProfileString(section, key, "", buf, sizeof buf, file) == 0) return static_cast<UINT>(def);
    const char* p = buf;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    // p[1] is looked at only after p[0] proved to be "0", so the test stays within the terminated
    // text.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) base = 16;
    if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) base = 8;
    if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) base = 2;
    if (base != 10) p += 2;
    UINT result = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned>(*p - '0');
        else if (*p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned>(*p - 'A' + 10);
        else
            break;
        // Parsing ends at the first character that is no digit of the base: "12ab" gives 12, and
        // "0x1F" gives 1 * 16 + 15 = 31.
        if (digit >= base) break;
        result = result * base + digit;
    }
    // Negation wraps in unsigned arithmetic, so "-5" gives 4294967291, which is -5 again when
    // taken as an INT.
    return negative ? 0u - result : result;
}

UINT GetProfileInt(LPCSTR section, LPCSTR key, INT def) { return GetPrivateProfileInt(section, key, def, "win.ini"); }

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    auto refuse = [](DWORD error) {
        SetLastError(error);
        return FALSE;
    };
    if (section == nullptr || file == nullptr) return refuse(ERROR_INVALID_PARAMETER);
    const std::string_view sec = Trim(section);
    const std::string_view k = key ? Trim(key) : std::string_view();
    // Refuses names that would read back as something else: "]" would end the header early, "="
    // would move the split, and a leading "[" or ";" would turn the entry into a header or a
    // comment.
    if (HasLineEnd(sec) || sec.find(']') != std::string_view::npos ||
        (key && (HasLineEnd(k) || k.find('=') != std::string_view::npos || (!k.empty() && (k[0] == '[' || k[0] == ';')))) ||
        (value && HasLineEnd(value)))
        return refuse(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::Write)) return refuse(fault);

    const std::string host = IniHostPath(file);
    if (host.empty()) return refuse(ERROR_PATH_NOT_FOUND);
    // A null key removes the whole section and a null value removes one key. Neither may create
    // the file.
    const bool deleting = key == nullptr || value == nullptr;
    const int fd = open(host.c_str(), (deleting ? O_RDWR : O_RDWR | O_CREAT) | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (deleting && errno == ENOENT) return TRUE;  // nothing to delete
        return refuse(ErrorForPath(errno, host));
    }
    struct stat st;
    // A file without any write permission bit counts as read-only even for root, whom the host
    // would let open it for writing.
    if (fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0) {
        close(fd);
        return refuse(ERROR_ACCESS_DENIED);
    }
    // Held from before the read until close, so that another writer using the same lock cannot
    // change the file between the read and the rewrite and have its change lost.
    flock(fd, LOCK_EX);
    std::string content;
    if (const DWORD error = ReadAll(fd, content)) {
        close(fd);
        return refuse(error);
    }
    std::vector<std::string> lines = SplitLines(content);
    const auto range = FindSection(lines, sec);
    bool changed = true;
    if (key == nullptr) {
        if (range)
            lines.erase(lines.begin() + static_cast<long>(range->first), lines.begin() + static_cast<long>(range->end));
        else
            changed = false;
    } else {
        const size_t at = range ? FindKey(lines, *range, k) : std::string::npos;
        if (value == nullptr) {
            if (at != std::string::npos)
                lines.erase(lines.begin() + static_cast<long>(at));
            else
                changed = false;
        } else if (at != std::string::npos) {
            // Keeps the key's spelling from the file: writing "NAME" over "Name = old" gives
            // "Name=new".
            lines[at] = std::string(Classify(lines[at]).name) + "=" + value;
        } else if (range) {
            // The new entry goes after the last line that is not blank, so blank lines before the
            // next header stay there. With the header at 0, an entry at 1 and a blank line at 2,
            // insert is 2.
            size_t insert = range->first + 1;
            for (size_t i = range->first + 1; i < range->end; ++i)
                if (Classify(lines[i]).kind != Line::Blank) insert = i + 1;
            lines.insert(lines.begin() + static_cast<long>(insert), std::string(k) + "=" + value);
        } else {
            // Sets the new section off from the text before it with one blank line.
            if (!lines.empty() && Classify(lines.back()).kind != Line::Blank) lines.emplace_back();
            lines.push_back("[" + std::string(sec) + "]");
            lines.push_back(std::string(k) + "=" + value);
        }
    }
    DWORD error = 0;
    if (changed) {
        std::string out;
        // Each line gets CR LF, including those that had a bare line feed before.
        for (const auto& line : lines) out += line + "\r\n";
        // Reading left the offset at the old end. Without the seek, the new text would start there
        // and leave a gap of zero bytes in front.
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) error = ErrnoToWin32(errno);
        if (error == 0 && !plat::filelayer::WriteAll(fd, out.data(), out.size())) error = ErrnoToWin32(errno);
    }
    // Closing can report a write error that came late; an earlier error takes precedence.
    if (close(fd) != 0 && error == 0) error = ErrnoToWin32(errno);
    return error ? refuse(error) : TRUE;
}

}  // namespace win
