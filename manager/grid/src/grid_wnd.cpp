// The grid window: settings, cells, geometry and layout.
#include <algorithm>

#include "grid/grid.h"
#include "popup_menu.h"

using namespace win;

namespace {

// CreateChild gives this one window class to the grid's parts. They differ through the C++ object
// behind each window, not through the class.
constexpr const char* kPartClass = "QsGridPart";
// Row count from which SetRowCountInternal stops keeping a height per row. With 63999 rows the
// list of heights stays; with 64000 it is cleared and the rows share the default height.
constexpr int kUniformRowLimit = 64000;

}  // namespace

// In uniform mode the list of heights is empty, so the flag is tested before any indexing. A row
// outside the list gets the default height instead of failing.
int CGridSettings::RowHeight(int row) const {
    if (uniformRowHeight || row < 0 || row >= static_cast<int>(rowHeights.size())) return defaultRowHeight;
    return rowHeights[static_cast<size_t>(row)];
}

// Unlike RowHeight, a column out of range counts as 0 wide, so it adds nothing to a sum of widths.
int CGridSettings::ColumnWidth(int column) const {
    if (column < 0 || column >= static_cast<int>(columnWidths.size())) return 0;
    return columnWidths[static_cast<size_t>(column)];
}

// The grid and settings pointers are set before the window is created, because creation already
// sends messages to it. m_settings points into the grid, so the grid must outlive its parts.
bool CGridChild::CreateChild(CGridWnd* grid, int id, DWORD style) {
    m_grid = grid;
    m_settings = &grid->Settings();
    // Without CS_DBLCLKS Windows would not send the double-click messages that the headings and
    // the corner handle.
    if (!RegisterObjectClass(kPartClass, CS_DBLCLKS)) return false;
    if (!Create(kPartClass, "", WS_CHILD | WS_VISIBLE | style, grid->Handle())) return false;
    SetWindowLongPtr(Handle(), GWLP_ID, id);
    return true;
}

// Sets up what the grid needs before it has a window: default cells, cell type 0, pens and the
// popup menu. No part exists until AttachToDlgItem.
CGridWnd::CGridWnd() : m_dataSource(std::make_unique<CGridMemDataSource>()) {
    // SetColumnCount copies this cell into the default cell of each column it adds, so a later
    // change here reaches new columns but not existing ones.
    CGridCell& d = m_settings.defaultCell;
    d.m_valueKind = 0;
    d.m_alignment = 1;
    // 12 is 0x4 + 0x8, which DrawCellBorder reads as one line on the right and one at the bottom.
    // Neighbouring cells therefore share single grid lines.
    d.m_border = 12;
    d.m_textColor = GetSysColor(COLOR_WINDOWTEXT);
    d.m_backColor = GetSysColor(COLOR_WINDOW);
    d.m_highlightTextColor = GetSysColor(COLOR_HIGHLIGHTTEXT);
    d.m_highlightBackColor = GetSysColor(COLOR_HIGHLIGHT);
    CGridCell& h = m_settings.headingDefaultCell;
    // 0x2000 draws a bevel with the white pen at the top left and the shadow pen at the bottom
    // right, so headings look raised.
    h.m_border = 0x2000;
    h.m_textColor = 0;
    h.m_backColor = GetSysColor(COLOR_3DFACE);
    h.m_alignment = 36;
    m_settings.vScrollWidth = GetScrollBarSize(SM_CXVSCROLL);
    m_settings.hScrollHeight = GetScrollBarSize(SM_CYHSCROLL);
    // GetCellType falls back to entry 0 for an unknown id, so this type has to be the first in the
    // list.
    m_cellTypes.push_back(std::make_unique<CGridCellType>(this, &m_settings, 0));
    m_whitePen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    m_shadowPen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
    m_menu = CreatePopupMenu();
}

CGridWnd::~CGridWnd() {
    // The children go first, while the grid they call into still exists.
    m_cellArea.DestroyWindow();
    m_columnHeader.DestroyWindow();
    m_rowHeader.DestroyWindow();
    m_corner.DestroyWindow();
    // The two scroll bars are not destroyed above. They are child windows of the grid and go with
    // it.
    if (Handle()) DestroyWindow();
    // The pens go after the windows, since painting a part selects them through DrawBevel.
    DeleteObject(m_whitePen);
    DeleteObject(m_shadowPen);
    DestroyMenu(m_menu);
}

