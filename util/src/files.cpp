// Expanding, copying, choosing and listing files.
#include "qsutil/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/lz.h"

namespace {

using qsutil::Trace;

// Copy failures shown to the user, as texts of the common string table.
constexpr win::UINT kCouldNotCopy = 0x1094;
constexpr win::UINT kFileMissing = 0x1098;
constexpr win::UINT kDiskFull = 0x1099;
constexpr win::UINT kDiskCorrupt = 0x109A;
constexpr win::UINT kDriveNotReady = 0x109C;
constexpr win::UINT kFolderMissing = 0x109D;
constexpr win::UINT kInsufficientMemory = 0x108A;

// Fills the text's placeholders with a and then b. A text used with one argument must have only
// one placeholder, as b is null then.
CString ErrorText(win::UINT id, const char* a, const char* b = nullptr) {
    CString format, text;
    LoadQuenErrorString(id, format);
    text.Format(format, a, b);
    return text;
}

// True when both names lead to one existing file.
bool IsSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    // Comparing device and inode also catches one file reached by two spellings or links. A target
    // that does not exist yet fails its stat and so counts as different.
    return stat(plat::HostPath(a).c_str(), &sa) == 0 && stat(plat::HostPath(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

RRETURNCODE UnCompressFile(const char* source, const char* target) {
    win::OFSTRUCT info;
    const win::INT in = win::LZOpenFile(source, &info, win::OF_READ);
    if (in < 0) {
        Trace("UnCompressFile : File open error : %s\n", source);
        return qsutil::Fail(QERR_COMPRESSED_OPEN);
    }
    // The data is expanded beside the target and takes its place only when
    // whole, so a damaged source never costs the file it was to replace;
    // a source expanded onto itself would be emptied before it is read.
    CString folder;
    GetDirname(target, folder);
    // A target given as a bare file name has no folder part, so the temporary file goes to the
    // current folder.
    if (folder.IsEmpty()) folder = ".";
    // Starts out empty, so that the cleanup below can tell whether a temporary name was ever made.
    char part[win::MAX_PATH] = {};
    const bool same = IsSameFile(source, target);
    // With 0 as its number GetTempFileName creates the file as well as naming it, so from here on
    // each failure has to delete it.
    const win::INT out = same || win::GetTempFileName(folder, "QSX", 0, part) == 0
                             ? -1
                             : win::LZOpenFile(part, &info, win::OF_CREATE);
    // Three cases meet here: the source is the target, no temporary file could be made, or it
    // could not be opened. The input is already open and must be closed in all of them.
    if (out < 0) {
        win::LZClose(in);
        if (*part) win::DeleteFile(part);
        Trace(same ? "UnCompressFile : Source is the target : %s\n" : "UnCompressFile : File Creation error : %s\n",
              target);
        return qsutil::Fail(QERR_EXPANDED_CREATE);
    }
    const win::LONG expanded = win::LZCopy(in, out);
    // Both files are closed before the temporary one is deleted or renamed, so all that was
    // written is in place by then.
    win::LZClose(in);
    win::LZClose(out);
    if (expanded < 0) {
        win::DeleteFile(part);
        Trace("UnCompressFile : Unable to uncompress file : %s\n", source);
        return qsutil::Fail(QERR_EXPAND);
    }
    // The temporary file lies in the target's folder, so this is a rename within one file system,
    // which on POSIX replaces an existing target in a single step.
    if (std::rename(plat::HostPath(part).c_str(), plat::HostPath(target).c_str()) != 0) {
        win::DeleteFile(part);
        Trace("UnCompressFile : File Creation error : %s\n", target);
        return qsutil::Fail(QERR_EXPANDED_CREATE);
    }
    return RRET_SUCCESS;
}

// The two optional names are used in messages only; copying goes by source and target.
RRETURNCODE QuenCopyFile(const char* title, const char* source, const char* target, win::BOOL failIfExists,
                         const char* sourceName, const char* targetName) {
    if (!sourceName) sourceName = source;
    if (!targetName) targetName = target;
    CString drive;
    GetDrivename(target, drive);
    CString message;
    // Only a retry after a drive that was not ready comes round again; any other outcome returns
    // or breaks.
    for (;;) {
        if (win::CopyFile(source, target, failIfExists)) return RRET_SUCCESS;
        // Read straight after the copy, before another call can replace it.
        const win::DWORD error = win::GetLastError();
        if (error == win::ERROR_NOT_READY) {
            message = ErrorText(kDriveNotReady, drive);
            if (DisplayMessage(message, title, nullptr, win::MB_RETRYCANCEL | win::MB_ICONINFORMATION) == win::IDRETRY)
                continue;
            // After a cancel the user has already seen the drive message, so the general one is
            // what gets recorded.
            message = ErrorText(kCouldNotCopy, sourceName, targetName);
        } else if (error == win::ERROR_FILE_NOT_FOUND) {
            message = ErrorText(kFileMissing, sourceName);
        } else if (error == win::ERROR_PATH_NOT_FOUND) {
            CString folder;
            GetDirname(target, folder);
            message = ErrorText(kFolderMissing, folder);
        } else if (error == win::ERROR_DISK_FULL || error == win::ERROR_HANDLE_DISK_FULL) {
            message = ErrorText(kDiskFull, drive);
        } else if (error == win::ERROR_DISK_CORRUPT) {
            message = ErrorText(kDiskCorrupt, drive);
        } else {
            message = ErrorText(kCouldNotCopy, sourceName, targetName);
        }
        break;
    }
    // Apart from the retry question nothing is displayed here: the finished text is left as the
    // last error for the caller.
    SetLastQuenErrorString(message.GetString());
    Trace("QuenCopyFile - %s\n", message.GetString());
    return RRET_FAILURE;
}

RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, const char* defaultExt, const char* filter,
                             const char* title, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags) {
    // Emptied before the dialog opens, so after a cancel the list is empty although the result is
    // RRET_UNCHANGED.
    files.RemoveAll();
    plat::ui::FileDialogRequest request;
    request.save = !open;
    request.owner = owner ? owner : GetCurrentWindow();
    request.defaultExt = defaultExt ? defaultExt : "";
    request.filter = filter ? filter : "";
    request.fileName = fileName ? fileName : "";
    // Multiple selection applies to opening only; a save request ignores it unless the caller's
    // own flags contain it.
    request.flags = flags | (open && multiple ? win::OFN_ALLOWMULTISELECT : 0);
    if (title) request.title = title;
    if (initialFolder && *initialFolder) {
        request.initialDir = initialFolder;
    } else {
        CString documents;
        GetPersonalFolder(documents);
        request.initialDir = documents.GetString();
    }
    // Every path the user chose, in the order given.
    const std::vector<std::string> chosen = plat::ui::ShowFileDialogFiles(request);
    if (chosen.empty()) return RRET_UNCHANGED;
    for (const std::string& path : chosen) files.Add(CString(path.c_str()));
    return RRET_SUCCESS;
}

namespace {

// On failure this records the trace line and the error code itself, so callers only need to
// return.
bool LoadDialogText(win::UINT id, CString& text, const char* failureLine) {
    if (LoadQuenString(id, text)) return true;
    Trace(failureLine);
    SetLastQuenError(QERR_INVALID_STRING_ID);
    return false;
}

}  // namespace

RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, win::UINT defaultExtId, win::UINT filterId,
                             const char* title, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags) {
    CString defaultExt, filter;
    // The || stops at the first id that fails, so one failure is traced and no dialog opens. The
    // texts are local, but they outlive the call below that uses them.
    if (!LoadDialogText(defaultExtId, defaultExt, "QuenDoFileDialog : Default extension string Id is invalid\n") ||
        !LoadDialogText(filterId, filter, "QuenDoFileDialog : Filter string Id is invalid\n"))
        return RRET_FAILURE;
    return QuenDoFileDialog(files, owner, defaultExt.GetString(), filter.GetString(), title, initialFolder, open,
                            multiple, fileName, flags);
}

RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, win::UINT defaultExtId, win::UINT filterId,
                             win::UINT titleId, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags) {
    CString title;
    // Only the title is loaded here. The overload called next loads the extension and the filter,
    // so a bad title id is reported before either of them.
    if (!LoadDialogText(titleId, title, "QuenDoFileDialog : Title string Id is invalid\n")) return RRET_FAILURE;
    return QuenDoFileDialog(files, owner, defaultExtId, filterId, title.GetString(), initialFolder, open, multiple,
                            fileName, flags);
}

