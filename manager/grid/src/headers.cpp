// The column and row headings and the corner button: heading cells,
// clicks, popup menus and sizing by dragging.
#include <algorithm>

#include "grid/grid.h"
#include "popup_menu.h"

using namespace win;

namespace {

// The end point itself is not drawn, as usual with LineTo. The old pen is put back so the device
// context is left as it was.
void BlackLine(HDC dc, int x0, int y0, int x1, int y1) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
}

void FillWith(HDC dc, const RECT& r, COLORREF color) {
    // OnPaint relies on this test: when the headings reach past the window, the rest to fill is
    // empty or negative.
    if (r.left >= r.right || r.top >= r.bottom) return;
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// RDW_UPDATENOW paints before the call returns. During a drag the heading would otherwise lag,
// since WM_PAINT waits until other messages are handled.
void Show(HWND hwnd) { RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

}  // namespace

// ---- Headings ----

void CGridHeader::Repaint() {
    if (Handle()) Show(Handle());
}

// Repaints if the first column or row differs from the one last shown. The row headings also
// follow the current row; the column headings ignore the current column.
void CGridHeader::Update() {
    if (!Handle()) return;
    const CGridSettings& s = *m_settings;
    const bool changed = m_columns ? s.leftColumn != s.previousLeftColumn
                                   : s.topRow != s.previousTopRow || s.currentRow != s.previousRow;
    if (changed) Repaint();
}

// Serves both directions, with m_columns choosing between widths and heights. It draws from the
// first scrolled item to the window's edge and fills the rest.
void CGridHeader::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    const CGridSettings& s = *m_settings;
    RECT client;
    GetClientRect(Handle(), &client);
    // The background colour is read after this call, so a change that an override makes to the
    // heading default already counts.
    m_grid->OnGetDefaultColor(dc, m_columns ? 2 : 3);
    const COLORREF background = s.headingDefaultCell.m_backColor;
    const int count = m_columns ? s.columnCount : s.rowCount;
    if (count == 0) {
        FillWith(dc, client, background);
    } else {
        int pos = 0;
        const int end = m_columns ? client.right : client.bottom;
        for (int i = m_columns ? s.leftColumn : s.topRow; i < count; ++i) {
            const int size = m_columns ? s.ColumnWidth(i) : s.RowHeight(i);
            // Hidden items take no room and draw no border.
            if (size <= 0) continue;
            // One pixel is left free at the bottom, or at the right for rows, for the black line
            // drawn at the end.
            const RECT r = m_columns ? RECT{pos, 0, pos + size, client.bottom - 1}
                                     : RECT{0, pos, client.right - 1, pos + size};
            // A row of -1 asks for a column heading, a column of -1 for a row heading.
            m_grid->GetDisplayCell(m_columns ? i : -1, m_columns ? -1 : i, &m_display);
            RECT inner;
            m_grid->DrawCellBorder(dc, &r, &inner, m_display.m_border);
            if (s.font) SelectObject(dc, s.font);
            m_grid->GetCellType(m_display.m_cellTypeId)->Draw(dc, &inner, &m_display, FALSE, FALSE);
            pos += size;
            if (pos > end) break;
        }
        FillWith(dc, m_columns ? RECT{pos, 0, client.right, client.bottom} : RECT{0, pos, client.right, client.bottom},
                 background);
    }
    if (m_columns)
        BlackLine(dc, 0, client.bottom - 1, client.right, client.bottom - 1);
    else
        BlackLine(dc, client.right - 1, 0, client.right - 1, client.bottom);
    EndPaint(Handle(), &ps);
}

// Takes item sizes off the position until it turns negative. With widths 50 and 80, x = 60 leaves
// 10 and then -70, so the second column is hit. An item of size 0 cannot be hit, and a position
// past the last item gives -1.
int CGridHeader::ItemAt(POINT p) const {
    const CGridSettings& s = *m_settings;
    int rest = m_columns ? p.x : p.y;
    const int count = m_columns ? s.columnCount : s.rowCount;
    for (int i = m_columns ? s.leftColumn : s.topRow; i < count; ++i) {
        rest -= m_columns ? s.ColumnWidth(i) : s.RowHeight(i);
        if (rest < 0) return i;
    }
    return -1;
}