// Turns an existing dialog control into the grid: subclasses it, creates the parts inside it, then
// places them. Settings made earlier, such as counts and widths, are kept and take effect in the
// Layout call here.
int CGridWnd::AttachToDlgItem(HWND dialog, UINT id) {
    HWND control = GetDlgItem(dialog, static_cast<int>(id));
    if (!control || !Subclass(control)) return 0;
    // WS_CLIPCHILDREN keeps the background fill in WM_PAINT from painting over the parts, and
    // WS_TABSTOP lets the Tab key reach the grid.
    SetWindowLongPtr(control, GWL_STYLE,
                     GetWindowLongPtr(control, GWL_STYLE) | WS_CLIPCHILDREN | WS_BORDER | WS_TABSTOP);
    // The font belongs to the dialog. The grid borrows the handle and does not delete it, and
    // painting skips a null font.
    m_settings.font = reinterpret_cast<HFONT>(SendMessage(dialog, WM_GETFONT, 0, 0));
    m_cellArea.CreateChild(this, 1, WS_CLIPCHILDREN);
    m_columnHeader.CreateChild(this, 2, 0);
    m_rowHeader.CreateChild(this, 3, 0);
    m_corner.CreateChild(this, 4, 0);
    // The scroll bars start with size 0 and get their place from Layout. As they are children of
    // the control, their scroll messages arrive in WindowProc below.
    m_vScroll.Attach(this, &m_settings,
                     CreateWindowEx(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 0, 0, control,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(5)), nullptr, nullptr));
    m_hScroll.Attach(this, &m_settings,
                     CreateWindowEx(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 0, 0, 0, control,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(6)), nullptr, nullptr));
    // Layout moves every part, so it comes after all of them are created. OnGridCreated follows
    // it, so an override finds the parts in place.
    Layout();
    OnGridCreated();
    return 0;
}

LRESULT CGridWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SIZE:
        Layout();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Handle(), &ps);
        RECT client;
        GetClientRect(Handle(), &client);
        // With the parts clipped out, this shows where no part lies, such as the square between
        // the ends of the two scroll bars.
        FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
        EndPaint(Handle(), &ps);
        return 0;
    }
    case WM_SETFOCUS:
        // The grid window does not keep the focus; the cell area takes it. The test covers a grid
        // whose parts do not exist yet.
        if (m_cellArea.Handle()) {
            SetFocus(m_cellArea.Handle());
            ApplyCurrent();
        }
        return 0;
    case WM_SYSCOLORCHANGE:
        for (auto& type : m_cellTypes) type->OnSysColorChange();
        return 0;
    case WM_VSCROLL:
        m_vScroll.OnScroll(LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
        return 0;
    case WM_HSCROLL:
        m_hScroll.OnScroll(LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
        return 0;
    case WM_GETDLGCODE:
        // The dialog asks which keys the control wants. The cell area holds the focus, so its
        // answer counts.
        return m_cellArea.Handle() ? SendMessage(m_cellArea.Handle(), msg, wParam, lParam) : 0;
    default:
        return WindowObject::WindowProc(msg, wParam, lParam);
    }
}

// ---- Cells ----

int CGridWnd::GetCell(int column, int row, CGridCell* cell) {
    if (!cell) return 1;
    // Clears what the caller's cell held before, so no old content remains when the position is
    // rejected.
    cell->Reset();
    if (column >= m_settings.columnCount || row >= m_settings.rowCount) return 1;
    if (row < 0) {
        cell->CopyFrom(column >= 0 ? m_settings.columnHeadingCells[static_cast<size_t>(column)] : m_settings.cornerCell);
        return 0;
    }
    // Column -1 also comes through here: row headings live in the data source, while column
    // headings and the corner live in the settings.
    return m_dataSource->GetCell(column, row, cell) == 0 ? 0 : 1;
}

int CGridWnd::SetCell(int column, int row, CGridCell* cell) {
    if (!cell || column >= m_settings.columnCount || row >= m_settings.rowCount) return 1;
    // The notification comes before storing and gets the caller's cell itself, so an override can
    // still change what is stored.
    OnSetCell(column, row, cell);
    if (row < 0) {
        (column >= 0 ? m_settings.columnHeadingCells[static_cast<size_t>(column)] : m_settings.cornerCell)
            .CopyFrom(*cell);
        return 0;
    }
    m_dataSource->SetCell(column, row, cell);
    return 0;
}