RRETURNCODE QuenBrowseForFolder(CString& folder, win::HWND owner, const char* title, const char* initialFolder) {
    const std::optional<std::string> chosen = plat::ui::BrowseForFolder(
        owner ? owner : GetCurrentWindow(), title ? title : "", initialFolder ? initialFolder : "");
    // A cancel leaves folder as it was, unlike the file dialog, which empties its list.
    if (!chosen) return RRET_UNCHANGED;
    folder = chosen->c_str();
    return RRET_SUCCESS;
}

RRETURNCODE GetFilesInDir(const char* folder, CStringArray& names, win::BOOL sort) {
    // A folder that cannot be listed is reported by the result alone: the
    // last error stays as it was.
    if (win::_access(folder ? folder : "", 0) != 0) {
        Trace("Directory \"%s\" NOT found or NOT accessible", folder ? folder : "");
        return RRET_FAILURE;
    }
    // Cleared only once the folder has proved reachable, so the failure above leaves the caller's
    // names untouched.
    names.RemoveAll();
    try {
        std::vector<CString> found;
        win::WIN32_FIND_DATA data;
        const std::string pattern = std::string(folder) + "\\*.*";
        const win::HANDLE find = win::FindFirstFile(pattern.c_str(), &data);
        // Finding no entry counts as an empty folder, not as a failure.
        if (find == win::INVALID_HANDLE_VALUE) return RRET_SUCCESS;
        // Closes the search on each way out of the block, including a bad_alloc thrown while names
        // are gathered.
        const std::unique_ptr<void, decltype(&win::FindClose)> closer(find, &win::FindClose);
        do {
            // FindFirstFile has already filled data, so it is used before the next entry is
            // fetched. The directory test also drops "." and "..".
            if (!(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) found.emplace_back(data.cFileName);
        } while (win::FindNextFile(find, &data));
        // Names in a folder are unique, so any sort gives the one order.
        if (sort) std::sort(found.begin(), found.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
        for (const CString& name : found) names.Add(name);
    } catch (const std::bad_alloc&) {
        // Names may already have been added when memory runs out, so they are removed: the caller
        // sees the whole list or none of it.
        names.RemoveAll();
        SetLastQuenErrorString(kInsufficientMemory);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}
