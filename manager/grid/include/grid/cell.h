// Grid cells, the base text cell type and the cell data sources.
#pragma once

#include <string>
#include <vector>

#include "win/gdi.h"
#include "win/types.h"

struct CGridSettings;
class CGridWnd;

// One cell's value and look. Every field can be "not set", so that a stored
// cell overrides only what it sets.
class CGridCell {
public:
    CGridCell() { Reset(); }

    void Reset();
    void CopyFrom(const CGridCell& other);
    // Copies only the fields the source sets; an empty text never clears one.
    void MergeFrom(const CGridCell& other);

    int SetText(const char* text);
    // Formats the value with the cell's decimals (0 to 15) into the text.
    int SetNumber(double value);
    // The text read as a number; 0 when it does not start with one.
    double GetNumber() const;
    int SetValueKind(short kind);
    int SetTextColor(win::COLORREF color);
    int SetBackColor(win::COLORREF color);
    int SetHighlightTextColor(win::COLORREF color);
    int SetHighlightBackColor(win::COLORREF color);
    int SetAlignment(unsigned short flags);
    int SetBorder(unsigned short flags);
    int SetIcon(win::HICON icon);
    int SetTextFlags(int flags);

    // Colours are set when 0 or more as signed values: -1 is "not set".
    static bool ColorSet(win::COLORREF c) { return static_cast<int32_t>(c) >= 0; }

    int m_valueKind;            // -1 not set, 0 plain, 2 number
    std::string m_text;
    double m_number = 0;        // not reset
    short m_decimals;
    win::COLORREF m_textColor;
    win::COLORREF m_backColor;
    win::COLORREF m_highlightTextColor;
    win::COLORREF m_highlightBackColor;
    short m_alignment;          // -1 not set; 4 centre, 2 right; 32 middle, 16 bottom
    short m_border;             // -1 not set; see CGridWnd::DrawCellBorder
    win::HICON m_icon;
    int m_cellTypeId;
    int m_textFlags;            // 2: word-wrapped
};

constexpr int kGridNotHandled = -1;
constexpr int kGridHandled = -2;

// A cell type draws cells and receives their input. This base type draws
// text, an optional icon and leaves input alone.
class CGridCellType {
public:
    CGridCellType(CGridWnd* grid, CGridSettings* settings, int id = 0)
        : m_id(id), m_grid(grid), m_settings(settings) {}
    virtual int GetId() { return m_id; }
    virtual win::BOOL OnSysColorChange() { return win::TRUE; }
    virtual int OnClick(int column, int row, int down, win::RECT* cell, win::POINT* point);
    virtual int OnRightClick(int column, int row, int down, win::RECT* cell, win::POINT* point);
    virtual int OnDblClick(int column, int row, win::RECT* cell, win::POINT* point);
    virtual int OnKeyDown(win::UINT* key);
    virtual int OnChar(win::UINT* character);
    virtual int OnMouseMove(win::POINT* point, int held);
    virtual void Draw(win::HDC dc, win::RECT* inner, CGridCell* cell, win::BOOL selected, win::BOOL current);
    virtual void OnSetFocus(int column, int row, CGridCell* cell);
    virtual void OnKillFocus(int column, int row, CGridCell* cell);
    virtual ~CGridCellType() = default;

    bool HasFocus() const { return m_hasFocus; }

protected:
    int m_id;
    CGridWnd* m_grid;
    CGridSettings* m_settings;
    bool m_hasFocus = false;
    int m_focusColumn = 0;
    int m_focusRow = 0;
};

// Where the grid keeps the cells of its rows (body and row headings).
class CGridDataSource {
public:
    virtual ~CGridDataSource() = default;
    virtual int DeleteRow(int row);
    virtual int DeleteCell(int column, int row);
    virtual int DeleteAll();
    // 0 found (merged into cell), 1 not found.
    virtual int GetCell(int column, int row, CGridCell* cell);
    virtual int SetCell(int column, int row, const CGridCell* cell);
    // Asks for rows past the last; the memory source adds none (-1).
    virtual int RequestRows(int rowCount, int wanted, int* added);
};

// Rows and cells in doubly linked lists, reached from a cursor: reading a
// row, or a column down the rows, costs one step per access.
class CGridMemDataSource final : public CGridDataSource {
public:
    CGridMemDataSource() = default;
    ~CGridMemDataSource() override;
    CGridMemDataSource(const CGridMemDataSource&) = delete;
    CGridMemDataSource& operator=(const CGridMemDataSource&) = delete;

    int DeleteRow(int row) override;
    int DeleteCell(int column, int row) override;
    int DeleteAll() override;
    int GetCell(int column, int row, CGridCell* cell) override;
    int SetCell(int column, int row, const CGridCell* cell) override;
    int RequestRows(int rowCount, int wanted, int* added) override;

    // Nodes stepped over since construction (for cost checks).
    long long Steps() const { return m_steps; }

private:
    struct CellNode {
        CGridCell* record = nullptr;
        CellNode* next = nullptr;
        CellNode* prev = nullptr;
    };
    struct RowNode {
        CellNode* first = nullptr;  // the column-0 node
        RowNode* next = nullptr;
        RowNode* prev = nullptr;
    };
    bool SeekRow(int row, bool create);
    bool SeekColumn(int column, bool create);
    void FreeRow(RowNode* row);

    int m_rowIndex = 0;
    RowNode* m_row = nullptr;
    int m_columnIndex = 0;
    CellNode* m_cell = nullptr;
    long long m_steps = 0;
};
