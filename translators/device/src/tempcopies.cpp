#include "vtrans/tempcopies.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plat/paths.h"
#include "qsutil/settings.h"
#include "win/errors.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

#include "trace.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kLibraryFolder[] = "VTRANS";
constexpr const char kRunPrefix[] = "Run";
constexpr const char kLockEnding[] = ".lck";
constexpr size_t kRunDigits = 8;
constexpr int kTries = 64;

// "<temp>\VTRANS", or empty when the temporary folder is not set.
std::string LibraryFolder() {
    CString temp;
    if (GetQuenTempPath(temp) != RRET_SUCCESS || temp.IsEmpty()) return {};
    std::string folder = temp.GetString();
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + kLibraryFolder;
}

// Whether a name is a run folder's name ("Run" and eight hexadecimal digits).
bool IsRunName(const std::string& name) {
    if (name.size() != sizeof(kRunPrefix) - 1 + kRunDigits || name.compare(0, sizeof(kRunPrefix) - 1, kRunPrefix) != 0)
        return false;
    for (size_t i = sizeof(kRunPrefix) - 1; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The lock of a run folder, taken without sharing; null when another
// opening holds it or it cannot be had.
win::HANDLE TakeLock(const std::string& path, win::DWORD disposition) {
    win::HANDLE lock = win::CreateFile(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, disposition,
                                       win::FILE_ATTRIBUTE_NORMAL, nullptr);
    return lock == win::INVALID_HANDLE_VALUE ? nullptr : lock;
}

void RemoveTree(const std::string& folder) {
    std::error_code error;
    fs::remove_all(plat::HostPath(folder), error);
    if (error) VTRACE(1, "CVTempCopies : cannot remove %s\n", folder.c_str());
}

}  // namespace

bool MakeVTempFile(const char* folder, const char* extension, CString& path) {
    for (int tries = 0; tries < kTries; ++tries) {
        char reserved[win::_MAX_PATH] = {};
        if (win::GetTempFileName(folder, "Tmp", 0, reserved) == 0) return false;
        // The reservation goes first: a name that differs from it only in
        // letter case would otherwise find it.
        win::DeleteFile(reserved);
        std::string name = reserved;
        name.resize(name.size() - 4);
        name += extension ? extension : "";
        win::HANDLE file = win::CreateFile(name.c_str(), win::GENERIC_WRITE,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::CREATE_NEW,
                                           win::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != win::INVALID_HANDLE_VALUE) {
            win::CloseHandle(file);
            path = name.c_str();
            return true;
        }
        if (win::GetLastError() != win::ERROR_FILE_EXISTS) return false;
    }
    return false;
}

CVTempCopies::~CVTempCopies() {
    if (!m_lock) return;
    // The folder goes before its lock, so that no one takes it for a
    // leftover while it is still there.
    RemoveTree(m_folder);
    win::DeleteFile(m_lockPath.c_str());
    win::CloseHandle(m_lock);
}

bool CVTempCopies::Open() {
    const std::string library = LibraryFolder();
    if (library.empty()) return false;
    win::CreateDirectory(library.c_str(), nullptr);
    SweepLeftovers();
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < kTries; ++tries) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04X%04X", kRunPrefix, static_cast<unsigned>(getpid()) & 0xFFFF,
                      ++counter & 0xFFFF);
        const std::string folder = library + "\\" + name;
        const std::string lockPath = folder + kLockEnding;
        // The lock comes first: a run folder without one is a leftover.
        win::HANDLE lock = TakeLock(lockPath, win::CREATE_NEW);
        if (!lock) continue;
        RemoveTree(folder);   // what a sweep broken off in the middle left
        if (!win::CreateDirectory(folder.c_str(), nullptr)) {
            win::DeleteFile(lockPath.c_str());
            win::CloseHandle(lock);
            return false;
        }
        m_folder = folder;
        m_lockPath = lockPath;
        m_lock = lock;
        return true;
    }
    return false;
}

bool CVTempCopies::Make(const char* extension, CString& path) {
    if (!m_lock && !Open()) return false;
    return MakeVTempFile(m_folder.c_str(), extension, path);
}

void CVTempCopies::SweepLeftovers() {
    const std::string library = LibraryFolder();
    if (library.empty()) return;
    const fs::path host = plat::HostPath(library);
    std::error_code error;
    // Only a folder of the library's own; a link there is not followed.
    if (fs::is_symlink(host, error) || !fs::is_directory(host, error)) return;
    std::vector<std::string> names;
    for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    for (const std::string& name : names) {
        constexpr size_t ending = sizeof(kLockEnding) - 1;
        const bool lockFile =
            name.size() > ending && name.compare(name.size() - ending, std::string::npos, kLockEnding) == 0;
        const std::string run = lockFile ? name.substr(0, name.size() - ending) : name;
        if (!IsRunName(run)) continue;
        const std::string folder = library + "\\" + run;
        const std::string lockPath = folder + kLockEnding;
        if (lockFile) {
            win::HANDLE lock = TakeLock(lockPath, win::OPEN_EXISTING);
            if (!lock) continue;   // its owner is alive
            VTRACE(1, "CVTempCopies : removing the leftover %s\n", folder.c_str());
            RemoveTree(folder);
            win::DeleteFile(lockPath.c_str());
            win::CloseHandle(lock);
        } else if (!fs::exists(plat::HostPath(lockPath), error) && !error) {
            // A folder whose lock went with a sweep broken off in the middle.
            RemoveTree(folder);
        }
    }
}
