/*
 * Copies files between the device and a backup file over the NTXC link. Backup and Restore run the
 * operation on a worker thread while the calling thread serves events and passes on a cancel. Both
 * operations open the link, wait for the device, unlock and check it, transfer and close the link
 * again; mode_ must be set first, as the shared steps choose their texts, codes and pauses by it.
 * CheckDevice finds the device's generation, and the name rules use it to decide which files are
 * copied and under which name. Those rules are plain functions that need no link.
 */
#include "vbackrest/engine.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "plat/secrets.h"
#include "qsutil/log.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/texts.h"
#include "win/handle.h"
#include "win/heap.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/window.h"

using win::DWORD;

namespace {

constexpr const char* kAutoDetectClass = "Quen VVX AutoDetect";
constexpr DWORD kConnectionWaitMs = 3000;
constexpr DWORD kBackupPollMs = 500;
constexpr DWORD kRestorePollMs = 100;
constexpr DWORD kUnlockPauseMs = 1500;
constexpr DWORD kStatusPauseMs = 1000;
constexpr size_t kPortTextMax = 79;
// How often the waiting thread looks at the cancel and the toolkit's
// events while the operation runs.
constexpr DWORD kServeMs = 20;
constexpr size_t kRegistryTextMax = 260;

// Device file names of the two generations.
struct Generation {
    // Names without the drive, which callers put in front. The preferences name begins with the
    // model name, so rules that leave out model files must make an exception for it.
    const char* memoryCheck;
    const char* model;
    const char* preferences;
};
constexpr Generation kOlder{"HOB7MEMC.TXT", "HOB7", "HOB7PREF"};
constexpr Generation kNewer{"KQWMMEMC.TXT", "KQWM", "KQWMPREF"};
constexpr const char* kNeverCopied = "VPCA";

const Generation& Of(bool older) { return older ? kOlder : kNewer; }

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string ReadSetting(const char* subKey, const char* value, const char* fallback) {
    CString text(fallback);
    ReadStrFromRegistry((std::string(kSuiteKey) + "\\" + subKey).c_str(), value, text, kRegistryTextMax,
                        win::HKEY_LOCAL_MACHINE);
    return std::string(text);
}

// The logger pointer is loaded once, so that the test and the call use the same value even if
// another thread changes it. The text goes in as an argument, never as the format.
void Trace(const char* line) {
    if (g_bEnableLog) {
        if (PFNQSLOG log = g_pfnLog.load()) log(1, "%s", line);
    }
}

std::string Number(uint64_t n) { return std::to_string(n); }

// A private heap that is destroyed with everything in it.
class PrivateHeap {
public:
    PrivateHeap() : heap_(win::HeapCreate(0, 0, 0)) {}
    // Destroying the heap releases whatever the link calls have allocated in it, which is why
    // several early returns need no cleanup of their own.
    ~PrivateHeap() {
        if (heap_) win::HeapDestroy(heap_);
    }
    PrivateHeap(const PrivateHeap&) = delete;
    PrivateHeap& operator=(const PrivateHeap&) = delete;
    win::HANDLE get() const { return heap_; }
    explicit operator bool() const { return heap_ != nullptr; }

private:
    win::HANDLE heap_;
};

// The status line that names the file in transfer.
std::string FileLine(const std::string& start, size_t done, size_t total, std::string_view path) {
    return start + FormatText(BackupText(btext::kOfTotal), {Number(done), Number(total)}) + "   (" +
           std::string(path.size() > 3 ? path.substr(3) : std::string_view()) + ")";
}

// A file that mentions an index file by name. The name is looked for within the first limit bytes,
// and it differs between the generations.
struct BoxFile {
    const char* path;
    size_t limit;
    const char* older;
    const char* newer;
};
// Both names in a row must have the same length, 12 characters here, because PatchBoxIndexName
// writes one over the other in place.
constexpr BoxFile kBoxFiles[] = {
    {"F0:ADDRESS1.BOX", 3201, "HOB70700.TDX", "KQWM0700.TDX"},
    {"F0:SCHEDUL1.BOX", 2872, "HOB70100.TDX", "KQWM0100.TDX"},
    {"F0:SCHEDUL2.BOX", 2806, "HOB70200.TDX", "KQWM0200.TDX"},
    {"F0:TODO.BOX", 2838, "HOB70600.TDX", "KQWM0600.TDX"},
    {"F0:SENDMAIL.BOX", 2365, "HOB70F00.TDX", "KQWM0F00.TDX"},
    {"F0:RECVMAIL.BOX", 2405, "HOB71000.TDX", "KQWM1000.TDX"},
};

}  // namespace

