/*
 * Keeps a last error code for each thread, converts errno values to Win32 codes and supplies
 * English texts for a fixed set of codes. FormatMessage and SystemErrorText search the same table,
 * but the first fills a caller's buffer in the Win32 manner and the second returns a plain string.
 * The conversion only returns its code, so a caller that wants GetLastError to report it must pass
 * it to SetLastError.
 */
#include "win/errors.h"

#include <cerrno>
#include <cstring>

namespace win {

namespace {
// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

struct ErrorText {
    DWORD code;
    const char* text;
};

// System texts of the error numbers the suite shows to its users.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015, "The registry is corrupted."},
    {1016, "An I/O operation initiated by the registry failed unrecoverably."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1393, "The disk structure is corrupted and unreadable."},
    {1400, "Invalid window handle."},
    {1407, "Cannot find window class."},
    {1410, "Class already exists."},
    {1411, "Class does not exist."},
    {1460, "This operation returned because the timeout period expired."},
};
}  // namespace

// Reading does not clear the code; it stays until the thread sets another.
DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values share one code, so the result cannot be turned back into the original
// errno. Values not listed become ERROR_GEN_FAILURE, so a failure is not reported as success.
DWORD ErrnoToWin32(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_GEN_FAILURE;
    case ENODEV:
    case ENXIO: return ERROR_NOT_READY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // The table above has no text for 17, so SystemErrorText returns an empty string for it and
    // FormatMessage fails.
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    case ELOOP: return ERROR_CANTOPEN;
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
    }
}

// Supports only system messages copied into a buffer the caller provides. Inserts are not
// expanded, so the %1 in the text of code 193 is copied as it stands. A successful call leaves the
// last error unchanged.
DWORD FormatMessage(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto& entry : kErrorTexts) {
        if (entry.code != messageId) continue;
        const size_t len = std::strlen(entry.text) + 2;  // with CR LF
        // The terminator needs room too, though the returned length leaves it out. Code 5, "Access
        // is denied.", has 17 characters, so len is 19 and the buffer must hold at least 20. A
        // smaller one is left untouched.
        if (len + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, entry.text, len - 2);
        buffer[len - 2] = '\r';
        buffer[len - 1] = '\n';
        buffer[len] = '\0';
        return static_cast<DWORD>(len);
    }
    // Reached when no entry has the code; the buffer has not been written.
    SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
    return 0;
}

// The same texts without the CR LF that FormatMessage appends, and without touching the last
// error. An unknown code gives an empty string, so callers need a fallback of their own.
std::string SystemErrorText(DWORD messageId) {
    for (const auto& entry : kErrorTexts)
        if (entry.code == messageId) return entry.text;
    return {};
}

}  // namespace win
