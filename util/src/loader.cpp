// The string loaders: the common string table and the application string
// library, looked for once per process on the first request and released
// when the utility library is unloaded.
#include <mutex>
#include <string>

#include "internal.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "win/module.h"

namespace {

using LoadFn = int (*)(win::UINT id, CString& text);

// A null entry means that its library or export was not found; Load then answers with a fixed
// text.
struct Libraries {
    win::HMODULE common = nullptr;
    win::HMODULE application = nullptr;
    LoadFn commonString = nullptr;
    LoadFn commonError = nullptr;
    LoadFn appString = nullptr;
    LoadFn appError = nullptr;
};

// Ids from here up go to the common table and lower ones to the application library, so 0x0FFF is
// an application id and 0x1000 a common one.
constexpr win::UINT kFirstCommonId = 0x1000;

std::once_flag g_attempted;
Libraries g_libraries;

}  // namespace

std::string qsutil::LibraryFolder() {
    std::string folder = qsutil::RawAppPath();
    if (!folder.empty()) return folder;
    char self[win::MAX_PATH];
    const win::DWORD length = win::GetModuleFileName(nullptr, self, sizeof self);
    // Zero is a failed call, and a length equal to the buffer size means the path was truncated;
    // both give an empty folder.
    if (length == 0 || length >= sizeof self) return {};
    folder.assign(self, length);
    const size_t slash = folder.rfind('\\');
    // Drops the last backslash and the program name: "C:\App\tool.exe" gives "C:\App".
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

namespace {

LoadFn Entry(win::HMODULE module, const char* name) {
    if (!module) return nullptr;
    // Through void (*)(), the type that converts to any function type.
    return reinterpret_cast<LoadFn>(reinterpret_cast<void (*)()>(win::GetProcAddress(module, name)));
}

void FindLibraries() {
    const std::string folder = qsutil::LibraryFolder();
    CString path;
    JoinDirANDFilename(folder.c_str(), "qsStrRes.dll", path);
    g_libraries.common = win::LoadLibrary(path);
    JoinDirANDFilename(folder.c_str(), "qsAppStr.dll", path);
    g_libraries.application = win::LoadLibrary(path);
    g_libraries.commonString = Entry(g_libraries.common, "LoadCmnString");
    g_libraries.commonError = Entry(g_libraries.common, "LoadCmnErrorString");
    g_libraries.appString = Entry(g_libraries.application, "LoadAppString");
    g_libraries.appError = Entry(g_libraries.application, "LoadAppErrorString");
}

const Libraries& Found() {
    // Concurrent first callers wait here until the search is done. A library that was not found is
    // not looked for again in this process.
    std::call_once(g_attempted, FindLibraries);
    return g_libraries;
}

int Load(win::UINT id, CString& text, LoadFn common, LoadFn application, const char* fallback) {
    LoadFn entry = id >= kFirstCommonId ? common : application;
    // The library's own result is passed on, while the fallback text counts as success, so a
    // caller sees 0 only when the library itself returns it.
    if (entry) return entry(id, text);
    text = fallback;
    return 1;
}

// Releases the libraries when the utility library is unloaded.
struct Release {
    ~Release() {
        if (g_libraries.common) win::FreeLibrary(g_libraries.common);
        if (g_libraries.application) win::FreeLibrary(g_libraries.application);
        // With the entries back to null, a request made later during shutdown gets the fallback
        // text instead of calling into an unloaded library.
        g_libraries = Libraries();
    }
} g_release;

}  // namespace

int LoadQuenString(win::UINT id, CString& text) {
    text.Empty();
    const Libraries& libs = Found();
    return Load(id, text, libs.commonString, libs.appString, "Unknown string");
}

int LoadQuenErrorString(win::UINT id, CString& text) {
    text.Empty();
    const Libraries& libs = Found();
    return Load(id, text, libs.commonError, libs.appError, "Unknown error");
}
