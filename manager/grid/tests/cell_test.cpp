// Cells: numbers, merging, borders and where the base type puts text.
#include <gtest/gtest.h>

#include "support/grid_fixture.h"
#include "win/icons.h"

using namespace win;
using namespace gridtest;

// Checks cells in two ways. The first tests set and merge plain CGridCell objects and compare
// their fields. The others use the Drawing fixture, which draws into a memory surface and reads
// back the recorded operations and pixels. Those operations pile up, so the tests clear them
// before a drawing whose operations they inspect.
TEST(GridCell, NumbersAreFormattedWithTheCellsDecimalsAndReadBackFromTheText) {
    struct Case {
        double value;
        short decimals;
        const char* text;
    };
    // A null text marks the case where only the length is compared. The precision is held between
    // 0 and 15, so -7 prints no decimals and 400 prints 15; the cell keeps the unrounded number.
    for (const Case& c : std::initializer_list<Case>{
             {1.0, 2, "1.00"}, {0.0, 2, "0.00"}, {-2.5, 1, "-2.5"}, {3.14159, 0, "3"},
             // A stored precision outside what a double shows is clamped.
             {1.0, -7, "1"}, {1.0, 400, "1.000000000000000"}, {1e300, 2, nullptr}}) {
        CGridCell cell;
        cell.m_decimals = c.decimals;
        cell.SetNumber(c.value);
        EXPECT_EQ(cell.m_valueKind, 2);
        EXPECT_EQ(cell.m_number, c.value);
        if (c.text) {
            EXPECT_EQ(cell.m_text, c.text) << c.value << " with " << c.decimals;
        } else {
            EXPECT_EQ(cell.m_text.size(), 304u);  // 301 digits, point, 2 decimals
        }
    }
    struct Read {
        const char* text;
        double number;
    };
    // Text is read as far as it forms a number, exponent included, so "-1.5e2" gives -150. Text
    // that does not start with one gives 0.
    for (const Read& r : std::initializer_list<Read>{{"12abc", 12}, {"abc", 0}, {"", 0}, {"-1.5e2", -150}}) {
        CGridCell cell;
        cell.SetText(r.text);
        EXPECT_EQ(cell.GetNumber(), r.number) << r.text;
    }
}

// Merges three sources into one copy: a reset cell, one with some fields set, and the same one
// after it gets a value kind.
TEST(GridCell, MergeTakesOnlyWhatTheSourceSets) {
    CGridCell base;
    base.SetNumber(7);
    // Replaces the text only: the kind 2 and the number 7 from SetNumber stay, as the checks after
    // the first merge show.
    base.SetText("keep");
    base.SetTextColor(RGB(1, 2, 3));
    base.SetAlignment(36);
    base.SetBorder(12);

    CGridCell unset;  // a reset cell changes nothing
    CGridCell copy = base;
    copy.MergeFrom(unset);
    EXPECT_EQ(copy.m_text, "keep");
    EXPECT_EQ(copy.m_valueKind, 2);
    EXPECT_EQ(copy.m_number, 7);
    EXPECT_EQ(copy.m_textColor, RGB(1, 2, 3));
    EXPECT_EQ(copy.m_alignment, 36);
    EXPECT_EQ(copy.m_border, 12);

    CGridCell source;
    source.m_number = 99;  // without a value kind the number does not travel
    source.SetTextColor(0);        // black is a colour
    source.SetBackColor(RGB(9, 9, 9));
    // Zero counts as set, for the alignment as for the colour above, so it must replace the 36.
    source.SetAlignment(0);
    source.SetTextFlags(2);
    copy.MergeFrom(source);
    EXPECT_EQ(copy.m_text, "keep");
    EXPECT_EQ(copy.m_number, 7);
    EXPECT_EQ(copy.m_textColor, 0u);
    EXPECT_EQ(copy.m_backColor, RGB(9, 9, 9));
    EXPECT_EQ(copy.m_alignment, 0);
    EXPECT_EQ(copy.m_textFlags, 2);

    // Kind 0 is a set kind too, different from none at all. It lets the 99 stored earlier travel,
    // which the merge before had held back.
    source.SetValueKind(0);
    source.m_decimals = 4;
    copy.MergeFrom(source);
    EXPECT_EQ(copy.m_valueKind, 0);
    EXPECT_EQ(copy.m_number, 99);
    EXPECT_EQ(copy.m_decimals, 4);
}

