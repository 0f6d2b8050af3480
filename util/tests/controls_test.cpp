// Check-box list and tree controls and the image list, driven as a user
// would through a dialog that nothing shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plat/surface.h"
#include "plat/ui.h"
#include "qsutil/controls.h"
#include "support/util_test.h"

namespace {

using plat::ui::ControlKind;
using plat::ui::Dialog;
using plat::ui::RowPart;

constexpr int kList = 1144, kTree = 1200;

plat::ui::DialogTemplate Template() {
    plat::ui::DialogTemplate t;
    t.id = 300;
    t.caption = "Applications";
    t.cx = 200;
    t.cy = 200;
    t.controls = {
        {ControlKind::ListView, kList, "", {7, 7, 186, 80}},
        {ControlKind::TreeView, kTree, "", {7, 94, 186, 80}},
    };
    return t;
}

// A dialog shown modeless on this thread by the headless back end.
class ControlsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        plat::ui::ClearCalls();
        dialog_ = std::make_unique<Dialog>(Template());
        ASSERT_TRUE(dialog_->Create());
    }
    void TearDown() override { dialog_->Destroy(); }

    void AddRows(int n) {
        dialog_->InsertColumn(kList, 0, "Application", 120);
        for (int i = 0; i < n; ++i) dialog_->InsertRow(kList, i, "row " + std::to_string(i));
    }
    void Press(int id, int row, RowPart part) { dialog_->MouseClick(id, dialog_->RowPoint(id, row, part)); }
    win::UINT StateImage(int row) const {
        return dialog_->GetRowState(kList, row, win::LVIS_STATEIMAGEMASK) >> 12;
    }

    std::unique_ptr<Dialog> dialog_;
};

TEST_F(ControlsTest, ListCheckStatesLiveInTheStateImage) {
    AddRows(7);
    CRListCtrl list;
    ASSERT_TRUE(list.SubclassDlgItem(kList, dialog_.get()));
    EXPECT_EQ(list.LoadStateIcons(), RRET_SUCCESS);
    const win::HIMAGELIST images = dialog_->GetImageList(kList, win::LVSIL_STATE);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(win::ImageList_GetImageCount(images), 6);

    EXPECT_EQ(list.SetCheckState(0, RCS_CHECKED), RRET_SUCCESS);
    EXPECT_EQ(StateImage(0), 3u);
    // State image index to check state.
    const struct {
        win::UINT image;
        RCHECKSTATUS state;
    } cases[] = {{0, RCS_UNCHECKED}, {1, RCS_UNCHECKED}, {2, RCS_UNCHECKED}, {3, RCS_CHECKED},
                 {4, RCS_PARTIALLY_CHECKED}, {5, RCS_UNCHECKED}, {6, RCS_UNCHECKED}};
    for (const auto& c : cases) {
        dialog_->SetRowState(kList, 1, win::INDEXTOSTATEIMAGEMASK(c.image), win::LVIS_STATEIMAGEMASK);
        EXPECT_EQ(list.GetCheckState(1), c.state) << c.image;
    }
    EXPECT_EQ(list.GetCheckState(-1), RCS_UNCHECKED);
    EXPECT_EQ(list.SetCheckState(-1, RCS_CHECKED), RRET_NOTHING_DONE);

    EXPECT_EQ(list.SetCheckStateForAllItems(RCS_CHECKED), RRET_SUCCESS);
    EXPECT_EQ(list.GetCheckCount(), 7);
    list.ToggleState(2);
    list.ToggleState(3);
    list.ToggleState(3);
    EXPECT_EQ(list.GetCheckCount(), 6);
    EXPECT_EQ(list.GetCheckState(2), RCS_UNCHECKED);
}