// ---- Pure rules ----

std::optional<std::string> BuildPortText(std::string_view name, std::string_view dev, std::string_view params) {
    // The decimal number after "COM" (blanks and a sign before it allowed),
    // as the 8-bit value it is kept in.
    size_t i = 3;
    while (i < dev.size() && (dev[i] == ' ' || (dev[i] >= '\t' && dev[i] <= '\r'))) ++i;
    // A minus sign is applied after the digits, within 8 bits: "COM-250" gives 256 - 250 = 6.
    const bool negative = i < dev.size() && dev[i] == '-';
    if (i < dev.size() && (dev[i] == '+' || dev[i] == '-')) ++i;
    // Digits accumulate modulo 256, so "COM260" becomes port 4. Text without digits gives 0, and
    // like anything above 10 it falls back to port 1: "COM11" opens COM1.
    unsigned port = 0;
    for (; i < dev.size() && dev[i] >= '0' && dev[i] <= '9'; ++i)
        port = (port * 10 + static_cast<unsigned>(dev[i] - '0')) & 0xFF;
    if (negative) port = (0x100 - port) & 0xFF;
    if (port == 0 || port > 10) port = 1;
    // Room for one character more than allowed plus the zero. snprintf returns the full length
    // even when it cuts the text, so a result that is too long is recognised below and gives no
    // port text.
    char text[kPortTextMax + 2];
    int n;
    if (name.size() == 4 && strncasecmp(name.data(), "IrDA", 4) == 0) {
        n = std::snprintf(text, sizeof text, "COM%u:baud=115200 parity=N data=8 stop=1 flow=2", port);
    } else {
        // The view need not end in a zero, hence the explicit length. With the name IrDA the
        // parameters are ignored and a fixed line setting is used.
        n = std::snprintf(text, sizeof text, "COM%u:%.*s flow=2", port, static_cast<int>(params.size()),
                          params.data());
    }
    if (n < 0 || static_cast<size_t>(n) > kPortTextMax) return std::nullopt;
    return std::string(text, n);
}

// Several link codes fall together into one result, and a code not listed here becomes
// BR_DEVICE_WRITE.
uint16_t MapLinkErrorCode(DWORD e) {
    switch (e) {
        case 0x10000001:
            return BR_RESTORE_CANCELLED;
        case 0x10000004:
            return BR_NO_MEMORY;
        case 0x10000006:
        case 0x10000015:
            return BR_WRONG_PASSWORD;
        case 0x10000009:
        case 0x10000018:
        case 0x10000019:
        case 0x1000001A:
        case 0x1000001B:
        case 0x10000026:
        case 0x10000027:
        case 0x10000028:
            return BR_BACKUP_WRITE;
        case 0x10000012:
        case 0x10000013:
            return BR_PORT;
        default:
            return BR_DEVICE_WRITE;
    }
}

// Leaves out the device's own model files, but keeps its preferences. For an older device
// "F0:HOB7MEMC.TXT" is left out, "F0:HOB7PREF.DAT" is taken, and names beginning with VPCA are
// left out for both generations.
bool TakeForBackup(std::string_view path, std::string_view drive, bool older) {
    const std::string d(drive);
    const Generation& g = Of(older);
    if (StartsWith(path, d + g.model) && !StartsWith(path, d + g.preferences)) return false;
    return !StartsWith(path, d + kNeverCopied);
}