int CGridWnd::DeleteCell(int column, int row) { return m_dataSource->DeleteCell(column, row); }

// Reads the whole cell, replaces the text and writes it back, so the cell's other attributes
// survive. The write goes through SetCell and so raises OnSetCell too.
int CGridWnd::SetCellText(int column, int row, const char* text) {
    GetCell(column, row, &m_scratch);
    m_scratch.SetText(text);
    SetCell(column, row, &m_scratch);
    return 0;
}

// Builds the cell as it is painted: defaults first, then the stored cell over them, then
// OnGetCell. Headings start from the heading default, other cells from the default of their
// column.
int CGridWnd::GetDisplayCell(int column, int row, CGridCell* cell) {
    if (!cell || column >= m_settings.columnCount || row >= m_settings.rowCount) return 1;
    int result = 0;
    if (row < 0) {
        cell->CopyFrom(m_settings.headingDefaultCell);
        cell->MergeFrom(column >= 0 ? m_settings.columnHeadingCells[static_cast<size_t>(column)] : m_settings.cornerCell);
    } else if (column < 0) {
        cell->CopyFrom(m_settings.headingDefaultCell);
        // The source gets a cell already filled with the heading default, so whatever it does not
        // write keeps that default.
        result = m_dataSource->GetCell(-1, row, cell) == 0 ? 0 : 1;
    } else {
        cell->CopyFrom(m_settings.columnDefaultCells[static_cast<size_t>(column)]);
        result = m_dataSource->GetCell(column, row, cell) == 0 ? 0 : 1;
    }
    // Runs last, so an override has the final say on what is shown, and it runs even when the data
    // source had no cell to give.
    OnGetCell(column, row, cell);
    return result;
}

// An id below 1 or not in the list yields type 0. The grid owns the returned object.
CGridCellType* CGridWnd::GetCellType(int id) {
    if (id >= 1)
        for (auto& type : m_cellTypes)
            if (type->GetId() == id) return type.get();
    return m_cellTypes[0].get();
}

// ---- Geometry ----

int CGridWnd::SetRowCount(int count) { return SetRowCountInternal(count, true); }

// Sets the count and brings heights, current row, top row and scroll limit into line with it.
// DeleteRow and SetUniformRowHeight pass redraw as false because they have more to do before they
// redraw themselves.
int CGridWnd::SetRowCountInternal(int n, bool redraw) {
    if (n < 0) return 1;
    CGridSettings& s = m_settings;
    if (!s.uniformRowHeight) {
        if (n >= kUniformRowLimit) {
            s.rowHeights.clear();
            // The switch to uniform rows stays when the count shrinks again; SetUniformRowHeight
            // has to turn it off.
            s.uniformRowHeight = 1;
        } else {
            // Rows that remain keep their heights, and added rows get the default height of this
            // moment.
            s.rowHeights.resize(static_cast<size_t>(n), s.defaultRowHeight);
        }
    }
    // The count must be set before RecalcMaxTopRow, which walks back from the last row.
    s.rowCount = n;
    if (n > 0) {
        if (s.topRow >= n) s.topRow = n - 1;
        if (s.currentRow >= 0 && s.currentRow < n) {
            RecalcMaxTopRow();
        } else {
            // With 10 rows and current row 9, a new count of 5 makes row 4 current. A negative
            // current row becomes 0.
            s.currentRow = s.currentRow >= n ? n - 1 : 0;
            ApplyCurrent();
            RecalcMaxTopRow();
        }
    } else {
        s.currentRow = s.previousRow = s.topRow = s.previousTopRow = 0;
        RecalcMaxTopRow();
    }
    if (redraw) RedrawAll();
    return 0;
}

// Changes the number of columns and what depends on it. Columns cut off lose their width, default
// cell and heading, and growing again gives fresh ones.
int CGridWnd::SetColumnCount(int n) {
    if (n < 0) return 1;
    CGridSettings& s = m_settings;
    const int old = s.columnCount;
    if (n > old && s.rowCount > 0) m_cellArea.MarkRange(old, 0, n - 1, s.rowCount - 1);
    // The three lists must stay as long as the column count, because GetDisplayCell and SetCell
    // index them after checking only against the count.
    s.columnWidths.resize(static_cast<size_t>(n), s.defaultColumnWidth);
    s.columnDefaultCells.resize(static_cast<size_t>(n), s.defaultCell);
    // New headings start as copies of the corner cell as it is now.
    s.columnHeadingCells.resize(static_cast<size_t>(n), s.cornerCell);
    s.columnCount = n;
    if (n > 0) {
        if (s.currentColumn >= n) s.currentColumn = n - 1;
        if (s.currentColumn < 0) s.currentColumn = 0;
        ApplyCurrent();
    } else {
        s.currentColumn = s.previousColumn = s.leftColumn = s.previousLeftColumn = 0;
    }
    RecalcMaxLeftColumn();
    UpdateChildren();
    return 0;
}

