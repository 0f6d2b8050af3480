// The whole program in this process (headless windows), driven as a user
// and its peers drive it: a page clipped end to end from the browser
// stand-in through the download component and a loopback HTTP server into
// a published page folder; addresses by WM_COPYDATA; the download's
// outcomes, the stop button; the echo-queue drain; the options and About
// dialogs; the single instance.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app.h"
#include "dialogs.h"
#include "page_folder.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qstdask/regutil.h"
#include "support/browser.h"
#include "webfetch/test_server.h"
#include "win/com.h"
#include "win/controls.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sync.h"

using namespace clip;
using namespace win;
using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// Opens the key if it is already there and keeps its values, so a test that depends on a value has
// to write it itself.
void MakeKey(const char* key) {
    HKEY h = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    RegCloseKey(h);
}

// Serves this thread's messages until done() holds (10 s at most).
template <typename Done>
bool PumpUntil(Done done) {
    // The condition is tested before the clock, so one that already holds returns without serving
    // a message. It runs again on every round and may do work of its own, as the waitpid call
    // further down does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        plat::ui::PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True for files and folders alike.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A missing file reads as an empty string, so comparing with nonempty content also proves that the
// file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The byte count goes without a terminating zero, and empty input is sent as a null pointer with
// size 0. SendMessage returns only after the window has handled the message, so callers can check
// the dialog straight away.
LRESULT CopyData(HWND hwnd, ULONG_PTR tag, const std::string& bytes) {
    COPYDATASTRUCT cds{tag, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : const_cast<char*>(bytes.data())};
    return SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

// Lists the message boxes recorded since the last ClearCalls, in order. Comparing the whole list
// therefore also catches a box too many.
std::vector<std::string> MessageTexts() {
    std::vector<std::string> out;
    for (const auto& c : plat::ui::Calls())
        if (c.kind == plat::ui::CallKind::MessageBox) out.push_back(c.text);
    return out;
}

// Loads the English text from the program's own language module, so the tests name messages by
// resource id and do not repeat their wording.
CString Text(UINT id) {
    CLanguageModule m;
    m.Load("qslVWeb", plat::WindowsPath(qs::test::BinDir()).c_str(), "EN", "EN", true);
    return m.LoadString(id);
}

DWORD Dword(const char* key, const char* name) {
    // This start value survives a read that sets nothing, which keeps a missing value from passing
    // as 0 or 1.
    DWORD v = 0xDEAD;
    ReadRegDword(key, name, &v);
    return v;
}

// Puts registry, environment, dialog script and echo queue into a known state before each test. A
// test changes what it needs after that and before Run, since the program reads settings while it
// starts. The defaults are BrowserType 0, no proxy and a stored window position.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // The mode steers the download component through the environment. One left behind by
        // another test would change the outcome of this one, so it is removed before and after.
        unsetenv("QS_WEBFETCH_MODE");
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        for (const char* k : {kProductKey, kSettingsKey, kApplicationsKey, kPocketKey}) MakeKey(k);
        WriteRegString(kProductKey, "AppPath", plat::WindowsPath(qs::test::BinDir()).c_str());
        // With this value at 0 a download ends with text 128 instead, as DownloadOutcomes shows.
        WriteRegDword(kApplicationsKey, "10", 1);
        WriteRegDword(kSettingsKey, "BrowserType", 0);
        WriteRegDword(kSettingsKey, "UseProxy", 0);
        // The order is top, left, bottom, right: the window opens with its corner at x 20, y 10
        // and reaches to x 400, y 300.
        WriteRegString(kSettingsKey, "WindowPosition", "10,20,300,400");
        // Script, recorded calls and queue belong to the whole process and would otherwise carry
        // over from the previous test.
        script::Reset();
        plat::ui::ClearCalls();
        UrlEchoQueue::Instance().Clear();
    }
    void TearDown() override {
        script::Reset();
        unsetenv("QS_WEBFETCH_MODE");
        CoUninitialize();
    }
    // Runs the program; the callback drives its main dialog.
    void Run(std::function<void(CClipPanelDlg&)> drive) {
        // The handler must be in place before the program runs, because Run returns only when the
        // main dialog has ended. The cast holds because this template belongs to CClipPanelDlg.
        script::OnDialog(CClipPanelDlg::kTemplate, [&](Dialog& d) {
            drive(static_cast<CClipPanelDlg&>(d));
            // Closes the dialog if the callback left it open, so Run cannot wait forever. It uses
            // the Close button, which also stores the window position; a callback that wants
            // another ending has to end the dialog itself.
            if (d.IsOpen() && !d.Ended()) d.Click(CClipPanelDlg::kClose);
        });
        CClipPanelApp app(qs::test::BinDir());
        EXPECT_EQ(app.Run(), 0);
    }
    std::string TempHost() { return plat::HostPath(DefaultTempFolder().GetString()); }
};

