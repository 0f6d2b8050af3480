// The column and row headings and the corner button: clicks, sizing by
// dragging, cursors and popup menus.
#include <gtest/gtest.h>

#include "support/grid_fixture.h"

using namespace win;
using namespace gridtest;

namespace {

using Log = std::vector<std::string>;

struct Headings : GridFixture<> {
    Headings() : GridFixture<>(400, 222) {
        Fill(20, 3);
        grid.Clear();
    }
    HWND Columns() { return grid.ColumnHeader().Handle(); }
    HWND Rows() { return grid.RowHeader().Handle(); }
    HWND Corner() { return grid.CornerButton().Handle(); }
    // Presses at from, drags to each point and releases at the last.
    void Drag(HWND h, POINT from, std::initializer_list<POINT> to) {
        Send(h, WM_MOUSEMOVE, from.x, from.y);
        Send(h, WM_LBUTTONDOWN, from.x, from.y);
        POINT last = from;
        for (POINT p : to) {
            Send(h, WM_MOUSEMOVE, p.x, p.y);
            last = p;
        }
        Send(h, WM_LBUTTONUP, last.x, last.y);
    }
    // The cursor the window sets for where the pointer last moved.
    uintptr_t Cursor(HWND h) {
        SendMessage(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), 0);
        HCURSOR shown = SetCursor(nullptr);
        SetCursor(shown);
        return CursorId(shown);
    }
    int Width(int column) {
        int w = -1;
        grid.GetColumnWidth(column, w);
        return w;
    }
};

uintptr_t Id(LPCSTR name) { return CursorId(LoadCursor(nullptr, name)); }

}  // namespace

TEST(GridHeadings, ClicksReportTheColumnOrRowUnderThePointer) {
    Headings f;
    f.Send(f.Columns(), WM_LBUTTONDOWN, 150, 5);
    f.Send(f.Columns(), WM_LBUTTONUP, 150, 5);
    f.Send(f.Columns(), WM_LBUTTONDBLCLK, 320, 5);  // right of the last column
    f.Send(f.Rows(), WM_RBUTTONDOWN, 10, 45);
    f.Send(f.Rows(), WM_RBUTTONUP, 10, 45);
    f.Send(f.Corner(), WM_LBUTTONDOWN, 10, 5);
    f.Send(f.Corner(), WM_LBUTTONDBLCLK, 10, 5);
    EXPECT_EQ(f.grid.log, (Log{"OnColumnHeaderClick(1,1)", "OnColumnHeaderClick(1,0)", "OnColumnHeaderDblClick(-1)",
                               "OnRowHeaderRightClick(2,1)", "OnRowHeaderRightClick(2,0)", "OnCornerClick(1)",
                               "OnCornerDblClick()"}));
}

TEST(GridHeadings, ColumnEdgesSizeColumnsAndAHiddenColumnCanGrowAgain) {
    Headings f;
    f.grid.SetColumnWidth(1, 0);
    f.Send(f.Columns(), WM_MOUSEMOVE, 50, 5);
    EXPECT_EQ(f.Cursor(f.Columns()), Id(IDC_ARROW));
    f.Send(f.Columns(), WM_MOUSEMOVE, 98, 5);
    EXPECT_EQ(f.Cursor(f.Columns()), Id(IDC_SIZEWE));
    // Near x = 100 the edge is shared by column 0 and the hidden column 1.
    f.Drag(f.Columns(), {101, 5}, {{120, 5}, {131, 5}});
    EXPECT_EQ(f.Width(0), 100);
    EXPECT_EQ(f.Width(1), 30);
    EXPECT_EQ(f.grid.Only("OnColumnSiz"), (Log{"OnColumnSizing(1,19)", "OnColumnSizing(1,30)", "OnColumnSized(1,30)"}));
    EXPECT_TRUE(f.grid.Only("OnColumnHeaderClick").empty()) << "a drag is no click";

    // Left of the column's start: width 0; a derived grid may change it.
    f.Drag(f.Columns(), {100, 5}, {{-40, 5}});
    EXPECT_EQ(f.Width(0), 0);
    f.grid.columnSizing = [](int, int* w) { *w = 77; };
    f.Drag(f.Columns(), {30, 5}, {{60, 5}});
    EXPECT_EQ(f.Width(1), 77);
    // A sizing notification that takes the column away ends the drag; the
    // widths left are untouched and the next moves size nothing.
    f.grid.columnSizing = [&](int, int* w) {
        *w = 90;
        f.grid.SetColumnCount(1);
    };
    f.Send(f.Columns(), WM_MOUSEMOVE, 77, 5);
    f.Send(f.Columns(), WM_LBUTTONDOWN, 77, 5);
    EXPECT_EQ(GetCapture(), f.Columns());
    f.Send(f.Columns(), WM_MOUSEMOVE, 90, 5);
    EXPECT_EQ(f.grid.GetColumnCount(), 1);
    EXPECT_EQ(GetCapture(), nullptr);
    f.Send(f.Columns(), WM_MOUSEMOVE, 100, 5);
    f.Send(f.Columns(), WM_LBUTTONUP, 100, 5);
    EXPECT_EQ(f.Width(0), 0);
    f.grid.columnSizing = nullptr;
    f.grid.SetColumnCount(3);
    // Forbidden columns offer no edge.
    struct NoSizing : RecordingGrid {
        BOOL OnQueryColumnSize(int) override { return FALSE; }
    };
    GridFixture<NoSizing> g(400, 222);
    g.Fill(2, 2);
    g.Send(g.grid.ColumnHeader().Handle(), WM_MOUSEMOVE, 100, 5);
    g.Send(g.grid.ColumnHeader().Handle(), WM_LBUTTONDOWN, 100, 5);
    g.Send(g.grid.ColumnHeader().Handle(), WM_MOUSEMOVE, 150, 5);
    g.Send(g.grid.ColumnHeader().Handle(), WM_LBUTTONUP, 150, 5);
    int width = 0;
    g.grid.GetColumnWidth(0, width);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(g.grid.Only("OnColumnHeaderClick"), (Log{"OnColumnHeaderClick(1,1)", "OnColumnHeaderClick(1,0)"}));
}

