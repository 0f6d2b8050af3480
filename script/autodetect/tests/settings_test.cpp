// The link settings in the registry and the dialogs that edit them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adtest/clock.h"
#include "adtest/keys.h"
#include "autodetect/dialogs.h"
#include "autodetect/link_settings.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "qstdask/regutil.h"
#include "win/registry.h"

using autodetect::LinkSettings;
using autodetect::SerialParams;
using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// The base key has no trailing backslash, so each subkey adds its own. It is defined first because
// the keys below are built from it during start-up.
const std::string kPelk = autodetect::kPelkKey;
const std::string kCma = kPelk + "\\CMA", kBackup = kPelk + "\\Backup", kTransfer = kPelk + "\\Transfer";

// Supplies the port pattern, id 570, and refuses other ids. The pattern has two placeholders on
// purpose: the dialog test checks that just the first is filled.
class Texts : public CDaskTextSource {
public:
    bool LoadText(win::UINT id, CString& text) const override {
        if (id != 570) return false;
        text = "Port %s%d";
        return true;
    }
    CString AppTitle() const override { return "qsDaskAD"; }
};

// The preset text survives when the value does not exist, so a missing value can be told from an
// empty one.
CString Get(const std::string& key, const char* value) {
    CString text = "<missing>";
    ReadRegString(key.c_str(), value, text, 260);
    return text;
}

// 0xFFFF plays the same part for numbers: it is the result when the value was never written.
win::DWORD Number(const std::string& key, const char* value) {
    win::DWORD n = 0xFFFF;
    ReadRegDword(key.c_str(), value, &n);
    return n;
}

struct Settings : ::testing::Test {
    void SetUp() override {
        // The dialogs run without a screen and are driven by handlers; the reset drops those an
        // earlier test left behind.
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        script::Reset();
        plat::SetClock(std::make_shared<plat::FakeClock>());
        adtest::FreshKeys({"CMA", "Backup", "Transfer"});
    }
    // The clock is shared by the whole process, so it must not stay in place after the test.
    void TearDown() override { plat::SetClock(nullptr); }
    Texts texts;
};

}  // namespace

// The four fields are speed index, parity (0 N, 1 E, 2 O), eight data bits and two stop bits. A
// speed outside the list, such as 14400, falls back to index 3 and is written as 19200; missing
// data bits are written as 7.
TEST(SerialParams, ReadAndWrittenBack) {
    struct Case {
        const char* text;
        SerialParams read;
        const char* written;
    } cases[] = {
        {"baud=57600 parity=E data=7 stop=2", {1, 1, false, true}, "baud=57600 parity=E data=7 stop=2"},
        {"baud=14400 parity=O data=8 stop=1", {3, 2, true, false}, "baud=19200 parity=O data=8 stop=1"},
        {"baud=2400", {6, 0, false, false}, "baud=2400 parity=N data=7 stop=1"},
        {"", {3, 0, false, false}, "baud=19200 parity=N data=7 stop=1"},
        {"==  = x", {3, 0, false, false}, "baud=19200 parity=N data=7 stop=1"},
    };
    for (const Case& c : cases) {
        const SerialParams p = SerialParams::Parse(c.text);
        EXPECT_EQ(p, c.read) << c.text;
        EXPECT_EQ(p.Build(), c.written) << c.text;
    }
    // An index of -1, no speed chosen, is written as 9600, unlike an unknown speed text, which
    // ends as 19200.
    EXPECT_EQ((SerialParams{-1, 0, true, false}).Build(), "baud=9600 parity=N data=8 stop=1");
}

