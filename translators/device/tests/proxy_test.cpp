// The link proxy over a scripted link class: port text, listener thread,
// unlocking, the connect prompt and the one-shot wait timer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/secrets.h"
#include "support/vtrans_test.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "vtrans/contacts.h"
#include "vtrans/ftp.h"
#include "vtrans/linkerror.h"
#include "vtrans/proxy.h"
#include "vtrans/schedule.h"
#include "win/registry.h"
#include "win/window.h"

namespace {

// A link class whose device arrives when the test says so.
class ScriptedProxy : public CP4PelkProxy {
public:
    ScriptedProxy() { SetTiming({50, 5, 1, 10}); }
    ~ScriptedProxy() override { End(); }

    int NTXCOpenPort(const char* port, int infrared) override {
        std::lock_guard<std::mutex> lock(m);
        opens.emplace_back(port, infrared);
        if (refuseOpen) return 0;
        status |= NTXC_STATUS_PORT_OPEN;
        return 1;
    }
    int NTXCClosePort() override {
        std::lock_guard<std::mutex> lock(m);
        ++closes;
        status = 0;
        return 1;
    }
    int NTXCWaitConnection(win::DWORD ms, _tagTXCCONNECTINFO*) override {
        std::unique_lock<std::mutex> lock(m);
        waiters.insert(std::this_thread::get_id());
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return deviceThere; });
        if (!deviceThere || !(status & NTXC_STATUS_PORT_OPEN)) return 0;
        status |= NTXC_STATUS_CONNECTED;
        return 1;
    }
    int NTXCCloseConnection(int, const char*) override {
        std::lock_guard<std::mutex> lock(m);
        ++connectionCloses;
        status &= ~NTXC_STATUS_CONNECTED;
        return 1;
    }
    int NTXCUnlockTerm(const char* password, win::DWORD length) override {
        std::lock_guard<std::mutex> lock(m);
        passwords.emplace_back(password, length);
        return unlockOk ? 1 : 0;
    }
    win::DWORD NTXCGetLastError() override { return lastError; }
    int NTXCDeleteFile(const char*) override {
        ++deletes;
        return 1;
    }
    win::DWORD NTXCGetStatus() override {
        std::lock_guard<std::mutex> lock(m);
        return status;
    }
    int NTXCBreak() override {
        ++breaks;
        return 1;
    }
    int NTXCGetConfig(_tagTXCCONF* conf) override {
        *conf = _tagTXCCONF{36, 0, 1000, 1000, 0, 0, 0, 0, 0};
        return 1;
    }
    int NTXCSetConfig(const _tagTXCCONF* conf) override {
        std::lock_guard<std::mutex> lock(m);
        timeouts.push_back(conf->dwCharTimeout);
        return 1;
    }

    void DeviceArrives() {
        std::lock_guard<std::mutex> lock(m);
        deviceThere = true;
        cv.notify_all();
    }
    void Connect() {
        std::lock_guard<std::mutex> lock(m);
        deviceThere = true;
        status = NTXC_STATUS_PORT_OPEN | NTXC_STATUS_CONNECTED;
    }

    std::mutex m;
    std::condition_variable cv;
    win::DWORD status = 0;
    bool deviceThere = false;
    bool refuseOpen = false;
    bool unlockOk = true;
    win::DWORD lastError = 0x10000015;
    int closes = 0, connectionCloses = 0, deletes = 0;
    std::atomic<int> breaks{0};
    std::vector<std::pair<std::string, int>> opens;
    std::vector<std::pair<std::string, win::DWORD>> passwords;
    std::vector<win::DWORD> timeouts;
    std::set<std::thread::id> waiters;
};

void StoreCMA(const char* value, const char* text) { vtrans_test::StoreValue(VTRANS_CMA_KEY, value, text); }

class Proxy : public ::testing::Test {
protected:
    void SetUp() override {
        win::HKEY key = nullptr;
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, VTRANS_CMA_KEY);
        win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, VTRANS_PASSWORD_KEY);
        ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, VTRANS_PASSWORD_KEY, 0, nullptr, 0,
                                      win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        win::RegCloseKey(key);
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        SetAppPath(qs::test::BinDir().c_str());
    }
};

