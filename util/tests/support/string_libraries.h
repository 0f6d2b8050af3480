// Copies of the string libraries in a folder of their own, for tests that
// choose which of them the utility library finds.
#pragma once

#include <filesystem>
#include <string>

#include "qs_test/test_main.h"

namespace qsutil_test {

inline void PlaceLibrary(const std::string& folder, const char* name) {
    std::filesystem::copy_file(qs::test::BinDir() + "/" + name + ".so", folder + "/" + name + ".so",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace qsutil_test
