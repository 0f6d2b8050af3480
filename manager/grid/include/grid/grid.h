// The grid control: an owner-drawn, spreadsheet-style table that takes over
// a custom control of a dialog. A program derives from CGridWnd, overrides
// the notifications it needs, attaches the grid to the dialog control and
// fills it.
#pragma once

#include <memory>
#include <vector>

#include "grid/cell.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/window.h"

// The state every part of the grid shares.
struct CGridSettings {
    int columnCount = 0;
    // Each position is kept with the one before it, matching the change notifications, which
    // report the previous and the new value together.
    int currentColumn = 0, previousColumn = 0;
    int leftColumn = 0, previousLeftColumn = 0;
    int maxLeftColumn = 0;
    // This vector, columnDefaultCells and columnHeadingCells are all indexed by column. A change
    // of the column count has to carry all three along, or an index valid in one runs past the end
    // of another.
    std::vector<int> columnWidths;
    int defaultColumnWidth = 100;
    int rowCount = 0;
    int currentRow = 0, previousRow = 0;
    int topRow = 0, previousTopRow = 0;
    int maxTopRow = 0;
    std::vector<int> rowHeights;  // empty in uniform mode
    int defaultRowHeight = 20;
    // A switch and not a height in pixels: its setter takes a BOOL. It starts off, and
    // defaultRowHeight holds the height itself.
    int uniformRowHeight = 0;
    int headingSizingMode = 2;
    // The default cells work as layers, because merging copies only the fields a cell sets. A
    // stored cell whose text colour is -1 leaves the default's colour in place, while 0, which is
    // black, replaces it.
    CGridCell defaultCell;
    std::vector<CGridCell> columnDefaultCells;
    CGridCell headingDefaultCell;
    std::vector<CGridCell> columnHeadingCells;
    CGridCell cornerCell;
    CGridCell currentCellRecord;
    int columnHeadingHeight = 20;
    int rowHeaderWidth = 50;
    int vScrollWidth = 16;
    int hScrollHeight = 16;
    int cellAreaHeight = 0, cellAreaWidth = 0;
    int hScrollShown = 0, vScrollShown = 0;
    int rowHighlight = 0;
    int currentCellStyle = 1;
    int bevelWidth = 1;
    win::HFONT font = nullptr;
    // Starts on, while the popup menu below starts off and has to be enabled.
    int redraw = 1;
    int popupMenuEnabled = 0;

    // Read heights through this method and not from rowHeights, which is empty in uniform mode and
    // must not be indexed there.
    int RowHeight(int row) const;
    int ColumnWidth(int column) const;
};

// Declared ahead because the parts only point to the grid, while the grid holds the parts by value
// and so needs their full definitions first.
class CGridWnd;

// A child window of the grid; its messages go to the grid part it is.
class CGridChild : public plat::WindowObject {
public:
    // Has to come before the part handles messages that need the grid, since both pointers below
    // are null until they are set.
    bool CreateChild(CGridWnd* grid, int id, win::DWORD style);

protected:
    // Neither pointer owns anything. The parts are members of the grid, so the grid and its
    // settings outlive them.
    CGridWnd* m_grid = nullptr;
    CGridSettings* m_settings = nullptr;
};

// The cells (child id 1).
class CGridCellArea final : public CGridChild {
public:
    CGridCellArea();
    // The corners go in as column, row, column, row, the same order as the members of Range. All
    // four are plain ints, so the compiler does not notice a swapped pair.
    void MarkRange(int firstColumn, int firstRow, int lastColumn, int lastRow);
    void DrawMarkedCells(win::HDC dc);
    void RedrawRange(int firstColumn, int firstRow, int lastColumn, int lastRow);
    void Update();
    bool HasFocus() const { return m_hasFocus; }

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    struct Range {
        int c0, r0, c1, r1;
    };
    void OnPaint();
    void DrawCell(win::HDC dc, int column, int row, const win::RECT& rect);
    void OnKeyDown(win::UINT key);
    void OnChar(win::UINT character);
    void OnButtonDown(win::POINT p);
    void OnButtonUp(win::POINT p);
    void OnMouseMove(win::POINT p);
    void OnDoubleClick(win::POINT p);
    void OnRightButton(win::POINT p, int down);
    void DragScrollStep();
    void EndDrag();
    void MarkCurrentSide(bool rows);
    CGridCellType* CurrentType();

