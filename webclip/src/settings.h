// The web clip add-on's settings: the WebAddOn record under the product's
// registry key, the proxy taken over from the other browser's setting, and
// the remembered window position.
#pragma once

#include <string>
#include <string_view>

#include "mfc/cstring.h"
#include "win/types.h"

namespace clip {

constexpr const char* kProductKey = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr const char* kSettingsKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\WebAddOn";
constexpr const char* kApplicationsKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\VApplications";
constexpr const char* kPocketKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\VPocket";
constexpr const char* kInternetFoldersKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\VPocket\\InternetFolders";
constexpr const char* kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr int kMaxRegText = 259;
constexpr win::DWORD kTempPathBuffer = 520;

// BrowserType 1: addresses come by the browser's DDE echoes; any other
// value: by WM_COPYDATA whose dwData equals it.
constexpr win::LONG kBrowserDde = 1;

struct WebAddOnSettings {
    win::LONG BrowserType = 0;
    win::LONG AutoStart = 0;
    CString TempFolder;
    win::LONG SendToVBox = 0;
    CString ProxyAddress;
    win::DWORD ProxyPort = 0;
    win::LONG UseProxy = 0;
    win::HWND WindowHandle = nullptr;
};

// Reads the record under key (missing values keep their defaults); the
// proxy comes from the other browser's setting when none is stored and
// BrowserType is 0.
void LoadSettings(WebAddOnSettings& s, const char* key);
// Writes the stored fields; failures are not reported.
void SaveSettings(const WebAddOnSettings& s, const char* key);

// The proxy for web pages in a "ProxyServer" value: "http=host:port" (or
// "https=") among "protocol=host:port" entries separated by ';', or one
// "host:port" for every protocol. False when it names none.
bool ParseProxyServer(std::string_view value, std::string* address, win::DWORD* port);
// The same, read from the current user's Internet Settings.
bool ReadIEProxy(CString& address, win::DWORD& port);

// The folder for page folders: the system's temporary folder, as query
// (GetTempPath's form) gives it into a 520-character buffer, or "c:\"
// when it gives none or one that does not fit.
using TempPathQuery = win::DWORD (*)(win::DWORD size, char* buffer);
CString DefaultTempFolder(TempPathQuery query = nullptr);

struct WindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const WindowRect&) const = default;
};
// "top,left,bottom,right": exactly four fields (empty ones skipped),
// each read as a decimal number (0 without leading digits).
bool ParseWindowPosition(std::string_view text, WindowRect* rect);
CString FormatWindowPosition(const WindowRect& rect);

// The path with one backslash at its end.
CString WithBackslash(CString path);

// An unsigned decimal number that fits in 32 bits, else 0.
win::DWORD ParsePort(std::string_view text);

}  // namespace clip