std::optional<std::string> MapRestoreName(std::string_view path, std::string_view drive, bool older,
                                          const std::function<bool(std::string_view)>& backupHasRecord) {
    // The rules look at the name after the drive; a path without a colon is compared as a whole.
    const size_t colon = path.find(':');
    const std::string_view file = colon == std::string_view::npos ? path : path.substr(colon + 1);
    const Generation& own = Of(older);
    const Generation& other = Of(!older);
    // No value means that the file is not sent to the device. The caller still has to read its
    // contents from the backup.
    if (StartsWith(file, kNeverCopied)) return std::nullopt;
    if (StartsWith(file, own.model) && !StartsWith(file, own.preferences)) return std::nullopt;
    // A newer device also keeps the older generation's model files out;
    // an older one takes the newer generation's as they are.
    if (!older && StartsWith(file, other.model) && !StartsWith(file, other.preferences)) return std::nullopt;
    // Preferences of the other generation are sent under this device's name with the extension
    // kept: on a newer device "F0:HOB7PREF.DAT" becomes "F0:KQWMPREF.DAT". If the backup already
    // holds preferences of this generation those win, as both would end up under the same kind of
    // name.
    if (StartsWith(file, other.preferences)) {
        if (backupHasRecord(std::string(drive) + own.preferences)) return std::nullopt;
        const size_t dot = file.rfind('.');
        return std::string(path.substr(0, path.size() - file.size())) + own.preferences +
               std::string(dot == std::string_view::npos ? std::string_view() : file.substr(dot));
    }
    return std::string(path);
}

bool PatchBoxIndexName(std::string_view path, std::vector<uint8_t>& data, bool older) {
    for (const BoxFile& box : kBoxFiles) {
        if (!StartsWith(path, box.path)) continue;
        const std::string_view from = older ? box.newer : box.older;
        const std::string_view to = older ? box.older : box.newer;
        // The limit may exceed a short file, so the search is held to the bytes that exist.
        const size_t region = std::min(box.limit, data.size());
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), region);
        const size_t at = bytes.find(from);
        // A file that comes from the same generation already has the right name; the other one is
        // not found and the data stays as it is.
        if (at == std::string_view::npos) return false;
        std::memcpy(data.data() + at, to.data(), to.size());
        return true;
    }
    return false;
}

// ---- The engine ----

std::string ChosenMemoryDrive() {
    // Only the setting "Card", in any case, selects F1:. A missing or different value means F0:.
    return strcasecmp(ReadSetting("PDA", "Memory", "").c_str(), "Card") == 0 ? "F1:" : "F0:";
}

// Waiting goes through pause_, so the delays can be replaced without touching the steps that use
// them.
CBackupRestoreEngine::CBackupRestoreEngine() : drive_(ChosenMemoryDrive()), pause_([](DWORD ms) { win::Sleep(ms); }) {}

// A std::thread destroyed while still joinable ends the program, so the wait thread is joined
// first.
CBackupRestoreEngine::~CBackupRestoreEngine() { StopWaitThread(); }

uint16_t CBackupRestoreEngine::MapLinkError() { return MapLinkErrorCode(NTXCGetLastError()); }

