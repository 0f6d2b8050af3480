// The backup program's flow with a scripted user (headless UI) and a
// scripted device: command words, the file dialog and its password panel,
// the password of a locked file, the restore confirmation and the result
// messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "qsutil/registry.h"
#include "support/backup_test.h"
#include "vbackrest/app.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/file_dialog.h"
#include "vbackrest/texts.h"
#include "win/codepage.h"
#include "win/module.h"

namespace {

using plat::ui::CallKind;
using plat::ui::Dialog;
using vbackrest_test::Bytes;
using vbackrest_test::ScriptedEngine;
namespace script = plat::ui::script;

// A message box cut down to the fields the tests compare. Whole runs are checked as vectors of
// Box, so a box that is missing, extra, out of order or of another style fails the comparison.
struct Box {
    std::string text, caption;
    win::UINT style;
    // Member by member: text, caption and style must all be equal, so a right text under a wrong
    // icon still counts as different.
    bool operator==(const Box&) const = default;
};
// gtest finds this through Box's own namespace and uses it to print a failed comparison in words
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Box& b) { return os << b.caption << ": " << b.text << " / " << b.style; }

// Filters the UI call log in the order it was written. Start empties that log just before
// InitInstance, so after a Start the result holds the boxes of that one run.
std::vector<Box> MessageBoxes() {
    std::vector<Box> out;
    for (const auto& c : plat::ui::Calls())
        if (c.kind == CallKind::MessageBox) out.push_back({c.text, c.caption, c.style});
    return out;
}

// The comparison yields 0 or 1, which is added up. As with MessageBoxes, the count goes back to
// the last ClearCalls.
int Count(CallKind kind) {
    int n = 0;
    for (const auto& c : plat::ui::Calls()) n += c.kind == kind;
    return n;
}

// Reads the value straight from the registry rather than through the program, so the tests see
// what was really stored. SetUp clears the same value, so a path found here was written during the
// current test.
std::string LastBackupFile() {
    CString text;
    ReadStrFromRegistry(vbackrest_test::Key("Backup").c_str(), "LastBackupFile", text, 260, win::HKEY_LOCAL_MACHINE);
    return std::string(text);
}

// Caption of nearly every box in these tests; AnotherMainWindowStopsTheStart expects "Backup"
// instead.
const std::string kCaption = "Backup Restore";

// Gives each test its own folder, settings and headless UI. A test calls Start as often as it
// likes; each call replaces app and engine, while dir and the files in it stay, so one run can
// restore what another backed up.
class Program : public testing::Test {
protected:
    void SetUp() override {
        plat::ui::SelectBackend("headless");
        script::Reset();
        plat::ui::ClearCalls();
        dir = qs::test::MakeTempDir("program");
        vbackrest_test::SetSetting(nullptr, "AppPath", qs::test::BinDir());
        vbackrest_test::SetSetting("Backup", "BackupDir", dir);
        // A path left by an earlier test would otherwise steer where the file dialogs start.
        vbackrest_test::ClearSetting("Backup", "LastBackupFile");
    }
    void TearDown() override {
        // The app goes before its window class: Win32 refuses to unregister a class that still has
        // windows. Script answers not yet used are dropped too, so they can't reach the next test.
        app.reset();
        script::Reset();
        win::UnregisterClass(kMainWindowClass, win::GetModuleHandle(nullptr));
    }

    // Runs the program on a scripted device; the device stays for a look.
    int Start(const std::string& commandLine, const std::function<void(ScriptedEngine&)>& arrange = {}) {
        // Undoes the run before, in the same order as TearDown, so that several starts in one
        // process each begin without a main window class.
        app.reset();
        win::UnregisterClass(kMainWindowClass, win::GetModuleHandle(nullptr));
        auto e = std::make_unique<ScriptedEngine>();
        // The default device holds two files in F0:. ARestoreIsConfirmedFirst expects only
        // F0:README.TXT to be written back, so a change to this list has to be matched there.
        e->files = {{"F0:KQWMMEMC.TXT", {0x20, Bytes("OK")}}, {"F0:README.TXT", {0x20, Bytes("Welcome")}}};
        // The last chance to set up failures on the engine before the app takes it over.
        if (arrange) arrange(*e);
        // Taken before the move below, which leaves e empty. The pointer is good until app is
        // reset or the next Start.
        engine = e.get();
        app = std::make_unique<CBackupRestoreApp>();
        app->SetEngine(std::move(e));
        // Must stay directly before InitInstance: MessageBoxes and Count rely on the log holding
        // nothing but this run.
        plat::ui::ClearCalls();
        return app->InitInstance(commandLine);
    }

