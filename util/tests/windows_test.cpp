// The wait window and the wizard sheet, with nothing shown.
#include <gtest/gtest.h>

#include <string>

#include "plat/ui.h"
#include "qsutil/propsheet.h"
#include "qsutil/settings.h"
#include "qsutil/waitwnd.h"
#include "support/string_libraries.h"
#include "win/window.h"

namespace {

using plat::ui::ControlKind;
using plat::ui::Dialog;
using plat::ui::PropertySheet;

// Uses the headless backend, so these tests need no display; the handlers given to OnDialog play
// the part of the user.
class Windows : public testing::Test {
protected:
    void SetUp() override {
        qsutil_test::UseStringLibraries();
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        plat::ui::script::Reset();
    }
};

// The expected window width for a text of that many characters. Shorter texts count as 25: the 10
// characters of "Loading..." give the same width as no text at all.
int Width(int length) { return std::max(length, 25) * plat::ui::AverageCharWidth(10) + 62; }

TEST_F(Windows, WaitWindowGeometry) {
    CRWaitWnd wait;
    ASSERT_EQ(wait.Create(static_cast<win::HICON>(nullptr), nullptr, "Loading..."), RRET_SUCCESS);
    Dialog* window = Dialog::FromHandle(wait.GetSafeHwnd());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Template().popup);
    EXPECT_EQ(window->GetItemIcon(CRWaitWnd::kIconId), win::LoadIcon(nullptr, win::IDI_ASTERISK));
    EXPECT_EQ(window->GetItemRect(CRWaitWnd::kIconId), (plat::ui::Rect{10, 14, 32, 32}));

    // The rows build on each other: the window starts at its minimum width, grows for 29
    // characters and has to shrink again when the text is taken away.
    const struct {
        const char* text;
        int width;
        int textLeft;
        bool centred;
    } cases[] = {
        {"Loading...", Width(25), 20, true},                       // as wide as 25 characters, centred
        {"Synchronising the calendar...", Width(29), 52, false},   // from x = 52
        {nullptr, Width(25), 20, true},                            // emptied, minimum width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        // The first row describes the window as Create left it, so no update is made for it.
        // Comparing the pointers is enough, because it is the same table entry.
        if (c.text != cases[0].text) wait.UpdateDisplayMsg(c.text);
        int cx = 0, cy = 0;
        window->GetSize(&cx, &cy);
        EXPECT_EQ(cx, c.width);
        EXPECT_EQ(cy, 60);
        EXPECT_EQ(window->GetItemText(CRWaitWnd::kTextId), c.text ? c.text : "");
        const plat::ui::Rect r = window->GetItemRect(CRWaitWnd::kTextId);
        EXPECT_EQ(r.x, c.textLeft);
        // Wherever the text starts, at 20 or at 52, its box reaches to the right edge of the
        // window, so a new width has to resize the box as well.
        EXPECT_EQ(r.x + r.cx, c.width);
        EXPECT_EQ((window->GetItemStyle(CRWaitWnd::kTextId) & plat::ui::kCenter) != 0, c.centred);
    }
}

TEST_F(Windows, WaitWindowLifetime) {
    // Owned by the current window; the default text; one window however often it is made.
    Dialog owner({});
    ASSERT_TRUE(owner.Create());
    // Must be set before the wait window is made, which takes the current window as its owner.
    SetCurrentWindow(owner.Handle());
    {
        // The icon file does not exist. The window is made all the same and shows the stock
        // asterisk icon instead.
        CRWaitWnd wait("C:\\no such folder\\wait.ico", nullptr, nullptr);
        const win::HWND hwnd = wait.GetSafeHwnd();
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(win::GetWindow(hwnd, win::GW_OWNER), owner.Handle());
        Dialog* window = Dialog::FromHandle(hwnd);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetItemText(CRWaitWnd::kTextId), "Please wait...");
        EXPECT_EQ(window->GetItemIcon(CRWaitWnd::kIconId), win::LoadIcon(nullptr, win::IDI_ASTERISK));
        // While a window exists, a further Create reports success but changes nothing: the handle
        // stays the same and the text "Again" is not taken over.
        EXPECT_EQ(wait.Create(static_cast<win::HICON>(nullptr), nullptr, "Again"), RRET_SUCCESS);
        EXPECT_EQ(wait.GetSafeHwnd(), hwnd);
        EXPECT_EQ(window->GetItemText(CRWaitWnd::kTextId), "Please wait...");
        EXPECT_EQ(wait.Destroy(), RRET_SUCCESS);
        // Needs the copy of the handle taken earlier, since the object itself answers null after
        // Destroy. It can be used again, as the next Create shows.
        EXPECT_FALSE(win::IsWindow(hwnd));
        EXPECT_EQ(wait.GetSafeHwnd(), nullptr);
        EXPECT_EQ(wait.Create(static_cast<win::HICON>(nullptr), nullptr, "Once more"), RRET_SUCCESS);
        EXPECT_NE(wait.GetSafeHwnd(), nullptr);
    }  // the destructor closes it
    // Cleared before the owner is destroyed, so that the current window does not refer to one that
    // is gone.
    ClearCurrentWindow();
    owner.Destroy();
}

