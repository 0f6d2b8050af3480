// The grid window: counts, widths, cells, layout and row deletion.
#include <gtest/gtest.h>

#include "support/grid_fixture.h"

using namespace win;
using namespace gridtest;

namespace {

// A child's place in the grid's client coordinates.
RECT Place(HWND grid, HWND child) {
    // GetWindowRect answers in screen coordinates; subtracting the screen position of the grid's
    // client origin leaves coordinates that do not count the grid's border.
    RECT r;
    GetWindowRect(child, &r);
    POINT o{0, 0};
    ClientToScreen(grid, &o);
    OffsetRect(&r, -o.x, -o.y);
    return r;
}

std::string Str(const RECT& r) { return Args({r.left, r.top, r.right, r.bottom}); }

}  // namespace

TEST(GridWindow, AttachingBuildsTheChildrenAndReportsCreation) {
    GridFixture<> f(300, 200);
    EXPECT_EQ(f.grid.Handle(), f.control);
    // The whole log is compared, so this also shows that moving the control to its size after
    // attaching reported nothing.
    EXPECT_EQ(f.grid.log, std::vector<std::string>{"OnGridCreated()"});
    for (int id = 1; id <= 6; ++id) EXPECT_NE(GetDlgItem(f.control, id), nullptr) << id;
    const auto style = GetWindowLongPtr(f.control, GWL_STYLE);
    EXPECT_TRUE(style & WS_BORDER);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_EQ(f.grid.Settings().font, GetStockObject(DEFAULT_GUI_FONT)) << "the dialog's font";

    RecordingGrid loose;  // no such control: nothing happens
    EXPECT_EQ(loose.AttachToDlgItem(f.dialog.Handle(), 4242), 0);
    EXPECT_TRUE(loose.log.empty());
    EXPECT_EQ(loose.Handle(), nullptr);
}

TEST(GridWindow, ManyRowsForceUniformHeights) {
    struct Case {
        int rows;
        int turnOffAnswer;
        bool uniformAfter;
    };
    // From 64000 rows on, uniform heights are switched on by the row count alone. The answer and
    // the setting are checked apart: at 64000 and 64001 rows the call to turn it off answers 0 and
    // the setting stays on, while at 64002 it answers 1.
    for (const Case& c : std::initializer_list<Case>{{10, 0, false}, {64000, 0, true}, {64001, 0, true}, {64002, 1, true}}) {
        RecordingGrid g;
        g.SetRowCount(c.rows);
        EXPECT_EQ(g.Settings().uniformRowHeight != 0, c.rows >= 64000) << c.rows;
        EXPECT_EQ(g.SetUniformRowHeight(FALSE), c.turnOffAnswer) << c.rows;
        EXPECT_EQ(g.Settings().uniformRowHeight != 0, c.uniformAfter) << c.rows;
        if (!c.uniformAfter) {
            EXPECT_EQ(g.Settings().rowHeights.size(), static_cast<size_t>(c.rows));
        }
    }
}

TEST(GridWindow, FittingColumnsFillsTheCellAreaExactly) {
    // Client 351 wide: 50 for the row heading, no vertical bar without rows.
    GridFixture<> f(353, 200);
    f.grid.SetColumnCount(2);
    ASSERT_EQ(f.grid.Settings().cellAreaWidth, 301);
    struct Case {
        int w0, w1, fit0, fit1;
    };
    // Each pair must add up to 301. The expected widths share the area in proportion, rounded
    // down, and the last column takes what is left: 300 and 100 give 300 * 301 / 400 = 225 and 301
    // - 225 = 76. Two zero widths have no proportion to keep and share equally, 150 and 151.
    for (const Case& c : std::initializer_list<Case>{{100, 100, 150, 151}, {0, 0, 150, 151}, {300, 100, 225, 76}}) {
        f.grid.SetColumnWidth(0, c.w0);
        f.grid.SetColumnWidth(1, c.w1);
        EXPECT_EQ(f.grid.FitColumnsToWidth(0, 1), 0);
        int w0 = -1, w1 = -1;
        f.grid.GetColumnWidth(0, w0);
        f.grid.GetColumnWidth(1, w1);
        EXPECT_EQ(w0, c.fit0) << c.w0 << "+" << c.w1;
        EXPECT_EQ(w1, c.fit1) << c.w0 << "+" << c.w1;
    }
    // Refused ranges: a first column below 0, a first after the last, and a last column past the
    // end of the two there are.
    for (auto [a, b] : {std::pair{-1, 0}, {1, 0}, {0, 2}}) EXPECT_EQ(f.grid.FitColumnsToWidth(a, b), 1);
}