    // A restore of path is refused with result before anything is asked
    // (neither a password nor whether the memory may be replaced) and the
    // device is never contacted; the restore dialog refuses the file too,
    // showing dialogText, and shows itself again. The message boxes of the
    // refusal.
    std::vector<Box> ExpectRefusedBeforeAnyQuestion(const std::string& path, int result,
                                                    const std::string& dialogText) {
        // ADD_FAILURE marks the test as failed but lets it go on; the click on Cancel then closes
        // the dialog, so the run still comes to an end.
        script::OnDialog(kPasswordDlgTemplate, [](Dialog& d) {
            ADD_FAILURE() << "a password is asked";
            d.Click(win::IDCANCEL);
        });
        EXPECT_EQ(Start("R " + path), result);
        const std::vector<Box> boxes = MessageBoxes();
        // The restore confirmation is a message box as well, so exactly one box with the refusal
        // also proves that the confirmation was not shown.
        EXPECT_EQ(boxes, (std::vector<Box>{{ResultMessage(result, path), kCaption, win::MB_ICONSTOP}}));
        EXPECT_EQ(engine->opened, 0);
        // Removes the password handler before the second half, which scripts the file dialog
        // instead.
        script::Reset();

        script::AnswerFileDialog(path);
        // The second answer cancels. It is needed because the dialog comes back after refusing
        // path, and the count of 2 below proves that it did.
        script::AnswerFileDialog(std::nullopt);
        EXPECT_EQ(Start("R "), CBackupRestoreApp::kNotRun);
        EXPECT_EQ(Count(CallKind::FileDialog), 2);
        EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{dialogText, kCaption, win::MB_ICONSTOP}}));
        // The boxes of the first half, started with the path on the command line, not those of the
        // restore dialog.
        return boxes;
    }

    std::string dir;
    std::unique_ptr<CBackupRestoreApp> app;
    // Borrowed: the app owns the engine. Look at it after Start and before app is reset.
    ScriptedEngine* engine = nullptr;
};

TEST_F(Program, AnUnknownCommandWordIsRefusedOnce) {
    for (const char* line : {"", "X", "X " /* with a path */, "Q c:\\backup.vvx"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Start(line), CBackupRestoreApp::kNotRun);
        EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"Invalid parameter", kCaption, win::MB_ICONSTOP}}));
        EXPECT_EQ(engine->opened, 0);
        // Looked up by class with any title: a refused command word must leave no main window
        // behind.
        EXPECT_EQ(win::FindWindow(kMainWindowClass, nullptr), nullptr);
    }
}