// Needs mode_ to be set. A failure after the port has been opened calls CloseLink here, so the
// caller returns without closing again.
uint16_t CBackupRestoreEngine::OpenLink() {
    if (win::FindWindow(BackupText(btext::kManagerWindowClass).c_str(), nullptr) ||
        win::FindWindow(nullptr, BackupText(btext::kReceiveWindow).c_str()) ||
        win::FindWindow(nullptr, BackupText(btext::kSendWindow).c_str())) {
        return BR_LINK_BUSY;
    }
    // Noted before the port is opened, because afterwards it could no longer be told whether a
    // connection existed earlier. CloseLink uses it to decide whether the connection may be left
    // standing.
    linkOpenedHere_ = (NTXCGetStatus() & NTXC_STATUS_CONNECTED) ? 0 : 1;
    const std::optional<std::string> port = BuildPortText(ReadSetting("CMA", "name", "IrDA"),
                                                          ReadSetting("CMA", "dev", "COM4"),
                                                          ReadSetting("CMA", "params", ""));
    const bool infrared = ReadSetting("CMA", "medium", "IRCOM") == "IRCOM";
    // The port text is tested first, so a setting that gives none never reaches the link.
    if (!port || NTXCOpenPort(port->c_str(), infrared ? 1 : 0) != 1) return BR_PORT;

    const std::string title = BackupText(mode_ == 1 ? btext::kBackupStatus : btext::kRestoreStatus);
    if (StartStatusDlg(title.c_str(), win::TRUE, win::FALSE, nullptr, nullptr, nullptr) != RRET_SUCCESS) {
        CloseLink();
        return BR_PORT;
    }
    if (SetAVIDirection(mode_ == 1 ? RAVI_RIGHT_TO_LEFT : RAVI_LEFT_TO_RIGHT) != RRET_SUCCESS) {
        Trace("SetAVIDirection Failed\n");
        CloseLink();
        return BR_PORT;
    }
    return BR_OK;
}

void CBackupRestoreEngine::CloseLink() {
    ClearAppPath();
    EndStatusDlg();
    // The wait thread uses the link, so it must have ended before the connection and the port are
    // closed. The join can take as long as a wait already begun, up to three seconds.
    StopWaitThread();
    // The link stays open when three things hold together: the auto-detect window exists, the link
    // reports an error code, and the connection was there before OpenLink.
    if (win::FindWindow(kAutoDetectClass, nullptr) && NTXCGetErrorCode() != 0 && linkOpenedHere_ != 1) return;
    NTXCCloseConnection(0, "");
    NTXCClosePort();
}

// Runs on the wait thread and reports through waitState_: 1 for a connection, 2 for giving up. The
// bounded wait lets it notice a cleared keepWaiting_ after three seconds at the latest, provided
// the link keeps to that time.
void CBackupRestoreEngine::ConnectionWaitProc() {
    while (keepWaiting_.load() == 1) {
        _tagTXCCONNECTINFO info{};
        if (NTXCWaitConnection(kConnectionWaitMs, &info) == 1) {
            waitState_ = 1;
            return;
        }
        // Without a port no wait can succeed.
        if (!(NTXCGetStatus() & NTXC_STATUS_PORT_OPEN)) break;
    }
    waitState_ = 2;
}

// May be called repeatedly, as a joined thread is no longer joinable. It must not be called from
// the wait thread, which cannot join itself.
void CBackupRestoreEngine::StopWaitThread() {
    keepWaiting_ = 0;
    if (waitThread_.joinable()) waitThread_.join();
}

// Returns BR_OK with the wait thread ended, or the cancel code of the current mode after
// CloseLink. Callers must not close the link again in the second case.
uint16_t CBackupRestoreEngine::WaitForDevice() {
    waitState_ = 0;
    if (win::FindWindow(kAutoDetectClass, nullptr)) {
        // With the auto-detect window present no thread of our own waits; the loop just watches
        // the status. As keepWaiting_ is 0 the first cancel gives up at once.
        keepWaiting_ = 0;
    } else {
        keepWaiting_ = 1;
        // Assigning over a thread that is still joinable would end the program. This holds because
        // WaitForDevice and CloseLink both join before an operation ends.
        waitThread_ = std::thread([this] { ConnectionWaitProc(); });
    }
    const std::string line2 = BackupText(btext::kWaitingLine2), line3 = BackupText(btext::kWaitingLine3);
    UpdateStatusInfo(nullptr, line2.c_str(), line3.c_str(), nullptr);
    const uint16_t cancelled = mode_ == 1 ? BR_BACKUP_CANCELLED : BR_RESTORE_CANCELLED;
    for (;;) {
        // Looked at before the cancel and the thread's state, so a connection that has just been
        // made wins over both.
        if (NTXCGetStatus() & NTXC_STATUS_CONNECTED) break;
        if (waitState_.load() == 2) {
            CloseLink();
            return cancelled;
        }
        if (IsTranferAborted()) {
            // The first cancel lets the wait thread end after its current
            // wait; the next one gives up.
            if (keepWaiting_.load() == 1) {
                keepWaiting_ = 0;
            } else {
                CloseLink();
                return cancelled;
            }
        }
        // A restore writes the waiting lines anew at each poll, every 100 ms; a backup leaves the
        // ones set before the loop.
        if (mode_ == 0) UpdateStatusInfo(nullptr, line2.c_str(), line3.c_str(), nullptr);
        Pause(mode_ == 1 ? kBackupPollMs : kRestorePollMs);
    }
    // The wait thread has seen the connection, or is about to.
    StopWaitThread();
    return BR_OK;
}