    bool m_dragging = false;
    CGridCell m_display;
    // Points to a cell type without owning it; the grid's list of cell types does. It has to be
    // cleared before that type is removed.
    CGridCellType* m_captured = nullptr;
    bool m_hasFocus = false;
    int m_menuColumn = -1, m_menuRow = -1;
    std::vector<Range> m_marked;
    win::RECT m_client{};
    bool m_drawing = false;
    bool m_inRowCheck = false;
    // A mouse held still sends no move messages, so scrolling during a drag needs the last point
    // kept here and a timer to go on. The flag below records whether that timer is running.
    win::POINT m_dragPoint{};
    bool m_dragTimer = false;
};

// Column heading (id 2) and row heading (id 3): one class, two directions.
class CGridHeader : public CGridChild {
public:
    // One flag chooses the direction for the whole object: true for columns and widths, false for
    // rows and heights. It is fixed at construction, because sizes and positions already stored
    // would lose their meaning if it changed.
    explicit CGridHeader(bool columns) : m_columns(columns) {}
    void Update();

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void OnPaint();
    int ItemAt(win::POINT p) const;
    void ZoneSearch(win::POINT p);
    void DragTo(win::POINT p);
    void EndDrag();
    // The item dragged is gone: the drag ends where it is.
    void AbandonDrag();
    void Repaint();

    bool m_columns;
    CGridCell m_display;
    bool m_sizing = false;
    bool m_zone = false;
    // -1 means no item, since 0 is already the first column or row.
    int m_item = -1;
    // The size and the pointer position at the start of a drag are enough to work out the size at
    // any later point without adding up steps. A column 100 wide, grabbed at 250 with the pointer
    // now at 265, comes to 115.
    int m_startSize = 0;
    int m_startPos = 0;
    int m_menuColumn = -1, m_menuRow = -1;
};

class CGridColumnHeader final : public CGridHeader {
public:
    // Takes no arguments, so that the grid can hold the heading as a plain member.
    CGridColumnHeader() : CGridHeader(true) {}
};

class CGridRowHeader final : public CGridHeader {
public:
    CGridRowHeader() : CGridHeader(false) {}
};

// The corner button (id 4).
class CGridCornerButton final : public CGridChild {
protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void OnPaint();
    void ZoneSearch(win::POINT p);
    void DragTo(win::POINT p);
    win::HCURSOR ZoneCursor() const;

    bool m_sizing = false;
    bool m_zone = false;
    // Height and width have a flag each, so one drag can change the heading height, the row
    // heading width or both. The notifications also ask about the two separately.
    bool m_dragHeight = false;
    bool m_dragWidth = false;
};

// The scroll bars (ids 5 and 6): scroll bar controls the grid drives.
class CGridVScrollBar {
public:
    // The bar is an ordinary window handle and not a window object of its own, so nothing works
    // before this call: the grid, the settings and the handle are all null until then.
    void Attach(CGridWnd* grid, CGridSettings* settings, win::HWND bar);
    void Update();
    // The code is a scroll bar code; the position has a meaning only for the codes that report the
    // thumb.
    void OnScroll(int code, int position);
    win::HWND Handle() const { return m_bar; }
    double PositionFactor() const { return m_positionFactor; }
    double RowsPerPosition() const { return m_rowsPerPosition; }

private:
    CGridWnd* m_grid = nullptr;
    CGridSettings* m_settings = nullptr;
    win::HWND m_bar = nullptr;
    // Starts at a value that differs from the initial maxTopRow of 0, so the first comparison
    // finds a change.
    int m_lastMaxTop = -2;
    double m_positionFactor = 1.0;
    // A scroll message carries just 16 bits of position, so with very many rows one position has
    // to stand for several. At 1.0 position and row coincide; at 4.0 position 25 would mean row
    // 100.
    double m_rowsPerPosition = 1.0;
};

class CGridHScrollBar {
public:
    void Attach(CGridWnd* grid, CGridSettings* settings, win::HWND bar);
    void Update();
    void OnScroll(int code, int position);
    win::HWND Handle() const { return m_bar; }

private:
    CGridWnd* m_grid = nullptr;
    CGridSettings* m_settings = nullptr;
    win::HWND m_bar = nullptr;
    int m_lastMaxLeft = -1;
};

// The grid window.
class CGridWnd : public plat::WindowObject {
public:
    CGridWnd();
    ~CGridWnd() override;

    // Takes over control `id` of the dialog window and builds the grid in
    // it. Returns 0 (also when there is no such control to take over).
    int AttachToDlgItem(win::HWND dialog, win::UINT id);