TEST_F(Proxy, PortTextAndInfraredFlagFromTheSettings) {
    struct Case {
        const char* dev;
        const char* params;
        const char* medium;
        std::string port;
        int infrared;
    } cases[] = {
        {nullptr, nullptr, nullptr, "COM4: flow=2", 1},   // nothing stored: the defaults
        {"COM2", "9600", "IRCOM", "COM2:9600 flow=2", 1},
        {"COM2", "", "ircom", "COM2: flow=2", 0},           // the medium is compared with case
        {"COM3", "", "CABLE", "COM3: flow=2", 0},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.dev) StoreCMA("dev", c.dev);
        if (c.params) StoreCMA("params", c.params);
        if (c.medium) StoreCMA("medium", c.medium);
        ScriptedProxy proxy;
        proxy.Connect();
        ASSERT_EQ(proxy.Start(), 0);
        ASSERT_FALSE(proxy.opens.empty());
        EXPECT_EQ(proxy.opens.back().first, c.port) << c.port;
        EXPECT_EQ(proxy.opens.back().second, c.infrared) << c.port;
        // The work time-outs are set after the open.
        ASSERT_FALSE(proxy.timeouts.empty());
        EXPECT_EQ(proxy.timeouts.back(), 60000u);
    }
    // Defaults of the texts that are not stored; a stored empty one stays empty.
    SetUp();
    StoreCMA("name", "");
    ScriptedProxy proxy;
    proxy.GetCMAParams();
    const CP4PelkProxy::CMAParams cma = proxy.GetCMA();
    EXPECT_EQ(cma.name, "");
    EXPECT_EQ(cma.time, "always");
    EXPECT_EQ(cma.medium, "IRCOM");
    EXPECT_EQ(cma.dev, "COM4");
}

TEST_F(Proxy, StartTwiceRunsOneListenerThatEndsOnceTheDeviceConnects) {
    ScriptedProxy proxy;
    ASSERT_EQ(proxy.Start(), 0);
    ASSERT_EQ(proxy.Start(), 0);
    EXPECT_EQ(proxy.opens.size(), 2u);   // the port is opened on every start
    ASSERT_TRUE(qs::test::Eventually([&] {
        std::lock_guard<std::mutex> lock(proxy.m);
        return !proxy.waiters.empty();
    }));
    EXPECT_EQ(proxy.GetListenerState(), CP4PelkProxy::LISTENER_RUN);
    proxy.DeviceArrives();
    ASSERT_TRUE(qs::test::Eventually([&] { return proxy.GetListenerState() == CP4PelkProxy::LISTENER_STOP; }));
    EXPECT_EQ(proxy.waiters.size(), 1u);
    // The connection stays open for the translator.
    EXPECT_TRUE(proxy.RefreshStatus());
    EXPECT_EQ(proxy.connectionCloses, 0);
    proxy.End();
    EXPECT_EQ(proxy.connectionCloses, 1);
    EXPECT_EQ(proxy.NTXCGetStatus(), 0u);
    EXPECT_EQ(proxy.GetState(), 0u);
}

TEST_F(Proxy, EndStopsAWaitingListenerAndClosesThePort) {
    ScriptedProxy proxy;
    ASSERT_EQ(proxy.Start(), 0);
    ASSERT_TRUE(qs::test::Eventually([&] {
        std::lock_guard<std::mutex> lock(proxy.m);
        return !proxy.waiters.empty();
    }));
    proxy.End();
    EXPECT_EQ(proxy.GetListenerState(), CP4PelkProxy::LISTENER_STOP);
    EXPECT_GE(proxy.closes, 1);
    EXPECT_EQ(proxy.NTXCGetStatus(), 0u);
    // A later start runs a new listener.
    ASSERT_EQ(proxy.Start(), 0);
    EXPECT_EQ(proxy.GetListenerState(), CP4PelkProxy::LISTENER_RUN);
}

TEST_F(Proxy, ListenerThatCannotReopenThePortEndsByItself) {
    ScriptedProxy proxy;
    ASSERT_EQ(proxy.Start(), 0);
    {
        std::lock_guard<std::mutex> lock(proxy.m);
        proxy.refuseOpen = true;
        proxy.status = 0;   // the port is lost
    }
    proxy.DisconnectVorlen();   // not connected: nothing asked
    // The listener's next pass sees the port bit still set; drop it as the
    // auto-detect window would by a status look.
    ASSERT_TRUE(qs::test::Eventually([&] {
        proxy.RefreshStatus();
        return proxy.GetListenerState() == CP4PelkProxy::LISTENER_STOP;
    }));
}