namespace {

// A grid on a memory surface, to draw cells with a context of its cell area.
struct Drawing : ::testing::Test {
    GridFixture<> f{300, 200};
    HDC dc = nullptr;
    // Clears what the grid drew while being set up, so that a test sees only its own operations.
    // If no context is obtained, the fatal assertion keeps the test body from running.
    void SetUp() override {
        dc = GetDC(f.Area());
        ASSERT_NE(dc, nullptr);
        f.host.Memory().ClearOps();
    }
    void TearDown() override { ReleaseDC(f.Area(), dc); }
    // Lines drawn, in cell-area coordinates.
    std::vector<std::pair<POINT, POINT>> Lines() {
        // Operations are recorded relative to the root window; subtracting the area's origin makes
        // them comparable with the rectangles passed to the drawing calls.
        const POINT o = plat::ClientOriginInRoot(f.Area());
        std::vector<std::pair<POINT, POINT>> out;
        for (const plat::DrawOp& op : f.host.Memory().Ops())
            if (op.kind == plat::DrawOp::Line)
                out.push_back({{op.a.x - o.x, op.a.y - o.y}, {op.b.x - o.x, op.b.y - o.y}});
        return out;
    }
    // Gives the position of the first text only. The -999 pair lies outside the rectangles used,
    // so a missing text fails the comparison instead of passing by chance.
    POINT TextAt() {
        const POINT o = plat::ClientOriginInRoot(f.Area());
        for (const plat::DrawOp& op : f.host.Memory().Ops())
            if (op.kind == plat::DrawOp::Text) return {op.a.x - o.x, op.a.y - o.y};
        return {-999, -999};
    }
};

// POINT is a plain C struct without a comparison of its own.
bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

TEST_F(Drawing, BordersGiveTheRectangleInsideThem) {
    struct Case {
        int border;
        RECT inner;
        size_t lines;
    };
    const RECT cell{10, 20, 60, 50};
    // Each case lists the border, the rectangle left inside and the lines drawn. Border 9 takes
    // one pixel at the left and one at the bottom, so 10 becomes 11 and 50 becomes 49. 0x101 takes
    // three at the left, with three lines.
    for (const Case& c : std::initializer_list<Case>{{0, {10, 20, 60, 50}, 0},
                                                     {9, {11, 20, 60, 49}, 2},
                                                     {12, {10, 20, 59, 49}, 2},
                                                     {0x11, {12, 20, 60, 50}, 2},
                                                     {0x101, {13, 20, 60, 50}, 3},
                                                     {0x2000, {11, 21, 59, 49}, 4},
                                                     {0x1000, {11, 21, 59, 49}, 4}}) {
        f.host.Memory().ClearOps();
        RECT inner;
        f.grid.DrawCellBorder(dc, &cell, &inner, c.border);
        EXPECT_EQ(inner.left, c.inner.left) << std::hex << c.border;
        EXPECT_EQ(inner.top, c.inner.top) << std::hex << c.border;
        EXPECT_EQ(inner.right, c.inner.right) << std::hex << c.border;
        EXPECT_EQ(inner.bottom, c.inner.bottom) << std::hex << c.border;
        EXPECT_EQ(Lines().size(), c.lines) << std::hex << c.border;
    }
    // Border 9: the left line down the left edge, the bottom one along the last row.
    f.host.Memory().ClearOps();
    RECT inner;
    f.grid.DrawCellBorder(dc, &cell, &inner, 9);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].first == (POINT{10, 20}) && lines[0].second == (POINT{10, 50}));
    // The bottom of a RECT is exclusive, so the last row of the cell is 49, not 50.
    EXPECT_TRUE(lines[1].first == (POINT{10, 49}) && lines[1].second == (POINT{60, 49}));
    // A raised bevel: white top-left, shadow bottom-right.
    f.host.Memory().ClearOps();
    f.grid.DrawCellBorder(dc, &cell, &inner, 0x2000);
    const auto& ops = f.host.Memory().Ops();
    ASSERT_EQ(ops.size(), 4u);
    // The two white lines come first and the two shadow lines after them, so operations 0 and 2
    // stand for one pair each.
    EXPECT_EQ(ops[0].color, RGB(255, 255, 255));
    EXPECT_EQ(ops[2].color, GetSysColor(COLOR_3DSHADOW));
}

