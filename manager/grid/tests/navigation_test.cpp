// The current cell and scrolling, driven by keys and mouse messages, with
// the notifications a derived grid receives.
#include <gtest/gtest.h>

#include "support/grid_fixture.h"

using namespace win;
using namespace gridtest;

namespace {

using Log = std::vector<std::string>;

// 50 rows of 20 pixels, 3 columns, and a cell area `areaHeight` high.
struct Nav : GridFixture<> {
    // The 22 extra pixels are what the grid takes beside the cells when no horizontal scroll bar
    // shows; the check below stops a layout change from silently shifting the coordinates used in
    // the tests.
    explicit Nav(int areaHeight = 100) : GridFixture<>(400, areaHeight + 22) {
        Fill(50, 3);
        EXPECT_EQ(grid.Settings().cellAreaHeight, areaHeight);
        // Filling the grid may log notifications too, so the log is emptied to let a test compare
        // it whole.
        grid.Clear();
    }
    // The notifications that report changes.
    Log Changes() const {
        Log out;
        for (const auto& e : grid.log)
            if (e.find("Changed") != std::string::npos) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST(GridNavigation, DownKeyNotifiesInOrderAndScrollsTheRowIntoView) {
    Nav f;
    // Row 4 is the last row wholly in view: 100 pixels hold rows 0 to 4 at 20 pixels each. One
    // more step down therefore has to scroll.
    f.grid.GotoCell(0, 4);
    f.grid.Clear();
    f.Key(VK_DOWN);
    // The grid asks before it moves, and reports the scroll last. The arguments are ordered
    // differently: OnQueryMoveCell has old column, old row, new column, new row, while
    // OnCellChanged has both columns first, then both rows.
    EXPECT_EQ(f.grid.log, (Log{"OnCellKeyDown(40,-1)", "OnQueryMoveCell(0,4,0,5)", "OnRowChanged(4,5)",
                               "OnCellChanged(0,0,4,5)", "OnTopRowChanged(0,1)"}));
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    f.grid.Clear();
    f.Key(VK_RIGHT);
    EXPECT_EQ(f.Changes(), (Log{"OnColumnChanged(0,1)", "OnCellChanged(0,1,5,5)"}));
}

TEST(GridNavigation, MovesPastTheEndsAskTheDerivedGrid) {
    Nav f;
    f.Key(VK_UP);
    EXPECT_EQ(f.grid.Only("OnBeforeFirstRow"), Log{"OnBeforeFirstRow(50,-1)"});
    f.grid.GotoCell(0, 49);
    f.grid.Clear();
    f.Key(VK_DOWN);
    // Comparing the whole log also shows that no OnQueryMoveCell follows when the rows asked for
    // are not supplied. The arguments start with the row count, 50, and the number of rows wanted,
    // 1.
    EXPECT_EQ(f.grid.log, (Log{"OnCellKeyDown(40,-1)", "OnPastLastRow(50,1,0)"}));
    EXPECT_EQ(f.grid.GetCurrentRow(), 49);

    // A grid that supplies more rows when asked lets the move happen. It
    // is asked again while the new last row is painted: it adds rows once.
    f.grid.pastLast = [&, added = false](int count, int wanted, int) mutable {
        if (added) return;
        added = true;
        f.grid.SetRowCount(count + wanted);
    };
    // The handler raises the count from 50 to 51 during the key press, so row 50 exists by the
    // time the move is completed.
    f.Key(VK_DOWN);
    EXPECT_EQ(f.grid.GetRowCount(), 51);
    EXPECT_EQ(f.grid.GetCurrentRow(), 50);
    EXPECT_EQ(f.grid.GotoCell(3, 0), 1) << "no such column";
}

TEST(GridNavigation, ARefusedMoveStopsKeysMouseAndCalls) {
    Nav f;
    // Answer 2 means that the derived grid refused, as distinct from 1 for a target that does not
    // exist and 0 for success.
    f.grid.queryMove = [](int, int, int, int) { return FALSE; };
    f.Key(VK_DOWN);
    f.Key(VK_NEXT);
    // The point is in column 1, row 2, so this click would change the current cell if the move
    // were allowed.
    f.Send(f.Area(), WM_LBUTTONDOWN, 150, 50);
    f.Send(f.Area(), WM_LBUTTONUP, 150, 50);
    EXPECT_EQ(f.grid.GotoCell(1, 1), 2);
    EXPECT_EQ(f.grid.SetCurrentRow(3), 2);
    EXPECT_EQ(f.grid.SetCurrentColumn(2), 2);
    EXPECT_TRUE(f.Changes().empty());
    EXPECT_EQ(f.grid.GetCurrentRow(), 0);
    EXPECT_EQ(f.grid.GetCurrentColumn(), 0);
    // On the current cell nothing is asked at all.
    f.grid.Clear();
    EXPECT_EQ(f.grid.GotoCell(0, 0), 0);
    EXPECT_TRUE(f.grid.log.empty());
}

TEST(GridNavigation, AHalfVisibleRowScrollsOnlyWhenTheButtonIsReleased) {
    Nav f(110);  // row 5 shows its upper half
    // Rows 0 to 4 fill 100 pixels and row 5 starts there, so y = 105 hits its visible half. The
    // press makes the row current, but the top row must stay until the release.
    f.Send(f.Area(), WM_LBUTTONDOWN, 10, 105);
    EXPECT_EQ(f.grid.GetCurrentRow(), 5);
    EXPECT_EQ(f.grid.GetTopRow(), 0);
    EXPECT_EQ(f.grid.Only("OnCellClick"), Log{"OnCellClick(0,5,1,-1)"});
    EXPECT_EQ(GetCapture(), f.Area());
    f.Send(f.Area(), WM_LBUTTONUP, 10, 105);
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    EXPECT_EQ(GetCapture(), nullptr);
    // Off the cells: column and row -1.
    f.grid.Clear();
    f.Send(f.Area(), WM_LBUTTONDOWN, 350, 10);
    f.Send(f.Area(), WM_LBUTTONUP, 350, 10);
    f.Send(f.Area(), WM_LBUTTONDBLCLK, 10, 10);
    // The third argument of OnCellClick is 1 for the press and 0 for the release. The double click
    // at y = 10 reports row 1, not 0, because the earlier release left the top row at 1.
    EXPECT_EQ(f.grid.log, (Log{"OnCellClick(-1,-1,1,0)", "OnCellClick(-1,-1,0,0)", "OnCellDblClick(0,1,0)"}));
}

TEST(GridNavigation, KeysMoveByRowPageAndToTheEnds) {
    struct Case {
        int startRow, startColumn;
        int key;
        bool control;
        int row, column;
    };
    // A page is five rows, so VK_NEXT goes from row 10 to 15, and from 47 it stops at 49. Home and
    // End change the column on their own, and the row when Control is down; the other index is
    // kept.
    for (const Case& c : std::initializer_list<Case>{
             {10, 1, VK_NEXT, false, 15, 1},
             {10, 1, VK_PRIOR, false, 5, 1},
             {2, 1, VK_PRIOR, false, 0, 1},
             {47, 1, VK_NEXT, false, 49, 1},  // past the end: clamped after asking
             {10, 1, VK_HOME, false, 10, 0},
             {10, 1, VK_END, false, 10, 2},
             {10, 1, VK_HOME, true, 0, 1},
             {10, 1, VK_END, true, 49, 1},
             {10, 1, 'A', false, 10, 1},
         }) {
        // A fresh grid for each case keeps the scroll position and current cell of one from
        // affecting the next.
        Nav f;
        f.grid.GotoCell(c.startColumn, c.startRow);
        plat::SetKeyDown(VK_CONTROL, c.control);
        f.Key(c.key);
        // The key state is set outside the fixture and would outlive this grid, so Control is
        // released before the next case.
        plat::SetKeyDown(VK_CONTROL, false);
        EXPECT_EQ(f.grid.GetCurrentRow(), c.row) << c.key << " from " << c.startRow;
        EXPECT_EQ(f.grid.GetCurrentColumn(), c.column) << c.key << " from " << c.startRow;
    }
    // A derived grid that clears the key stops the move.
    Nav f;
    f.grid.keyDown = [](UINT* key) { *key = 0; };
    f.Key(VK_DOWN);
    EXPECT_EQ(f.grid.GetCurrentRow(), 0);
    SendMessage(f.Area(), WM_CHAR, 'x', 0);
    EXPECT_EQ(f.grid.Only("OnCellChar"), Log{"OnCellChar(120,-1)"});
}

TEST(GridNavigation, ScrollingLeavesTheCurrentCellUntilItMoves) {
    Nav f;
    struct Case {
        int code;
        int answer;
        int top;
    };
    // One grid runs through the cases, so each starts from the top row the previous one left: 0,
    // 1, 6, 1, 45 and back to 0. Codes 0 and 1 scroll by a row, 2 and 3 by a page, 4 and 5 to the
    // ends. The answer is 1 when there is nowhere left to go; the unknown code 9 answers 0 and
    // moves nothing.
    for (const Case& c : std::initializer_list<Case>{{0, 1, 0}, {1, 0, 1}, {3, 0, 6}, {2, 0, 1}, {5, 0, 45},
                                                     {1, 1, 45}, {4, 0, 0}, {4, 1, 0}, {9, 0, 0}}) {
        EXPECT_EQ(f.grid.ScrollRows(c.code), c.answer) << "code " << c.code;
        EXPECT_EQ(f.grid.GetTopRow(), c.top) << "code " << c.code;
        EXPECT_EQ(f.grid.GetCurrentRow(), 0);
    }
    f.grid.ScrollRows(1);
    f.grid.ScrollRows(1);
    f.grid.ScrollRows(0);  // the row scrolled away and back: still out of view
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    f.grid.ScrollColumns(0);
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    f.Key(VK_DOWN);  // a one-row move brings it back
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    EXPECT_EQ(f.grid.GetCurrentRow(), 1);
    f.grid.queryScroll = [](int, int, int, int) { return FALSE; };
    EXPECT_EQ(f.grid.ScrollRows(1), 2);
    EXPECT_EQ(f.grid.SetTopRow(7), 2);
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    f.grid.queryScroll = nullptr;
    EXPECT_EQ(f.grid.SetTopRow(7), 0);
    // With 50 rows and five in view the top row can be at most 45. Asking for 46 would need one
    // more row, which is the 1 in the notification below.
    EXPECT_EQ(f.grid.SetTopRow(46), 1) << "past the maximum top row";
    EXPECT_EQ(f.grid.Only("OnPastLastRow").back(), "OnPastLastRow(50,1,0)");
}

TEST(GridNavigation, ColumnsScrollWithinTheirLimits) {
    GridFixture<> f(400, 122);  // 332 pixels of cells: 3 columns show
    f.Fill(50, 6);
    // Six columns with three in view leave column 3 as the last useful left column, which shows
    // columns 3 to 5.
    EXPECT_EQ(f.grid.Settings().maxLeftColumn, 3);
    EXPECT_EQ(f.grid.ScrollColumns(0), 1);
    EXPECT_EQ(f.grid.ScrollColumns(1), 0);
    EXPECT_EQ(f.grid.GetLeftColumn(), 1);
    EXPECT_EQ(f.grid.ScrollColumns(5), 0);
    EXPECT_EQ(f.grid.ScrollColumns(3), 1);
    EXPECT_EQ(f.grid.GetLeftColumn(), 3);
    EXPECT_EQ(f.grid.SetLeftColumn(4), 1);
    EXPECT_EQ(f.grid.SetLeftColumn(0), 0);
    f.grid.Clear();
    // The current column jumps from 0 to 5, and the left column moves just far enough to show it,
    // in a single notification.
    f.Key(VK_END);
    EXPECT_EQ(f.grid.GetCurrentColumn(), 5);
    EXPECT_EQ(f.grid.GetLeftColumn(), 3);
    EXPECT_EQ(f.grid.Only("OnLeftColumnChanged"), Log{"OnLeftColumnChanged(0,3)"});
}

TEST(GridNavigation, PointsAndCellRectangles) {
    Nav f;
    f.grid.SetColumnWidth(1, 0);  // a hidden column is never hit
    f.grid.SetTopRow(10);
    struct Hit {
        int x, y;
        int answer, column, row;
        RECT cell;
    };
    // With column 1 hidden, x = 100 already belongs to column 2 and the columns end at 200. Rows
    // count from the top row: y = 99 gives 10 + 99 / 20 = 14.
    for (const Hit& h : std::initializer_list<Hit>{
             {0, 0, 0, 0, 10, {0, 0, 100, 20}},
             {100, 19, 0, 2, 10, {100, 0, 200, 20}},
             {150, 99, 0, 2, 14, {100, 80, 200, 100}},
             {-1, 5, 1, -1, -1, {}},
             {5, 101, 1, -1, -1, {}},
             {299, 5, 1, -1, -1, {}},  // right of the last column
         }) {
        // Starting from 7 proves that a miss writes -1 instead of leaving the caller's values
        // alone.
        int column = 7, row = 7;
        RECT cell{};
        EXPECT_EQ(f.grid.CellFromPoint(h.x, h.y, column, row, &cell), h.answer) << h.x << "," << h.y;
        EXPECT_EQ(column, h.column);
        EXPECT_EQ(row, h.row);
        if (h.answer == 0) {
            EXPECT_EQ(Args({cell.left, cell.top, cell.right, cell.bottom}),
                      Args({h.cell.left, h.cell.top, h.cell.right, h.cell.bottom}));
        }
    }
    struct Rect {
        int column, row;
        int answer;
        RECT rect;
    };
    // A cell out of view still has a rectangle: row 7 is three rows above top row 10, so it starts
    // at -60. The hidden column gives an empty width, and just an index outside the grid answers
    // 1.
    for (const Rect& r : std::initializer_list<Rect>{{0, 10, 0, {0, 0, 100, 20}},
                                                     {2, 12, 0, {100, 40, 200, 60}},
                                                     {0, 7, 0, {0, -60, 100, -40}},
                                                     {1, 11, 0, {100, 20, 100, 40}},
                                                     {3, 0, 1, {}},
                                                     {0, 50, 1, {}}}) {
        RECT rect{};
        EXPECT_EQ(f.grid.GetCellRect(r.column, r.row, &rect), r.answer);
        if (r.answer == 0) {
            EXPECT_EQ(Args({rect.left, rect.top, rect.right, rect.bottom}),
                      Args({r.rect.left, r.rect.top, r.rect.right, r.rect.bottom}));
        }
    }
    // Left of the left column the rectangle is negative.
    f.grid.SetColumnWidth(2, 300);
    ASSERT_EQ(f.grid.SetLeftColumn(1), 0);
    RECT rect;
    f.grid.GetCellRect(0, 10, &rect);
    EXPECT_EQ(Args({rect.left, rect.top, rect.right, rect.bottom}), "-100,0,0,20");
}