// Runs as a process of its own and hands back the number of recorded user interface calls as its
// exit status, so 0 means that it showed nothing.
QS_TEST_CHILD(second_instance) {
    CoInitialize(nullptr);
    int calls;
    {
        // The inner block destroys the program object before COM is shut down.
        CClipPanelApp app(qs::test::BinDir());
        app.Run();
        calls = static_cast<int>(plat::ui::Calls().size());
    }
    CoUninitialize();
    return calls;
}

}  // namespace

TEST_F(Program, APageClippedFromTheBrowserIsPublished) {
    CLSID clsid;
    // Checks the starting point: without it, the S_OK at the end would not prove that this run did
    // the registering.
    ASSERT_NE(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);  // registered by the program itself
    WriteRegDword(kSettingsKey, "BrowserType", 1);
    webfetch::TestServer server;
    server.Serve("/news/today.htm", "<html><img src=\"pic.gif\"></html>");
    server.Serve("/news/pic.gif", "GIF89a");
    const std::string url = server.Origin() + "/news/today.htm";
    // Has to run before the program does, since the program registers for echoes while it starts.
    cliptest::Browser browser;
    ASSERT_TRUE(browser.Running());
    // An auto-reset event, not signalled at first. It exists before the program runs, so the test
    // holds it when the download signals it.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kPocketEvent);
    ASSERT_NE(event, nullptr);

    Run([&](CClipPanelDlg& d) {
        EXPECT_NE(browser.Log().find("poke WWW_RegisterURLEcho \"NSTEST"), std::string::npos);
        // The registry value has 32 bits, so the handle is cut to its low half before the
        // comparison.
        EXPECT_EQ(Dword(kSettingsKey, "WindowHandle"), static_cast<DWORD>(reinterpret_cast<uintptr_t>(d.Handle())));
        EXPECT_FALSE(d.IsItemEnabled(CClipPanelDlg::kDownload));
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kDownload), Text(105).GetString());

        // A second start while this one runs ends silently.
        EXPECT_EQ(qs::test::WaitChild(qs::test::SpawnChild("second_instance"), 20000), 0);

        // The browser loads the page; the timer's drain shows it.
        EXPECT_EQ(browser.Load(url, "text/html", 4), 1);
        // The timer fires only while this thread serves messages, so the wait has to pump and not
        // just sleep.
        ASSERT_TRUE(PumpUntil([&] { return d.GetItemText(CClipPanelDlg::kUrl) == url; }));
        EXPECT_TRUE(d.IsItemEnabled(CClipPanelDlg::kDownload));
        EXPECT_NE(browser.Log().find("request WWW_GetFrameParent 4"), std::string::npos);

        d.Click(CClipPanelDlg::kDownload);
        // Click returns when the download is over. The zero timeout therefore asks whether the
        // event was signalled during it, without waiting any longer.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_FALSE(d.Busy());
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), url);
    });
    CloseHandle(event);

    EXPECT_TRUE(MessageTexts().empty());
    CString folder = DefaultTempFolder();
    folder.TrimRight('\\');
    folder += ("\\127_0_0_1_" + std::to_string(server.Port())).c_str();
    // Starts as something else, so that the empty string below must come from the registry.
    CString value = "unset";
    EXPECT_EQ(ReadRegString(kInternetFoldersKey, folder, value, 10), 0) << folder.GetString();
    EXPECT_EQ(value, "");
    EXPECT_EQ(Dword(kPocketKey, "IsEmpty"), 0u);
    const std::string host = plat::HostPath(folder.GetString());
    // The page is published as index.htm, whatever its name on the server, while the picture keeps
    // its own.
    EXPECT_EQ(ReadFile(host + "/index.htm"), "<html><img src=\"pic.gif\"></html>");
    EXPECT_EQ(ReadFile(host + "/pic.gif"), "GIF89a");
    // The handle is set back to 0 at the end, so the registry does not go on naming a window that
    // is gone.
    EXPECT_EQ(Dword(kSettingsKey, "WindowHandle"), 0u);
    CString position;
    ReadRegString(kSettingsKey, "WindowPosition", position, 259);
    EXPECT_EQ(position, "10,20,300,400");
    EXPECT_EQ(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);
}