TEST_F(Proxy, StartRefusesWhileTheManagerRunsAndWhenThePortWillNotOpen) {
    win::WNDCLASS wc{};
    wc.lpfnWndProc = win::DefWindowProc;
    wc.lpszClassName = VTRANS_MANAGER_WINDOW_CLASS;
    ASSERT_NE(win::RegisterClass(&wc), 0);
    win::HWND marker = win::CreateWindow(VTRANS_MANAGER_WINDOW_CLASS, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                         nullptr);
    ASSERT_NE(marker, nullptr);
    {
        ScriptedProxy proxy;
        EXPECT_EQ(proxy.Start(), VTRANS_ERR_MANAGER_RUNNING);
        EXPECT_TRUE(proxy.opens.empty());   // the link is not touched
    }
    win::DestroyWindow(marker);
    ScriptedProxy proxy;
    proxy.refuseOpen = true;
    EXPECT_EQ(proxy.Start(), VTRANS_ERR_PORT);
    EXPECT_EQ(proxy.GetListenerState(), CP4PelkProxy::LISTENER_STOP);
}

TEST_F(Proxy, UnlockSendsTheStoredPassword) {
    ScriptedProxy proxy;
    EXPECT_EQ(proxy.UnlockDevice(), 0x10000000u);   // no device
    EXPECT_TRUE(proxy.passwords.empty());

    proxy.Connect();
    EXPECT_EQ(proxy.UnlockDevice(), 0u);   // nothing stored: an empty password
    ASSERT_EQ(proxy.passwords.size(), 1u);
    EXPECT_EQ(proxy.passwords[0], std::make_pair(std::string(), win::DWORD{0}));
    EXPECT_TRUE(proxy.GetState() & CP4PelkProxy::UNLOCKED);

    ASSERT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, VTRANS_PASSWORD_KEY, "2", "sesame"), 0);
    proxy.unlockOk = false;
    EXPECT_EQ(proxy.UnlockDevice(), 0x10000015u);   // the link's error
    EXPECT_EQ(proxy.passwords.back(), std::make_pair(std::string("sesame"), win::DWORD{6}));

    // A refusal whose error reads 0 is a link failure, and a file
    // application does not go on to the device.
    proxy.lastError = 0;
    EXPECT_EQ(proxy.UnlockDevice(), 0xFFFFFFFFu);
    CVbFtpApplication photos(9, "Photo");
    photos.SetProxy(&proxy);
    EXPECT_EQ(photos.DeleteFile("F0:PHOTO\\PHOTO00001.JPG"), 0);
    EXPECT_EQ(proxy.deletes, 0);
    EXPECT_EQ(vtrans_test::LastErrorText(), [] {
        CString text;
        LoadQuenErrorString(32544, text);
        return std::string(text.GetString());
    }());
}

TEST_F(Proxy, ConnectPromptAsksUntilConnectedOrCancelled) {
    // Connected already: no question, only the unlock.
    {
        ScriptedProxy proxy;
        proxy.Connect();
        EXPECT_EQ(proxy.ConnectPrompt(), 0u);
        EXPECT_TRUE(plat::ui::Calls().empty());
        EXPECT_EQ(proxy.passwords.size(), 1u);
    }
    // The user cancels: the exchange is broken off.
    {
        plat::ui::script::AnswerMessageBox(win::IDCANCEL);
        ScriptedProxy proxy;
        EXPECT_EQ(proxy.ConnectPrompt(), 0x1000001Du);
        EXPECT_EQ(proxy.breaks.load(), 1);
        EXPECT_TRUE(proxy.passwords.empty());
    }
    // OK without a device asks again; OK with the device goes on.
    {
        ScriptedProxy proxy;
        int asked = 0;
        plat::ui::script::OnMessageBox([&](const plat::ui::MessageBoxRequest&) {
            if (++asked == 2) proxy.Connect();
            return win::IDOK;
        });
        EXPECT_EQ(proxy.ConnectPrompt(), 0u);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(proxy.passwords.size(), 1u);
    }
}

