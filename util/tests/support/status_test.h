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

// Waits, up to a generous limit, for what the dialog's refresh shows.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qsutil_test