// If the new width makes the horizontal scroll bar appear or go, RecalcMaxLeftColumn lays out the
// whole grid.
int CGridWnd::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= m_settings.columnCount || width < 0) return 1;
    m_settings.columnWidths[static_cast<size_t>(column)] = width;
    RecalcMaxLeftColumn();
    RedrawAll();
    return 0;
}

// On failure the caller's width is left untouched.
int CGridWnd::GetColumnWidth(int column, int& width) const {
    if (column < 0 || column >= m_settings.columnCount) return 1;
    width = m_settings.columnWidths[static_cast<size_t>(column)];
    return 0;
}

// Scales the columns first to last in proportion to their widths so that together they fill the
// cell area. Without a cell area window the room is 0 and the columns become 0 wide.
int CGridWnd::FitColumnsToWidth(int first, int last) {
    if (first < 0 || last < first || last >= m_settings.columnCount) return 1;
    RECT client{};
    if (m_cellArea.Handle()) GetClientRect(m_cellArea.Handle(), &client);
    // Holds what is left for the last column, which takes up the rounding. Three columns of 100 in
    // 200 pixels become 66, 66 and 68.
    int remaining = client.right;
    long long sum = 0;
    for (int c = first; c <= last; ++c) sum += m_settings.ColumnWidth(c);
    const int count = last - first + 1;
    // Columns that are all 0 wide share the width evenly.
    const float factor = sum > 0 ? static_cast<float>(remaining) / static_cast<float>(sum) : 0.0f;
    for (int c = first; c < last; ++c) {
        // Without any width to scale, 4 columns in 203 pixels get 50, 50, 50 and the remaining 53.
        const int width = sum > 0 ? static_cast<int>(static_cast<float>(m_settings.ColumnWidth(c)) * factor)
                                  : client.right / count;
        SetColumnWidth(c, std::max(0, width));
        remaining -= std::max(0, width);
    }
    SetColumnWidth(last, std::max(0, remaining));
    return 0;
}

// Heights kept per row do not change. The new value applies to uniform rows and to rows added
// later.
int CGridWnd::SetDefaultRowHeight(int height) {
    if (height < 0) return 1;
    m_settings.defaultRowHeight = height;
    RecalcMaxTopRow();
    RedrawAll();
    return 0;
}

// Turning uniform height on discards the individual heights; turning it off does not bring them
// back.
int CGridWnd::SetUniformRowHeight(BOOL uniform) {
    CGridSettings& s = m_settings;
    if (uniform) {
        s.uniformRowHeight = 1;
        s.rowHeights.clear();
        RecalcMaxTopRow();
    } else {
        if (s.rowCount > kUniformRowLimit + 1) return 1;
        // The flag must be off before the call, since SetRowCountInternal fills the list of
        // heights only in that mode.
        s.uniformRowHeight = 0;
        SetRowCountInternal(s.rowCount, false);
    }
    RedrawAll();
    return 0;
}

// Returns 2 for a row outside the grid. If the data source refuses, its own code is returned and
// the grid stays unchanged.
int CGridWnd::DeleteRow(int row) {
    CGridSettings& s = m_settings;
    if (s.rowCount == 0 || row < 0 || row >= s.rowCount) return 2;
    const int result = m_dataSource->DeleteRow(row);
    if (result != 0) return result;
    // The height is removed before the count shrinks. Otherwise the resize in SetRowCountInternal
    // would cut off the last row's height, and the rows below the deleted one would get wrong
    // heights.
    if (!s.uniformRowHeight && row < static_cast<int>(s.rowHeights.size()))
        s.rowHeights.erase(s.rowHeights.begin() + row);
    // Kept to see whether the shorter count changes it. With 10 rows and current row 9, deleting
    // row 2 already clamps it to 8, so the move below is skipped.
    const int current = s.currentRow;
    SetRowCountInternal(s.rowCount - 1, false);
    // The current row moves up with its row, unless the shorter count
    // already moved it.
    if (row < current && s.currentRow == current) MoveCurrentRow(0);
    // Marks the top row as already shown, so the Update of the row headings takes no scroll from
    // it; RedrawAll invalidates them in any case.
    s.previousTopRow = s.topRow;
    RedrawAll();
    return 0;
}