TEST_F(Program, AddressesByCopyData) {
    Run([&](CClipPanelDlg& d) {
        const HWND hwnd = d.Handle();
        // With BrowserType 0 the window listens to tag 0. The DDE browser test sets type 1 and
        // sends its address with tag 1.
        CopyData(hwnd, 1, "http://other/");  // another browser's tag
        CopyData(hwnd, 0, "");
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), "");
        EXPECT_FALSE(d.IsItemEnabled(CClipPanelDlg::kDownload));
        // One byte over the limit: the address is dropped whole, not shortened.
        CopyData(hwnd, 0, std::string(CClipPanelDlg::kMaxAddress + 1, 'h'));
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), "");
        // Fourteen bytes: nine of address, a zero and four more. The address ends at the zero, so
        // "tail" is not shown.
        CopyData(hwnd, 0, std::string("http://a/\0tail", 14));
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), "http://a/");
        EXPECT_TRUE(d.IsItemEnabled(CClipPanelDlg::kDownload));

        // From the add-on's process.
        std::string program = qs::test::BinDir() + "/IEAddOn", address = "http://from-addon/";
        // posix_spawn wants writable char pointers, which is why path and address are kept in
        // named strings.
        char* argv[] = {program.data(), address.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        int status = -1;
        // The add-on's message is handled on this thread. A blocking waitpid could leave each
        // process waiting for the other, so the child is polled between rounds of messages.
        ASSERT_TRUE(PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), address);
    });
}

TEST_F(Program, DownloadOutcomes) {
    webfetch::TestServer server;
    server.Serve("/p.htm", "<p>page</p>");
    const std::string url = server.Origin() + "/p.htm";
    const std::string folder = TempHost() + "/127_0_0_1_" + std::to_string(server.Port());
    // Every request goes through the proxy, which the test server also is.
    WriteRegString(kSettingsKey, "ProxyAddress", "127.0.0.1");
    WriteRegDword(kSettingsKey, "ProxyPort", static_cast<DWORD>(server.Port()));
    WriteRegDword(kSettingsKey, "UseProxy", 1);
    Run([&](CClipPanelDlg& d) {
        // One download from address to message boxes. The calls are cleared first, so the result
        // covers this download alone, and a null mode removes the variable so that the previous
        // mode does not linger.
        auto download = [&](const std::string& address, const char* mode) {
            plat::ui::ClearCalls();
            if (mode) setenv("QS_WEBFETCH_MODE", mode, 1);
            else unsetenv("QS_WEBFETCH_MODE");
            CopyData(d.Handle(), 0, address);
            d.Click(CClipPanelDlg::kDownload);
            return MessageTexts();
        };
        const std::vector<std::string> none;
        EXPECT_EQ(download("ftp://127.0.0.1/", nullptr), none);
        // Replaces the first four letters, so the scheme arrives in capitals; it is fetched and
        // published like the lower-case one.
        EXPECT_EQ(download("HTTP" + url.substr(4), nullptr), none);
        EXPECT_EQ(ReadFile(folder + "/index.htm"), "<p>page</p>");
        // The folder from the download before still exists, so this one works in the same name
        // with a 1 added, and that folder is gone again after the empty result.
        EXPECT_EQ(download(url, "empty"), std::vector<std::string>{Text(126).GetString()});
        EXPECT_FALSE(Exists(folder + "1"));  // removed
        // Gets the name ending in 1 again, since the empty download gave it back. This time the
        // folder stays, although a message is shown.
        EXPECT_EQ(download(url, "errors"), std::vector<std::string>{Text(127).GetString()});
        EXPECT_TRUE(Exists(folder + "1/index.htm"));  // published all the same
        EXPECT_EQ(download(url, "fail"), std::vector<std::string>{Text(126).GetString()});
        // Switched off for one download only; the ones after it need the value back at 1.
        WriteRegDword(kApplicationsKey, "10", 0);
        EXPECT_EQ(download(url, nullptr), std::vector<std::string>{Text(128).GetString()});
        WriteRegDword(kApplicationsKey, "10", 1);

        // A host too long for a folder name: a reserved temporary name instead.
        EXPECT_EQ(download("http://" + std::string(256, 'h') + "/p.htm", nullptr), none);
        // Counts the folders starting with Vpc that hold a published page. Exists adds 1 or 0, so
        // a reserved folder without a page does not count.
        int reserved = 0;
        for (const auto& e : std::filesystem::directory_iterator(TempHost()))
            if (e.is_directory() && e.path().filename().string().rfind("Vpc", 0) == 0)
                reserved += Exists(e.path().string() + "/index.htm");
        EXPECT_EQ(reserved, 1);

        // Stop: presses while the slow download runs cancel it; none starts another.
        setenv("QS_WEBFETCH_MODE", "slow", 1);
        plat::ui::ClearCalls();
        const auto started = std::chrono::steady_clock::now();
        // Both presses wait in the message queue until the download started by Click serves
        // messages. The first then stops it, and the second finds it already stopped.
        PostMessage(d.Handle(), WM_COMMAND, CClipPanelDlg::kDownload, 0);
        PostMessage(d.Handle(), WM_COMMAND, CClipPanelDlg::kDownload, 0);
        d.Click(CClipPanelDlg::kDownload);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // Exactly one message: a second download started by the extra press would have added
        // another.
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{Text(126).GetString()});
        EXPECT_FALSE(d.Busy());
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kDownload), Text(105).GetString());
        EXPECT_TRUE(d.IsItemEnabled(CClipPanelDlg::kClose));

        // The stop press shows the idle state at once, while the stopped
        // download is still returning; a press then starts nothing new.
        plat::ui::ClearCalls();
        std::string label;
        bool closeEnabled = false;
        // This thread is the dialog's own, so the presses handed over by the helper can run only
        // once the Click below is serving messages, which is in the middle of the download.
        std::thread user([&] {
            d.RunOnDialogThread([&] {
                d.Click(CClipPanelDlg::kDownload);
                label = d.GetItemText(CClipPanelDlg::kDownload);
                closeEnabled = d.IsItemEnabled(CClipPanelDlg::kClose);
                d.Click(CClipPanelDlg::kDownload);
            });
        });
        d.Click(CClipPanelDlg::kDownload);
        // Joined only after Click has returned. Joining earlier would block the very thread that
        // has to run the helper's presses. The join also makes label and closeEnabled ready to
        // read here.
        user.join();
        EXPECT_EQ(label, Text(105).GetString());
        EXPECT_TRUE(closeEnabled);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{Text(126).GetString()});
        EXPECT_FALSE(d.Busy());
    });
}

