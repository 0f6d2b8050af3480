// Fuzz target: the files the options program reads that other programs
// write. The first byte chooses: even, a translator list file (lines
// id,"name", "#" comments); odd, a program file whose version line is
// looked for. Oracle: no sanitizer report; every entry has an id and no
// line end inside it; a version read has its four parts.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "scratch.h"
#include "vvxopt/apps.h"
#include "vvxopt/autotransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string host = ScratchRoot() + "/fuzz.txt";
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const std::string path = plat::WindowsPath(host);
    if (data[0] % 2 == 0) {
        std::vector<vvxopt::CTranslatorListEntry> entries;
        vvxopt::CTranslatorListFile list;
        if (list.ReadTranslatorList(path.c_str(), entries) != 1) std::abort();
        for (const auto& e : entries)
            if (e.id.empty() || e.id.find('\n') != std::string::npos || e.name.find('\n') != std::string::npos)
                std::abort();
    } else {
        win::WORD v[4] = {1, 2, 3, 4};
        const int r = vvxopt::GetFileVersionNumbers(path.c_str(), v[0], v[1], v[2], v[3]);
        if (r != 3 && r != -3) std::abort();
    }
    return 0;
}
