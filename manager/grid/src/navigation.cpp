// The current cell, scrolling, and the checks and notifications around them.
#include <algorithm>
#include <cstdlib>

#include "grid/grid.h"

using namespace win;

// Moves the current cell and the first row and column shown. A request passes a range check, which
// for rows may first ask the data source for more, then OnQueryMoveCell or OnQueryScroll, which
// can refuse it. Only then is the new value written to m_settings and ApplyCurrent run, which
// compares it with the previous values to decide what to announce. Results are 0 for done, 1 for a
// target not accepted, 2 for refused and 3 for an unknown move code.
int CGridWnd::RowCheck(int r) {
    CGridSettings& s = m_settings;
    if (r == s.currentRow) return 1;
    if (r >= s.rowCount) {
        int added = 0;
        m_dataSource->RequestRows(s.rowCount, r - s.rowCount + 1, &added);
        OnPastLastRow(s.rowCount, r - s.rowCount + 1, added);
        return r >= s.rowCount ? 1 : 0;
    }
    if (r < 0) {
        OnBeforeFirstRow(s.rowCount, r);
        return 1;
    }
    return 0;
}

// Returns 1 when t cannot be used, which includes the row already on top. With 50 rows and
// maxTopRow 45, t = 47 asks for 2 rows from row 50 on. The limit is read again after both calls,
// so t passes only if they raised it to 47 or more.
int CGridWnd::TopRowCheck(int t) {
    CGridSettings& s = m_settings;
    if (t == s.topRow) return 1;
    if (t > s.maxTopRow) {
        int added = 0;
        m_dataSource->RequestRows(s.rowCount, t - s.maxTopRow, &added);
        OnPastLastRow(s.rowCount, t - s.maxTopRow, added);
        return t > s.maxTopRow ? 1 : 0;
    }
    if (t < 0) {
        OnBeforeFirstRow(s.rowCount, t);
        return 1;
    }
    return 0;
}

// Pulls a row out of range to the nearest valid one instead of failing: with 50 rows and none
// added, 60 becomes 49. The outer max turns the -1 of an empty grid into 0.
int CGridWnd::SetCurrentRow(int r) {
    CGridSettings& s = m_settings;
    if (RowCheck(r) != 0) r = std::max(0, std::min(r, s.rowCount - 1));
    if (r == s.currentRow) return 0;
    if (!OnQueryMoveCell(s.currentColumn, s.currentRow, s.currentColumn, r)) return 2;
    s.currentRow = r;
    ApplyCurrent();
    return 0;
}

int CGridWnd::SetCurrentColumn(int c) {
    CGridSettings& s = m_settings;
    c = std::max(0, std::min(c, s.columnCount - 1));
    if (c == s.currentColumn) return 0;
    if (!OnQueryMoveCell(s.currentColumn, s.currentRow, c, s.currentRow)) return 2;
    s.currentColumn = c;
    ApplyCurrent();
    return 0;
}

// Rejects a bad target where SetCurrentRow would clamp it. The column is tested first so that a
// bad one never makes the data source fetch rows.
int CGridWnd::GotoCell(int c, int r) {
    CGridSettings& s = m_settings;
    if (c < 0 || c >= s.columnCount) return 1;
    // RowCheck also answers 1 for the current row, which is valid here because only the column may
    // change.
    if (RowCheck(r) == 1 && r != s.currentRow) return 1;
    if (c == s.currentColumn && r == s.currentRow) return 0;
    if (!OnQueryMoveCell(s.currentColumn, s.currentRow, c, r)) return 2;
    s.currentColumn = c;
    s.currentRow = r;
    ApplyCurrent();
    return 0;
}

// Uses up the area height from row i upwards, row i included. With height 100 and rows of 20, row
// 10 leads to row 5. A row taller than the area gives i itself.
int CGridWnd::PageUpTarget(int i) const {
    int h = m_settings.cellAreaHeight;
    while (i > 0) {
        h -= m_settings.RowHeight(i);
        if (h < 0) break;
        --i;
    }
    return i;
}

