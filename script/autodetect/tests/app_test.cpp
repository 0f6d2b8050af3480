// The auto-detect program: its modes, its hidden window and exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "adtest/language.h"
#include "autodetect/app.h"
#include "kstest/engine.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "win/debug.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/time.h"
#include "win/window.h"

using namespace kstest;
namespace script = plat::ui::script;

namespace {

using adtest::Language;

// The program in a process of its own, as the connection translator runs it.
QS_TEST_CHILD(program) {
    plat::ui::SelectBackend("headless");
    Language language;
    CAutoDetectApp app(language);
    // The first argument must be present, since it is parsed without a check; every spawn below
    // passes the wait time there.
    app.SetServerWaitTime(static_cast<win::DWORD>(std::stoul(argv[1])));
    // A third argument: the hiding timer's period, and the file that gets its ticks.
    if (argc > 4) app.SetHidingPeriod(static_cast<win::UINT>(std::stoul(argv[3])));
    // The second argument is the command word and may be left out; an empty word selects server
    // mode. With {"20000", "", "10", ticks} argc is 5, so the period lands in argv[3] and the
    // file's path in argv[4].
    const win::DWORD code = app.Run(argc > 2 ? argv[2] : "");
    // Written only after Run has returned, so the parent must wait for this process to end before
    // it reads the file.
    if (argc > 4) std::ofstream(argv[4]) << app.LastHidingTicks();
    // A process status keeps only eight bits, so the 32-bit code is folded first; passed on raw,
    // 0xF0000100 would read as success.
    return CAutoDetectApp::ExitStatus(code);
}

// Waits for the program's hidden window.
win::HWND Hidden() {
    win::HWND w = nullptr;
    // The condition stores each poll's result in w, so after a timeout the caller gets null and
    // has to check for it. The class name serves as the window's title too.
    WaitFor([&] { return (w = win::FindWindow(CAutoDetectApp::kWindowClass, CAutoDetectApp::kWindowClass)) != nullptr; },
            30000);
    return w;
}

}  // namespace

TEST(AutoDetectApp, CommandWord) {
    // Letter case is ignored, but the word must match as a whole: a space before or after it, or a
    // further word, means it is not settings mode.
    for (const char* word : {"Settings", "settings", "SETTINGS", "sEtTiNgS"})
        EXPECT_TRUE(CAutoDetectApp::IsSettingsMode(word)) << word;
    for (const char* word : {"", "Settings ", "Settings x", "Setting", " Settings"})
        EXPECT_FALSE(CAutoDetectApp::IsSettingsMode(word)) << word;
}

// The 32-bit exit code becomes a status that never reads as success for a
// failure.
TEST(AutoDetectApp, ExitStatusKeepsFailuresApart) {
    // A failure's status is the low byte of its code, so 0xF0002011 gives 0x11. Where that byte is
    // zero, as in 0xF0000100 and 0xF0002000, the status is 0xFE, because 0 is kept for success.
    const struct {
        win::DWORD code;
        int status;
    } cases[] = {{0, 0}, {0xF0000001, 0x01}, {0xEFFFFFFF, 0xFF}, {0xF0002011, 0x11}, {0xF0000100, 0xFE}, {0xF0002000, 0xFE}};
    for (const auto& c : cases) EXPECT_EQ(CAutoDetectApp::ExitStatus(c.code), c.status) << std::hex << c.code;
}

TEST(AutoDetectApp, SettingsModeAndMissingLanguage) {
    ASSERT_TRUE(plat::ui::SelectBackend("headless"));
    script::Reset();
    plat::ui::ClearCalls();
    std::string traced;
    // The sink writes into a local string, so it has to be removed before the test returns.
    plat::SetDebugOutputSink([&](const std::string& text) { traced += text; });
    Language language;
    CAutoDetectApp app(language);
    // Run blocks while the settings dialog is open, so the answer to it is scripted beforehand.
    script::PressInDialog(CCommSettingDlg::IDD, win::IDOK);
    EXPECT_EQ(app.Run("settings"), 0u);
    // The same app object runs again, now without its texts: it reports this in a message box and
    // still ends with code 0.
    language.available = false;
    EXPECT_EQ(app.Run(""), 0u);
    plat::SetDebugOutputSink({});
    EXPECT_EQ(traced, "qsDaskAD: exit code 0x00000000\nqsDaskAD: exit code 0x00000000\n");
    // One record for each run, in order: the settings dialog first, then the message box about the
    // language module.
    const std::vector<plat::ui::CallRecord> calls = plat::ui::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dialogId, CCommSettingDlg::IDD);
    EXPECT_EQ(calls[1].text, "Unable to find Language module");
    EXPECT_EQ(win::FindWindow(CAutoDetectApp::kWindowClass, nullptr), nullptr) << "no server ran";
}

