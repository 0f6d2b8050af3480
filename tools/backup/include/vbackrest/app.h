// The backup program VBackRest: runs one backup or one restore of the
// handheld's memory and ends.
//
//   VBackRest B [path]    backup, into path or a file the user chooses
//   VBackRest R [path]    restore, from path or a file the user chooses
//
// The first character chooses ("B", "b", "R", "r"), the second is skipped,
// the rest is the path (a path in quotes loses them). It keeps a 1x1 owner
// window of class "Quen VVX MainWindow" while it runs and does not start
// while another window of that class exists. The result is shown in a
// message box.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "win/types.h"

class CBackupRestoreEngine;

constexpr const char* kMainWindowClass = "Quen VVX MainWindow";

// The message of a result (an engine result, or a backup file check's 100
// or 103) and its icon: exclamation for a cancel, stop for the others.
// After a restore that ended once it had begun writing to the device, the
// message adds that the device is only partly restored.
std::string ResultMessage(int result, const std::string& path, bool partlyRestored = false);
win::UINT ResultIcon(int result);

class CBackupRestoreApp {
public:
    // Exit statuses besides the results.
    static constexpr int kDone = 0;
    static constexpr int kNotRun = 1;  // cancelled by the user, or the program could not start

    CBackupRestoreApp();
    ~CBackupRestoreApp();

    // A test runs the program with an engine of its own.
    void SetEngine(std::unique_ptr<CBackupRestoreEngine> engine);

    // Runs the program for its command line (the text after the program's
    // name). Returns kDone after a successful operation, kNotRun, or the
    // result that was shown.
    int InitInstance(std::string_view commandLine);

private:
    int Run(char operation, const std::string& path, const std::string& title);

    std::unique_ptr<CBackupRestoreEngine> engine_;
    win::HWND window_ = nullptr;
    std::string password_;
};
