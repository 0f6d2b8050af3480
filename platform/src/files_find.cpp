// Folder listing: FindFirstFile, FindNextFile and FindClose, with the
// window system's wildcards matched on names folded as the file system
// folds them.
//
// A listing is read whole by FindFirstFile, in folded-name order; a handle
// is good only while it is in OpenFinds, so a closed or foreign handle is
// refused, never followed.
#include "win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_layer.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "win/codepage.h"
#include "win/debug.h"
#include "win/errors.h"

namespace win {

namespace {

using plat::FileOp;
using plat::filelayer::AttributesOf;
using plat::filelayer::Fail;
using plat::filelayer::TakeFault;
using plat::filelayer::ToFileTime;

}  // namespace

namespace {

struct FindState {
    std::vector<WIN32_FIND_DATA> entries;
    size_t next = 0;
};

std::mutex g_findMutex;
std::set<FindState*>& OpenFinds() {
    static std::set<FindState*> finds;
    return finds;
}

// Windows wildcard matching on folded UTF-16 text.
bool Match(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

std::u16string Folded(std::string_view utf8) {
    std::u16string text = plat::ToWide(utf8, CP_UTF8);
    for (auto& c : text) c = plat::filelayer::FoldCase(c);
    return text;
}

bool MatchName(const std::u16string& pattern, const std::u16string& name) {
    if (Match(pattern, name)) return true;
    // A name without a dot also matches a pattern that wants an empty
    // extension ("*.*", "a.*", "*.").
    return name.find(u'.') == std::u16string::npos && Match(pattern, name + u".");
}

// True when the path layer reads the name as one component: no separator
// among its characters (a second byte 0x5C of a double-byte character is
// none).
bool IsOneComponent(std::string_view name) {
    for (size_t i = 0; i < name.size(); i += plat::CharUnitLength(name.substr(i)))
        if (name[i] == '\\' || name[i] == '/') return false;
    return true;
}

bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATA& data) {
    const std::string host = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = AttributesOf(st);
    struct statx sx;
    const bool birth = statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    data.ftCreationTime = birth ? ToFileTime({sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec}) : ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        data.nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    const std::string shown = plat::Utf8ToAcp(name);
    std::memcpy(data.cFileName, shown.data(), std::min(shown.size(), sizeof data.cFileName - 1));
    return true;
}

}  // namespace

HANDLE FindFirstFile(LPCSTR pattern, WIN32_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (const DWORD fault = TakeFault(FileOp::Find)) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    // Split the pattern at its last separator (by character units, so that a
    // second byte 0x5C is no separator).
    const std::string_view text = pattern;
    size_t split = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += plat::CharUnitLength(text.substr(i)))
        if (text[i] == '\\' || text[i] == '/' || (i == 1 && text[i] == ':')) split = i;
    std::string folderPart = split == std::string_view::npos ? "." : std::string(text.substr(0, split + 1));
    const std::string namePart(split == std::string_view::npos ? text : text.substr(split + 1));
    const std::string folder = plat::HostPath(folderPart);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        SetLastError(ErrnoToWin32(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A Linux name may hold a backslash, which the path layer reads as a
        // separator: joined to its folder such a name would climb out of it.
        if (!IsOneComponent(plat::Utf8ToAcp(name))) {
            OutputDebugString(("FindFirstFile: skipped \"" + std::string(name) + "\" in " + folder + "\n").c_str());
            continue;
        }
        names.emplace_back(name);
    }
    const std::string windowsFolder = plat::WindowsPath(folder);
    const bool driveRoot = windowsFolder.size() == 3 && windowsFolder[1] == ':';
    if (!driveRoot) {
        names.emplace_back(".");
        names.emplace_back("..");
    }
    const std::u16string folded = Folded(plat::AcpToUtf8(namePart));
    std::vector<std::pair<std::u16string, std::string>> matches;
    for (auto& name : names) {
        std::u16string key = Folded(name);
        if (!folded.empty() && MatchName(folded, key)) matches.emplace_back(std::move(key), std::move(name));
    }
    std::sort(matches.begin(), matches.end());
    auto state = std::make_unique<FindState>();
    for (const auto& [key, name] : matches) {
        WIN32_FIND_DATA entry;
        if (FillFindData(folder, name, entry)) state->entries.push_back(entry);
    }
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = state->entries[0];
    state->next = 1;
    std::lock_guard lock(g_findMutex);
    OpenFinds().insert(state.get());
    return state.release();
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
    std::lock_guard lock(g_findMutex);
    auto* state = static_cast<FindState*>(find);
    if (OpenFinds().count(state) == 0 || data == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = state->entries[state->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    std::lock_guard lock(g_findMutex);
    auto* state = static_cast<FindState*>(find);
    if (OpenFinds().erase(state) == 0) return Fail(ERROR_INVALID_HANDLE);
    delete state;
    return TRUE;
}

}  // namespace win