// Before the parts exist the height is just stored, because Layout returns early; AttachToDlgItem
// applies it later.
int CGridWnd::SetColumnHeadingHeight(int height) {
    if (height < 0) return 1;
    m_settings.columnHeadingHeight = height;
    Layout();
    return 0;
}

int CGridWnd::SetRowHeaderWidth(int width) {
    if (width < 0) return 1;
    m_settings.rowHeaderWidth = width;
    Layout();
    return 0;
}

// Accepts 0 to 3. It stores the value without asking for a repaint.
int CGridWnd::SetCurrentCellStyle(int style) {
    if (style < 0 || style > 3) return 1;
    m_settings.currentCellStyle = style;
    return 0;
}

int CGridWnd::SetRowHighlight(BOOL on) {
    m_settings.rowHighlight = on ? 1 : 0;
    return 0;
}

int CGridWnd::SetRedraw(BOOL on) {
    // Turning redraw on invalidates all parts, so changes made in the meantime become visible.
    if (on) {
        m_settings.redraw = 1;
        RedrawAll();
    } else {
        m_settings.redraw = 0;
    }
    return 0;
}

int CGridWnd::RedrawAll() {
    // A part without a window must be skipped: InvalidateRect with a null handle would make
    // Windows repaint all windows on the screen.
    for (HWND h : {m_cellArea.Handle(), m_columnHeader.Handle(), m_rowHeader.Handle(), m_corner.Handle(),
                   m_vScroll.Handle(), m_hScroll.Handle()})
        if (h) InvalidateRect(h, nullptr, TRUE);
    UpdateChildren();
    return 0;
}

int CGridWnd::RedrawCell(int column, int row) {
    m_cellArea.RedrawRange(column, row, column, row);
    return 0;
}

// Items move up as the first one is deleted, so position 0 is deleted until none is left. The menu
// handle stays valid for new items.
int CGridWnd::ClearPopupMenu() {
    while (GetMenuItemCount(m_menu) > 0) DeleteMenu(m_menu, 0, MF_BYPOSITION);
    return 0;
}

// A null or empty text adds a separator. The headings and the corner pass on command ids from 1000
// upwards, so a smaller id raises no OnMenuCommand there.
int CGridWnd::AppendPopupMenuItem(UINT commandId, const char* text) {
    const bool separator = !text || !*text;
    return AppendMenu(m_menu, separator ? MF_SEPARATOR : MF_STRING, separator ? 0 : commandId, text) ? 0 : 1;
}

int CGridWnd::EnablePopupMenu(BOOL on) {
    m_settings.popupMenuEnabled = on ? 1 : 0;
    return 0;
}

// ---- Limits and layout ----

namespace {

// The first of the items, counted back from the last, that fit into room
// pixels together with the ones after it (the last one when none fits, 0
// without items).
template <class Size>
int FirstOfLastThatFit(int count, int room, Size size) {
    // Ten rows of 20 in 70 pixels: rows 9, 8 and 7 leave 10, row 6 does not fit, so the result is
    // 7. If all fit, i ends at -1 and the result is 0, which means there is nothing to scroll.
    if (count <= 0) return 0;
    int i = count - 1;
    for (; i >= 0; --i) {
        room -= size(i);
        if (room < 0) break;
    }
    return std::min(i + 1, count - 1);
}

}  // namespace

// The height is a parameter because Layout tries areas of several sizes before it settles on one.
int CGridWnd::MaxTopRowFor(int height) const {
    return FirstOfLastThatFit(m_settings.rowCount, height, [this](int r) { return m_settings.RowHeight(r); });
}

int CGridWnd::MaxLeftColumnFor(int width) const {
    return FirstOfLastThatFit(m_settings.columnCount, width, [this](int c) { return m_settings.ColumnWidth(c); });
}

namespace {

// Stores a new largest first row (column), keeps the first one within it
// and decides the scroll bar; true when the bar appears or goes.
bool SetLimit(int limit, int& largest, int& first, int& barShown) {
    largest = limit;
    first = std::min(first, largest);
    // A largest first item of 0 means that everything fits, so no bar is needed.
    const int shown = largest > 0 ? 1 : 0;
    if (shown == barShown) return false;
    barShown = shown;
    return true;
}

}  // namespace

