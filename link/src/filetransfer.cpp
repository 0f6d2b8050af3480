/*
 * Lists, fetches and stores device files on behalf of an application, whose folders, name patterns
 * and flags come from the transfer information. GetFileList, GetFile and PutFile resolve the
 * application and pass the work to an inner method that checks the drive before it touches files
 * over the link. Listing and storing also create a handler, kept in m_pHandler, which fills the
 * list entries or writes the file. Content filters run after a fetch but before a store, so a
 * store can still change the file's name and thereby its application.
 */
#include "stethix/filetransfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "filter.h"
#include "transfer.h"
#include "plat/paths.h"
#include "win/codepage.h"
#include "win/heap.h"
#include "xferinfo/xferinfo.h"

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace stethix;
using namespace stethix::transfer;

namespace {

// The application whose folders tell which drives a listing of all
// applications visits, and the one whose folders tell a drive's digit.
constexpr APPLINO kDrivesOfAll = 9;
constexpr APPLINO kDriveDigits = 13;
// Chosen by extension for storing, never for a ".PNG" file.
constexpr APPLINO kNoPngByExtension = 10;

constexpr BYTE kSkippedAttributes = 0x02 | 0x04 | 0x10;  // hidden, system, folder
// A serial device name ends in five digits before its extension.
constexpr int kSerialDigits = 5;
// The display name of a plain file drops this many characters before its
// extension (the serial digits and the extension).
constexpr int kDisplayCut = 9;

// The character just before the last ':' of a token; 0 when there is none.
char DriveDigit(const CString& token) {
    // For a token such as "X2:\DIR\" this gives '2'. A colon in first place has nothing before it
    // and counts as no digit.
    const int colon = token.ReverseFind(':');
    return colon > 0 ? token[colon - 1] : 0;
}

// Whether path names a file directly inside folder (letter case aside).
bool InFolder(const CString& path, const CString& folder) {
    // A path no longer than the folder names no file in it, so the folder itself is refused too.
    // What follows the folder must then pass as a plain name.
    if (path.GetLength() <= folder.GetLength() || path.Left(folder.GetLength()).CompareNoCase(folder) != 0) {
        return false;
    }
    return plat::IsPlainName(path.Mid(folder.GetLength()).GetString());
}

// An extension is found in a list held as text; an empty one never is.
bool ListHolds(const CString& list, const CString& extension) {
    // The search respects letter case, which is why the callers that start from a file name pass
    // it through GetNormalizedExt first.
    return !extension.IsEmpty() && list.Find(extension) >= 0;
}

}  // namespace

CFileTransfer::CFileTransfer() = default;

CFileTransfer::~CFileTransfer() = default;

// ---- Name helpers ----

int CFileTransfer::GetExtension(CString name, CString& out) {
    // The last dot counts and stays in the result: "A.B.TXT" gives ".TXT", and a name without a
    // dot gives an empty string.
    const int dot = name.ReverseFind('.');
    out = dot < 0 ? CString() : name.Mid(dot);
    return 1;
}

CString CFileTransfer::GetNormalizedExt(CString name) {
    CString extension;
    GetExtension(name, extension);
    // Both spellings must end up the same, because the lists are searched for the normalized text:
    // "a.jpeg" and "a.JPG" both give ".JPG".
    if (extension.CompareNoCase(".JPEG") == 0) extension = ".JPG";
    extension.MakeUpper();
    return extension;
}

// Strips the drive, then the folders, then the extension: "X2:\DIR\A.B.TXT" becomes "A.B". The dot
// is looked for last, so one in a folder name can't cut the result short.
CString CFileTransfer::GetBaseName(CString name) {
    const int colon = name.Find(':');
    if (colon >= 0) name = name.Mid(colon + 1);
    const int slash = name.ReverseFind('\\');
    if (slash >= 0) name = name.Mid(slash + 1);
    const int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Left(dot) : name;
}

