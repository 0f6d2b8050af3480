// A grid in a headless dialog, drawn on a memory surface, with a derived
// class that records every notification it gets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "plat/surface.h"
#include "plat/ui.h"

namespace gridtest {

using namespace win;

// Joins the numbers with commas and no spaces, so Args({2, 0, 1}) is "2,0,1". The tests compare
// these strings whole, which makes the spacing part of what they check.
inline std::string Args(std::initializer_list<long> values) {
    std::string out;
    for (long v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// Records "Name(args)" for every notification; optional hooks decide the
// answers and may act.
class RecordingGrid : public CGridWnd {
public:
    std::vector<std::string> log;
    // A hook left empty means the default: queryMove, queryScroll and menuStart then answer TRUE,
    // and the others leave the grid's values as they are.
    std::function<BOOL(int, int, int, int)> queryMove;
    std::function<BOOL(int, int, int, int)> queryScroll;
    std::function<void(int, int, int)> pastLast;
    std::function<void(UINT*)> keyDown;
    std::function<BOOL(int, int, int)> menuStart;
    std::function<void(int, int*)> columnSizing;
    std::function<void(int, int*)> rowSizing;

    void Clear() { log.clear(); }
    // The entries whose name starts with prefix.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        // rfind with position 0 can match nowhere but at the start of the entry, which makes it a
        // starts-with test. A shared stem picks up a whole group: "OnColumnHeader" finds the
        // click, right click and double click entries.
        for (const auto& e : log)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    void OnGridCreated() override { Add("OnGridCreated", {}); }
    BOOL OnQueryMoveCell(int c, int r, int nc, int nr) override {
        // The entry is added before the hook runs, so anything the hook makes the grid report
        // comes after it in the log.
        Add("OnQueryMoveCell", {c, r, nc, nr});
        return queryMove ? queryMove(c, r, nc, nr) : TRUE;
    }
    BOOL OnQueryScroll(int l, int t, int nl, int nt) override {
        Add("OnQueryScroll", {l, t, nl, nt});
        return queryScroll ? queryScroll(l, t, nl, nt) : TRUE;
    }
    void OnPastLastRow(int count, int wanted, int added) override {
        Add("OnPastLastRow", {count, wanted, added});
        if (pastLast) pastLast(count, wanted, added);
    }
    void OnBeforeFirstRow(int count, int row) override { Add("OnBeforeFirstRow", {count, row}); }
    void OnColumnSizing(int c, int* w) override {
        // The width is logged as the grid proposes it; what the hook then writes through the
        // pointer does not show in this entry.
        Add("OnColumnSizing", {c, *w});
        if (columnSizing) columnSizing(c, w);
    }
    void OnColumnSized(int c, int* w) override { Add("OnColumnSized", {c, *w}); }
    void OnRowSizing(int r, int* h) override {
        Add("OnRowSizing", {r, *h});
        if (rowSizing) rowSizing(r, h);
    }
    void OnRowSized(int r, int* h) override { Add("OnRowSized", {r, *h}); }
    void OnColumnChanged(int p, int c) override { Add("OnColumnChanged", {p, c}); }
    void OnRowChanged(int p, int r) override { Add("OnRowChanged", {p, r}); }
    void OnCellChanged(int pc, int c, int pr, int r) override { Add("OnCellChanged", {pc, c, pr, r}); }
    void OnLeftColumnChanged(int p, int l) override { Add("OnLeftColumnChanged", {p, l}); }
    void OnTopRowChanged(int p, int t) override { Add("OnTopRowChanged", {p, t}); }
    void OnCellClick(int c, int r, int down, RECT*, POINT*, int processed) override {
        // The rectangle and the point are left out of the entry, so expectations hold four
        // numbers: column, row, down and processed.
        Add("OnCellClick", {c, r, down, processed});
    }
    void OnCellRightClick(int c, int r, int down, RECT*, POINT*, int processed) override {
        Add("OnCellRightClick", {c, r, down, processed});
    }
    void OnCellDblClick(int c, int r, RECT*, POINT*, int processed) override {
        Add("OnCellDblClick", {c, r, processed});
    }
    void OnColumnHeaderClick(int c, int down) override { Add("OnColumnHeaderClick", {c, down}); }
    void OnColumnHeaderRightClick(int c, int down) override { Add("OnColumnHeaderRightClick", {c, down}); }
    void OnColumnHeaderDblClick(int c) override { Add("OnColumnHeaderDblClick", {c}); }
    void OnRowHeaderClick(int r, int down) override { Add("OnRowHeaderClick", {r, down}); }
    void OnRowHeaderRightClick(int r, int down) override { Add("OnRowHeaderRightClick", {r, down}); }
    void OnRowHeaderDblClick(int r) override { Add("OnRowHeaderDblClick", {r}); }
    void OnCornerClick(int down) override { Add("OnCornerClick", {down}); }
    void OnCornerRightClick(int down) override { Add("OnCornerRightClick", {down}); }
    void OnCornerDblClick() override { Add("OnCornerDblClick", {}); }
    void OnCellKeyDown(UINT* key, int processed) override {
        // The key is read before the hook can replace it through the pointer, so the log holds the
        // key as it arrived.
        Add("OnCellKeyDown", {static_cast<long>(*key), processed});
        if (keyDown) keyDown(key);
    }
    void OnCellChar(UINT* ch, int processed) override { Add("OnCellChar", {static_cast<long>(*ch), processed}); }
    void OnMenuCommand(int c, int r, int section, UINT id) override {
        Add("OnMenuCommand", {c, r, section, static_cast<long>(id)});
    }
    BOOL OnMenuStart(int c, int r, int section) override {
        Add("OnMenuStart", {c, r, section});
        return menuStart ? menuStart(c, r, section) : TRUE;
    }

private:
    void Add(const char* name, std::initializer_list<long> args) { log.push_back(std::string(name) + "(" + Args(args) + ")"); }
};

constexpr int kGridControl = 1023;

// A modeless headless dialog holding control 1023, the grid attached to it.
class GridDialog : public plat::ui::Dialog {
public:
    // The dialog keeps a reference and does not own the grid, which must therefore outlive it.
    explicit GridDialog(CGridWnd& grid)
        : Dialog(Template()), grid_(grid) {}
    static plat::ui::DialogTemplate Template() {
        plat::ui::DialogTemplate t;
        t.id = 102;
        t.caption = "Grid";
        t.cx = 300;
        t.cy = 200;
        // The place and size given here are provisional: GridFixture moves the control to the
        // test's size in pixels after creation.
        t.controls = {{plat::ui::ControlKind::Custom, kGridControl, "", {4, 4, 200, 150}}};
        return t;
    }

protected:
    bool OnInitDialog() override {
        // The control has to exist before the grid can attach to it, so this is done here and not
        // in the constructor, which runs before Create.
        grid_.AttachToDlgItem(Handle(), kGridControl);
        return true;
    }

private:
    CGridWnd& grid_;
};

// A grid W × H pixels (its client area W-2 × H-2 inside the border) shown
// on a memory surface; the cell area's size follows from the headings and
// scroll bars (16 pixels each).
template <class Grid = RecordingGrid>
class GridFixture {
public:
    GridFixture(int width, int height) : host(width, height), dialog(grid) {
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(dialog.Create());
        control = GetDlgItem(dialog.Handle(), kGridControl);
        plat::AttachWindowHost(control, &host);
        MoveWindow(control, 0, 0, width, height, TRUE);
    }
    // The window is destroyed while grid, host and dialog are all still alive, since a
    // destructor's body runs before the members go.
    ~GridFixture() { dialog.Destroy(); }

    HWND Area() { return grid.CellArea().Handle(); }
    // Sends a mouse or key message to a part of the grid.
    LRESULT Send(HWND to, UINT msg, int x = 0, int y = 0) { return SendMessage(to, msg, 0, MAKELPARAM(x, y)); }
    LRESULT Key(int vk) { return SendMessage(Area(), WM_KEYDOWN, static_cast<WPARAM>(vk), 0); }
    // Paints what waits to be painted.
    void Paint() { RedrawWindow(control, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }
    // Fills rows × columns with "r,c" texts.
    void Fill(int rows, int columns) {
        // The counts come first so that each cell the loops write lies inside the table. The text
        // names the row first while SetCellText takes the column first: SetCellText(1, 2, ...)
        // stores "2,1".
        grid.SetColumnCount(columns);
        grid.SetRowCount(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                grid.SetCellText(c, r, (std::to_string(r) + "," + std::to_string(c)).c_str());
    }
    std::vector<std::string> Texts() { return host.Memory().Texts(); }

    // The order of these members matters: dialog is built from grid, so grid must be declared
    // before it, and members are destroyed in reverse, which lets grid outlive the dialog that
    // refers to it.
    Grid grid;
    plat::MemoryHost host;
    GridDialog dialog;
    HWND control = nullptr;
};

}  // namespace gridtest