// SetLimit runs in any case; the layout follows if the bar changed. Layout calls this method
// itself, and without the m_inLayout test the two would call each other again.
void CGridWnd::RecalcMaxTopRow() {
    CGridSettings& s = m_settings;
    if (SetLimit(MaxTopRowFor(s.cellAreaHeight), s.maxTopRow, s.topRow, s.vScrollShown) && !m_inLayout) Layout();
}

void CGridWnd::RecalcMaxLeftColumn() {
    CGridSettings& s = m_settings;
    if (SetLimit(MaxLeftColumnFor(s.cellAreaWidth), s.maxLeftColumn, s.leftColumn, s.hScrollShown) && !m_inLayout)
        Layout();
}

// Decides which scroll bars are needed, computes the cell area from that and moves all parts. Each
// bar takes room from the cells and so can make the other one necessary, which is why the area is
// computed several times.
void CGridWnd::Layout() {
    if (!Handle() || !m_cellArea.Handle()) return;
    CGridSettings& s = m_settings;
    RECT client;
    GetClientRect(Handle(), &client);
    const int W = client.right, H = client.bottom;
    m_inLayout = true;
    // First as if both scroll bars were there.
    s.cellAreaWidth = std::max(0, W - s.vScrollWidth - s.rowHeaderWidth);
    s.cellAreaHeight = std::max(0, H - s.columnHeadingHeight - s.hScrollHeight);
    RecalcMaxLeftColumn();
    RecalcMaxTopRow();
    // From here to the end these two sizes are working values, 0 for a bar that is not shown. They
    // are restored after the parts are moved.
    if (!s.hScrollShown) s.hScrollHeight = 0;
    if (!s.vScrollShown) s.vScrollWidth = 0;
    s.cellAreaWidth = std::max(0, W - s.vScrollWidth - s.rowHeaderWidth);
    s.cellAreaHeight = std::max(0, H - s.columnHeadingHeight - s.hScrollHeight);
    // A bar with nothing to scroll in the area the cells really get goes;
    // the room it leaves may make the other one needless too.
    for (int pass = 0; pass < 2; ++pass) {
        bool dropped = false;
        // Example: height 200, heading 20, horizontal bar 16 leave 164, too little for 9 rows of
        // 20. Without the horizontal bar the area is 180, the rows fit, and the vertical bar goes.
        if (s.vScrollShown && MaxTopRowFor(s.cellAreaHeight) == 0) {
            s.vScrollShown = 0;
            s.vScrollWidth = 0;
            dropped = true;
        }
        // The width uses vScrollWidth as just changed, so room won from the vertical bar counts at
        // once. The second pass is for the opposite case, where the horizontal bar goes and frees
        // height.
        if (s.hScrollShown && MaxLeftColumnFor(std::max(0, W - s.vScrollWidth - s.rowHeaderWidth)) == 0) {
            s.hScrollShown = 0;
            s.hScrollHeight = 0;
            dropped = true;
        }
        s.cellAreaWidth = std::max(0, W - s.vScrollWidth - s.rowHeaderWidth);
        s.cellAreaHeight = std::max(0, H - s.columnHeadingHeight - s.hScrollHeight);
        if (!dropped) break;
    }
    // The bars stay as decided; the limits follow the area the cells get,
    // so that the last row or column can end at the area's edge.
    s.maxLeftColumn = MaxLeftColumnFor(s.cellAreaWidth);
    s.leftColumn = std::min(s.leftColumn, s.maxLeftColumn);
    s.maxTopRow = MaxTopRowFor(s.cellAreaHeight);
    s.topRow = std::min(s.topRow, s.maxTopRow);
    const int rhw = s.rowHeaderWidth, chh = s.columnHeadingHeight;
    MoveWindow(m_cellArea.Handle(), rhw, chh, s.cellAreaWidth, s.cellAreaHeight, TRUE);
    MoveWindow(m_columnHeader.Handle(), rhw, 0, std::max(0, W - s.vScrollWidth - rhw), chh, TRUE);
    MoveWindow(m_rowHeader.Handle(), 0, chh, rhw, std::max(0, H - s.hScrollHeight - chh), TRUE);
    // The vertical bar starts at the top edge beside the column headings and ends above the
    // horizontal bar. A bar not shown gets a thickness of 0.
    MoveWindow(m_vScroll.Handle(), W - s.vScrollWidth, 0, s.vScrollWidth, std::max(0, H - s.hScrollHeight), TRUE);
    MoveWindow(m_hScroll.Handle(), 0, H - s.hScrollHeight, std::max(0, W - s.vScrollWidth), s.hScrollHeight, TRUE);
    MoveWindow(m_corner.Handle(), 0, 0, rhw, chh, TRUE);
    // The next Layout starts as if both bars were there and needs their real sizes again.
    s.vScrollWidth = GetScrollBarSize(SM_CXVSCROLL);
    s.hScrollHeight = GetScrollBarSize(SM_CYHSCROLL);
    // Marks the first row and column as already shown, so the headings see no scroll in the update
    // below.
    s.previousLeftColumn = s.leftColumn;
    s.previousTopRow = s.topRow;
    m_inLayout = false;
    UpdateChildren();
}

