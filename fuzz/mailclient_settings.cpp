// Fuzz target: a mail translator's settings file as a damaged disk or
// another program may leave it. What loads is saved, and the saved file
// loads to the same settings and saves to the same bytes (a damaged
// file's odd forms, such as a flag of 0xFA or a short text in a long
// length form, are saved in their plain form); the summary shown to the user is built from it
// without harm. Oracle: no sanitizer report and the round trips.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mailclient/appinfo.h"
#include "plat/paths.h"
#include "scratch.h"

namespace {

std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string host = ScratchRoot() + "/settings.dat";
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string path = plat::WindowsPath(host);
    CMailAppInfo settings;
    if (!settings.Load(path.c_str())) return 0;
    settings.GetSummary();
    if (!settings.Save(path.c_str())) std::abort();
    const std::string saved = Slurp(host);
    CMailAppInfo again;
    if (!again.Load(path.c_str()) || again.GetSummary() != settings.GetSummary() || !again.Save(path.c_str()) ||
        Slurp(host) != saved)
        std::abort();
    return 0;
}
