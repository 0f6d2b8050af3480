/*
 * Moves the add-on's settings between the registry and a WebAddOnSettings record and parses the
 * texts they contain. LoadSettings fills in defaults, reads the stored values over them and, for
 * BrowserType 0 without a stored proxy address, goes through ReadIEProxy and ParseProxyServer to
 * take over the system's proxy. The parsers report bad input as 0, false or a fallback and keep no
 * state, so they can be called in any order.
 */
#include "settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qstdask/regutil.h"
#include "win/files.h"

namespace clip {

// AutoStart is 1 when nothing is stored, unlike the 0 of a fresh record. SendToVBox, ProxyAddress
// and ProxyPort are not reset here, so without a stored value they start from what the caller
// passed in.
void LoadSettings(WebAddOnSettings& s, const char* key) {
    s.BrowserType = 0;
    s.AutoStart = 1;
    s.TempFolder.Empty();
    s.UseProxy = 0;
    win::DWORD v = 0;
    if (ReadRegDword(key, "BrowserType", &v) == 0) s.BrowserType = static_cast<win::LONG>(v);
    if (ReadRegDword(key, "AutoStart", &v) == 0) s.AutoStart = static_cast<win::LONG>(v);
    if (ReadRegDword(key, "SendToVBox", &v) == 0) s.SendToVBox = static_cast<win::LONG>(v);
    // The temporary folder comes from the system at each load; SaveSettings does not write it.
    s.TempFolder = DefaultTempFolder();
    ReadRegString(key, "ProxyAddress", s.ProxyAddress, kMaxRegText);
    if (ReadRegDword(key, "ProxyPort", &v) == 0) s.ProxyPort = v;
    if (ReadRegDword(key, "UseProxy", &v) == 0) s.UseProxy = static_cast<win::LONG>(v);
    // Address and port are taken over as a pair, so a stored address without a port keeps port 0.
    // UseProxy stays as it was: taking a proxy over does not switch it on.
    if (s.ProxyAddress.IsEmpty() && s.BrowserType == 0) {
        CString address;
        win::DWORD port = 0;
        if (ReadIEProxy(address, port)) {
            s.ProxyAddress = address;
            s.ProxyPort = port;
        }
    }
}

void SaveSettings(const WebAddOnSettings& s, const char* key) {
    WriteRegDword(key, "BrowserType", static_cast<win::DWORD>(s.BrowserType));
    WriteRegDword(key, "AutoStart", static_cast<win::DWORD>(s.AutoStart));
    WriteRegDword(key, "SendToVBox", static_cast<win::DWORD>(s.SendToVBox));
    WriteRegDword(key, "UseProxy", static_cast<win::DWORD>(s.UseProxy));
    WriteRegString(key, "ProxyAddress", s.ProxyAddress);
    WriteRegDword(key, "ProxyPort", s.ProxyPort);
}

CString WithBackslash(CString path) {
    // An empty path becomes a single backslash.
    if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += '\\';
    return path;
}

win::DWORD ParsePort(std::string_view text) {
    // Ten digits are at most 9999999999, which cannot overflow 64 bits, so the range is checked
    // once at the end: 4294967295 is kept, 4294967296 gives 0. The 65535 limit of real ports is
    // not applied.
    if (text.empty() || text.size() > 10) return 0;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n > 0xFFFFFFFFu ? 0 : static_cast<win::DWORD>(n);
}

namespace {
// The text after "name=" up to the next ';'.
std::string_view Entry(std::string_view value, std::string_view name) {
    const size_t at = value.find(name);
    if (at == std::string_view::npos) return {};
    std::string_view rest = value.substr(at + name.size());
    // Without a ';' find returns npos and substr takes the whole rest. "http=a:80;ftp=b:21" with
    // "http=" gives "a:80".
    return rest.substr(0, rest.find(';'));
}
// The leading digits as a number; 0 when there are none or too many.
win::DWORD LeadingNumber(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return ParsePort(text.substr(0, n));
}
}  // namespace

bool ParseProxyServer(std::string_view value, std::string* address, win::DWORD* port) {
    address->clear();
    *port = 0;
    // The name includes its '=', so "http=" does not match inside "https=d:443".
    std::string_view candidate = Entry(value, "http=");
    if (candidate.empty()) candidate = Entry(value, "https=");
    if (candidate.empty()) {
        // A value that names only other protocols has no proxy for web pages. Without this test
        // "ftp=b:21" would be read below as a plain host and port.
        for (std::string_view other : {"ftp=", "gopher=", "socks="})
            if (value.find(other) != std::string_view::npos) return false;
        candidate = value;
    }
    // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and 8080.
    const size_t colon = candidate.rfind(':');
    if (colon == std::string_view::npos) {
        *address = std::string(candidate);
    } else {
        *address = std::string(candidate.substr(0, colon));
        *port = LeadingNumber(candidate.substr(colon + 1));
    }
    // "http=:80" has a port but no host; the port is dropped so that a false result leaves both
    // outputs empty.
    if (address->empty()) *port = 0;
    return !address->empty();
}

bool ReadIEProxy(CString& address, win::DWORD& port) {
    address.Empty();
    port = 0;
    CString value;
    ReadRegString(kInternetSettingsKey, "ProxyServer", value, kMaxRegText, win::HKEY_CURRENT_USER);
    std::string a;
    win::DWORD p = 0;
    if (!ParseProxyServer(value.GetString(), &a, &p)) return false;
    address = a.c_str();
    port = p;
    return true;
}

CString DefaultTempFolder(TempPathQuery query) {
    char buffer[kTempPathBuffer];
    const win::DWORD n = query ? query(kTempPathBuffer, buffer) : win::GetTempPath(kTempPathBuffer, buffer);
    // When the buffer is too small, GetTempPath returns the size it needs, counting the final
    // zero. A path of 519 characters just fits and returns 519; one of 520 returns 521 and gives
    // the root.
    if (n == 0 || n >= kTempPathBuffer) return "c:\\";
    return CString(buffer, static_cast<int>(n));
}

bool ParseWindowPosition(std::string_view text, WindowRect* rect) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // The comparison allows start to equal the size, which ends the loop after the last field.
    // Empty fields are not stored, so "1,,2,3,4" has four.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > start) fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    if (fields.size() != 4) return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const long n = std::strtol(std::string(fields[i]).c_str(), nullptr, 10);
        // long may have 64 bits, so a huge number is limited to the range of int before the cast.
        v[i] = static_cast<int>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
    }
    // The text has top before left, unlike the members of WindowRect: "10,20,300,400" gives left
    // 20 and top 10. FormatWindowPosition must keep the same order.
    rect->top = v[0];
    rect->left = v[1];
    rect->bottom = v[2];
    rect->right = v[3];
    return true;
}

CString FormatWindowPosition(const WindowRect& r) {
    CString s;
    s.Format("%d,%d,%d,%d", r.top, r.left, r.bottom, r.right);
    return s;
}

}  // namespace clip