TEST_F(ControlsTest, ListPressesAndSpace) {
    AddRows(3);
    CRListCtrl list;
    ASSERT_TRUE(list.SubclassDlgItem(kList, dialog_.get()));
    list.LoadStateIcons();
    list.SetCheckStateForAllItems(RCS_UNCHECKED);

    // On the state image: toggles (and selects, as the list itself does).
    Press(kList, 1, RowPart::StateIcon);
    EXPECT_EQ(list.GetCheckState(1), RCS_CHECKED);
    EXPECT_EQ(dialog_->GetSelectedRow(kList), 1);
    Press(kList, 1, RowPart::StateIcon);
    EXPECT_EQ(list.GetCheckState(1), RCS_UNCHECKED);
    // On the label: selects only.
    Press(kList, 2, RowPart::Label);
    EXPECT_EQ(list.GetCheckState(2), RCS_UNCHECKED);
    EXPECT_EQ(dialog_->GetSelectedRow(kList), 2);
    // Space toggles the selected item; with none selected, nothing.
    dialog_->KeyPress(kList, win::VK_SPACE);
    EXPECT_EQ(list.GetCheckState(2), RCS_CHECKED);
    dialog_->SetSelectedRow(kList, -1);
    dialog_->KeyPress(kList, win::VK_SPACE);
    EXPECT_EQ(list.GetCheckCount(), 1);

    // Owner-drawn rows hit-test as one item: left of the icon counts.
    EXPECT_EQ(list.SetFullRowSel(1), 1);
    EXPECT_EQ(list.GetFullRowSel(), 1);
    EXPECT_EQ(dialog_->HitTest(kList, dialog_->RowPoint(kList, 0, RowPart::StateIcon)).flags, win::LVHT_ONITEM);
    Press(kList, 0, RowPart::StateIcon);
    EXPECT_EQ(list.GetCheckState(0), RCS_CHECKED);
    Press(kList, 0, RowPart::Label);
    EXPECT_EQ(list.GetCheckState(0), RCS_CHECKED);
    EXPECT_EQ(list.SetFullRowSel(0), 1);
    EXPECT_EQ(list.SetFullRowSel(0), 0);

    // Disabled state icons beep instead.
    list.EnableStateIcon(0);
    plat::ui::ClearCalls();
    Press(kList, 0, RowPart::StateIcon);
    EXPECT_EQ(list.GetCheckState(0), RCS_CHECKED);
    const auto calls = plat::ui::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, plat::ui::CallKind::Beep);
    EXPECT_EQ(calls[0].style, 0xFFFFFFFFu);
}