int CFileTransfer::GetFolder(CString name, CString& out) {
    const int slash = name.ReverseFind('\\');
    const int colon = name.Find(':');
    // The separator stays, so a file name can be appended directly: "X2:\DIR\A.TXT" gives
    // "X2:\DIR\" and "X2:A.TXT" gives "X2:".
    out = slash >= 0 ? name.Left(slash + 1) : colon >= 0 ? name.Left(colon + 1) : CString();
    return 1;
}

// ---- Transfer information ----

STXRETCODE CFileTransfer::GetNamePatterns(APPLINO application, CString& out) {
    return static_cast<STXRETCODE>(GetTransInfoStr(application, TRANSINFO_PATTERNS, out));
}

STXRETCODE CFileTransfer::GetListSubFolder(APPLINO application, int all, CString& out) {
    return static_cast<STXRETCODE>(
        GetTransInfoStr(application, all == 1 ? TRANSINFO_ALL_SUB_FOLDER : TRANSINFO_SUB_FOLDER, out));
}

STXRETCODE CFileTransfer::GetPutSubFolder(APPLINO application, int chosen, CString& out) {
    return static_cast<STXRETCODE>(
        GetTransInfoStr(application, chosen == 1 ? TRANSINFO_PUT_SUB_FOLDER : TRANSINFO_SUB_FOLDER, out));
}

// The drive number is an index into the application's folder list. A failed read, an index past
// the end and an empty token all give STX_MISSING, with out left empty.
STXRETCODE CFileTransfer::GetDriveFolder(APPLINO application, DRIVENO drive, CString& out) {
    out.Empty();
    CString folders;
    if (GetTransInfoStr(application, TRANSINFO_FOLDERS, folders) != 0) return STX_MISSING;
    const std::vector<CString> tokens = Split(folders);
    if (drive < tokens.size()) out = tokens[drive];
    return out.IsEmpty() ? STX_MISSING : STX_SUCCESS;
}

STXRETCODE CFileTransfer::GetStoreDriveFolder(APPLINO application, DRIVENO drive, CString& out) {
    return GetDriveFolder(application, drive, out);
}

// Joins the drive's folder and the sub folder as they stand, without adding a separator. If the
// sub folder can't be read, out already holds the first half, so use it only on STX_SUCCESS.
STXRETCODE CFileTransfer::GetListFolder(APPLINO application, int all, DRIVENO drive, CString& out) {
    CString sub;
    if (const STXRETCODE rc = GetDriveFolder(application, drive, out)) return rc;
    if (const STXRETCODE rc = GetListSubFolder(application, all, sub)) return rc;
    out += sub;
    return STX_SUCCESS;
}

STXRETCODE CFileTransfer::GetDriveNumbers(APPLINO application, CDWordArray& out) {
    out.RemoveAll();
    CString folders;
    if (GetTransInfoStr(application, TRANSINFO_FOLDERS, folders) != 0) return STX_MISSING;
    for (const CString& token : Split(folders)) {
        const char digit = DriveDigit(token);
        // A token without a digit still adds an entry, 0, so the array stays parallel to the
        // folder list.
        out.Add(digit >= '0' && digit <= '9' ? static_cast<DWORD>(digit - '0') : 0);
    }
    return STX_SUCCESS;
}

STXRETCODE CFileTransfer::GetListApplications(CDWordArray& out) {
    GetApplicationList(out);
    // Walks backwards because RemoveAt moves the later entries down; going forwards, the entry
    // after a removed one would be skipped.
    for (int i = out.GetSize() - 1; i >= 0; --i) {
        if (out[i] == 0 || GetTransInfoInfo(out[i], TRANSINFO_LIST_ALL) == 0) out.RemoveAt(i);
    }
    return STX_SUCCESS;
}

APPLINO CFileTransfer::FindApplicationForGet(const char* name) {
    const CString extension = GetNormalizedExt(name);
    CDWordArray applications;
    GetListApplications(applications);
    for (int i = 0; i < applications.GetSize(); ++i) {
        CString patterns;
        GetTransInfoStr(applications[i], TRANSINFO_PATTERNS, patterns);
        // The first application in list order wins. Returning 0 for no match is unambiguous, since
        // GetListApplications has removed any entry that is 0.
        if (ListHolds(patterns, extension)) return applications[i];
    }
    return 0;
}

