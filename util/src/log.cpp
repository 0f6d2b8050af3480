// The trace log writer.
#include "qsutil/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "internal.h"
#include "plat/clock.h"
#include "qsutil/settings.h"
#include "win/debug.h"
#include "win/files.h"

extern "C" {
// TraceAt tests this flag first and then the writer pointer, which stays null until EnableLog or
// DisableLog is called.
std::atomic<int> g_bEnableLog{0};
std::atomic<PFNQSLOG> g_pfnLog{nullptr};
}

namespace {

// Lines with a higher level are dropped: at 5, level 5 is written and level 6 is not.
std::atomic<int> g_verboseLevel{5};
std::atomic<int> g_invert{1};

// The open log file; null while closed. Each line is written whole under
// the lock.
std::mutex g_fileMutex;
FILE* g_file = nullptr;

// Takes the file lock itself, so it must be called before a caller locks the same non-recursive
// mutex.
bool IsOpen() {
    std::lock_guard lock(g_fileMutex);
    return g_file != nullptr;
}

// A name used as it stands when it holds a drive or folder (OpenLogEx),
// else joined with the log folder.
std::string Place(const CString& folder, const char* name, bool keepFolder) {
    if (keepFolder) {
        CString dir, file;
        if (GetDirANDFilename(name, dir, file) == RRET_SUCCESS && !dir.IsEmpty()) return name;
    }
    CString path;
    JoinDirANDFilename(folder, name ? name : "", path);
    return path.GetString();
}

RRETURNCODE Open(const char* logName, const char* backupName, bool keepFolder) {
    if (!g_bEnableLog) return qsutil::Fail(QERR_LOG_NOT_ENABLED);
    if (IsOpen()) return RRET_SUCCESS;
    CString folder;
    if (GetAppPath(folder) != RRET_SUCCESS) GetDesktopFolder(folder);
    const std::string logPath = Place(folder, logName, keepFolder);
    std::lock_guard lock(g_fileMutex);
    // Another thread may have opened the log since the first test, which ran without holding the
    // lock up to here; opening again would lose that stream.
    if (g_file) return RRET_SUCCESS;
    // The old log is copied before "wt" empties it. FALSE lets the copy replace an earlier backup,
    // and a failed copy does not stop the new log from opening.
    if (backupName && win::_access(logPath.c_str(), 0) == 0) {
        win::CopyFile(logPath.c_str(), Place(folder, backupName, keepFolder).c_str(), win::FALSE);
    }
    g_file = win::OpenCrtFile(logPath.c_str(), "wt");
    if (!g_file) return qsutil::Fail(QERR_LOG_CREATE);
    return RRET_SUCCESS;
}

std::string TimeText() {
    std::tm local{};
    plat::LocalTime(plat::UnixTime(), local);
    char text[16];
    // Minutes and seconds without the hour: 14:05:09 gives "05:09 ".
    std::snprintf(text, sizeof text, "%02d:%02d ", local.tm_min % 100, local.tm_sec % 100);
    return text;
}

}  // namespace

RRETURNCODE EnableLog() {
    // The writer is set before the flag, so a thread that sees logging enabled also finds a
    // writer.
    g_pfnLog = &WriteLog;
    g_bEnableLog = 1;
    return RRET_SUCCESS;
}

RRETURNCODE DisableLog() {
    g_pfnLog = &WriteLog;
    g_bEnableLog = 0;
    return RRET_SUCCESS;
}

RRETURNCODE SetVerboseLevel(int level) {
    g_verboseLevel = level;
    return RRET_SUCCESS;
}

RRETURNCODE EncryptLog(int on) {
    // Read again for each line, so a change affects the lines that follow and not those already in
    // the file.
    g_invert = on;
    return RRET_SUCCESS;
}

int IsLogEnabled() { return g_bEnableLog; }

RRETURNCODE OpenLog(const char* logName, const char* backupName) { return Open(logName, backupName, false); }

RRETURNCODE OpenLogEx(const char* logName, const char* backupName) {
    if (!logName) return qsutil::Fail(QERR_LOG_NOT_ENABLED);
    return Open(logName, backupName, true);
}

RRETURNCODE CloseLog() {
    std::lock_guard lock(g_fileMutex);
    if (!g_file) return RRET_SUCCESS;
    // The stream is gone after fclose whatever it reports, so it is never
    // used again.
    const int rc = std::fclose(g_file);
    g_file = nullptr;
    if (rc != 0) return qsutil::Fail(QERR_LOG_CLOSE);
    return RRET_SUCCESS;
}

void WriteLog(int level, const char* format, ...) {
    // This comes before the format check, so an empty format shows its box only for a line that
    // would be written.
    if (level > g_verboseLevel || !IsOpen()) return;
    if (!format || !*format) {
        qsutil::InvalidLogMessage();
        return;
    }
    CString formatted;
    va_list args;
    va_start(args, format);
    formatted.FormatV(format, args);
    va_end(args);
    std::string message(formatted.GetString(), static_cast<size_t>(formatted.GetLength()));
    if (message.find('\n') == std::string::npos) message += '\n';
    const std::string time = TimeText();
    // The debugger gets the line before the bytes are inverted, so it stays readable there.
    win::OutputDebugString(time.c_str());
    win::OutputDebugString(message.c_str());
    if (g_invert) {
        // Flips every bit of the message, its line end included: 'A' (0x41) is stored as 0xBE. The
        // time in front stays plain text.
        for (char& c : message) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    std::lock_guard lock(g_fileMutex);
    // CloseLog may have run while the line was being formatted, so the stream is tested again
    // under the lock.
    if (!g_file) return;
    const bool written = std::fwrite(time.data(), 1, time.size(), g_file) == time.size() &&
                         std::fwrite(message.data(), 1, message.size(), g_file) == message.size();
    // The flush is evaluated first, so it runs even after a short write, and it hands each line to
    // the system at once.
    if (std::fflush(g_file) != 0 || !written) SetLastQuenError(QERR_LOG_WRITE);
}
