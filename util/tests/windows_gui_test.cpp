// The wait window, the wizard sheet and the check-box controls in real
// windows, under a virtual X server: run with xvfb-run. The pictures land in
// the tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/ui.h"
#include "qsutil/controls.h"
#include "qsutil/propsheet.h"
#include "qsutil/waitwnd.h"
#include "support/string_libraries.h"

namespace {

using plat::ui::ControlKind;
using plat::ui::Dialog;

class WindowsGui : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // The skip returns from SetUp and the test body is then not run. An empty DISPLAY counts
        // as none.
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        qsutil_test::UseStringLibraries();
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
        plat::ui::script::Reset();
    }

    static void Picture(const Dialog* dialog, const std::string& name) {
        const std::string png = qs::test::OutputDir() + "/" + name;
        // Removed first, so that a picture left by an earlier run cannot be taken for this one.
        std::filesystem::remove(png);
        EXPECT_TRUE(plat::ui::SaveScreenshot(png, dialog));
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(png, ec), 500u) << png;
    }
};

TEST_F(WindowsGui, WaitWindow) {
    // The cast picks the constructor that takes an icon handle. There is also one that takes the
    // path of an icon file, and a bare nullptr would fit both.
    CRWaitWnd wait(static_cast<win::HICON>(nullptr), nullptr, nullptr);
    Dialog* window = Dialog::FromHandle(wait.GetSafeHwnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetItemText(CRWaitWnd::kTextId), "Please wait...");
    Picture(window, "qsutil_wait_window.png");
    // Longer than the 25 characters that the window is always wide enough for, so the second
    // picture shows it widened.
    wait.UpdateDisplayMsg("Reading the address book from the handheld...");
    Picture(window, "qsutil_wait_window_long.png");
    EXPECT_EQ(wait.Destroy(), RRET_SUCCESS);
}

class Page : public plat::ui::PropertyPage {
public:
    // Make has to be static: it runs to supply the argument of the base constructor, before any
    // part of this object exists.
    Page(int first, const char* caption, const char* text) : PropertyPage(Make(first, caption, text)) {}

private:
    static plat::ui::DialogTemplate Make(int first, const char* caption, const char* text) {
        plat::ui::DialogTemplate t;
        t.caption = caption;
        t.cx = 230;
        t.cy = 100;
        // A page uses two ids, first and first + 1. The pages below start at 1001 and 1011, so
        // their controls do not share an id within the sheet.
        t.controls = {
            {ControlKind::Static, first, text, {7, 7, 216, 24}, plat::ui::kMultiLine},
            {ControlKind::Edit, first + 1, "", {7, 40, 216, 14}},
        };
        return t;
    }
};

TEST_F(WindowsGui, Wizard) {
    // The sheet is given the addresses of the pages, so they are declared before it and outlive
    // it.
    Page one(1001, "Connection", "Choose the port the handheld is connected to."),
        two(1011, "Applications", "Name the application to keep in step.");
    CRPropertySheet sheet("Set-up");
    sheet.AddPage(&one);
    sheet.AddPage(&two, "Applications");
    bool shown = false;
    // Registered before DoModal, which returns only once the sheet is closed; the click on Finish
    // at the end of this handler closes it.
    plat::ui::script::OnDialog(0, [&](Dialog& d) {
        shown = true;
        d.Click(plat::ui::PropertySheet::kNext);
        // The sheet sets the buttons when it starts; a page that becomes
        // active asks again.
        sheet.EnableDisableButtons();
        // The second of two pages is the last, so there is nothing for Next to go to.
        EXPECT_FALSE(d.IsItemEnabled(plat::ui::PropertySheet::kNext));
        Picture(&d, "qsutil_wizard.png");
        d.Click(CRPropertySheet::kFinish);
    });
    EXPECT_EQ(sheet.DoModal(), win::IDOK);
    // Catches a handler that never ran, in which case none of the checks inside it would have been
    // made.
    EXPECT_TRUE(shown);
}

TEST_F(WindowsGui, CheckBoxListAndTree) {
    plat::ui::DialogTemplate t;
    t.id = 301;
    t.caption = "Applications";
    t.cx = 200;
    t.cy = 190;
    t.controls = {
        {ControlKind::ListView, 1144, "", {7, 7, 186, 70}},
        {ControlKind::TreeView, 1200, "", {7, 84, 186, 80}},
        {ControlKind::DefaultButton, win::IDOK, "OK", {143, 170, 50, 14}},
    };
    Dialog dialog(t);
    CRListCtrl list;
    CRTreeCtrl tree;
    plat::ui::script::OnDialog(301, [&](Dialog& d) {
        // Done inside the handler because the list and the tree to attach to exist only once the
        // dialog has been created.
        ASSERT_TRUE(list.SubclassDlgItem(1144, &d));
        ASSERT_TRUE(tree.SubclassDlgItem(1200, &d));
        list.LoadStateIcons();
        tree.LoadStateIcons();
        d.InsertColumn(1144, 0, "Application", 200);
        const char* names[] = {"Contacts", "Calendar", "To Do", "Memos"};
        for (int i = 0; i < 4; ++i) {
            d.InsertRow(1144, i, names[i]);
            // Rows 0 and 2 are checked, 1 and 3 are not, so the picture shows both states.
            list.SetCheckState(i, i % 2 ? RCS_UNCHECKED : RCS_CHECKED);
        }
        const win::HTREEITEM top = d.InsertTreeItem(1200, nullptr, "Handheld");
        for (const char* name : names) tree.SetCheckState(d.InsertTreeItem(1200, top, name), RCS_UNCHECKED);
        tree.SetCheckState(top, RCS_UNCHECKED);
        // A user's press on the first application's check box in the tree.
        const win::HTREEITEM first = d.GetTreeItem(1200, top, Dialog::Tree::Child);
        // Finds the row of the item, then the point of its state icon, and clicks there, so the
        // change takes the way of a user's input and not that of SetCheckState. One of four
        // children is then checked, which is why the parent must turn to partially checked by
        // itself.
        d.MouseClick(1200, d.RowPoint(1200, d.TreeItemRow(1200, first), plat::ui::RowPart::StateIcon));
        EXPECT_EQ(tree.GetCheckState(top), RCS_PARTIALLY_CHECKED);
        Picture(&d, "qsutil_check_list_and_tree.png");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDOK);
}

}  // namespace
