/*
 * Checks how application flags and file versions are read, how the device application sheet shows
 * and saves its settings, and how one text is put into a format. The sheet tests share a fixture
 * that resets the registry, the scripted dialogs and the flags held in memory. Run hands a step to
 * the modal sheet, and the step has to end the dialog itself. Results are then read back from
 * registry values, named events and recorded message boxes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/options_test.h"
#include "vvxopt/apps.h"
#include "vvxopt/texts.h"
#include "qsutil/system.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

using namespace vvxopt_test;
using plat::ui::Dialog;
using vvxopt::CDeviceAppSheet;
using vvxopt::CSelectModelPage;
using vvxopt::CVPocketPage;

const std::string kApps = vvxopt::kAppsKey;
// The ids expected in the registry after a changed sheet is accepted. 33, 34 and 37 have no row in
// the list but are written too.
const int kAllIds[] = {6, 7, 8, 9, 10, 11, 12, 14, 15, 33, 34, 37, 39};

TEST(ApplicationFlag, RegistryFirstThenTheSettingsFile) {
    const std::string dir = qs::test::MakeTempDir();
    WriteFile(dir + "/VApps.ini", "[VApplications]\nDocuments=1\nPhoto=1\n99=1\nSpreadsheet=1\n");
    const std::string ini = plat::WindowsPath(dir + "/VApps.ini");
    SetDWord(kApps, "7", 0xFFFFFFFF);  // counts as missing
    SetDWord(kApps, "8", 0);
    SetDWord(kApps, "12", 5);
    // Id 7 falls through to Documents=1 in the file, and 11 finds Photo=1. Id 8 stays 0 although
    // the file says Spreadsheet=1, because a stored zero is an answer. Id 12 gives 5, so the
    // number is not reduced to 0 or 1. Id 99 has no name and is looked up by its number; 6 and 98
    // are found nowhere and give 0.
    struct Case {
        int id;
        win::DWORD flag;
    } cases[] = {{7, 1}, {8, 0}, {12, 5}, {11, 1}, {6, 0}, {99, 1}, {98, 0}};
    for (const Case& c : cases) EXPECT_EQ(vvxopt::GetApplicationFlag(c.id, ini.c_str()), c.flag) << c.id;
}

TEST(FileVersion, ReadsTheVersionLineOrSaysWhyNot) {
    const std::string dir = qs::test::MakeTempDir();
    // The literal is split because E is a hex digit and would otherwise join the \x7f escape. The
    // explicit length of 6 keeps the two zero bytes, so the version line has to be found behind
    // binary data.
    WriteFile(dir + "/with.dll", std::string("\x7f" "ELF\0\0", 6) + "FileVersion 4.72.3110.1\n");
    WriteFile(dir + "/without.dll", "nothing here");
    WriteFile(dir + "/bad.dll", "FileVersion 70000.1.2.3");
    win::WORD v[4] = {9, 9, 9, 9};
    EXPECT_EQ(vvxopt::GetFileVersionNumbers(plat::WindowsPath(dir + "/with.dll").c_str(), v[0], v[1], v[2], v[3]), 3);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[1], 72);
    EXPECT_EQ(v[2], 3110);
    EXPECT_EQ(v[3], 1);
    // An empty path and a missing file both give -2. A file that opens but yields no version gives
    // -3, also when a part such as 70000 does not fit in 16 bits.
    EXPECT_EQ(vvxopt::GetFileVersionNumbers("", v[0], v[1], v[2], v[3]), -2);
    EXPECT_EQ(vvxopt::GetFileVersionNumbers(plat::WindowsPath(dir + "/none.dll").c_str(), v[0], v[1], v[2], v[3]), -2);
    EXPECT_EQ(vvxopt::GetFileVersionNumbers(plat::WindowsPath(dir + "/without.dll").c_str(), v[0], v[1], v[2], v[3]), -3);
    EXPECT_EQ(vvxopt::GetFileVersionNumbers(plat::WindowsPath(dir + "/bad.dll").c_str(), v[0], v[1], v[2], v[3]), -3);
}

class Sheet : public ::testing::Test {
protected:
    // Deleting and recreating kApps drops the values an earlier sheet wrote, so an absent value
    // later proves that nothing was saved. The pocket key is only created, so a test that reads it
    // sets its value first. The flags in memory are cleared last, or they would carry over from
    // the sheet before.
    void SetUp() override {
        UseAppPath();
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        CreateKey(kApps);
        CreateKey(vvxopt::kPocketKey);
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, kApps.c_str());
        CreateKey(kApps);
        SetDWord(kApps, "7", 1);
        SetDWord(kApps, "33", 5);  // a mail flag: kept as read
        vvxopt::ApplicationFlags().clear();
    }
    // A window left open would make the next test's sheet believe that the explorer is running.
    void TearDown() override {
        for (win::HANDLE e : events_) win::CloseHandle(e);
        if (explorer_) win::DestroyWindow(explorer_);
    }
    // Plants a file with only a version line where the system's common controls library is looked
    // up, which decides how the sheet treats clicks in the list.
    void SetCommonControls(const char* version) {
        char windows[win::MAX_PATH] = {};
        win::GetWindowsDirectory(windows, sizeof windows);
        const std::string dir = plat::HostPath(std::string(windows) + "\\System32");
        std::filesystem::create_directories(dir);
        WriteFile(dir + "/ComCtl32.dll", std::string("FileVersion ") + version + "\n");
    }
    // The event is manual-reset and starts unsignalled, so the zero-time wait in Signalled can
    // look at it without resetting it.
    win::HANDLE MakeEvent(const char* name) {
        events_.push_back(win::CreateEvent(nullptr, win::TRUE, win::FALSE, name));
        return events_.back();
    }
    static bool Signalled(win::HANDLE e) { return win::WaitForSingleObject(e, 0) == win::WAIT_OBJECT_0; }
    void OpenExplorer(const char* title) {
        ASSERT_TRUE(RRegisterClass(vvxopt::kMainWindowClass, win::GetModuleHandle(nullptr), nullptr, nullptr));
        explorer_ = win::CreateWindowEx(0, vvxopt::kMainWindowClass, title, win::WS_POPUP, 0, 0, 1, 1, nullptr,
                                        nullptr, nullptr, nullptr);
        ASSERT_NE(explorer_, nullptr);
    }
    // The row of an application in the list, -1 when not listed.
    static int Row(Dialog&, int id) {
        // The position in this array is the row, so id 8 is row 2 and id 7 is row 9. It has to
        // keep the same order as the names expected in the first sheet test.
        const int order[] = {10, 15, 8, 6, 39, 14, 11, 12, 9, 7};
        for (int r = 0; r < 10; ++r)
            if (order[r] == id) return r;
        return -1;
    }
    // The step is registered first because showing the sheet blocks until the step has ended it.
    // The result is the id of the closing button.
    int Run(std::function<void(Dialog&)> step) {
        plat::ui::script::OnDialog(CDeviceAppSheet::kSheetId, std::move(step));
        return vvxopt::ShowDeviceAppSheet(nullptr, qs::test::BinDir());
    }
    std::vector<win::HANDLE> events_;
    win::HWND explorer_ = nullptr;
};

TEST_F(Sheet, OpensWithTheListedApplicationsAndTheirChecks) {
    std::vector<std::string> rows;
    std::string caption, description;
    Run([&](Dialog& d) {
        caption = d.GetString(CDeviceAppSheet::kTabs, 0);  // the first tab names its page
        for (int r = 0; r < d.GetRowCount(CSelectModelPage::kList); ++r) rows.push_back(d.GetCell(CSelectModelPage::kList, r, 0));
        description = d.GetItemText(CSelectModelPage::kDescription);
        EXPECT_EQ(d.GetSelectedRow(CSelectModelPage::kList), 0);
        // State images count from 1, as 0 means no image, hence the + 1. Id 7 was stored as 1 in
        // SetUp, while 8 has no stored value and shows unchecked.
        EXPECT_EQ(d.GetRowState(CSelectModelPage::kList, Row(d, 7), win::LVIS_STATEIMAGEMASK),
                  win::INDEXTOSTATEIMAGEMASK(RCS_CHECKED + 1));
        EXPECT_EQ(d.GetRowState(CSelectModelPage::kList, Row(d, 8), win::LVIS_STATEIMAGEMASK),
                  win::INDEXTOSTATEIMAGEMASK(RCS_UNCHECKED + 1));
        d.Click(win::IDCANCEL);
    });
    const std::vector<std::string> expected = {"Internet Library", "More Software", "Spreadsheets", "Ink Note",
                                               "Slide show", "PC Files", "Photo Memory", "Voice Memo",
                                               "Report", "Documents"};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(caption, "Select Model");
    EXPECT_EQ(description, vvxopt::Text(2110) + vvxopt::Text(2111));
}

TEST_F(Sheet, FallbackTextsWhenTheStringLibraryLacksThem) {
    setenv("QS_APPSTR_MISSING", "2090,2066,2056", 1);
    std::string caption, first, html;
    Run([&](Dialog& d) {
        caption = d.GetString(CDeviceAppSheet::kTabs, 0);
        first = d.GetCell(CSelectModelPage::kList, 0, 0);
        html = d.GetItemText(1093);
        d.Click(win::IDCANCEL);
    });
    // Unset before the expectations so that later tests find the strings again.
    unsetenv("QS_APPSTR_MISSING");
    EXPECT_EQ(caption, "Select Model");
    EXPECT_EQ(first, plat::Utf8ToAcp("Internet ﾗｲﾌﾞﾗﾘ"));
    EXPECT_EQ(html, "HTML*");
}

TEST_F(Sheet, OkWithoutChangesWritesNothing) {
    const win::HANDLE pelk = MakeEvent(vvxopt::kPelkTrigger);
    EXPECT_EQ(Run([](Dialog& d) { d.Click(win::IDOK); }), win::IDOK);
    // Id 8 is the one to look at, since SetUp stores nothing for it; 7 and 33 exist from the
    // start.
    EXPECT_FALSE(GetDWord(kApps, "8"));
    EXPECT_FALSE(Signalled(pelk));
}

TEST_F(Sheet, ACheckChangedWritesEveryFlagAndSetsTheEvents) {
    SetCommonControls("5.0.0.0");
    const win::HANDLE pelk = MakeEvent(vvxopt::kPelkTrigger);  // the other event is absent: skipped
    EXPECT_EQ(Run([](Dialog& d) {
                  d.MouseClick(CSelectModelPage::kList,
                               d.RowPoint(CSelectModelPage::kList, Row(d, 8), plat::ui::RowPart::StateIcon));
                  d.MouseClick(CSelectModelPage::kList,
                               d.RowPoint(CSelectModelPage::kList, Row(d, 7), plat::ui::RowPart::StateIcon));
                  d.Click(win::IDOK);
              }),
              win::IDOK);
    // The two clicks turn 8 from 0 to 1 and 7 from 1 to 0. The ids without a stored value are now
    // written as explicit zeros, and 33 keeps its 5.
    for (int id : kAllIds) {
        const win::DWORD want = id == 8 ? 1 : id == 33 ? 5 : 0;
        EXPECT_EQ(GetDWord(kApps, std::to_string(id).c_str()), want) << id;
    }
    EXPECT_TRUE(Signalled(pelk));
}

TEST_F(Sheet, AClickBesideTheBoxesCountsOnlyWithOldCommonControls) {
    struct Case {
        const char* version;
        bool written;
    } cases[] = {{"4.71.0.0", true}, {"4.72.0.0", false}, {"5.0.0.0", false}};
    // The limit lies between 4.71 and 4.72. The click goes to the label of row 0, which is id 10,
    // yet the check can look at id 8 because one change makes the sheet write every flag.
    for (const Case& c : cases) {
        SetCommonControls(c.version);
        Run([](Dialog& d) {
            d.MouseClick(CSelectModelPage::kList, d.RowPoint(CSelectModelPage::kList, 0, plat::ui::RowPart::Label));
            d.Click(win::IDOK);
        });
        EXPECT_EQ(GetDWord(kApps, "8").has_value(), c.written) << c.version;
        // Run by hand to remove the written values; otherwise the first case would leave id 8
        // present for the next two.
        SetUp();
    }
}

TEST_F(Sheet, TheRunningExplorerKeepsTheSheetOpen) {
    OpenExplorer("Device Explorer");
    const win::HANDLE pelk = MakeEvent(vvxopt::kPelkTrigger);
    bool openAfterApply = false;
    Run([&](Dialog& d) {
        d.KeyPress(CSelectModelPage::kList, win::VK_SPACE);
        d.Click(CDeviceAppSheet::kApply);
        d.Click(win::IDOK);
        // Read after both Apply and OK, so neither of them closed the sheet. Each one brings up a
        // message box, which makes the two counted below. The final Cancel is needed to let Run
        // return.
        openAfterApply = !d.Ended();
        d.Click(win::IDCANCEL);
    });
    EXPECT_TRUE(openAfterApply);
    EXPECT_FALSE(GetDWord(kApps, "8"));
    EXPECT_FALSE(Signalled(pelk));
    int boxes = 0;
    for (const plat::ui::CallRecord& c : plat::ui::Calls()) {
        if (c.kind != plat::ui::CallKind::MessageBox) continue;
        ++boxes;
        EXPECT_EQ(c.text, vvxopt::FormatOne(vvxopt::Text(456), "Device Explorer"));
        EXPECT_EQ(c.caption, vvxopt::Text(1));
        EXPECT_EQ(c.style & win::MB_ICONMASK, win::MB_ICONINFORMATION);
    }
    EXPECT_EQ(boxes, 2);
}

TEST_F(Sheet, TheTextFileTargetRoundTrips) {
    SetDWord(vvxopt::kPocketKey, "DefAppForTxtFile", 1);
    Run([](Dialog& d) {
        EXPECT_EQ(d.GetCheck(CVPocketPage::kReport), win::BST_CHECKED);
        // The check above is read before this tab is chosen, so the page has loaded its settings
        // by the time the step runs.
        d.Choose(CDeviceAppSheet::kTabs, 1);
        d.Click(CVPocketPage::kInkNote);
        d.Click(win::IDOK);
    });
    EXPECT_EQ(GetDWord(vvxopt::kPocketKey, "DefAppForTxtFile"), 0u);
    Run([](Dialog& d) {
        EXPECT_EQ(d.GetCheck(CVPocketPage::kInkNote), win::BST_CHECKED);
        d.Choose(CDeviceAppSheet::kTabs, 1);
        d.Click(CVPocketPage::kReport);
        // Apply saves at once, and the Cancel after it does not take the value back.
        d.Click(CDeviceAppSheet::kApply);
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(GetDWord(vvxopt::kPocketKey, "DefAppForTxtFile"), 1u);
}

TEST(FormatOne, SubstitutesOnlyTheFirstText) {
    // Only the first %s is replaced and %% shrinks to one percent sign. Other specifiers, a second
    // %s and a lone % at the end are copied as they stand, so no argument is ever fetched for
    // them.
    struct Case {
        const char* format;
        const char* out;
    } cases[] = {{"Explorer %s runs", "Explorer X runs"},
                 {"%s and %s", "X and %s"},
                 {"%d %n %s 100%%", "%d %n X 100%"},
                 {"no argument", "no argument"},
                 {"ends with %", "ends with %"}};
    for (const Case& c : cases) EXPECT_EQ(vvxopt::FormatOne(c.format, "X"), c.out) << c.format;
}

}  // namespace
