// Finding the string libraries: once per process, in the application
// folder, with fallback texts for a library that is missing. Each case runs
// in a process of its own, since the libraries are looked for only once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "support/string_libraries.h"
#include "support/util_test.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::PlaceLibrary;

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++g_failures;
    }
}

// Loads an id and compares result and text.
void Expect(bool error, win::UINT id, int result, const char* text) {
    CString got("left over");
    const int rc = error ? LoadQuenErrorString(id, got) : LoadQuenString(id, got);
    if (rc != result || std::string(got) != text) {
        std::fprintf(stderr, "failed: %s 0x%X gave %d \"%s\", want %d \"%s\"\n", error ? "error text" : "text", id, rc,
                     got.GetString(), result, text);
        ++g_failures;
    }
}

constexpr bool kText = false, kError = true;

QS_TEST_CHILD(both_libraries) {
    Folder app("app");
    PlaceLibrary(app.host, "qsStrRes");
    PlaceLibrary(app.host, "qsAppStr");
    Check(SetAppPath(app.windows.c_str()) == RRET_SUCCESS, "SetAppPath");
    Expect(kText, 0x1000, 1, "OK");
    Expect(kText, 0x1014, 0, "");
    Expect(kError, 0x3450, 1, "Unknown error");
    Expect(kText, 2050, 1, "Unable to register the window class.");
    Expect(kText, 0x0FFF, 0, "");
    Expect(kError, 0x0FFF, 0, "");

    // The custom text from an id; an id without a text is reported.
    SetLastQuenError(0);
    Check(SetLastQuenErrorString(0x1089u) == RRET_SUCCESS, "set by id");
    CString text;
    GetLastQuenErrorString(text);
    Check(GetLastQuenError() == QERR_CUSTOM_TEXT && std::string(text) == "Please wait...", "custom text by id");
    Check(SetLastQuenErrorString(0x0FFFu) == RRET_FAILURE, "unknown application id refused");
    Check(GetLastQuenError() == QERR_INVALID_ERROR_CODE, "0x3403");
    // A common error id never fails: it reads "Unknown error".
    Check(SetLastQuenErrorString(0x3450u) == RRET_SUCCESS, "common error id");

    // The number of another error gives its text.
    SetLastQuenError(0x3001);
    GetLastQuenErrorString(text);
    Check(std::string(text) == "User Abort", "text of a number");
    return g_failures;
}

QS_TEST_CHILD(common_only) {
    Folder app("app");
    PlaceLibrary(app.host, "qsStrRes");
    Check(SetAppPath(app.windows.c_str()) == RRET_SUCCESS, "SetAppPath");
    Expect(kText, 0x0FFF, 1, "Unknown string");
    Expect(kError, 0x0FFF, 1, "Unknown error");
    Expect(kText, 0x1000, 1, "OK");
    return g_failures;
}

QS_TEST_CHILD(placed_late) {
    Folder app("app");
    Check(SetAppPath(app.windows.c_str()) == RRET_SUCCESS, "SetAppPath");
    Expect(kText, 0x1000, 1, "Unknown string");
    Expect(kError, 0x1000, 1, "Unknown error");
    Expect(kText, 0x10, 1, "Unknown string");
    // Not looked for again while the utility library stays loaded.
    PlaceLibrary(app.host, "qsStrRes");
    PlaceLibrary(app.host, "qsAppStr");
    Expect(kText, 0x1000, 1, "Unknown string");
    Expect(kText, 2050, 1, "Unknown string");
    return g_failures;
}

QS_TEST_CHILD(japanese) {
    plat::SetMachineSetting("Locale", "ja-JP");
    Folder app("app");
    PlaceLibrary(app.host, "qsStrRes");
    Check(SetAppPath(app.windows.c_str()) == RRET_SUCCESS, "SetAppPath");
    Expect(kText, 0x7F23, 1, "\x96\xBC\x8F\xCC\x96\xA2\x90\xDD\x92\xE8");
    Expect(kText, 0x1000, 1, "OK");
    return g_failures;
}

TEST(Loader, FindsTheLibrariesOncePerProcess) {
    for (const char* child : {"both_libraries", "common_only", "placed_late", "japanese"}) {
        const pid_t pid = qs::test::SpawnChild(child);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(qs::test::WaitChild(pid, 60000), 0) << child;
    }
}

}  // namespace
