// Backup and restore against the simulated device, over the real link:
// the default device backed up (main memory, then card) and restored to a
// fresh one; a line that drops in the middle; damaged backup files; the
// device's password; a cancel in the middle of a large file while the
// window answers; and the program itself.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "autodetect/dialogs.h"
#include "ntethix_test/line.h"
#include "plat/secrets.h"
#include "support/backup_test.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/engine.h"
#include "vbackrest/texts.h"

extern char** environ;

namespace {

using devsim::Fault;
using Action = devsim::Fault::Action;
using vbackrest_test::ReadFile;
using vbackrest_test::WriteFile;

// What a drive holds: name -> attribute and data.
using Drive = std::map<std::string, std::pair<uint8_t, std::vector<uint8_t>>>;

Drive Contents(devsim::Simulator* sim, int drive) {
    Drive out;
    sim->Configure([&](devsim::Device& d) {
        for (const auto& [name, file] : std::as_const(d).content().drives[drive])
            out[name] = {file.attribute, file.data};
    });
    return out;
}

int Count(const std::vector<devsim::JournalEntry>& requests, const std::string& code) {
    int n = 0;
    for (const auto& e : requests) n += e.code == code;
    return n;
}

class DeviceRun : public testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        plat::ui::SelectBackend("headless");
        dir = qs::test::MakeTempDir("device");
        sim = NewDevice();
        ASSERT_NE(sim, nullptr);
    }
    void TearDown() override { vbackrest_test::ClearSetting("PDA", "Memory"); }

    // A fresh default device on COM4, where the link settings' defaults
    // lead; it replaces the one there before.
    devsim::Simulator* NewDevice() {
        devsim::Simulator* s = lines.Add(4);
        if (!s) return nullptr;
        // The default device keeps the memory check file on main memory
        // only; a card that has one can be backed up too.
        s->Configure([](devsim::Device& d) {
            devsim::Files& card = d.content().drives[devsim::kCard];
            if (!card.count("KQWMMEMC.TXT"))
                card["KQWMMEMC.TXT"] = {"KQWMMEMC.TXT", devsim::fileattr::kArchive, "20240506090000", {'O', 'K'}};
        });
        return s;
    }

    uint16_t Run(bool backup, const std::string& file, const char* memory, const char* password = "") {
        vbackrest_test::SetSetting("PDA", "Memory", memory);
        vbackrest_test::UseAppPath();
        CBackupRestoreEngine engine;
        engine.SetPause([](win::DWORD) {});
        return backup ? engine.Backup(file.c_str(), password) : engine.Restore(file.c_str());
    }

    // The key of the device's password, as an installation makes it.
    static void MakePasswordKey() {
        win::HKEY h = nullptr;
        ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, vbackrest_test::Key("DORWSSAP").c_str(), &h),
                  win::ERROR_SUCCESS);
        win::RegCloseKey(h);
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string dir;
};

TEST_F(DeviceRun, ABackupRestoredToAFreshDeviceGivesItTheSameContents) {
    // The owner has used the device since it left the shop.
    sim->Configure([](devsim::Device& d) {
        ASSERT_EQ(d.AddRecord(7, {{"NAME", {'H', 'a', 'n', 'a'}}}), 0);
        d.content().drives[devsim::kMain]["TRIP.TXT"] = {"TRIP.TXT", devsim::fileattr::kReadOnly, "20240507100000",
                                                          {'O', 's', 'l', 'o'}};
        d.content().drives[devsim::kCard]["PHOTO.JPG"].data.push_back(0x42);
    });
    const Drive main = Contents(sim, devsim::kMain), card = Contents(sim, devsim::kCard);
    const std::string mainFile = dir + "/main.vvx", cardFile = dir + "/card.vvx";
    ASSERT_EQ(Run(true, mainFile, "Main"), BR_OK);
    ASSERT_EQ(Run(true, cardFile, "Card"), BR_OK);
    EXPECT_EQ(CheckBackupFile(mainFile.c_str(), ""), BACKUP_CHECK_OK);

    devsim::Simulator* fresh = NewDevice();
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(Contents(fresh, devsim::kMain), main);
    ASSERT_NE(Contents(fresh, devsim::kCard), card);
    ASSERT_EQ(Run(false, mainFile, "Main"), BR_OK);
    ASSERT_EQ(Run(false, cardFile, "Card"), BR_OK);
    EXPECT_EQ(Contents(fresh, devsim::kMain), main);
    EXPECT_EQ(Contents(fresh, devsim::kCard), card);

    // Every file but the model's own and the link's went across.
    size_t records = 0;
    for (const auto& [file, drive, files] : {std::tuple{mainFile, "F0:", &main}, std::tuple{cardFile, "F1:", &card}}) {
        BackupFileReader in;
        ASSERT_TRUE(in.Open(file.c_str()));
        ASSERT_EQ(in.ReadIndex(drive), BackupFileReader::Index::Ok);
        size_t taken = 0;
        for (const auto& entry : *files) taken += TakeForBackup(drive + entry.first, drive, false);
        EXPECT_EQ(in.Records().size(), taken) << drive;
        records += in.Records().size();
    }
    EXPECT_EQ(Count(fresh->Requests(), "RPT"), static_cast<int>(records));
}

