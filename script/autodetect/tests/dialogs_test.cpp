// The password and user-name dialogs, driven as a user would.
#include <gtest/gtest.h>


#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DigestLib.h"
#include "adtest/clock.h"
#include "adtest/keys.h"
#include "autodetect/dialogs.h"
#include "plat/clock.h"
#include "plat/secrets.h"
#include "plat/ui.h"
#include "qstdask/regutil.h"
#include "win/registry.h"
#include "win/window.h"

using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// Value "1" under this key holds the connection password and value "2" the secret password.
const std::string kPasswords = std::string(autodetect::kPelkKey) + "\\DORWSSAP";
const std::string kPda = std::string(autodetect::kPelkKey) + "\\PDA";

// Texts "t<id>" for the message ids only, so the controls show fallbacks.
class Texts : public CDaskTextSource {
public:
    bool LoadText(win::UINT id, CString& text) const override {
        // Refusing the low ids leaves text untouched. A message id such as 520 yields "t520", so
        // tests can tell which message was shown without its wording.
        if (id < 500) return false;
        text.Format("t%u", id);
        return true;
    }
    CString AppTitle() const override { return "qsDaskAD"; }
};

// The outside auto-detect program's window: counts its notifications.
class Program : public plat::WindowObject {
public:
    Program() {
        RegisterObjectClass(autodetect::kAutoDetectProgramClass);
        Create(autodetect::kAutoDetectProgramClass, "", win::WS_POPUP, nullptr);
    }
    ~Program() override { DestroyWindow(); }
    int Notifications() {
        while (plat::MessageQueueHasInput()) plat::PumpMessages();
        // Queued notifications are counted only once they are pumped, so the queue is emptied
        // first. The result is the total since the window was created; callers that want a step
        // take a difference.
        return notified;
    }
    int notified = 0;

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM w, win::LPARAM l) override {
        // Only counted here: the message still goes on to the base class like the others.
        if (msg == autodetect::WM_AUTODETECT_SETTINGSCHANGED) ++notified;
        return plat::WindowObject::WindowProc(msg, w, l);
    }
};

// The MD5 sum as hexadecimal text, the form in which a connection password is stored.
CString Digest(const char* text) {
    CString d;
    MD5::Calc(text, d);
    return d;
}