// Lets the parts react to a changed position. The corner is left out, since it shows neither a row
// nor a column that could move.
void CGridWnd::UpdateChildren() {
    if (!m_cellArea.Handle()) return;
    m_cellArea.Update();
    m_columnHeader.Update();
    m_rowHeader.Update();
    m_vScroll.Update();
    m_hScroll.Update();
}

// ---- Borders ----

void CGridWnd::DrawBevel(HDC dc, const RECT& r, HPEN topLeft, HPEN bottomRight) {
    // Each step draws a frame one pixel further in. LineTo leaves out its end point, so the top
    // right pixel belongs to the second pen and the bottom left one to the first.
    for (int i = 0; i < m_settings.bevelWidth; ++i) {
        HGDIOBJ old = SelectObject(dc, topLeft);
        MoveToEx(dc, r.left + i, r.bottom - i - 1, nullptr);
        LineTo(dc, r.left + i, r.top + i);
        LineTo(dc, r.right - i - 1, r.top + i);
        SelectObject(dc, bottomRight);
        MoveToEx(dc, r.right - i - 1, r.top + i, nullptr);
        LineTo(dc, r.right - i - 1, r.bottom - i - 1);
        LineTo(dc, r.left + i, r.bottom - i - 1);
        SelectObject(dc, old);
    }
}

// Draws the border and returns in inner what is left for the content. The lowest four bits ask for
// one line on a side, the next four for two, the next four for three; 0x1000 and 0x2000 add a
// bevel.
void CGridWnd::DrawCellBorder(HDC dc, const RECT* cell, RECT* inner, int border) {
    *inner = *cell;
    if (border <= 0) return;
    const RECT r = *cell;
    // Lines per side (left, top, right, bottom): the widest style wins.
    int lines[4] = {0, 0, 0, 0};
    // For 0x14, bit 0x10 gives two lines on the left and bit 0x4 one on the right. Later tests
    // overwrite earlier ones, so the larger number stays.
    for (int side = 0; side < 4; ++side) {
        if (border & (0x1 << side)) lines[side] = 1;
        if (border & (0x10 << side)) lines[side] = 2;
        if (border & (0x100 << side)) lines[side] = 3;
    }
    if (lines[0] || lines[1] || lines[2] || lines[3]) {
        HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
        for (int k = 0; k < lines[0]; ++k) {
            MoveToEx(dc, r.left + k, r.top, nullptr);
            LineTo(dc, r.left + k, r.bottom);
        }
        for (int k = 0; k < lines[1]; ++k) {
            MoveToEx(dc, r.left, r.top + k, nullptr);
            LineTo(dc, r.right, r.top + k);
        }
        for (int k = 0; k < lines[2]; ++k) {
            // The right and bottom edges of a RECT lie just outside it, hence the 1 subtracted
            // here and for the bottom lines.
            MoveToEx(dc, r.right - 1 - k, r.top, nullptr);
            LineTo(dc, r.right - 1 - k, r.bottom);
        }
        for (int k = 0; k < lines[3]; ++k) {
            MoveToEx(dc, r.left, r.bottom - 1 - k, nullptr);
            LineTo(dc, r.right, r.bottom - 1 - k);
        }
        SelectObject(dc, old);
    }
    // Shadow at the top left looks sunken, white at the top left raised. With both bits set the
    // second covers the first, and the inner rectangle shrinks once.
    if (border & 0x1000) DrawBevel(dc, r, m_shadowPen, m_whitePen);
    if (border & 0x2000) DrawBevel(dc, r, m_whitePen, m_shadowPen);
    inner->left += lines[0];
    inner->top += lines[1];
    inner->right -= lines[2];
    inner->bottom -= lines[3];
    if (border & 0x3000) InflateRect(inner, -m_settings.bevelWidth, -m_settings.bevelWidth);
}

