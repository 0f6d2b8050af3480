// Fuzz target: a "ProxyServer" setting as the web clip reads it. The
// address found is taken from the setting, never empty, and without the
// port's colon.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    std::string address;
    win::DWORD port = 0;
    const bool found = clip::ParseProxyServer(value, &address, &port);
    if (found && (address.empty() || value.find(address) == std::string_view::npos)) __builtin_trap();
    if (!found && (!address.empty() || port != 0)) __builtin_trap();
    CString text;
    clip::WindowRect rect;
    clip::ParseWindowPosition(value, &rect);
    return 0;
}