TEST_F(Program, ABackupToAGivenPathRecordsIt) {
    // The blank in the name tests the quotes on the command line; without them the path would be
    // open to being cut at "given".
    const std::string path = dir + "/given file.vvx";
    EXPECT_EQ(Start("b \"" + path + "\""), CBackupRestoreApp::kDone);
    EXPECT_EQ(Count(CallKind::FileDialog), 0);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"Backup completed!", kCaption, win::MB_ICONINFORMATION}}));
    EXPECT_EQ(CheckBackupFile(path.c_str(), ""), BACKUP_CHECK_OK);
    EXPECT_EQ(LastBackupFile(), path);

    // A failed backup keeps the path of the last good one.
    app.reset();
    auto failing = std::make_unique<ScriptedEngine>();
    // Keyed by the engine call that is to fail, with the code it fails with. This code for
    // OpenPort ends as BR_PORT, shown with text 58.
    failing->failures["OpenPort"] = 0x10000012;
    app = std::make_unique<CBackupRestoreApp>();
    app->SetEngine(std::move(failing));
    win::UnregisterClass(kMainWindowClass, win::GetModuleHandle(nullptr));
    plat::ui::ClearCalls();
    EXPECT_EQ(app->InitInstance("B " + dir + "/other.vvx"), BR_PORT);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{BackupText(58), kCaption, win::MB_ICONSTOP}}));
    EXPECT_EQ(LastBackupFile(), path);

    // The next restore dialog starts at the last backup.
    VFileDialog restore(win::TRUE, BackupText(btext::kFilter).c_str(), 2, nullptr, nullptr);
    // equivalent compares the folders themselves, not their spelling, so another way of writing
    // the same path passes.
    EXPECT_TRUE(std::filesystem::equivalent(plat::HostPath(restore.StartFolder()), dir)) << restore.StartFolder();
    EXPECT_EQ(restore.InitialName(), "given file.vvx");
}

TEST_F(Program, ARestoreIsConfirmedFirst) {
    const std::string path = dir + "/main.vvx";
    ASSERT_EQ(Start("B " + path), CBackupRestoreApp::kDone);

    // Answers one box. The next start scripts no answer and still runs to kDone, so an unscripted
    // confirmation counts as agreed.
    script::AnswerMessageBox(win::IDCANCEL);
    EXPECT_EQ(Start("R " + path), CBackupRestoreApp::kNotRun);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{BackupText(btext::kRestoreConfirm), kCaption,
                                                  win::MB_OKCANCEL | win::MB_ICONINFORMATION}}));
    EXPECT_EQ(engine->opened, 0);

    EXPECT_EQ(Start("r " + path), CBackupRestoreApp::kDone);
    EXPECT_EQ(MessageBoxes().back(), (Box{"Restore completed!", kCaption, win::MB_ICONINFORMATION}));
    EXPECT_EQ(engine->putPaths, std::vector<std::string>{"F0:README.TXT"});

    // A restore that ends before writing leaves the device as it was; one
    // that ends once it has written says the device is only partly restored.
    EXPECT_EQ(Start("R " + path, [](ScriptedEngine& e) { e.failures["OpenPort"] = 0x10000012; }), BR_PORT);
    EXPECT_EQ(MessageBoxes().back(), (Box{BackupText(58), kCaption, win::MB_ICONSTOP}));
    EXPECT_EQ(Start("R " + path, [](ScriptedEngine& e) { e.failures["PutFile"] = 0x10000003; }), BR_DEVICE_WRITE);
    EXPECT_EQ(MessageBoxes().back(),
              (Box{BackupText(62) + "\n\n" + BackupText(btext::kPartlyRestored), kCaption, win::MB_ICONSTOP}));
    // The comparison above takes its text from BackupText on both sides and would pass whatever
    // that says; here the wording itself is checked.
    EXPECT_NE(MessageBoxes().back().text.find("only partly restored"), std::string::npos);

    // A file that is no backup is named in the message.
    const std::string junk = dir + "/junk.vvx";
    vbackrest_test::WriteFile(junk, Bytes("not a backup"));
    EXPECT_EQ(Start("R " + junk), BACKUP_CHECK_NOT_BACKUP);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{ResultMessage(100, junk), kCaption, win::MB_ICONSTOP}}));
    EXPECT_NE(ResultMessage(100, junk).find(junk), std::string::npos);
}