TEST(GridWindow, ColumnCountKeepsNewColumnsLikeTheDefaults) {
    GridFixture<> f(300, 200);
    f.grid.SetColumnCount(2);
    f.grid.SetRowCount(3);
    f.grid.SetCellText(1, -1, "second");
    f.grid.Settings().defaultCell.SetBackColor(RGB(1, 2, 3));  // the template for new columns
    // Column 1 is made current so that cutting the table down to one column has to move it.
    f.grid.GotoCell(1, 0);
    EXPECT_EQ(f.grid.SetColumnCount(3), 0);
    int width = 0;
    f.grid.GetColumnWidth(2, width);
    EXPECT_EQ(width, 100);
    CGridCell cell;
    // The new body cell has never been stored, so the answer is 1, yet the cell is filled with the
    // look of the template, back color included.
    EXPECT_EQ(f.grid.GetDisplayCell(2, 0, &cell), 1);
    EXPECT_EQ(cell.m_backColor, RGB(1, 2, 3));
    // A heading cell, in contrast, exists as soon as the column does, and answers 0.
    EXPECT_EQ(f.grid.GetCell(2, -1, &cell), 0);
    EXPECT_EQ(cell.m_text, "");
    EXPECT_EQ(f.grid.SetColumnCount(1), 0);
    EXPECT_EQ(f.grid.GetCurrentColumn(), 0) << "the current column moves into the table";
    EXPECT_EQ(f.grid.Settings().columnHeadingCells.size(), 1u);
    EXPECT_EQ(f.grid.SetColumnCount(-1), 1);
    EXPECT_EQ(f.grid.SetRowCount(-1), 1);
}

TEST(GridWindow, CellsAndDisplayCells) {
    GridFixture<> f(300, 200);
    f.grid.SetColumnCount(2);
    f.grid.SetRowCount(2);
    f.grid.SetCellText(0, -1, "Name");
    f.grid.SetCellText(-1, -1, "corner");
    f.grid.SetCellText(-1, 1, "row 1");
    f.grid.SetCellText(1, 1, "body");
    struct Case {
        int column, row;
        int getAnswer;
        const char* text;
        int displayAnswer;
        short border;
    };
    // An index of -1 means a heading: row -1 is the column headings, column -1 the row headings,
    // and both together the corner. Answer 0 means the cell was found, 1 that it was not.
    for (const Case& c : std::initializer_list<Case>{
             {0, -1, 0, "Name", 0, 0x2000},     // column heading
             {-1, -1, 0, "corner", 0, 0x2000},  // corner
             {-1, 1, 0, "row 1", 0, 0x2000},    // row heading
             {1, 1, 0, "body", 0, 12},          // stored body cell
             {0, 0, 1, "", 1, 12},              // never stored: the column's look
             {2, 0, 1, "", 1, -2},              // outside
         }) {
        CGridCell cell;
        // The old text shows whether GetCell resets the cell even when it answers 1.
        cell.SetText("junk");
        EXPECT_EQ(f.grid.GetCell(c.column, c.row, &cell), c.getAnswer) << c.column << "," << c.row;
        EXPECT_EQ(cell.m_text, c.getAnswer == 0 ? c.text : "") << "reset first";
        CGridCell shown;
        EXPECT_EQ(f.grid.GetDisplayCell(c.column, c.row, &shown), c.displayAnswer) << c.column << "," << c.row;
        // A border of -2 marks the case outside the table, whose look is not checked.
        if (c.border != -2) {
            EXPECT_EQ(shown.m_text, c.text);
            EXPECT_EQ(shown.m_border, c.border) << c.column << "," << c.row;
        }
    }
    CGridCell cell;
    EXPECT_EQ(f.grid.SetCell(0, 2, &cell), 1);
    EXPECT_EQ(f.grid.SetCell(2, 0, &cell), 1);
}