// Looks for an item boundary near the mouse and, if the grid allows sizing there, prepares a drag.
// The button press does not search again but relies on the state left by the last mouse move.
void CGridHeader::ZoneSearch(POINT p) {
    const CGridSettings& s = *m_settings;
    const int count = m_columns ? s.columnCount : s.rowCount;
    const int at = m_columns ? p.x : p.y;
    auto size = [&](int i) { return m_columns ? s.ColumnWidth(i) : s.RowHeight(i); };
    int found = -1;
    if (count > 0) {
        int edge = 0;
        for (int i = m_columns ? s.leftColumn : s.topRow; i < count; ++i) {
            edge += size(i);
            if (!m_columns && edge >= at + 3) break;  // rows: the first edge well below ends the search
            // A boundary at 100 catches positions 98 to 102. The item that ends there is the one
            // sized, not the one that begins there.
            if (at > edge - 3 && at < edge + 3) {
                found = i;
                // A boundary shared with columns (rows) narrower than 3
                // pixels sizes the last of them, so hidden ones can grow.
                if (m_columns || !s.uniformRowHeight)
                    while (found + 1 < count && size(found + 1) < 3) ++found;
                break;
            }
            if (m_columns && edge >= at + 3) break;
        }
    }
    if (found >= 0 && (m_columns ? m_grid->OnQueryColumnSize(found) : m_grid->OnQueryRowSize(found))) {
        SetCursor(LoadCursor(nullptr, m_columns ? IDC_SIZEWE : IDC_SIZENS));
        m_zone = true;
        m_item = found;
        // DragTo works from this size and position, so a drag begun a pixel or two off the
        // boundary causes no jump.
        m_startSize = size(found);
        m_startPos = at;
        return;
    }
    if (m_zone) {
        m_zone = false;
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
    }
}

// Applies the mouse position to the dragged item's size. It writes into the settings directly, so
// scroll limits and bars stay as they are until EndDrag.
void CGridHeader::DragTo(POINT p) {
    CGridSettings& s = *m_settings;
    const int at = m_columns ? p.x : p.y;
    if (m_columns) {
        // A column of 80 grabbed at 200 becomes 110 when the mouse is at 230.
        int width = std::max(0, m_startSize + at - m_startPos);
        m_grid->OnColumnSizing(m_item, &width);
        // The notification may have taken the column away.
        if (m_item < 0 || static_cast<size_t>(m_item) >= s.columnWidths.size()) {
            AbandonDrag();
            return;
        }
        width = std::max(0, width);
        // Without a change the repaint is skipped.
        if (width == s.ColumnWidth(m_item)) return;
        s.columnWidths[static_cast<size_t>(m_item)] = width;
    } else if (s.uniformRowHeight) {
        // With one height for all rows, the mouse position is shared among the rows from the top
        // one to the dragged one. With top row 10, row 12 and position 90, each of the 3 rows gets
        // 30.
        const int rows = std::max(1, m_item - s.topRow + 1);
        // The mouse cannot make uniform rows lower than 4 pixels, but the notification below may.
        int height = std::max(4, at / rows);
        m_grid->OnRowSizing(m_item, &height);
        height = std::max(0, height);
        if (height == s.defaultRowHeight) return;
        s.defaultRowHeight = height;
    } else {
        int height = std::max(0, m_startSize + at - m_startPos);
        m_grid->OnRowSizing(m_item, &height);
        if (m_item < 0 || static_cast<size_t>(m_item) >= s.rowHeights.size()) {
            AbandonDrag();
            return;
        }
        height = std::max(0, height);
        if (height == s.RowHeight(m_item)) return;
        s.rowHeights[static_cast<size_t>(m_item)] = height;
    }
    Repaint();
    // In mode 2 the cells follow during the drag; otherwise they change when EndDrag redraws the
    // grid.
    if (s.headingSizingMode == 2) Show(m_grid->CellArea().Handle());
}

// Releasing the capture sends WM_CAPTURECHANGED, whose handler calls EndDrag because m_sizing is
// still set. Without the capture no such message comes, so EndDrag is called directly.
void CGridHeader::AbandonDrag() {
    m_zone = false;
    if (GetCapture() == Handle())
        ReleaseCapture();  // ends the drag
    else
        EndDrag();
}

void CGridHeader::EndDrag() {
    CGridSettings& s = *m_settings;
    // Must come first: releasing the capture at the end sends WM_CAPTURECHANGED, which would
    // otherwise end the drag a second time.
    m_sizing = false;
    if (m_columns) {
        m_grid->RecalcMaxLeftColumn();
        m_grid->RedrawAll();
        int width = s.ColumnWidth(m_item);
        m_grid->OnColumnSized(m_item, &width);
        // OnColumnSized may have replaced the width. SetColumnWidth rejects a column that no
        // longer exists.
        if (width >= 0 && width != s.ColumnWidth(m_item)) m_grid->SetColumnWidth(m_item, width);
    } else {
        // The row dragged may be gone (a sizing notification took it away).
        const bool own = m_item >= 0 && static_cast<size_t>(m_item) < s.rowHeights.size();
        if (s.uniformRowHeight || own) {
            int* target = s.uniformRowHeight ? &s.defaultRowHeight : &s.rowHeights[static_cast<size_t>(m_item)];
            int height = *target;
            m_grid->OnRowSized(m_item, &height);
            *target = std::max(0, height);
        }
        // The limit is computed after OnRowSized, because it depends on the final height.
        m_grid->RecalcMaxTopRow();
        m_grid->RedrawAll();
    }
    if (GetCapture() == Handle()) ReleaseCapture();
}