// The port counts from 0, so COM2 gives 1. COM12 gives 0, as COM1 would, and so does the cut-off
// "CO". Without a device the result is 3 when the name is missing too, but 0 for Cable. The name
// is compared without regard to case, and a missing one means infrared.
TEST_F(Settings, Loading) {
    struct Case {
        const char* name;
        const char* dev;
        bool infrared;
        int port;
    } cases[] = {
        {"irda", "COM2", true, 1}, {"Debug", "COM3", false, 2}, {"COM3", "COM12", false, 0},
        {nullptr, nullptr, true, 3}, {"Cable", nullptr, false, 0}, {"IrDA", "CO", true, 0},
    };
    for (const Case& c : cases) {
        // Emptied for each case, since a null entry writes nothing and would otherwise find the
        // previous case's value.
        adtest::FreshKeys({"CMA"});
        if (c.name) WriteRegString(kCma.c_str(), "name", c.name);
        if (c.dev) WriteRegString(kCma.c_str(), "dev", c.dev);
        LinkSettings s;
        s.Load(CCommSettingDlg::kDefaultParams, true);
        EXPECT_EQ(s.infrared, c.infrared) << (c.name ? c.name : "(none)");
        EXPECT_EQ(s.port, c.port) << (c.dev ? c.dev : "(none)");
    }
    // Cable reads params first, infrared only CableParams; data is always 8 bits.
    WriteRegString(kCma.c_str(), "name", "Debug");
    WriteRegString(kCma.c_str(), "params", "baud=57600 parity=E data=7 stop=2");
    WriteRegString(kCma.c_str(), "CableParams", "baud=4800 parity=O data=8 stop=1");
    LinkSettings s;
    s.Load(CCommSettingDlg::kDefaultParams, false);
    EXPECT_EQ(s.cma, (SerialParams{1, 1, true, true}));
    EXPECT_EQ(s.backup, (SerialParams{0, 0, true, false})) << "the default of dialog 155";
    // Only the name changes. Both parameter values are still in the key, so 4800 with odd parity
    // can only have come from CableParams.
    WriteRegString(kCma.c_str(), "name", "IrDA");
    s.Load(CLinkSettingDlg::kDefaultParams, false);
    EXPECT_EQ(s.cma, (SerialParams{5, 2, true, false}));
    // The Backup key has no parameters in either load, so it follows the default that is passed
    // in: 19200 here.
    EXPECT_EQ(s.backup, (SerialParams{3, 0, true, false}));
}

TEST_F(Settings, CommSettingsDialogSaves) {
    // These values are planted to show that saving an infrared link leaves the cable settings of
    // the Backup key alone.
    WriteRegString(kBackup.c_str(), "CableParams", "old");
    WriteRegDword(kBackup.c_str(), "XonXoff", 1);
    std::string firstPort;
    // Infrared, port 2, warning switched off.
    script::OnDialog(CCommSettingDlg::IDD, [&](Dialog& d) {
        firstPort = d.GetString(CCommSettingDlg::kPort, 0);
        EXPECT_FALSE(d.IsItemEnabled(CCommSettingDlg::kSpeed)) << "infrared by default";
        // Index 1 is the second port and is saved as "COM2".
        d.Choose(CCommSettingDlg::kPort, 1);
        d.Click(CCommSettingDlg::kSkipWarning);
        d.Click(win::IDOK);
    });
    CCommSettingDlg dlg(texts);
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    // Dropped here so that the next dialog is driven by its own handler alone.
    script::Reset();
    EXPECT_EQ(firstPort, "Port 1 %d") << "only one text goes into the pattern";
    EXPECT_EQ(Get(kCma, "name"), "IrDA");
    EXPECT_EQ(Get(kBackup, "dev"), "COM2");
    EXPECT_EQ(Get(kCma, "params"), "");
    EXPECT_EQ(Get(kBackup, "CableParams"), "old");
    EXPECT_EQ(Number(kBackup, "XonXoff"), 1u);
    EXPECT_EQ(Number(kTransfer, "SkipWarning"), 1u);

    // Cable with no speed chosen: 9600 in both keys.
    script::OnDialog(CCommSettingDlg::IDD, [&](Dialog& d) {
        // The first save stored "IrDA", so this dialog opens as infrared and has to be switched to
        // cable before a speed counts.
        d.Click(CCommSettingDlg::kCable);
        d.Choose(CCommSettingDlg::kSpeed, -1);
        d.Click(win::IDOK);
    });
    CCommSettingDlg cable(texts);
    EXPECT_EQ(cable.DoModal(), win::IDOK);
    script::Reset();
    EXPECT_EQ(Get(kCma, "medium"), "MODEM");
    EXPECT_EQ(Get(kBackup, "addr"), "NULLMODEM");
    EXPECT_EQ(Get(kCma, "params"), "baud=9600 parity=N data=8 stop=1");
    EXPECT_EQ(Get(kBackup, "CableParams"), "baud=9600 parity=N data=8 stop=1");
    EXPECT_EQ(Number(kBackup, "Cts"), 0u);
}

