// The cell area: painting marked cells, scrolling pixels, and turning keys
// and the mouse into moves of the current cell.
#include <algorithm>
#include <cstdlib>

#include "grid/grid.h"
#include "popup_menu.h"

using namespace win;

namespace {

constexpr UINT_PTR kDragTimer = 1;
// About 20 steps a second while the pointer rests outside the cells.
constexpr UINT kDragIntervalMs = 50;

}  // namespace

CGridCellArea::CGridCellArea() = default;

// Both ends are inclusive. Ranges may overlap or reach past the visible cells; DrawMarkedCells
// cuts them down.
void CGridCellArea::MarkRange(int c0, int r0, int c1, int r1) { m_marked.push_back({c0, r0, c1, r1}); }

// Looked up anew on each call, so the answer follows whatever the current cell record holds at
// that moment.
CGridCellType* CGridCellArea::CurrentType() {
    return m_grid->GetCellType(m_settings->currentCellRecord.m_cellTypeId);
}

void CGridCellArea::DrawCell(HDC dc, int column, int row, const RECT& rect) {
    const CGridSettings& s = *m_settings;
    // m_display is scratch space shared with the hover code in OnMouseMove, valid only until the
    // next cell is fetched into it.
    m_grid->GetDisplayCell(column, row, &m_display);
    const bool current = column == s.currentColumn && row == s.currentRow;
    // The current cell is left out of the row highlight; its type gets the current flag instead
    // and decides the colours from the settings.
    const bool selected = s.rowHighlight && row == s.currentRow && column != s.currentColumn;
    RECT inner;
    m_grid->DrawCellBorder(dc, &rect, &inner, m_display.m_border);
    if (s.font) SelectObject(dc, s.font);
    m_grid->GetCellType(m_display.m_cellTypeId)->Draw(dc, &inner, &m_display, selected, current);
    // Two nested frames make a 2 pixel border. DrawFocusRect inverts pixels, so a second draw on
    // the same place would erase it; here the cell has just been repainted.
    if (current && (s.currentCellStyle & 1) && m_hasFocus) {
        DrawFocusRect(dc, &inner);
        InflateRect(&inner, -1, -1);
        DrawFocusRect(dc, &inner);
    }
}

