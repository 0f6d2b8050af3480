// The grid's scroll bars: range, page and position from the grid's state,
// and the user's scroll actions turned into scrolling.
#include "grid/grid.h"

using namespace win;

namespace {

// Keeps two scroll bar controls in step with the grid. Update sends the range when the largest top
// row or left column changes, and the position when the grid has scrolled; OnScroll goes the other
// way and calls the grid's scroll methods. Attach has to come first, and without a bar window
// Update does nothing. Long row ranges are scaled to this many positions, with one factor for each
// direction.
constexpr int kMaxScaledPosition = 1000;

// A null handle is skipped because SetFocus(nullptr) would leave no window with the keyboard
// focus.
void FocusCellArea(CGridWnd* grid) {
    HWND area = grid->CellArea().Handle();
    if (area && GetFocus() != area) SetFocus(area);
}

}  // namespace

void CGridVScrollBar::Attach(CGridWnd* grid, CGridSettings* settings, HWND bar) {
    m_grid = grid;
    m_settings = settings;
    m_bar = bar;
}

void CGridVScrollBar::Update() {
    if (!m_bar) return;
    const CGridSettings& s = *m_settings;
    if (s.maxTopRow != m_lastMaxTop) {
        m_lastMaxTop = s.maxTopRow;
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        if (s.maxTopRow > kMaxScaledPosition) {
            si.nMax = kMaxScaledPosition;
            si.nPage = 1;
            // With maxTopRow 5000 the factor is 0.2 and each position stands for 5 rows: top row
            // 2500 sits at 500, and 500 leads back to 2500.
            m_positionFactor = static_cast<double>(kMaxScaledPosition) / s.maxTopRow;
            m_rowsPerPosition = s.maxTopRow * 0.001;
        } else {
            // Rows of height 0 make a page of one row.
            const int page = s.defaultRowHeight > 0 ? s.cellAreaHeight / s.defaultRowHeight : 1;
            // Windows stops the thumb at nMax - nPage + 1, so the page is added to the range:
            // maxTopRow 45 and page 5 give nMax 49 and a last position of 45.
            si.nMax = s.maxTopRow + page - 1;
            si.nPage = static_cast<UINT>(page < 0 ? 0 : page);
            // Resets the factors left from a longer, scaled range.
            m_positionFactor = m_rowsPerPosition = 1.0;
        }
        SetScrollInfo(m_bar, SB_CTL, &si, FALSE);
    }
    // Must follow the range, since Windows clamps a position to the range in force.
    if (s.topRow != s.previousTopRow) SetScrollPos(m_bar, SB_CTL, static_cast<int>(s.topRow * m_positionFactor), TRUE);
}

void CGridVScrollBar::OnScroll(int code, int position) {
    FocusCellArea(m_grid);
    switch (code) {
    case SB_LINEUP: m_grid->ScrollRows(0); break;
    case SB_LINEDOWN: m_grid->ScrollRows(1); break;
    case SB_PAGEUP: m_grid->ScrollRows(2); break;
    case SB_PAGEDOWN: m_grid->ScrollRows(3); break;
    case SB_TOP: m_grid->ScrollRows(4); break;
    case SB_BOTTOM: m_grid->ScrollRows(5); break;
    // In a scaled range the thumb reaches only multiples of m_rowsPerPosition, rounded down.
    case SB_THUMBPOSITION: m_grid->SetTopRow(static_cast<int>(position * m_rowsPerPosition)); break;
    default: break;  // the rows move only when the thumb is released
    }
}

void CGridHScrollBar::Attach(CGridWnd* grid, CGridSettings* settings, HWND bar) {
    m_grid = grid;
    m_settings = settings;
    m_bar = bar;
}

// Columns are not scaled, so a thumb position is the column number itself.
void CGridHScrollBar::Update() {
    if (!m_bar) return;
    const CGridSettings& s = *m_settings;
    if (s.maxLeftColumn != m_lastMaxLeft) {
        m_lastMaxLeft = s.maxLeftColumn;
        const int page = s.defaultColumnWidth > 0 ? s.cellAreaWidth / s.defaultColumnWidth : 1;
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, s.maxLeftColumn + page - 1,
                      static_cast<UINT>(page < 0 ? 0 : page), 0, 0};
        SetScrollInfo(m_bar, SB_CTL, &si, FALSE);
    }
    if (s.leftColumn != s.previousLeftColumn) SetScrollPos(m_bar, SB_CTL, s.leftColumn, TRUE);
}

void CGridHScrollBar::OnScroll(int code, int position) {
    FocusCellArea(m_grid);
    switch (code) {
    case SB_LINELEFT: m_grid->ScrollColumns(0); break;
    case SB_LINERIGHT: m_grid->ScrollColumns(1); break;
    case SB_PAGELEFT: m_grid->ScrollColumns(2); break;
    case SB_PAGERIGHT: m_grid->ScrollColumns(3); break;
    case SB_LEFT: m_grid->ScrollColumns(4); break;
    case SB_RIGHT: m_grid->ScrollColumns(5); break;
    case SB_THUMBPOSITION: m_grid->SetLeftColumn(position); break;
    default: break;
    }
}
