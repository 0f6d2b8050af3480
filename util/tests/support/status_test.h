// Helpers for the tests of the transfer status dialog.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qsutil/settings.h"
#include "string_libraries.h"
#include "win/window.h"

namespace qsutil_test {

using qs::test::Eventually;

// The string libraries and the two default animations in the application
// folder.
inline void UseStatusFiles() {
    UseStringLibraries();
    CString app;
    ASSERT_EQ(GetAppPath(app), RRET_SUCCESS);
    for (const char* name : {"PC2VorlenTransfer.avi", "Vorlen2PCTransfer.avi"}) {
        std::filesystem::copy_file(qs::test::BinDir() + "/" + name, plat::HostPath(std::string(app) + "\\" + name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The status dialog of the given title, or null.
inline plat::ui::Dialog* FindStatusDialog(const char* title) {
    return plat::ui::Dialog::FromHandle(win::FindWindow("#32770", title));
}


}  // namespace qsutil_test