// A damaged backup is named as no valid backup before anything is asked:
// neither its password nor whether the device's memory may be replaced,
// and the device is never contacted.
TEST_F(Program, ADamagedBackupIsRefusedBeforeAnyQuestion) {
    const std::string plain = dir + "/plain.vvx", locked = dir + "/locked.vvx";
    ASSERT_EQ(Start("B " + plain), CBackupRestoreApp::kDone);
    {
        // Written directly, not by a program run, so that no password panel has to be scripted.
        // The record announces 7 bytes and AddData supplies the 7 of "Welcome"; Finish with a
        // password locks the file.
        BackupFileWriter out;
        ASSERT_TRUE(out.Create(locked.c_str()));
        ASSERT_TRUE(out.AddRecord({"F0:README.TXT", 7, 0x20}));
        ASSERT_TRUE(out.AddData("Welcome", 7));
        ASSERT_TRUE(out.Finish("pw"));
    }
    // Works on a copy of the bytes, so from stays sound and each case carries exactly one kind of
    // damage.
    const auto damaged = [](const std::string& from, const std::function<void(std::vector<uint8_t>&)>& harm) {
        std::vector<uint8_t> bytes = vbackrest_test::ReadFile(from);
        harm(bytes);
        return bytes;
    };
    // Flipping a bit with ^= 0x20 is sure to change the byte yet keeps the file's length, so a
    // size check alone can't catch it. The first record's name starts at 256: 256 + 1 turns "F0:"
    // into "F1:", and 256 + 3 puts '?' in place of the first letter after the drive. The locked
    // case shows that damage is found without the password.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"a data byte changed", damaged(plain, [](auto& b) { b.back() ^= 0x20; })},
        {"the last byte missing", damaged(plain, [](auto& b) { b.pop_back(); })},
        {"a byte too many", damaged(plain, [](auto& b) { b.push_back(0); })},
        {"a record names the card", damaged(plain, [](auto& b) { b[256 + 1] = '1'; })},
        {"a name the device refuses", damaged(plain, [](auto& b) { b[256 + 3] = '?'; })},
        {"locked, a data byte changed", damaged(locked, [](auto& b) { b.back() ^= 0x20; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/damaged.vvx";
        vbackrest_test::WriteFile(path, c.data);
        ExpectRefusedBeforeAnyQuestion(path, BACKUP_CHECK_NOT_BACKUP, "Invalid backup file");
    }
}

// A sound backup of the other memory than the one chosen is refused before
// anything is asked, and the user is told which memory the file holds; the
// restore dialog refuses it the same way and shows itself again. A file
// whose records name both memories is no backup at all.
TEST_F(Program, ABackupOfTheOtherMemoryIsNamedAsSuch) {
    // A null drive makes the mixed file: README.TXT goes to F0: and PHOTO.JPG to F1:. Otherwise
    // both records get the given drive, so with "F1:" the file holds card memory only.
    const struct {
        const char* chosen;
        const char* drive;  // of the file's records
        int result;
        const char* holds;
    } cases[] = {
        {"Main", "F1:", BACKUP_CHECK_CARD_MEMORY, "holds the card memory"},
        {"Card", "F0:", BACKUP_CHECK_MAIN_MEMORY, "holds the main memory"},
        {"Main", nullptr, BACKUP_CHECK_NOT_BACKUP, "is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const std::string path = dir + "/other.vvx";
        {
            // All records come first, then the data in the same order: 7 bytes for the first
            // record, 3 for the second. The block ends the writer before the file is read.
            BackupFileWriter out;
            ASSERT_TRUE(out.Create(path.c_str()));
            ASSERT_TRUE(out.AddRecord({std::string(c.drive ? c.drive : "F0:") + "README.TXT", 7, 0x20}));
            ASSERT_TRUE(out.AddRecord({std::string(c.drive ? c.drive : "F1:") + "PHOTO.JPG", 3, 0x20}));
            ASSERT_TRUE(out.AddData("Welcome", 7));
            ASSERT_TRUE(out.AddData("jpg", 3));
            ASSERT_TRUE(out.Finish(""));
        }
        vbackrest_test::SetSetting("PDA", "Memory", c.chosen);
        // For the wrong memory the dialog shows the same full message as a start with the path;
        // for the mixed file it shows its own short text.
        const std::vector<Box> boxes = ExpectRefusedBeforeAnyQuestion(
            path, c.result, c.drive ? ResultMessage(c.result, path) : "Invalid backup file");
        // Stops here if the count is wrong, since the lines below index boxes[0] and the checks
        // inside the helper don't end the test.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(c.holds), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(path), std::string::npos) << boxes[0].text;
    }
    // SetUp doesn't touch this setting, so the choice would otherwise carry over into later tests.
    vbackrest_test::ClearSetting("PDA", "Memory");
}

TEST_F(Program, ALockedFileAsksForItsPassword) {
    const std::string path = dir + "/locked.vvx";
    // A locked backup without any records is enough here. The writer still exists when Start reads
    // the file, so the test relies on Finish leaving it complete.
    BackupFileWriter out;
    ASSERT_TRUE(out.Create(path.c_str()));
    ASSERT_TRUE(out.Finish("pw"));

    // A wrong password keeps the dialog open; Cancel ends without a message.
    script::OnDialog(kPasswordDlgTemplate, [](Dialog& d) {
        EXPECT_EQ(d.GetCaption(), "Password");
        EXPECT_EQ(d.GetItemText(kPasswordDlgLabel), "Enter backup file password");
        d.Type(kPasswordDlgField, "px");
        d.Click(win::IDOK);
        // "px" is refused with a message box while the dialog stays up, which is why Cancel can
        // still be clicked after it.
        EXPECT_FALSE(d.Ended());
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(Start("R " + path), CBackupRestoreApp::kNotRun);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"Invalid backup password", kCaption, win::MB_ICONSTOP}}));

    script::OnDialog(kPasswordDlgTemplate, [](Dialog& d) {
        d.Type(kPasswordDlgField, "pw");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(Start("R " + path), CBackupRestoreApp::kDone);
    EXPECT_EQ(MessageBoxes().size(), 2u);  // the confirmation and the result
}

// The backup file dialog: the chooser, then the password panel, which
// stays open until its passwords agree.
TEST_F(Program, TheFileDialogLocksABackup) {
    // Chosen without an extension; the file is looked for below as "chosen.VVX".
    script::AnswerFileDialog(dir + "/chosen");
    script::OnDialog(kPanelTemplate, [](Dialog& d) {
        EXPECT_EQ(d.GetItemText(kLockFileBox), "Lock File");
        EXPECT_FALSE(d.IsItemEnabled(kPasswordField));
        d.Click(kLockFileBox);
        EXPECT_TRUE(d.IsItemEnabled(kPasswordField));
        EXPECT_TRUE(d.IsItemEnabled(kConfirmLabel));
        // Three tries, matching the three boxes expected below: empty fields are refused, then
        // "secret" against "secreT" is refused because case counts, and the third pair agrees and
        // lets the backup run.
        d.Click(win::IDOK);  // empty
        d.Type(kPasswordField, "secret");
        d.Type(kConfirmField, "secreT");
        d.Click(win::IDOK);  // different
        // A mismatch empties both fields, so the last try has to type both passwords again.
        EXPECT_EQ(d.GetItemText(kPasswordField), "");
        EXPECT_EQ(d.GetItemText(kConfirmField), "");
        EXPECT_FALSE(d.Ended());
        d.Type(kPasswordField, "secret");
        d.Type(kConfirmField, "secret");
        d.Click(win::IDOK);
    });
    EXPECT_EQ(Start("B "), CBackupRestoreApp::kDone);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"Password cannot be empty", kCaption, win::MB_ICONSTOP},
                                                {"Password and confirmed password do not match", kCaption,
                                                 win::MB_ICONSTOP},
                                                {"Backup completed!", kCaption, win::MB_ICONINFORMATION}}));
    const std::string file = dir + "/chosen.VVX";  // the filter's extension
    EXPECT_EQ(CheckBackupFile(file.c_str(), "secret"), BACKUP_CHECK_OK);
    // The right password alone would not prove the lock; without one the same file must be
    // reported as locked.
    EXPECT_EQ(CheckBackupFile(file.c_str(), ""), BACKUP_CHECK_LOCKED);

    // Cancel anywhere ends without a message.
    script::AnswerFileDialog(std::nullopt);
    EXPECT_EQ(Start("B"), CBackupRestoreApp::kNotRun);
    script::AnswerFileDialog(dir + "/other");
    // Here a file is chosen first and the password panel is canceled, so the second way out is
    // covered as well.
    script::PressInDialog(kPanelTemplate, win::IDCANCEL);
    EXPECT_EQ(Start("b "), CBackupRestoreApp::kNotRun);
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_EQ(engine->opened, 0);
}

