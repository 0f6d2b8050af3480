// The cell area: what is drawn after scrolling and moving, painting an
// empty grid, focus rectangles, drag scrolling and the popup menu.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/grid_fixture.h"

using namespace win;
using namespace gridtest;

namespace {

using Strings = std::vector<std::string>;

// 50 rows of 20 pixels, 3 columns, a cell area 300 × 100.
struct Cells : GridFixture<> {
    Cells() : GridFixture<>(400, 122) {
        Fill(50, 3);
        Paint();
        host.Memory().ClearOps();
        grid.Clear();
    }
    // The cell texts drawn since the last call, sorted.
    Strings Drawn() {
        Strings t = Texts();
        std::sort(t.begin(), t.end());
        host.Memory().ClearOps();
        return t;
    }
    int Count(plat::DrawOp::Kind kind) const {
        const auto& ops = const_cast<Cells*>(this)->host.Memory().Ops();
        return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const plat::DrawOp& o) { return o.kind == kind; }));
    }
    // The pixel moves of the last scroll, "dx,dy", or "" without one.
    std::string LastScroll() const {
        const auto& ops = const_cast<Cells*>(this)->host.Memory().Ops();
        for (auto it = ops.rbegin(); it != ops.rend(); ++it)
            if (it->kind == plat::DrawOp::Scroll) return Args({it->b.x, it->b.y});
        return "";
    }
};

}  // namespace

TEST(GridCellArea, ScrollingMovesThePixelsAndDrawsOnlyWhatItExposes) {
    Cells f;
    // A scroll without a move: the row that comes into view.
    EXPECT_EQ(f.grid.ScrollRows(1), 0);
    EXPECT_EQ(f.LastScroll(), "0,-20");
    EXPECT_EQ(f.Drawn(), (Strings{"5,0", "5,1", "5,2"}));
    EXPECT_EQ(f.grid.ScrollRows(0), 0);
    EXPECT_EQ(f.LastScroll(), "0,20");
    const Strings up = f.Drawn();
    EXPECT_EQ(std::vector(up.begin(), up.begin() + 3), (Strings{"0,0", "0,1", "0,2"}));
    EXPECT_TRUE(std::find(up.begin(), up.end(), "4,0") == up.end());

    // A move within the window draws the old and the new current cell.
    f.grid.GotoCell(1, 2);
    EXPECT_EQ(f.Drawn(), (Strings{"0,0", "2,1"}));
    f.grid.SetRowHighlight(TRUE);
    f.Drawn();
    f.grid.GotoCell(1, 3);
    EXPECT_EQ(f.Drawn(), (Strings{"2,0", "2,1", "2,2", "3,0", "3,1", "3,2"})) << "whole rows with row highlight";
    f.grid.SetRowHighlight(FALSE);
    f.Drawn();

    // A move that scrolls: the rows from the old current row down.
    f.grid.GotoCell(1, 4);
    f.Drawn();
    f.Key(VK_DOWN);
    EXPECT_EQ(f.grid.GetTopRow(), 1);
    EXPECT_EQ(f.LastScroll(), "0,-20");
    Strings drawn = f.Drawn();
    EXPECT_TRUE(std::find(drawn.begin(), drawn.end(), "5,1") != drawn.end());
    EXPECT_TRUE(std::find(drawn.begin(), drawn.end(), "4,1") != drawn.end());
    EXPECT_TRUE(std::find(drawn.begin(), drawn.end(), "1,0") == drawn.end()) << "rows that only moved are not drawn";

    // A jump further than the window repaints it all.
    f.grid.ScrollRows(5);
    EXPECT_EQ(f.LastScroll(), "");
    f.Paint();
    EXPECT_EQ(f.Drawn().size(), 15u);
}

