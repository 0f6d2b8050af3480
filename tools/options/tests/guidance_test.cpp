// The guidance screen (headless UI): the function boxes and what they
// write, the first-run form, the memory choice, automatic detection and
// the connection through the auto-detect program's window, and a tool
// whose dialog another copy already shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "autodetect/dialogs.h"
#include "plat/paths.h"
#include "plat/secrets.h"
#include "support/options_test.h"
#include "vvxopt/app.h"
#include "vvxopt/autotransfer.h"
#include "vvxopt/guidance.h"
#include "vvxopt/texts.h"
#include "win/controls.h"
#include "win/module.h"
#include "win/window.h"

namespace {

using namespace vvxopt_test;
using plat::ui::Dialog;
using vvxopt::CGuidanceDlg;

// Reads one text value; an empty value name means the key's default value. A missing key or value
// gives nullopt, which the tests can tell from a stored empty text. The buffer holds 300 bytes,
// and a longer value also gives nullopt because the query then fails.
std::optional<std::string> GetString(const std::string& key, const char* value, win::HKEY root) {
    win::HKEY h = nullptr;
    if (win::RegOpenKey(root, key.c_str(), &h) != win::ERROR_SUCCESS) return std::nullopt;
    char text[300] = {};
    win::DWORD size = sizeof text, type = 0;
    const bool ok = win::RegQueryValueEx(h, value, nullptr, &type, reinterpret_cast<win::BYTE*>(text), &size) ==
                    win::ERROR_SUCCESS;
    win::RegCloseKey(h);
    return ok ? std::optional<std::string>(text) : std::nullopt;
}

// A missing key or value is passed over quietly, so SetUp can call this before the keys exist.
void DeleteValue(const std::string& key, const char* value, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY h = nullptr;
    if (win::RegOpenKey(root, key.c_str(), &h) != win::ERROR_SUCCESS) return;
    win::RegDeleteValue(h, value);
    win::RegCloseKey(h);
}

// A stand-in for the auto-detect program's window: it answers the
// connection query and records the disconnect request.
struct AutoDetectWindow {
    // Both are static because a window procedure is a plain function with no object to reach. They
    // outlive the window, so SetUp sets them back to 0 for each test.
    static inline int connected = 0;
    static inline int disconnects = 0;
    static win::LRESULT Proc(win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) {
        // The answer goes straight back as the message result, without the default procedure,
        // which would replace it with its own.
        if (msg == vvxopt::kQueryConnect) return connected;
        if (msg == vvxopt::kDisconnect) ++disconnects;
        return win::DefWindowProc(h, msg, w, l);
    }
    // The window is found by its class, so the class is registered first. While an object of this
    // type lives, the screen sees the auto-detect program as running.
    AutoDetectWindow() {
        win::WNDCLASS wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = vvxopt::kAutoDetectWindowClass;
        win::RegisterClass(&wc);
        hwnd = win::CreateWindowEx(0, vvxopt::kAutoDetectWindowClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                   nullptr);
    }
    // The window goes before its class, since a class cannot be unregistered while one of its
    // windows exists.
    ~AutoDetectWindow() {
        win::DestroyWindow(hwnd);
        win::UnregisterClass(vvxopt::kAutoDetectWindowClass, nullptr);
    }
    win::HWND hwnd = nullptr;
};

// Each test gives Run a step that works the open screen. Values can be read back inside the step,
// to see what is written at once, or after Run, to see what OK writes.
class Guidance : public ::testing::Test {
protected:
    // The values are deleted so that the screen starts from its defaults, as on a system where it
    // never ran. UseAppPath comes first because some tests here point AppPath at a folder of their
    // own.
    void SetUp() override {
        UseAppPath();
        for (const char* v : {"GuidanceFunctions", "MailSyncFlag", "PimSynchronization"})
            DeleteValue(vvxopt::kAutoDetectKey, v);
        CreateKey(vvxopt::kAutoDetectKey);
        CreateKey(Key("PDA"));
        CreateKey(Key("DisablableMsgs"));
        DeleteValue(Key("PDA"), "Memory");
        CreateKey(vvxopt::kExplorerShellKey, win::HKEY_CLASSES_ROOT);
        DeleteValue(vvxopt::kExplorerShellKey, "", win::HKEY_CLASSES_ROOT);
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        AutoDetectWindow::connected = 0;
        AutoDetectWindow::disconnects = 0;
    }
    void TearDown() override { plat::ui::script::Reset(); }