uint16_t CBackupRestoreEngine::UnlockDevice() {
    // A connection lost since the wait is reported as a cancel, not as a link error.
    if (!(NTXCGetStatus() & NTXC_STATUS_CONNECTED)) return mode_ == 1 ? BR_BACKUP_CANCELLED : BR_RESTORE_CANCELLED;
    // When no value is stored the device is asked with an empty password. The local copy is
    // overwritten after the call.
    std::string password =
        plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, (std::string(kSuiteKey) + "\\DORWSSAP").c_str(), "2")
            .value_or("");
    const int unlocked = NTXCUnlockTerm(password.c_str(), static_cast<DWORD>(password.size()));
    std::fill(password.begin(), password.end(), '\0');
    return unlocked == 1 ? uint16_t{BR_OK} : MapLinkError();
}

// Must run before any name rule, since olderGeneration_ is set here. The checks go from the system
// information to the drive and then to a file on it, and the first failure decides the result.
uint16_t CBackupRestoreEngine::CheckDevice() {
    _tagTXCSYSINFO info{};
    // The structure states its own size, which has to be filled in before the call.
    info.dwSize = sizeof info;
    if (NTXCGetSystemInfo(&info) != 1) return BR_NO_MEMORY;
    olderGeneration_ = info.dwLinkVersion == 1 ? 1 : 0;

    char drives[30] = {};
    if (NTXCGetDriveList(drives, sizeof drives) != 1) return MapLinkError();
    // The drive must occur in the returned list. strnlen keeps the scan inside the buffer should
    // the list fill it without a zero.
    if (std::string(drives, strnlen(drives, sizeof drives)).find(drive_) == std::string::npos) return BR_NO_DRIVE;

    PrivateHeap heap;
    if (!heap) return BR_NO_MEMORY;
    win::BYTE* data = nullptr;
    DWORD size = 0;
    // The contents are not looked at: being able to read this file is the test. The bytes go away
    // with the heap.
    const std::string check = drive_ + Of(olderGeneration_).memoryCheck;
    if (NTXCGetFile(check.c_str(), heap.get(), &data, &size) != 1)
        return mode_ == 1 ? BR_BACKUP_MEMORY_CHECK : BR_RESTORE_MEMORY_CHECK;
    return BR_OK;
}

// ---- The worker ----

// Marks the transfer of files, where a cancel breaks the exchange under
// way; the mark is gone before the link is closed, so that the closing
// exchanges are never broken.
class CBackupRestoreEngine::TransferGuard {
public:
    explicit TransferGuard(CBackupRestoreEngine& engine) : engine_(engine) { Set(true); }
    ~TransferGuard() { Set(false); }
    TransferGuard(const TransferGuard&) = delete;
    TransferGuard& operator=(const TransferGuard&) = delete;

private:
    // Taking the same lock as BreakIfCancelled means that clearing the mark waits for a break in
    // progress, and none can follow it.
    void Set(bool on) {
        std::lock_guard lock(engine_.breakLock_);
        engine_.breakable_ = on;
    }
    CBackupRestoreEngine& engine_;
};

