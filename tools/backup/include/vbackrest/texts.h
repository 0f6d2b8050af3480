// The backup program's own texts, by number, in the user's language
// (Japanese for a Japanese locale, else English), as text in the active
// code page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Numbers of the texts the program uses.
namespace btext {
constexpr unsigned kBackup = 1, kRestore = 2, kBackupDone = 3, kBackupCancelled = 4, kPasswordMismatch = 6,
                   kPasswordEmpty = 7, kInvalidFile = 8, kInvalidPassword = 9, kCannotOpenFile = 10,
                   kRestoreDone = 11, kRestoreCancelled = 12, kBackupStatus = 13, kRestoreStatus = 14,
                   kCancel = 15, kLockFile = 17, kEnterPassword = 18, kConfirmPassword = 19, kFile = 20,
                   kBytesReceived = 21, kEnterFilePassword = 22, kFilter = 23, kRestoreConfirm = 25,
                   kReceiving = 27, kSending = 28, kOfTotal = 29, kBytesSent = 30, kPasswordTitle = 31,
                   kInvalidParameter = 32, kUnknownError = 38, kMainName = 39, kCardName = 43,
                   kWaitingLine2 = 46, kWaitingLine3 = 47, kReceiveWindow = 48, kSendWindow = 49,
                   kDeleting = 50, kGettingFileList = 63, kManagerWindowClass = 64, kPartlyRestored = 66,
                   kCardMemoryBackup = 67, kMainMemoryBackup = 68, kCaption = 57344;
}  // namespace btext

// The text of the number; empty when there is none.
std::string BackupText(unsigned id);

// Replaces, in order, each "%s" and "%d" of the format by the next of the
// arguments (nothing once they run out) and "%%" by "%"; every other
// character, other "%" sequences included, stays as it is. Safe for
// formats that come from outside.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);