TEST_F(Program, TheDdeBrowserGetsASecondTryAndEchoesAreDrainedOneByOne) {
    WriteRegDword(kSettingsKey, "BrowserType", 1);
    webfetch::TestServer server;
    server.Serve("/p.htm", "<p>page</p>");
    // The late echo's fields are separated by tabs: address, type, window 6 and an empty referrer.
    // Frame 5 has parent 3, which makes it a frame and not a top-level window.
    cliptest::Browser browser({"--frame", "5=3", "--echo-during-query", "http://late/\ttext/html\t6\t"});
    Run([&](CClipPanelDlg& d) {
        // One echo; another is poked while the browser is asked about the
        // first: the first is taken, the newer one kept and shown after it.
        browser.Load("http://first/", "text/html", 4);
        // Sent directly, the message runs the drain before SendMessage returns, so the test need
        // not wait for the timer.
        SendMessage(d.Handle(), WM_USER + 1, 0, 0);
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), "http://late/");
        EXPECT_EQ(UrlEchoQueue::Instance().Size(), 0u);
        // Two top-level echoes: the later one shows; a frame's echo changes nothing.
        browser.Load("http://second/", "text/html", 4);
        browser.Load("http://third/", "text/html", 4);
        // Arrives last but comes from window 5, which has a parent, so the third address stays
        // while this echo is still taken off the queue.
        browser.Load("http://frame/", "text/html", 5);
        SendMessage(d.Handle(), WM_USER + 1, 0, 0);
        EXPECT_EQ(d.GetItemText(CClipPanelDlg::kUrl), "http://third/");
        EXPECT_EQ(UrlEchoQueue::Instance().Size(), 0u);

        // The same mode ends with text 126 in DownloadOutcomes, where BrowserType is 0. Here type
        // 1 brings the second call and no message appears.
        setenv("QS_WEBFETCH_MODE", "fail", 1);  // DownloadPage fails, DownloadPageEx works
        CopyData(d.Handle(), 1, server.Origin() + "/p.htm");
        plat::ui::ClearCalls();
        d.Click(CClipPanelDlg::kDownload);
        EXPECT_TRUE(MessageTexts().empty());
        EXPECT_TRUE(Exists(TempHost() + "/127_0_0_1_" + std::to_string(server.Port()) + "/index.htm"));
    });
}