APPLINO CFileTransfer::FindApplicationForPut(const char* name) {
    const CString extension = GetNormalizedExt(name);
    CDWordArray applications;
    GetApplicationList(applications);
    for (int i = 0; i < applications.GetSize(); ++i) {
        const APPLINO application = applications[i];
        if (application == 0 || GetTransInfoInfo(application, TRANSINFO_PUT_BY_EXTENSION) == 0) continue;
        CString extensions;
        // An application that takes part but whose extensions can't be read ends the search as if
        // nothing matched; later applications are not tried.
        if (GetTransInfoStr(application, TRANSINFO_PUT_EXTENSIONS, extensions) != 0) return 0;
        if (extension == ".PNG" && application == kNoPngByExtension) continue;
        if (ListHolds(extensions, extension)) return application;
    }
    return 0;
}

BOOL CFileTransfer::IsMemoType(APPLINO application, CString extension) {
    if (GetTransInfoInfo(application, TRANSINFO_HAS_MEMOS) == 0) return 0;
    CString sections;
    GetTransInfoStr(application, TRANSINFO_MEMO_SECTIONS, sections);
    return ListHolds(sections, extension) ? 1 : 0;
}

// ---- Handler and drive ----

STXRETCODE CFileTransfer::SelectHandler(APPLINO application) {
    // Each selection builds a new handler, so the serial ranks an earlier one gathered don't carry
    // over. The choice rests on one flag: zero means the memo handler, any other value the plain
    // one.
    m_pHandler.reset();
    if (GetTransInfoInfo(application, TRANSINFO_PLAIN) == 0)
        m_pHandler = std::make_unique<CMemoFileTransfer>();
    else
        m_pHandler = std::make_unique<CPlainFileTransfer>();
    return STX_SUCCESS;
}

STXRETCODE CFileTransfer::CheckDrive(DRIVENO drive) {
    // The main drive passes without asking the link; other drives must appear in the list the
    // device reports.
    if (drive == DRIVE_MAIN) return STX_SUCCESS;
    // One byte more than the length given to the link, so the list stays terminated for strchr
    // even when it is full.
    char list[31] = {};
    if (NTXCGetDriveList(list, 30) != 1) return STX_LINK_FAILED;
    // A drive that the folder list does not name has no digit either: it
    // is not there.
    CString folder;
    if (GetDriveFolder(kDriveDigits, drive, folder) == STX_NO_MEMORY) return STX_NO_MEMORY;
    const char digit = DriveDigit(folder);
    // This test must come before strchr, which finds the terminator when asked for 0 and would
    // report a drive without a digit as present.
    if (digit == 0) return STX_NO_DRIVE;
    return std::strchr(list, digit) ? STX_SUCCESS : STX_NO_DRIVE;
}

// ---- Listing ----

STXRETCODE CFileTransfer::GetFileList(APPLINO application, DRIVENO drive, HANDLE heap, _tagS_TXCFILEINFO** out,
                                      DWORD* count) {
    *out = nullptr;
    *count = 0;
    // Entries are gathered here first because their number is unknown until the listing ends; the
    // caller then gets a single block from its own heap.
    std::vector<_tagS_TXCFILEINFO> entries;
    STXRETCODE result = STX_SUCCESS;
    if (application == APPLINO_ALL) {
        CDWordArray applications;
        GetListApplications(applications);
        CDWordArray drives;
        if (const STXRETCODE rc = GetDriveNumbers(kDrivesOfAll, drives)) return rc;
        // Every drive and application is listed; the first failure is the
        // result, so an incomplete listing never reads as complete.
        for (int d = 0; d < drives.GetSize(); ++d) {
            STXRETCODE rc = CheckDrive(drives[d]);
            // An absent drive is normal when all drives are visited, so it is passed over without
            // affecting the result. Other failures of the check are recorded below, and the
            // drive's applications are not listed.
            if (rc == STX_NO_DRIVE) continue;
            for (int a = 0; rc == STX_SUCCESS && a < applications.GetSize(); ++a) {
                const STXRETCODE listed = ListApplicationFiles(applications[a], 1, drives[d], entries);
                if (listed != STX_SUCCESS && result == STX_SUCCESS) result = listed;
            }
            if (rc != STX_SUCCESS && result == STX_SUCCESS) result = rc;
        }
    } else {
        BOOL present = 0;
        if (const STXRETCODE rc = ApplicationChk2(application, &present)) return rc;
        if (!present) return STX_NO_DATABASE;
        result = ListApplicationFiles(application, 0, drive, entries);
    }
    // With no entries, out stays null and count 0, even on success. With entries, the list is
    // handed over even if result is a failure, so the caller has to look at both and still owns
    // the block.
    if (entries.empty()) return result;
    auto* list = static_cast<_tagS_TXCFILEINFO*>(win::HeapAlloc(heap, 0, entries.size() * sizeof(_tagS_TXCFILEINFO)));
    if (!list) return STX_NO_MEMORY;
    std::copy(entries.begin(), entries.end(), list);
    *out = list;
    *count = static_cast<DWORD>(entries.size());
    return result;
}

