// Files with companion memos.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "plat/clock.h"
#include "stethix/filenames.h"
#include "stethix/filetransfer.h"
#include "trace.h"
#include "transfer.h"
#include "xferinfo/xferinfo.h"

using win::BYTE;
using win::DWORD;
using namespace stethix;
using namespace stethix::transfer;

namespace {

// The title of a memo without one: "no name set".
constexpr const char* kUntitled = "\x96\xBC\x8F\xCC\x96\xA2\x90\xDD\x92\xE8";
// The longest memo base name the device keeps.
constexpr int kMemoBaseMax = 16;
// One character a month keeps generated names at a fixed width: index 0 gives '1' for January,
// index 9 gives 'X' for October.
constexpr const char* kMonths = "123456789XYZ";

std::tm Now() {
    std::tm now{};
    plat::LocalTime(plat::UnixTime(), now);
    return now;
}

// The path less its last `cut` characters.
CString Stem(const CString& path, int cut) { return path.Left(std::max(0, path.GetLength() - cut)); }

// Whether all of text is digits.
bool Digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

CMemoFileTransfer::CMemoFileTransfer() = default;

CMemoFileTransfer::~CMemoFileTransfer() = default;

// The plain fill runs first; this override then replaces the name, the attribute and, except for
// .TXT files, the date. A .TXT that shares its base name with another file counts as that file's
// memo and yields STX_NOTHING_DONE.
STXRETCODE CMemoFileTransfer::FillEntry(APPLINO application, DRIVENO drive, int all,
                                        const _tagTXCFILEINFO* deviceEntry, const _tagTXCFILEINFO* list, DWORD count,
                                        _tagS_TXCFILEINFO* entry, CString prefix) {
    // Size, path, name and date as a plain file first.
    if (const STXRETCODE rc = CPlainFileTransfer::FillEntry(application, drive, all, deviceEntry, list, count, entry, prefix))
        return rc;
    const CString path(entry->szPath);
    const CString extension = GetNormalizedExt(path);
    CString display;
    if (extension == ".TXT") {
        const STXRETCODE companions = HasCompanions(path);
        if (companions == 1) return STX_NOTHING_DONE;
        if (companions != STX_SUCCESS) return companions;
        display = GetBaseName(path) + ".TXT";
    } else {
        // ReadMemo overwrites its first argument with the display name, so it gets a copy of the
        // path.
        CString shown = path, date;
        if (const STXRETCODE rc = ReadMemo(shown, extension, deviceEntry, date)) return rc;
        display = shown;
        // Clearing the whole field removes the plain fill's date even when ReadMemo returns an
        // empty one, as it does for a memo with no "Date=".
        std::memset(entry->szDate, 0, sizeof entry->szDate);
        CopyText(entry->szDate, static_cast<int>(kDeviceDateBytes), date.GetString());
    }
    std::memset(entry->szName, 0, sizeof entry->szName);
    CopyText(entry->szName, kDisplayNameMax, display.GetString());
    entry->bAttribute = deviceEntry->bAttribute;
    return STX_SUCCESS;
}

// For "NOTE.TXT" the pattern is "NOTE.*", which the file itself matches. One hit therefore means
// it stands alone, two or more that another file has its base name.
STXRETCODE CMemoFileTransfer::HasCompanions(CString devicePath) {
    const CString pattern = Stem(devicePath, GetNormalizedExt(devicePath).GetLength()) + ".*";
    PrivateHeap heap;
    if (!heap.handle) return STX_NO_MEMORY;
    _tagTXCFILEINFO* files = nullptr;
    DWORD count = 0;
    if (NTXCGetFileList(pattern, heap.handle, &files, &count) != 1) return STX_LINK_FAILED;
    return count > 1 ? STX_NOTHING_DONE : STX_SUCCESS;
}

// On return devicePath holds title plus extension and is no longer a path. A memo that cannot be
// fetched is no error: the file's own base name and the device's date are used.
STXRETCODE CMemoFileTransfer::ReadMemo(CString& devicePath, CString extension, const _tagTXCFILEINFO* deviceEntry,
                                       CString& date) {
    // The memo beside the file: its base name cut to what the device keeps,
    // in the file's folder.
    CString folder;
    GetFolder(devicePath, folder);
    const CString base = GetBaseName(devicePath);
    const CString memoPath = folder + base.Left(kMemoBaseMax) + ".TXT";
    const std::string deviceDate(deviceEntry->szDate, strnlen(deviceEntry->szDate, sizeof deviceEntry->szDate));

    PrivateHeap heap;
    if (!heap.handle) return STX_NO_MEMORY;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (NTXCGetFile(memoPath, heap.handle, &data, &size) != 1) {
        devicePath = base + extension;
        date = deviceDate.c_str();
        return STX_SUCCESS;
    }
    const std::string memo(reinterpret_cast<const char*>(data), data ? size : 0);
    CString title(kUntitled);
    // kUntitled stands only when there is no "Title=" at all. A title with no carriage return
    // after it becomes empty, and the name is then the extension alone.
    if (const size_t at = memo.find("Title="); at != std::string::npos) {
        const size_t from = at + 6, cr = memo.find('\r', from);
        title = cr == std::string::npos ? CString() : CString(memo.substr(from, cr - from).c_str());
    }
    devicePath = title + extension;
    date.Empty();
    // "Date=20240131 093000" gives the day at offset 5 and the time at offset 14, joined as
    // "20240131093000". The size is tested first because substr throws when its start lies past
    // the end.
    if (const size_t at = memo.find("Date="); at != std::string::npos) {
        const std::string day = memo.substr(at + 5, 8), time = memo.size() > at + 14 ? memo.substr(at + 14, 6) : "";
        // A date that does not read as digits gives the device's date.
        if (day.size() == 8 && time.size() == 6 && Digits(day) && Digits(time))
            date = (day + time).c_str();
        else
            date = deviceDate.c_str();
    }
    return STX_SUCCESS;
}

// The setting lists bracketed section names, each followed by its extensions. With the tokens [A],
// .X, [B], .Y a .Y file stops the search while section is [B].
STXRETCODE CMemoFileTransfer::MakeMemo(APPLINO application, CString devicePath, CString& memo) {
    const CString extension = GetNormalizedExt(devicePath);
    const CString title = GetBaseName(devicePath);
    CString sections;
    GetTransInfoStr(application, TRANSINFO_MEMO_SECTIONS, sections);
    CString section;
    bool found = false;
    for (const CString& token : Split(sections)) {
        if (token.Find('[') >= 0) {
            section = token;
        } else if (!extension.IsEmpty() && token == extension) {
            found = true;
            break;
        }
    }
    if (!found) return STX_MISSING;
    const std::tm now = Now();
    char day[16], time[16];
    std::strftime(day, sizeof day, "%Y%m%d", &now);
    std::strftime(time, sizeof time, "%H%M%S", &now);
    // ReadMemo relies on this layout: a carriage return ends the title, and the date is eight
    // digits, one separator and six digits.
    memo.Format("%s\r\nTitle=%s\r\nDate=%s %s\r\n", section.GetString(), title.GetString(), day, time);
    return STX_SUCCESS;
}

// Returns 1 when name is set, otherwise an STX code. The prefix is the year's last digit, the
// month character, day and hour: 5 October 2024 at 14:00 gives "4X0514", and the first candidate
// is "4X0514AA".
int CMemoFileTransfer::MakeMemoName(CString devicePath, CString& name) {
    const std::tm now = Now();
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%d%c%02d%02d", (now.tm_year + 1900) % 10, kMonths[now.tm_mon % 12],
                  now.tm_mday, now.tm_hour);
    CString folder;
    GetFolder(devicePath, folder);
    PrivateHeap heap;
    if (!heap.handle) return STX_NO_MEMORY;
    _tagTXCFILEINFO* files = nullptr;
    DWORD count = 0;
    if (NTXCGetFileList(folder + "*.TXT", heap.handle, &files, &count) != 1) return STX_LINK_FAILED;
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            const std::string candidate = std::string(prefix) + first + second;
            bool taken = false;
            // A candidate is taken if it occurs anywhere in an existing name.
            for (DWORD i = 0; i < count && !taken; ++i)
                taken = std::string(EntryName(files[i])).find(candidate) != std::string::npos;
            if (!taken) {
                name = candidate.c_str();
                return 1;
            }
        }
    }
    // Every name of the hour is in use: never overwrite one.
    return STX_MISSING;
}