TEST(GridHeadings, UniformRowsAllTakeTheHeightTheDragGives) {
    Headings f;
    f.grid.SetUniformRowHeight(TRUE);
    f.Send(f.Rows(), WM_MOUSEMOVE, 10, 61);  // bottom edge of the third row
    EXPECT_EQ(f.Cursor(f.Rows()), Id(IDC_SIZENS));
    f.Drag(f.Rows(), {10, 61}, {{10, 30}});
    EXPECT_EQ(f.grid.Settings().defaultRowHeight, 10);
    EXPECT_EQ(f.grid.Only("OnRowSized"), Log{"OnRowSized(2,10)"});
    f.Drag(f.Rows(), {10, 31}, {{10, 6}});
    EXPECT_EQ(f.grid.Settings().defaultRowHeight, 4);
    // Rows of their own size one by one.
    f.grid.SetDefaultRowHeight(20);
    f.grid.SetUniformRowHeight(FALSE);
    f.Drag(f.Rows(), {10, 20}, {{10, 35}});
    EXPECT_EQ(f.grid.Settings().RowHeight(0), 35);
    EXPECT_EQ(f.grid.Settings().RowHeight(1), 20);
    // A sizing notification that takes the row away ends the drag with
    // the heights left untouched.
    f.grid.rowSizing = [&](int, int* h) {
        *h = 50;
        f.grid.SetRowCount(1);
    };
    f.Drag(f.Rows(), {10, 55}, {{10, 70}, {10, 80}});
    f.grid.rowSizing = nullptr;
    EXPECT_EQ(f.grid.GetRowCount(), 1);
    EXPECT_EQ(f.grid.Settings().RowHeight(0), 35);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(f.grid.Only("OnRowSized(1").empty());
}

TEST(GridHeadings, TheCornerSizesTheHeadingsWithinTheGrid) {
    Headings f;
    struct Zone {
        int x, y;
        LPCSTR cursor;
    };
    for (const Zone& z : std::initializer_list<Zone>{
             {10, 5, IDC_ARROW}, {10, 17, IDC_SIZENS}, {47, 5, IDC_SIZEWE}, {44, 14, IDC_SIZENWSE}}) {
        f.Send(f.Corner(), WM_MOUSEMOVE, z.x, z.y);
        EXPECT_EQ(f.Cursor(f.Corner()), Id(z.cursor)) << z.x << "," << z.y;
    }
    f.Drag(f.Corner(), {10, 17}, {{10, 40}});
    EXPECT_EQ(f.grid.GetColumnHeadingHeight(), 40);
    EXPECT_EQ(f.grid.GetRowHeaderWidth(), 50);
    // Past the grid's edges the headings stop at its client size.
    f.Drag(f.Corner(), {44, 34}, {{900, -900}});
    EXPECT_EQ(f.grid.GetRowHeaderWidth(), 398);
    EXPECT_EQ(f.grid.GetColumnHeadingHeight(), 0);
    EXPECT_TRUE(f.grid.Only("OnCorner").empty()) << "a drag is no click";
}

TEST(GridHeadings, PopupMenusReportTheirSection) {
    Headings f;
    f.grid.EnablePopupMenu(TRUE);
    f.grid.AppendPopupMenuItem(1005, "Sort");
    f.host.chooser = [](const std::vector<plat::MemoryHost::MenuItem>&, POINT, HWND) { return 1005; };
    f.Send(f.Columns(), WM_RBUTTONDOWN, 250, 5);
    f.Send(f.Rows(), WM_RBUTTONDOWN, 10, 25);
    f.Send(f.Corner(), WM_RBUTTONDOWN, 10, 5);
    EXPECT_EQ(f.grid.Only("OnMenu"), (Log{"OnMenuStart(2,-1,2)", "OnMenuCommand(2,-1,2,1005)", "OnMenuStart(-1,1,3)",
                                          "OnMenuCommand(-1,1,3,1005)", "OnMenuStart(-1,-1,4)",
                                          "OnMenuCommand(-1,-1,4,1005)"}));
}