// ---- Default notifications ----

BOOL CGridWnd::OnQueryMoveCell(int, int, int, int) { return TRUE; }
BOOL CGridWnd::OnQueryScroll(int, int, int, int) { return TRUE; }
void CGridWnd::OnPastLastRow(int, int, int) {}
void CGridWnd::OnBeforeFirstRow(int, int) {}
// TRUE allows the sizing. CGridHeader asks before it offers the sizing cursor, so an override
// returning FALSE keeps that column from being dragged.
BOOL CGridWnd::OnQueryColumnSize(int) { return TRUE; }
// Called during a drag with the width about to be set, which an override may change through the
// pointer. Negative values are raised to 0.
void CGridWnd::OnColumnSizing(int, int*) {}
void CGridWnd::OnColumnSized(int, int*) {}
BOOL CGridWnd::OnQueryRowSize(int) { return TRUE; }
void CGridWnd::OnRowSizing(int, int*) {}
void CGridWnd::OnRowSized(int, int*) {}
BOOL CGridWnd::OnQueryHeadingHeightSize() { return TRUE; }
BOOL CGridWnd::OnQueryHeadingWidthSize() { return TRUE; }
void CGridWnd::OnColumnChanged(int, int) {}
void CGridWnd::OnRowChanged(int, int) {}
void CGridWnd::OnCellChanged(int, int, int, int) {}
void CGridWnd::OnLeftColumnChanged(int, int) {}
void CGridWnd::OnTopRowChanged(int, int) {}
void CGridWnd::OnCellClick(int, int, int, RECT*, POINT*, int) {}
void CGridWnd::OnCellRightClick(int, int, int, RECT*, POINT*, int) {}
void CGridWnd::OnCellDblClick(int, int, RECT*, POINT*, int) {}
// The column is -1 for a click past the last one. The second argument is 1 when the button goes
// down and 0 when it goes up.
void CGridWnd::OnColumnHeaderClick(int, int) {}
void CGridWnd::OnColumnHeaderRightClick(int, int) {}
void CGridWnd::OnColumnHeaderDblClick(int) {}
void CGridWnd::OnRowHeaderClick(int, int) {}
void CGridWnd::OnRowHeaderRightClick(int, int) {}
void CGridWnd::OnRowHeaderDblClick(int) {}
void CGridWnd::OnCornerClick(int) {}
void CGridWnd::OnCornerRightClick(int) {}
void CGridWnd::OnCornerDblClick() {}
void CGridWnd::OnCellKeyDown(UINT*, int) {}
void CGridWnd::OnCellChar(UINT*, int) {}
// Called for headings too, with -1 as the row or column.
void CGridWnd::OnGetCell(int, int, CGridCell*) {}
void CGridWnd::OnSetCell(int, int, CGridCell*) {}
void CGridWnd::OnMenuCommand(int, int, int, UINT) {}
// OfferPopupMenu compares the result with 1, so an override must return TRUE itself and not just
// any nonzero value.
BOOL CGridWnd::OnMenuStart(int, int, int) { return TRUE; }
void CGridWnd::OnGetDefaultColor(HDC, int) {}

// ---- Popup menu of the parts ----

void OfferPopupMenu(CGridWnd* grid, HWND owner, int column, int row, int section, POINT p, int* targetColumn,
                    int* targetRow) {
    // OnMenuStart runs before the menu opens, so an override can refuse it or fill the menu for
    // this position.
    if (!grid->Settings().popupMenuEnabled || grid->OnMenuStart(column, row, section) != 1) return;
    *targetColumn = column;
    *targetRow = row;
    POINT screen = p;
    ClientToScreen(owner, &screen);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 if the menu was dismissed. The id is
    // then sent, not posted, so the owner handles it while the target column and row are still
    // set.
    const int id =
        TrackPopupMenu(grid->PopupMenu(), TPM_RIGHTBUTTON | TPM_RETURNCMD, screen.x, screen.y, 0, owner, nullptr);
    if (id) SendMessage(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    *targetColumn = *targetRow = -1;
}
