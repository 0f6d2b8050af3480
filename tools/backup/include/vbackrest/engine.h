// The backup and restore engine: copies every file of one memory of the
// handheld (main "F0:" or card "F1:", as the registry value PDA\Memory
// chooses) into a backup file, and back. It speaks to the device through
// the link class it derives from, shows its progress in the transfer
// status dialog, and lets the user cancel there.
//
// One operation per engine run: open the link, wait for the device (on a
// wait thread, unless the auto-detect program holds the connection),
// unlock it with the device password kept in the registry, check the
// device, transfer, close the link. Every failure closes the link again,
// except a refusal because another program holds it (26).
//
// A backup file exists only when the backup succeeded. A restore reads and
// checks the whole backup file before it contacts the device, so a damaged
// file leaves the device untouched.
//
// The operation runs on a worker thread of its own; the calling thread
// meanwhile answers the messages sent to its windows and, once the user
// has cancelled during the transfer, breaks the exchange under way, so
// that a large file stops at once rather than at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ntethix/ntethix.h"
#include "vbackrest/backup_file.h"

// Results of Backup and Restore.
enum BackupResult : uint16_t {
    BR_OK = 0,
    BR_BACKUP_CANCELLED = 6,       // by the user, or the device never connected
    BR_WRONG_PASSWORD = 12,        // the device refused its password
    BR_RESTORE_CANCELLED = 15,     // by the user, or the device never connected; a broken exchange
    BR_CANNOT_OPEN_BACKUP = 16,    // the file to restore from
    BR_NO_MEMORY = 17,             // also: the device's system information cannot be read
    BR_CANNOT_CREATE_BACKUP = 18,  // the backup file
    BR_BACKUP_READ = 19,           // a file's data, read from a backup file found whole before
    BR_DEVICE_WRITE = 21,          // writing to the device; link errors not otherwise listed
    BR_BACKUP_WRITE = 22,          // writing the backup file; the device is full
    BR_PORT = 23,                  // the port, or the status dialog
    BR_BACKUP_MEMORY_CHECK = 24,   // the device's memory check file cannot be read
    BR_RESTORE_MEMORY_CHECK = 25,
    BR_LINK_BUSY = 26,             // another program of the suite holds the link
    BR_NO_DRIVE = 27,              // the memory drive is not on the device
    // Not a whole backup file of the memory restored: its header, a record,
    // the data or their checksum is damaged, or a record names another
    // drive or a file the device refuses. The check's own code.
    BR_NOT_A_BACKUP = BACKUP_CHECK_NOT_BACKUP,
    // A whole backup file of the other memory: the check's own codes.
    BR_CARD_MEMORY_BACKUP = BACKUP_CHECK_CARD_MEMORY,  // card memory's, while main memory is restored
    BR_MAIN_MEMORY_BACKUP = BACKUP_CHECK_MAIN_MEMORY,  // main memory's, while card memory is restored
};

// The memory the user chose (the registry value PDA\Memory): "F1:" for
// "Card" in any letter case, else "F0:".
std::string ChosenMemoryDrive();

// The registry key of the suite's settings (HKEY_LOCAL_MACHINE).
constexpr const char* kSuiteKey = "SOFTWARE\\Quen Software\\Pelk\\3.0";

// The port text for the link settings (the registry's CMA values name,
// dev, params); nullopt when it would be longer than 79 characters.
std::optional<std::string> BuildPortText(std::string_view name, std::string_view dev, std::string_view params);

// The result for a link error after a failed link call. An error the
// table does not know is a device failure (21), never a success.
uint16_t MapLinkErrorCode(win::DWORD linkError);

// Whether a device file goes into the backup: not the model's own files
// (the model prefix, except its preferences) and never "VPCA" files.
bool TakeForBackup(std::string_view path, std::string_view drive, bool olderGeneration);

// Where a backed-up file goes on the device: skipped (nullopt), or the
// path to write, which renames a preferences file of the other device
// generation unless the backup holds this generation's own.
std::optional<std::string> MapRestoreName(std::string_view path, std::string_view drive, bool olderGeneration,
                                          const std::function<bool(std::string_view prefix)>& backupHasRecord);

// In the six main-memory box files, the first name of the other
// generation's index file near the start is changed to this generation's.
// True when the data changed.
bool PatchBoxIndexName(std::string_view path, std::vector<uint8_t>& data, bool olderGeneration);

class CBackupRestoreEngine : public CNTETHIXApp {
public:
    CBackupRestoreEngine();
    ~CBackupRestoreEngine() override;

    uint16_t Backup(const char* path, const char* password);
    // The password of a locked file is the caller's to check beforehand.
    uint16_t Restore(const char* path);

    // "F0:" or "F1:".
    const std::string& MemoryDrive() const { return drive_; }

    // Whether the last restore began writing to the device: after a failed
    // or cancelled restore the device then holds part of the backup.
    bool DeviceChanged() const { return deviceChanged_.load(); }

    // The engine's pauses (between polls, around the unlock, after status
    // lines) go through this; tests shorten them.
    void SetPause(std::function<void(win::DWORD ms)> pause) { pause_ = std::move(pause); }

protected:
    // The result for the link's last error.
    uint16_t MapLinkError();

private:
    // Runs an operation on a worker thread and waits for its result,
    // serving the calling thread's messages and breaking a transfer that
    // the user cancelled.
    uint16_t RunOnWorker(const std::function<uint16_t()>& operation);
    uint16_t BackupNow(const char* path, const char* password);
    uint16_t RestoreNow(const char* path);
    // While a transfer guard lives, a cancel breaks the running exchange.
    class TransferGuard;
    void BreakIfCancelled();

    uint16_t OpenLink();
    void CloseLink();
    // After OpenLink: 0 once the device is connected, else the result (the
    // link is closed then).
    uint16_t WaitForDevice();
    void ConnectionWaitProc();
    void StopWaitThread();
    // 0 when unlocked, else the result.
    uint16_t UnlockDevice();
    uint16_t CheckDevice();
    // Shows a step on the status dialog's second line and lets it be seen.
    void ShowStep(unsigned textId);
    // The memory drive's files, after showing that step.
    bool ListDeviceFiles(win::HANDLE heap, _tagTXCFILEINFO** files, win::DWORD* count);
    uint16_t TransferToFile(const char* path, const char* password);
    uint16_t TransferToDevice(BackupFileReader& in);
    void Pause(win::DWORD ms) { pause_(ms); }

    int mode_ = 0;  // 1 backup, 0 restore
    std::string drive_;
    std::atomic<uint8_t> waitState_{0};     // 0 waiting, 1 connected, 2 stopped without a connection
    std::atomic<uint16_t> keepWaiting_{0};  // 1 while the wait thread is to keep waiting
    std::atomic<bool> deviceChanged_{false};
    int linkOpenedHere_ = 0;
    uint8_t olderGeneration_ = 0;
    std::thread waitThread_;
    std::function<void(win::DWORD)> pause_;
    std::mutex breakLock_;
    bool breakable_ = false;  // under breakLock_
};