STXRETCODE CFileTransfer::ListApplicationFiles(APPLINO application, int all, DRIVENO drive,
                                               std::vector<_tagS_TXCFILEINFO>& entries) {
    // The handler must exist before the loop below uses it. Failures from here on leave the
    // entries already gathered in place for the caller.
    if (const STXRETCODE rc = SelectHandler(application)) return rc;
    if (const STXRETCODE rc = CheckDrive(drive)) return rc;
    CString patterns;
    if (const STXRETCODE rc = GetNamePatterns(application, patterns)) return rc;
    CString folder;
    if (const STXRETCODE rc = GetListFolder(application, all, drive, folder)) return rc;
    TERMTYPE version = 0;
    if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;
    // The older terminal's names are taken as they come and so must already include the folder,
    // since InFolder below still requires it. For other versions the folder is put in front.
    const CString prefix = version == TERMTYPE_OLDER ? CString() : folder;

    for (CString pattern : Split(patterns)) {
        // An empty pattern ends the list: patterns after it are not used.
        if (pattern.IsEmpty()) break;
        pattern.MakeUpper();
        // The ranks are recognized by the list's address and count. Each pattern gets a new heap,
        // and its list could land at the same address with the same count, so old ranks must be
        // dropped first.
        m_pHandler->ForgetSerialRanks();
        PrivateHeap heap;
        if (!heap.handle) return STX_NO_MEMORY;
        // A pattern is the tail of a name: ".TXT" in folder "X2:\DIR\" asks for "X2:\DIR\*.TXT".
        const CString request = folder + "*" + pattern;
        _tagTXCFILEINFO* list = nullptr;
        DWORD count = 0;
        const int listed = version == TERMTYPE_OLDER ? NTXCGetFileList(request, heap.handle, &list, &count)
                                                     : NTXCGetFileListEx(request, heap.handle, &list, &count);
        if (listed != 1) return STX_LINK_FAILED;
        for (DWORD i = 0; list && i < count; ++i) {
            const _tagTXCFILEINFO& file = list[i];
            if (file.bAttribute & kSkippedAttributes) continue;
            // A name that would lead out of the folder is no file of the
            // application.
            if (!InFolder(prefix + CString(EntryName(file).data(), static_cast<int>(EntryName(file).size())),
                          folder)) {
                continue;
            }
            _tagS_TXCFILEINFO entry{};
            entry.dwSize = sizeof entry;
            const STXRETCODE filled = m_pHandler->FillEntry(application, drive, all, &file, list, count, &entry, prefix);
            // STX_NOTHING_DONE is the handler's way of leaving a file out of the listing; any
            // other failure stops the whole listing.
            if (filled == STX_NOTHING_DONE) continue;
            if (filled != STX_SUCCESS) return filled;
            CString display;
            const STXRETCODE renamed = FilterToPcNameChg(application, entry.szName, &display);
            if (renamed == STX_SUCCESS && !display.IsEmpty()) {
                // Cleared first, so that a shorter new name leaves no remains of the old one in
                // the field.
                std::memset(entry.szName, 0, sizeof entry.szName);
                CopyText(entry.szName, kDisplayNameMax, display.GetString());
            } else if (renamed != STX_SUCCESS && renamed != STX_NOTHING_DONE) {
                return renamed;
            }
            entries.push_back(entry);
        }
    }
    return STX_SUCCESS;
}