// For memo types, data and memo share one generated base name, by which ReadMemo and HasCompanions
// pair them again; the caller's name survives only as the memo's title. Other files go out alone
// under a converted form of their own name.
STXRETCODE CMemoFileTransfer::WriteFile(APPLINO application, CString devicePath, BYTE attribute, const void* data,
                                        DWORD size) {
    CString extension = GetNormalizedExt(devicePath);
    CString folder;
    GetFolder(devicePath, folder);
    CString dataPath, memoPath, memo;
    const bool memoType = IsMemoType(application, extension) != 0;
    if (memoType) {
        const STXRETCODE made = MakeMemo(application, devicePath, memo);
        if (made != STX_SUCCESS && made != STX_NOTHING_DONE) return made;
        CString name;
        if (const int rc = MakeMemoName(devicePath, name); rc != 1) return static_cast<STXRETCODE>(rc);
        dataPath = folder + name + extension;
        memoPath = folder + name + ".TXT";
    } else {
        char name[16] = {}, ext[8] = {};
        if (!VPCChangeFileName(name, GetBaseName(devicePath), 8) || !VPCChangeExtName(ext, extension, 4))
            return STX_MISSING;
        dataPath = folder + name + ext;
    }
    // The data goes first, so that its failure leaves no lone memo, which FillEntry would list as
    // a text file.
    if (NTXCPutFile(dataPath, attribute, data, size) != 1) return STX_LINK_FAILED;
    if (memoType && NTXCPutFile(memoPath, attribute, memo.GetString(), static_cast<DWORD>(memo.GetLength())) != 1)
        return STX_LINK_FAILED;
    return STX_SUCCESS;
}
