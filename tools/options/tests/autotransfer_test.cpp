/*
 * Checks the translator list reader, the command line for the synchronisation manager, its launch
 * and the AutoTransfer settings dialog. The Launch fixture puts a recorder program in the
 * manager's place and points the registry at its folder. A launch then leaves its command line in
 * a file, which Recorded waits for, reads and removes. The other effects are read from the
 * registry and from the recorded message boxes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/root.h"
#include "support/options_test.h"
#include "vvxopt/autotransfer.h"
#include "qsutil/registry.h"
#include "qsutil/system.h"
#include "win/module.h"
#include "win/window.h"

namespace {

using namespace vvxopt_test;
using plat::ui::Dialog;
using vvxopt::CTranslatorListEntry;

const std::string kAuto = vvxopt::kAutoDetectKey;

TEST(TranslatorList, KeepsEntriesInFileOrder) {
    const std::string dir = qs::test::MakeTempDir();
    // The first comma splits a line; lines without one, with nothing before it, or starting with #
    // are dropped. Quotes are taken off the name but not off the id, and a missing closing quote
    // is accepted. Blanks of an unquoted name stay. Both line endings work, as does a last line
    // without any.
    WriteFile(dir + "/list.txt",
              "# translators\r\n\r\nno comma here\r\n,leading comma\r\nMSOl,\"Outlook\"\r\nACT, Plain name \r\n"
              "id with blank,\"a,b\"\n\"q\",\"\nlast,\"no end");
    // The old entry shows that reading replaces the contents of the vector. A missing file also
    // empties it and returns 0.
    std::vector<CTranslatorListEntry> entries = {{"old", "old"}};
    vvxopt::CTranslatorListFile file;
    EXPECT_EQ(file.ReadTranslatorList(plat::WindowsPath(dir + "/list.txt").c_str(), entries), 1);
    const std::vector<CTranslatorListEntry> expected = {
        {"MSOl", "Outlook"}, {"ACT", " Plain name "}, {"id with blank", "a,b"}, {"\"q\"", ""}, {"last", "no end"}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(file.ReadTranslatorList(plat::WindowsPath(dir + "/none.txt").c_str(), entries), 0);
    EXPECT_TRUE(entries.empty());
}

// The selection is a set of bits, written as 1 for bit 1, 2 for bit 2, 3 for bit 4 and 20 for bit
// 8. So 1 | 4 becomes |1|3| and 15 becomes |1|2|3|20|, while 0 leaves a single bar.
TEST(SyncManager, CommandLines) {
    struct Case {
        bool wizard;
        const char* id;
        unsigned selection;
        const char* tail;
    } cases[] = {
        {true, "MSOl", 1 | 4, " /S /AN TlvDask /PN MSOl /dpw /sel |1|3| /set"},
        {false, "MSOe", 2, " /S /AN TlvDask /PN MSOe /NoWizard /dpw /sel |2| /set"},
        {true, "X", 15, " /S /AN TlvDask /PN X /dpw /sel |1|2|3|20| /set"},
        {true, "X", 0, " /S /AN TlvDask /PN X /dpw /sel | /set"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vvxopt::SyncManagerCommandLine("C:\\Sync Dir\\Sorvana98.exe", c.wizard, c.id, c.selection),
                  std::string("\"C:\\Sync Dir\\Sorvana98.exe\"") + c.tail);
    // The id goes onto the command line without quotes, so a blank, tab or quote would break it
    // up, and a slash or leading dash could read as a switch.
    for (const char* bad : {"", "a b", "a/b", "a\"b", "a\tb", "-PN"}) EXPECT_FALSE(vvxopt::IsSafeTranslatorId(bad)) << bad;
    // On a double-byte code page, an id may not end in a character's first
    // byte (the manager would pair it with the blank after it).
    plat::SetMachineSetting("CodePage", "932");
    EXPECT_FALSE(vvxopt::IsSafeTranslatorId("a\x82"));
    EXPECT_TRUE(vvxopt::IsSafeTranslatorId("a\x82\xA0"));
    // The code page setting outlives the test unless it is cleared here.
    plat::ClearMachineSettingOverrides();
    EXPECT_TRUE(vvxopt::IsSafeTranslatorId("MSOl"));
}

// The manager installed in a folder with a blank, as the recorder.
class Launch : public ::testing::Test {
protected:
    // The blank in the folder name makes the launch depend on a quoted program path. The three
    // keys and the program file together count as an installation. The default value of the mail
    // key is emptied so that a test can tell whether a launch filled it.
    void SetUp() override {
        UseAppPath();
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        dir_ = qs::test::MakeTempDir() + "/Sync Dir";
        std::filesystem::create_directories(dir_);
        // The recorder is taken from the folder of the running test program. It is stored without
        // the .exe that the command line carries.
        std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vvxopt_sync_recorder",
                                   dir_ + "/Sorvana98");
        for (const char* key : {"SOFTWARE\\Quen Software\\QuenSync", "SOFTWARE\\Quen Software\\QuenSync\\Clients\\Sorvana 98",
                                "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask"})
            CreateKey(key);
        SetString(vvxopt::kSyncManagerKey, "PATH", plat::WindowsPath(dir_));
        CreateKey("Software\\Clients\\Mail");
        SetString("Software\\Clients\\Mail", "", "");
        CreateKey(kAuto);
    }
    // The recorder is a separate process, so its file may come late; an empty string means that it
    // never came. Removing the file keeps the next call from reading this launch again.
    std::string Recorded() {
        const std::string file = dir_ + "/cmdline.txt";
        if (!qs::test::Eventually([&] { return std::filesystem::exists(file); })) return {};
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        std::filesystem::remove(file);
        return s.str();
    }
    std::string MailClient() {
        CString text;
        ReadStrFromRegistry("Software\\Clients\\Mail", "", text, 100, win::HKEY_LOCAL_MACHINE);
        return text.GetString();
    }
    // Counts the error boxes recorded since SetUp cleared the calls.
    int LaunchErrors() {
        int n = 0;
        for (const auto& c : plat::ui::Calls())
            if (c.kind == plat::ui::CallKind::MessageBox && c.text == "Error Launching application" &&
                c.caption == "CreateProcess failed")
                ++n;
        return n;
    }
    std::string dir_;
};

TEST_F(Launch, InstalledOnlyWithEveryKeyAndTheProgram) {
    EXPECT_TRUE(vvxopt::IsSyncEngineInstalled());
    std::filesystem::rename(dir_ + "/Sorvana98", dir_ + "/Other");
    EXPECT_FALSE(vvxopt::IsSyncEngineInstalled());
    // The program is put back so that the last check fails for the missing key alone.
    std::filesystem::rename(dir_ + "/Other", dir_ + "/Sorvana98");
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask");
    EXPECT_FALSE(vvxopt::IsSyncEngineInstalled());
}

TEST_F(Launch, StartsTheManagerAndSetsTheMailProgram) {
    struct Case {
        // The cases share one registry and their order matters. ACT runs last, with Outlook
        // Express already set by the row before, and expects to find it still there.
        const char* id;
        const char* client;
    } cases[] = {{"MSOl", "Microsoft Outlook"}, {"MSOe", "Outlook Express"}, {"ACT", "Outlook Express"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(vvxopt::LaunchSyncManager(true, c.id, 2));
        EXPECT_EQ(Recorded(), "\"" + plat::WindowsPath(dir_) + "\\Sorvana98.exe\" /S /AN TlvDask /PN " + c.id +
                                  " /dpw /sel |2| /set");
        EXPECT_EQ(MailClient(), c.client) << c.id;
    }
}

// A window of the manager's class is what marks it as running. The launch itself still goes ahead,
// but the mail program stays blank, although the same id sets it in the test before.
TEST_F(Launch, LeavesTheMailProgramWhileTheManagerRuns) {
    ASSERT_TRUE(RRegisterClass(vvxopt::kSyncManagerWindowClass, win::GetModuleHandle(nullptr), nullptr, nullptr));
    const win::HWND w = win::CreateWindowEx(0, vvxopt::kSyncManagerWindowClass, "", win::WS_POPUP, 0, 0, 1, 1,
                                            nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(vvxopt::LaunchSyncManager(false, "MSOl", 8));
    EXPECT_NE(Recorded().find("/NoWizard /dpw /sel |20| /set"), std::string::npos);
    EXPECT_EQ(MailClient(), "");
    win::DestroyWindow(w);
}

TEST_F(Launch, RefusesUnfitIdsAndMissingPrograms) {
    SetString(vvxopt::kSuiteKey, "DefSvnaPartnerTrans", "MSOl /evil");
    // The form without an id takes it from DefSvnaPartnerTrans. The stored text here would smuggle
    // in a further switch, and the empty one below is refused as well. With the missing program
    // that makes three failures, each with its own error box.
    EXPECT_FALSE(vvxopt::LaunchSyncManager(true, 1));
    SetString(vvxopt::kSuiteKey, "DefSvnaPartnerTrans", "");
    EXPECT_FALSE(vvxopt::LaunchSyncManager(true, 1));
    std::filesystem::remove(dir_ + "/Sorvana98");
    EXPECT_FALSE(vvxopt::LaunchSyncManager(true, "MSOl", 1));
    EXPECT_EQ(LaunchErrors(), 3);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/cmdline.txt"));
}

TEST_F(Launch, DialogReadsAndWritesTheSettings) {
    const std::string lists = qs::test::MakeTempDir();
    WriteFile(lists + "/pim.txt", "# pim\nMSOl,\"Outlook\"\nMSOe,\"Express\"\n");
    SetString(kAuto, "ContactTranslatorListFilePath", plat::WindowsPath(lists + "/pim.txt"));
    SetString(kAuto, "ScheduleTranslatorListFilePath", plat::WindowsPath(lists + "/pim.txt"));
    SetString(kAuto, "ContactTransrator", "MSOe");
    SetString(kAuto, "ScheduleTransrator", "msoe");  // case differs: the first entry
    // The value 2 ticks box 1161 and leaves 1163 clear. Clicking 1163 in the step adds 1, which
    // gives the 3 expected after OK.
    SetDWord(kAuto, "PimSynchronization", 2);
    SetDWord(kAuto, "GuidanceFunctions", 3);
    SetDWord(kAuto, "MailTransfer", 9);  // MailSyncFlag absent: mail is off, MailTransfer untouched
    // The step has to be registered before DoModal, which returns only when the step has clicked
    // OK, the button with id 1.
    plat::ui::script::OnDialog(vvxopt::CAutoTransferDlg::kTemplate, [](Dialog& d) {
        EXPECT_EQ(d.GetCurSel(1207), 1);
        EXPECT_EQ(d.GetCurSel(1210), 0);
        EXPECT_EQ(d.GetString(1207, 0), "Outlook");
        EXPECT_EQ(d.GetCheck(1161), 1);
        EXPECT_EQ(d.GetCheck(1163), 0);
        EXPECT_FALSE(d.IsItemEnabled(1207));  // box unchecked
        EXPECT_TRUE(d.IsItemEnabled(1210));
        EXPECT_FALSE(d.IsItemEnabled(1162));  // no list
        EXPECT_FALSE(d.IsItemEnabled(1212));  // mail off
        EXPECT_FALSE(d.IsItemEnabled(1215));
        d.Click(1163);
        EXPECT_TRUE(d.IsItemEnabled(1207));
        d.Click(1214);
        EXPECT_TRUE(d.IsItemEnabled(1215));
        d.Click(1217);
        d.Click(1169);
        d.Click(1176);  // Detail for schedule: stays open
        EXPECT_FALSE(d.Ended());
        d.Click(1);
    });
    vvxopt::CAutoTransferDlg dlg;
    EXPECT_EQ(dlg.DoModal(), win::IDOK);
    // Detail started the manager with MSOl, the first entry that the schedule list fell back to,
    // and with selection 2.
    EXPECT_NE(Recorded().find("/PN MSOl /dpw /sel |2| /set"), std::string::npos);
    EXPECT_EQ(GetDWord(kAuto, "PimSynchronization"), 3u);
    EXPECT_EQ(GetDWord(kAuto, "AutoFileTransfer"), 3u);
    // Still the value set above, because the dialog leaves it alone while mail is off.
    EXPECT_EQ(GetDWord(kAuto, "MailTransfer"), 9u);
    EXPECT_EQ(GetDWord(kAuto, "AfterAutoTransfer"), 1u);
    EXPECT_EQ(GetDWord(kAuto, "MainInitialFlag"), 1u);
    EXPECT_EQ(GetDWord(kAuto, "TodoInitialFlag"), 1u);
    EXPECT_EQ(GetDWord(kAuto, "ContactInitialFlag"), 0u);
    CString text;
    ReadStrFromRegistry(kAuto.c_str(), "ContactTransrator", text, 100, win::HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(text.GetString(), "MSOe");
    ReadStrFromRegistry(kAuto.c_str(), "TodoTransrator", text, 100, win::HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(text.GetString(), "");
}

}  // namespace
