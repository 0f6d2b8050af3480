// Message boxes with texts by number, answered by the headless UI back end.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "plat/ui.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/system.h"
#include "win/window.h"
#include "support/string_libraries.h"
#include "support/util_test.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::UseStringLibraries;

// Two windows of this thread: an owner given to the call, and the current window.
win::HWND MakeWindow(const char* title) {
    // The static is set on the first call only, so both windows share one class registration.
    static const int atom = RRegisterClass("Quen Messages Test", nullptr, nullptr, nullptr);
    EXPECT_NE(atom, 0);
    return win::CreateWindow("Quen Messages Test", title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}
// These are globals so that the lambdas in the case table can use them without a capture. The Box
// entries copy the handles while the table is built, so both windows must exist before it.
win::HWND kOwner;
win::HWND kCurrent;
constexpr win::UINT kStyle = win::MB_RETRYCANCEL | win::MB_ICONINFORMATION;
constexpr win::UINT kMissingId = 0x1014;      // no such text
constexpr win::UINT kMissingAppId = 0x0FFF;   // no such application text

struct Box {
    std::string text;
    std::string caption;
    win::HWND owner;
};

struct Case {
    const char* name;
    std::function<void()> before;
    std::function<int()> call;
    int result;
    // Empty means that no message box may appear at all; the call then has to return -1.
    std::optional<Box> box;
    // The last error is cleared before each case, so 0 here means that neither the preparation nor
    // the call left one behind.
    win::UINT error;           // the last error afterwards
    const char* trace;         // a line the trace holds, or null
};

TEST(Messages, TextsTitlesAndOwners) {
    UseStringLibraries();
    kOwner = MakeWindow("owner");
    kCurrent = MakeWindow("current");
    ASSERT_TRUE(kOwner && kCurrent);
    const auto none = [] {};
    // Makes a preparation step that records a custom error text. Only the pointer is captured,
    // which is enough for the string literals passed in. Afterwards the last error is
    // QERR_CUSTOM_TEXT, as the cases using it expect.
    const auto custom = [](const char* text) {
        return [text] {
            SetLastQuenErrorString(text);
        };
    };
    // The type of an argument picks the overload: a number is looked up as a text id, a string is
    // shown as it is. The message is resolved before the title, so with two bad ids the message id
    // is the one reported. A text found by id is shown unformatted, "%s" included. QERR_LOW_MEMORY
    // falls back to "Unknown error", while an application number without a text fails. The custom
    // text counts only while the last error is QERR_CUSTOM_TEXT: after "kept" is stored and the
    // error cleared, the box is empty.
    const Case cases[] = {
        {"plain texts", none, [] { return DisplayMessage("text", "title", kOwner, kStyle); }, win::IDRETRY,
         Box{"text", "title", kOwner}, 0, nullptr},
        {"null owner: the current window", none, [] { return DisplayMessage("text", "title", nullptr, kStyle); },
         win::IDRETRY, Box{"text", "title", kCurrent}, 0, nullptr},
        {"both ids", none, [] { return DisplayMessage(0x1094u, 0x1001u, kOwner, kStyle); }, win::IDRETRY,
         Box{"Could not copy file '%s' to file '%s'", "Cancel", kOwner}, 0, nullptr},
        {"title id", none, [] { return DisplayMessage("text", 0x1001u, nullptr, kStyle); }, win::IDRETRY,
         Box{"text", "Cancel", kCurrent}, 0, nullptr},
        {"both ids invalid: the message id is reported", none,
         [] { return DisplayMessage(kMissingId, kMissingId, kOwner, kStyle); }, -1, std::nullopt,
         QERR_INVALID_STRING_ID, "DisplayMessage : Message string Id is invalid\r\n"},
        {"title id invalid", none, [] { return DisplayMessage(0x1000u, kMissingId, kOwner, kStyle); }, -1,
         std::nullopt, QERR_INVALID_STRING_ID, "DisplayMessage : Title string Id is invalid\r\n"},
        {"error text", none, [] { return DisplayErrorMessage(0x3001u, "title", kOwner, kStyle); }, win::IDRETRY,
         Box{"User Abort", "title", kOwner}, 0, nullptr},
        {"library error number", none, [] { return DisplayErrorMessage(QERR_LOW_MEMORY, 0x1001u, kOwner, kStyle); },
         win::IDRETRY, Box{"Unknown error", "Cancel", kOwner}, 0, nullptr},
        {"40960 shows the custom text, even an empty one", custom(""),
         [] { return DisplayErrorMessage(QERR_CUSTOM_TEXT, "title", kOwner, kStyle); }, win::IDRETRY,
         Box{"", "title", kOwner}, QERR_CUSTOM_TEXT, nullptr},
        {"40960 while the last error is 0", [] { SetLastQuenErrorString("kept"); ClearLastQuenError(); },
         [] { return DisplayErrorMessage(QERR_CUSTOM_TEXT, "title", kOwner, kStyle); }, win::IDRETRY,
         Box{"", "title", kOwner}, 0, nullptr},
        {"error number without a text", none, [] { return DisplayErrorMessage(kMissingAppId, "title", kOwner, kStyle); },
         -1, std::nullopt, QERR_INVALID_ERROR_CODE, "DisplayMessage : Error code is invalid\r\n"},
        {"the error text comes before the title", none,
         [] { return DisplayErrorMessage(kMissingAppId, kMissingId, kOwner, kStyle); }, -1, std::nullopt,
         QERR_INVALID_ERROR_CODE, nullptr},
        {"last error: custom text", custom("it broke"),
         [] { return DisplayLastQuenErrMessage(0x1001u, kOwner, kStyle); }, win::IDRETRY,
         Box{"it broke", "Cancel", kOwner}, QERR_CUSTOM_TEXT, nullptr},
        {"last error: a number", [] { SetLastQuenError(0x1089); },
         [] { return DisplayLastQuenErrMessage("title", nullptr, kStyle); }, win::IDRETRY,
         Box{"Please wait...", "title", kCurrent}, 0x1089, nullptr},
        {"last error without a text", [] { SetLastQuenError(kMissingAppId); },
         [] { return DisplayLastQuenErrMessage("title", kOwner, kStyle); }, -1, std::nullopt,
         QERR_INVALID_ERROR_CODE, "DisplayMessage : Last error code is invalid\r\n"},
    };
    // A null owner resolves to this window, so it must be set before the first case runs.
    SetCurrentWindow(kCurrent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qsutil_test::TraceCapture trace;
        // Clearing comes before the preparation step, which may itself set the last error that the
        // call is to read.
        ClearLastQuenError();
        c.before();
        plat::ui::ClearCalls();
        // The scripted answer stands in for the user, and IDRETRY coming back from the call shows
        // that the button pressed is passed through.
        plat::ui::script::AnswerMessageBox(win::IDRETRY);
        EXPECT_EQ(c.call(), c.result);
        const auto calls = plat::ui::Calls();
        if (c.box) {
            // This has to stop the test, since the checks after it index the first call.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, plat::ui::CallKind::MessageBox);
            EXPECT_EQ(calls[0].text, c.box->text);
            EXPECT_EQ(calls[0].caption, c.box->caption);
            EXPECT_EQ(calls[0].owner, c.box->owner);
            EXPECT_EQ(calls[0].style, kStyle);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // Showing a box leaves the last error as it was: 0x1089 is still there after its text has
        // been shown. A failed lookup replaces it with its own code, even when the number that
        // failed was the last error itself.
        EXPECT_EQ(GetLastQuenError(), c.error);
        const std::string lines = trace.Text();
        if (c.trace) {
            // Reported once, and only the first failing id.
            const size_t at = lines.find(c.trace);
            EXPECT_NE(at, std::string::npos) << lines;
            // The expected line itself starts with "DisplayMessage", so the search goes on one
            // character further to find only a second report.
            EXPECT_EQ(lines.find("DisplayMessage", at + 1), std::string::npos) << lines;
        }
        // A case without a box never uses its scripted answer, which must not reach the next case.
        plat::ui::script::Reset();
    }
    // The current window is forgotten before its handle is destroyed, so that no later null owner
    // resolves to a dead window.
    ClearCurrentWindow();
    win::DestroyWindow(kOwner);
    win::DestroyWindow(kCurrent);
}

}  // namespace