void CBackupRestoreEngine::BreakIfCancelled() {
    if (!IsTranferAborted()) return;
    // A break that lands between two exchanges is not kept by the link, so
    // it is repeated while the transfer goes on.
    std::lock_guard lock(breakLock_);
    // Called with the lock held, so the transfer cannot leave its guarded part between the test
    // and the break.
    if (breakable_) NTXCBreak();
}

// Runs the operation on a thread of its own and returns its result, while this thread keeps the
// dialogs alive. It must not return before the worker has ended, because job and the operation
// live on the callers' stacks.
uint16_t CBackupRestoreEngine::RunOnWorker(const std::function<uint16_t()>& operation) {
    struct Job {
        const std::function<uint16_t()>* operation;
        uint16_t result = BR_OK;
    } job{&operation};
    const win::HANDLE worker = win::CreateThread(
        nullptr, 0,
        [](win::LPVOID p) -> DWORD {
            Job& j = *static_cast<Job*>(p);
            j.result = (*j.operation)();
            return 0;
        },
        &job, 0, nullptr);
    if (!worker) return operation();  // no thread to spare: the old way, on this one
    // Wakes for input, after 20 ms, or when the worker ends. The timeout makes sure that a cancel
    // is looked at even when no event arrives.
    while (win::MsgWaitForMultipleObjects(1, &worker, win::FALSE, kServeMs, win::QS_ALLINPUT) !=
           win::WAIT_OBJECT_0) {
        plat::ui::PumpEvents();
        BreakIfCancelled();
        // A quit stays in the queue for the caller's loop: wait without it.
        if (plat::MessageQueueHasInput() && win::WaitForSingleObject(worker, kServeMs) == win::WAIT_OBJECT_0) break;
    }
    win::CloseHandle(worker);
    // Read after the worker has ended, so the result needs no lock.
    return job.result;
}

uint16_t CBackupRestoreEngine::Backup(const char* path, const char* password) {
    // The lambda captures by reference, which holds because RunOnWorker returns after the
    // operation is over.
    return RunOnWorker([&] { return BackupNow(path, password); });
}

uint16_t CBackupRestoreEngine::Restore(const char* path) {
    return RunOnWorker([&] { return RestoreNow(path); });
}

// ---- The operations ----

uint16_t CBackupRestoreEngine::BackupNow(const char* path, const char* password) {
    mode_ = 1;
    uint16_t rc = OpenLink();
    if (rc != BR_OK) return rc;
    // WaitForDevice has closed the link itself when it fails. From the unlocking on, failures run
    // down to the CloseLink at the end, and the remaining steps are skipped.
    if ((rc = WaitForDevice()) != BR_OK) return rc;
    rc = UnlockDevice();
    if (rc == BR_OK) rc = CheckDevice();
    if (rc == BR_OK) rc = TransferToFile(path, password ? password : "");
    CloseLink();
    return rc;
}

void CBackupRestoreEngine::ShowStep(unsigned textId) {
    const std::string line = BackupText(textId);
    UpdateStatusInfo(nullptr, line.c_str(), "", nullptr);
    // Keeps the line on the screen for a second before the animation starts and the step goes on.
    Pause(kStatusPauseMs);
    if (SetAVIMode(RAVI_PLAY) != RRET_SUCCESS) Trace("PlayAVI Failed\n");
}

// The list is allocated in the caller's heap and stays valid for as long as that heap does.
bool CBackupRestoreEngine::ListDeviceFiles(win::HANDLE heap, _tagTXCFILEINFO** files, DWORD* count) {
    ShowStep(btext::kGettingFileList);
    const std::string pattern = drive_ + "*.*";
    return NTXCGetFileList(pattern.c_str(), heap, files, count) == 1;
}