    // ---- Cells ----
    int GetCell(int column, int row, CGridCell* cell);
    int SetCell(int column, int row, CGridCell* cell);
    int DeleteCell(int column, int row);
    int SetCellText(int column, int row, const char* text);
    int GetDisplayCell(int column, int row, CGridCell* cell);

    // ---- Geometry ----
    int SetRowCount(int count);
    int GetRowCount() const { return m_settings.rowCount; }
    int SetColumnCount(int count);
    int GetColumnCount() const { return m_settings.columnCount; }
    int SetColumnWidth(int column, int width);
    // The width comes back through the reference and the return value is a status, unlike
    // GetRowHeaderWidth, which returns the width itself.
    int GetColumnWidth(int column, int& width) const;
    int FitColumnsToWidth(int firstColumn, int lastColumn);
    int SetDefaultRowHeight(int height);
    int SetUniformRowHeight(win::BOOL uniform);
    int DeleteRow(int row);
    int SetColumnHeadingHeight(int height);
    int GetColumnHeadingHeight() const { return m_settings.columnHeadingHeight; }
    int SetRowHeaderWidth(int width);
    int GetRowHeaderWidth() const { return m_settings.rowHeaderWidth; }
    int SetCurrentCellStyle(int style);
    int SetRowHighlight(win::BOOL on);
    int SetRedraw(win::BOOL on);
    int RedrawAll();
    int RedrawCell(int column, int row);

    // ---- Popup menu ----
    int ClearPopupMenu();
    int AppendPopupMenuItem(win::UINT commandId, const char* text);
    int EnablePopupMenu(win::BOOL on);
    win::HMENU PopupMenu() const { return m_menu; }

    // The grid keeps ownership of the type returned, so the caller must not delete it.
    CGridCellType* GetCellType(int id);

    // ---- Current cell and scrolling ----
    int GotoCell(int column, int row);
    int GetCurrentColumn() const { return m_settings.currentColumn; }
    int GetCurrentRow() const { return m_settings.currentRow; }
    int SetCurrentRow(int row);
    int SetCurrentColumn(int column);
    // Takes a movement code, not a number of rows; use SetCurrentRow to go to a given row.
    int MoveCurrentRow(int code);
    int MoveCurrentColumn(int code);
    int ScrollRows(int code);
    int ScrollColumns(int code);
    int SetTopRow(int row);
    int SetLeftColumn(int column);
    int GetTopRow() const { return m_settings.topRow; }
    int GetLeftColumn() const { return m_settings.leftColumn; }
    int CellFromPoint(int x, int y, int& column, int& row, win::RECT* cell);
    int GetCellRect(int column, int row, win::RECT* rect);

    // Draws the border of a cell and gives the rectangle inside it.
    void DrawCellBorder(win::HDC dc, const win::RECT* cell, win::RECT* inner, int border);

    // ---- For the grid's parts ----
    CGridSettings& Settings() { return m_settings; }
    const CGridSettings& Settings() const { return m_settings; }
    // Dereferences the pointer without a check, so a data source must be in place before any part
    // asks for a cell.
    CGridDataSource& DataSource() { return *m_dataSource; }
    CGridCellArea& CellArea() { return m_cellArea; }
    CGridColumnHeader& ColumnHeader() { return m_columnHeader; }
    CGridRowHeader& RowHeader() { return m_rowHeader; }
    CGridCornerButton& CornerButton() { return m_corner; }
    CGridVScrollBar& VScrollBar() { return m_vScroll; }
    CGridHScrollBar& HScrollBar() { return m_hScroll; }
    void SetEnsureVisibleExtraRow(int extra) { m_extraRow = extra; }
    // Runs the row check for row; 0 when it may become current.
    int RowCheck(int row);
    // Makes the current row and column visible; true when that scrolled.
    bool EnsureCurrentVisible();
    void ApplyCurrent();
    void UpdateChildren();
    // The limit depends on the row count, the row heights and the height of the cell area, so it
    // goes stale when one of them changes.
    void RecalcMaxTopRow();
    void RecalcMaxLeftColumn();
    void Layout();

