// The dialog model: the state of its controls (texts, checks, list and
// combo items, list view rows and columns, progress, animations, places,
// styles and tips), read and changed from any thread.
//
// Each change is made under m_ and reported to the back end (Changed) after
// the lock is let go; a change made by a program sends no notification.
// Unknown ids are ignored, and getters give empty values for them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/paths.h"
#include "plat/ui.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "ui_internal.h"
#include "win/thread.h"
#include "win/window.h"

namespace plat::ui {

using namespace win;

namespace {

// Byte-wise order without regard to ASCII case, as sorted boxes keep it.
bool LessNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so bytes from 0x80 up sort after ASCII instead of before it. Both letters are
        // folded to lower case, which puts '_' (95) ahead of 'a' (97).
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !LessNoCase(a, b) && !LessNoCase(b, a);
}

bool IsGif(const std::string& path) {
    FILE* f = std::fopen(HostPath(path).c_str(), "rb");
    if (!f) return false;
    char magic[6] = {};
    const size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // The six signature bytes decide; a file shorter than that gives n < 6 and is refused. The
    // rest of the file is not looked at.
    return n == sizeof magic && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0);
}

}  // namespace

// Applies f to control id under the lock; reports the change when f says so.
#define QS_WITH_CONTROL(id, body)              \
    do {                                       \
        bool changed_ = false;                 \
        {                                      \
            std::lock_guard lk(m_);            \
            Control* c = Find(id);             \
            if (c) {                           \
                body;                          \
                changed_ = true;               \
            }                                  \
        }                                      \
        if (changed_) Changed(id);             \
    } while (0)

std::string Dialog::GetItemText(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->text : std::string();
}

// The macro reports a change for a control it finds, even if the new value equals the old one.
void Dialog::SetItemText(int id, std::string_view text) { QS_WITH_CONTROL(id, c->text = text); }

bool Dialog::IsItemEnabled(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c && c->enabled;
}

void Dialog::EnableItem(int id, bool enable) { QS_WITH_CONTROL(id, c->enabled = enable); }

bool Dialog::IsItemVisible(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c && c->visible;
}

void Dialog::ShowItem(int id, bool show) { QS_WITH_CONTROL(id, c->visible = show); }

int Dialog::GetCheck(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->check : 0;
}

// Written out rather than through the macro, because checking one radio can change several
// controls: their ids gather in touched under the lock, and Changed is called for each after it.
void Dialog::SetCheck(int id, int state) {
    std::vector<int> touched;
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        c->check = state;
        touched.push_back(id);
        if (c->tmpl.kind == ControlKind::Radio && state == BST_CHECKED) {
            // The radios of the group: from the one that starts it to the
            // next start or the next control of another kind.
            size_t at = static_cast<size_t>(c - controls_.data());
            size_t first = at;
            // Example: radios 10 (kGroup), 11, 12, 13 (kGroup). Checking 12 walks back to 10,
            // which has the style and stops the walk.
            while (first > 0 && !(controls_[first].tmpl.style & kGroup) &&
                   controls_[first - 1].tmpl.kind == ControlKind::Radio)
                --first;
            for (size_t i = first; i < controls_.size(); ++i) {
                Control& r = controls_[i];
                if (r.tmpl.kind != ControlKind::Radio) break;
                // The radio at first may itself carry kGroup, so only a later one ends the group.
                // In the example the scan covers 10, 11 and 12 and stops at 13.
                if (i > first && (r.tmpl.style & kGroup)) break;
                if (i != at && r.check) {
                    r.check = BST_UNCHECKED;
                    touched.push_back(r.tmpl.id);
                }
            }
        }
    }
    for (int t : touched) Changed(t);
}

int Dialog::AddString(int id, std::string_view text) {
    int index = -1;
    QS_WITH_CONTROL(id, {
        size_t at = c->items.size();
        if (c->tmpl.style & kSorted) {
            // Walks past items that sort before or equal to the new one, so equal strings keep the
            // order they were added in: "APPLE" put into "Apple", "pear" lands at 1. A selection
            // at or after that place then moves up one, to stay on the same item.
            at = 0;
            while (at < c->items.size() && !LessNoCase(text, c->items[at].text)) ++at;
        }
        c->items.insert(c->items.begin() + static_cast<std::ptrdiff_t>(at), Item{std::string(text), 0});
        if (c->selection >= static_cast<int>(at)) ++c->selection;
        index = static_cast<int>(at);
    });
    return index;
}