// Drops the serial digits from a device name and numbers the files whose stems then coincide. With
// "IMG00012.TXT" the cut is 4 + 5 = 9, which leaves "IMG". The first such file shows as "IMG.TXT",
// the second as "IMG_0001M.TXT".
STXRETCODE CFileTransfer::MakeSerialDisplayName(CString name, const _tagTXCFILEINFO* list, DWORD count,
                                                CString& out) {
    const CString extension = GetNormalizedExt(name);
    const int cut = extension.GetLength() + kSerialDigits;
    const auto stemOf = [cut](const CString& text) { return text.Left(std::max(0, text.GetLength() - cut)); };
    const CString stem = stemOf(name);
    // The place of each name among the names of its stem, counted once for
    // the listing: the last entry of the name gives its place.
    SerialRanks& ranks = m_SerialRanks;
    // FillEntry runs once per file, so the ranks are kept between calls and rebuilt only when the
    // list, its count or the cut changes. The cut belongs to the key because it depends on the
    // length of the extension.
    if (ranks.list != list || ranks.count != count || ranks.cut != cut) {
        ranks = SerialRanks{list, count, cut, {}};
        std::unordered_map<std::string, DWORD> perStem;
        for (DWORD i = 0; list && i < count; ++i) {
            const std::string whole(EntryName(list[i]));
            const size_t keep = whole.size() > static_cast<size_t>(cut) ? whole.size() - cut : 0;
            // Counts upward within each stem in list order, so a file's number depends on its
            // place in the listing and not on its serial digits.
            ranks.rank[whole] = ++perStem[whole.substr(0, keep)];
        }
    }
    const auto found = ranks.rank.find(std::string(name.GetString(), static_cast<size_t>(name.GetLength())));
    // A name that is not in the list gets 0 and is shown without a number, like the first of its
    // stem.
    const DWORD e = found == ranks.rank.end() ? 0 : found->second;
    out = GetBaseName(stem + extension);
    if (e > 1) {
        const DWORD n = e - 1;
        CString numbered;
        // Writes at least four digits: 7 gives "0007". The first part is not reduced modulo 10, so
        // 12345 still comes out in full.
        numbered.Format("%s_%u%u%u%uM", out.GetString(), n / 1000, n / 100 % 10, n / 10 % 10, n % 10);
        out = numbered;
    }
    out += extension;
    return STX_SUCCESS;
}

// ---- Fetching ----

STXRETCODE CFileTransfer::GetFile(APPLINO application, DRIVENO drive, const char* name, HANDLE heap, void** data,
                                  DWORD* size) {
    *data = nullptr;
    *size = 0;
    STXRETCODE rc;
    if (application == APPLINO_ALL) {
        // Without a given application, the extension picks one, and the 1 passed to FetchFile
        // selects the sub folder used for listings of all applications.
        const APPLINO chosen = FindApplicationForGet(name);
        if (chosen == 0) return STX_MISSING;
        rc = FetchFile(chosen, 1, drive, name, heap, data, size);
    } else {
        BOOL present = 0;
        if (const STXRETCODE checked = ApplicationChk2(application, &present)) return checked;
        if (!present) return STX_NO_DATABASE;
        rc = FetchFile(application, 0, drive, name, heap, data, size);
    }
    if (rc != STX_SUCCESS) return rc;

    void* converted = nullptr;
    DWORD convertedSize = 0;
    rc = FilterToPcFormat(application, name, *data, *size, &converted, &convertedSize);
    if (rc == STX_SUCCESS && converted && convertedSize > 0) {
        // The filter's result is released with std::free, while the caller expects memory from its
        // own heap, so the bytes are copied over. The fetched original is freed whether or not the
        // copy could be made, and its pointer is replaced in both cases.
        void* copy = win::HeapAlloc(heap, 0, convertedSize);
        if (copy) std::memcpy(copy, converted, convertedSize);
        win::HeapFree(heap, 0, *data);
        *data = copy;
        *size = copy ? convertedSize : 0;
        if (!copy) rc = STX_NO_MEMORY;
    }
    std::free(converted);
    // The filter had nothing to convert, so the bytes as fetched are the result.
    if (rc == STX_NOTHING_DONE) rc = STX_SUCCESS;
    // On failure the caller receives null and 0 and has nothing to free.
    if (rc != STX_SUCCESS && *data) {
        win::HeapFree(heap, 0, *data);
        *data = nullptr;
        *size = 0;
    }
    return rc;
}