// A page with one edit box that may refuse to be left.
class Page : public plat::ui::PropertyPage {
public:
    Page(int id, const char* caption) : PropertyPage(Make(id, caption)) {}
    // The answer of OnKillActive. While it is false the sheet can neither finish nor change to
    // another page.
    bool mayLeave = true;
    int activations = 0;

protected:
    bool OnSetActive() override {
        ++activations;
        return true;
    }
    bool OnKillActive() override { return mayLeave; }

private:
    static plat::ui::DialogTemplate Make(int id, const char* caption) {
        plat::ui::DialogTemplate t;
        t.caption = caption;
        t.cx = 210;
        t.cy = 120;
        t.controls = {{ControlKind::Edit, id, "", {7, 7, 196, 14}}};
        return t;
    }
};

TEST_F(Windows, WizardButtons) {
    const struct {
        int pages;
        int first;
        // Back is enabled unless the sheet starts on its first page, Next unless it starts on its
        // last. Of three pages, starting at index 1 enables both, at 0 only Next, at 2 only Back;
        // a single page has neither.
        bool back, next;
    } cases[] = {{1, 0, false, false}, {3, 1, true, true}, {3, 0, false, true}, {3, 2, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages from " << c.first);
        // All three are made each time but only the first c.pages are added. They stand before the
        // sheet, which keeps pointers to them and so must go first.
        Page pages[3] = {{1001, "One"}, {1002, "Two"}, {1003, "Three"}};
        CRPropertySheet sheet("Set-up", nullptr, static_cast<win::UINT>(c.first));
        for (int i = 0; i < c.pages; ++i) sheet.AddPage(&pages[i]);
        bool seen = false;
        plat::ui::script::OnDialog(0, [&](Dialog& d) {
            seen = true;
            EXPECT_EQ(d.IsItemEnabled(PropertySheet::kBack), c.back);
            EXPECT_EQ(d.IsItemEnabled(PropertySheet::kNext), c.next);
            EXPECT_TRUE(d.IsItemEnabled(CRPropertySheet::kFinish));
            EXPECT_EQ(d.GetItemText(CRPropertySheet::kFinish), "&Finish");
            d.Click(PropertySheet::kCancel);
        });
        EXPECT_EQ(sheet.DoModal(), win::IDCANCEL);
        EXPECT_TRUE(seen);
        // The handler refers to seen and c of this round, so it must not remain registered for the
        // next.
        plat::ui::script::Reset();
    }
}

TEST_F(Windows, WizardLayoutNavigationAndFinish) {
    Page one(1001, "One"), two(1002, "Two");
    CRPropertySheet sheet("Set-up");
    sheet.AddPage(&one);
    std::string title = "Second step";
    sheet.AddPage(&two, title.c_str());
    title = "changed";  // the sheet keeps its own copy
    // Read before DoModal, because the sheet rearranges its buttons when it starts: Finish takes
    // the place Help has here, and Help moves to the far left.
    const plat::ui::Rect help = sheet.GetItemRect(PropertySheet::kHelp);
    plat::ui::script::OnDialog(0, [&](Dialog& d) {
        auto& s = static_cast<CRPropertySheet&>(d);
        const int x = help.x, w = help.cx;
        EXPECT_EQ(s.GetItemRect(CRPropertySheet::kFinish), help);
        // With x = 300 and w = 50, Next is at 240, Back at 190, Cancel at 130 and Help at 70. Back
        // and Next touch, while the other neighbours are 10 apart.
        EXPECT_EQ(s.GetItemRect(PropertySheet::kNext).x, x - w - 10);
        EXPECT_EQ(s.GetItemRect(PropertySheet::kBack).x, x - 2 * w - 10);
        EXPECT_EQ(s.GetItemRect(PropertySheet::kCancel).x, x - 3 * w - 20);
        EXPECT_EQ(s.GetItemRect(PropertySheet::kHelp).x, x - 4 * w - 30);
        EXPECT_GE(s.GetItemRect(PropertySheet::kHelp).x, 0);
        EXPECT_TRUE(s.IsItemVisible(1001));
        EXPECT_FALSE(s.IsItemVisible(1002));

        s.Click(PropertySheet::kNext);
        EXPECT_EQ(s.GetActiveIndex(), 1);
        EXPECT_EQ(s.GetCaption(), "Second step");
        EXPECT_TRUE(s.IsItemVisible(1002));
        EXPECT_FALSE(s.IsItemVisible(1001));
        EXPECT_EQ(s.EnableButton(4242, 1), 0);  // no such control
        // The result tells whether the control was disabled before the call, not whether the call
        // worked. Next was still enabled, hence 0 here and 1 on the following line. An unknown
        // control also gives 0.
        EXPECT_EQ(s.EnableButton(PropertySheet::kNext, 0), 0);
        EXPECT_EQ(s.EnableButton(PropertySheet::kNext, 1), 1);  // it was disabled

        // Finish waits for the page's consent.
        two.mayLeave = false;
        s.Click(CRPropertySheet::kFinish);
        EXPECT_TRUE(s.IsOpen());
        // The refusal holds for Back as well, so the sheet stays on the second page.
        s.Click(PropertySheet::kBack);
        EXPECT_EQ(s.GetActiveIndex(), 1);
        two.mayLeave = true;
        s.Click(CRPropertySheet::kFinish);
        EXPECT_FALSE(s.IsOpen());
    });
    EXPECT_EQ(sheet.DoModal(), win::IDOK);
    // The refused Back never made the first page active again, and the second was not activated
    // anew for having stayed.
    EXPECT_EQ(one.activations, 1);
    EXPECT_EQ(two.activations, 1);
}

}  // namespace
