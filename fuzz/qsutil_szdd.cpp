// Fuzz target: the SZDD expander behind the LZ calls, on arbitrary file
// contents. A copy that succeeds must have written exactly the bytes it
// reports, and a compressed file exactly the length its header announces.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scratch.h"
#include "win/lz.h"

namespace {

const std::string& Scratch() { return ScratchRoot(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = Scratch() + "/in.bin";
    const std::string out = Scratch() + "/out.bin";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();

    win::OFSTRUCT info;
    const win::INT source = win::LZOpenFile(in.c_str(), &info, win::OF_READ);
    const win::INT target = win::LZOpenFile(out.c_str(), &info, win::OF_CREATE);
    if (source < 0 || target < 0) std::abort();
    const win::LONG copied = win::LZCopy(source, target);
    win::LZClose(source);
    win::LZClose(target);

    if (copied >= 0) {
        struct stat st;
        if (stat(out.c_str(), &st) != 0 || st.st_size != copied) std::abort();
        const bool compressed = size >= 8 && std::memcmp(data, "SZDD\x88\xF0\x27\x33", 8) == 0;
        if (compressed) {
            if (size < 14) std::abort();
            const uint32_t announced = data[10] | data[11] << 8 | data[12] << 16 | static_cast<uint32_t>(data[13]) << 24;
            if (static_cast<uint32_t>(copied) != announced) std::abort();
        } else if (static_cast<size_t>(copied) != size) {
            std::abort();
        }
    } else if (copied != win::LZERROR_READ && copied != win::LZERROR_UNKNOWNALG) {
        std::abort();
    }
    unlink(out.c_str());
    return 0;
}