// Takes the box around all marks, cuts it to the existing cells from the top left visible one on,
// and walks it row by row, painting the marked cells and the empty space past the last column and
// row. The list is empty afterwards.
void CGridCellArea::DrawMarkedCells(HDC dc) {
    // Painting may call back into the grid (OnPastLastRow), which may ask
    // for drawing again: the outer pass draws for both.
    if (m_drawing) return;
    m_drawing = true;
    const CGridSettings& s = *m_settings;
    m_grid->OnGetDefaultColor(dc, 1);
    // With redraw off the marks are dropped, not kept for later, so whoever turns it on again has
    // to ask for a new paint.
    if (!s.redraw || m_marked.empty() || s.rowCount == 0 || s.columnCount == 0) {
        m_marked.clear();
        m_drawing = false;
        return;
    }
    // The box only bounds the walk; each cell is still tested against the marks. Marks on cells
    // (0,0) and (5,9) give a box of 60 cells, of which two are painted.
    Range box = m_marked.front();
    for (const Range& r : m_marked) {
        box.c0 = std::min(box.c0, r.c0);
        box.r0 = std::min(box.r0, r.r0);
        box.c1 = std::max(box.c1, r.c1);
        box.r1 = std::max(box.r1, r.r1);
    }
    box.c0 = std::max(box.c0, s.leftColumn);
    box.r0 = std::max(box.r0, s.topRow);
    box.c1 = std::min(box.c1, s.columnCount - 1);
    box.r1 = std::min(box.r1, s.rowCount - 1);
    RECT client;
    GetClientRect(Handle(), &client);
    HBRUSH background = CreateSolidBrush(s.defaultCell.m_backColor);
    RECT start;
    if (box.c0 <= box.c1 && box.r0 <= box.r1 && m_grid->GetCellRect(box.c0, box.r0, &start) == 0) {
        bool drawAll = false;
        int y = start.top;
        int r = box.r0;
        for (; r <= box.r1; ++r) {
            const int h = s.RowHeight(r);
            // A height or width of 0 hides a row or column; it takes no pixels and is not drawn.
            if (h == 0) continue;
            int x = start.left;
            int c = box.c0;
            for (; c <= box.c1; ++c) {
                const int w = s.ColumnWidth(c);
                if (w == 0) continue;
                bool marked = drawAll;
                for (const Range& m : m_marked)
                    if (!marked && c >= m.c0 && c <= m.c1 && r >= m.r0 && r <= m.r1) marked = true;
                if (marked) DrawCell(dc, c, r, RECT{x, y, x + w, y + h});
                x += w;
                // Leaving early keeps c at or below box.c1, which tells the fill below that the
                // last column was not passed.
                if (x >= client.right) break;
            }
            if (c > box.c1 && box.c1 == s.columnCount - 1 && x < client.right) {
                const RECT rest{x, y, client.right, y + h};
                FillRect(dc, &rest, background);
            }
            y += h;
            // The flag keeps a nested pass from asking again. The settings are held by reference,
            // so the row count read after the call is the new one.
            if (r == s.rowCount - 1 && !m_inRowCheck) {
                // The row after the last is asked for; an answer may add rows.
                m_inRowCheck = true;
                const int before = s.rowCount;
                m_grid->RowCheck(r + 1);
                m_inRowCheck = false;
                if (s.rowCount > before) {
                    // The walk grows by one row per answer: with 10 rows and box.r1 at 9, one
                    // added row moves it to 10, and once that row is painted the grid is asked for
                    // row 11.
                    box.r1 = std::min(box.r1 + 1, s.rowCount - 1);
                    // The new rows were in no mark, so from here on every cell walked is painted.
                    drawAll = true;
                }
            }
            // Leaving here skips the increment of r, so the fill under the rows runs only after
            // the last row was really passed.
            if (y >= client.bottom) break;
        }
        if (r > s.rowCount - 1 && y < client.bottom) {
            const RECT below{0, y, client.right, client.bottom};
            FillRect(dc, &below, background);
        }
    }
    DeleteObject(background);
    m_marked.clear();
    m_drawing = false;
}

// Paints at once instead of waiting for WM_PAINT. Called from within a drawing pass, it only adds
// its mark to the list of that pass.
void CGridCellArea::RedrawRange(int c0, int r0, int c1, int r1) {
    if (!Handle()) return;
    MarkRange(c0, r0, c1, r1);
    HDC dc = GetDC(Handle());
    if (m_settings->font) SelectObject(dc, m_settings->font);
    DrawMarkedCells(dc);
    ReleaseDC(Handle(), dc);
}

void CGridCellArea::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle(), &ps);
    const CGridSettings& s = *m_settings;
    RECT client;
    GetClientRect(Handle(), &client);
    // DrawMarkedCells paints nothing for an empty grid, so the background is filled here.
    if (s.rowCount == 0 || s.columnCount == 0) {
        HBRUSH background = CreateSolidBrush(s.defaultCell.m_backColor);
        FillRect(dc, &client, background);
        DeleteObject(background);
    } else {
        if (s.font) SelectObject(dc, s.font);
        RECT box;
        GetClipBox(dc, &box);
        int column, row;
        // Only the top left corner of the invalid area is looked up. Marking on to the last cell
        // is cheap, since drawing stops at the window edge and the device context clips the rest.
        // If the corner lies on no cell, everything visible is marked.
        if (m_grid->CellFromPoint(box.left, box.top, column, row, nullptr) == 0)
            MarkRange(column, row, s.columnCount - 1, s.rowCount - 1);
        else
            MarkRange(s.leftColumn, s.topRow, s.columnCount - 1, s.rowCount - 1);
        DrawMarkedCells(dc);
    }
    EndPaint(Handle(), &ps);
}