// Without windows nobody answers the question to connect the device: the
// device is waited for, one connection wait between questions, and a
// device that stays away ends the wait as a failure with the link's text,
// never as the user's cancel, in the proxy, before reading records and
// before a file transfer alike.
TEST_F(Proxy, WithoutWindowsTheConnectQuestionEndsInAFailure) {
    ASSERT_EQ(plat::ui::BackendName(), "headless");
    const std::string silent = [] {
        CString text;
        LoadQuenErrorString(32544, text);
        return std::string(text.GetString());
    }();
    // The device comes back while it is waited for: the exchange goes on.
    {
        ScriptedProxy proxy;
        proxy.SetTiming({50, 5, 1, 10, 10000});
        int asked = 0;
        plat::ui::script::OnMessageBox([&](const plat::ui::MessageBoxRequest& request) {
            if (++asked == 3) proxy.Connect();
            return plat::ui::MessageBoxDefault(request.style);
        });
        EXPECT_EQ(proxy.ConnectPrompt(), 0u);
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(proxy.passwords.size(), 1u);
        plat::ui::script::Reset();
    }
    // It stays away.
    {
        plat::ui::ClearCalls();
        ScriptedProxy proxy;
        proxy.SetTiming({50, 5, 1, 10, 300});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(proxy.ConnectPrompt(), 0x10000002u);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(proxy.breaks.load(), 1);
        EXPECT_TRUE(proxy.passwords.empty());
        EXPECT_GE(plat::ui::Calls().size(), 2u);
        EXPECT_LE(plat::ui::Calls().size(), 300u / 50u + 2u);
    }
    {
        ScriptedProxy proxy;
        proxy.SetTiming({50, 5, 1, 10, 300});
        CVbFtpApplication photos(9, "Photo");
        photos.SetProxy(&proxy);
        const std::string copy = qs::test::MakeTempDir("fetch") + "/Beach.JPG";
        EXPECT_EQ(photos.GetFile("F0:PHOTO\\PHOTO00001.JPG", copy.c_str()), 2);
        EXPECT_EQ(vtrans_test::LastErrorText(), silent);
        EXPECT_EQ(proxy.breaks.load(), 1);
        EXPECT_FALSE(std::filesystem::exists(copy));
    }
    StoreCMA("medium", "CABLE");
    {
        ScriptedProxy proxy;
        proxy.SetTiming({50, 5, 1, 10, 300});
        CVContacts contacts;
        contacts.SetProxy(&proxy);
        EXPECT_EQ(contacts.StartProxy(), VTRANS_ERR_COMMUNICATION);
        EXPECT_EQ(vtrans_test::LastErrorText(), silent);
        EXPECT_GE(proxy.breaks.load(), 1);
        EXPECT_TRUE(proxy.passwords.empty());
        proxy.End();
        contacts.SetProxy(nullptr);
    }
}

// Before reading, an application makes the link ready: the user is asked
// to connect the device until it is there, or cancels, which breaks off
// the exchange.
TEST_F(Proxy, ApplicationsAskForTheDeviceBeforeReading) {
    StoreCMA("medium", "CABLE");
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "address book" : "schedule");
        std::unique_ptr<CVApplication> app;
        if (direct)
            app = std::make_unique<CVContacts>();
        else
            app = std::make_unique<CVSchedule1>();
        {
            ScriptedProxy proxy;
            app->SetProxy(&proxy);
            std::vector<std::string> texts;
            plat::ui::script::OnMessageBox([&](const plat::ui::MessageBoxRequest& request) {
                texts.push_back(request.text);
                if (texts.size() == 2) proxy.Connect();
                return win::IDOK;
            });
            EXPECT_EQ(app->StartProxy(), 0);
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_NE(texts[0].find("connect"), std::string::npos) << texts[0];
            EXPECT_EQ(proxy.passwords.size(), 1u);   // unlocked once connected
            proxy.End();
        }
        {
            ScriptedProxy proxy;
            app->SetProxy(&proxy);
            plat::ui::script::AnswerMessageBox(win::IDCANCEL);
            EXPECT_EQ(app->StartProxy(), VTRANS_ERR_USER_ABORT);
            EXPECT_GE(proxy.breaks.load(), 1);
            EXPECT_TRUE(proxy.passwords.empty());
            proxy.End();
        }
        app->SetProxy(nullptr);
    }
}

TEST(OneShotTimer, StartStopAndExpiry) {
    COneShotTimer timer;
    timer.Stop();   // never started: nothing changes
    EXPECT_FALSE(timer.IsExpired());

    ASSERT_EQ(timer.Start(60000), 0);
    EXPECT_FALSE(timer.IsExpired());
    EXPECT_EQ(timer.Start(10), 2);   // one wait at a time
    timer.Stop();
    EXPECT_TRUE(timer.IsExpired());   // stopped early: expired at once

    // A very short wait expires; the pumping wait returns.
    ASSERT_EQ(timer.Start(1), 0);
    EXPECT_TRUE(qs::test::Eventually([&] { return timer.IsExpired() != 0; }));
    timer.Stop();
    PumpingWait(timer, 10);
    EXPECT_TRUE(timer.IsExpired());
    EXPECT_EQ(timer.Start(10), 0);   // usable again
    timer.Stop();
}

}  // namespace
