// The conflicts, deletions and field mapping dialogs of the server.
#include "dialogs.h"

#include <algorithm>

#include "plat/ui.h"

namespace quensync {
namespace {

using plat::ui::ControlKind;

// Each action is one bit, so a record's possible actions fit in one mask. Options walks this array
// and keeps the bits the mask holds: a mask of 67 (64 + 2 + 1) lists 64, then 2, then 1.
constexpr unsigned kActions[] = {128, 64, 2, 8, 4, 32, 16, 1};  // in the order a choice lists them
constexpr int kStatusModified = 3, kStatusDeleted = 4;
constexpr int kText = 4;  // RFIELDTYPE text

// A status without a case of its own, 0 and 1 included, reads as "unchanged".
std::string StatusWord(int status) {
    switch (status) {
    case 2: return "new";
    case kStatusModified: return "changed";
    case kStatusDeleted: return "deleted";
    default: return "unchanged";
    }
}

// The list of rows, the choice below it and the buttons; with details, a
// wider dialog with a second list between the rows and the choice.
plat::ui::DialogTemplate Layout(int id, std::string caption, std::string intro, std::string label,
                                bool details = false) {
    plat::ui::DialogTemplate t;
    t.id = id;
    t.caption = std::move(caption);
    // The extra 64 units make room for the second list: it spans 154 to 212, and the choice moves
    // from 156 to 220 and the buttons from 184 to 248. All three shifts and the height use the
    // same number, so they must change together.
    const int w = details ? 480 : 420, extra = details ? 64 : 0;
    t.cx = w;
    t.cy = 206 + extra;
    t.controls = {
        {ControlKind::Static, kIntro, std::move(intro), {8, 6, w - 16, 18}, plat::ui::kMultiLine},
        {ControlKind::ListView, kRows, "", {8, 28, w - 16, 120}, plat::ui::kShowSelAlways},
        {ControlKind::Static, kChoiceLabel, std::move(label), {8, 158 + extra, 126, 10}},
        {ControlKind::ComboBox, kChoice, "", {136, 156 + extra, w - 144, 80}, plat::ui::kDropDownList},
        {ControlKind::DefaultButton, win::IDOK, "OK", {w - 114, 184 + extra, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "Cancel", {w - 58, 184 + extra, 50, 14}},
    };
    if (details) t.controls.push_back({ControlKind::ListView, kDifferences, "", {8, 154, w - 16, 58}});
    return t;
}

// A list of rows, each with a choice among its own options, the choice of
// the selected row in the combo below the list.
class ChooserDialog : public plat::ui::Dialog {
public:
    using Dialog::Dialog;

protected:
    virtual int RowCount() const = 0;
    // The options of a row (values and texts) and the one it holds.
    virtual std::vector<std::pair<int, std::string>> Options(int row) const = 0;
    virtual int Current(int row) const = 0;
    virtual void Take(int row, int value) = 0;
    virtual void ShowRow(int row) = 0;

    // The columns must be in place before this runs, since ShowRow writes into their cells. Each
    // row goes in blank first because ShowRow only fills a row that exists. The first row ends up
    // selected; with no rows, FillChoice empties and disables the choice.
    void FillRows() {
        DeleteAllRows(kRows);
        for (int i = 0; i < RowCount(); ++i) {
            InsertRow(kRows, i, "");
            ShowRow(i);
        }
        if (RowCount() > 0) SetSelectedRow(kRows, 0);
        FillChoice();
    }

    // The selected row changed (or the rows were filled).
    virtual void RowChosen(int row) { (void)row; }

    // A new row refills the choice; a new choice goes to the derived class through Take, and the
    // row is then drawn again from what Take stored. Other commands, such as OK and Cancel, are
    // left to the base class.
    bool OnCommand(int id, int code) override {
        if (id == kRows && code == win::LBN_SELCHANGE) {
            FillChoice();
            return true;
        }
        if (id == kChoice && code == win::CBN_SELCHANGE) {
            const int row = GetSelectedRow(kRows), at = GetCurSel(kChoice);
            if (row >= 0 && at >= 0) {
                // The value comes from the item's data, not its position, because the options
                // differ from row to row: position 0 may be action 128 for one record and 2 for
                // another.
                Take(row, static_cast<int>(GetItemData(kChoice, at)));
                ShowRow(row);
            }
            return true;
        }
        return Dialog::OnCommand(id, code);
    }

private:
    // Rebuilds the choice for the selected row. Each entry carries its option's value as item
    // data, which OnCommand reads back. If no option equals Current, the choice is left with
    // nothing selected.
    void FillChoice() {
        ResetContent(kChoice);
        const int row = GetSelectedRow(kRows);
        EnableItem(kChoice, row >= 0);
        // Called before the early return, so that a derived class also hears of a negative row and
        // can clear what it showed for the last one.
        RowChosen(row);
        if (row < 0) return;
        for (const auto& [value, text] : Options(row)) {
            const int at = AddString(kChoice, text);
            SetItemData(kChoice, at, value);
            if (value == Current(row)) SetCurSel(kChoice, at);
        }
    }
};

// Serves both conflicts and deletions; what_ decides the columns, the options and the cell texts.
// The user's choices go into rows_, the dialog's own copy, which RunDecisions reads back after OK.
class DecisionsDialog final : public ChooserDialog {
public:
    // The layout is picked from the parameter, not from what_, because the base class is
    // constructed before the members.
    DecisionsDialog(Listing what, std::vector<DecisionRow> rows)
        : ChooserDialog(what == Listing::Conflicts
                            ? Layout(kConflictsDialog, "Conflicts",
                                     "These records were changed on both sides. Choose what happens to each.",
                                     "Action for the selected record:", true)
                            : Layout(kDeletionsDialog, "Deletions",
                                     "These records were deleted on one side. Choose whether each goes on the other "
                                     "side too.",
                                     "For the selected record:")),
          what_(what),
          rows_(std::move(rows)) {}
    const std::vector<DecisionRow>& Rows() const { return rows_; }

protected:
    bool OnInitDialog() override {
        // Every row of the list has the sides of the first.
        const std::string side = rows_.empty() ? "Hand-held" : rows_.front().side;
        const std::string other = rows_.empty() ? "PC" : rows_.front().otherSide;
        // Columns come first, then FillRows at the end, which writes into them. Selecting the
        // first conflict also fills the differences list, so that list needs its columns by then
        // too.
        if (what_ == Listing::Conflicts) {
            InsertColumn(kRows, 0, side + " record", 250);
            InsertColumn(kRows, 1, other + " record", 250);
            InsertColumn(kRows, 2, "Action", 400);
            InsertColumn(kDifferences, 0, "Field", 200);
            InsertColumn(kDifferences, 1, side, 340);
            InsertColumn(kDifferences, 2, other, 340);
        } else {
            InsertColumn(kRows, 0, "Record", 400);
            InsertColumn(kRows, 1, "Action", 380);
        }
        FillRows();
        return true;
    }
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    std::vector<std::pair<int, std::string>> Options(int row) const override {
        const DecisionRow& r = rows_[static_cast<size_t>(row)];
        std::vector<std::pair<int, std::string>> out;
        // A deletion offers the same two options whatever its mask says: 1 to delete, then 0 to
        // keep.
        if (what_ == Listing::Deletions) {
            for (unsigned a : {1u, 0u}) out.emplace_back(a, ActionText(what_, a, r.side, r.otherSide));
            return out;
        }
        // With possible 67 and action 8, the loop lists 64, 2 and 1; 67 & 8 is 0, so action 8 is
        // added at the end and Current still finds its entry.
        for (unsigned a : kActions)
            if (r.decision.possible & a) out.emplace_back(a, ActionText(what_, a, r.side, r.otherSide));
        // An action outside the offered ones stays listed as it is.
        if (!(r.decision.possible & r.decision.action))
            out.emplace_back(r.decision.action, ActionText(what_, r.decision.action, r.side, r.otherSide));
        return out;
    }
    int Current(int row) const override { return static_cast<int>(rows_[static_cast<size_t>(row)].decision.action); }
    void Take(int row, int value) override { rows_[static_cast<size_t>(row)].decision.action = static_cast<unsigned>(value); }
    void ShowRow(int row) override {
        const DecisionRow& r = rows_[static_cast<size_t>(row)];
        const Decision& d = r.decision;
        const std::string action = ActionText(what_, d.action, r.side, r.otherSide);
        if (what_ == Listing::Conflicts) {
            SetCell(kRows, row, 0, Record(r.appName, d.summary, d.recordId) + " (" + StatusWord(d.status) + ")");
            SetCell(kRows, row, 1,
                    Record(r.otherAppName, d.otherSummary, d.otherRecordId) + " (" + StatusWord(d.otherStatus) + ")");
            SetCell(kRows, row, 2, action);
        } else {
            // Reads, for example, "Calendar on the Hand-held: Dentist", or ends in the record id
            // when the summary is empty.
            SetCell(kRows, row, 0, Record(r.appName + " on the " + r.side, d.summary, d.recordId));
            SetCell(kRows, row, 1, action);
        }
    }
    // A conflict's fields whose values differ, side by side.
    void RowChosen(int row) override {
        if (what_ != Listing::Conflicts) return;
        // Cleared before the row is checked, so the list does not keep the fields of a record that
        // is no longer selected.
        DeleteAllRows(kDifferences);
        if (row < 0) return;
        const Decision& d = rows_[static_cast<size_t>(row)].decision;
        for (const FieldDifference& f : d.differences) {
            // Inserting at the current row count appends, which keeps the fields in the order of
            // d.differences.
            const int at = InsertRow(kDifferences, GetRowCount(kDifferences), f.field);
            SetCell(kDifferences, at, 1, f.value.empty() ? "(empty)" : f.value);
            SetCell(kDifferences, at, 2, f.otherValue.empty() ? "(empty)" : f.otherValue);
        }
    }

private:
    // A record as the user knows it: what it holds, else its id.
    static std::string Record(const std::string& app, const std::string& summary, const std::string& id) {
        return app + ": " + (summary.empty() ? id : summary);
    }
    Listing what_;
    std::vector<DecisionRow> rows_;
};

// Cannot be mistaken for a partner field, whose indexes in m_.b start at 0. Take turns it into the
// absence of a link and stores no pair for it.
constexpr int kUnmapped = -1;

// Rows are the anchor's fields, options the partner's. A link in m_.links is a pair of indexes,
// first into m_.a and second into m_.b, so reordering either list would change what the links
// mean. All editing happens in m_, which the caller sees only through Mapping after OK.
class MappingDialog final : public ChooserDialog {
public:
    // The applications, each named with its side.
    MappingDialog(const Sides& sides, const std::string& aName, const std::string& bName, FieldMapping mapping)
        : ChooserDialog(MappingLayout(sides, aName, bName)),
          aName_(aName + " (" + sides.anchor + ")"),
          bName_(bName + " (" + sides.partner + ")"),
          m_(std::move(mapping)) {}
    const FieldMapping& Mapping() const { return m_; }

protected:
    bool OnInitDialog() override {
        InsertColumn(kRows, 0, aName_, 380);
        InsertColumn(kRows, 1, bName_, 400);
        // Without default links the button would simply unmap every field, so it is disabled.
        EnableItem(kDefaults, !m_.defaults.empty());
        FillRows();
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == kDefaults && code == win::BN_CLICKED) {
            // A copy, so the defaults remain for another press of the button.
            m_.links = m_.defaults;
            // Remembered because FillRows moves the selection to the first row.
            const int row = GetSelectedRow(kRows);
            FillRows();
            if (row >= 0) Choose(kRows, row);
            return true;
        }
        return ChooserDialog::OnCommand(id, code);
    }
    int RowCount() const override { return static_cast<int>(m_.a.size()); }
    std::vector<std::pair<int, std::string>> Options(int row) const override {
        std::vector<std::pair<int, std::string>> out{{kUnmapped, "(not mapped)"}};
        // A text field is offered every partner field; a field of another type, say 2, is offered
        // those of type 2 and those of type 4 (text).
        const int type = m_.a[static_cast<size_t>(row)].type;
        // A field is kept in step with a field of its own type, or through text.
        for (size_t i = 0; i < m_.b.size(); ++i)
            if (type == kText || m_.b[i].type == kText || m_.b[i].type == type)
                out.emplace_back(static_cast<int>(i), m_.b[i].name);
        // A field the row holds already stays offered as it is.
        const int current = Current(row);
        // "(not mapped)" is already the first option, and -1 must not be used as an index into
        // m_.b. The search keeps a field that passed the type test from being listed twice.
        if (current != kUnmapped &&
            std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.first == current; }))
            out.emplace_back(current, m_.b[static_cast<size_t>(current)].name);
        return out;
    }
    // The row's first partner field; several show together in the list.
    int Current(int row) const override {
        for (const auto& [a, b] : m_.links)
            if (a == row) return b;
        return kUnmapped;
    }
    // With links (0,2), (0,3) and (1,4), choosing 4 for row 0 removes all three and adds (0,4),
    // which leaves row 1 unmapped. Choosing "(not mapped)" only removes the row's own links.
    void Take(int row, int value) override {
        // The row's field goes with the chosen field alone: both leave the
        // links they had.
        std::erase_if(m_.links, [&](const std::pair<int, int>& l) { return l.first == row || l.second == value; });
        if (value != kUnmapped) m_.links.emplace_back(row, value);
        // Every row is drawn again, since the chosen field may have been taken from another row.
        for (int i = 0; i < RowCount(); ++i) ShowRow(i);
    }
    // Shows all partners of the row in link order, such as "First name + Last name", whereas the
    // choice below selects only the first.
    void ShowRow(int row) override {
        std::string partners;
        for (const auto& [a, b] : m_.links) {
            if (a != row) continue;
            if (!partners.empty()) partners += " + ";
            partners += m_.b[static_cast<size_t>(b)].name;
        }
        SetCell(kRows, row, 0, m_.a[static_cast<size_t>(row)].name);
        SetCell(kRows, row, 1, partners.empty() ? "(not mapped)" : partners);
    }

private:
    // Static because it runs while the base class is being constructed, before any member exists.
    static plat::ui::DialogTemplate MappingLayout(const Sides& sides, const std::string& aName,
                                                  const std::string& bName) {
        plat::ui::DialogTemplate t = Layout(kMappingDialog, "Field Mapping",
                                            "Each field of " + aName + " on the " + sides.anchor + " and the field of " +
                                                bName + " on the " + sides.partner + " it is kept in step with.",
                                            "Field on the " + sides.partner + ":");
        // Shares the line of OK and Cancel at 184, which holds only for a layout without details.
        // It ends at 88, well left of OK at 306.
        t.controls.push_back({ControlKind::Button, kDefaults, "Restore Defaults", {8, 184, 80, 14}});
        return t;
    }
    std::string aName_, bName_;
    FieldMapping m_;
};

}  // namespace