TEST(GridCellArea, ColumnsWithoutRowsShowOnlyTheBackground) {
    GridFixture<> f(400, 122);
    f.grid.SetColumnCount(2);
    f.host.Memory().ClearOps();
    RedrawWindow(f.Area(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_TRUE(f.Texts().empty());
    EXPECT_EQ(f.host.Memory().PixelAt(60, 30), f.grid.Settings().defaultCell.m_backColor);
    f.Fill(2, 2);
    f.Paint();
    EXPECT_EQ(f.Texts(), (Strings{"0,0", "0,1", "1,0", "1,1"}));
}

TEST(GridCellArea, TheCurrentCellCarriesTwoFocusRectanglesOnlyWithTheFocus) {
    Cells f;
    f.grid.SetCurrentCellStyle(3);
    SetFocus(f.Area());
    f.host.Memory().ClearOps();
    f.grid.RedrawCell(0, 0);
    EXPECT_EQ(f.Count(plat::DrawOp::FocusRect), 2);
    f.host.Memory().ClearOps();
    SetFocus(f.grid.ColumnHeader().Handle());
    f.host.Memory().ClearOps();
    f.grid.RedrawCell(0, 0);
    EXPECT_EQ(f.Count(plat::DrawOp::FocusRect), 0);
    EXPECT_EQ(SendMessage(f.Area(), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
}

TEST(GridCellArea, ThePointerBelowTheCellsMovesTheCurrentRowUntilReleaseOrCaptureLoss) {
    Cells f;
    f.Send(f.Area(), WM_LBUTTONDOWN, 10, 10);
    f.Send(f.Area(), WM_MOUSEMOVE, 10, 150);  // below the cell area
    EXPECT_EQ(f.grid.GetCurrentRow(), 1);
    SendMessage(f.Area(), WM_TIMER, 1, 0);  // the pointer rests there
    SendMessage(f.Area(), WM_TIMER, 1, 0);
    EXPECT_EQ(f.grid.GetCurrentRow(), 3);
    f.Send(f.Area(), WM_MOUSEMOVE, 10, 30);  // back over row 1 (top row 0)
    EXPECT_EQ(f.grid.GetCurrentRow(), 1);
    f.Send(f.Area(), WM_MOUSEMOVE, 10, 150);
    SetCapture(f.grid.ColumnHeader().Handle());  // someone else takes the mouse
    EXPECT_EQ(f.grid.GetCurrentRow(), 2);
    SendMessage(f.Area(), WM_TIMER, 1, 0);
    EXPECT_EQ(f.grid.GetCurrentRow(), 2) << "the drag ended with the capture";
    ReleaseCapture();
    f.Send(f.Area(), WM_MOUSEMOVE, 10, 150);
    EXPECT_EQ(f.grid.GetCurrentRow(), 2) << "no button held";
}

TEST(GridCellArea, TheRightButtonOpensThePopupMenuForTheCellOrNoCell) {
    Cells f;
    f.grid.AppendPopupMenuItem(1001, "Open");
    f.grid.AppendPopupMenuItem(0, "");
    f.grid.AppendPopupMenuItem(1002, "Close");
    std::vector<std::string> items;
    f.host.chooser = [&](const std::vector<plat::MemoryHost::MenuItem>& menu, POINT, HWND) {
        items.clear();
        for (const auto& i : menu) items.push_back(std::to_string(i.id) + ":" + i.text);
        return 1002;
    };
    // Disabled: no question, no menu.
    f.Send(f.Area(), WM_RBUTTONDOWN, 150, 30);
    EXPECT_TRUE(f.grid.Only("OnMenu").empty());
    EXPECT_EQ(f.grid.GetCurrentRow(), 1);
    EXPECT_EQ(f.grid.GetCurrentColumn(), 1);

    f.grid.EnablePopupMenu(TRUE);
    f.grid.Clear();
    f.Send(f.Area(), WM_RBUTTONDOWN, 250, 50);
    EXPECT_EQ(f.grid.Only("OnMenu"), (std::vector<std::string>{"OnMenuStart(2,2,1)", "OnMenuCommand(2,2,1,1002)"}));
    EXPECT_EQ(items, (std::vector<std::string>{"1001:Open", "0:", "1002:Close"}));

    // Right of the last column: no cell; a menu closed without a choice.
    f.host.chooser = nullptr;
    f.grid.Clear();
    f.Send(f.Area(), WM_RBUTTONDOWN, 350, 50);
    EXPECT_EQ(f.grid.Only("OnMenu"), std::vector<std::string>{"OnMenuStart(-1,-1,1)"});
    EXPECT_EQ(f.grid.Only("OnCellRightClick"), std::vector<std::string>{"OnCellRightClick(-1,-1,1,0)"});

    // A derived grid that answers FALSE keeps the menu closed.
    f.grid.menuStart = [](int, int, int) { return FALSE; };
    const int shown = f.host.MenusShown();
    f.Send(f.Area(), WM_RBUTTONDOWN, 50, 50);
    EXPECT_EQ(f.host.MenusShown(), shown);
}