    // The cast holds because the script is tied to this dialog's template. The step is captured by
    // reference, which is enough as DoModal returns before the step goes out of scope. The step
    // has to end the dialog, or DoModal does not return.
    int Run(bool firstRun, std::function<void(CGuidanceDlg&)> act) {
        plat::ui::script::OnDialog(CGuidanceDlg::kTemplate, [&](Dialog& d) { act(static_cast<CGuidanceDlg&>(d)); });
        CGuidanceDlg dialog(firstRun);
        return dialog.DoModal();
    }
    static std::optional<win::DWORD> Functions() { return GetDWord(vvxopt::kAutoDetectKey, "GuidanceFunctions"); }
    static std::optional<win::DWORD> Mail() { return GetDWord(vvxopt::kAutoDetectKey, "MailSyncFlag"); }
    // Looks the item up by its command id in the first menu. The flags are those of the last
    // refresh, so a test that changes something from outside opens the menu again before asking.
    static win::UINT ToolState(CGuidanceDlg& d, int id) {
        return win::GetMenuState(d.GetMenuBar()[0].menu, static_cast<win::UINT>(id), win::MF_BYCOMMAND);
    }
};

TEST_F(Guidance, AFreshSystemTicksEveryFunctionAndOkWritesThem) {
    const int result = Run(false, [](CGuidanceDlg& d) {
        EXPECT_EQ(d.GetCaption(), vvxopt::Text(2156, "Guidance Screen"));
        for (int box : {CGuidanceDlg::kPimBox, CGuidanceDlg::kFileBox, CGuidanceDlg::kMailBox})
            EXPECT_EQ(d.GetCheck(box), win::BST_CHECKED) << box;
        EXPECT_TRUE(d.IsItemVisible(CGuidanceDlg::kExplorerBox));
        // No synchronisation manager here: its function cannot be chosen.
        EXPECT_FALSE(d.IsItemEnabled(CGuidanceDlg::kPimBox));
        // No auto-detect program: the status says so and Disconnect is grey.
        EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), vvxopt::Text(2170, "Automatic detection is off."));
        EXPECT_TRUE(d.OpenMenu(0));
        EXPECT_TRUE(ToolState(d, CGuidanceDlg::kDisconnectItem) & win::MF_GRAYED);
        EXPECT_FALSE(d.ChooseMenuItem(CGuidanceDlg::kDisconnectItem));
        // SetUp deleted the Memory value, so main memory is what a missing value stands for.
        EXPECT_TRUE(ToolState(d, CGuidanceDlg::kMainMemory) & win::MF_CHECKED);
        EXPECT_FALSE(ToolState(d, CGuidanceDlg::kAutoDetect) & win::MF_CHECKED);
        // Escape does not close the screen.
        d.Click(win::IDCANCEL);
        EXPECT_TRUE(d.IsOpen());
        d.Click(win::IDOK);
    });
    EXPECT_EQ(result, win::IDOK);
    // All boxes ticked give 3 for the functions and 4 for mail, also for the synchronisation
    // function, whose box is disabled here.
    EXPECT_EQ(Functions(), 3u);
    EXPECT_EQ(Mail(), 4u);
    // The default value did not exist before; OK creates it.
    EXPECT_EQ(GetString(vvxopt::kExplorerShellKey, "", win::HKEY_CLASSES_ROOT), "GuideScreen");
}

