// Fuzz target: a settings file ("*.ini") as another program or a damaged
// disk may leave it, read through every call of the settings layer and
// then written to. Oracle: no sanitizer report; every answer fits the
// buffer it was given and says its length truly; a value written is read
// back as written and leaves the other sections' values alone.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "scratch.h"
#include "win/profile.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// A call into a buffer of exactly the given size; the answer must fit it.
template <class Call>
std::string Into(win::DWORD size, Call call) {
    std::vector<char> buffer(size ? size : 1);
    const win::DWORD got = call(size ? buffer.data() : nullptr, size);
    if (size == 0) return {};
    Check(got < size);
    return std::string(buffer.data(), got);
}

// The names of a list answer: NUL-separated, ending with a second NUL.
std::vector<std::string> Names(const std::string& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string host = ScratchRoot() + "/fuzz.ini";
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string file = plat::WindowsPath(host);
    const char* ini = file.c_str();
    // Room for any answer: no list or value is longer than the file.
    const win::DWORD whole = static_cast<win::DWORD>(size + 16);

    // Lists cut at every small size, then whole.
    for (win::DWORD small : {0u, 1u, 2u, 7u})
        Into(small, [&](char* b, win::DWORD n) { return win::GetPrivateProfileString(nullptr, nullptr, "", b, n, ini); });
    const std::vector<std::string> sections =
        Names(Into(whole, [&](char* b, win::DWORD n) { return win::GetPrivateProfileString(nullptr, nullptr, "", b, n, ini); }));
    std::vector<std::pair<std::string, std::string>> pairs;  // section, key
    std::vector<std::string> values;
    for (size_t s = 0; s < sections.size() && s < 4; ++s) {
        const char* section = sections[s].c_str();
        Into(2, [&](char* b, win::DWORD n) { return win::GetPrivateProfileSection(section, b, n, ini); });
        Into(whole, [&](char* b, win::DWORD n) { return win::GetPrivateProfileSection(section, b, n, ini); });
        const std::vector<std::string> keys =
            Names(Into(whole, [&](char* b, win::DWORD n) { return win::GetPrivateProfileString(section, nullptr, "", b, n, ini); }));
        for (size_t k = 0; k < keys.size() && k < 4; ++k) {
            const char* key = keys[k].c_str();
            Into(3, [&](char* b, win::DWORD n) { return win::GetPrivateProfileString(section, key, "d", b, n, ini); });
            values.push_back(Into(whole, [&](char* b, win::DWORD n) {
                return win::GetPrivateProfileString(section, key, "", b, n, ini);
            }));
            pairs.emplace_back(sections[s], keys[k]);
            win::GetPrivateProfileInt(section, key, 7, ini);
        }
    }

    // A new section: its value reads back, and no value read before changes.
    Check(win::WritePrivateProfileString("fuzz new", "key", "value 1", ini));
    Check(Into(64, [&](char* b, win::DWORD n) { return win::GetPrivateProfileString("fuzz new", "key", "", b, n, ini); }) ==
          "value 1");
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].first.size() == 8 && strcasecmp(pairs[i].first.c_str(), "fuzz new") == 0) continue;
        const std::string now = Into(whole, [&](char* b, win::DWORD n) {
            return win::GetPrivateProfileString(pairs[i].first.c_str(), pairs[i].second.c_str(), "", b, n, ini);
        });
        Check(now == values[i]);
    }
    // An existing key rewritten reads back as written, when the names can be written.
    if (!pairs.empty()) {
        const std::string& section = pairs.front().first;
        const std::string& key = pairs.front().second;
        if (win::WritePrivateProfileString(section.c_str(), key.c_str(), "rewritten", ini)) {
            Check(Into(64, [&](char* b, win::DWORD n) {
                      return win::GetPrivateProfileString(section.c_str(), key.c_str(), "", b, n, ini);
                  }) == "rewritten");
        }
        win::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, ini);
        win::WritePrivateProfileString(section.c_str(), nullptr, nullptr, ini);
    }
    return 0;
}
