// The check-box list with full-row selection in real windows, under a
// virtual X server (run with xvfb-run): what its rows look like on the
// screen, read back from pictures, and the texts the list shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/ui.h"
#include "qs_test/png_read.h"
#include "qs_test/ui_seen.h"
#include "qsutil/controls.h"

namespace {

using plat::ui::ControlKind;
using plat::ui::Dialog;

constexpr int kList = 1144, kEdit = 1001;
const char* const kLong = "Calendar and appointments of the whole family";

// A list that counts the rows it is asked to draw.
class CountingList : public CRListCtrl {
public:
    int draws = 0;

protected:
    void DrawItem(const win::DRAWITEMSTRUCT* item) override {
        ++draws;
        CRListCtrl::DrawItem(item);
    }
};

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool Near(int x, int y, win::COLORREF c) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
        return std::abs(p[0] - win::GetRValue(c)) <= 8 && std::abs(p[1] - win::GetGValue(c)) <= 8 &&
               std::abs(p[2] - win::GetBValue(c)) <= 8;
    }
};

bool Load(const std::string& path, Picture* p) { return qs::test::ReadPngRgb(path, &p->width, &p->height, &p->rgb); }

// Pictures the dialog and counts the lines across the list, from the end
// of the state images to its right edge, that show the selection colour
// over (nearly) their whole length (a row has a few above and below its
// texts).
int SelectedLinesAcross(const Dialog& d, const std::string& name) {
    const std::optional<plat::ui::ShownDialog> shown = plat::ui::DescribeShown(d);
    const plat::ui::ShownControl* list = shown ? qs::test::FindShown(*shown, kList) : nullptr;
    if (!list) return -1;
    const std::string path = qs::test::ShotPath(name);
    Picture picture;
    if (!plat::ui::SaveScreenshot(path, &d) || !Load(path, &picture)) return -1;
    const int left = list->screen.x - shown->screen.x + plat::ui::kRowImageSize + 2;
    const int right = list->screen.x - shown->screen.x + list->screen.cx - 2;
    const int top = list->screen.y - shown->screen.y;
    const win::COLORREF highlight = win::GetSysColor(win::COLOR_HIGHLIGHT);
    int lines = 0;
    for (int y = std::max(0, top); y < std::min(picture.height, top + list->screen.cy); ++y) {
        int on = 0;
        for (int x = std::max(0, left); x < std::min(picture.width, right); ++x) on += picture.Near(x, y, highlight);
        lines += on * 100 >= (right - left) * 98;
    }
    return lines;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string> ListTexts(const Dialog& d) {
    const std::optional<plat::ui::ShownDialog> shown = plat::ui::DescribeShown(d);
    const plat::ui::ShownControl* list = shown ? qs::test::FindShown(*shown, kList) : nullptr;
    return list ? list->texts : std::vector<std::string>{};
}

TEST(ListGui, FullRowSelectionPaintsTheWholeRow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    plat::ui::script::Reset();

    plat::ui::DialogTemplate t;
    t.id = 302;
    t.caption = "Applications";
    t.cx = 220;
    t.cy = 132;
    t.controls = {
        {ControlKind::ListView, kList, "", {7, 7, 206, 80}, plat::ui::kBorder},
        {ControlKind::Edit, kEdit, "", {7, 94, 100, 14}},
        {ControlKind::DefaultButton, win::IDOK, "OK", {163, 112, 50, 14}},
    };
    Dialog dialog(t);
    CountingList list;
    bool ran = false;
    plat::ui::script::OnDialog(302, [&](Dialog& d) {
        ran = true;
        ASSERT_TRUE(list.SubclassDlgItem(kList, &d));
        list.LoadStateIcons();
        d.InsertColumn(kList, 0, "Application", 120);
        d.InsertColumn(kList, 1, "Folder", 70);
        const char* rows[] = {"Contacts", kLong, "To Do"};
        for (int i = 0; i < 3; ++i) {
            d.InsertRow(kList, i, rows[i]);
            d.SetCell(kList, i, 1, "Handheld");
            list.SetCheckState(i, i == 0 ? RCS_CHECKED : RCS_UNCHECKED);
        }
        list.SetFullRowSel(1);

        // A user clicks the long row's label.
        ASSERT_TRUE(plat::ui::ClickOnScreen(d, kList, d.RowPoint(kList, 1, plat::ui::RowPart::Label)));
        EXPECT_EQ(d.GetSelectedRow(kList), 1);
        EXPECT_EQ(d.GetFocusItem(), kList);
        EXPECT_GT(list.draws, 0);
        qs::test::ExpectSeenWell(d);
        EXPECT_GE(SelectedLinesAcross(d, "qsutil_list_full_row.png"), 3)
            << "the selected row is not painted across the list";
        std::vector<std::string> texts = ListTexts(d);
        EXPECT_TRUE(Has(texts, "Contacts"));
        EXPECT_FALSE(Has(texts, kLong));
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& s) {
            return s.size() > 4 && s.rfind("Calendar", 0) == 0 && s.compare(s.size() - 3, 3, "...") == 0;
        })) << "the long label is not shortened with \"...\"";

        // The focus leaves for the edit: the selection no longer shows.
        ASSERT_TRUE(plat::ui::KeyOnScreen(d, kEdit, 'A'));
        EXPECT_NE(d.GetFocusItem(), kList);
        EXPECT_EQ(SelectedLinesAcross(d, "qsutil_list_full_row_unfocused.png"), 0)
            << "the selected row still shows as selected without the focus";

        // Rows below the list's end scroll into view as the selection moves there.
        for (int i = 3; i < 12; ++i) {
            d.InsertRow(kList, i, "Row " + std::to_string(i));
            list.SetCheckState(i, RCS_UNCHECKED);
        }
        ASSERT_TRUE(plat::ui::KeyOnScreen(d, kList, win::VK_END));
        EXPECT_EQ(d.GetSelectedRow(kList), 11);
        texts = ListTexts(d);
        EXPECT_TRUE(Has(texts, "Row 11"));
        EXPECT_FALSE(Has(texts, "Contacts"));
        EXPECT_GE(SelectedLinesAcross(d, "qsutil_list_full_row_scrolled.png"), 3);

        // Off: the list draws its rows as usual, with the whole texts.
        list.SetFullRowSel(0);
        const int draws = list.draws;
        texts = ListTexts(d);
        EXPECT_TRUE(Has(texts, kLong));
        EXPECT_TRUE(Has(texts, "Contacts"));
        qs::test::Shoot(d, "qsutil_list_plain.png");
        EXPECT_EQ(list.draws, draws) << "the list still asks its owner to draw the rows";
        d.Click(win::IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDOK);
    EXPECT_TRUE(ran);
}

}  // namespace