    // ---- Notifications ----
    virtual void OnGridCreated() {}
    // The query notifications return a BOOL with which the program allows or refuses the step, so
    // they have to be asked before any state changes.
    virtual win::BOOL OnQueryMoveCell(int column, int row, int newColumn, int newRow);
    virtual win::BOOL OnQueryScroll(int leftColumn, int topRow, int newLeftColumn, int newTopRow);
    virtual void OnPastLastRow(int rowCount, int wanted, int added);
    virtual void OnBeforeFirstRow(int rowCount, int row);
    virtual win::BOOL OnQueryColumnSize(int column);
    // The width is passed by pointer, so an override can adjust the value during the drag, for
    // instance to keep a column at 30 or more.
    virtual void OnColumnSizing(int column, int* width);
    virtual void OnColumnSized(int column, int* width);
    virtual win::BOOL OnQueryRowSize(int row);
    virtual void OnRowSizing(int row, int* height);
    virtual void OnRowSized(int row, int* height);
    virtual win::BOOL OnQueryHeadingHeightSize();
    virtual win::BOOL OnQueryHeadingWidthSize();
    virtual void OnColumnChanged(int previousColumn, int column);
    virtual void OnRowChanged(int previousRow, int row);
    virtual void OnCellChanged(int previousColumn, int column, int previousRow, int row);
    virtual void OnLeftColumnChanged(int previousLeftColumn, int leftColumn);
    virtual void OnTopRowChanged(int previousTopRow, int topRow);
    // The cell type has its own click handler that returns an int; the processed argument tells
    // the program the outcome of that earlier step.
    virtual void OnCellClick(int column, int row, int down, win::RECT* cell, win::POINT* point, int processed);
    virtual void OnCellRightClick(int column, int row, int down, win::RECT* cell, win::POINT* point, int processed);
    virtual void OnCellDblClick(int column, int row, win::RECT* cell, win::POINT* point, int processed);
    virtual void OnColumnHeaderClick(int column, int down);
    virtual void OnColumnHeaderRightClick(int column, int down);
    virtual void OnColumnHeaderDblClick(int column);
    virtual void OnRowHeaderClick(int row, int down);
    virtual void OnRowHeaderRightClick(int row, int down);
    virtual void OnRowHeaderDblClick(int row);
    virtual void OnCornerClick(int down);
    virtual void OnCornerRightClick(int down);
    virtual void OnCornerDblClick();
    virtual void OnCellKeyDown(win::UINT* key, int processed);
    virtual void OnCellChar(win::UINT* character, int processed);
    // The cell arrives writable, so an override can supply or change its contents when it is asked
    // for, without storing them in the data source.
    virtual void OnGetCell(int column, int row, CGridCell* cell);
    virtual void OnSetCell(int column, int row, CGridCell* cell);
    virtual void OnMenuCommand(int column, int row, int section, win::UINT command);
    virtual win::BOOL OnMenuStart(int column, int row, int section);
    virtual void OnGetDefaultColor(win::HDC dc, int section);

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    int SetRowCountInternal(int count, bool redraw);
    // Takes the height as an argument and changes nothing, so it can also answer for a height that
    // is not yet in force.
    int MaxTopRowFor(int height) const;
    int MaxLeftColumnFor(int width) const;
    int TopRowCheck(int top);
    int ScrollTo(int newTop);
    // The page targets are const: they only work out a row, and scrolling to it is a separate
    // step.
    int PageUpTarget(int from) const;
    int PageDownTarget(int from) const;
    bool EnsureRowVisible();
    bool EnsureColumnVisible();
    void DrawBevel(win::HDC dc, const win::RECT& r, win::HPEN topLeft, win::HPEN bottomRight);

    // Members are destroyed in reverse order, so the settings, declared first, are still there
    // while the parts and cell types that point to them go away.
    CGridSettings m_settings;
    int m_extraRow = 1;
    bool m_inLayout = false;
    // Held by pointer so that a type keeps its address when the vector grows; raw pointers to it,
    // such as the one the cell area keeps, stay good until the type is removed.
    std::vector<std::unique_ptr<CGridCellType>> m_cellTypes;
    std::unique_ptr<CGridDataSource> m_dataSource;
    // The unique_ptr members above make the grid impossible to copy, so these raw handles never
    // end up in two grids.
    win::HPEN m_whitePen = nullptr;
    win::HPEN m_shadowPen = nullptr;
    win::HMENU m_menu = nullptr;
    CGridCell m_scratch;
    CGridCellArea m_cellArea;
    CGridColumnHeader m_columnHeader;
    CGridRowHeader m_rowHeader;
    CGridCornerButton m_corner;
    CGridVScrollBar m_vScroll;
    CGridHScrollBar m_hScroll;
};