LRESULT CGridHeader::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The coordinates are signed, as a captured mouse can be left of or above the window. For
    // messages other than mouse messages p has no meaning and is not used.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const int section = m_columns ? 2 : 3;
    switch (msg) {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_MOUSEMOVE:
        if (m_sizing)
            DragTo(p);
        else
            ZoneSearch(p);
        return 0;
    case WM_SETCURSOR:
        SetCursor(LoadCursor(nullptr, m_zone ? (m_columns ? IDC_SIZEWE : IDC_SIZENS) : IDC_ARROW));
        return TRUE;
    case WM_LBUTTONDOWN:
        if (m_zone) {
            m_sizing = true;
            // With the capture, moves outside the narrow heading still reach the drag, and so does
            // the release of the button.
            SetCapture(Handle());
            if (GetFocus() != m_grid->CellArea().Handle()) SetFocus(m_grid->CellArea().Handle());
        } else if (m_columns) {
            m_grid->OnColumnHeaderClick(ItemAt(p), 1);
        } else {
            m_grid->OnRowHeaderClick(ItemAt(p), 1);
        }
        return 0;
    case WM_LBUTTONUP:
        if (m_sizing) {
            EndDrag();
            return 0;
        }
        if (m_columns)
            m_grid->OnColumnHeaderClick(ItemAt(p), 0);
        else
            m_grid->OnRowHeaderClick(ItemAt(p), 0);
        if (GetCapture() == Handle()) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so no button release may arrive here. The drag ends
        // with the size reached so far.
        if (m_sizing && reinterpret_cast<HWND>(lParam) != Handle()) EndDrag();
        return 0;
    case WM_LBUTTONDBLCLK:
        if (!m_zone) {
            if (m_columns)
                m_grid->OnColumnHeaderDblClick(ItemAt(p));
            else
                m_grid->OnRowHeaderDblClick(ItemAt(p));
        }
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        if (m_zone) return 0;
        const int down = msg == WM_RBUTTONDOWN ? 1 : 0;
        const int item = ItemAt(p);
        if (m_columns)
            m_grid->OnColumnHeaderRightClick(item, down);
        else
            m_grid->OnRowHeaderRightClick(item, down);
        const int column = m_columns ? item : -1, row = m_columns ? -1 : item;
        // The menu opens on the press. The call returns after the menu has closed, and
        // m_menuColumn and m_menuRow are meant for the WM_COMMAND sent during it.
        if (down) OfferPopupMenu(m_grid, Handle(), column, row, section, p, &m_menuColumn, &m_menuRow);
        return 0;
    }
    case WM_COMMAND:
        // Arrives from OfferPopupMenu while the menu's target is still stored.
        if (LOWORD(wParam) >= 1000) m_grid->OnMenuCommand(m_menuColumn, m_menuRow, section, LOWORD(wParam));
        return 0;
    default:
        return WindowObject::WindowProc(msg, wParam, lParam);
    }
}

// ---- Corner button ----

void CGridCornerButton::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    RECT client;
    GetClientRect(Handle(), &client);
    m_grid->OnGetDefaultColor(dc, 4);
    CGridCell cell;
    m_grid->GetDisplayCell(-1, -1, &cell);
    // Leaves one pixel at the right and bottom for the black lines below.
    const RECT r{0, 0, client.right - 1, client.bottom - 1};
    RECT inner;
    m_grid->DrawCellBorder(dc, &r, &inner, cell.m_border);
    if (m_settings->font) SelectObject(dc, m_settings->font);
    m_grid->GetCellType(cell.m_cellTypeId)->Draw(dc, &inner, &cell, FALSE, FALSE);
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 0, client.bottom - 1, nullptr);
    LineTo(dc, client.right - 1, client.bottom - 1);
    // Ends at -1 because LineTo leaves out its end point; the pixel in the top row would otherwise
    // be missing.
    LineTo(dc, client.right - 1, -1);
    SelectObject(dc, old);
    EndPaint(Handle(), &ps);
}

