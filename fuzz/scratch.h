// The scratch folder of a fuzz target: one per process, made at the first
// use and removed when the process ends, so that long runs leave nothing
// behind.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& ScratchFolder() {
    static const std::string& dir = *[] {
        char templ[] = "/tmp/qs_fuzz_XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
        return new std::string(templ);  // still there for the exit handler
    }();
    return dir;
}

// The scratch folder, made the suite root of the process.
inline const std::string& ScratchRoot() {
    static const std::string& dir = *[] {
        setenv("QS_ROOT", ScratchFolder().c_str(), 1);
        return &ScratchFolder();
    }();
    return dir;
}