TEST_F(DeviceRun, ALineDroppedInTheMiddleLeavesNoBackupFile) {
    Fault answer("RGE", Action::Delay);
    answer.times = 4;  // the memory check and three files
    sim->Inject(answer);
    sim->Inject(Fault("RGE", Action::Disconnect));
    const std::string file = dir + "/dropped.vvx";
    EXPECT_EQ(Run(true, file, "Main"), BR_DEVICE_WRITE);
    EXPECT_EQ(Count(sim->Requests(), "RGE"), 5);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file was left";
}

TEST_F(DeviceRun, DamagedBackupFilesAreRefusedBeforeTheDeviceIsAsked) {
    const std::string file = dir + "/good.vvx";
    ASSERT_EQ(Run(true, file, "Main"), BR_OK);
    const std::vector<uint8_t> good = ReadFile(file);
    const Drive before = Contents(sim, devsim::kMain);
    BackupFileReader in;
    ASSERT_TRUE(in.Open(file.c_str()));
    ASSERT_EQ(in.ReadIndex(), BackupFileReader::Index::Ok);
    const size_t records = in.Records().size();
    in.Close();

    const auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = good;
        f[at] = v;
        return f;
    };
    const auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        uint16_t result;
    } cases[] = {
        {"header cut", cut(200), BR_NOT_A_BACKUP},
        {"records cut", cut(256 + 72 * records - 1), BR_NOT_A_BACKUP},
        {"last data byte missing", cut(good.size() - 1), BR_NOT_A_BACKUP},
        {"one more file counted", with(44, static_cast<uint8_t>(records + 1)), BR_NOT_A_BACKUP},
        {"a size grown", with(256 + 64, static_cast<uint8_t>(good[256 + 64] + 1)), BR_NOT_A_BACKUP},
        {"a file of the card", with(256 + 1, '1'), BR_NOT_A_BACKUP},
        {"magic damaged", with(0, 'X'), BR_NOT_A_BACKUP},
        {"a data byte flipped", with(good.size() - 1, static_cast<uint8_t>(good.back() ^ 0x20)), BR_NOT_A_BACKUP},
        {"a name the device refuses", with(256 + 3, '?'), BR_NOT_A_BACKUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = dir + "/damaged.vvx";
        WriteFile(damaged, c.data);
        sim->ClearJournal();
        EXPECT_EQ(Run(false, damaged, "Main"), c.result);
        EXPECT_TRUE(sim->Requests().empty());
    }
    EXPECT_EQ(Run(false, dir + "/missing.vvx", "Main"), BR_CANNOT_OPEN_BACKUP);
    EXPECT_EQ(Contents(sim, devsim::kMain), before);
}

// A backup of one memory restored while the other is chosen is refused
// before the device is asked for anything, by a result that names what
// the file holds.
TEST_F(DeviceRun, ABackupOfTheOtherMemoryIsRefusedByWhatItHolds) {
    const std::string mainFile = dir + "/main.vvx", cardFile = dir + "/card.vvx";
    ASSERT_EQ(Run(true, mainFile, "Main"), BR_OK);
    ASSERT_EQ(Run(true, cardFile, "Card"), BR_OK);
    const Drive main = Contents(sim, devsim::kMain), card = Contents(sim, devsim::kCard);
    sim->ClearJournal();
    EXPECT_EQ(Run(false, cardFile, "Main"), BR_CARD_MEMORY_BACKUP);
    EXPECT_EQ(Run(false, mainFile, "Card"), BR_MAIN_MEMORY_BACKUP);
    EXPECT_TRUE(sim->Requests().empty());
    EXPECT_EQ(Contents(sim, devsim::kMain), main);
    EXPECT_EQ(Contents(sim, devsim::kCard), card);
}

