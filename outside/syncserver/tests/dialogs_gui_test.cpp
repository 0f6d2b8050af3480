// The server's dialogs as a user sees them in real windows (under a
// virtual X server): the conflicts and deletions of a run with each
// record's action, a choice changed and shown, and what the run then does;
// the field mapping editor with both applications' fields, a link changed
// and the next run carrying the value as it now says. Pictures go to the
// tests' output folder (or QS_SCREENSHOT_DIR).
#include <cstdlib>

#include "qs_test/ui_seen.h"
#include "support/fixture.h"

using namespace quensync_test;

namespace {

using qs::test::ExpectSeenWell;
using qs::test::FindShown;

bool Shows(const plat::ui::ShownControl* c, const std::string& text) {
    return c && std::find(c->texts.begin(), c->texts.end(), text) != c->texts.end();
}

class ServerWindows : public ServerOverEngine {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        ServerOverEngine::SetUp();
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    }
    void TearDown() override {
        if (server.p) ServerOverEngine::TearDown();
    }
};

TEST_F(ServerWindows, TheUserSeesEachRecordsActionAndTheRunDoesWhatWasChosen) {
    for (const char* name : {"Ann", "Bob", "Cid"}) A().Add(InA(name, "0"));
    Synchronise();
    for (const char* name : {"Ann", "Bob"}) {
        A().Edit(IdOf(A(), "Name", name), "Phone", Value::Text("hand-held"));
        B().Edit(IdOf(B(), "FullName", name), "Tel", Value::Text("pc"));
    }
    B().Remove(IdOf(B(), "FullName", "Cid"));
    const std::string cid = IdOf(A(), "Name", "Cid");
    const std::string keepBoth = "Keep both versions", handheldWins = "The Hand-held people version replaces the PC people one";

    Run run = Synchronise(
        2,
        [&](plat::ui::Dialog& d) {
            plat::ui::ShownDialog shown = ExpectSeenWell(d);
            qs::test::Shoot(d, "quensync_conflicts.png");
            const plat::ui::ShownControl* list = FindShown(shown, 100);
            ASSERT_NE(list, nullptr);
            // Both records with the action the profile chose for them.
            // Each record as it reads on each side.
            EXPECT_TRUE(Shows(list, "Hand-held people: Ann, hand-held (changed)"));
            EXPECT_TRUE(Shows(list, "PC people: Bob, pc (changed)"));
            EXPECT_EQ(std::count(list->texts.begin(), list->texts.end(), keepBoth), 2);
            const plat::ui::ShownControl* choice = FindShown(shown, 101);
            ASSERT_NE(choice, nullptr);
            EXPECT_TRUE(choice->enabled);
            EXPECT_EQ(choice->text, keepBoth);
            EXPECT_FALSE(FindShown(shown, 102)->text.empty());
            // Ann's version from the hand-held wins; the list says so at once.
            ASSERT_TRUE(Choose(d, "Ann", 128));
            shown = ExpectSeenWell(d);
            list = FindShown(shown, 100);
            EXPECT_TRUE(Shows(list, handheldWins));
            EXPECT_EQ(std::count(list->texts.begin(), list->texts.end(), keepBoth), 1);
            EXPECT_EQ(FindShown(shown, 101)->text, handheldWins);
        },
        [&](plat::ui::Dialog& d) {
            plat::ui::ShownDialog shown = ExpectSeenWell(d);
            qs::test::Shoot(d, "quensync_deletions.png");
            const plat::ui::ShownControl* list = FindShown(shown, 100);
            EXPECT_TRUE(Shows(list, "Hand-held people: " + cid));
            EXPECT_TRUE(Shows(list, "Delete it in Hand-held people too"));
            ASSERT_TRUE(Choose(d, cid, 0));
            EXPECT_TRUE(Shows(FindShown(ExpectSeenWell(d), 100), "Keep it in Hand-held people"));
        });
    EXPECT_EQ(run.conflicts.size(), 2u);
    // Ann as the hand-held had her; Bob both ways; Cid stays on the hand-held.
    EXPECT_EQ(People(A(), "Name", "Phone"),
              (std::vector<std::string>{"Ann|hand-held", "Bob|hand-held", "Bob|pc", "Cid|0"}));
    EXPECT_EQ(People(B(), "FullName", "Tel"), (std::vector<std::string>{"Ann|hand-held", "Bob|hand-held", "Bob|pc"}));
}

TEST_F(ServerWindows, TheMappingEditorShowsBothSidesFieldsAndTheNextRunFollowsItsChange) {
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    bool ran = false;
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        ran = true;
        plat::ui::ShownDialog shown = ExpectSeenWell(d);
        qs::test::Shoot(d, "quensync_field_mapping.png");
        EXPECT_EQ(shown.title, "Field Mapping");
        const plat::ui::ShownControl* list = FindShown(shown, 100);
        for (const char* text : {"Name", "Full name", "Phone", "Tel", "Birthday"}) EXPECT_TRUE(Shows(list, text)) << text;
        // The phone goes into the full name; the name, left alone, is no longer mapped.
        ASSERT_TRUE(Choose(d, "Phone", 0));
        shown = ExpectSeenWell(d);
        EXPECT_EQ(FindShown(shown, 101)->text, "Full name");
        EXPECT_TRUE(Shows(FindShown(shown, 100), "(not mapped)"));
        EXPECT_FALSE(Shows(FindShown(shown, 100), "Tel"));
        d.Click(win::IDOK);
    });
    EXPECT_EQ(engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5), win::S_OK) << Description();
    EXPECT_TRUE(ran);
    A().Add(InA("Ann", "1"));
    Synchronise();
    EXPECT_EQ(People(B(), "FullName", "Tel"), std::vector<std::string>{"1|-"});
}

}  // namespace
