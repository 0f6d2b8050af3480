// Port names and the port table of the packet driver.
#pragma once

#include <cstdint>
#include <string>

namespace txprtcl {

struct Target {
    bool socket = false;     // a Unix stream socket, else a terminal line
    std::string path;        // socket or device path
    uint32_t baud = 0;       // from a "baud=" option; 0 when none
    int comNumber = 0;       // n of a "COMn" name, else 0
};

// Resolves a port name; returns 0 or the driver error (bad name, or a
// "COMn" without a table entry: cannot open).
uint32_t ResolvePortName(const std::string& name, Target& out);

bool IsSupportedSpeed(uint32_t bitsPerSecond);

}  // namespace txprtcl