TEST(GridWindow, LayoutPlacesTheChildrenAndShowsScrollBarsOnlyWhenNeeded) {
    struct Case {
        int width, height, rows, columns;
        bool vertical, horizontal;
        const char* cellArea;
    };
    // Control sizes include the one-pixel border; scroll bars are 16 wide.
    for (const Case& c : std::initializer_list<Case>{
             {302, 202, 0, 0, false, false, "50,20,300,200"},
             {302, 202, 9, 2, false, false, "50,20,300,200"},   // 180 of 180 rows fit
             {302, 202, 10, 2, true, false, "50,20,284,200"},   // one row too many
             {302, 202, 5, 3, false, true, "50,20,300,184"},    // 300 wide columns in 250
             {302, 202, 50, 5, true, true, "50,20,284,184"},
         }) {
        // 302 × 202 less the border is 300 × 200, and the headings take 50 and 20 of it, which
        // leaves 250 × 180 for cells. Nine rows of 20 fill 180; the tenth does not fit, and the
        // bar it brings moves the right edge from 300 to 284.
        GridFixture<> f(c.width, c.height);
        f.grid.SetColumnCount(c.columns);
        f.grid.SetRowCount(c.rows);
        const CGridSettings& s = f.grid.Settings();
        EXPECT_EQ(s.vScrollShown != 0, c.vertical) << c.rows << "x" << c.columns;
        EXPECT_EQ(s.hScrollShown != 0, c.horizontal) << c.rows << "x" << c.columns;
        EXPECT_EQ(Str(Place(f.control, f.Area())), c.cellArea) << c.rows << "x" << c.columns;
        // A hidden bar is expected at zero thickness along its edge: without either bar, the
        // vertical one's rectangle is 300,0,300,200.
        const int vw = c.vertical ? 16 : 0, hh = c.horizontal ? 16 : 0;
        EXPECT_EQ(Str(Place(f.control, f.grid.ColumnHeader().Handle())), Args({50, 0, 300 - vw, 20}));
        EXPECT_EQ(Str(Place(f.control, f.grid.RowHeader().Handle())), Args({0, 20, 50, 200 - hh}));
        EXPECT_EQ(Str(Place(f.control, f.grid.CornerButton().Handle())), Args({0, 0, 50, 20}));
        EXPECT_EQ(Str(Place(f.control, f.grid.VScrollBar().Handle())), Args({300 - vw, 0, 300, 200 - hh}));
        EXPECT_EQ(Str(Place(f.control, f.grid.HScrollBar().Handle())), Args({0, 200 - hh, 300 - vw, 200}));
    }
    {
        // Grown until the rows fit, the grid drops its vertical bar; the
        // room the bar leaves is the cells'.
        GridFixture<> grown(302, 202);
        grown.grid.SetColumnCount(2);
        grown.grid.SetRowCount(10);
        EXPECT_NE(grown.grid.Settings().vScrollShown, 0);
        // 222 high leaves 220 inside and 200 under the column heading, exactly the ten rows of 20.
        MoveWindow(grown.control, 0, 0, 302, 222, TRUE);
        EXPECT_EQ(grown.grid.Settings().vScrollShown, 0);
        EXPECT_EQ(grown.grid.Settings().hScrollShown, 0);
        EXPECT_EQ(Str(Place(grown.control, grown.Area())), "50,20,300,220");
    }
    // Headings of size 0 leave the cell area the whole width.
    GridFixture<> f(302, 202);
    // Zero is a valid size and keeps the child window, flat; -1 is refused with 1 below.
    f.grid.SetRowHeaderWidth(0);
    f.grid.SetColumnHeadingHeight(0);
    EXPECT_EQ(Str(Place(f.control, f.Area())), "0,0,300,200");
    EXPECT_EQ(Str(Place(f.control, f.grid.ColumnHeader().Handle())), "0,0,300,0");
    EXPECT_EQ(f.grid.SetRowHeaderWidth(-1), 1);
}

TEST(GridWindow, DeletingRowsKeepsTheCurrentRowOnItsRow) {
    struct Case {
        int current, deleted;
        int answer;
        int currentAfter;
        const char* currentText;
    };
    for (const Case& c : std::initializer_list<Case>{
             {2, 0, 0, 1, "2,0"},   // above: the same row stays current
             {2, 2, 0, 2, "3,0"},   // the current row: the next one moves in
             {4, 4, 0, 3, "3,0"},   // the last row: the new last row
             {4, 1, 0, 3, "4,0"},   // above the last row
             {2, 4, 0, 2, "2,0"},   // below
             {2, 5, 2, 2, "2,0"},   // outside
             {2, -1, 2, 2, "2,0"},
         }) {
        GridFixture<> f(300, 200);
        f.Fill(5, 2);
        f.grid.GotoCell(0, c.current);
        EXPECT_EQ(f.grid.DeleteRow(c.deleted), c.answer);
        EXPECT_EQ(f.grid.GetRowCount(), c.answer == 0 ? 4 : 5);
        EXPECT_EQ(f.grid.GetCurrentRow(), c.currentAfter) << c.current << " delete " << c.deleted;
        CGridCell cell;
        // Fill wrote the original row number into column 0, so the text tells which row is now
        // current, whatever its index: with row 4 current, deleting row 1 gives index 3 and text
        // "4,0".
        f.grid.GetCell(0, f.grid.GetCurrentRow(), &cell);
        EXPECT_EQ(cell.m_text, c.currentText) << c.current << " delete " << c.deleted;
    }
    RecordingGrid empty;
    // Without rows, row 0 is already outside and gets the same answer as a bad index above.
    EXPECT_EQ(empty.DeleteRow(0), 2);
}