// The program window is a member, so it exists before SetUp runs, and each test starts with a new
// one whose count is zero.
struct Dialogs : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        script::Reset();
        plat::ui::ClearCalls();
        plat::SetClock(std::make_shared<plat::FakeClock>());
        // Emptied for each test, since the first change of a password depends on nothing being
        // stored yet.
        adtest::FreshKeys({"DORWSSAP", "PDA"});
    }
    void TearDown() override { plat::SetClock(nullptr); }
    static std::string Connection() {
        // The marker keeps a missing value apart from a stored empty password, which reads as "".
        return plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, kPasswords.c_str(), "1").value_or("<none>");
    }
    // The value as it lies in the registry.
    static std::string Raw(const char* value) {
        CString s;
        ReadRegString(kPasswords.c_str(), value, s, 260);
        return s.GetString();
    }
    static std::string Secret() {
        return plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, kPasswords.c_str(), "2").value_or("<none>");
    }
    static void SetSecret(const char* text) {
        plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, kPasswords.c_str(), "2", text);
    }
    // The texts of the message boxes shown so far.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const plat::ui::CallRecord& c : plat::ui::Calls())
            if (c.kind == plat::ui::CallKind::MessageBox) out.push_back(c.text);
        return out;
    }
    // Runs dialog 129 with the three fields typed and OK pressed.
    int Change(int mode, const char* old, const char* fresh, const char* confirm, bool* oldEnabled = nullptr) {
        // The handler must be set before DoModal, which returns only when the dialog has closed.
        // The old password is typed even if its field is disabled, and oldEnabled reports which
        // case it was.
        script::OnDialog(CChangePasswordDlg::IDD, [=](Dialog& d) {
            if (oldEnabled) *oldEnabled = d.IsItemEnabled(CChangePasswordDlg::kOld);
            d.Type(CChangePasswordDlg::kOld, old);
            d.Type(CChangePasswordDlg::kNew, fresh);
            d.Type(CChangePasswordDlg::kConfirm, confirm);
            d.Click(win::IDOK);
        });
        CChangePasswordDlg dlg(texts, mode);
        const int result = dlg.DoModal();
        // Removes the handler but not the recorded calls, so a test can compare the messages of
        // several changes in one list.
        script::Reset();
        return result;
    }
    Texts texts;
    Program program;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Dialogs, ConnectionPasswordIsKeptAsADigest) {
    bool oldEnabled = true;
    EXPECT_EQ(Change(0, "anything", "", "", &oldEnabled), win::IDOK);
    EXPECT_FALSE(oldEnabled) << "nothing stored: no old password asked";
    // An empty password is stored as the empty text, not as the digest of an empty text.
    EXPECT_EQ(Connection(), "");

    // The stored empty text counts as no password, so an empty old field is accepted here.
    EXPECT_EQ(Change(0, "", "abc", "abc"), win::IDOK);
    EXPECT_EQ(Connection(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Raw("1").find("900150983cd24fb0d6963f7d28e17f72"), std::string::npos) << "kept sealed";
    // Each refusal has one cause: here new and confirmation agree, and in the next try the old
    // password is right. Both close the dialog as cancelled although OK was pressed.
    EXPECT_EQ(Change(0, "abd", "x", "x"), win::IDCANCEL) << "wrong old password";
    EXPECT_EQ(Change(0, "abc", "x", "y"), win::IDCANCEL) << "confirmation differs";
    EXPECT_EQ(Connection(), Digest("abc").GetString());
    // Two successes give t520 each, the wrong old password t521 and the differing confirmation
    // t522.
    EXPECT_EQ(Messages(), (Strings{"t520", "t520", "t521", "t522"}));
    EXPECT_EQ(program.Notifications(), 0) << "dialog 129 itself notifies nobody";
}

// The device is unlocked with the stored secret itself: dialog 129 keeps it
// as typed (sealed), never as a digest.
TEST_F(Dialogs, SecretPasswordChangesKeepItsTypedForm) {
    // Mode 1 works on the secret password, so the value is put there directly, in its typed form.
    SetSecret("typed");
    EXPECT_EQ(Change(1, "wrong", "n", "n"), win::IDCANCEL);
    EXPECT_EQ(Secret(), "typed");
    EXPECT_EQ(Change(1, "typed", "new one", "new one"), win::IDOK) << "the secret kept as typed is recognised";
    EXPECT_EQ(Secret(), "new one") << "readers hand the text itself to the device";
    EXPECT_EQ(Raw("2").find("new one"), std::string::npos) << "kept sealed";
    // The stored text is now the digest of "old", yet typing "old" is accepted. The change then
    // stores "abc" as typed, so the digest form does not survive it.
    SetSecret(Digest("old").GetString());
    EXPECT_EQ(Change(1, "old", "abc", "abc"), win::IDOK) << "a digest stored by an earlier version is replaced";
    EXPECT_EQ(Secret(), "abc");
    EXPECT_EQ(Change(1, "abc", "", ""), win::IDOK);
    EXPECT_EQ(Secret(), "");
    EXPECT_EQ(Raw("2"), "") << "no password is the empty text";
    EXPECT_EQ(Messages(), (Strings{"t521", "t520", "t520", "t520"}));
}

TEST_F(Dialogs, SecretPasswordMask) {
    // The field opens with ten stars. Stars around the typed text are dropped, so "*****ab**"
    // stores "ab". Emptying the field stores an empty secret, while an untouched field stores
    // nothing and notifies nobody.
    struct Case {
        const char* typed;  // null: the field is left alone
        const char* stored;
        int notifications;
    } cases[] = {
        {"**********x", "x", 1},
        {"*****ab**", "ab", 1},
        {"", "", 1},
        {nullptr, "kept", 0},
    };
    for (const Case& c : cases) {
        // Every case starts from the same secret, so "kept" in the last one shows that nothing was
        // written.
        SetSecret("kept");
        plat::ui::ClearCalls();
        // Taken before the dialog runs, because the count goes on growing from case to case.
        const int before = program.Notifications();
        std::string shown;
        script::OnDialog(CSecretPasswordDlg::IDD, [&](Dialog& d) {
            shown = d.GetItemText(CSecretPasswordDlg::kPassword);
            if (c.typed) d.Type(CSecretPasswordDlg::kPassword, c.typed);
            d.Click(win::IDOK);
        });
        CSecretPasswordDlg dlg(texts);
        EXPECT_EQ(dlg.DoModal(), win::IDOK);
        script::Reset();
        EXPECT_EQ(shown, "**********") << "never the password itself";
        EXPECT_EQ(Secret(), c.stored) << (c.typed ? c.typed : "(untouched)");
        EXPECT_EQ(program.Notifications() - before, c.notifications);
        // The confirmation appears even when the field was left alone.
        EXPECT_EQ(Messages(), Strings{"t571"});
    }
    // Later edits are taken as they are.
    script::OnDialog(CSecretPasswordDlg::IDD, [&](Dialog& d) {
        // The first edit replaces the mask; the second holds a star of its own inside the text. If
        // all stars were still removed, "ab" would be stored instead of "a*b".
        d.Type(CSecretPasswordDlg::kPassword, "*a");
        d.Type(CSecretPasswordDlg::kPassword, "a*b");
        d.Click(win::IDOK);
    });
    CSecretPasswordDlg dlg(texts);
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    EXPECT_EQ(Secret(), "a*b");
}

TEST_F(Dialogs, UserNameAndPasswordChanges) {
    WriteRegString(kPda.c_str(), "UserId", "ann");
    std::string shown;
    // This clock calls a hook on each sleep, which lets the test look at the dialog in the middle
    // of its pause.
    auto clock = std::make_shared<adtest::WatchingClock>();
    plat::SetClock(clock);
    Dialog* running = nullptr;
    // Starts as true, so the check below also fails if the dialog never pauses.
    bool enabledDuringPause = true;
    clock->onSleep = [&] {
        if (running) enabledDuringPause = running->IsDialogEnabled();
    };
    script::OnDialog(COptionsMainDlg::IDD, [&](Dialog& d) {
        // Until this is set the hook has no dialog to ask and does nothing.
        running = &d;
        shown = d.GetItemText(COptionsMainDlg::kUserName);
        d.Type(COptionsMainDlg::kUserName, "bob");
        d.Click(win::IDOK);
    });
    COptionsMainDlg ok(texts);
    EXPECT_EQ(ok.DoModal(), win::IDOK);
    script::Reset();
    // The hook looks at the first dialog, so it is removed before the second one runs.
    clock->onSleep = nullptr;
    EXPECT_EQ(shown, "ann");
    EXPECT_FALSE(enabledDuringPause) << "the whole dialog is disabled while it pauses";
    CString user;
    ReadRegString(kPda.c_str(), "UserId", user, 260);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(program.Notifications(), 1);

    // A password changed, then Cancel: notified, the name not stored.
    script::OnDialog(CChangePasswordDlg::IDD, [](Dialog& d) {
        // The old password is left out, as no connection password has been stored in this test.
        d.Type(CChangePasswordDlg::kNew, "pw");
        d.Type(CChangePasswordDlg::kConfirm, "pw");
        d.Click(win::IDOK);
    });
    script::OnDialog(COptionsMainDlg::IDD, [](Dialog& d) {
        d.Type(COptionsMainDlg::kUserName, "carl");
        // Runs the change dialog to its end through the handler above before Cancel is pressed.
        d.Click(COptionsMainDlg::kChangeConnection);
        d.Click(win::IDCANCEL);
    });
    COptionsMainDlg cancel(texts);
    EXPECT_EQ(cancel.DoModal(), win::IDCANCEL);
    // The inner OK has already stored the password, and cancelling the outer dialog does not take
    // it back.
    EXPECT_EQ(Connection(), Digest("pw").GetString());
    ReadRegString(kPda.c_str(), "UserId", user, 260);
    EXPECT_EQ(user, "bob");
    // One notification from the first dialog's OK and one from the password change, in spite of
    // the Cancel.
    EXPECT_EQ(program.Notifications(), 2);
}
