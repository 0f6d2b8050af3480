// The configuration file of the state folder ("device.cfg"): the hardware
// and the generation, one "key=value" line each. Invariant: ParseConfig
// takes a text only with every key once, each value in its range.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "state.h"

namespace devsim {

namespace {

// Two digits a byte, so the text is 2 * n characters long, the length FromHex demands; b has room
// for them and the closing zero.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The length test comes first and keeps s[2 * i + 1] inside the text. On failure out may be partly
// written, so callers pass a buffer they can throw away.
bool FromHex(const std::string& s, uint8_t* out, size_t n) {
    if (s.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        // sscanf alone would skip a space or take a sign, as in " A" or "+A"; the isxdigit tests
        // insist on two real digits.
        if (std::sscanf(s.c_str() + 2 * i, "%2X", &v) != 1 || !std::isxdigit(static_cast<unsigned char>(s[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[2 * i + 1]))) {
            return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Twenty characters hold the longest int64_t, "-9223372036854775808". out is set only on success.
bool ParseNumber(const std::string& s, int64_t low, int64_t high, int64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != 0 || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

namespace state {

std::string ConfigText(int generation, const Hardware& h) {
    std::ostringstream cfg;
    cfg << "generation=" << generation << "\n"
        << "card=" << (h.cardInserted ? 1 : 0) << "\n"
        << "capacity0=" << h.capacity[0] << "\n"
        << "capacity1=" << h.capacity[1] << "\n"
        << "battery=" << h.battery << "\n"
        << "clock-offset=" << h.clockOffset << "\n"
        << "serial=" << Hex(h.serial.data(), h.serial.size()) << "\n";
    return cfg.str();
}

// Works on local copies and assigns the outputs at the very end, so a refused text leaves the
// caller's values as they were.
bool ParseConfig(const std::string& text, int& generation, Hardware& hardware) {
    Hardware h;
    int64_t gen = 0;
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        int64_t v = 0;
        bool ok = true;
        if (key == "generation") {
            ok = ParseNumber(value, 1, 2, gen);
        } else if (key == "card") {
            ok = ParseNumber(value, 0, 1, v);
            h.cardInserted = v != 0;
        } else if (key == "capacity0" || key == "capacity1") {
            ok = ParseNumber(value, 0, 0x7FFFFFFF, v);
            // The last character of the key is the drive index: "capacity1" gives 1.
            h.capacity[key.back() - '0'] = static_cast<uint32_t>(v);
        } else if (key == "battery") {
            ok = value.size() == 5;
            h.battery = value;
        } else if (key == "clock-offset") {
            // Either way up to 2^40, 1099511627776, which Now adds to the clock.
            ok = ParseNumber(value, -(int64_t{1} << 40), int64_t{1} << 40, h.clockOffset);
        } else if (key == "serial") {
            ok = FromHex(value, h.serial.data(), h.serial.size());
        } else {
            ok = false;
        }
        // insert reports false for a key already seen, which refuses duplicates.
        if (!ok || !seen.insert(key).second) return false;
    }
    // Unknown and repeated keys have failed above, so seven entries mean that each key came once.
    // A new key needs a branch here, a line in ConfigText and a higher count.
    if (seen.size() != 7) return false;
    generation = static_cast<int>(gen);
    hardware = h;
    return true;
}

}  // namespace state

}  // namespace devsim