STXRETCODE CFileTransfer::FetchFile(APPLINO application, int chosen, DRIVENO drive, const char* name, HANDLE heap,
                                    void** data, DWORD* size) {
    if (const STXRETCODE rc = CheckDrive(drive)) return rc;
    // Only a file of the folder the application lists on this drive.
    CString folder;
    if (const STXRETCODE rc = GetListFolder(application, chosen, drive, folder)) return rc;
    // The name must be the full device path, as FillEntry puts it in szPath, and must lie directly
    // in the listing folder, not in a folder below it.
    if (!name || !InFolder(name, folder)) return STX_MISSING;
    BYTE* bytes = nullptr;
    if (NTXCGetFile(name, heap, &bytes, size) != 1) return STX_LINK_FAILED;
    *data = bytes;
    return STX_SUCCESS;
}

// ---- Storing ----

STXRETCODE CFileTransfer::PutFile(APPLINO application, DRIVENO drive, const char* name, BYTE attribute,
                                  const void* data, DWORD size) {
    CString newName;
    void* converted = nullptr;
    DWORD convertedSize = 0;
    // Runs before the application is chosen, because the name it returns may have another
    // extension and FindApplicationForPut goes by that.
    const STXRETCODE filtered = FilterToTermFormat(application, name, &newName, data, size, &converted, &convertedSize);
    if (filtered != STX_SUCCESS && filtered != STX_NOTHING_DONE) {
        std::free(converted);
        return filtered;
    }
    CString storeName = name ? name : "";
    if (filtered == STX_SUCCESS) {
        // An empty conversion leaves the caller's own data and size in use.
        if (converted && convertedSize > 0) {
            data = converted;
            size = convertedSize;
        }
        // A filter that gives no name keeps the file's own.
        if (!newName.IsEmpty()) storeName = newName;
    }
    STXRETCODE rc;
    if (application == APPLINO_BY_EXTENSION) {
        const APPLINO chosen = FindApplicationForPut(storeName);
        // Finding no application for the extension is reported like an absent one, as
        // STX_NO_DATABASE. A chosen application is not checked for presence here, unlike one the
        // caller names.
        rc = chosen == 0 ? STX_NO_DATABASE : StoreFile(chosen, 1, drive, storeName, attribute, data, size);
    } else {
        BOOL present = 0;
        rc = ApplicationChk2(application, &present);
        if (rc == STX_SUCCESS) {
            rc = present ? StoreFile(application, 0, drive, storeName, attribute, data, size) : STX_NO_DATABASE;
        }
    }
    // Must wait until StoreFile has returned, since data may point into this buffer. Freeing null
    // is harmless when the filter produced nothing.
    std::free(converted);
    return rc;
}

STXRETCODE CFileTransfer::StoreFile(APPLINO application, int chosen, DRIVENO drive, const char* name,
                                    BYTE attribute, const void* data, DWORD size) {
    if (const STXRETCODE rc = SelectHandler(application)) return rc;
    if (const STXRETCODE rc = CheckDrive(drive)) return rc;
    CString base, sub;
    if (const STXRETCODE rc = GetStoreDriveFolder(application, drive, base)) return rc;
    if (const STXRETCODE rc = GetPutSubFolder(application, chosen, sub)) return rc;
    // The file keeps its base name and extension only, and stays in the
    // folder.
    const CString file = GetBaseName(name) + GetNormalizedExt(name);
    // Checked before the path is joined, so a name that is not plain never reaches the handler.
    if (!plat::IsPlainName(file.GetString())) return STX_MISSING;
    CString path = base + sub + file;
    path.MakeUpper();
    return m_pHandler->WriteFile(application, path, attribute, data, size);
}