// For deletions, any action but 1 reads as keeping the record. For conflicts, a is the anchor's
// side and b the partner's, and only single bits have words: 3 gives "Action 3".
std::string ActionText(Listing what, unsigned action, const std::string& a, const std::string& b) {
    if (what == Listing::Deletions) return action == 1 ? "Delete it on the " + a + " too" : "Keep it on the " + a;
    switch (action) {
    case 1: return "Leave both as they are";
    case 2: return "Keep both versions";
    case 4: return "Put the " + b + " record back on the " + a;
    case 8: return "Put the " + a + " record back on the " + b;
    case 16: return "Delete it on the " + a + " too";
    case 32: return "Delete it on the " + b + " too";
    case 64: return "The " + b + " version replaces the " + a + " one";
    case 128: return "The " + a + " version replaces the " + b + " one";
    default: return "Action " + std::to_string(action);
    }
}

// The dialog takes the rows by value, so the caller's vector is replaced only after OK, with every
// choice at once.
int RunDecisions(win::HWND owner, Listing what, std::vector<DecisionRow>& rows) {
    DecisionsDialog dialog(what, rows);
    const int answer = dialog.DoModal(owner);
    if (answer == win::IDOK) rows = dialog.Rows();
    return answer;
}

int RunMappingEditor(win::HWND owner, const Sides& sides, const std::string& aName, const std::string& bName,
                     FieldMapping& mapping) {
    // The mapping is copied in as well; after any answer but OK the edited copy is dropped with
    // the dialog.
    MappingDialog dialog(sides, aName, bName, mapping);
    const int answer = dialog.DoModal(owner);
    if (answer == win::IDOK) mapping = dialog.Mapping();
    return answer;
}

}  // namespace quensync
