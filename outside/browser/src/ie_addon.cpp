// Stand-in for the other browser's add-on: hands the address of the page
// the browser shows to the clip program's main dialog.
//
//   IEAddOn <address> [dwData]
//
// Reads the dialog's window from WindowHandle under the web clip's
// settings key, sends it WM_COPYDATA {dwData (default 0), the address
// bytes}, then posts WM_USER+1. Exit status 0 when the window took the
// message, 1 when there is no window.
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/errors.h"
#include "win/registry.h"
#include "win/window.h"

using namespace win;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string address = argv[1];
    const ULONG_PTR tag = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Pelk\\3.0\\WebAddOn", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 1;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG r = RegQueryValueEx(key, "WindowHandle", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    if (r != ERROR_SUCCESS || !value || !IsWindow(hwnd)) return 1;
    COPYDATASTRUCT cds{tag, static_cast<DWORD>(address.size()), const_cast<char*>(address.data())};
    DWORD_PTR answer = 0;
    if (!SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000, &answer))
        return 1;
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    return 0;
}
