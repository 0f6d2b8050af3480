/*
 * Turns a port name into a socket or device path. ResolvePortName accepts a direct path as it
 * stands; a "COMn" name goes through LookUpTable, and the entry found must itself be a direct
 * path, so entries cannot refer to each other. Options are read only after the colon of a "COMn"
 * name, and only once its entry has resolved.
 */
#include "ports.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "txprtcl/txprtcl.h"
#include "win/profile.h"

namespace txprtcl {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The table entry for "COMn": the environment first, then the settings file.
std::string LookUpTable(const std::string& key) {
    if (const char* env = std::getenv("TXPRTCL_PORTS")) {
        std::string all = env;
        size_t pos = 0;
        // Walks entries such as "COM1=/dev/ttyS0;COM2=unix:/tmp/line"; after the last one pos is
        // size + 1, which ends the loop.
        while (pos <= all.size()) {
            size_t end = all.find(';', pos);
            if (end == std::string::npos) end = all.size();
            const std::string entry = all.substr(pos, end - pos);
            const size_t eq = entry.find('=');
            if (eq != std::string::npos && Upper(Trim(entry.substr(0, eq))) == key) {
                // The first match decides, even with an empty value, and the settings file is then
                // not asked.
                return Trim(entry.substr(eq + 1));
            }
            pos = end + 1;
        }
    }
    char value[1024] = {};
    win::GetPrivateProfileString("PORTS", key.c_str(), "", value, sizeof value, "txprtcl.ini");
    return Trim(value);
}

// A direct name: "unix:/path" or an absolute device path.
bool ParseDirect(const std::string& text, Target& out) {
    if (text.size() > 5 && Upper(text.substr(0, 5)) == "UNIX:" && text[5] == '/') {
        out.socket = true;
        // Keeps the slash, so "unix:/tmp/a" gives "/tmp/a"; only the prefix ignores case.
        out.path = text.substr(5);
        return true;
    }
    if (!text.empty() && text[0] == '/') {
        out.socket = false;
        out.path = text;
        return true;
    }
    return false;
}

void ParseOptions(const std::string& options, Target& out) {
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find_first_of(" \t", pos);
        if (end == std::string::npos) end = options.size();
        const std::string word = Upper(options.substr(pos, end - pos));
        // Other words are skipped, and a later baud option replaces an earlier one. The speed is
        // not checked here.
        if (word.rfind("BAUD=", 0) == 0) out.baud = static_cast<uint32_t>(std::strtoul(word.c_str() + 5, nullptr, 10));
        pos = end + 1;
    }
}

}  // namespace

bool IsSupportedSpeed(uint32_t bps) {
    switch (bps) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
            return true;
        default:
            return false;
    }
}

uint32_t ResolvePortName(const std::string& name, Target& out) {
    out = Target{};
    const std::string text = Trim(name);
    if (ParseDirect(text, out)) return 0;
    if (text.size() < 4 || Upper(text.substr(0, 3)) != "COM" || !std::isdigit(static_cast<unsigned char>(text[3]))) {
        return txp::kBadPortName;
    }
    size_t digits = 3;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // At most three digits, which also keeps atoi within range: "COM999" passes, "COM1234" does
    // not.
    if (digits - 3 > 3) return txp::kBadPortName;
    if (digits < text.size() && text[digits] != ':') return txp::kBadPortName;
    out.comNumber = std::atoi(text.c_str() + 3);
    // Built from the number, so "com007" is looked up as "COM7".
    const std::string key = "COM" + std::to_string(out.comNumber);
    const std::string mapped = LookUpTable(key);
    if (mapped.empty()) return txp::kCannotOpen;
    const int com = out.comNumber;
    if (!ParseDirect(mapped, out)) return txp::kBadPortName;
    out.comNumber = com;
    if (digits < text.size()) ParseOptions(text.substr(digits + 1), out);
    return 0;
}

}  // namespace txprtcl