// Full-row selection: the rows as the list's draw requests paint them,
// on a memory surface (seven pixels a character, glyphs as blocks).
TEST_F(ControlsTest, ListDrawsSelectedRowsWhole) {
    dialog_->InsertColumn(kList, 0, "Application", 120);
    dialog_->InsertColumn(kList, 1, "Folder", 80);
    const char* rows[][2] = {{"Contacts", "People"}, {"Calendar of the whole family", "C:\\Calendars\\Family"}, {"To Do", ""}};
    for (int i = 0; i < 3; ++i) {
        dialog_->InsertRow(kList, i, rows[i][0]);
        dialog_->SetCell(kList, i, 1, rows[i][1]);
    }
    CRListCtrl list;
    ASSERT_TRUE(list.SubclassDlgItem(kList, dialog_.get()));
    list.LoadStateIcons();
    list.SetCheckStateForAllItems(RCS_UNCHECKED);
    EXPECT_EQ(list.SetFullRowSel(1), 1);
    constexpr win::COLORREF kInk = 0x000080, kPaper = 0xE0F0FF, kOutside = 0x777777;
    dialog_->SendToControl(kList, win::LVM_SETTEXTCOLOR, 0, kInk, nullptr);
    dialog_->SendToControl(kList, win::LVM_SETTEXTBKCOLOR, 0, kPaper, nullptr);
    dialog_->SetSelectedRow(kList, 1);
    dialog_->UserFocused(kList);
    dialog_->UserSized(kList, 380, 120);

    plat::MemorySurface surface(420, 200, kOutside);
    EXPECT_EQ(dialog_->DrawRows(kList, surface, {0, 0}, {0, 0, 420, 200}), 3);
    const win::COLORREF highlight = win::GetSysColor(win::COLOR_HIGHLIGHT);
    // One pixel below each row's top: over no text, inside the focus frame.
    const auto line = [&](int row, win::COLORREF colour) {
        const int y = row * plat::ui::kRowHeight + 1;
        int wrong = 0;
        for (int x = 17; x < 379; ++x) wrong += surface.PixelAt(x, y) != colour;
        return wrong;
    };
    EXPECT_EQ(line(1, highlight), 0) << "the selected row runs to the client area's right edge";
    EXPECT_EQ(surface.PixelAt(381, plat::ui::kRowHeight + 1), kOutside);
    EXPECT_EQ(line(0, kPaper), 0);
    EXPECT_EQ(line(2, kPaper), 0);
    EXPECT_EQ(surface.PixelAt(1, 1), 0x808080u) << "the state image's box";

    std::vector<std::pair<std::string, win::COLORREF>> texts;
    for (const plat::DrawOp& op : surface.Ops())
        if (op.kind == plat::DrawOp::Text) texts.emplace_back(op.text, op.color);
    const std::vector<std::pair<std::string, win::COLORREF>> expected{
        {"Contacts", kInk},
        {"People", kInk},
        {"Calendar ...", win::GetSysColor(win::COLOR_HIGHLIGHTTEXT)},  // the label less the state image, less 4
        {"C:\\Cal...", win::GetSysColor(win::COLOR_HIGHLIGHTTEXT)},   // a column less 12
        {"To Do", kInk},
    };
    EXPECT_EQ(texts, expected);

    // Without the focus the selection does not show (no "show selection always").
    dialog_->UserFocused(0);
    surface.ClearOps();
    dialog_->DrawRows(kList, surface, {0, 0}, {0, 0, 420, 200});
    EXPECT_EQ(line(1, kPaper), 0);
    dialog_->SetItemStyle(kList, plat::ui::kShowSelAlways, 0);
    dialog_->DrawRows(kList, surface, {0, 0}, {0, 0, 420, 200});
    EXPECT_EQ(line(1, highlight), 0);

    // Off: the list draws its rows itself again, asking nobody.
    EXPECT_EQ(list.SetFullRowSel(0), 1);
    EXPECT_EQ(dialog_->DrawRows(kList, surface, {0, 0}, {0, 0, 420, 200}), 0);
}

// A tree whose hooks a test can steer and count.
class Tree : public CRTreeCtrl {
public:
    int okToSelect = 1;
    int okToLeave = 1;
    int selectionChanges = 0;
    int itemChanges = 0;
    int checkChanges = 0;

protected:
    int IsOkToLeaveItem(win::HTREEITEM) override { return okToLeave; }
    int IsOkToSelectItem(win::HTREEITEM) override { return okToSelect; }
    void ItemSelectionChanged(win::HTREEITEM, win::HTREEITEM) override { ++selectionChanges; }
    void CheckStateChanged(win::HTREEITEM, RCHECKSTATUS) override { ++itemChanges; }
    void CheckStateChanged() override { ++checkChanges; }
};

class TreeTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        ASSERT_TRUE(tree.SubclassDlgItem(kTree, dialog_.get()));
        tree.LoadStateIcons();
        parent = dialog_->InsertTreeItem(kTree, nullptr, "All applications");
        for (int i = 0; i < 4; ++i) children[i] = dialog_->InsertTreeItem(kTree, parent, "Application " + std::to_string(i));
        grandchild = dialog_->InsertTreeItem(kTree, children[3], "Memos");
        tree.SetCheckState(parent, RCS_UNCHECKED);
        tree.SetCheckStateForAllChildren(parent, RCS_UNCHECKED);
    }
    void PressState(win::HTREEITEM item) { Press(kTree, dialog_->TreeItemRow(kTree, item), RowPart::StateIcon); }

    Tree tree;
    win::HTREEITEM parent = nullptr;
    win::HTREEITEM children[4] = {};
    win::HTREEITEM grandchild = nullptr;
};

