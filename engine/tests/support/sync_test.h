// Shared pieces of the engine's tests: a data folder with a fresh set of
// the engine's tables, made by the setup.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qs_test/test_main.h"
#include "qsdb/database.h"
#include "qssync/setup.h"

namespace qssync_test {

// A new data folder (host path) holding every engine table.
inline std::string MakeDataFolder(const std::string& hint = "data") {
    std::string folder = qs::test::MakeTempDir(hint);
    EXPECT_EQ(CreateQuenSyncTables(folder.c_str(), 0), RRET_SUCCESS);
    return folder;
}

inline std::string TablePath(const std::string& folder, const char* stem) { return folder + "/" + stem + ".dat"; }

}  // namespace qssync_test
