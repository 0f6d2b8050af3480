// The engine's rules, and its runs against a scripted device: what goes
// into a backup, what a restore writes, and how every failure ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/file_faults.h"
#include "plat/secrets.h"
#include "support/backup_test.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/engine.h"
#include "vbackrest/texts.h"
#include "win/errors.h"

namespace {

using vbackrest_test::Bytes;
using vbackrest_test::DeviceFile;
using vbackrest_test::DeviceFiles;
using vbackrest_test::ScriptedEngine;

// The port number comes from the device name, kept in 8 bits, and whatever falls outside the ports
// allowed becomes COM1: COM10 is still taken, COM11 is not. COM260 gives 260 - 256 = 4, COM-250
// gives 256 - 250 = 6, but COM-3 gives 253 and so COM1. For the infrared name, in either case, the
// given parameters are ignored and a fixed text is used; any other name in the table keeps its
// parameters and gets " flow=2" added.
TEST(EngineRules, PortText) {
    const std::string irda = "baud=115200 parity=N data=8 stop=1 flow=2";
    const struct {
        const char *name, *dev, *params, *expected;
    } cases[] = {
        {"irda", "COM4", "x", "COM4:baud=115200 parity=N data=8 stop=1 flow=2"},
        {"IrDA", "COM2", "", "COM2:baud=115200 parity=N data=8 stop=1 flow=2"},
        {"Debug", "COM3", "baud=9600", "COM3:baud=9600 flow=2"},
        {"Debug", "COM10", "", "COM10: flow=2"},
        {"Debug", "COM11", "", "COM1: flow=2"},
        {"Debug", "COMX", "", "COM1: flow=2"},
        {"Debug", "COM0", "", "COM1: flow=2"},
        {"Debug", "CO", "", "COM1: flow=2"},
        {"Debug", "COM260", "", "COM4: flow=2"},  // the number is kept in 8 bits
        {"Debug", "COM 5", "", "COM5: flow=2"},
        {"Debug", "COM+6", "", "COM6: flow=2"},
        {"Debug", "COM-3", "", "COM1: flow=2"},
        {"Debug", "COM-250", "", "COM6: flow=2"},  // -250 in 8 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.dev);
        EXPECT_EQ(BuildPortText(c.name, c.dev, c.params), c.expected);
    }
    // At most 79 characters: "COM1:" and " flow=2" leave 67 for the parameters.
    EXPECT_EQ(BuildPortText("Debug", "COM1", std::string(67, 'p'))->size(), 79u);
    // One character more makes 5 + 68 + 7 = 80, and then there is no text at all instead of a
    // shortened one.
    EXPECT_FALSE(BuildPortText("Debug", "COM1", std::string(68, 'p')));
}

// The results are written as plain numbers, so this table also holds the numeric values steady for
// callers that see them outside the program. 21 is the fallback as well as the result of several
// listed errors, so an error of 0 passed in by mistake still ends as a failure.
TEST(EngineRules, LinkErrorsGiveResults) {
    const struct {
        win::DWORD error;
        uint16_t result;
    } cases[] = {
        {0x10000001, 15}, {0x10000004, 17}, {0x10000006, 12}, {0x10000015, 12}, {0x10000009, 22},
        {0x10000018, 22}, {0x1000001B, 22}, {0x10000026, 22}, {0x10000028, 22}, {0x10000012, 23},
        {0x10000013, 23}, {0x10000002, 21}, {0x10000024, 21}, {0x10000029, 21}, {0x1000002C, 21},
        {0xFFFFFFFF, 21},
        // Errors the table does not know are failures too, never success.
        {0, 21}, {0x10000025, 21}, {0x1000002D, 21}, {0x20000000, 21},
    };
    for (const auto& c : cases) EXPECT_EQ(MapLinkErrorCode(c.error), c.result) << std::hex << c.error;
}

// Which files belong to the model depends on the generation: names in KQWM on a newer device and
// HOB7 on an older one. The device's own .TDX files stay out, but its PREF file is taken, and a
// .TDX of the other generation is taken as an ordinary file. The link's VPCA files stay out on
// both drives. Names are compared without regard to case, as the lower case row shows.
TEST(EngineRules, WhatABackupTakes) {
    const struct {
        const char* path;
        const char* drive;
        bool older, taken;
    } cases[] = {
        {"F0:README.TXT", "F0:", false, true},   {"F0:KQWM0100.TDX", "F0:", false, false},
        {"f0:kqwmmemc.txt", "F0:", false, false}, {"F0:KQWMPREF.DAT", "F0:", false, true},
        {"F0:VPCALINK.DAT", "F0:", false, false}, {"F0:HOB70100.TDX", "F0:", false, true},
        {"F0:HOB70100.TDX", "F0:", true, false},  {"F0:HOB7PREF.DAT", "F0:", true, true},
        {"F0:KQWM0100.TDX", "F0:", true, true},   {"F1:KQWM0100.TDX", "F1:", false, false},
        {"F1:VPCA.DAT", "F1:", false, false},      {"F1:PHOTO.JPG", "F1:", false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeForBackup(c.path, c.drive, c.older), c.taken) << c.path << c.older;
}

// A PREF file is renamed to the prefix of the device that receives it, keeping its extension and
// the case of the rest: f0:kqwmpref.dat becomes f0:HOB7PREF.dat. If the backup already holds a
// PREF file under that prefix, the renamed one is skipped, so that it can't overwrite the proper
// one. The two directions are not mirror images: a newer device gets neither kind of .TDX, while
// an older one still gets KQWM0100.TDX under its own name.
TEST(EngineRules, WhereARestoredFileGoes) {
    const struct {
        const char* path;
        bool older;
        const char* inBackup;  // a record the backup also holds
        const char* target;    // null: skipped
    } cases[] = {
        {"F0:README.TXT", false, "", "F0:README.TXT"},
        {"F0:VPCALINK.DAT", false, "", nullptr},
        {"F0:KQWM0100.TDX", false, "", nullptr},
        {"F0:KQWMPREF.DAT", false, "", "F0:KQWMPREF.DAT"},
        {"F0:HOB70100.TDX", false, "", nullptr},
        {"F0:HOB7PREF.DAT", false, "", "F0:KQWMPREF.DAT"},
        {"F0:HOB7PREF.DAT", false, "F0:KQWMPREF.DAT", nullptr},
        {"F0:HOB7PREF", false, "", "F0:KQWMPREF"},
        {"F0:HOB70100.TDX", true, "", nullptr},
        {"F0:HOB7PREF.DAT", true, "", "F0:HOB7PREF.DAT"},
        {"F0:KQWM0100.TDX", true, "", "F0:KQWM0100.TDX"},
        {"f0:kqwmpref.dat", true, "", "f0:HOB7PREF.dat"},
        {"F0:KQWMPREF.DAT", true, "f0:hob7pref.x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.older ? " older" : " newer"));
        // Plays the part of the backup's index for the one question the mapping asks: does some
        // record begin with this prefix? The length is checked first so that the comparison can't
        // match on a shorter record. In the last row the held record f0:hob7pref.x blocks
        // F0:KQWMPREF.DAT, which works only if the question leaves out the extension.
        const std::string held = c.inBackup;
        const auto hasRecord = [&](std::string_view prefix) {
            return held.size() >= prefix.size() && strncasecmp(held.data(), prefix.data(), prefix.size()) == 0;
        };
        const std::optional<std::string> target = MapRestoreName(c.path, "F0:", c.older, hasRecord);
        if (c.target) {
            // The optional compares its string with the C string by content, and an empty optional
            // is unequal to it, so a file skipped by mistake fails here too.
            EXPECT_EQ(target, c.target);
        } else {
            EXPECT_FALSE(target);
        }
    }
}

TEST(EngineRules, BoxFilesGetTheirGenerationsIndexName) {
    // Builds a file of filler with each name written at its offset, without a terminator. Nothing
    // checks the bounds, so offset plus name length must not exceed the size; the 12 byte case
    // fills its file exactly.
    const auto box = [](size_t size, std::vector<std::pair<size_t, std::string>> names) {
        std::vector<uint8_t> data(size, 'x');
        for (const auto& [at, name] : names) std::copy(name.begin(), name.end(), data.begin() + at);
        return data;
    };
    const struct {
        const char* what;
        const char* path;
        bool older;
        std::vector<uint8_t> data, expected;
    } cases[] = {
        {"near the start", "F0:TODO.BOX", false, box(3000, {{100, "HOB70600.TDX"}}),
         box(3000, {{100, "KQWM0600.TDX"}})},
        {"ending at the limit", "f0:todo.box", false, box(3000, {{2826, "HOB70600.TDX"}}),
         box(3000, {{2826, "KQWM0600.TDX"}})},
        {"crossing the limit", "F0:TODO.BOX", false, box(3000, {{2827, "HOB70600.TDX"}}),
         box(3000, {{2827, "HOB70600.TDX"}})},
        {"only the first", "F0:ADDRESS1.BOX", false, box(500, {{10, "HOB70700.TDX"}, {40, "HOB70700.TDX"}}),
         box(500, {{10, "KQWM0700.TDX"}, {40, "HOB70700.TDX"}})},
        {"a short file", "F0:RECVMAIL.BOX", false, box(12, {{0, "HOB71000.TDX"}}), box(12, {{0, "KQWM1000.TDX"}})},
        {"older device", "F0:SCHEDUL2.BOX", true, box(100, {{5, "KQWM0200.TDX"}}), box(100, {{5, "HOB70200.TDX"}})},
        {"another box's name", "F0:SENDMAIL.BOX", false, box(100, {{5, "HOB70600.TDX"}}),
         box(100, {{5, "HOB70600.TDX"}})},
        {"card", "F1:TODO.BOX", false, box(100, {{5, "HOB70600.TDX"}}), box(100, {{5, "HOB70600.TDX"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.data;
        const bool changed = PatchBoxIndexName(c.path, data, c.older);
        // The return value has to agree with the data: true only if a name was really replaced. It
        // is derived from the row, so a new case needs no extra column.
        EXPECT_EQ(changed, c.expected != c.data);
        EXPECT_EQ(data, c.expected);
    }
}

// ---- Runs against the scripted device ----

class EngineRun : public testing::Test {
protected:
    // Seven files lie on F0:, of which a backup takes three: EMPTY.TXT, KQWMPREF.DAT and
    // README.TXT. EMPTY.TXT shows that a file without data still counts, while NOTES, with
    // attribute 0x10, is left out. Tests that expect exact records, paths or numbers of transfers
    // depend on this list.
    void SetUp() override {
        plat::ui::SelectBackend("headless");
        plat::ui::script::Reset();
        dir = qs::test::MakeTempDir("engine");
        path = dir + "/backup.vvx";
        device.files = {
            {"F0:EMPTY.TXT", {0x20, {}}},
            {"F0:KQWM0100.TDX", {0x22, Bytes("TDX1")}},
            {"F0:KQWMMEMC.TXT", {0x20, Bytes("MEMORY CHECK")}},
            {"F0:KQWMPREF.DAT", {0x20, Bytes("LANG=EN")}},
            {"F0:NOTES", {0x10, {}}},
            {"F0:README.TXT", {0x21, Bytes("Welcome")}},
            {"F0:VPCALINK.DAT", {0x24, Bytes("VPCA")}},
            {"F1:KQWMMEMC.TXT", {0x20, Bytes("MEMORY CHECK")}},
            {"F1:PHOTO.JPG", {0x20, Bytes("\xFF\xD8 picture")}},
        };
    }
    // The faults are kept by the file layer and not by the fixture, so without this a test that
    // stops early would pass them on to the next one.
    void TearDown() override { plat::ClearFileFaults(); }

    // Backup and Restore both use the fixture's path, so what one run writes is what the next one
    // reads, even when the two runs use different engines.
    uint16_t Backup(ScriptedEngine& engine, const char* password = "") {
        vbackrest_test::UseAppPath();
        return engine.Backup(path.c_str(), password);
    }
    uint16_t Restore(ScriptedEngine& engine) {
        vbackrest_test::UseAppPath();
        return engine.Restore(path.c_str());
    }
    // Clicks Cancel in the status dialog from another thread, as a user does.
    std::thread CancelWhenShown(const std::string& title) {
        // The title is copied into the thread, because the caller's string may be gone before the
        // thread runs. A failed assertion here leaves only this function, so the caller must still
        // join the thread.
        return std::thread([title] {
            ASSERT_TRUE(vbackrest_test::Eventually([&] { return vbackrest_test::StatusDialog(title) != nullptr; }));
            // The dialog is looked up again, since the run may have closed it after the wait saw
            // it.
            if (plat::ui::Dialog* d = vbackrest_test::StatusDialog(title)) d->Click(win::IDCANCEL);
        });
    }

    std::string dir, path;
    ScriptedEngine device;
};

TEST_F(EngineRun, ABackupHoldsTheTakenFilesInListOrderAndRestoresThem) {
    ASSERT_EQ(Backup(device), BR_OK);
    // The link settings' defaults: infrared on COM4.
    EXPECT_EQ(device.portText, "COM4:baud=115200 parity=N data=8 stop=1 flow=2");
    EXPECT_EQ(device.unlockedWith, "");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    // The backup was made with an empty password, so the check accepts the file even though a
    // password is given.
    EXPECT_EQ(CheckBackupFile(path.c_str(), "anything"), BACKUP_CHECK_OK);

    BackupFileReader in;
    ASSERT_TRUE(in.Open(path.c_str()));
    ASSERT_EQ(in.ReadIndex("F0:"), BackupFileReader::Index::Ok);
    const std::vector<BackupRecord> expected = {
        {"F0:EMPTY.TXT", 0, 0x20}, {"F0:KQWMPREF.DAT", 7, 0x20}, {"F0:README.TXT", 7, 0x21}};
    EXPECT_EQ(in.Records(), expected);
    std::vector<uint8_t> data;
    for (const BackupRecord& r : expected) {
        // ReadData takes no name: each call gives the data of the next record, so the calls must
        // follow the order of the index.
        ASSERT_TRUE(in.ReadData(data));
        EXPECT_EQ(data, device.files[r.path].data);
    }
    in.Close();

    // Onto a device that holds only its own files.
    ScriptedEngine fresh;
    // README.TXT is there already with other data and another attribute, so the comparison below
    // also proves that a restore replaces both.
    fresh.files = {{"F0:KQWMMEMC.TXT", {0x20, Bytes("MEMORY CHECK")}}, {"F0:README.TXT", {0x20, Bytes("old")}}};
    ASSERT_EQ(Restore(fresh), BR_OK);
    EXPECT_EQ(fresh.putPaths, (std::vector<std::string>{"F0:EMPTY.TXT", "F0:KQWMPREF.DAT", "F0:README.TXT"}));
    for (const BackupRecord& r : expected) EXPECT_EQ(fresh.files[r.path], device.files[r.path]) << r.path;
}

// The engine is created after the setting is made, unlike the fixture's own device. The setting is
// written in lower case, which must choose the card as well.
TEST_F(EngineRun, TheCardIsBackedUpWhenChosen) {
    vbackrest_test::SetSetting("PDA", "Memory", "card");
    ScriptedEngine card;
    card.files = device.files;
    EXPECT_EQ(card.MemoryDrive(), "F1:");
    ASSERT_EQ(Backup(card), BR_OK);
    BackupFileReader in;
    ASSERT_TRUE(in.Open(path.c_str()));
    ASSERT_EQ(in.ReadIndex("F1:"), BackupFileReader::Index::Ok);
    // The size is 10: the two bytes FF and D8, then the eight characters of " picture".
    EXPECT_EQ(in.Records(), (std::vector<BackupRecord>{{"F1:PHOTO.JPG", 10, 0x20}}));

    // A device without a card.
    ScriptedEngine noCard;
    noCard.files = device.files;
    // The card's files are still in the list, so it is the missing drive alone that ends the run.
    noCard.drives = "F0:";
    EXPECT_EQ(Backup(noCard), BR_NO_DRIVE);
    vbackrest_test::ClearSetting("PDA", "Memory");
}

// Every way a backup can fail ends with its result and without a file, and
// an earlier backup of the same name stays as it was.
TEST_F(EngineRun, AFailedBackupLeavesNoFile) {
    const std::vector<uint8_t> earlier = Bytes("an earlier backup");
    const struct {
        const char* what;
        std::function<void(ScriptedEngine&)> arrange;
        uint16_t result;
        bool opened;
    } cases[] = {
        {"port", [](ScriptedEngine& e) { e.failures["OpenPort"] = 0x10000013; }, BR_PORT, false},
        {"wrong device password", [](ScriptedEngine& e) { e.password = "1234"; }, BR_WRONG_PASSWORD, true},
        {"device gone at the unlock", [](ScriptedEngine& e) { e.dropsAtUnlock = true; }, BR_BACKUP_CANCELLED, true},
        {"system information", [](ScriptedEngine& e) { e.failures["GetSystemInfo"] = 0x1000000A; }, BR_NO_MEMORY,
         true},
        {"drive list, an error the table lacks",
         [](ScriptedEngine& e) { e.failures["GetDriveList"] = 0x10000025; }, BR_DEVICE_WRITE, true},
        {"memory check file", [](ScriptedEngine& e) { e.files.erase("F0:KQWMMEMC.TXT"); }, BR_BACKUP_MEMORY_CHECK,
         true},
        {"file list", [](ScriptedEngine& e) { e.failures["GetFileList"] = 0x1000002D; }, BR_DEVICE_WRITE, true},
        {"device gone in the middle",
         [](ScriptedEngine& e) {
             // The failure is set only when README.TXT is asked for, after the memory check file
             // and two others have come across, so part of the backup has been fetched by then.
             e.beforeGet = [&e](const std::string& p) {
                 if (p == "F0:README.TXT") e.failures["GetFile"] = 0x10000003;
             };
         },
         BR_DEVICE_WRITE, true},
        {"the PC's disk full",
         [](ScriptedEngine&) { plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL); }, BR_BACKUP_WRITE,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vbackrest_test::WriteFile(path, earlier);
        ScriptedEngine e;
        e.files = device.files;
        // Comes after the files are filled in, because one case removes a file from them.
        c.arrange(e);
        EXPECT_EQ(Backup(e), c.result);
        // Only a port that fails to open leaves the count at 0. In the other cases it is exactly
        // 1, so a failed run doesn't open the port a second time.
        EXPECT_EQ(e.opened, c.opened ? 1 : 0);
        EXPECT_EQ(vbackrest_test::ReadFile(path), earlier);
        EXPECT_FALSE(std::filesystem::exists(path + ".part"));
        // The status dialog must be gone after a failure too, or a later lookup by title would
        // find the old one.
        EXPECT_EQ(vbackrest_test::StatusDialog(BackupText(btext::kBackupStatus)), nullptr);
        plat::ClearFileFaults();
    }
}

TEST_F(EngineRun, CancelStopsTheTransfer) {
    device.beforeGet = [](const std::string& p) {
        // The click comes from within the transfer, on the file about to be read. That file is
        // still fetched and the run stops before README.TXT, which is why three gets are counted
        // below.
        if (p == "F0:KQWMPREF.DAT") vbackrest_test::StatusDialog(BackupText(btext::kBackupStatus))->Click(win::IDCANCEL);
    };
    EXPECT_EQ(Backup(device), BR_BACKUP_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(device.gets, 3);  // the memory check, then two files

    // A restore stops too; what it wrote stays on the device.
    device.beforeGet = nullptr;
    // The same engine runs again after its cancel, so the cancel must not carry over into the next
    // run.
    ASSERT_EQ(Backup(device), BR_OK);
    ScriptedEngine fresh;
    fresh.files = {{"F0:KQWMMEMC.TXT", {0x20, {}}}};
    fresh.beforePut = [](const std::string& p) {
        if (p == "F0:KQWMPREF.DAT") vbackrest_test::StatusDialog(BackupText(btext::kRestoreStatus))->Click(win::IDCANCEL);
    };
    EXPECT_EQ(Restore(fresh), BR_RESTORE_CANCELLED);
    // The cancel was clicked just before KQWMPREF.DAT was written, yet that file is in the list:
    // with this device the cancel takes effect between files.
    EXPECT_EQ(fresh.putPaths, (std::vector<std::string>{"F0:EMPTY.TXT", "F0:KQWMPREF.DAT"}));
    EXPECT_TRUE(fresh.DeviceChanged());

    // A write the device refuses ends the restore there.
    ScriptedEngine full;
    full.files = {{"F0:KQWMMEMC.TXT", {0x20, {}}}};
    full.beforePut = [&full](const std::string& p) {
        if (p == "F0:KQWMPREF.DAT") full.failures["PutFile"] = 0x10000009;
    };
    EXPECT_EQ(Restore(full), BR_DEVICE_WRITE);
    // The refused file is not listed, so putPaths holds completed writes only.
    EXPECT_EQ(full.putPaths, (std::vector<std::string>{"F0:EMPTY.TXT"}));
    // EMPTY.TXT had already been written, so the device counts as changed although the restore
    // failed.
    EXPECT_TRUE(full.DeviceChanged());
}

// A device that never connects: the user's cancel ends the wait.
TEST_F(EngineRun, WaitingEndsWithTheUsersCancel) {
    ASSERT_EQ(Backup(device), BR_OK);  // a file to restore from
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "backup" : "restore");
        ScriptedEngine silent;
        silent.connects = false;
        // Started before the run, because the run blocks this thread until the cancel arrives.
        std::thread user = CancelWhenShown(BackupText(backup ? btext::kBackupStatus : btext::kRestoreStatus));
        const std::string target = dir + "/never.vvx";
        vbackrest_test::UseAppPath();
        EXPECT_EQ(backup ? silent.Backup(target.c_str(), "") : silent.Restore(path.c_str()),
                  backup ? BR_BACKUP_CANCELLED : BR_RESTORE_CANCELLED);
        user.join();
        // Not even the memory check file is asked for before there is a connection.
        EXPECT_EQ(silent.gets + silent.puts, 0);
        EXPECT_FALSE(silent.DeviceChanged());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// While the auto-detect program holds the connection, no wait thread runs.
TEST_F(EngineRun, TheAutoDetectProgramMakesTheConnection) {
    // A bare window of this class takes the place of the auto-detect program; no other part of it
    // is needed for the run.
    win::WNDCLASS wc{};
    wc.lpfnWndProc = win::DefWindowProc;
    wc.lpszClassName = "Quen VVX AutoDetect";
    ASSERT_NE(win::RegisterClass(&wc), 0);
    const win::HWND autoDetect = win::CreateWindowEx(0, "Quen VVX AutoDetect", "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                                     nullptr, nullptr);
    ASSERT_NE(autoDetect, nullptr);
    // With no wait thread to report the connection, the device has to be connected as soon as the
    // port is open.
    device.connectedAtOpen = true;
    EXPECT_EQ(Backup(device), BR_OK);
    EXPECT_EQ(device.waits.load(), 0);
    // The window would otherwise still be there for later tests in this process, whose runs need
    // their wait thread.
    win::DestroyWindow(autoDetect);
}

// The run serves the calling thread's messages meanwhile, but a quit posted
// to it is the caller's loop's to take.
TEST_F(EngineRun, AQuitPostedMeanwhileIsLeftForTheCaller) {
    // Posted before the run, so it is already in the queue when the engine first serves messages.
    // The run must neither stop at it nor swallow it.
    win::PostQuitMessage(3);
    EXPECT_EQ(Backup(device), BR_OK);
    win::MSG msg{};
    ASSERT_TRUE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<win::UINT>(win::WM_QUIT));
    // The exit code must come through unchanged, since the caller's loop ends the program with it.
    EXPECT_EQ(msg.wParam, 3u);
}

// A backup file without records is valid: the restore succeeds and writes nothing, and doesn't
// refuse the file as damaged.
TEST_F(EngineRun, AnEmptyBackupRestoresNothing) {
    BackupFileWriter out;
    ASSERT_TRUE(out.Create(path.c_str()));
    ASSERT_TRUE(out.Finish(""));
    EXPECT_EQ(Restore(device), BR_OK);
    EXPECT_EQ(device.puts, 0);
}

}  // namespace