// Brings the window from the previous position to the current one: moves the pixels that stay
// visible, marks the strips uncovered and the cells whose look changed, then draws. The previous
// values in the settings must still hold the old state when this is called.
void CGridCellArea::Update() {
    if (!Handle()) return;
    const CGridSettings& s = *m_settings;
    if (s.topRow < 0 || s.leftColumn < 0) {
        InvalidateRect(Handle(), nullptr, TRUE);
        return;
    }
    RECT client;
    GetClientRect(Handle(), &client);
    const int height = client.bottom, width = client.right;
    // The pixels the rows and columns moved by; sums stop once they pass
    // the window, which is all that matters.
    auto span = [](int from, int to, int limit, auto size) {
        long long sum = 0;
        for (int i = from; i < to && sum <= limit; ++i) sum += size(i);
        return sum;
    };
    const auto rowHeight = [&](int i) { return s.RowHeight(i); };
    const auto columnWidth = [&](int i) { return s.ColumnWidth(i); };
    long long dy = 0, dx = 0;
    // Scrolling down moves the pixels up, hence the minus: from top row 2 to 5 with rows of 20
    // pixels, dy is -60.
    if (s.topRow > s.previousTopRow) dy = -span(s.previousTopRow, s.topRow, height, rowHeight);
    else if (s.topRow < s.previousTopRow) dy = span(s.topRow, s.previousTopRow, height, rowHeight);
    if (s.leftColumn > s.previousLeftColumn) dx = -span(s.previousLeftColumn, s.leftColumn, width, columnWidth);
    else if (s.leftColumn < s.previousLeftColumn) dx = span(s.leftColumn, s.previousLeftColumn, width, columnWidth);
    // Nothing on screen can be reused after such a jump. The full repaint covers the pending
    // marks, so they are dropped.
    if (std::llabs(dy) > height || std::llabs(dx) > width) {
        m_marked.clear();
        InvalidateRect(Handle(), nullptr, FALSE);
        return;
    }
    const int lastColumn = s.columnCount - 1, lastRow = s.rowCount - 1;
    int column, row;
    if (dy < 0) {
        // With a height of 400 and dy at -60, the strip from y 340 down is uncovered. The row
        // found there may be cut by the edge and is painted whole. If no cell lies there, marking
        // the last row still gets the space under it filled.
        const int y = height + static_cast<int>(dy);
        const int first = m_grid->CellFromPoint(1, y, column, row, nullptr) == 0 ? row : lastRow;
        MarkRange(s.leftColumn, first, lastColumn, lastRow);
    } else if (dy > 0) {
        // The strip at the top ends at y equal to dy; the row found there and one more are
        // included.
        const int last = m_grid->CellFromPoint(1, static_cast<int>(dy), column, row, nullptr) == 0 ? row + 1 : lastRow;
        MarkRange(s.leftColumn, s.topRow, lastColumn, last);
    }
    if (dx < 0) {
        const int x = width + static_cast<int>(dx);
        const int first = m_grid->CellFromPoint(x, 1, column, row, nullptr) == 0 ? column : lastColumn;
        MarkRange(first, s.topRow, lastColumn, lastRow);
    } else if (dx > 0) {
        const int last = m_grid->CellFromPoint(static_cast<int>(dx), 1, column, row, nullptr) == 0 ? column + 1
                                                                                                   : lastColumn;
        MarkRange(s.leftColumn, s.topRow, last, lastRow);
    }
    const bool scrolled = dx != 0 || dy != 0;
    if (scrolled) {
        HDC dc = GetDC(Handle());
        // The pixels have to move before anything is drawn, or the freshly painted cells would be
        // shifted along with the old ones.
        ScrollDC(dc, static_cast<int>(dx), static_cast<int>(dy), &client, &client, nullptr, nullptr);
        ReleaseDC(Handle(), dc);
    }
    const bool rowMoved = s.currentRow != s.previousRow;
    const bool columnMoved = s.currentColumn != s.previousColumn;
    if (!rowMoved && !columnMoved) {
        // Even without a move the current cell is repainted, so a change in its content or look
        // shows.
        MarkRange(s.currentColumn, s.currentRow, s.currentColumn, s.currentRow);
    } else {
        // With the row highlight a move changes the colours across the old and the new row;
        // without it only the two cells differ.
        if (s.rowHighlight) {
            MarkRange(s.leftColumn, s.previousRow, lastColumn, s.previousRow);
            MarkRange(s.leftColumn, s.currentRow, lastColumn, s.currentRow);
        } else {
            MarkRange(s.previousColumn, s.previousRow, s.previousColumn, s.previousRow);
            MarkRange(s.currentColumn, s.currentRow, s.currentColumn, s.currentRow);
        }
        if (scrolled) {
            // After a scroll the repaint reaches from the old position to the edge where new cells
            // came in.
            if (dy < 0) MarkRange(s.leftColumn, s.previousRow, lastColumn, lastRow);
            if (dy > 0) MarkRange(s.leftColumn, s.topRow, lastColumn, s.previousRow);
            if (dx < 0) MarkRange(s.previousColumn, s.topRow, lastColumn, lastRow);
            if (dx > 0) MarkRange(s.leftColumn, s.topRow, s.previousColumn, lastRow);
        }
    }
    HDC dc = GetDC(Handle());
    if (s.font) SelectObject(dc, s.font);
    DrawMarkedCells(dc);
    ReleaseDC(Handle(), dc);
}