// The program reads its texts from the suite's English module: the port
// list, the labels without built-in texts and the password messages.
TEST(AutoDetectApp, TextsOfTheEnglishLanguageModule) {
    ASSERT_TRUE(plat::ui::SelectBackend("headless"));
    script::Reset();
    plat::ui::ClearCalls();
    std::vector<std::string> ports;
    std::string portLabel, mediumLabel, speedLabel;
    // Answers the inner dialog that the settings handler opens through its secret password button;
    // both handlers must be in place before Run.
    script::OnDialog(CSecretPasswordDlg::IDD, [](plat::ui::Dialog& d) { d.Click(win::IDOK); });
    script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
        for (int i = 0; i < d.GetCount(CCommSettingDlg::kPort); ++i) ports.push_back(d.GetString(CCommSettingDlg::kPort, i));
        portLabel = d.GetItemText(1000);
        mediumLabel = d.GetItemText(1046);
        speedLabel = d.GetItemText(1047);
        // Opens the secret password dialog on top of this one. Its OK produces the single message
        // box checked at the end.
        d.Click(CCommSettingDlg::kSecretPassword);
        d.Click(win::IDOK);
    });
    Language language;
    CAutoDetectApp app(language);
    EXPECT_EQ(app.Run("Settings"), 0u);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1 ", "COM2 ", "COM3 ", "COM4 ", "COM5 ", "COM6 ", "COM7 ", "COM8 ",
                                               "COM9 "}));
    EXPECT_EQ(portLabel, "Port:");
    EXPECT_EQ(mediumLabel, "Medium:");
    EXPECT_EQ(speedLabel, "Speed:");
    std::vector<plat::ui::CallRecord> boxes;
    // Opened dialogs are recorded in the same list, so the message boxes are picked out by kind.
    for (const plat::ui::CallRecord& c : plat::ui::Calls())
        if (c.kind == plat::ui::CallKind::MessageBox) boxes.push_back(c);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The secret password has been set.");
    EXPECT_EQ(boxes[0].caption, "Vorlen Secret Password");
    script::Reset();
}

// In settings mode the dialog belongs to the manager's dialog the user
// works in (the manager's main window is never drawn), and its Help starts
// the help program with the help file, as one argument.
TEST(AutoDetectApp, SettingsOverTheManagersDialogWithItsHelp) {
    ASSERT_TRUE(plat::ui::SelectBackend("headless"));
    script::Reset();
    plat::ui::ClearCalls();
    // The space in the folder's name matters: a help path passed without proper quoting would
    // arrive as two arguments.
    const std::string folder = qs::test::MakeTempDir("suite folder");
    std::ofstream(folder + "/ConnHelp.hlp") << "help";
    const std::string appPath = plat::WindowsPath(folder);
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, autodetect::kPelkKey, &key), win::ERROR_SUCCESS);
    // The length given for a REG_SZ value includes the closing zero, hence the size plus one.
    win::RegSetValueEx(key, "AppPath", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(appPath.c_str()),
                       static_cast<win::DWORD>(appPath.size() + 1));
    const std::string out = qs::test::MakeTempDir("help") + "/argv";
    // The help program inherits this variable, and its arguments are read back from the file it
    // names.
    setenv("QS_RECORDER_OUT", out.c_str(), 1);

    win::WNDCLASS wc{};
    wc.lpfnWndProc = &win::DefWindowProc;
    wc.lpszClassName = "Sorvana 98 main window";
    win::RegisterClass(&wc);
    const win::HWND main = win::CreateWindowEx(0, wc.lpszClassName, "main1", win::WS_POPUP, 0, 0, 1, 1, nullptr,
                                               nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    plat::ui::DialogTemplate t;
    t.id = 4711;
    t.cx = 120;
    t.cy = 60;
    plat::ui::Dialog page(t);
    // The page is created on the main window, so there are two candidates for the settings
    // dialog's owner; the page is the one expected.
    ASSERT_TRUE(page.Create(main));

    win::HWND owner = nullptr;
    script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
        // The owner can be asked for only while the dialog is open, so it is noted here and
        // compared after Run.
        owner = win::GetWindow(d.Handle(), win::GW_OWNER);
        d.Click(CCommSettingDlg::kHelp);
        d.Click(win::IDCANCEL);
    });
    Language language;
    CAutoDetectApp app(language);
    EXPECT_EQ(app.Run("Settings"), 0u);
    EXPECT_EQ(owner, page.Handle()) << "not the main window " << main;
    std::string started;
    // Help runs in a process of its own and may write after Run has returned, so the file is
    // polled until it has content.
    WaitFor([&] {
        std::ifstream in(out, std::ios::binary);
        started.assign(std::istreambuf_iterator<char>(in), {});
        return !started.empty();
    });
    // The zero byte ends an argument. A path split at the space would show another zero in the
    // middle.
    EXPECT_EQ(started, appPath + "\\ConnHelp.hlp" + std::string(1, '\0'));

    // The variable, the window class and the registry value would outlast this test, so they are
    // undone. The windows go first, as a class cannot be unregistered while one of its windows
    // exists.
    unsetenv("QS_RECORDER_OUT");
    page.Destroy();
    win::DestroyWindow(main);
    win::UnregisterClass(wc.lpszClassName, nullptr);
    win::RegDeleteValue(key, "AppPath");
    win::RegCloseKey(key);
    script::Reset();
}