// Writes the table of records first and the contents afterwards in the same order, since the
// backup file requires both. Any early return destroys the writer, which removes the unfinished
// file and leaves an earlier backup alone.
uint16_t CBackupRestoreEngine::TransferToFile(const char* path, const char* password) {
    BackupFileWriter out;  // removes the file unless it is finished
    if (!out.Create(path)) return BR_CANNOT_CREATE_BACKUP;
    PrivateHeap listHeap;
    if (!listHeap) return BR_NO_MEMORY;

    _tagTXCFILEINFO* files = nullptr;
    DWORD count = 0;
    if (!ListDeviceFiles(listHeap.get(), &files, &count)) return MapLinkError();

    // Holds exactly the files that were given to AddRecord, in that order; the loop below follows
    // it so that contents and records match.
    std::vector<BackupRecord> taken;
    for (DWORD i = 0; i < count; ++i) {
        const _tagTXCFILEINFO& f = files[i];
        BackupRecord r;
        // A name may fill its field without a closing zero, so the length is bounded by the field.
        r.path.assign(f.szName, strnlen(f.szName, sizeof f.szName));
        r.size = f.dwFileSize;
        r.attribute = f.bAttribute;
        // A folder has no contents to copy.
        if ((r.attribute & 0x10) || !TakeForBackup(r.path, drive_, olderGeneration_)) continue;
        if (!out.AddRecord(r)) return BR_BACKUP_WRITE;
        taken.push_back(std::move(r));
    }

    PrivateHeap dataHeap;
    if (!dataHeap) return BR_NO_MEMORY;
    const std::string line1 = BackupText(btext::kReceiving);
    const std::string start = BackupText(btext::kFile) + "\t  ";
    const std::string bytesFormat = BackupText(btext::kBytesReceived);
    uint64_t bytes = 0;
    tagRPROGRESSINFO progress{static_cast<int>(taken.size()), 0};
    UpdateStatusInfo(line1.c_str(), nullptr, FormatText(bytesFormat, {Number(bytes)}).c_str(), &progress);
    if (SetAVIMode(RAVI_PLAY) != RRET_SUCCESS) Trace("PlayAVI Failed\n");

    // Set after the list has been fetched, so a cancel breaks file exchanges but not the listing.
    // It is cleared on leaving this method, before BackupNow closes the link.
    const TransferGuard breakable(*this);
    for (size_t i = 0; i < taken.size(); ++i) {
        const BackupRecord& r = taken[i];
        progress.current = static_cast<int>(i + 1);
        if (IsTranferAborted()) return BR_BACKUP_CANCELLED;
        UpdateStatusInfo(nullptr, FileLine(start, i + 1, taken.size(), r.path).c_str(), nullptr, &progress);
        win::BYTE* data = nullptr;
        DWORD size = 0;
        // A cancel breaks the read; that is the user's cancel, not a fault.
        if (NTXCGetFile(r.path.c_str(), dataHeap.get(), &data, &size) != 1)
            return IsTranferAborted() ? uint16_t{BR_BACKUP_CANCELLED} : MapLinkError();
        // A file that changed since the list was taken would not match its record.
        if (size != r.size) return BR_DEVICE_WRITE;
        if (IsTranferAborted()) return BR_BACKUP_CANCELLED;
        const bool written = out.AddData(data, size);
        // Freed on each pass, before the result is tested, so the heap does not grow with the
        // total size of the backup.
        win::HeapFree(dataHeap.get(), 0, data);
        if (!written) return BR_BACKUP_WRITE;
        bytes += size;
        if (IsTranferAborted()) return BR_BACKUP_CANCELLED;
        UpdateStatusInfo(nullptr, nullptr, FormatText(bytesFormat, {Number(bytes)}).c_str(), &progress);
    }
    // The last point of failure: the header is written and the file gets its real name here.
    return out.Finish(password) ? BR_OK : BR_BACKUP_WRITE;
}