// The result may lie past the last row; SetCurrentRow then asks the data source for the missing
// rows and clamps if they do not come.
int CGridWnd::PageDownTarget(int i) const {
    int h = m_settings.cellAreaHeight;
    if (h < 1) return i;
    while (h > 0) {
        h -= m_settings.RowHeight(i);  // past the last row: the default height
        if (h < 0) break;
        ++i;
        // Rows of height 0 everywhere would never use up the height.
        if (m_settings.RowHeight(i) <= 0 && i >= m_settings.rowCount) break;
    }
    return i;
}

int CGridWnd::MoveCurrentRow(int code) {
    const CGridSettings& s = m_settings;
    switch (code) {
    case 0: return SetCurrentRow(s.currentRow - 1);
    // On the last row this is one past the end, so stepping down is also what requests one further
    // row.
    case 1: return SetCurrentRow(s.currentRow + 1);
    case 2: return SetCurrentRow(PageUpTarget(s.currentRow));
    case 3: return SetCurrentRow(PageDownTarget(s.currentRow));
    case 4: return SetCurrentRow(0);
    case 5: return SetCurrentRow(s.rowCount - 1);
    default: return 3;
    }
}

int CGridWnd::MoveCurrentColumn(int code) {
    const CGridSettings& s = m_settings;
    switch (code) {
    case 0: return SetCurrentColumn(s.currentColumn - 1);
    case 1: return SetCurrentColumn(s.currentColumn + 1);
    case 4: return SetCurrentColumn(0);
    case 5: return SetCurrentColumn(s.columnCount - 1);
    default: return 3;
    }
}

// A newTop that is already on top gives 1, without a query or ApplyCurrent.
int CGridWnd::ScrollTo(int newTop) {
    CGridSettings& s = m_settings;
    if (TopRowCheck(newTop) != 0) return 1;
    if (!OnQueryScroll(s.leftColumn, s.topRow, s.leftColumn, newTop)) return 2;
    s.topRow = newTop;
    ApplyCurrent();
    return 0;
}

int CGridWnd::ScrollRows(int code) {
    const CGridSettings& s = m_settings;
    switch (code) {
    case 0: return ScrollTo(s.topRow - 1);
    case 1: return ScrollTo(s.topRow + 1);
    case 2: return ScrollTo(PageUpTarget(s.topRow));
    case 3: {
        int i = s.topRow;
        int h = s.cellAreaHeight;
        // Stops at maxTopRow, so paging down requests no rows, while code 1 at the limit does.
        while (i < s.maxTopRow) {
            h -= s.RowHeight(i);
            if (h < 0) break;
            ++i;
        }
        return ScrollTo(i);
    }
    case 4: return ScrollTo(0);
    case 5: return ScrollTo(s.maxTopRow);
    default:
        ApplyCurrent();
        return 0;
    }
}

// Codes at the edge they move towards return 1 before any query. Paging counts the widths from
// leftColumn on, like PageUpTarget does with heights, and stays put when that column is wider than
// the area.
int CGridWnd::ScrollColumns(int code) {
    CGridSettings& s = m_settings;
    int target;
    switch (code) {
    case 0:
    case 2:
    case 4:
        if (s.leftColumn <= 0) return 1;
        if (code == 0) {
            target = s.leftColumn - 1;
        } else if (code == 4) {
            target = 0;
        } else {
            int i = s.leftColumn, w = s.cellAreaWidth;
            while (i > 0) {
                w -= s.ColumnWidth(i);
                if (w < 0) break;
                --i;
            }
            target = i;
        }
        break;
    case 1:
    case 3:
    case 5:
        if (s.leftColumn >= s.maxLeftColumn) return 1;
        if (code == 1) {
            target = s.leftColumn + 1;
        } else if (code == 5) {
            target = s.maxLeftColumn;
        } else {
            int i = s.leftColumn, w = s.cellAreaWidth;
            while (i < s.maxLeftColumn) {
                w -= s.ColumnWidth(i);
                if (w < 0) break;
                ++i;
            }
            target = i;
        }
        break;
    default:
        ApplyCurrent();
        return 0;
    }
    if (!OnQueryScroll(s.leftColumn, s.topRow, target, s.topRow)) return 2;
    s.leftColumn = target;
    ApplyCurrent();
    return 0;
}

