// The memory data source: placeholders, deletion shifts, negative indices,
// and a long random run against a plain map.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "grid/cell.h"

namespace {

CGridCell Text(const std::string& t) {
    CGridCell c;
    c.SetText(t.c_str());
    return c;
}

std::string Read(CGridMemDataSource& ds, int column, int row) {
    CGridCell c;
    c.SetText("<none>");
    const int r = ds.GetCell(column, row, &c);
    EXPECT_EQ(r == 0, c.m_text != "<none>");
    return c.m_text;
}

}  // namespace

TEST(GridMemDataSource, EdgeCases) {
    CGridMemDataSource ds;
    EXPECT_EQ(Read(ds, 0, 0), "<none>") << "empty source";
    const CGridCell a = Text("5,2");
    EXPECT_EQ(ds.SetCell(5, 2, &a), 0);
    // Nodes created on the way are placeholders: not found, caller's cell kept.
    for (auto [c, r] : {std::pair{0, 0}, {4, 2}, {0, 2}, {6, 2}, {0, 3}}) EXPECT_EQ(Read(ds, c, r), "<none>");
    EXPECT_EQ(Read(ds, 5, 2), "5,2");

    // A row heading cell before column 0; column 0 is still found.
    const CGridCell h = Text("head"), z = Text("zero");
    ds.SetCell(-1, 2, &h);
    ds.SetCell(0, 2, &z);
    EXPECT_EQ(Read(ds, -1, 2), "head");
    EXPECT_EQ(Read(ds, 0, 2), "zero");
    EXPECT_EQ(Read(ds, 5, 2), "5,2");

    // Deleting a cell moves the rest of the row left.
    EXPECT_EQ(ds.DeleteCell(0, 2), 0);
    EXPECT_EQ(Read(ds, 4, 2), "5,2");
    EXPECT_EQ(Read(ds, -1, 2), "head");
    EXPECT_EQ(ds.DeleteCell(9, 2), 1);
    EXPECT_EQ(ds.DeleteCell(0, 7), 1);

    // Rows 0 to 3; deleting row 1 moves row 2 up; row 10 changes nothing.
    CGridMemDataSource rows;
    for (int r = 0; r < 4; ++r) {
        const CGridCell c = Text("row" + std::to_string(r));
        rows.SetCell(0, r, &c);
    }
    EXPECT_EQ(rows.DeleteRow(1), 0);
    EXPECT_EQ(Read(rows, 0, 1), "row2");
    EXPECT_EQ(Read(rows, 0, 2), "row3");
    EXPECT_EQ(Read(rows, 0, 3), "<none>");
    EXPECT_EQ(rows.DeleteRow(10), 0);
    EXPECT_EQ(Read(rows, 0, 2), "row3");

    // Deleting the last row of a one-row source empties it; a new list starts at 0.
    CGridMemDataSource one;
    const CGridCell x = Text("x");
    one.SetCell(3, 0, &x);
    EXPECT_EQ(one.DeleteRow(0), 0);
    EXPECT_EQ(Read(one, 3, 0), "<none>");
    one.SetCell(1, 0, &x);
    EXPECT_EQ(Read(one, 1, 0), "x");

    // The cell before column 0 survives when column 0, the last node, goes.
    CGridMemDataSource lone;
    lone.SetCell(0, 0, &z);
    lone.SetCell(-1, 0, &h);
    EXPECT_EQ(lone.DeleteCell(0, 0), 0);
    EXPECT_EQ(Read(lone, -1, 0), "head");
    EXPECT_EQ(lone.DeleteRow(0), 0);

    CGridDataSource base;  // the abstract base supports nothing
    int added = 5;
    EXPECT_EQ(ds.RequestRows(3, 2, &added), -1);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(base.GetCell(0, 0, nullptr), -1);
    EXPECT_EQ(base.DeleteAll(), -1);
    // Clearing answers -1, and leaves the source empty and usable.
    EXPECT_EQ(ds.DeleteAll(), -1);
    CGridCell cell;
    EXPECT_EQ(ds.GetCell(0, 0, &cell), 1);
}

TEST(GridMemDataSource, AgreesWithAPlainMapOverManyRandomOperations) {
    // Model: rows of cells; row and column indices from -3 up.
    std::map<int, std::map<int, std::string>> model;
    CGridMemDataSource ds;
    // Row and cell nodes exist from the lowest index ever made to the highest.
    int rowLow = 0, rowHigh = -1;
    std::map<int, std::pair<int, int>> columnSpan;  // per row: lowest, highest node
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> op(0, 9), row(-3, 12), column(-2, 8);
    for (int i = 0; i < 5000; ++i) {
        const int r = row(rng), c = column(rng);
        switch (op(rng)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::string v = std::to_string(i);
            const CGridCell cell = Text(v);
            ASSERT_EQ(ds.SetCell(c, r, &cell), 0);
            if (rowHigh < rowLow) rowLow = rowHigh = 0;
            rowLow = std::min(rowLow, r);
            rowHigh = std::max(rowHigh, r);
            auto& span = columnSpan.try_emplace(r, 0, 0).first->second;
            span.first = std::min(span.first, c);
            span.second = std::max(span.second, c);
            model[r][c] = v;
            break;
        }
        case 4: {
            const bool rowThere = r >= rowLow && r <= rowHigh;
            auto it = columnSpan.find(r);
            const bool cellThere = rowThere && it != columnSpan.end() && c >= it->second.first && c <= it->second.second;
            ASSERT_EQ(ds.DeleteCell(c, r), cellThere ? 0 : 1) << i;
            if (!cellThere) break;
            auto& cells = model[r];
            auto& [lo, hi] = it->second;
            std::map<int, std::string> out;
            if (c < 0) {  // the cells before it move right
                for (auto& [k, v] : cells)
                    if (k != c) out[k < c ? k + 1 : k] = v;
                ++lo;
            } else {  // the cells after it move left
                for (auto& [k, v] : cells)
                    if (k != c) out[k > c ? k - 1 : k] = v;
                if (hi > 0) --hi;
                else if (lo == 0) columnSpan.erase(it);  // the row has no cells left
                // else: an empty column 0 keeps the cells before it
            }
            cells = out;
            break;
        }
        case 5: {
            ASSERT_EQ(ds.DeleteRow(r), 0);
            if (r < rowLow || r > rowHigh) break;
            std::map<int, std::map<int, std::string>> rows;
            std::map<int, std::pair<int, int>> spans;
            for (auto& [k, v] : model)
                if (k != r) rows[k < r ? k : k - 1] = v;
            for (auto& [k, v] : columnSpan)
                if (k != r) spans[k < r ? k : k - 1] = v;
            model = rows;
            columnSpan = spans;
            rowHigh--;
            if (rowHigh < rowLow) {
                rowLow = 0;
                rowHigh = -1;
                columnSpan.clear();
                model.clear();
            }
            break;
        }
        default: {
            auto rit = model.find(r);
            const std::string want = rit != model.end() && rit->second.count(c) ? rit->second[c] : "<none>";
            ASSERT_EQ(Read(ds, c, r), want) << "step " << i << " at " << c << "," << r;
        }
        }
    }
}
