// Grid cells, the base text cell type and the memory data source.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "grid/grid.h"
#include "win/icons.h"

using namespace win;

// ---- CGridCell ----

void CGridCell::Reset() {
    // The -1 marks a field as unset, and MergeFrom skips such fields. The two decimals are a real
    // default, carried over only together with a value kind. m_number keeps its old value, which
    // does no harm while the kind is negative.
    m_valueKind = -1;
    m_text.clear();
    m_decimals = 2;
    m_textColor = m_backColor = m_highlightTextColor = m_highlightBackColor = static_cast<COLORREF>(-1);
    m_alignment = -1;
    m_border = -1;
    m_icon = nullptr;
    m_cellTypeId = -1;
    m_textFlags = -1;
}

// Unlike MergeFrom this takes the unset markers too, so whatever the cell held before is gone.
void CGridCell::CopyFrom(const CGridCell& o) { *this = o; }

// Lays o over this cell: only what o has set replaces what is here. A stored cell with just a back
// colour changes that colour and leaves the text, icon and alignment of the cell below it. Empty
// text counts as unset, so merging can't blank a text.
void CGridCell::MergeFrom(const CGridCell& o) {
    if (!o.m_text.empty()) m_text = o.m_text;
    // The number and its decimals mean something only with a kind, so the three travel together.
    if (o.m_valueKind >= 0) {
        m_valueKind = o.m_valueKind;
        m_number = o.m_number;
        m_decimals = o.m_decimals;
    }
    if (ColorSet(o.m_textColor)) m_textColor = o.m_textColor;
    if (ColorSet(o.m_backColor)) m_backColor = o.m_backColor;
    if (ColorSet(o.m_highlightTextColor)) m_highlightTextColor = o.m_highlightTextColor;
    if (ColorSet(o.m_highlightBackColor)) m_highlightBackColor = o.m_highlightBackColor;
    if (o.m_alignment >= 0) m_alignment = o.m_alignment;
    if (o.m_border >= 0) m_border = o.m_border;
    if (o.m_icon) m_icon = o.m_icon;
    if (o.m_cellTypeId >= 0) m_cellTypeId = o.m_cellTypeId;
    if (o.m_textFlags >= 0) m_textFlags = o.m_textFlags;
}

int CGridCell::SetText(const char* text) {
    m_text = text ? text : "";
    return 0;
}

// Formats the value into the text and keeps the number beside it. With m_decimals 2 the format
// becomes "%1.2lf", and 3.14159 is stored as the text 3.14.
int CGridCell::SetNumber(double value) {
    // The precision comes from a stored number: keep it to what a double
    // can show, and size the text to the result.
    const int decimals = std::clamp<int>(m_decimals, 0, 15);
    // The clamp above bounds this: the longest format, "%1.15lf", needs 8 bytes with its
    // terminator.
    char format[16];
    std::snprintf(format, sizeof format, "%%1.%dlf", decimals);
    // The first call only measures. A negative result means failure and ends as an empty text; the
    // extra byte is for the terminator and is cut off again below.
    const int n = std::snprintf(nullptr, 0, format, value);
    std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.resize(static_cast<size_t>(std::max(n, 0)));
    m_text = std::move(text);
    m_number = value;
    m_valueKind = 2;
    return 0;
}

// Reads the text, not m_number, so the result carries the rounding of SetNumber: 3.14159 set with
// 2 decimals comes back as 3.14. Text that doesn't start with a number gives 0.
double CGridCell::GetNumber() const { return std::strtod(m_text.c_str(), nullptr); }

int CGridCell::SetValueKind(short kind) {
    m_valueKind = kind;
    return 0;
}
int CGridCell::SetTextColor(COLORREF color) {
    m_textColor = color;
    return 0;
}
int CGridCell::SetBackColor(COLORREF color) {
    m_backColor = color;
    return 0;
}
int CGridCell::SetHighlightTextColor(COLORREF color) {
    m_highlightTextColor = color;
    return 0;
}
int CGridCell::SetHighlightBackColor(COLORREF color) {
    m_highlightBackColor = color;
    return 0;
}
int CGridCell::SetAlignment(unsigned short flags) {
    // Flags must stay below 0x8000: a higher value turns negative as a short and then reads as
    // unset.
    m_alignment = static_cast<short>(flags);
    return 0;
}
int CGridCell::SetBorder(unsigned short flags) {
    m_border = static_cast<short>(flags);
    return 0;
}
int CGridCell::SetIcon(HICON icon) {
    // Only the handle is kept; Reset and MergeFrom neither duplicate nor destroy the icon.
    m_icon = icon;
    return 0;
}
int CGridCell::SetTextFlags(int flags) {
    m_textFlags = flags;
    return 0;
}

// ---- CGridCellType ----

