/*
 * Tests the start of the options program: how the command word is parsed, which dialog a word
 * opens, when a running copy is activated instead, and how the settings dialogs behave. Most tests
 * register a script for a dialog id, then call InitInstance, which runs that script when the
 * dialog opens; values captured by the script are checked afterwards. Dialogs and message boxes
 * are also recorded, so a test can count them. The fixture sets the application path and clears
 * scripts and records before each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "plat/secrets.h"
#include "win/icons.h"
#include "support/options_test.h"
#include "vvxopt/app.h"
#include "vvxopt/texts.h"
#include "qsutil/lasterror.h"
#include "qsutil/system.h"
#include "win/module.h"
#include "win/window.h"

namespace {

using namespace vvxopt_test;
using vvxopt::Command;

// The rows fix the finer rules: leading spaces are skipped, but "U " with a trailing space is no
// longer the U command and falls to the sheet. A must be a capital, and its window number ends at
// the first character that is not a digit, so "A   77x" gives 77 and "Axyz" gives 0.
TEST(CommandWord, Table) {
    struct Case {
        const char* line;
        Command command;
        uintptr_t window;
    } cases[] = {
        {"g", Command::Guidance, 0},        {"Ga", Command::GuidanceFirstRun, 0}, {"  U", Command::AutoTransfer, 0},
        {"u", Command::AutoTransfer, 0},   {"U ", Command::Sheet, 0},            {"c", Command::CommSettings, 0},
        {"P", Command::SecretPassword, 0}, {"A 1234", Command::About, 1234},     {"A   77x", Command::About, 77},
        {"a 1234", Command::Sheet, 0},     {"Axyz", Command::About, 0},          {"A", Command::About, 0},
        {"", Command::Sheet, 0},           {"GG", Command::Sheet, 0},
    };
    for (const Case& c : cases) {
        const vvxopt::CommandWord w = vvxopt::ParseCommandWord(c.line);
        EXPECT_EQ(w.command, c.command) << '"' << c.line << '"';
        EXPECT_EQ(w.window, c.window) << '"' << c.line << '"';
    }
}

class Start : public ::testing::Test {
protected:
    // Scripts may hold references to locals of an earlier test, and its recorded calls would spoil
    // the counts, so both are cleared.
    void SetUp() override {
        UseAppPath();
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
    }
    // Counts how often a dialog with this id was opened since the records were last cleared.
    static int Dialogs(int id) {
        int n = 0;
        for (const auto& c : plat::ui::Calls())
            if (c.kind == plat::ui::CallKind::Dialog && c.dialogId == id) ++n;
        return n;
    }
};

// Without AppPath the start must end before an owner window exists or anything is shown.
TEST_F(Start, NoAppPathEndsAtOnce) {
    win::HKEY h = nullptr;
    win::RegOpenKey(win::HKEY_LOCAL_MACHINE, Key().c_str(), &h);
    win::RegDeleteValue(h, "AppPath");
    win::RegCloseKey(h);
    vvxopt::COptionsApp app;
    EXPECT_FALSE(app.InitInstance("U"));
    EXPECT_EQ(app.OwnerWindow(), nullptr);
    EXPECT_TRUE(plat::ui::Calls().empty());
}

TEST_F(Start, AboutOverAGivenWindowOrTheOwner) {
    std::string caption, name;
    plat::ui::script::OnDialog(vvxopt::CAboutDlg::kTemplate, [&](plat::ui::Dialog& d) {
        caption = d.GetCaption();
        name = d.GetItemText(1075);
        d.Click(1);
    });
    vvxopt::COptionsApp app;
    EXPECT_FALSE(app.InitInstance("A 999999"));  // no such window: the owner window
    EXPECT_EQ(caption, vvxopt::Text(464));
    EXPECT_EQ(name, vvxopt::Text(1));
    EXPECT_EQ(Dialogs(vvxopt::CAboutDlg::kTemplate), 1);
}

// Windows that note being brought to the front.
std::map<win::HWND, int> g_activations;
win::LRESULT NotingProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) {
    // Compares the whole wParam, so only an activation by other means than a mouse click, and not
    // minimized, is counted.
    if (msg == win::WM_ACTIVATE && w == win::WA_ACTIVE) ++g_activations[hwnd];
    return win::DefWindowProc(hwnd, msg, w, l);
}
// Makes a small popup window without WS_VISIBLE and then swaps in NotingProc, so messages sent
// during creation still go to the procedure of the class.
win::HWND NotingWindow(const char* cls, const std::string& title, win::HWND owner) {
    const win::HWND h = win::CreateWindowEx(0, cls, title.c_str(), win::WS_POPUP, 0, 0, 1, 1, owner, nullptr, nullptr,
                                            nullptr);
    win::SetWindowLongPtr(h, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&NotingProc));
    return h;
}
// Empties the message queue without waiting, so that activations still queued are counted before a
// test looks at the map.
void DeliverPosted() {
    win::MSG msg{};
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
}

TEST_F(Start, ASecondCopyOfTheSameTitleOpensNothing) {
    // No app has run yet in this test, so the class has to be registered before a window can stand
    // in for the running copy.
    ASSERT_TRUE(RRegisterClass(vvxopt::kOptionsWindowClass, win::GetModuleHandle(nullptr), nullptr, nullptr));
    g_activations.clear();
    const std::string title = vvxopt::CommandTitle(Command::AutoTransfer);
    const win::HWND first = NotingWindow(vvxopt::kOptionsWindowClass, title, nullptr);
    vvxopt::COptionsApp app;
    // The leading space and the small letter also show that the title search works on the parsed
    // command, not on the raw word.
    EXPECT_FALSE(app.InitInstance(" u"));
    EXPECT_EQ(Dialogs(157), 0);
    EXPECT_EQ(app.OwnerWindow(), nullptr);
    DeliverPosted();
    EXPECT_EQ(g_activations[first], 1);  // the running copy comes to the front
    win::DestroyWindow(first);

    // A guidance screen that shows the secret password dialog from its
    // communication settings dialog: a "C" start brings that dialog forward.
    const win::HWND screen = NotingWindow(vvxopt::kOptionsWindowClass, vvxopt::CommandTitle(Command::Guidance), nullptr);
    const win::HWND guidance = NotingWindow("#32770", vvxopt::CommandTitle(Command::Guidance), screen);
    const win::HWND comm = NotingWindow("#32770", vvxopt::Text(2161, "Communication Settings."), guidance);
    const win::HWND secret = NotingWindow("#32770", vvxopt::Text(2166, "Vorlen Secret pasword setting"), comm);
    g_activations.clear();
    vvxopt::COptionsApp second;
    EXPECT_FALSE(second.InitInstance("c"));
    EXPECT_EQ(second.OwnerWindow(), nullptr);
    DeliverPosted();
    // Either the communication dialog or the password dialog it owns may be activated, but only
    // one of them and only once.
    EXPECT_EQ(g_activations[comm] + g_activations[secret], 1);
    // Owned windows go before their owners, and all of them before the class, which cannot be
    // unregistered while it has windows.
    for (win::HWND h : {secret, comm, guidance, screen}) win::DestroyWindow(h);
    win::UnregisterClass(vvxopt::kOptionsWindowClass, win::GetModuleHandle(nullptr));
}

// The owner window carries the program's icons, 140 large and 141 small;
// the dialog that stands for it on the screen shows them, while the
// guidance screen shows icon 128 of its own.
TEST_F(Start, TheOwnerWindowCarriesTheProgramsIcons) {
    // Packs both sides into one number, so 32 by 32 gives 32032 and 16 by 16 gives 16016. An icon
    // without an image gives 0.
    const auto size = [](win::HICON icon) {
        plat::Image image;
        return plat::GetIconImage(icon, &image) ? image.width * 1000 + image.height : 0;
    };
    EXPECT_EQ(size(vvxopt::ProgramIcon(128)), 32032);
    EXPECT_EQ(size(vvxopt::ProgramIcon(140)), 32032);
    EXPECT_EQ(size(vvxopt::ProgramIcon(141)), 16016);
    const struct {
        const char* word;
        int dialog;
        int icon;  // the dialog's
    } cases[] = {{"U", 157, 140}, {"A 0", vvxopt::CAboutDlg::kTemplate, 140}, {"G", 159, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        vvxopt::COptionsApp app;
        win::HICON large = nullptr, small = nullptr, shown = nullptr;
        // The icons are asked for while the dialog is open, when the owner window exists; the
        // checks follow after InitInstance has returned.
        plat::ui::script::OnDialog(c.dialog, [&](plat::ui::Dialog& d) {
            const win::HWND owner = app.OwnerWindow();
            large = reinterpret_cast<win::HICON>(win::SendMessage(owner, vvxopt::kGetIconMessage, vvxopt::kIconBig, 0));
            small = reinterpret_cast<win::HICON>(win::SendMessage(owner, vvxopt::kGetIconMessage, vvxopt::kIconSmall, 0));
            shown = d.GetIcon();
            d.Click(c.dialog == 157 ? win::IDCANCEL : win::IDOK);
        });
        app.InitInstance(c.word);
        EXPECT_EQ(large, vvxopt::ProgramIcon(140));
        EXPECT_EQ(small, vvxopt::ProgramIcon(141));
        EXPECT_EQ(shown, vvxopt::ProgramIcon(c.icon));
        // The script refers to locals of this round, so it must be gone before the next one
        // begins.
        plat::ui::script::Reset();
    }
}

// The trailing space in "U " makes it an unknown word, so the sheet opens. It is also the start in
// these tests for which InitInstance returns true.
TEST_F(Start, AnyOtherWordShowsTheSheetUnderItsTitle) {
    std::string ownerTitle;
    vvxopt::COptionsApp app;
    plat::ui::script::OnDialog(412, [&](plat::ui::Dialog& d) {
        char text[260] = {};
        win::GetWindowText(app.OwnerWindow(), text, sizeof text);
        ownerTitle = text;
        d.Click(win::IDCANCEL);
    });
    EXPECT_TRUE(app.InitInstance("U "));
    EXPECT_EQ(ownerTitle, vvxopt::Text(1) + " Properties");
    EXPECT_EQ(app.HelpFile(), qs::test::BinDir() + "\\ConnHelp.hlp");
}

}  // namespace

namespace {

// Uses the same setup as Start and gives the dialog tests a suite name of their own.
class Settings : public Start {};

TEST_F(Settings, SharedDialogsTakeTheProgramsTexts) {
    // Makes text 2162 count as missing, so the note must show the built-in English fallback, while
    // the caption and the help button still take their numbered texts.
    setenv("QS_APPSTR_MISSING", "2162", 1);
    std::string caption, note, help;
    plat::ui::script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
        caption = d.GetCaption();
        note = d.GetItemText(1160);
        help = d.GetItemText(CCommSettingDlg::kHelp);
        d.Click(win::IDCANCEL);
    });
    vvxopt::COptionsApp app;
    app.InitInstance("c");
    unsetenv("QS_APPSTR_MISSING");
    EXPECT_EQ(caption, vvxopt::Text(2161));
    EXPECT_EQ(note, "Entries only in Main memory can be synchronized.");
    EXPECT_EQ(help, vvxopt::Text(4100));
}

const std::string kSecretKey = std::string(autodetect::kPelkKey) + "\\DORWSSAP";

// The secret password as stored.
std::string StoredSecret() {
    // The marker keeps a missing password apart from one stored as an empty string.
    return plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, kSecretKey.c_str(), "2").value_or("<none>");
}

TEST_F(Settings, ThePasswordKeepsItsAsterisksAndIsConfirmed) {
    CreateKey(kSecretKey);  // the settings key of the device suite
    plat::ui::script::OnDialog(CSecretPasswordDlg::IDD, [&](plat::ui::Dialog& d) {
        EXPECT_EQ(d.GetCaption(), vvxopt::Text(2166));
        // With nothing stored yet, the first edit drops its asterisks and "a*b" becomes "ab". The
        // second Type call is a later edit, so "a*b*c" stays whole.
        d.Type(CSecretPasswordDlg::kPassword, "a*b");
        EXPECT_EQ(d.GetItemText(CSecretPasswordDlg::kPassword), "ab") << "every asterisk of the first edit goes";
        d.Type(CSecretPasswordDlg::kPassword, "a*b*c");
        d.Click(win::IDOK);
    });
    {
        vvxopt::COptionsApp app;  // closed before the next copy starts
        app.InitInstance("P");
    }
    EXPECT_EQ(StoredSecret(), "a*b*c") << "later edits keep their asterisks";
    int boxes = 0;
    for (const auto& c : plat::ui::Calls())
        if (c.kind == plat::ui::CallKind::MessageBox) {
            ++boxes;
            EXPECT_EQ(c.text, vvxopt::Text(26905));
            EXPECT_EQ(c.caption, vvxopt::Text(1));
        }
    // One box in all: the confirmation after OK.
    EXPECT_EQ(boxes, 1);
    plat::ui::script::OnDialog(CSecretPasswordDlg::IDD, [&](plat::ui::Dialog& d) {
        // The mask has ten asterisks although the stored password has five characters, so it does
        // not show the length.
        EXPECT_EQ(d.GetItemText(CSecretPasswordDlg::kPassword), "**********");  // a stored one is masked
        d.Click(win::IDCANCEL);
    });
    {
        vvxopt::COptionsApp again;
        again.InitInstance("P");
    }
    EXPECT_EQ(StoredSecret(), "a*b*c");

    // Typing into the mask of a stored password, from this program's own
    // dialog and from the communication settings: every character but the
    // asterisks, in order.
    for (const char* command : {"P", "C"}) {
        SCOPED_TRACE(command);
        plat::ui::script::Reset();
        plat::ui::script::OnDialog(CSecretPasswordDlg::IDD, [&](plat::ui::Dialog& d) {
            d.Type(CSecretPasswordDlg::kPassword, "***x**y*z**");
            d.Click(win::IDOK);
        });
        // Used only in the "C" round, where the password dialog is reached through a button; "P"
        // opens it directly.
        plat::ui::script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
            d.Click(CCommSettingDlg::kSecretPassword);
            d.Click(win::IDCANCEL);
        });
        vvxopt::COptionsApp third;
        third.InitInstance(command);
        EXPECT_EQ(StoredSecret(), "xyz");
        // Puts a different password back. Otherwise the second round would find "xyz" already
        // stored and pass even if it wrote nothing.
        ASSERT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, kSecretKey.c_str(), "2", "old"), 0);
    }
}

// The help file goes to the help program as one argument, even when the
// registry's folder holds quotes.
TEST_F(Settings, TheHelpFileIsOneArgument) {
    const std::string out = qs::test::MakeTempDir("help") + "/argv";
    setenv("QS_RECORDER_OUT", out.c_str(), 1);
    // The quotes and the space would split the path into several arguments if it were pasted into
    // a command line unescaped.
    const std::string folder = qs::test::BinDir() + "\" quoted\" \"C:\\evil";
    SetString(Key(), "AppPath", folder);
    plat::ui::script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
        d.Click(CCommSettingDlg::kHelp);
        d.Click(win::IDCANCEL);
    });
    vvxopt::COptionsApp app;
    app.InitInstance("C");
    // The help program runs as a separate process, so the test polls for its output file, for up
    // to 3000 times 10 ms, or about 30 seconds.
    for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unsetenv("QS_RECORDER_OUT");
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The whole path must come back as a single entry with one closing zero byte; a split path
    // would not match.
    EXPECT_EQ(bytes, folder + "\\ConnHelp.hlp" + std::string(1, '\0'));
}

}  // namespace