// ---- Input ----

void CGridCellArea::OnKeyDown(UINT key) {
    // The cell type sees the key first, then the grid, and either may change it through the
    // pointer. The switch acts on what is left. The answer itself does not stop a move; only a
    // changed key does.
    const int answer = CurrentType()->OnKeyDown(&key);
    m_grid->OnCellKeyDown(&key, answer);
    const bool control = GetKeyState(VK_CONTROL) < 0;
    switch (static_cast<int>(key)) {
    case VK_LEFT: m_grid->MoveCurrentColumn(0); break;
    case VK_RIGHT: m_grid->MoveCurrentColumn(1); break;
    case VK_UP: m_grid->MoveCurrentRow(0); break;
    case VK_DOWN: m_grid->MoveCurrentRow(1); break;
    case VK_PRIOR: m_grid->MoveCurrentRow(2); break;
    case VK_NEXT: m_grid->MoveCurrentRow(3); break;
    // With Ctrl, Home and End jump among the rows, without it among the columns.
    case VK_HOME: control ? m_grid->MoveCurrentRow(4) : m_grid->MoveCurrentColumn(4); break;
    case VK_END: control ? m_grid->MoveCurrentRow(5) : m_grid->MoveCurrentColumn(5); break;
    default: break;
    }
}

void CGridCellArea::OnChar(UINT character) {
    const int answer = CurrentType()->OnChar(&character);
    m_grid->OnCellChar(&character, answer);
}

void CGridCellArea::OnButtonDown(POINT p) {
    int column, row;
    RECT cell{};
    if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
        m_grid->SetEnsureVisibleExtraRow(0);
        m_grid->GotoCell(column, row);
        m_grid->SetEnsureVisibleExtraRow(1);
        int answer = 0;
        // GotoCell may not end on the clicked cell. The type is asked only if it did, while the
        // grid hears of the click either way.
        if (column == m_settings->currentColumn && row == m_settings->currentRow) {
            CGridCellType* type = CurrentType();
            answer = type->OnClick(column, row, 1, &cell, &p);
            // A type that handles the press receives all mouse moves until the drag ends, in place
            // of the selection.
            if (answer == kGridHandled) m_captured = type;
        }
        m_grid->OnCellClick(column, row, 1, &cell, &p, answer);
    } else {
        // Column and row -1 tell the grid that the click hit no cell.
        m_grid->OnCellClick(-1, -1, 1, &cell, &p, 0);
    }
    m_dragging = true;
    // With the capture, moves and the release arrive here even when the pointer leaves the window,
    // which scrolling by dragging depends on.
    SetCapture(Handle());
}

