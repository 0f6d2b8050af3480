/*
 * Translates paths between the Windows form in the suite's code page and the host's UTF-8 form,
 * and joins checked names to folders that stay in the code page. HostPath and WindowsPath each
 * pick a starting folder and a floor, then hand the remaining names to Resolve, which works out
 * "." and ".." from the text alone. Only HostPath has it match names on disk without regard to
 * case. Relative paths depend on the process's current directory, which is read again at each
 * call.
 */
#include "plat/paths.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "file_layer.h"
#include "plat/root.h"
#include "win/codepage.h"

namespace plat {
namespace filelayer {

char16_t FoldCase(char16_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + ('a' - 'A')) : c;
    // Half of a surrogate pair has no case of its own, so characters beyond U+FFFF match only when
    // identical.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    // Made once and kept for the life of the process. If the locale cannot be made, only ASCII
    // letters are folded.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return c;
    const wint_t lower = towlower_l(c, utf8);
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

bool SameNameIgnoringCase(std::string_view utf8A, std::string_view utf8B) {
    const std::u16string a = ToWide(utf8A, win::CP_UTF8);
    const std::u16string b = ToWide(utf8B, win::CP_UTF8);
    // Folding is one unit to one unit, so names of different UTF-16 length never match: "ß" does
    // not equal "ss".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return FoldCase(x) == FoldCase(y);
           });
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string HostDirName(const std::string& hostPath) {
    const size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

}  // namespace filelayer

namespace {

std::string CurrentDir() {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means only that the buffer is too small; any other failure, such as a deleted
        // directory, falls back to the root.
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string Join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The drive letter (lower case) whose folder holds the absolute host path,
// and the length of that folder's path; 0 when none does.
char DriveOf(const std::string& hostPath, size_t& folderLength) {
    const std::string prefix = SuiteRoot() + "/drives/";
    if (hostPath.size() < prefix.size() + 1 || hostPath.compare(0, prefix.size(), prefix) != 0) return 0;
    const char letter = hostPath[prefix.size()];
    // "z" is left out because WindowsPath uses Z: for host paths outside the drive folders.
    if (letter < 'a' || letter > 'y') return 0;
    // The letter must be the whole folder name: "drives/cd" is not drive c.
    if (hostPath.size() > prefix.size() + 1 && hostPath[prefix.size() + 1] != '/') return 0;
    folderLength = prefix.size() + 1;
    return letter;
}

// The entry of folder whose name equals name without regard to case; the
// first in byte order when several do. Empty when none does.
std::string FindIgnoringCase(const std::string& folder, std::string_view name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return {};
    std::string best;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (!filelayer::SameNameIgnoringCase(candidate, name)) continue;
        // readdir returns entries in no fixed order, so the whole folder is scanned to make the
        // choice repeatable.
        if (best.empty() || candidate < best) best = candidate;
    }
    return best;
}

bool IsValidUtf8(std::string_view text) {
    // With no output buffer this only measures, returning 0 for an invalid sequence. Empty text
    // also gives 0 and so counts as invalid.
    return win::MultiByteToWideChar(win::CP_UTF8, win::MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0) > 0;
}

// Appends the names of rest to base, resolving "." and "..", never climbing
// above floor, and (with lookUp) looking each missing name up without
// regard to case.
std::string Resolve(std::string base, const std::string& floor, std::string_view rest, bool lookUp) {
    if (lookUp) {
        // A path that exists as written needs no name looked up: one look at
        // the whole of it instead of one a name gives the same path.
        std::string whole = Resolve(base, floor, rest, false);
        struct stat st;
        // lstat does not follow a final link, so a dangling link still counts as existing.
        if (lstat(whole.c_str(), &st) == 0) return whole;
    }
    // Once true, names are appended as written without touching the disk, since nothing can exist
    // below a missing folder.
    bool missing = !lookUp;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find('/', pos);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view name = rest.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // Comparing lengths is enough because base starts at or below floor. With floor
            // "/s/drives/c" and base "/s/drives/c/x", one ".." gives the floor and a second
            // changes nothing.
            if (base.size() > floor.size()) {
                base = filelayer::HostDirName(base);
                if (base.size() < floor.size()) base = floor;
            }
            continue;
        }
        std::string next = Join(base, name);
        if (!missing) {
            struct stat st;
            if (lstat(next.c_str(), &st) != 0) {
                const std::string match = FindIgnoringCase(base, name);
                if (match.empty())
                    missing = true;
                else
                    next = Join(base, match);
            }
        }
        base = std::move(next);
    }
    return base;
}

}  // namespace