TEST_F(Program, ARefusedRegistrationAsksAndOkEnds) {
    WriteRegDword(kSettingsKey, "BrowserType", 1);
    script::AnswerMessageBox(IDOK);
    CClipPanelApp app(qs::test::BinDir());
    app.Run();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Text(132).GetString()});
    EXPECT_EQ(Dword(kSettingsKey, "WindowHandle"), 0u);
}

TEST_F(Program, OptionsAndAbout) {
    WriteRegDword(kSettingsKey, "UseProxy", 0);
    WriteRegString(kSettingsKey, "ProxyAddress", "kept");
    WriteRegDword(kSettingsKey, "ProxyPort", 8080);
    // The options dialog must not touch this value; it is read back after several rounds of OK.
    WriteRegDword(kSettingsKey, "SendToVBox", 1);
    Run([&](CClipPanelDlg& d) {
        // Opens the options once and returns the messages of that round. The callback has to end
        // the dialog with OK or Cancel, because Click comes back only when the dialog has closed.
        auto options = [&](std::function<void(Dialog&)> act) {
            plat::ui::ClearCalls();
            script::OnDialog(CClipOptionsDlg::kTemplate, act);
            d.Click(CClipPanelDlg::kOptions);
            return MessageTexts();
        };
        // Internet Explorer to the DDE browser: told once; the automatic start goes.
        EXPECT_EQ(options([](Dialog& o) {
                      EXPECT_EQ(o.GetCheck(CClipOptionsDlg::kAutoStart), BST_CHECKED);
                      EXPECT_FALSE(o.IsItemEnabled(CClipOptionsDlg::kAddress));
                      o.Click(CClipOptionsDlg::kNS);
                      EXPECT_FALSE(o.IsItemEnabled(CClipOptionsDlg::kAutoStart));
                      o.Click(IDOK);
                  }),
                  std::vector<std::string>{Text(131).GetString()});
        EXPECT_EQ(Dword(kSettingsKey, "BrowserType"), 1u);
        EXPECT_EQ(Dword(kSettingsKey, "AutoStart"), 0u);
        // Switching back shows no message: the warning belongs to one direction only.
        EXPECT_TRUE(options([](Dialog& o) {
                        o.Click(CClipOptionsDlg::kIE);
                        o.Click(IDOK);
                    }).empty());
        EXPECT_EQ(Dword(kSettingsKey, "BrowserType"), 0u);

        // The proxy: a port beyond 32 bits is 0; unchecked keeps address and port.
        options([](Dialog& o) {
            // The click switches the proxy on and brings the stored address into the field.
            o.Click(CClipOptionsDlg::kUseProxy);
            EXPECT_EQ(o.GetItemText(CClipOptionsDlg::kAddress), "kept");
            o.Type(CClipOptionsDlg::kAddress, "proxy.local");
            // 99999999999 is above 4294967295, the largest 32-bit value, so 0 is stored instead of
            // a wrapped number.
            o.Type(CClipOptionsDlg::kPort, "99999999999");
            o.Click(IDOK);
        });
        EXPECT_EQ(Dword(kSettingsKey, "UseProxy"), 1u);
        EXPECT_EQ(Dword(kSettingsKey, "ProxyPort"), 0u);
        options([](Dialog& o) {
            // The click switches the proxy off and empties the field. OK then writes UseProxy 0
            // but not the empty address, so proxy.local is still stored below.
            o.Click(CClipOptionsDlg::kUseProxy);
            EXPECT_EQ(o.GetItemText(CClipOptionsDlg::kAddress), "");
            o.Click(IDOK);
        });
        EXPECT_EQ(Dword(kSettingsKey, "UseProxy"), 0u);
        CString address;
        ReadRegString(kSettingsKey, "ProxyAddress", address, 259);
        EXPECT_EQ(address, "proxy.local");
        EXPECT_EQ(Dword(kSettingsKey, "SendToVBox"), 1u);

        // Cancel writes nothing.
        options([](Dialog& o) {
            o.Click(CClipOptionsDlg::kNS);
            o.Click(IDCANCEL);
        });
        EXPECT_EQ(Dword(kSettingsKey, "BrowserType"), 0u);

        // About, by its system command.
        std::string aboutLine;
        script::OnDialog(CClipAboutDlg::kTemplate, [&](Dialog& a) {
            // Read inside the callback, since the dialog is gone once SendMessage returns.
            aboutLine = a.GetItemText(1023);
            a.Click(IDOK);
        });
        SendMessage(d.Handle(), WM_SYSCOMMAND, 16, 0);
        EXPECT_EQ(aboutLine, Text(118).GetString());

        // Help opens the help file of the product's folder in the help program.
        const std::string out = qs::test::MakeTempDir("help") + "/argv";
        // Set before the click because the help program inherits the environment at its start. It
        // is a separate process, so the loop below waits for its file, up to 3000 times 10 ms.
        setenv("QS_RECORDER_OUT", out.c_str(), 1);
        d.Click(CClipPanelDlg::kHelp);
        for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unsetenv("QS_RECORDER_OUT");
        // The recorded argument ends with a zero byte, which a plain literal would lose; hence the
        // string of one counted character.
        EXPECT_EQ(ReadFile(out), plat::WindowsPath(qs::test::BinDir()) + "\\PageClip.hlp" + std::string(1, '\0'));
    });
}