TEST_F(TreeTest, ChecksSpreadDownAndUp) {
    EXPECT_EQ(dialog_->GetTreeItem(kTree, children[3], Dialog::Tree::Child), grandchild);
    EXPECT_EQ(dialog_->GetTreeItem(kTree, children[2], Dialog::Tree::Next), children[3]);
    EXPECT_EQ(tree.GetCheckState(grandchild), RCS_UNCHECKED);

    PressState(children[0]);
    EXPECT_EQ(tree.GetCheckState(children[0]), RCS_CHECKED);
    EXPECT_EQ(tree.GetCheckState(parent), RCS_PARTIALLY_CHECKED);
    EXPECT_EQ(dialog_->GetTreeSelection(kTree), children[0]);
    PressState(children[1]);
    EXPECT_EQ(tree.GetCheckState(parent), RCS_PARTIALLY_CHECKED);
    // The fourth child takes its own child with it.
    PressState(children[2]);
    PressState(children[3]);
    EXPECT_EQ(tree.GetCheckState(grandchild), RCS_CHECKED);
    EXPECT_EQ(tree.GetCheckState(parent), RCS_CHECKED);
    int count = 0, checked = 0;
    EXPECT_EQ(tree.GetCheckCount(parent, count, checked), RRET_SUCCESS);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(checked, 5);
    // The grandchild alone: its parent and the top item become partly checked.
    PressState(grandchild);
    EXPECT_EQ(tree.GetCheckState(children[3]), RCS_UNCHECKED);
    EXPECT_EQ(tree.GetCheckState(parent), RCS_PARTIALLY_CHECKED);
    // A partly checked item pressed becomes unchecked, and so does all below it.
    PressState(parent);
    for (win::HTREEITEM item : {parent, children[0], children[1], children[2], children[3], grandchild})
        EXPECT_EQ(tree.GetCheckState(item), RCS_UNCHECKED);
    EXPECT_EQ(tree.checkChanges, 6);
    EXPECT_GT(tree.selectionChanges, 0);
    EXPECT_EQ(tree.GetCheckState(nullptr), RCS_UNCHECKED);
    EXPECT_EQ(tree.SetCheckState(nullptr, RCS_CHECKED), RRET_NOTHING_DONE);
}

TEST_F(TreeTest, TheHooksCanRefuse) {
    // Not to be selected: the press changes nothing.
    tree.okToSelect = 0;
    tree.itemChanges = 0;
    PressState(children[1]);
    EXPECT_EQ(tree.GetCheckState(children[1]), RCS_UNCHECKED);
    EXPECT_EQ(dialog_->GetTreeSelection(kTree), nullptr);
    EXPECT_EQ(tree.itemChanges, 0);
    // Unchecking needs no permission.
    tree.okToSelect = 1;
    PressState(children[1]);
    tree.okToSelect = 0;
    PressState(children[1]);
    EXPECT_EQ(tree.GetCheckState(children[1]), RCS_UNCHECKED);

    // A checked selection that may not be left: presses elsewhere do nothing.
    tree.okToSelect = 1;
    PressState(children[2]);
    ASSERT_EQ(dialog_->GetTreeSelection(kTree), children[2]);
    tree.okToLeave = 0;
    PressState(children[0]);
    EXPECT_EQ(tree.GetCheckState(children[0]), RCS_UNCHECKED);
    Press(kTree, dialog_->TreeItemRow(kTree, children[0]), RowPart::Label);
    EXPECT_EQ(dialog_->GetTreeSelection(kTree), children[2]);
    tree.okToLeave = 1;
    Press(kTree, dialog_->TreeItemRow(kTree, children[0]), RowPart::Label);
    EXPECT_EQ(dialog_->GetTreeSelection(kTree), children[0]);
    // A press on the label never toggles.
    EXPECT_EQ(tree.GetCheckState(children[0]), RCS_UNCHECKED);
}

