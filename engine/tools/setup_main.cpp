// qssync-setup [--replace] <data folder>
// Makes a fresh set of the synchronisation engine's table files in the
// data folder. Existing table files are kept unless --replace is given.

#include <cstdio>
#include <cstring>

#include "qssync/setup.h"
#include "qsutil/lasterror.h"

int main(int argc, char** argv) {
    int replace = 0;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--replace") == 0 && !replace) {
            replace = 1;
        } else if (!folder && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (!folder) {
        std::fprintf(stderr, "usage: qssync-setup [--replace] <data folder>\n");
        return 2;
    }
    if (CreateQuenSyncTables(folder, replace) != RRET_SUCCESS) {
        CString text;
        GetLastQuenErrorString(text);
        std::fprintf(stderr, "qssync-setup: %s\n", text.GetString());
        return 1;
    }
    return 0;
}