TEST_F(DeviceRun, TheDevicePasswordFromTheRegistryUnlocksIt) {
    sim->Configure([](devsim::Device& d) { d.SetPassword("4711"); });
    ASSERT_NO_FATAL_FAILURE(MakePasswordKey());
    const std::string file = dir + "/locked.vvx";
    EXPECT_EQ(Run(true, file, "Main"), BR_WRONG_PASSWORD);  // none stored
    for (const char* stored : {"1234", "4711"}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, vbackrest_test::Key("DORWSSAP").c_str(), "2",
                                         stored),
                  win::ERROR_SUCCESS);
        EXPECT_EQ(Run(true, file, "Main"), std::string(stored) == "4711" ? BR_OK : BR_WRONG_PASSWORD);
    }
    EXPECT_EQ(CheckBackupFile(file.c_str(), ""), BACKUP_CHECK_OK);
    vbackrest_test::ClearSetting("DORWSSAP", "2");
}

// The whole road of a changed secret: the user changes it in the password
// dialog of the link settings, and the next backup unlocks the device with
// it.
TEST_F(DeviceRun, ASecretChangedInThePasswordDialogUnlocksTheDevice) {
    struct Texts : CDaskTextSource {
        bool LoadText(win::UINT, CString&) const override { return false; }
        CString AppTitle() const override { return "qsDaskAD"; }
    } texts;
    const auto change = [&](const char* old, const char* fresh) {
        plat::ui::script::OnDialog(CChangePasswordDlg::IDD, [=](plat::ui::Dialog& d) {
            d.Type(CChangePasswordDlg::kOld, old);
            d.Type(CChangePasswordDlg::kNew, fresh);
            d.Type(CChangePasswordDlg::kConfirm, fresh);
            d.Click(win::IDOK);
        });
        CChangePasswordDlg dialog(texts, 1);
        const int result = dialog.DoModal();
        plat::ui::script::Reset();
        return result;
    };
    sim->Configure([](devsim::Device& d) { d.SetPassword("abc"); });
    ASSERT_NO_FATAL_FAILURE(MakePasswordKey());
    const std::string file = dir + "/changed.vvx";
    ASSERT_EQ(change("", "abc"), win::IDOK);
    EXPECT_EQ(Run(true, file, "Main"), BR_OK);
    // Changed on the device and then in the dialog, from the old one.
    sim->Configure([](devsim::Device& d) { d.SetPassword("new1"); });
    EXPECT_EQ(Run(true, file, "Main"), BR_WRONG_PASSWORD);
    ASSERT_EQ(change("abc", "new1"), win::IDOK);
    EXPECT_EQ(Run(true, file, "Main"), BR_OK);
    vbackrest_test::ClearSetting("DORWSSAP", "2");
}

// A device on a line paced like a fast serial line, so that a file of
// 1 MB is seconds in transfer; it takes COM4 from the fixture's device.
class PacedLine {
public:
    static constexpr int kBaud = 1000000;
    PacedLine() {
        devsim::Options o;
        o.ackTimeoutMs = 400;
        o.baud = kBaud;
        sim_ = std::make_unique<devsim::Simulator>(o);
        if (!sim_->Start()) sim_.reset();
        if (sim_) setenv("TXPRTCL_PORTS", ("COM4=" + sim_->PortName() + ";").c_str(), 1);
    }
    devsim::Simulator* get() const { return sim_.get(); }
    // Seconds a file of that size needs on the line at the least.
    static double Seconds(size_t bytes) { return bytes * 10.0 / kBaud; }

private:
    std::unique_ptr<devsim::Simulator> sim_;
};

std::vector<uint8_t> BigFile(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 10));
    return data;
}

// What the user does while a large file is in transfer: the owner window
// of the calling thread answers at once, and Cancel stops the file in its
// middle.
class DuringTransfer {
public:
    static constexpr win::UINT kAsk = win::WM_USER + 7;
    static constexpr win::LRESULT kAnswer = 4242;