int CGridWnd::SetTopRow(int row) { return ScrollTo(row); }

// Unlike ScrollTo, accepts the column already shown first and still asks OnQueryScroll.
int CGridWnd::SetLeftColumn(int column) {
    CGridSettings& s = m_settings;
    if (column < 0 || column > s.maxLeftColumn) return 1;
    if (!OnQueryScroll(s.leftColumn, s.topRow, column, s.topRow)) return 2;
    s.leftColumn = column;
    ApplyCurrent();
    return 0;
}

namespace {

// The first row (column) to show so that the current one is in view: at
// the bottom (right) edge, with `extra` more after it, when it lies after
// the first one shown; itself when it lies before, unless the window was
// scrolled away from a current one that did not move.
template <class Size>
int FirstShowing(int current, int first, int previous, int extra, int room, Size size) {
    if (current > first) {
        // The walk starts at current + extra - 1, so extra = 1 counts just the current one. With
        // room 100, sizes of 20 and current 12, it takes 12 down to 8 and returns 8.
        int i = current + extra;
        while (i > 0) {
            --i;
            room -= size(i);
            if (room < 0) {
                ++i;
                break;
            }
        }
        // Not even the current one, with what must follow it, fits: show it first.
        if (i > current) return current;
        // A smaller i means the current one is already in view, so nothing scrolls back.
        return i > first ? i : first;
    }
    if (current < first && current != previous) return std::max(0, current);
    return first;
}

}  // namespace

// Only writes topRow; the change is announced when ApplyCurrent compares it with previousTopRow.
bool CGridWnd::EnsureRowVisible() {
    CGridSettings& s = m_settings;
    if (s.rowCount == 0) return false;
    const int before = s.topRow;
    s.topRow = FirstShowing(s.currentRow, s.topRow, s.previousRow, m_extraRow, s.cellAreaHeight,
                            [&s](int r) { return s.RowHeight(r); });
    return s.topRow != before;
}

bool CGridWnd::EnsureColumnVisible() {
    CGridSettings& s = m_settings;
    if (s.columnCount == 0) return false;
    const int before = s.leftColumn;
    s.leftColumn = FirstShowing(s.currentColumn, s.leftColumn, s.previousColumn, 1, s.cellAreaWidth,
                                [&s](int c) { return s.ColumnWidth(c); });
    return s.leftColumn != before;
}

bool CGridWnd::EnsureCurrentVisible() {
    // Both calls run before the || so that a row scroll cannot skip the columns.
    const bool rows = EnsureRowVisible();
    const bool columns = EnsureColumnVisible();
    return rows || columns;
}

