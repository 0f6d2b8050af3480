// The server's dialogs as a user sees them in real windows (under a
// virtual X server), with two applications of the same name on the two
// sides: the conflicts and deletions of a run with each record as it reads
// and its action in words that tell the sides apart, a conflict's
// differing values, a choice changed and shown, and what the run then
// does; one progress window through the run; the field mapping editor with
// both applications' fields, a link changed and the next run carrying the
// value as it now says. Pictures go to the tests' output folder (or
// QS_SCREENSHOT_DIR).
#include <cstdlib>
#include <set>

#include "qs_test/ui_seen.h"
#include "support/fixture.h"
#include "win/window.h"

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
        // The hand-held's and the PC organiser's applications, both named
        // "Contacts", as the client's translators describe their sides.
        for (const auto& [name, id, flags, side] : {std::tuple{"Device", a, 0x8u, "Hand-held"},
                                                     std::tuple{"Organiser", b, 0x4u, "PC Organiser"}}) {
            const std::string key = kRoot + "\\Translators\\" + name;
            Set(key, "Id", static_cast<win::DWORD>(transId + id));
            Set(key, "Flags", flags);
            Set(key, "Description", side);
            Set(key + "\\Applications\\Contacts", "Id", static_cast<win::DWORD>(id));
            Set(key + "\\Applications\\Contacts", "Type", 1u);
            Set(key + "\\Applications\\Contacts", "Name", "Contacts");
        }
        RemoveTranslator("Fake");
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    }
    void TearDown() override {
        if (server.p) ServerOverEngine::TearDown();
    }

    static void RemoveTranslator(const std::string& name) {
        const std::string key = kRoot + "\\Translators\\" + name;
        for (const char* app : {"A", "B"}) win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, (key + "\\Applications\\" + app).c_str());
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, (key + "\\Applications").c_str());
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, key.c_str());
    }

    // A shown window of the UI service by its title, or null.
    static plat::ui::Dialog* ShownDialog(const char* title) {
        plat::ui::Dialog* d = plat::ui::Dialog::FromHandle(win::FindWindow("#32770", title));
        return d && d->IsDialogShown() && win::IsWindowVisible(d->Handle()) ? d : nullptr;
    }

    // Every choice of every row of a step dialog reads differently from
    // the others of its row.
    static void ExpectChoicesApart(plat::ui::Dialog& d) {
        for (int row = 0; row < d.GetRowCount(100); ++row) {
            d.Choose(100, row);
            std::set<std::string> texts;
            for (int i = 0; i < d.GetCount(101); ++i)
                EXPECT_TRUE(texts.insert(d.GetString(101, i)).second) << d.GetString(101, i);
        }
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
    const std::string keepBoth = "Keep both versions", handheldWins = "The Hand-held version replaces the PC Organiser one";

    // The client shows the server's progress window, with its animation
    // of a synchronisation, before the run.
    Ref<ISyncProgress> progress;
    ASSERT_EQ(server->get_Progress(&progress.p), win::S_OK);
    win::BSTR animation = plat::BstrFromText(plat::WindowsPath(qs::test::BinDir()) + "\\Sync.avi");
    EXPECT_EQ(progress->put_SyncAnimation(animation), win::S_OK);
    win::SysFreeString(animation);
    ASSERT_EQ(progress->Show(1, 1), win::S_OK);
    ASSERT_NE(ShownDialog("Quen Sync"), nullptr);
    bool progressSeen = false;

    Run run = Synchronise(
        2,
        [&](plat::ui::Dialog& d) {
            // One progress window through the run: the engine's, which
            // plays the synchronisation from its start and takes Cancel.
            plat::ui::Dialog* status = ShownDialog("Synchronising");
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(ShownDialog("Quen Sync"), nullptr) << "the server's own progress window is also shown";
            EXPECT_TRUE(status->IsAnimationPlaying(123456));
            EXPECT_TRUE(status->IsItemEnabled(win::IDCANCEL));
            // It says what the run waits for (at its next refresh).
            EXPECT_TRUE(plat::ui::WaitServing(
                [&] { return status->GetItemText(1002) == "Waiting for the conflicts to be decided"; }, 5000));
            d.ShowDialog(false);
            qs::test::Shoot(*status, "quensync_progress.png");
            d.ShowDialog(true);
            progressSeen = true;

            plat::ui::ShownDialog shown = ExpectSeenWell(d);
            const plat::ui::ShownControl* list = FindShown(shown, 100);
            ASSERT_NE(list, nullptr);
            // Both records with the action the profile chose for them.
            // Each record as it reads on each side.
            EXPECT_TRUE(Shows(list, "Contacts: Ann, hand-held (changed)"));
            EXPECT_TRUE(Shows(list, "Contacts: Bob, pc (changed)"));
            EXPECT_EQ(std::count(list->texts.begin(), list->texts.end(), keepBoth), 2);
            const plat::ui::ShownControl* choice = FindShown(shown, 101);
            ASSERT_NE(choice, nullptr);
            EXPECT_TRUE(choice->enabled);
            EXPECT_EQ(choice->text, keepBoth);
            EXPECT_FALSE(FindShown(shown, 102)->text.empty());
            // The choices say which side's version wins.
            ExpectChoicesApart(d);
            // Ann's version from the hand-held wins; the list says so at
            // once, and shows what differs between her two versions.
            ASSERT_TRUE(Choose(d, "Ann", 128));
            shown = ExpectSeenWell(d);
            qs::test::Shoot(d, "quensync_conflicts.png");
            list = FindShown(shown, 100);
            EXPECT_TRUE(Shows(list, handheldWins));
            EXPECT_EQ(std::count(list->texts.begin(), list->texts.end(), keepBoth), 1);
            EXPECT_EQ(FindShown(shown, 101)->text, handheldWins);
            const plat::ui::ShownControl* differences = FindShown(shown, 105);
            ASSERT_NE(differences, nullptr);
            EXPECT_EQ(differences->texts, (std::vector<std::string>{"Phone / Tel", "hand-held", "pc"}));
        },
        [&](plat::ui::Dialog& d) {
            plat::ui::ShownDialog shown = ExpectSeenWell(d);
            qs::test::Shoot(d, "quensync_deletions.png");
            const plat::ui::ShownControl* list = FindShown(shown, 100);
            // The record by what it held, though no run read it since.
            EXPECT_TRUE(Shows(list, "Contacts on the Hand-held: Cid, 0"));
            EXPECT_TRUE(Shows(list, "Delete it on the Hand-held too"));
            ExpectChoicesApart(d);
            ASSERT_TRUE(Choose(d, "Cid", 0));
            EXPECT_TRUE(Shows(FindShown(ExpectSeenWell(d), 100), "Keep it on the Hand-held"));
        });
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(run.conflicts.size(), 2u);
    // Ann as the hand-held had her; Bob both ways; Cid stays on the hand-held.
    EXPECT_EQ(People(A(), "Name", "Phone"),
              (std::vector<std::string>{"Ann|hand-held", "Bob|hand-held", "Bob|pc", "Cid|0"}));
    EXPECT_EQ(People(B(), "FullName", "Tel"), (std::vector<std::string>{"Ann|hand-held", "Bob|hand-held", "Bob|pc"}));
    // After the run the server's own window is back, as the client left it.
    EXPECT_NE(ShownDialog("Quen Sync"), nullptr);
    EXPECT_EQ(progress->Hide(), win::S_OK);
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