    explicit DuringTransfer(const std::string& statusTitle) {
        win::WNDCLASS wc{};
        wc.lpfnWndProc = [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            return m == kAsk ? kAnswer : win::DefWindowProc(h, m, w, l);
        };
        wc.lpszClassName = "Backup test owner";
        win::RegisterClass(&wc);
        window_ = win::CreateWindowEx(0, wc.lpszClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        user_ = std::thread([this, statusTitle] {
            plat::ui::Dialog* d = nullptr;
            seen = vbackrest_test::Eventually([&] {
                d = vbackrest_test::StatusDialog(statusTitle);
                return d && d->GetItemText(1003).find("BIG.DAT") != std::string::npos;
            });
            if (!seen || !d) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the file
            win::DWORD_PTR answer = 0;
            answered = win::SendMessageTimeout(window_, kAsk, 0, 0, win::SMTO_NORMAL, 2000, &answer) != 0 &&
                       answer == static_cast<win::DWORD_PTR>(kAnswer);
            d->Click(win::IDCANCEL);
            cancelledAt = std::chrono::steady_clock::now();
        });
    }
    ~DuringTransfer() {
        if (user_.joinable()) user_.join();
        win::DestroyWindow(window_);
    }
    // Seconds from the cancel to now.
    double SinceCancel() {
        user_.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelledAt).count();
    }

    bool seen = false, answered = false;
    std::chrono::steady_clock::time_point cancelledAt;

private:
    win::HWND window_ = nullptr;
    std::thread user_;
};

TEST_F(DeviceRun, CancelStopsALargeFileInItsMiddleAndTheWindowAnswersMeanwhile) {
    constexpr size_t kBig = 1 << 20;
    sim->Configure([&](devsim::Device& d) {
        d.content().drives[devsim::kMain]["BIG.DAT"] = {"BIG.DAT", 0x20, "20240507100000", BigFile(kBig, 1)};
    });
    const std::string file = dir + "/big.vvx";
    ASSERT_EQ(Run(true, file, "Main"), BR_OK);  // unpaced: the backup to restore from

    PacedLine paced;
    ASSERT_NE(paced.get(), nullptr);
    const std::vector<uint8_t> old = BigFile(kBig, 2);
    paced.get()->Configure([&](devsim::Device& d) {
        d.content().drives[devsim::kMain]["BIG.DAT"] = {"BIG.DAT", 0x20, "20240101000000", old};
    });

    const std::string earlier = dir + "/earlier.vvx";
    WriteFile(earlier, {'o', 'l', 'd'});
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "backup" : "restore");
        DuringTransfer user(BackupText(backup ? btext::kBackupStatus : btext::kRestoreStatus));
        EXPECT_EQ(Run(backup, backup ? earlier : file, "Main"), backup ? BR_BACKUP_CANCELLED : BR_RESTORE_CANCELLED);
        const double afterCancel = user.SinceCancel();
        ASSERT_TRUE(user.seen);
        EXPECT_TRUE(user.answered);
        // Far sooner than the rest of the file could have crossed the line.
        EXPECT_LT(afterCancel, PacedLine::Seconds(kBig) / 2);
    }
    // Neither target is half written: the earlier backup file is as it
    // was, and so is the device's file that was in transfer.
    EXPECT_EQ(ReadFile(earlier), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(earlier + ".part"));
    EXPECT_EQ(Contents(paced.get(), devsim::kMain).at("BIG.DAT").second, old);
    // The next restore runs to its end.
    ASSERT_EQ(Run(false, file, "Main"), BR_OK);
    EXPECT_EQ(Contents(paced.get(), devsim::kMain), Contents(sim, devsim::kMain));
}

// Runs the program as a user would; its exit status.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    const std::string program = qs::test::BinDir() + "/VBackRest";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(DeviceRun, TheProgramBacksUpAndRestores) {
    setenv("QS_UI", "headless", 1);
    // No installation has recorded the suite's folder: the program's own serves.
    vbackrest_test::ClearSetting(nullptr, "AppPath");
    vbackrest_test::SetSetting("Backup", "BackupDir", dir);
    sim->Configure([](devsim::Device& d) {
        d.content().drives[devsim::kMain]["TRIP.TXT"] = {"TRIP.TXT", 0x20, "20240507100000", {'O', 's', 'l', 'o'}};
    });
    const Drive main = Contents(sim, devsim::kMain);
    const std::string file = dir + "/program backup.vvx";
    EXPECT_EQ(RunProgram({"B", file}), 0);
    EXPECT_EQ(CheckBackupFile(file.c_str(), ""), BACKUP_CHECK_OK);

    devsim::Simulator* fresh = NewDevice();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(RunProgram({"r", file}), 0);
    EXPECT_EQ(Contents(fresh, devsim::kMain), main);

    EXPECT_EQ(RunProgram({"X"}), 1);
    EXPECT_EQ(RunProgram({"R", dir + "/none.vvx"}), BACKUP_CHECK_CANNOT_OPEN);
    unsetenv("QS_UI");
}

}  // namespace
