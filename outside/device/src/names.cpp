// Names on the simulated drives: drive names, letter-case folding of
// names (ASCII letters only; a double-byte character compares exactly),
// paths the PC names, their checks, and wild-card matching. Invariant: a
// path ParsePath accepts names no component that is empty, "." or "..", and
// no character a device name cannot hold.
#include "devsim/store.h"

#include <cstring>

namespace devsim {

namespace {

bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Calls fn(index, isSingleByte) for each character of the text.
template <typename Fn>
void EachChar(std::string_view s, Fn fn) {
    for (size_t i = 0; i < s.size();) {
        const bool pair = IsLead(static_cast<uint8_t>(s[i])) && i + 1 < s.size();
        fn(i, !pair);
        i += pair ? 2 : 1;
    }
}

bool GoodComponent(std::string_view part, bool pattern) {
    if (part.empty() || part == "." || part == "..") return false;
    bool ok = true;
    EachChar(part, [&](size_t i, bool single) {
        const auto c = static_cast<uint8_t>(part[i]);
        if (c < 0x20 || c == 0x7F) ok = false;
        if (single && std::strchr("/:\"<>|", c)) ok = false;
        if (single && !pattern && (c == '*' || c == '?')) ok = false;
    });
    return ok;
}

}  // namespace

const char* DriveName(int drive) { return drive == kCard ? "F1:" : "F0:"; }

std::string FoldName(std::string_view name) {
    std::string out(name);
    EachChar(name, [&](size_t i, bool single) {
        if (single && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    });
    return out;
}

bool NameLess::operator()(const std::string& a, const std::string& b) const { return FoldName(a) < FoldName(b); }

std::vector<std::string> SplitName(std::string_view key) {
    std::vector<std::string> parts;
    size_t start = 0;
    EachChar(key, [&](size_t i, bool single) {
        if (single && key[i] == '\\') {
            parts.emplace_back(key.substr(start, i - start));
            start = i + 1;
        }
    });
    parts.emplace_back(key.substr(start));
    return parts;
}

std::string DevicePath::Key() const {
    std::string key;
    for (const std::string& p : parts) {
        if (!key.empty()) key += '\\';
        key += p;
    }
    return key;
}

std::string DevicePath::Parent() const {
    DevicePath up = *this;
    if (!up.parts.empty()) up.parts.pop_back();
    return up.Key();
}

bool ParsePath(std::string_view text, DevicePath& out, bool pattern) {
    out = {};
    if (text.size() < 3 || text[2] != ':' || (text[0] != 'F' && text[0] != 'f') || (text[1] != '0' && text[1] != '1')) {
        return false;
    }
    out.drive = text[1] - '0';
    std::string_view rest = text.substr(3);
    if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    if (rest.size() > kMaxPath) return false;
    if (rest.empty()) return true;   // the drive's root
    out.parts = SplitName(rest);
    for (size_t i = 0; i < out.parts.size(); ++i) {
        if (!GoodComponent(out.parts[i], pattern && i + 1 == out.parts.size())) return false;
    }
    return true;
}

bool MatchName(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*") return true;
    const std::string p = FoldName(pattern);
    const std::string n = FoldName(name);
    // Iterative wildcard match with one back-track point.
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // "NAME.*" also matches "NAME" (a name without an extension).
    if (pi + 2 == p.size() && p[pi] == '.' && p[pi + 1] == '*') return true;
    return pi == p.size();
}

uint64_t UsedBytes(const Files& files) {
    uint64_t used = 0;
    for (const auto& [key, file] : files) used += file.data.size();
    return used;
}

}  // namespace devsim
