// Stands for a translator's auto-detect program: appends its argument to
// "autodetect.log" in the suite root and ends.
#include <cstdio>
#include <string>

#include "plat/root.h"

int main(int argc, char** argv) {
    const std::string log = plat::SuiteRoot() + "/autodetect.log";
    if (FILE* f = std::fopen(log.c_str(), "a")) {
        std::fprintf(f, "%s\n", argc > 1 ? argv[1] : "");
        std::fclose(f);
    }
    return 0;
}
