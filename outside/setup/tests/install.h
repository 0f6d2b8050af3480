// Programs run as a user runs them, and the installation among them, into
// the test's suite root.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "qs_test/test_main.h"

namespace setup_test {

struct Output {
    int status = -1;
    std::string text;
};

// A command line's exit status and what it wrote, errors included.
inline Output Shell(const std::string& command) {
    Output out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) out.text += buffer.data();
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline Output Install(const std::string& arguments = "") {
    return Shell(qs::test::BinDir() + "/QuenSetup " + arguments);
}

}  // namespace setup_test
