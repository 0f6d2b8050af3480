// The grid's scroll bars: range, page and position, scaled for very many
// rows, and the scroll messages they send.
#include <gtest/gtest.h>

#include "support/grid_fixture.h"

using namespace win;
using namespace gridtest;

namespace {

// A grid whose cell area is 300 × 100 with both bars shown.
struct Bars : GridFixture<> {
    // Six columns of 100 pixels and at least 50 rows of 20 overflow the 300 × 100 area, which is
    // what brings up both bars.
    explicit Bars(int rows, int columns = 6) : GridFixture<>(368, 138) {
        grid.SetColumnCount(columns);
        grid.SetRowCount(rows);
    }
    std::string Info(HWND bar) {
        // SB_CTL is needed because the bars are windows of their own, not the standard bars of the
        // grid's window.
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(bar, SB_CTL, &si);
        return Args({si.nMin, si.nMax, static_cast<long>(si.nPage), si.nPos});
    }
    std::string V() { return Info(grid.VScrollBar().Handle()); }
    std::string H() { return Info(grid.HScrollBar().Handle()); }
    void Scroll(UINT msg, int code, int position = 0) {
        HWND bar = msg == WM_VSCROLL ? grid.VScrollBar().Handle() : grid.HScrollBar().Handle();
        // A scroll bar control reports to its parent with its own handle in LPARAM, so the message
        // goes to the grid. The position travels in the high word of WPARAM and has 16 bits.
        SendMessage(control, msg, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(bar));
    }
};

}  // namespace

TEST(GridScrollBars, RangePageAndPositionFollowTheRows) {
    struct Case {
        int rows;
        int maxTop;
        const char* info;  // min, max, page, position
        int top;
        int position;
    };
    // A Windows scroll bar stops at max - page + 1. For 50 rows that is 49 - 5 + 1 = 45, the
    // maximum top row. Scaling starts above a maximum top row of 1000: with 2000, top row 1000
    // stands at 1000 * 1000 / 2000 = 500.
    for (const Case& c : std::initializer_list<Case>{
             {50, 45, "0,49,5,0", 10, 10},
             {1005, 1000, "0,1004,5,0", 1000, 1000},  // not scaled
             {2005, 2000, "0,1000,1,0", 1000, 500},   // scaled to 0..1000
         }) {
        Bars f(c.rows);
        ASSERT_EQ(f.grid.Settings().cellAreaHeight, 100);
        EXPECT_EQ(f.grid.Settings().maxTopRow, c.maxTop) << c.rows;
        EXPECT_EQ(f.V(), c.info) << c.rows;
        f.grid.SetTopRow(c.top);
        EXPECT_EQ(GetScrollPos(f.grid.VScrollBar().Handle(), SB_CTL), c.position) << c.rows;
    }
}

TEST(GridScrollBars, RowsMoveOnlyWhenTheThumbIsReleased) {
    Bars f(2005);
    f.Scroll(WM_VSCROLL, SB_THUMBTRACK, 250);
    EXPECT_EQ(f.grid.GetTopRow(), 0);
    // The position is in bar units and is scaled back to rows: 250 * 2000 / 1000 = 500.
    f.Scroll(WM_VSCROLL, SB_THUMBPOSITION, 250);
    EXPECT_EQ(f.grid.GetTopRow(), 500);
    struct Case {
        int code;
        int top;
    };
    // The steps build on each other from top row 500. Lines and pages count real rows, 1 and 5,
    // not units of the scaled bar.
    for (const Case& c : std::initializer_list<Case>{{SB_LINEDOWN, 501},
                                                     {SB_PAGEDOWN, 506},
                                                     {SB_LINEUP, 505},
                                                     {SB_PAGEUP, 500},
                                                     {SB_BOTTOM, 2000},
                                                     {SB_TOP, 0},
                                                     {SB_ENDSCROLL, 0}}) {
        f.Scroll(WM_VSCROLL, c.code);
        EXPECT_EQ(f.grid.GetTopRow(), c.top) << "code " << c.code;
    }
    EXPECT_EQ(GetFocus(), f.Area()) << "scrolling takes the focus to the cells";
    EXPECT_EQ(f.grid.GetCurrentRow(), 0);
}

TEST(GridScrollBars, ColumnsScrollWithoutScaling) {
    Bars f(50);  // 6 columns of 100 in 300 pixels
    EXPECT_EQ(f.grid.Settings().maxLeftColumn, 3);
    EXPECT_EQ(f.H(), "0,5,3,0");
    // Each step starts where the last one ended. A page is three columns, so from 1 it would reach
    // 4 but stops at the maximum, 3.
    for (auto [code, left] : {std::pair{SB_LINERIGHT, 1}, {SB_PAGERIGHT, 3}, {SB_LINELEFT, 2}, {SB_LEFT, 0},
                              {SB_RIGHT, 3}, {SB_PAGELEFT, 0}}) {
        f.Scroll(WM_HSCROLL, code);
        EXPECT_EQ(f.grid.GetLeftColumn(), left) << "code " << code;
    }
    f.Scroll(WM_HSCROLL, SB_THUMBPOSITION, 2);
    EXPECT_EQ(f.grid.GetLeftColumn(), 2);
    EXPECT_EQ(GetScrollPos(f.grid.HScrollBar().Handle(), SB_CTL), 2);
}

TEST(GridScrollBars, RowsOfHeightZeroGiveAPageOfOneRow) {
    Bars f(50);
    // With uniform heights the default height applies to all rows, so setting it to 0 makes all 50
    // fit and leaves nothing to scroll.
    f.grid.SetUniformRowHeight(TRUE);
    EXPECT_EQ(f.grid.SetDefaultRowHeight(0), 0);
    EXPECT_EQ(f.grid.Settings().maxTopRow, 0);
    EXPECT_EQ(f.grid.SetDefaultRowHeight(20), 0);
    EXPECT_EQ(f.grid.Settings().maxTopRow, 45);
    f.grid.SetDefaultRowHeight(0);
    // These two calls have no expected values: the point is that paging by row height still
    // returns when that height is 0.
    f.grid.MoveCurrentRow(3);  // a page of rows that take no room
    f.grid.ScrollRows(3);
    // Zero is an accepted height, while a negative one is refused with 1.
    EXPECT_EQ(f.grid.SetDefaultRowHeight(-1), 1);
}
