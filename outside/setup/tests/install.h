// The installation run as a user runs it, into the test's suite root.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "qs_test/test_main.h"

namespace setup_test {

struct Installed {
    int status = -1;
    std::string output;
};

inline Installed Install(const std::string& arguments = "") {
    Installed run;
    const std::string command = qs::test::BinDir() + "/QuenSetup " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace setup_test
