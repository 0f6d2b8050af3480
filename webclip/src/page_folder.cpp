/*
 * Turns a page address into a folder on disk and hands the filled folder to the pocket store.
 * MakePageFolder names the folder with HostOfAddress and SanitizeFolderName; after the download
 * HasIndexPage and IndexListsErrors judge what is there, and the folder then goes to
 * RemovePageFolder or PublishPageFolder. The functions share no state but the file system and the
 * registry, so the caller keeps the folder's path between the steps.
 */
#include "page_folder.h"

#include <sys/stat.h>

#include <vector>

#include "plat/paths.h"
#include "qstdask/regkeys.h"
#include "qstdask/regutil.h"
#include "settings.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/profile.h"
#include "win/sync.h"

namespace clip {

using namespace win;

namespace {
CString CutAtHash(const CString& address) {
    const int hash = address.Find('#');
    return hash >= 0 ? address.Left(hash) : address;
}
}  // namespace

bool IsInternetLibrarySelected() {
    DWORD v = 0;
    ReadRegDword(kApplicationsKey, "10", &v);
    return v != 0;
}

bool IsHttpAddress(const CString& address) {
    if (address.IsEmpty()) return false;
    const CString a = CutAtHash(address);
    const int colon = a.Find(':');
    if (colon < 0) return false;
    CString scheme = a.Left(colon);
    scheme.MakeUpper();
    return scheme == "HTTP";
}

CString HostOfAddress(const CString& address) {
    const CString a = CutAtHash(address);
    const int colon = a.Find(':');
    if (colon < 0 || a.Mid(colon + 1, 2) != "//") return "";
    CString host = a.Mid(colon + 3);
    const int slash = host.Find('/');
    if (slash >= 0) host = host.Left(slash);
    const int at = host.ReverseFind('@');
    if (at >= 0) host = host.Mid(at + 1);
    if (host.GetLength() > kMaxHost) return "";
    return host;
}

void SanitizeFolderName(CString& name) {
    // The dot is replaced as well, so a host of ".." becomes "__" and cannot name the parent
    // folder.
    for (const char c : {'.', '\\', '/', ':', '*', '?', '"', '<', '>', '|'}) name.Replace(c, '_');
}

// Each name is tried by creating it, not by looking first, so two callers cannot end up with the
// same folder.
bool MakePageFolder(const CString& tempFolder, const CString& address, CString& folder) {
    CString host = HostOfAddress(address);
    SanitizeFolderName(host);
    CString base = tempFolder;
    base.TrimRight(' ');
    // With an empty host, base is the temporary folder itself, which exists already; the first
    // numbered try then gives a folder called "1" inside it.
    base = WithBackslash(base) + host;
    auto make = [](const CString& path) {
        if (!CreateDirectory(path, nullptr)) return false;
        chmod(plat::HostPath(path.GetString()).c_str(), 0700);
        return true;
    };
    if (make(base)) {
        folder = base;
        return true;
    }
    // Only a taken name is worth another number. Any other error, such as a missing parent folder,
    // would repeat for each of the 998 candidates.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    for (int n = 1; n <= 998; ++n) {
        CString candidate;
        candidate.Format("%s%d", base.GetString(), n);
        if (make(candidate)) {
            folder = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool RemovePageFolder(const CString& folder) {
    const DWORD attributes = GetFileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The names are collected first and deleted after the search is closed, so the deletions do
    // not disturb the listing and no open search handle holds the folder when it is removed.
    std::vector<CString> files;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(WithBackslash(folder) + "*.*", &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.emplace_back(data.cFileName);
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    for (const CString& f : files) DeleteFile(WithBackslash(folder) + f);
    // A sub-folder makes this fail, but by then the files beside it are already deleted.
    return RemoveDirectory(folder) != FALSE;
}

bool HasIndexPage(const CString& folder) {
    struct stat st;
    const std::string host = plat::HostPath((WithBackslash(folder) + "index.htm").GetString());
    // An empty index.htm counts as no page.
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool IndexListsErrors(const CString& folder) {
    // Only the first byte matters, so the small buffer may cut a long section short.
    char buffer[32] = {};
    GetPrivateProfileSection("Errors", buffer, sizeof buffer, WithBackslash(folder) + "index.ini");
    return buffer[0] != '\0';
}

void PublishPageFolder(const CString& folder) {
    if (RegKeyExists(kPocketKey)) CreateRegSubKey(kPocketKey, "InternetFolders");
    WriteRegString(kInternetFoldersKey, folder, "");
    // The hand-over is complete before the pocket store hears of it.
    WriteRegDword(kPocketKey, "IsEmpty", 0);
    // The event can be opened only if someone has created it, which shows that the pocket store is
    // listening; otherwise the folder view is started below.
    HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPocketEvent);
    if (event) {
        SetEvent(event);
        CloseHandle(event);
        return;
    }
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CString command = kPocketViewCommand;
    // CreateProcess may write into its command line, so it gets the buffer of a local copy and not
    // the constant. The new process is not waited for.
    if (CreateProcess(nullptr, command.GetBuffer(command.GetLength()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

}  // namespace clip