TEST_F(Settings, CancelledPasswordMeansNothingChanged) {
    // The password dialog opens from within the other one, at the click on its button, so its
    // handler has to be in place before DoModal.
    script::OnDialog(CSecretPasswordDlg::IDD, [](Dialog& d) { d.Click(win::IDCANCEL); });
    script::OnDialog(CCommSettingDlg::IDD, [&](Dialog& d) {
        d.Choose(CCommSettingDlg::kPort, 5);
        d.Click(CCommSettingDlg::kSecretPassword);
        d.Click(win::IDOK);
    });
    CCommSettingDlg dlg(texts);
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    // The chosen port would have been stored under this name. The value is still absent although
    // the dialog was closed with OK.
    EXPECT_EQ(Get(kCma, "dev"), "<missing>");
}

TEST_F(Settings, LinkSettingsDialog) {
    WriteRegString(kCma.c_str(), "name", "Debug");
    WriteRegString(kCma.c_str(), "params", "baud=38400 parity=N data=8 stop=1");
    WriteRegString(kBackup.c_str(), "params", "baud=4800 parity=E data=8 stop=1");
    std::string before, after;
    // Replaces the fixture's clock; the pointer is kept so that the handler can hook into the
    // pause.
    auto clock = std::make_shared<adtest::WatchingClock>();
    plat::SetClock(clock);
    // Starts as true, so the test also fails if the dialog never pauses.
    bool enabledDuringPause = true;
    script::OnDialog(CLinkDetailDlg::IDD, [](Dialog& d) {
        // Index 2 is the 38400 read from the CMA key; index 1, chosen next, is 57600.
        EXPECT_EQ(d.GetCurSel(CLinkDetailDlg::kSpeed), 2);
        d.Choose(CLinkDetailDlg::kSpeed, 1);
        d.Click(win::IDOK);
    });
    script::OnDialog(CLinkSettingDlg::IDD, [&](Dialog& d) {
        before = d.GetItemText(CLinkSettingDlg::kSummary);
        d.Click(CLinkSettingDlg::kDetails);
        d.Choose(CLinkSettingDlg::kPort, 2);
        after = d.GetItemText(CLinkSettingDlg::kSummary);
        // Set only just before OK, so that it observes the pause made while saving.
        clock->onSleep = [&] { enabledDuringPause = d.IsDialogEnabled(); };
        d.Click(win::IDOK);
    });
    CLinkSettingDlg dlg(texts);
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    script::Reset();
    // The hook refers to a dialog that has been closed, so it must not run again.
    clock->onSleep = nullptr;
    EXPECT_FALSE(enabledDuringPause) << "the whole dialog is disabled while it pauses";
    EXPECT_EQ(before, "Port: COM1 \r\nMedium: Cable\r\n\r\nDetails (Tethix: Speed:  38400 bps\r\n");
    EXPECT_EQ(after, "Port: COM3 \r\nMedium: Cable\r\n\r\nDetails (Tethix: Speed:  57600 bps\r\n");
    EXPECT_EQ(Get(kCma, "params"), "baud=57600 parity=N data=8 stop=1");
    EXPECT_EQ(Get(kBackup, "params"), "baud=4800 parity=E data=8 stop=1") << "the Backup key keeps its speed";
    EXPECT_EQ(Get(kCma, "dev"), "COM3");
    EXPECT_EQ(Number(kTransfer, "SkipWarning"), 0xFFFFu) << "not written by this dialog";

    // The second dialog starts from the saved COM3. Its summary follows the switch to infrared at
    // once, while Cancel keeps that out of the registry.
    script::OnDialog(CLinkSettingDlg::IDD, [&](Dialog& d) {
        d.Click(CLinkSettingDlg::kInfrared);
        after = d.GetItemText(CLinkSettingDlg::kSummary);
        EXPECT_FALSE(d.IsItemEnabled(CLinkSettingDlg::kDetails));
        d.Click(win::IDCANCEL);
    });
    CLinkSettingDlg cancelled(texts);
    EXPECT_EQ(cancelled.DoModal(), win::IDCANCEL);
    EXPECT_EQ(after, "Port: COM3 \r\nMedium: Infrared IrDA\r\n\r\n");
    // The name is still "Debug" after the earlier OK as well: saving a cable link here did not
    // replace it.
    EXPECT_EQ(Get(kCma, "name"), "Debug");
}