void CGridCellArea::OnButtonUp(POINT p) {
    int column, row;
    RECT cell{};
    // Ends the drag before any callback and before ReleaseCapture, whose WM_CAPTURECHANGED then
    // finds nothing left to end.
    EndDrag();
    if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
        m_grid->GotoCell(column, row);
        if (m_grid->EnsureCurrentVisible()) m_grid->ApplyCurrent();
        int answer = 0;
        if (column == m_settings->currentColumn && row == m_settings->currentRow) {
            // The steps above may have scrolled the cells, so the rectangle is looked up again.
            m_grid->CellFromPoint(p.x, p.y, column, row, &cell);
            answer = CurrentType()->OnClick(column, row, 0, &cell, &p);
        }
        m_grid->OnCellClick(column, row, 0, &cell, &p, answer);
    } else {
        m_grid->OnCellClick(-1, -1, 0, &cell, &p, 0);
    }
    // A callback may have handed the mouse to another window; that capture must stay.
    if (GetCapture() == Handle()) ReleaseCapture();
}

// May run more than once for a drag: the flag makes sure the timer is killed only while it is set.
void CGridCellArea::EndDrag() {
    m_dragging = false;
    m_captured = nullptr;
    if (m_dragTimer) {
        KillTimer(Handle(), kDragTimer);
        m_dragTimer = false;
    }
}

// Works from the last point stored by OnMouseMove, since a timer message carries none. Both axes
// are handled, so beyond a corner the current cell moves diagonally.
void CGridCellArea::DragScrollStep() {
    const CGridSettings& s = *m_settings;
    const POINT p = m_dragPoint;
    if (p.x < 0) m_grid->MoveCurrentColumn(0);
    else if (p.x > s.cellAreaWidth) m_grid->MoveCurrentColumn(1);
    if (p.y < 0) m_grid->MoveCurrentRow(0);
    else if (p.y > s.cellAreaHeight) m_grid->MoveCurrentRow(1);
}

void CGridCellArea::OnMouseMove(POINT p) {
    const CGridSettings& s = *m_settings;
    int column, row;
    RECT cell{};
    if (m_dragging) {
        // The second argument is 1 during a drag and 0 when the pointer merely hovers.
        if (m_captured) {
            m_captured->OnMouseMove(&p, 1);
            return;
        }
        m_dragPoint = p;
        const bool outside = p.x < 0 || p.x > s.cellAreaWidth || p.y < 0 || p.y > s.cellAreaHeight;
        if (!outside) {
            if (m_dragTimer) {
                KillTimer(Handle(), kDragTimer);
                m_dragTimer = false;
            }
            if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
                m_grid->SetEnsureVisibleExtraRow(0);
                m_grid->GotoCell(column, row);
                m_grid->SetEnsureVisibleExtraRow(1);
            }
            return;
        }
        // Outside the cells the selection keeps moving while the pointer
        // rests there: one step now, then one per timer tick until the
        // pointer comes back, the button is released or the capture lost.
        DragScrollStep();
        // The flag is set only when the timer really started, so after a failure the next move
        // tries again. Each move outside makes a step too, on top of the ticks.
        if (!m_dragTimer && SetTimer(Handle(), kDragTimer, kDragIntervalMs, nullptr)) m_dragTimer = true;
        return;
    }
    // Hovering goes to the type of the cell under the pointer, not to that of the current cell.
    if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
        m_grid->GetDisplayCell(column, row, &m_display);
        m_grid->GetCellType(m_display.m_cellTypeId)->OnMouseMove(&p, 0);
    }
}