std::string HostPath(std::string_view windowsPath) {
    if (windowsPath.empty()) return {};
    std::string path;
    if (windowsPath[0] == '/' && IsValidUtf8(windowsPath))
        path = std::string(windowsPath);
    else
        path = AcpToUtf8(windowsPath);
    // Done after the conversion to UTF-8, because in a double-byte code page a backslash byte can
    // be the second half of a character.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/' && windowsPath[0] != '/') return {};  // network path

    std::string base, floor;
    std::string_view rest = path;
    const bool hasDrive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (hasDrive) {
        // The rest is always taken from the drive's top folder, so "C:x" and "C:\x" give the same
        // path.
        base = floor = DriveDir(path[0]);
        if (base.empty()) return {};
        rest.remove_prefix(2);
    } else if (windowsPath[0] == '/') {
        base = floor = "/";
    } else if (windowsPath[0] == '\\') {
        size_t length = 0;
        const std::string cwd = CurrentDir();
        const char drive = DriveOf(cwd, length);
        // A leading backslash means the top of the current drive, or of C: when the current
        // directory is on none.
        base = floor = DriveDir(drive ? drive : 'c');
    } else {
        base = CurrentDir();
        size_t length = 0;
        floor = DriveOf(base, length) ? base.substr(0, length) : "/";
    }
    return Resolve(std::move(base), floor, rest, true);
}

std::string WindowsPath(std::string_view hostPath) {
    if (hostPath.empty()) return {};
    const std::string absolute = hostPath[0] == '/' ? std::string(hostPath) : Join(CurrentDir(), hostPath);
    const std::string normal = Resolve("/", "/", absolute, false);
    size_t length = 0;
    const char drive = DriveOf(normal, length);
    std::string out;
    if (drive) {
        out = std::string(1, static_cast<char>(drive - 'a' + 'A')) + ":" + normal.substr(length);
    } else {
        out = "Z:" + normal;
    }
    // A bare drive folder leaves just "C:", which needs the separator to mean the top of the
    // drive.
    if (out.size() == 2) out += '/';
    std::replace(out.begin(), out.end(), '/', '\\');
    return Utf8ToAcp(out);
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size();) {
        // Steps by whole characters, so a trailing byte that happens to equal a separator does not
        // reject the name.
        const size_t n = CharUnitLength(name.substr(i));
        if (n == 1) {
            const auto b = static_cast<unsigned char>(name[i]);
            if (b < 0x20 || b == '\\' || b == '/' || b == ':') return false;
        }
        i += n;
    }
    return true;
}

bool JoinOutsideName(std::string_view folder, std::string_view name, std::string& out) {
    if (!IsPlainName(name)) return false;
    std::string joined(folder);
    if (!joined.empty()) {
        // The folder's last character unit decides whether a separator is there.
        size_t last = 0;
        for (size_t i = 0; i < joined.size(); i += CharUnitLength(std::string_view(joined).substr(i))) last = i;
        const char tail = joined[last];
        // If the folder ends in a two-byte character whose second byte is a backslash, last is the
        // index of its first byte, so last + 1 falls short of the size and a separator is still
        // added.
        if (!(last + 1 == joined.size() && (tail == '\\' || tail == '/'))) joined += '\\';
    }
    joined += name;
    // Assigned last, so out is untouched on failure and folder or name may point into it.
    out = std::move(joined);
    return true;
}

}  // namespace plat