int CGridCellType::OnClick(int, int, int, RECT*, POINT*) { return kGridNotHandled; }
int CGridCellType::OnRightClick(int, int, int, RECT*, POINT*) { return kGridNotHandled; }
int CGridCellType::OnDblClick(int, int, RECT*, POINT*) { return kGridNotHandled; }
// The key comes by pointer so that a derived type can change it before the cell area acts on it.
int CGridCellType::OnKeyDown(UINT*) { return kGridNotHandled; }
int CGridCellType::OnChar(UINT*) { return kGridNotHandled; }
int CGridCellType::OnMouseMove(POINT*, int) { return kGridNotHandled; }

void CGridCellType::OnSetFocus(int column, int row, CGridCell*) {
    m_hasFocus = true;
    m_focusColumn = column;
    m_focusRow = row;
}

// The column and row of the last focus stay stored; only the flag tells whether they still count.
void CGridCellType::OnKillFocus(int, int, CGridCell*) { m_hasFocus = false; }

// Paints the whole inner rectangle, background included, in one of two ways: wrapped text over a
// filled area, or a single aligned line.
void CGridCellType::Draw(HDC dc, RECT* inner, CGridCell* cell, BOOL selected, BOOL current) {
    // Unset flags are -1, which has every bit on; without the clamp such a cell would be drawn
    // wrapped.
    const int flags = std::max(0, cell->m_textFlags);
    const bool highlight = selected || (current && m_settings && (m_settings->currentCellStyle & 2));
    ::SetTextColor(dc, highlight ? cell->m_highlightTextColor : cell->m_textColor);
    ::SetBkColor(dc, highlight ? cell->m_highlightBackColor : cell->m_backColor);

    // The icon narrows the rectangle for the text. It must be widened again at the end, because
    // the cell area draws the focus frame in it after this call.
    const LONG savedLeft = inner->left;
    if (cell->m_icon) {
        const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
        // The strip holds the icon with 2 pixels on each side, so a 16 pixel icon takes 20, cut at
        // the right edge in a narrow column.
        RECT strip{inner->left, inner->top, std::min<LONG>(inner->right, inner->left + cx + 4), inner->bottom};
        ExtTextOut(dc, 0, 0, ETO_OPAQUE, &strip, "", 0, nullptr);
        DrawIconEx(dc, inner->left + 2, inner->top + 2, cell->m_icon, cx, cy, 0, nullptr, DI_NORMAL);
        inner->left += cx + 4;
    }
    const std::string& text = cell->m_text;
    if (flags & 2) {
        // DrawText paints behind the text at most, so the rest of the cell is filled first.
        ExtTextOut(dc, 0, 0, ETO_OPAQUE, inner, "", 0, nullptr);
        RECT r = *inner;
        DrawText(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
    } else {
        SIZE extent{0, 0};
        GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        // As with the flags, an unset -1 has to become 0, or it would read as centred both ways.
        const unsigned align = cell->m_alignment < 0 ? 0u : static_cast<unsigned>(cell->m_alignment);
        const LONG width = inner->right - inner->left, height = inner->bottom - inner->top;
        // Centring wins over right, and left is the default. In a cell 100 wide, a text of 40
        // starts 30 from the left when centred and 57 when right-aligned.
        const LONG x = (align & 4)   ? inner->left + (width - extent.cx) / 2
                       : (align & 2) ? inner->right - extent.cx - 3
                                     : inner->left + 3;
        const LONG y = (align & 32)   ? inner->top + (height - extent.cy) / 2
                       : (align & 16) ? inner->bottom - extent.cy - 1
                                      : inner->top + 1;
        ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, inner, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    }
    inner->left = savedLeft;
}

// ---- CGridDataSource ----

int CGridDataSource::DeleteRow(int) { return -1; }
int CGridDataSource::DeleteCell(int, int) { return -1; }
int CGridDataSource::DeleteAll() { return -1; }
int CGridDataSource::GetCell(int, int, CGridCell*) { return -1; }
int CGridDataSource::SetCell(int, int, const CGridCell*) { return -1; }
int CGridDataSource::RequestRows(int, int, int*) { return -1; }

// ---- CGridMemDataSource ----

CGridMemDataSource::~CGridMemDataSource() { DeleteAll(); }

// Frees the row with its cells and their records, but leaves the links of neighbouring rows alone:
// the caller unlinks the row first or frees them all.
void CGridMemDataSource::FreeRow(RowNode* row) {
    // The leftmost cell may lie before the column-0 node.
    CellNode* c = row->first;
    while (c && c->prev) c = c->prev;
    while (c) {
        CellNode* next = c->next;
        delete c->record;
        delete c;
        c = next;
    }
    delete row;
}

int CGridMemDataSource::DeleteAll() {
    // The cursor can stand on any row, so rewind to the first one before freeing forwards.
    RowNode* r = m_row;
    while (r && r->prev) r = r->prev;
    while (r) {
        RowNode* next = r->next;
        FreeRow(r);
        r = next;
    }
    m_row = nullptr;
    m_cell = nullptr;
    m_rowIndex = m_columnIndex = 0;
    // The source's callers read -1 from a whole clearing, as from the base.
    return -1;
}

// Moves the row cursor step by step from where it stands. Nodes don't store their index;
// m_rowIndex is the only record of it and must change with every step. From row 5 to row 8 takes
// three steps, and with create the missing rows between are added too.
bool CGridMemDataSource::SeekRow(int row, bool create) {
    if (!m_row) {
        if (!create) return false;
        m_row = new RowNode;
        m_rowIndex = 0;
        m_cell = m_row->first;
        m_columnIndex = 0;
    }
    // Staying on the same row keeps the column cursor, so reading a row from left to right costs
    // one step per cell.
    const bool moving = m_rowIndex != row;
    while (m_rowIndex < row) {
        if (!m_row->next) {
            if (!create) break;
            m_row->next = new RowNode;
            m_row->next->prev = m_row;
        }
        m_row = m_row->next;
        ++m_rowIndex;
        ++m_steps;
    }
    while (m_rowIndex > row) {
        // Rows before 0 can exist: seeking -1 with create puts a node in front and the index goes
        // negative.
        if (!m_row->prev) {
            if (!create) break;
            m_row->prev = new RowNode;
            m_row->prev->next = m_row;
        }
        m_row = m_row->prev;
        --m_rowIndex;
        ++m_steps;
    }
    if (moving) {
        m_cell = m_row->first;
        m_columnIndex = 0;
    }
    // Without create the walk may stop short. The cursor then rests on the last row reached with a
    // matching index, so the next seek can start there.
    return m_rowIndex == row;
}

bool CGridMemDataSource::SeekColumn(int column, bool create) {
    if (!m_row) return false;
    if (!m_cell) {
        // The first cell of a row is column 0 whatever column is wanted: seeking 3 in an empty row
        // creates columns 0 to 3.
        if (!m_row->first) {
            if (!create) return false;
            m_row->first = new CellNode;
        }
        m_cell = m_row->first;
        m_columnIndex = 0;
    }
    while (m_columnIndex < column) {
        if (!m_cell->next) {
            if (!create) return false;
            m_cell->next = new CellNode;
            m_cell->next->prev = m_cell;
        }
        m_cell = m_cell->next;
        ++m_columnIndex;
        ++m_steps;
    }
    while (m_columnIndex > column) {
        // Cells left of column 0 go in front while m_row->first keeps marking column 0, which is
        // why FreeRow has to rewind.
        if (!m_cell->prev) {
            if (!create) return false;
            m_cell->prev = new CellNode;
            m_cell->prev->next = m_cell;
        }
        m_cell = m_cell->prev;
        --m_columnIndex;
        ++m_steps;
    }
    return true;
}

int CGridMemDataSource::GetCell(int column, int row, CGridCell* cell) {
    if (!SeekRow(row, false) || !SeekColumn(column, false) || !m_cell->record) return 1;
    // Merging lets the caller fill in defaults first and have the stored cell override them. With
    // a null cell the call only tells whether a record exists.
    if (cell) cell->MergeFrom(*m_cell->record);
    return 0;
}

int CGridMemDataSource::SetCell(int column, int row, const CGridCell* cell) {
    // With create both seeks arrive, so m_cell is set below.
    SeekRow(row, true);
    SeekColumn(column, true);
    if (!m_cell->record) m_cell->record = new CGridCell;
    if (cell) m_cell->record->CopyFrom(*cell);
    return 0;
}

// Removes the node, not just its content, so the cells to the right move one column left: after
// deleting column 1, the old column 2 answers as 1.
int CGridMemDataSource::DeleteCell(int column, int row) {
    if (!SeekRow(row, false) || !SeekColumn(column, false)) return 1;
    CellNode* node = m_cell;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (m_row->first == node) {
        m_row->first = node->next;
        if (!m_row->first && node->prev) {
            // Cells before column 0 stay reachable through an empty column 0.
            m_row->first = new CellNode;
            m_row->first->prev = node->prev;
            node->prev->next = m_row->first;
        }
    }
    // At the end of a row the cursor goes back to column 0. That may be null when the row is now
    // empty, which SeekColumn handles.
    if (node->next && column >= 0) {
        m_cell = node->next;  // takes the freed index
    } else {
        // Column 0 stays where the row starts: left of it, the cells before
        // the deleted one move one column right.
        m_cell = m_row->first;
        m_columnIndex = 0;
    }
    delete node->record;
    delete node;
    return 0;
}

// The rows after the deleted one move up by one. A row that doesn't exist also gives 0.
int CGridMemDataSource::DeleteRow(int row) {
    if (!SeekRow(row, false)) return 0;
    RowNode* node = m_row;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (node->next) {
        m_row = node->next;  // takes the deleted row's index
    } else if (node->prev) {
        m_row = node->prev;
        --m_rowIndex;
    } else {
        m_row = nullptr;
        m_rowIndex = 0;
    }
    // The cursor has already left this row; m_cell may still point into it and is replaced right
    // after.
    FreeRow(node);
    m_cell = m_row ? m_row->first : nullptr;
    m_columnIndex = 0;
    return 0;
}

// Memory holds all the rows there are, so none are ever added.
int CGridMemDataSource::RequestRows(int, int, int* added) {
    if (added) *added = 0;
    return -1;
}