HCURSOR CGridCornerButton::ZoneCursor() const {
    if (!m_zone) return LoadCursor(nullptr, IDC_ARROW);
    if (m_dragHeight && m_dragWidth) return LoadCursor(nullptr, IDC_SIZENWSE);
    return LoadCursor(nullptr, m_dragHeight ? IDC_SIZENS : IDC_SIZEWE);
}

// Near the bottom edge the drag changes the height of the column headings, near the right edge the
// width of the row headings, and near both the two together.
void CGridCornerButton::ZoneSearch(POINT p) {
    RECT client;
    GetClientRect(Handle(), &client);
    // With a height of 20, the bottom zone covers y 16 to 19, while the zone for both directions
    // starts at 13 and is easier to hit.
    const bool nearBottom = p.y > client.bottom - 5, nearRight = p.x > client.right - 5;
    const bool nearBoth = p.y > client.bottom - 8 && p.x > client.right - 8;
    m_dragHeight = m_dragWidth = false;
    // If either direction is refused, the tests below can still offer the other one alone.
    if (nearBoth && m_grid->OnQueryHeadingHeightSize() && m_grid->OnQueryHeadingWidthSize()) {
        m_dragHeight = m_dragWidth = true;
    } else if (nearBottom && m_grid->OnQueryHeadingHeightSize()) {
        m_dragHeight = true;
    } else if (nearRight && m_grid->OnQueryHeadingWidthSize()) {
        m_dragWidth = true;
    }
    if (m_dragHeight || m_dragWidth) {
        m_zone = true;
        SetCursor(ZoneCursor());
    } else if (m_zone) {
        m_zone = false;
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
    }
}

void CGridCornerButton::DragTo(POINT p) {
    // The headings never grow past the grid itself.
    RECT grid;
    GetClientRect(m_grid->Handle(), &grid);
    // The corner starts at the grid's top left, so the mouse position in it is directly the new
    // heading size and no start position is needed.
    const int height = std::clamp<int>(p.y, 0, grid.bottom);
    const int width = std::clamp<int>(p.x, 0, grid.right);
    m_grid->SetRedraw(FALSE);
    if (m_dragHeight && height != m_settings->columnHeadingHeight) m_grid->SetColumnHeadingHeight(height);
    if (m_dragWidth && width != m_settings->rowHeaderWidth) m_grid->SetRowHeaderWidth(width);
    // Invalidates all parts once both sizes are set; the loop below then paints the listed ones at
    // once.
    m_grid->SetRedraw(TRUE);
    for (HWND h : {Handle(), m_grid->ColumnHeader().Handle(), m_grid->RowHeader().Handle(),
                   m_grid->CellArea().Handle()})
        UpdateWindow(h);
}

LRESULT CGridCornerButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_MOUSEMOVE:
        if (m_sizing)
            DragTo(p);
        else
            ZoneSearch(p);
        return 0;
    case WM_SETCURSOR:
        SetCursor(ZoneCursor());
        return TRUE;
    case WM_LBUTTONDOWN:
        if (m_zone) {
            m_sizing = true;
            SetCapture(Handle());
            if (GetFocus() != m_grid->CellArea().Handle()) SetFocus(m_grid->CellArea().Handle());
        } else {
            m_grid->OnCornerClick(1);
        }
        return 0;
    case WM_LBUTTONUP:
        if (m_sizing) {
            // Cleared before the capture is released below, so the WM_CAPTURECHANGED that follows
            // does nothing more.
            m_sizing = false;
            m_grid->UpdateChildren();
        } else {
            m_grid->OnCornerClick(0);
        }
        if (GetCapture() == Handle()) ReleaseCapture();
        return 0;
    case WM_CAPTURECHANGED:
        if (m_sizing && reinterpret_cast<HWND>(lParam) != Handle()) {
            m_sizing = false;
            m_grid->UpdateChildren();
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        m_grid->OnCornerDblClick();
        return 0;
    case WM_RBUTTONDOWN:
        m_grid->OnCornerRightClick(1);
        {
            // The corner has no column or row to remember, so the target goes into locals, and
            // WM_COMMAND below passes -1 for both.
            int column = -1, row = -1;
            OfferPopupMenu(m_grid, Handle(), -1, -1, 4, p, &column, &row);
        }
        return 0;
    case WM_RBUTTONUP:
        m_grid->OnCornerRightClick(0);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) >= 1000) m_grid->OnMenuCommand(-1, -1, 4, LOWORD(wParam));
        return 0;
    default:
        return WindowObject::WindowProc(msg, wParam, lParam);
    }
}