// No GotoCell is needed: Windows sends an ordinary press first, and that one has already tried to
// move here.
void CGridCellArea::OnDoubleClick(POINT p) {
    int column, row;
    RECT cell{};
    if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
        int answer = 0;
        if (column == m_settings->currentColumn && row == m_settings->currentRow)
            answer = CurrentType()->OnDblClick(column, row, &cell, &p);
        m_grid->OnCellDblClick(column, row, &cell, &p, answer);
    } else {
        m_grid->OnCellDblClick(-1, -1, &cell, &p, 0);
    }
}

void CGridCellArea::OnRightButton(POINT p, int down) {
    int column, row;
    RECT cell{};
    if (m_grid->CellFromPoint(p.x, p.y, column, row, &cell) == 0) {
        m_grid->GotoCell(column, row);
        int answer = 0;
        if (column == m_settings->currentColumn && row == m_settings->currentRow)
            answer = CurrentType()->OnRightClick(column, row, down, &cell, &p);
        m_grid->OnCellRightClick(column, row, down, &cell, &p, answer);
    } else {
        // The menu below is offered for clicks beside the cells as well, and -1 tells it that
        // there is no cell.
        column = row = -1;
        m_grid->OnCellRightClick(-1, -1, down, &cell, &p, 0);
    }
    // The cell is remembered because the chosen command arrives later as WM_COMMAND, without a
    // position.
    if (down) OfferPopupMenu(m_grid, Handle(), column, row, 1, p, &m_menuColumn, &m_menuRow);
}

LRESULT CGridCellArea::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The macros keep the sign: during a capture, points left of or above the window are negative.
    // Only the mouse messages use p.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_SIZE:
        GetClientRect(Handle(), &m_client);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The flag must change before the redraw, because DrawCell reads it to decide on the focus
        // frame.
        m_hasFocus = msg == WM_SETFOCUS;
        m_grid->RedrawCell(m_settings->currentColumn, m_settings->currentRow);
        return 0;
    case WM_MOUSEACTIVATE:
        SetFocus(Handle());
        // The click is not swallowed, so the one that brings the focus also selects a cell.
        return MA_ACTIVATE;
    case WM_GETDLGCODE:
        // Tab and Enter are left to the dialog for moving on and for its default button; all other
        // keys come to the grid.
        if (GetKeyState(VK_TAB) < 0) return 0;
        return GetKeyState(VK_RETURN) < 0 ? 0 : DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam));
        return 0;
    case WM_CHAR:
        OnChar(static_cast<UINT>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        OnButtonDown(p);
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp(p);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(p);
        return 0;
    case WM_LBUTTONDBLCLK:
        OnDoubleClick(p);
        return 0;
    case WM_RBUTTONDOWN:
        OnRightButton(p, 1);
        return 0;
    case WM_RBUTTONUP:
        OnRightButton(p, 0);
        return 0;
    case WM_TIMER:
        // A tick already waiting in the queue can arrive after KillTimer, hence the test for a
        // running drag.
        if (wParam == kDragTimer && m_dragging) DragScrollStep();
        return 0;
    case WM_CAPTURECHANGED:
        // Whoever took the mouse ends the drag.
        if (m_dragging && reinterpret_cast<HWND>(lParam) != Handle()) EndDrag();
        return 0;
    case WM_COMMAND:
        // Ids below 1000 are ignored here; the others go to the grid with the cell the menu was
        // opened on.
        if (LOWORD(wParam) >= 1000) m_grid->OnMenuCommand(m_menuColumn, m_menuRow, 1, LOWORD(wParam));
        return 0;
    default:
        return WindowObject::WindowProc(msg, wParam, lParam);
    }
}