TEST_F(Guidance, EachBoxClickWritesBothValues) {
    // Both cases start from the defaults 3 and 4. Clearing the file box takes 2 from the
    // functions, leaving 1, and mail keeps its 4. Clearing the mail box leaves the functions at 3,
    // and that 3 is also what mail gets.
    struct Case {
        int box;
        win::DWORD functions, mail;
    } cases[] = {
        {CGuidanceDlg::kMailBox, 3, 3},  // the mail box off: the functions value stands for it
        {CGuidanceDlg::kFileBox, 1, 4},
    };
    for (const Case& c : cases) {
        // Removed for each case, or the second would start from what the first one wrote.
        DeleteValue(vvxopt::kAutoDetectKey, "GuidanceFunctions");
        DeleteValue(vvxopt::kAutoDetectKey, "MailSyncFlag");
        Run(false, [&](CGuidanceDlg& d) {
            d.Click(c.box);
            // Checked while the screen is still open, so the click itself has to write the values,
            // not OK.
            EXPECT_EQ(Functions(), c.functions) << c.box;
            EXPECT_EQ(Mail(), c.mail) << c.box;
            d.Close();  // the close box is grey
            EXPECT_TRUE(d.IsOpen());
            // Ended directly, because neither Escape nor the close box ends this screen and OK
            // would write the values again.
            d.EndDialog(win::IDCANCEL);
        });
    }
}

TEST_F(Guidance, TheFirstRunFormProceedsWithoutTheExplorerBox) {
    SetString(vvxopt::kExplorerShellKey, "", "", win::HKEY_CLASSES_ROOT);
    Run(true, [](CGuidanceDlg& d) {
        EXPECT_FALSE(d.IsItemVisible(CGuidanceDlg::kExplorerBox));
        EXPECT_EQ(d.GetItemText(win::IDOK), vvxopt::Text(2169, "&Porceed"));
        d.Click(win::IDOK);
    });
    // The box is hidden on the first run, yet OK still replaces the blank verb with GuideScreen.
    EXPECT_EQ(GetString(vvxopt::kExplorerShellKey, "", win::HKEY_CLASSES_ROOT), "GuideScreen");
    // The usual form reads the explorer's verb: anything but GuideScreen ticks the box.
    SetString(vvxopt::kExplorerShellKey, "", "open", win::HKEY_CLASSES_ROOT);
    Run(false, [](CGuidanceDlg& d) {
        EXPECT_EQ(d.GetCheck(CGuidanceDlg::kExplorerBox), win::BST_CHECKED);
        d.Click(win::IDOK);
    });
    // With the box ticked, OK clears the verb instead of putting back the "open" it found.
    EXPECT_EQ(GetString(vvxopt::kExplorerShellKey, "", win::HKEY_CLASSES_ROOT), "");
}

TEST_F(Guidance, TheMemoryChoiceIsWrittenAtOnce) {
    // Written in lower case on purpose: the choice is still recognised as the card, number 1.
    SetString(Key("PDA"), "Memory", "card");
    Run(false, [](CGuidanceDlg& d) {
        EXPECT_EQ(d.MemoryChoice(), 1);
        EXPECT_TRUE(d.ChooseMenuItem(CGuidanceDlg::kMainMemory));
        // Read before OK, as the menu choice has to be stored at once. The same choice also sets
        // VNotUptodate to 1.
        EXPECT_EQ(GetString(Key("PDA"), "Memory", win::HKEY_LOCAL_MACHINE), "Main");
        EXPECT_EQ(GetDWord(Key("DisablableMsgs"), "VNotUptodate"), 1u);
        // Another program changes it: the menu follows when it drops down.
        SetString(Key("PDA"), "Memory", "Card");
        d.OpenMenu(0);
        EXPECT_TRUE(ToolState(d, CGuidanceDlg::kCardMemory) & win::MF_CHECKED);
        EXPECT_FALSE(ToolState(d, CGuidanceDlg::kMainMemory) & win::MF_CHECKED);
        d.Click(win::IDOK);
    });
}