TEST(MakeShortString, CutsWholeCharacters) {
    const qsutil_test::MachineScope japanese("CodePage", "932");
    // Ten pixels a byte, three a dot; the offset is 4.
    const auto extent = [](std::string_view text) {
        int width = 0;
        for (char c : text) width += c == '.' ? 3 : 10;
        return width;
    };
    const struct {
        const char* text;
        int width;
        const char* result;
    } cases[] = {
        {"abcdef", 43, "abc..."},  // three characters, the dots and the offset just fit
        {"abcdef", 42, "ab..."},
        {"abcdef", 64, "abcdef"},
        {"abcdef", 0, "a..."},     // never fits: the first character stays
        {"a", 0, "a..."},
        {"", 0, ""},
        {"\x88\x9F\x88\x9F\x88\x9F", 43, "\x88\x9F..."},  // three bytes would split a character
        {"\x88\x9F\x88\x9F\x88\x9F", 53, "\x88\x9F\x88\x9F..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(CRListCtrl::MakeShortString(extent, c.text, c.width, 4)), c.result)
            << c.text << " " << c.width;
    }
    // Never longer than the 260-byte buffer with its terminating zero.
    const std::string longText(400, 'x');
    EXPECT_EQ(CRListCtrl::MakeShortString(extent, longText.c_str(), 3000, 4).GetLength(), 259);
}

TEST(ImageList, IconsByTheirIds) {
    qsutil_test::TraceCapture trace;
    CRImageList images;
    ASSERT_TRUE(images.Create(16, 16, win::ILC_COLOR32 | win::ILC_MASK, 4, 4));
    win::HICON asterisk = win::LoadIcon(nullptr, win::IDI_ASTERISK);
    EXPECT_EQ(images.AddIcon(7, asterisk), RRET_SUCCESS);
    EXPECT_EQ(images.AddIcon(0x10009, asterisk), RRET_SUCCESS);  // kept under its low 16 bits
    EXPECT_EQ(images.AddIcon(8, 32, "C:\\no such\\icon.ico"), RRET_SUCCESS);  // the system's logo instead
    EXPECT_EQ(images.AddIcon(10, nullptr), RRET_FAILURE);
    EXPECT_EQ(win::ImageList_GetImageCount(images.GetSafeHandle()), 3);

    int index = -5;
    EXPECT_EQ(images.GetIconIndex(7, index), RRET_SUCCESS);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(images.GetIconIndex(9, index), RRET_SUCCESS);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(images.GetIconIndex(8, index), RRET_SUCCESS);
    EXPECT_EQ(index, 2);
    index = -5;
    EXPECT_EQ(images.GetIconIndex(11, index), RRET_FAILURE);
    EXPECT_EQ(index, -5);

    win::HICON icon = nullptr;
    EXPECT_EQ(images.ExtractIconForId(7, icon), RRET_SUCCESS);
    plat::Image pixels;
    ASSERT_TRUE(plat::GetIconImage(icon, &pixels));
    EXPECT_EQ(pixels.width, 16);
    win::DestroyIcon(icon);
    icon = asterisk;
    EXPECT_EQ(images.ExtractIconForId(11, icon), RRET_FAILURE);
    EXPECT_EQ(icon, nullptr);

    const std::string lines = trace.Text();
    EXPECT_NE(lines.find("Unable to add icon(0) to image list"), std::string::npos);
    EXPECT_NE(lines.find("Icon id(11) not found int the map"), std::string::npos);
}

}  // namespace