TEST_F(Drawing, TextIsPlacedByAlignmentBesideTheIconStrip) {
    // The memory surface measures 7 × 13 pixels per character.
    struct Case {
        const char* text;
        unsigned short alignment;
        bool icon;
        POINT at;
    };
    const RECT box{100, 0, 200, 40};
    // Width taken from the left of the box by an icon: the small icon plus 4 pixels.
    const int strip = GetSystemMetrics(SM_CXSMICON) + 4;
    plat::Image red{16, 16, std::vector<uint8_t>(16 * 16 * 4, 255)};
    HICON icon = plat::CreateIconFromImage(red);
    // "abcd" measures 28 × 13 in a box 100 wide and 40 high. Right and bottom give 200 - 28 - 3 =
    // 169 and 40 - 13 - 1 = 26; centring gives 136 and 13. The 17 letters of the last case are 119
    // wide, and -19 / 2 truncates to -9, so the text starts at 91.
    for (const Case& c : std::initializer_list<Case>{
             {"abcd", 1, false, {103, 1}},                                       // left, top
             {"abcd", 2 | 16, false, {200 - 28 - 3, 40 - 13 - 1}},               // right, bottom
             {"abcd", 36, false, {100 + (100 - 28) / 2, (40 - 13) / 2}},         // centred both ways
             {"abcd", 36, true, {100 + strip + (100 - strip - 28) / 2, 13}},     // centred beside the icon
             {"abcdefghijklmnopq", 4, false, {100 + (100 - 119) / 2, 1}}}) {     // wider: starts left of the cell
        CGridCell cell;
        f.grid.GetDisplayCell(-1, -1, &cell);  // any complete cell
        cell.SetText(c.text);
        cell.SetAlignment(c.alignment);
        cell.SetIcon(c.icon ? icon : nullptr);
        f.host.Memory().ClearOps();
        // Draw gets a pointer and may change the rectangle, so each case passes a fresh copy and
        // then checks that the left edge came back.
        RECT inner = box;
        f.grid.GetCellType(0)->Draw(dc, &inner, &cell, FALSE, FALSE);
        const POINT at = TextAt();
        EXPECT_EQ(at.x, c.at.x) << c.text << " " << c.alignment;
        EXPECT_EQ(at.y, c.at.y) << c.text << " " << c.alignment;
        EXPECT_EQ(inner.left, box.left) << "the left edge is restored";
    }
    DestroyIcon(icon);
}

TEST_F(Drawing, TextStaysInsideItsCellAndHighlightFollowsTheStyle) {
    f.grid.SetColumnCount(1);
    f.grid.SetRowCount(1);
    CGridCell cell;
    f.grid.GetDisplayCell(0, 0, &cell);
    // Far wider than the 30 pixels of the box, so drawing without clipping would colour pixels
    // right of x = 40.
    cell.SetText("a very long text that passes the edge");
    const RECT box{10, 10, 40, 30};
    RECT inner = box;
    f.grid.GetCellType(0)->Draw(dc, &inner, &cell, FALSE, FALSE);
    const POINT o = plat::ClientOriginInRoot(f.Area());
    // Nothing lands right of the cell: the pixel just outside keeps its colour.
    EXPECT_EQ(f.host.Memory().PixelAt(o.x + 40, o.y + 15), f.host.Memory().PixelAt(o.x + 41, o.y + 15));
    EXPECT_EQ(f.host.Memory().PixelAt(o.x + 16, o.y + 15), cell.m_textColor) << "text blocks inside";

    struct Case {
        BOOL selected, current;
        int style;
        bool highlight;
    };
    // A selected cell is highlighted even with style 0. The current cell is highlighted with style
    // 2 but not with 1, and style 3 does nothing for a cell that is not current.
    for (const Case& c : std::initializer_list<Case>{
             {FALSE, FALSE, 3, false}, {TRUE, FALSE, 0, true}, {FALSE, TRUE, 2, true}, {FALSE, TRUE, 1, false}}) {
        f.grid.SetCurrentCellStyle(c.style);
        f.host.Memory().ClearOps();
        inner = box;
        f.grid.GetCellType(0)->Draw(dc, &inner, &cell, c.selected, c.current);
        // The background is filled before anything else is drawn, so the first operation carries
        // the colour that tells whether the cell is highlighted.
        const plat::DrawOp& fill = f.host.Memory().Ops().front();
        EXPECT_EQ(fill.color, c.highlight ? cell.m_highlightBackColor : cell.m_backColor)
            << c.selected << c.current << c.style;
    }
}

TEST_F(Drawing, WrappedTextBreaksAtLinesAndBlanksFromTheTopLeftCorner) {
    CGridCell cell;
    f.grid.GetDisplayCell(-1, -1, &cell);
    // The line feed forces the first break. The second line breaks at the last blank that fits:
    // "C:\My Data" is 70 wide, and the blank itself is not drawn.
    cell.SetText("Contacts\nC:\\My Data files");
    cell.SetAlignment(36);  // ignored when wrapping
    cell.SetTextFlags(2);
    RECT inner{100, 0, 200, 60};
    f.grid.GetCellType(0)->Draw(dc, &inner, &cell, FALSE, FALSE);
    const POINT o = plat::ClientOriginInRoot(f.Area());
    std::vector<std::string> lines;
    for (const plat::DrawOp& op : f.host.Memory().Ops())
        if (op.kind == plat::DrawOp::Text)
            lines.push_back(op.text + "@" + Args({op.a.x - o.x, op.a.y - o.y}));
    // 7 pixels a character: "C:\My Data files" is 112 wide, too wide for 100.
    EXPECT_EQ(lines, (std::vector<std::string>{"Contacts@100,0", "C:\\My Data@100,13", "files@100,26"}));
    EXPECT_EQ(f.host.Memory().Ops().front().kind, plat::DrawOp::Fill);
}