// ---- Handler operations ----

STXRETCODE CFileTransfer::FillEntry(APPLINO, DRIVENO, int, const _tagTXCFILEINFO*, const _tagTXCFILEINFO*, DWORD,
                                    _tagS_TXCFILEINFO*, CString) {
    // The base class answers STX_MISSING for the handler operations, so one that the selected
    // handler doesn't override fails with that code instead of doing anything.
    return STX_MISSING;
}

STXRETCODE CFileTransfer::WriteFile(APPLINO, CString, BYTE, const void*, DWORD) { return STX_MISSING; }

STXRETCODE CFileTransfer::HasCompanions(CString) { return STX_MISSING; }

STXRETCODE CFileTransfer::ReadMemo(CString&, CString, const _tagTXCFILEINFO*, CString&) { return STX_MISSING; }

STXRETCODE CFileTransfer::MakeMemo(APPLINO, CString, CString&) { return STX_MISSING; }

int CFileTransfer::MakeMemoName(CString, CString&) { return STX_MISSING; }

// ---- Plain handler ----

CPlainFileTransfer::CPlainFileTransfer() = default;

CPlainFileTransfer::~CPlainFileTransfer() = default;

STXRETCODE CPlainFileTransfer::FillEntry(APPLINO application, DRIVENO drive, int all,
                                         const _tagTXCFILEINFO* deviceEntry, const _tagTXCFILEINFO* list, DWORD count,
                                         _tagS_TXCFILEINFO* entry, CString prefix) {
    const std::string_view name = EntryName(*deviceEntry);
    const CString deviceName(name.data(), static_cast<int>(name.size()));
    entry->dwFileSize = deviceEntry->dwFileSize;
    std::memset(entry->szPath, 0, sizeof entry->szPath);
    // The full device path, in the form FetchFile accepts, so a listed entry can be fetched by it;
    // szName is for display.
    CopyText(entry->szPath, kDevicePathMax, (prefix + deviceName).GetString());

    CString display;
    if (GetTransInfoInfo(application, TRANSINFO_SERIAL_NAMES) == 1) {
        if (const STXRETCODE rc = MakeSerialDisplayName(deviceName, list, count, display)) return rc;
    } else {
        CString folder;
        if (const STXRETCODE rc = GetListFolder(application, all, drive, folder)) return rc;
        const CString path = prefix + deviceName;
        // Takes off the folder, which the path carries whether it came from the prefix or from the
        // device's own name. The bound keeps Mid within the path.
        const CString rest = path.Mid(std::min(folder.GetLength(), path.GetLength()));
        // Cutting nine characters turns "IMG00012.TXT" into "IMG", and the normalized extension is
        // put back to give "IMG.TXT". A name shorter than that keeps just its extension.
        display = rest.Left(std::max(0, rest.GetLength() - kDisplayCut)) + GetNormalizedExt(rest);
    }
    std::memset(entry->szName, 0, sizeof entry->szName);
    CopyText(entry->szName, kDisplayNameMax, display.GetString());

    std::memset(entry->szDate, 0, sizeof entry->szDate);
    // Copies a fixed number of bytes and adds no terminator; the clearing above leaves the rest of
    // the field zero.
    std::memcpy(entry->szDate, deviceEntry->szDate, kDeviceDateBytes);
    entry->bAttribute = deviceEntry->bAttribute;
    return STX_SUCCESS;
}

STXRETCODE CPlainFileTransfer::WriteFile(APPLINO, CString devicePath, BYTE attribute, const void* data,
                                         DWORD size) {
    // The link reports success as 1, unlike the return codes used here, where a non-zero value
    // means failure, so its answer has to be translated.
    return NTXCPutFile(devicePath, attribute, data, size) == 1 ? STX_SUCCESS : STX_LINK_FAILED;
}