// The restore dialog shows itself again after a file it cannot take.
TEST_F(Program, TheRestoreDialogRefusesWhatIsNoBackup) {
    const std::string junk = dir + "/junk.vvx";
    vbackrest_test::WriteFile(junk, Bytes("junk"));
    script::AnswerFileDialog(junk);
    script::AnswerFileDialog(dir + "/missing.vvx");
    // Ends the loop: the junk file and the missing file each bring the dialog back, giving three
    // dialogs and two boxes.
    script::AnswerFileDialog(std::nullopt);
    EXPECT_EQ(Start("R "), CBackupRestoreApp::kNotRun);
    EXPECT_EQ(Count(CallKind::FileDialog), 3);
    EXPECT_EQ(MessageBoxes(),
              (std::vector<Box>{{"Invalid backup file", kCaption, win::MB_ICONSTOP},
                                {"Unable to open file " + dir + "/missing.vvx", kCaption, win::MB_ICONSTOP}}));
}

TEST_F(Program, WhereTheFileDialogStarts) {
    vbackrest_test::WriteFile(dir + "/Found.VVX", Bytes("x"));
    const std::string given = dir + "/found.vvx";
    // The first case gives no path, so its folder comes from the BackupDir setting made in SetUp.
    // The second asks for "found.vvx" and gets the name as it is on disk. The third gives a
    // folder, which sets where to start but leaves the default name.
    const struct {
        int mode;
        const char* path;
        std::string folder, name;
    } cases[] = {
        {1, nullptr, dir, DefaultBackupName()},
        {3, given.c_str(), dir, "Found.VVX"},  // the name the file has
        {4, dir.c_str(), dir, DefaultBackupName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Mode 3 is the one case built as a restore dialog, like the one opened with win::TRUE in
        // ABackupToAGivenPathRecordsIt.
        VFileDialog d(c.mode == 3, BackupText(btext::kFilter).c_str(), c.mode, c.path, nullptr);
        EXPECT_TRUE(std::filesystem::equivalent(plat::HostPath(d.StartFolder()), c.folder)) << d.StartFolder();
        EXPECT_EQ(d.InitialName(), c.name);
    }
}

TEST_F(Program, AnotherMainWindowStopsTheStart) {
    win::WNDCLASS wc{};
    wc.lpfnWndProc = win::DefWindowProc;
    wc.lpszClassName = kMainWindowClass;
    ASSERT_NE(win::RegisterClass(&wc), 0);
    // The program finds it by class and quotes its title. Start tries to unregister that class
    // first, which Win32 refuses while this window exists, so the window is still there when
    // InitInstance looks.
    const win::HWND explorer =
        win::CreateWindowEx(0, kMainWindowClass, "Device explorer", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(explorer, nullptr);
    const int result = Start("B " + dir + "/x.vvx");
    // Destroyed before the checks: an ASSERT that ends the test early would otherwise leave the
    // window, and TearDown could not unregister the class.
    win::DestroyWindow(explorer);
    EXPECT_EQ(result, CBackupRestoreApp::kNotRun);
    const std::vector<Box> boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("\"Device explorer\""), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].caption, "Backup");
    EXPECT_EQ(boxes[0].style, win::MB_ICONEXCLAMATION);
    EXPECT_EQ(engine->opened, 0);
}