TEST(AutoDetectApp, ServerModeExitCodes) {
    RunningEngine engine;
    ASSERT_TRUE(engine.started);

    // Stopped by the connection translator.
    pid_t child = qs::test::SpawnChild("program", {"20000"});
    win::HWND hidden = Hidden();
    ASSERT_NE(hidden, nullptr);
    // The window alone does not prove that the server is up, so the engine's own count of listens
    // is awaited before anything is posted.
    ASSERT_TRUE(WaitFor([&] { return engine.control.Command("state").find("listens=1") != std::string::npos; }, 30000));
    EXPECT_TRUE(win::PostMessage(hidden, 0x400 + 5, 0, 0)) << "forwarded, without effect";
    EXPECT_TRUE(win::PostMessage(hidden, CAutoDetectApp::kStop, 0, 0));
    EXPECT_EQ(qs::test::WaitChild(child, 30000), 0x01) << "0xF0000001";
    // Polled, because the engine may notice the client's departure a little after the process has
    // ended.
    EXPECT_TRUE(WaitFor([&] { return engine.control.Command("state").find("clients=0 servers=% listens=0") != std::string::npos; }));

    // Closed: the server still leaves the engine in order.
    child = qs::test::SpawnChild("program", {"20000"});
    hidden = Hidden();
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(WaitFor([&] { return engine.control.Command("state").find("listens=1") != std::string::npos; }, 30000));
    // Cleared once the server is listening, so that the first entries afterwards belong to the
    // shutdown.
    engine.control.Command("log-clear");
    EXPECT_TRUE(win::PostMessage(hidden, win::WM_CLOSE, 0, 0));
    EXPECT_EQ(qs::test::WaitChild(child, 30000), 0xFF) << "0xEFFFFFFF";
    std::vector<std::string> log;
    ASSERT_TRUE(WaitFor([&] { return (log = engine.control.Log()).size() >= 3; }));
    // The request's name is the part before the first bar. The order counts: the listen is
    // withdrawn before the server is unregistered.
    EXPECT_EQ(log[0].substr(0, log[0].find('|')), "UNLISTEN_PEER") << "Ksgethttp and its listen are given up";
    EXPECT_EQ(log[1].substr(0, log[1].find('|')), "UNREGISTER_SERVER");
}

// The hidden dialog's timer keeps it hidden through eleven ticks, then stops.
TEST(AutoDetectApp, TheHidingTimerStopsAfterItsEleventhTick) {
    RunningEngine engine;
    ASSERT_TRUE(engine.started);
    const std::string ticks = qs::test::MakeTempDir("ticks") + "/ticks";
    // The empty command word holds the second place, so that the period and the path are read as
    // the third and fourth arguments.
    const pid_t child = qs::test::SpawnChild("program", {"20000", "", "10", ticks});
    const win::HWND hidden = Hidden();
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(WaitFor([&] { return engine.control.Command("state").find("listens=1") != std::string::npos; }, 30000));
    // Twenty periods and more: the timer has long stopped.
    win::Sleep(400);
    EXPECT_TRUE(win::PostMessage(hidden, CAutoDetectApp::kStop, 0, 0));
    EXPECT_EQ(qs::test::WaitChild(child, 30000), 0x01);
    // If the file cannot be opened, count keeps -1, which cannot be mistaken for a number of
    // ticks.
    int count = -1;
    std::ifstream(ticks) >> count;
    EXPECT_EQ(count, 11);
}

TEST(AutoDetectApp, FailedStart) {
    // With no engine started here and a path that names no file, the child cannot get one running.
    // Its short wait of 300 lets it give up soon.
    SetProfile("KSEngine", "Path", "/nonexistent/KSE1.EXE");
    const pid_t child = qs::test::SpawnChild("program", {"300"});
    EXPECT_EQ(qs::test::WaitChild(child, 30000), 0x11) << "0xF0002011: the engine never started";
}