uint16_t CBackupRestoreEngine::RestoreNow(const char* path) {
    mode_ = 0;
    // Reset before the first possible return, so that the note about a partly restored device
    // refers to this run.
    deviceChanged_ = false;
    BackupFileReader in;
    if (!in.Open(path)) return BR_CANNOT_OPEN_BACKUP;
    // The whole file is checked before the device is asked for anything.
    switch (in.ReadIndex(drive_)) {
    case BackupFileReader::Index::Ok: break;
    // The reader reports the drive that was not asked for, so with F0: chosen the file comes from
    // the card.
    case BackupFileReader::Index::OtherDrive: return drive_ == "F0:" ? BR_CARD_MEMORY_BACKUP : BR_MAIN_MEMORY_BACKUP;
    default: return BR_NOT_A_BACKUP;
    }
    uint16_t rc = OpenLink();
    if (rc != BR_OK) return rc;
    if ((rc = WaitForDevice()) != BR_OK) return rc;
    // The pauses surround the unlocking and happen even when it fails; the result is looked at
    // after the second one.
    Pause(kUnlockPauseMs);
    rc = UnlockDevice();
    Pause(kUnlockPauseMs);
    if (rc == BR_OK) rc = CheckDevice();
    if (rc == BR_OK) rc = TransferToDevice(in);
    in.Close();
    CloseLink();
    return rc;
}

// Sends the records in file order. Files already sent stay on the device after a cancel or
// failure, which is what deviceChanged_ tells the caller.
uint16_t CBackupRestoreEngine::TransferToDevice(BackupFileReader& in) {
    PrivateHeap heap;
    if (!heap) return BR_NO_MEMORY;
    _tagTXCFILEINFO* files = nullptr;
    DWORD count = 0;
    if (!ListDeviceFiles(heap.get(), &files, &count)) return MapLinkError();
    ShowStep(btext::kDeleting);  // the list itself is not used

    const std::vector<BackupRecord>& records = in.Records();
    const std::string line1 = BackupText(btext::kSending);
    const std::string start = BackupText(btext::kFile) + "  ";
    const std::string bytesFormat = BackupText(btext::kBytesSent);
    uint64_t bytes = 0;
    tagRPROGRESSINFO progress{static_cast<int>(records.size()), 0};
    UpdateStatusInfo(line1.c_str(), nullptr, FormatText(bytesFormat, {Number(bytes)}).c_str(), &progress);

    // Gives the name rule a view of the index without making it depend on the reader.
    const auto hasRecord = [&in](std::string_view prefix) { return in.BackupHasRecord(prefix); };
    std::vector<uint8_t> data;
    const TransferGuard breakable(*this);
    for (size_t i = 0; i < records.size(); ++i) {
        const BackupRecord& r = records[i];
        if (IsTranferAborted()) return BR_RESTORE_CANCELLED;
        progress.current = static_cast<int>(i + 1);
        UpdateStatusInfo(nullptr, FileLine(start, i + 1, records.size(), r.path).c_str(), nullptr, &progress);
        // Read before it is decided whether the file is sent: the reader goes strictly forward,
        // and skipping this for a file that is left out would give the next record the wrong
        // bytes.
        if (!in.ReadData(data)) return BR_BACKUP_READ;
        if (IsTranferAborted()) return BR_RESTORE_CANCELLED;
        if (const std::optional<std::string> target = MapRestoreName(r.path, drive_, olderGeneration_, hasRecord)) {
            // Goes by the target name and the receiving generation. A file without an index name
            // to change is sent as it was read.
            PatchBoxIndexName(*target, data, olderGeneration_);
            // Set before the write, because a write that fails has already been asked of the
            // device; the message then errs on the side of mentioning a change.
            deviceChanged_ = true;
            // A write broken by the cancel leaves the device's file as it was.
            if (NTXCPutFile(target->c_str(), r.attribute, data.data(), static_cast<DWORD>(data.size())) != 1)
                return IsTranferAborted() ? BR_RESTORE_CANCELLED : BR_DEVICE_WRITE;
            // Counts what was sent, so files left out do not add to it, though the progress bar
            // still moves on for them.
            bytes += data.size();
        }
        if (IsTranferAborted()) return BR_RESTORE_CANCELLED;
        UpdateStatusInfo(nullptr, nullptr, FormatText(bytesFormat, {Number(bytes)}).c_str(), &progress);
    }
    return BR_OK;
}