void Dialog::ResetContent(int id) {
    // A drop-down list's text is that of its selected item and goes with it; the text of an
    // editable combo box may have been typed, and stays.
    QS_WITH_CONTROL(id, {
        c->items.clear();
        c->selection = -1;
        if (c->tmpl.kind == ControlKind::ComboBox && (c->tmpl.style & kDropDownList)) c->text.clear();
    });
}

int Dialog::GetCount(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string Dialog::GetString(int id, int index) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return {};
    return c->items[static_cast<size_t>(index)].text;
}

int Dialog::FindStringExact(int id, std::string_view text) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return -1;
    for (size_t i = 0; i < c->items.size(); ++i)
        if (EqualNoCase(c->items[i].text, text)) return static_cast<int>(i);
    return -1;
}

int Dialog::GetCurSel(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return -1;
    return c->selection;
}

void Dialog::SetCurSel(int id, int index) {
    // The index counts rows for a list view and items for the rest. Out of range it becomes -1,
    // which for a combo box also empties the text.
    QS_WITH_CONTROL(id, {
        const int count = static_cast<int>(c->tmpl.kind == ControlKind::ListView ? c->rows.size() : c->items.size());
        c->selection = index >= 0 && index < count ? index : -1;
        if (c->tmpl.kind == ControlKind::ComboBox)
            c->text = c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)].text : std::string();
    });
}

void Dialog::SetItemData(int id, int index, intptr_t data) {
    std::lock_guard lk(m_);
    Control* c = Find(id);
    if (c && index >= 0 && index < static_cast<int>(c->items.size())) c->items[static_cast<size_t>(index)].data = data;
}

intptr_t Dialog::GetItemData(int id, int index) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return 0;
    return c->items[static_cast<size_t>(index)].data;
}

void Dialog::InsertColumn(int id, int column, std::string_view title, int width, int format) {
    // A column below 0 goes to the front, one past the end to the back. Rows gain an empty cell at
    // the same place: {"a", "b"} with a column put at 1 becomes {"a", "", "b"}. Rows too short to
    // reach it are left, as GetCell reads missing cells as empty.
    QS_WITH_CONTROL(id, {
        size_t at = column < 0 ? 0 : std::min(static_cast<size_t>(column), c->columns.size());
        c->columns.insert(c->columns.begin() + static_cast<std::ptrdiff_t>(at),
                          Column{std::string(title), width, format});
        for (auto& row : c->rows)
            if (row.size() >= at) row.insert(row.begin() + static_cast<std::ptrdiff_t>(at), std::string());
    });
}

int Dialog::GetColumnCount(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? static_cast<int>(c->columns.size()) : 0;
}

int Dialog::InsertRow(int id, int row, std::string_view firstCell) {
    int index = -1;
    // Unlike a column, a negative row means the end. rows, rowStates and rowImages run in parallel
    // by index, so an insert or delete has to touch the three together. A row starts with at least
    // one cell, so firstCell fits even without columns.
    QS_WITH_CONTROL(id, {
        size_t at = row < 0 ? c->rows.size() : std::min(static_cast<size_t>(row), c->rows.size());
        std::vector<std::string> cells(std::max<size_t>(1, c->columns.size()));
        cells[0] = firstCell;
        c->rows.insert(c->rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(cells));
        c->rowStates.insert(c->rowStates.begin() + static_cast<std::ptrdiff_t>(at), 0u);
        c->rowImages.insert(c->rowImages.begin() + static_cast<std::ptrdiff_t>(at), -1);
        if (c->selection >= static_cast<int>(at)) ++c->selection;
        index = static_cast<int>(at);
    });
    return index;
}

void Dialog::SetCell(int id, int row, int column, std::string_view text) {
    QS_WITH_CONTROL(id, {
        if (row >= 0 && row < static_cast<int>(c->rows.size()) && column >= 0) {
            auto& cells = c->rows[static_cast<size_t>(row)];
            // A cell beyond the row's end grows the row with empty cells up to it; the column need
            // not exist.
            if (static_cast<size_t>(column) >= cells.size()) cells.resize(static_cast<size_t>(column) + 1);
            cells[static_cast<size_t>(column)] = text;
        }
    });
}