TEST(ProgramTexts, ResultMessages) {
    const std::string path = "C:\\b.vvx";
    // Only the two canceled results, 6 and 15, carry the exclamation icon. Result 16 puts the path
    // in twice, and 20 has no text of its own, so it falls back to naming its number.
    const struct {
        int result;
        std::string text;
        win::UINT icon;
    } cases[] = {
        {6, "Backup canceled!", win::MB_ICONEXCLAMATION},
        {15, "Restore canceled!", win::MB_ICONEXCLAMATION},
        {12, BackupText(51), win::MB_ICONSTOP},
        {16, FormatText(BackupText(52), {path, path}), win::MB_ICONSTOP},
        {17, BackupText(53), win::MB_ICONSTOP},
        {18, FormatText(BackupText(54), {path}), win::MB_ICONSTOP},
        {19, BackupText(55), win::MB_ICONSTOP},
        {21, BackupText(62), win::MB_ICONSTOP},
        {22, BackupText(57), win::MB_ICONSTOP},
        {23, BackupText(58), win::MB_ICONSTOP},
        {24, BackupText(59), win::MB_ICONSTOP},
        {25, BackupText(60), win::MB_ICONSTOP},
        {26, BackupText(61), win::MB_ICONSTOP},
        {27, BackupText(65), win::MB_ICONSTOP},
        {100, FormatText(BackupText(56), {path}), win::MB_ICONSTOP},
        {104, "The following backup file holds the card memory:\n C:\\b.vvx\nMain memory is chosen. Please choose a "
              "backup of the main memory, or choose card memory.",
         win::MB_ICONSTOP},
        {105, "The following backup file holds the main memory:\n C:\\b.vvx\nCard memory is chosen. Please choose a "
              "backup of the card memory, or choose main memory.",
         win::MB_ICONSTOP},
        {103, "Unable to open file C:\\b.vvx", win::MB_ICONSTOP},
        {20, "Unknown error 20 occurred.", win::MB_ICONSTOP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultMessage(c.result, path), c.text) << c.result;
        // With the third argument true, the same text is followed by a blank line and the note on
        // a partly restored device, whatever the result.
        EXPECT_EQ(ResultMessage(c.result, path, true), c.text + "\n\n" + BackupText(btext::kPartlyRestored))
            << c.result;
        EXPECT_EQ(ResultIcon(c.result), c.icon) << c.result;
    }
    // Texts with "%" conversions of their own take only what they are given.
    EXPECT_EQ(FormatText("%s and %d, %x %% %s", {"a", "1"}), "a and 1, %x % ");
}

