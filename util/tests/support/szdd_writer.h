// A small SZDD compressor for tests: makes the files that the expander
// reads. Greedy LZSS over a 4096-byte window that starts filled with
// blanks, written at 4080; each flag byte announces eight items, lowest
// bit first, 1 for a literal byte and 0 for a match of two bytes (window
// position: 8 low bits, then 4 high bits beside the length - 3).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace qsutil_test {

inline std::string SzddCompress(const std::string& data, char missingChar = 't') {
    std::string out("SZDD\x88\xF0\x27\x33", 8);
    out += 'A';
    out += missingChar;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);

    unsigned char window[4096];
    for (unsigned char& c : window) c = ' ';
    size_t pos = 4096 - 16;
    size_t i = 0;
    while (i < data.size()) {
        std::string items;
        unsigned char flags = 0;
        for (int bit = 0; bit < 8 && i < data.size(); ++bit) {
            // The longest match among the last 1024 window positions,
            // decoded byte by byte as the expander will (overlaps allowed).
            size_t bestLen = 0, bestAt = 0;
            const size_t maxLen = std::min<size_t>(18, data.size() - i);
            for (size_t back = 1; back <= 1024 && maxLen >= 3; ++back) {
                const size_t at = (pos + 4096 - back) & 4095;
                size_t len = 0;
                while (len < maxLen) {
                    const size_t from = (at + len) & 4095;
                    // A byte not yet written in this match comes from the match itself.
                    const unsigned char c = len >= back ? static_cast<unsigned char>(data[i + len - back]) : window[from];
                    if (c != static_cast<unsigned char>(data[i + len])) break;
                    ++len;
                }
                if (len > bestLen) bestLen = len, bestAt = at;
            }
            size_t count = 1;
            if (bestLen >= 3) {
                items += static_cast<char>(bestAt & 0xFF);
                items += static_cast<char>(((bestAt >> 4) & 0xF0) | (bestLen - 3));
                count = bestLen;
            } else {
                flags |= static_cast<unsigned char>(1u << bit);
                items += data[i];
            }
            for (size_t k = 0; k < count; ++k) {
                window[pos] = static_cast<unsigned char>(data[i + k]);
                pos = (pos + 1) & 4095;
            }
            i += count;
        }
        out += static_cast<char>(flags);
        out += items;
    }
    return out;
}

}  // namespace qsutil_test
