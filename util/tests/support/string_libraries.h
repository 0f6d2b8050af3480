// Copies of the string libraries in a folder of their own, for tests that
// choose which of them the utility library finds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "qs_test/test_main.h"
#include "qsutil/messages.h"
#include "util_test.h"

namespace qsutil_test {

inline void PlaceLibrary(const std::string& folder, const char* name) {
    std::filesystem::copy_file(qs::test::BinDir() + "/" + name + ".so", folder + "/" + name + ".so",
                               std::filesystem::copy_options::overwrite_existing);
}

// Both string libraries in an application folder of their own, found before
// the first text is asked for. The application folder stays set to it.
inline void UseStringLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        static Folder app("app");
        PlaceLibrary(app.host, "qsStrRes");
        PlaceLibrary(app.host, "qsAppStr");
        ASSERT_EQ(SetAppPath(app.windows.c_str()), RRET_SUCCESS);
        CString text;
        ASSERT_EQ(LoadQuenString(0x1000, text), 1);  // found now, in this folder
        ASSERT_EQ(std::string(text), "OK");
    });
}

}  // namespace qsutil_test