TEST_F(Guidance, TheAutoDetectProgramsWindowTellsTheConnection) {
    // The window has to stand before the screen opens, because the connection is already expected
    // when the step begins.
    AutoDetectWindow program;
    AutoDetectWindow::connected = 1;
    Run(false, [](CGuidanceDlg& d) {
        EXPECT_TRUE(d.IsConnected());
        EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), vvxopt::Text(2167, "Automatic detection is on."));
        EXPECT_TRUE(ToolState(d, CGuidanceDlg::kAutoDetect) & win::MF_CHECKED);
        EXPECT_TRUE(d.ChooseMenuItem(CGuidanceDlg::kDisconnectItem));
        // Empties the message queue so that a posted disconnect request reaches the window
        // procedure before the count is read.
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        EXPECT_EQ(AutoDetectWindow::disconnects, 1);
        // The device went away: Disconnect is grey the next time the menu drops.
        AutoDetectWindow::connected = 0;
        d.OpenMenu(0);
        EXPECT_TRUE(ToolState(d, CGuidanceDlg::kDisconnectItem) & win::MF_GRAYED);
        d.Click(win::IDOK);
    });
}

// Auto Detect starts the auto-detect program with "E" when its window is
// absent, with "D" when it is there, and the status follows; a program that
// does not start leaves the status as it was, after the launch error.
TEST_F(Guidance, AutoDetectSwitchesByTheProgramsWindow) {
    // An empty folder of its own, so the program is missing for the first run and can be added
    // later without touching the other tests.
    const std::string folder = qs::test::MakeTempDir("suite");
    SetString(Key(), "AppPath", plat::WindowsPath(folder));
    const std::string log = folder + "/autodetect.log";
    // Reads the whole log again at each call. A log that does not exist yet gives an empty string,
    // so the waiting loop below needs no special case.
    const auto runs = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string on = vvxopt::Text(2167, "Automatic detection is on.");
    const std::string off = vvxopt::Text(2170, "Automatic detection is off.");

    // Not installed.
    Run(false, [&](CGuidanceDlg& d) {
        d.ChooseMenuItem(CGuidanceDlg::kAutoDetect);
        EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), off);
        d.Click(win::IDOK);
    });
    auto calls = plat::ui::Calls();
    // Stops the test here when nothing was recorded, as front() on an empty list is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().text, "Error Launching application");
    EXPECT_EQ(calls.front().caption, "CreateProcess failed");

    // Installed: it notes how it was started.
    const std::string program = folder + "/VAuDtect";
    // The script appends its arguments as one line per start, so the log shows both starts in
    // order. It needs the execute right, which owner_all includes.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Drops the launch error recorded above; the last check of this test wants no message box from
    // here on.
    plat::ui::ClearCalls();
    Run(false, [&](CGuidanceDlg& d) {
        d.ChooseMenuItem(CGuidanceDlg::kAutoDetect);
        // The script opens no window, so the status turns on from the successful start alone.
        EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), on);
        d.Click(win::IDOK);
    });
    {
        // Now a window exists, so the same menu item sends "D". The status turns off although this
        // window stays open, because it follows the request.
        AutoDetectWindow running;
        Run(false, [&](CGuidanceDlg& d) {
            EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), on);
            d.ChooseMenuItem(CGuidanceDlg::kAutoDetect);
            EXPECT_EQ(d.GetItemText(CGuidanceDlg::kStatus), off);
            d.Click(win::IDOK);
        });
    }
    // The starts run as processes of their own and may write late, so the log is polled for up to
    // 3 seconds (300 times 10 ms).
    for (int i = 0; i < 300 && runs() != "E\nD\n"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runs(), "E\nD\n");
    for (const auto& c : plat::ui::Calls()) EXPECT_NE(c.kind, plat::ui::CallKind::MessageBox) << c.text;
}