// Scrolls the new cell into view before the change notifications, so handlers already see the
// final topRow and leftColumn. A plain scroll leaves the current cell alone, even out of view.
void CGridWnd::ApplyCurrent() {
    CGridSettings& s = m_settings;
    const bool rowChanged = s.currentRow != s.previousRow;
    const bool columnChanged = s.currentColumn != s.previousColumn;
    if (rowChanged) {
        EnsureRowVisible();
        OnRowChanged(s.previousRow, s.currentRow);
    }
    if (columnChanged) {
        EnsureColumnVisible();
        OnColumnChanged(s.previousColumn, s.currentColumn);
    }
    if (rowChanged || columnChanged) OnCellChanged(s.previousColumn, s.currentColumn, s.previousRow, s.currentRow);
    if (s.topRow != s.previousTopRow) OnTopRowChanged(s.previousTopRow, s.topRow);
    if (s.leftColumn != s.previousLeftColumn) OnLeftColumnChanged(s.previousLeftColumn, s.leftColumn);
    if (rowChanged || columnChanged) {
        // currentCellRecord still holds the old cell here; it must lose the focus before
        // GetDisplayCell overwrites the record.
        GetCellType(s.currentCellRecord.m_cellTypeId)
            ->OnKillFocus(s.previousColumn, s.previousRow, &s.currentCellRecord);
        GetDisplayCell(s.currentColumn, s.currentRow, &s.currentCellRecord);
        GetCellType(s.currentCellRecord.m_cellTypeId)->OnSetFocus(s.currentColumn, s.currentRow, &s.currentCellRecord);
    }
    UpdateChildren();
    // Copied last: the scroll bars' Update compares against the previous values to see whether to
    // move the thumb.
    s.previousColumn = s.currentColumn;
    s.previousRow = s.currentRow;
    s.previousTopRow = s.topRow;
    s.previousLeftColumn = s.leftColumn;
}

// Returns 1 with column and row both -1 when no cell is hit. The rectangle is relative to the cell
// area.
int CGridWnd::CellFromPoint(int x, int y, int& column, int& row, RECT* cell) {
    const CGridSettings& s = m_settings;
    column = row = -1;
    if (x < 0 || x > s.cellAreaWidth || y < 0 || y > s.cellAreaHeight || s.rowCount == 0 || s.columnCount == 0)
        return 1;
    int c = s.leftColumn, left = 0, rest = x;
    for (; c < s.columnCount; ++c) {
        rest -= s.ColumnWidth(c);
        // A point on a boundary belongs to the next column: with widths of 100, x = 100 leaves
        // rest 0 and goes on. Columns of width 0 are passed over.
        if (rest < 0) break;
        left += s.ColumnWidth(c);
    }
    int r = s.topRow, top = 0;
    rest = y;
    for (; r < s.rowCount; ++r) {
        rest -= s.RowHeight(r);
        if (rest < 0) break;
        top += s.RowHeight(r);
    }
    if (c >= s.columnCount || r >= s.rowCount) return 1;
    column = c;
    row = r;
    if (cell) *cell = {left, top, left + s.ColumnWidth(c), top + s.RowHeight(r)};
    return 0;
}

// Works for cells scrolled out of view too: row 3 with topRow 5 and rows of 20 gets top -40.
int CGridWnd::GetCellRect(int column, int row, RECT* rect) {
    const CGridSettings& s = m_settings;
    if (!rect || column < 0 || column >= s.columnCount || row < 0 || row >= s.rowCount) return 1;
    long long left = 0, top = 0;
    if (column >= s.leftColumn)
        for (int c = s.leftColumn; c < column; ++c) left += s.ColumnWidth(c);
    else
        for (int c = column; c < s.leftColumn; ++c) left -= s.ColumnWidth(c);
    if (row >= s.topRow) {
        // One multiplication replaces a walk over what may be millions of rows.
        if (s.uniformRowHeight) top = static_cast<long long>(row - s.topRow) * s.defaultRowHeight;
        else
            for (int r = s.topRow; r < row; ++r) top += s.RowHeight(r);
    } else {
        if (s.uniformRowHeight) top = -static_cast<long long>(s.topRow - row) * s.defaultRowHeight;
        else
            for (int r = row; r < s.topRow; ++r) top -= s.RowHeight(r);
    }
    // Sums are kept in 64 bits and cut to ±1073741824 to fit a LONG. Each edge is cut on its own,
    // so a cell far outside can end up with no height or width.
    const auto clampLong = [](long long v) { return static_cast<LONG>(std::clamp<long long>(v, -0x40000000LL, 0x40000000LL)); };
    rect->left = clampLong(left);
    rect->top = clampLong(top);
    rect->right = clampLong(left + s.ColumnWidth(column));
    rect->bottom = clampLong(top + s.RowHeight(row));
    return 0;
}
