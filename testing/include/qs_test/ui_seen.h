// Checks of what a user sees of a dialog shown in real windows: the
// dialog on the screen and over its owner, every control the dialog shows
// on screen inside it without covering another, and texts where a control
// needs one. For window tests (run under a virtual X server).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "plat/ui.h"
#include "qs_test/test_main.h"

namespace qs::test {

// Where a window test keeps a picture: the folder QS_SCREENSHOT_DIR names
// (scripts/screenshots sets it), else the tests' output folder.
inline std::string ShotPath(const std::string& name) {
    const char* dir = std::getenv("QS_SCREENSHOT_DIR");
    return std::string(dir && *dir ? dir : OutputDir().c_str()) + "/" + name;
}

// Saves a picture of the dialog (with any child dialog inside it).
inline void Shoot(const plat::ui::Dialog& dialog, const std::string& name) {
    EXPECT_TRUE(plat::ui::SaveScreenshot(ShotPath(name), &dialog)) << name;
}

struct SeenRules {
    // Controls whose text may be empty (filled later, or shown by an image).
    std::set<int> mayBeEmpty;
    // Controls that may lie over others (a picture behind a label).
    std::set<int> mayOverlap;
};

inline bool Inside(const plat::ui::Rect& inner, const plat::ui::Rect& outer, int slack = 0) {
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
           inner.x + inner.cx <= outer.x + outer.cx + slack && inner.y + inner.cy <= outer.y + outer.cy + slack;
}

inline bool Overlap(const plat::ui::Rect& a, const plat::ui::Rect& b) {
    return std::max(a.x, b.x) < std::min(a.x + a.cx, b.x + b.cx) &&
           std::max(a.y, b.y) < std::min(a.y + a.cy, b.y + b.cy);
}

inline std::string Describe(const plat::ui::Rect& r) {
    std::ostringstream s;
    s << "(" << r.x << "," << r.y << " " << r.cx << "x" << r.cy << ")";
    return s.str();
}

inline const plat::ui::ShownControl* FindShown(const plat::ui::ShownDialog& d, int id) {
    for (const plat::ui::ShownControl& c : d.controls)
        if (c.id == id) return &c;
    return nullptr;
}

// What the back end shows of the dialog, checked; the description for
// further checks. Call while the dialog is open (from a script callback).
inline plat::ui::ShownDialog ExpectSeenWell(const plat::ui::Dialog& dialog, const SeenRules& rules = {}) {
    using plat::ui::ControlKind;
    const std::optional<plat::ui::ShownDialog> shown = plat::ui::DescribeShown(dialog);
    EXPECT_TRUE(shown.has_value()) << "dialog " << dialog.TemplateId() << " is not shown";
    if (!shown) return {};
    const plat::ui::ShownDialog& d = *shown;
    const std::string name = "dialog " + std::to_string(dialog.TemplateId()) + " \"" + d.title + "\"";
    EXPECT_GT(d.client.cx, 0) << name;
    EXPECT_GT(d.client.cy, 0) << name;
    if (d.topLevel) {
        EXPECT_TRUE(Inside(d.screen, d.display)) << name << " " << Describe(d.screen) << " is off the screen";
        // A dialog opens over its owner: its middle lies on the owner's window.
        if (d.owner.cx > 0) {
            const plat::ui::Rect middle{d.screen.x + d.screen.cx / 2 - 1, d.screen.y + d.screen.cy / 2 - 1, 2, 2};
            EXPECT_TRUE(Inside(middle, d.owner)) << name << " " << Describe(d.screen) << " is not over its owner "
                                                 << Describe(d.owner);
        }
    } else {
        EXPECT_TRUE(Inside(d.screen, d.owner, 1)) << name << " " << Describe(d.screen)
                                                  << " is not inside the dialog around it " << Describe(d.owner);
    }
    for (const std::string& title : d.menus) EXPECT_FALSE(title.empty()) << name << " has a menu without a title";
    std::vector<const plat::ui::ShownControl*> visible;
    for (const plat::ui::ShownControl& c : d.controls) {
        plat::ui::Dialog::Control model;
        if (!dialog.ControlState(c.id, &model) || !model.visible) continue;
        const std::string what = name + " control " + std::to_string(c.id);
        EXPECT_TRUE(c.shown) << what << " is not shown";
        if (!c.shown) continue;
        EXPECT_GT(c.screen.cx, 0) << what;
        EXPECT_GT(c.screen.cy, 0) << what;
        EXPECT_TRUE(Inside(c.screen, d.client, 1))
            << what << " " << Describe(c.screen) << " is outside the dialog " << Describe(d.client);
        const bool needsText = c.kind == ControlKind::Button || c.kind == ControlKind::DefaultButton ||
                               c.kind == ControlKind::CheckBox || c.kind == ControlKind::Radio ||
                               c.kind == ControlKind::GroupBox;
        if (needsText && !c.hasImage && !rules.mayBeEmpty.count(c.id)) {
            EXPECT_FALSE(c.text.empty()) << what << " has no text";
        }
        EXPECT_FALSE(c.cut) << what << " cuts its text \"" << c.text << "\" " << Describe(c.screen);
        if (c.kind == ControlKind::Tabs) {
            for (const std::string& t : c.texts) EXPECT_FALSE(t.empty()) << what << " has a tab without a title";
        }
        visible.push_back(&c);
    }
    // Containers (group boxes, tabs) hold others; no two other controls meet.
    auto container = [](const plat::ui::ShownControl* c) {
        return c->kind == ControlKind::GroupBox || c->kind == ControlKind::Tabs;
    };
    for (size_t i = 0; i < visible.size(); ++i)
        for (size_t j = i + 1; j < visible.size(); ++j) {
            const plat::ui::ShownControl* a = visible[i];
            const plat::ui::ShownControl* b = visible[j];
            if (container(a) || container(b) || rules.mayOverlap.count(a->id) || rules.mayOverlap.count(b->id)) continue;
            EXPECT_FALSE(Overlap(a->screen, b->screen))
                << name << ": controls " << a->id << " " << Describe(a->screen) << " and " << b->id << " "
                << Describe(b->screen) << " overlap";
        }
    return d;
}

}  // namespace qs::test