TEST_F(Program, CloseRemembersThePlaceAndEscapeDoesNot) {
    auto stored = [] {
        CString position;
        ReadRegString(kSettingsKey, "WindowPosition", position, 259);
        return std::string(position.GetString());
    };
    Run([&](CClipPanelDlg& d) {
        RECT rc{};
        ASSERT_TRUE(GetWindowRect(d.Handle(), &rc));
        EXPECT_EQ(rc.left, 20);
        EXPECT_EQ(rc.top, 10);
        EXPECT_EQ(rc.right, 400);
        EXPECT_EQ(rc.bottom, 300);
        // Position and size, not corners: x 50, y 60, 200 wide and 100 high puts the right edge at
        // 250 and the bottom at 160.
        MoveWindow(d.Handle(), 50, 60, 200, 100, TRUE);
        d.Close();  // the close box: like Escape
    });
    EXPECT_EQ(stored(), "10,20,300,400");
    Run([&](CClipPanelDlg& d) {
        MoveWindow(d.Handle(), 50, 60, 200, 100, TRUE);
        d.Click(CClipPanelDlg::kClose);
    });
    // Top 60, left 50, bottom 160, right 250: the same move as before, but this time stored,
    // because the Close button ended the dialog.
    EXPECT_EQ(stored(), "60,50,160,250");
    WriteRegString(kSettingsKey, "WindowPosition", "1,2,3");  // not four numbers: placed by the template
    Run([&](CClipPanelDlg& d) { d.Click(CClipPanelDlg::kClose); });
    EXPECT_NE(stored(), "1,2,3");
}

TEST_F(Program, TheComponentIsRegisteredOnlyFromTheProductOrProgramFolder) {
    HMODULE lib = LoadLibrary((plat::WindowsPath(qs::test::BinDir()) + "\\WebFetch.dll").c_str());
    ASSERT_NE(lib, nullptr);
    // Takes the registration away first, so that the checks below see only what the program itself
    // does. The call has to come before FreeLibrary unloads its code.
    reinterpret_cast<DllRegisterServerProc>(GetProcAddress(lib, "DllUnregisterServer"))();
    FreeLibrary(lib);
    CLSID clsid;
    ASSERT_NE(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);

    // The product's folder holds no component: the program ends with text 129.
    WriteRegString(kProductKey, "AppPath", plat::WindowsPath(qs::test::MakeTempDir("empty")).c_str());
    bool shown = false;
    // Notes whether the main dialog ever opens, and closes it so that an unexpected one fails the
    // test and does not hang it.
    script::OnDialog(CClipPanelDlg::kTemplate, [&](Dialog& d) {
        shown = true;
        d.Click(CClipPanelDlg::kClose);
    });
    {
        CClipPanelApp app(qs::test::BinDir());
        app.Run();
    }
    EXPECT_FALSE(shown);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Text(129).GetString()});
    EXPECT_NE(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);
    CString position;
    ReadRegString(kSettingsKey, "WindowPosition", position, 259);
    EXPECT_EQ(position, "10,20,300,400");  // an early end leaves the stored place alone

    // Without AppPath, the program's own folder.
    HKEY key = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key);
    // Removes only the value; the key stays, so the program finds the product key without a path
    // in it.
    RegDeleteValue(key, "AppPath");
    RegCloseKey(key);
    // Drops the earlier text 129, which would otherwise still be in the list checked below.
    plat::ui::ClearCalls();
    // Run puts its own handler on the main dialog's template, and the callback flips the flag that
    // was still false after the failed start.
    Run([&](CClipPanelDlg&) { shown = true; });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);
}
