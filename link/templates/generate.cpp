// Writes the first-synchronisation templates into the folder named by the
// only argument (a host path), creating it; run by the build, so that the
// templates lie in the build's output folder beside the link library.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "templates.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error || !stethix::WriteFirstSyncTemplates(argv[1])) {
        std::fprintf(stderr, "%s: the templates cannot be written into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