std::string Dialog::GetCell(int id, int row, int column) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || row < 0 || row >= static_cast<int>(c->rows.size()) || column < 0) return {};
    const auto& cells = c->rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : std::string();
}

void Dialog::DeleteRow(int id, int row) {
    QS_WITH_CONTROL(id, {
        if (row >= 0 && row < static_cast<int>(c->rows.size())) {
            c->rows.erase(c->rows.begin() + row);
            c->rowStates.erase(c->rowStates.begin() + row);
            c->rowImages.erase(c->rowImages.begin() + row);
            // Deleting the selected row leaves no selection; deleting an earlier one shifts it:
            // with 3 selected, deleting 1 makes it 2, the same row as before.
            if (c->selection == row) c->selection = -1;
            else if (c->selection > row) --c->selection;
        }
    });
}

void Dialog::DeleteAllRows(int id) {
    QS_WITH_CONTROL(id, {
        c->rows.clear();
        c->rowStates.clear();
        c->rowImages.clear();
        c->selection = -1;
    });
}

int Dialog::GetRowCount(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

int Dialog::GetSelectedRow(int id) const { return GetCurSel(id); }

// Rows share the selection field with items; SetCurSel checks the index against the rows when the
// control is a ListView.
void Dialog::SetSelectedRow(int id, int row) { SetCurSel(id, row); }

void Dialog::SetRange(int id, int low, int high) {
    // A high below low is raised to low, because std::clamp needs low <= high; SetPos and UserSpun
    // rely on that too. SetRange(id, 10, 5) gives the range 10 to 10 and moves pos to 10.
    QS_WITH_CONTROL(id, {
        c->low = low;
        c->high = high > low ? high : low;
        c->pos = std::clamp(c->pos, c->low, c->high);
    });
}

void Dialog::SetPos(int id, int pos) { QS_WITH_CONTROL(id, c->pos = std::clamp(pos, c->low, c->high)); }

int Dialog::GetPos(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->pos : 0;
}

bool Dialog::OpenAnimation(int id, const std::string& path) {
    // The file is read before the lock is taken, so a slow disk does not hold up other threads at
    // m_. The result speaks of the file alone: true does not mean that the id exists.
    const bool ok = IsGif(path);
    // A file that is not a GIF closes the animation that was open. A good one waits, stopped, for
    // PlayAnimation.
    QS_WITH_CONTROL(id, {
        c->animation = ok ? path : std::string();
        c->playing = false;
    });
    return ok;
}

void Dialog::CloseAnimation(int id) {
    QS_WITH_CONTROL(id, {
        c->animation.clear();
        c->playing = false;
    });
}

// Stays false without an open file, so playing implies a path.
void Dialog::PlayAnimation(int id) { QS_WITH_CONTROL(id, c->playing = !c->animation.empty()); }

void Dialog::StopAnimation(int id, bool showFirst) {
    // pos doubles as the animation's position, with 0 as its start; without showFirst it stays as
    // it is.
    QS_WITH_CONTROL(id, {
        c->playing = false;
        c->pos = showFirst ? 0 : c->pos;
    });
}

std::string Dialog::AnimationFile(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->animation : std::string();
}

bool Dialog::IsAnimationPlaying(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c && c->playing;
}

Rect Dialog::GetItemRect(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->tmpl.rect : Rect{};
}

// The rectangle is in the template's own unit, the same that GetItemRect returns. clientCx and
// clientCy are not worked out again here.
void Dialog::MoveItem(int id, const Rect& rect) { QS_WITH_CONTROL(id, c->tmpl.rect = rect); }

void Dialog::GetSize(int* cx, int* cy) const {
    std::lock_guard lk(m_);
    if (cx) *cx = cx_;
    if (cy) *cy = cy_;
}

// An open window is not resized here; cx_ and cy_ are what Open passes to CreateWindowEx next
// time, and the back end is told through Changed.
void Dialog::SetSize(int cx, int cy) {
    {
        std::lock_guard lk(m_);
        cx_ = cx;
        cy_ = cy;
    }
    Changed(0);
}

#undef QS_WITH_CONTROL

}  // namespace plat::ui