TEST_F(Guidance, AToolAnotherCopyShowsComesForwardAndNothingOpens) {
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &win::DefWindowProc;
    wc.lpszClassName = vvxopt::kOptionsWindowClass;
    win::RegisterClass(&wc);
    // The other copy is recognised by window class and title together, so the title has to be the
    // one the AutoTransfer dialog uses.
    const std::string title = vvxopt::Text(2103, "AutoTransfer Settings");
    const win::HWND other = win::CreateWindowEx(0, vvxopt::kOptionsWindowClass, title.c_str(), 0, 0, 0, 1, 1,
                                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    Run(false, [](CGuidanceDlg& d) {
        // Both ways to the tool are tried, the menu item and the Detail button, and neither may
        // open a second dialog.
        d.ChooseMenuItem(CGuidanceDlg::kAutoTransfer);
        d.Click(CGuidanceDlg::kDetail);
        d.Click(win::IDOK);
    });
    for (const auto& c : plat::ui::Calls()) EXPECT_NE(c.dialogId, vvxopt::CAutoTransferDlg::kTemplate);
    win::DestroyWindow(other);
    // Without it, the dialog opens over the screen.
    bool opened = false;
    // This step is needed to close the dialog that now does open; the screen behind it waits until
    // then.
    plat::ui::script::OnDialog(vvxopt::CAutoTransferDlg::kTemplate, [&](Dialog& d) {
        opened = true;
        d.Click(win::IDCANCEL);
    });
    Run(false, [](CGuidanceDlg& d) {
        d.Click(CGuidanceDlg::kDetail);
        d.Click(win::IDOK);
    });
    EXPECT_TRUE(opened);
    win::UnregisterClass(vvxopt::kOptionsWindowClass, nullptr);
}

// Help from the menu and from the communication settings dialog the screen
// opens shows the help file, its path one argument even with blanks in the
// folder; that dialog's password field works as the program's own.
TEST_F(Guidance, HelpAndTheCommunicationSettingsAreTheProgramsOwn) {
    const std::string folder = qs::test::BinDir() + "\\My Vorlen Tools";
    SetString(Key(), "AppPath", folder);
    // Waits up to 30 seconds for the file that the started help program writes, and returns an
    // empty string if it never appears. It is read as binary because the contents include a zero
    // byte.
    const auto helpShown = [](const std::string& out) {
        for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string dir = qs::test::MakeTempDir("help");
    // The started program inherits this variable and writes its arguments to the file named here.
    // It is changed before the second run so that each start has its own file.
    setenv("QS_RECORDER_OUT", (dir + "/menu").c_str(), 1);
    Run(false, [](CGuidanceDlg& d) {
        d.ChooseMenuItem(CGuidanceDlg::kHelpTopics);
        d.Click(win::IDOK);
    });
    // The whole path is followed by a single zero byte, so the blanks in the folder did not split
    // it into several arguments.
    EXPECT_EQ(helpShown(dir + "/menu"), folder + "\\ConnHelp.hlp" + std::string(1, '\0'));

    const std::string secretKey = std::string(autodetect::kPelkKey) + "\\DORWSSAP";
    CreateKey(secretKey);
    // An old password is stored first, so the value read at the end has to come from the dialog.
    ASSERT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, secretKey.c_str(), "2", "old"), 0);
    setenv("QS_RECORDER_OUT", (dir + "/comm").c_str(), 1);
    // The dialogs open inside each other: the screen opens the communication settings, and those
    // open the password dialog. All steps are therefore registered before the outermost one is
    // shown.
    plat::ui::script::OnDialog(CSecretPasswordDlg::IDD, [](Dialog& d) {
        // The asterisks are dropped wherever they stand, and only the three letters between them
        // are stored.
        d.Type(CSecretPasswordDlg::kPassword, "***x**y*z**");
        d.Click(win::IDOK);
    });
    plat::ui::script::OnDialog(CCommSettingDlg::IDD, [](Dialog& d) {
        d.Click(CCommSettingDlg::kHelp);
        d.Click(CCommSettingDlg::kSecretPassword);
        // Cancelling the settings does not undo the password, which its own dialog has already
        // saved with OK.
        d.Click(win::IDCANCEL);
    });
    Run(false, [](CGuidanceDlg& d) {
        d.ChooseMenuItem(CGuidanceDlg::kCommSettings);
        d.Click(win::IDOK);
    });
    unsetenv("QS_RECORDER_OUT");
    EXPECT_EQ(helpShown(dir + "/comm"), folder + "\\ConnHelp.hlp" + std::string(1, '\0'));
    EXPECT_EQ(plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, secretKey.c_str(), "2").value_or(""), "xyz");
}

}  // namespace