TEST(ProgramTexts, DefaultBackupNames) {
    auto clock = std::make_shared<plat::FakeClock>();
    // Noon UTC keeps the date on 6 May for any local offset under twelve hours; in Japan, nine
    // hours ahead, it is 21:00 on the same day.
    clock->SetNowUtc(2024, 5, 6, 12);
    plat::SetClock(clock);
    vbackrest_test::SetSetting("PDA", "Memory", "Main");
    EXPECT_EQ(DefaultBackupName(), "Backup of 2024 05 06.vvx");
    // Switches the words, the extension and the ANSI code page, 932 below. Utf8ToAcp converts the
    // expected names under this same locale, so these checks must come before the override is
    // cleared.
    plat::SetMachineSetting("Locale", "ja-JP");
    // Spelled "Card" in the other tests: the case of the setting makes no difference.
    vbackrest_test::SetSetting("PDA", "Memory", "CARD");
    EXPECT_EQ(DefaultBackupName(), plat::Utf8ToAcp("2024 05 06\u3000のﾊﾞｯｸｱｯﾌﾟ(ｶｰﾄﾞ).vpf"));
    vbackrest_test::SetSetting("PDA", "Memory", "Main");
    EXPECT_EQ(DefaultBackupName(), plat::Utf8ToAcp("2024 05 06\u3000のﾊﾞｯｸｱｯﾌﾟ(本体).vpf"));
    EXPECT_EQ(win::GetACP(), 932u);
    // No fixture cleans up after a plain TEST, so locale, clock and memory setting, which outlive
    // the test, are put back by hand.
    plat::ClearMachineSettingOverrides();
    plat::SetClock(nullptr);
    vbackrest_test::ClearSetting("PDA", "Memory");
}

}  // namespace
