/*
 * Lists, fetches, sends and deletes device files over the link in m_pProxy. Each operation puts
 * its request into members and calls Transfer, which checks the link, runs Work on a second thread
 * and keeps the calling thread pumping messages until the transfer event is set or the user
 * aborts. Work stores its result before it sets that event. Several request members point at
 * locals of the calling method, which holds because Transfer joins the thread before returning. An
 * object can therefore run just one transfer at a time.
 */
#include "vtrans/ftp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "vtrans/linkerror.h"
#include "vtrans/vdate.h"
#include "win/files.h"
#include "win/heap.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/window.h"

#include "trace.h"

namespace {

// The copy includes the terminator and is released with delete[], as FreeVDirEntry does. The text
// must not be null.
char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// A text of the string table with its placeholders filled with the path.
void SetPathErrorText(win::UINT id, const char* path, int placeholders) {
    CString pattern;
    LoadQuenErrorString(id, pattern);
    CString text;
    // The count must match the placeholders of the loaded pattern, because Format would otherwise
    // read an argument that was not passed.
    if (placeholders == 2)
        text.Format(pattern.GetString(), path, path);
    else
        text.Format(pattern.GetString(), path);
    SetLastQuenErrorString(text.GetString());
}

// The value may be used only when this returns true; PutFile sets its own default otherwise.
bool VpocketConnect(win::DWORD& value) {
    return ReadDWordFromRegistry("SOFTWARE\\Quen Software\\Pelk\\3.0\\VPocket", "VpocketConnect", value,
                                 win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS;
}

}  // namespace

// Makes a title usable as a PC file name: control characters and the characters Windows forbids in
// names become underscores. A null title is treated as empty.
CString CleanTitle(const char* title) {
    std::string clean;
    const auto* bytes = reinterpret_cast<const unsigned char*>(title ? title : "");
    const size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
    for (size_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        // A Shift-JIS pair is copied whole because its second byte may look like a forbidden
        // character. In the pair 0x95 0x5C the second byte is the code of the backslash, and
        // testing it alone would break the character.
        if (lead && i + 1 < length && bytes[i + 1] >= 0x40) {
            clean.append(reinterpret_cast<const char*>(bytes + i), 2);
            i += 2;
            continue;
        }
        clean.push_back(byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|", byte) ? '_' : static_cast<char>(byte));
        ++i;
    }
    // A name that is empty or made only of dots cannot be used for a file. An empty title becomes
    // one underscore and two dots become two.
    if (clean.find_first_not_of('.') == std::string::npos) clean.assign(std::max<size_t>(clean.size(), 1), '_');
    return CString(clean.c_str());
}

void FreeVDirEntry(tagVDIRENTRY* entry) {
    if (!entry) return;
    delete[] entry->pszName;
    delete[] entry->pszTitle;
    delete entry;
}

CVbFtpApplication::CVbFtpApplication(APPLINO application, const char*) : m_Application(application) {
    // The memory setting is read once, when the object is made.
    m_Drive = VCardMemoryChosen() ? DRIVE_CARD : DRIVE_MAIN;
    m_AbortCheck = [] { return IsTranferAborted(); };
}

CVbFtpApplication::~CVbFtpApplication() {
    // Destroying a std::thread that is still joinable would end the program.
    if (m_Worker.joinable()) m_Worker.join();
}

// Gives the extension in capitals with JPEG shortened, so photo.jpeg yields .JPG. A path whose
// extension cannot be had yields an empty text.
CString CVbFtpApplication::MapExtension(const char* path) {
    CString extension;
    if (GetExtname(path ? path : "", extension) != RRET_SUCCESS) extension.Empty();
    if (extension.CompareNoCase(".JPEG") == 0) extension = ".JPG";
    extension.MakeUpper();
    return extension;
}

int CVbFtpApplication::Cl_TXCGetError() {
    const win::DWORD code = m_pProxy ? m_pProxy->S_TXCGetLastError() : 0xFFFFFFFF;
    VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
    return MapLinkError(code);
}

// Returns 0 when the device is ready, otherwise a VTRANS_ERR code. The codes with a meaning of
// their own are sorted out before the general mapping.
int CVbFtpApplication::CheckLink() {
    if (!m_pProxy) return VTRANS_ERR_COMMUNICATION;
    const win::DWORD code = m_pProxy->ConnectPrompt();
    if (code == 0) return 0;
    if (code == linkerr::kCancelled) return VTRANS_ERR_USER_ABORT;
    // Nobody answered the question to connect the device: it stayed away.
    if (code == linkerr::kTimeout) return MapFailedLinkCall(code);
    if (code == linkerr::kLocked) {
        SetLastQuenErrorString(26910u);
        return VTRANS_ERR_PASSWORD;
    }
    // The device is not ready, whatever the link's last error reads.
    const int mapped = Cl_TXCGetError();
    // A last error that maps to 0 must not pass for a ready device, so the general communication
    // error is returned instead.
    if (mapped != 0) return mapped;
    SetLinkErrorText(VTRANS_ERR_COMMUNICATION);
    return VTRANS_ERR_COMMUNICATION;
}

// Runs on the worker thread and takes its request from the members, which must not change until
// Transfer has joined it.
void CVbFtpApplication::Work() {
    win::BOOL ok = 0;
    switch (m_Kind) {
    case Kind::List:
        ok = m_pProxy->S_TXCGetFileList(m_TransferApplication, m_Drive, m_hHeap, m_ppFiles, m_pdwFileCount);
        break;
    case Kind::Fetch:
        ok = m_pProxy->S_TXCGetFile(m_TransferApplication, m_Drive, m_pszDeviceName, m_hHeap, m_ppData,
                                    m_pdwDataSize);
        break;
    case Kind::Send:
        ok = m_pProxy->S_TXCPutFile(m_TransferApplication, m_Drive, m_pszDeviceName, 0, m_pSendData, m_dwSendSize);
        break;
    case Kind::Delete:
        // This call reports success as exactly 1, and its failures are read through
        // NTXCGetLastError, unlike those of the other three.
        ok = m_pProxy->NTXCDeleteFile(m_pszDeviceName) == 1;
        break;
    }
    if (ok) {
        m_nWorkerResult = 0;
    } else {
        // The link's error, read on the thread that failed; a failure whose
        // code reads 0 is still a failure.
        const win::DWORD code = m_Kind == Kind::Delete ? m_pProxy->NTXCGetLastError() : m_pProxy->S_TXCGetLastError();
        VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
        m_nWorkerResult = MapFailedLinkCall(code);
    }
    // Set last, since Transfer reads m_nWorkerResult as soon as it sees the event.
    win::SetEvent(m_pProxy->GetTransferEvent());
}

int CVbFtpApplication::Transfer(Kind kind) {
    const int ready = CheckLink();
    if (ready != 0) return ready;
    SetAVIMode(kind == Kind::Delete ? RAVI_STOP_FIRST_FRAME : RAVI_PLAY);
    // Assigning to a std::thread that is still joinable would end the program.
    if (m_Worker.joinable()) m_Worker.join();
    win::HANDLE event = m_pProxy->GetTransferEvent();
    win::WaitForSingleObject(event, 0);   // a signal left by an earlier transfer
    m_Kind = kind;
    m_nWorkerResult = 0;
    m_Worker = std::thread([this] { Work(); });
    int result = 0;
    for (;;) {
        // Handling messages here keeps the windows alive and lets the user's request to abort come
        // through.
        if (plat::MessageQueueHasInput()) plat::PumpMessages();
        // The event is tested before the abort, so a transfer that has already finished counts
        // with its own result even if the user cancels in the same round.
        if (win::WaitForSingleObject(event, 0) == win::WAIT_OBJECT_0) {
            result = m_nWorkerResult.load();
            break;
        }
        if (m_AbortCheck && m_AbortCheck()) {
            // Breaks the exchange so that the link call in the worker returns and the join below
            // does not wait for the whole transfer.
            m_pProxy->NTXCBreak();
            result = VTRANS_ERR_USER_ABORT;
            break;
        }
        win::Sleep(m_dwPollMs);
    }
    // The broken-off exchange ends at once; its signal is not left for
    // the next transfer.
    m_Worker.join();
    win::WaitForSingleObject(event, 0);
    if (result == VTRANS_ERR_USER_ABORT) SetLastQuenErrorString(12289u);
    return result;
}

// Appends one new tagVDIRENTRY per device file and returns 0, or 2 with the error text set. The
// caller owns the entries and releases them with FreeVDirEntry.
int CVbFtpApplication::GetDirList(CPtrArray& entries) {
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) {
        VTRACE(1, "VbFtpApplication::GetDirList unable to create heap \n");
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return 2;
    }
    _tagS_TXCFILEINFO* files = nullptr;
    win::DWORD count = 0;
    m_hHeap = heap;
    m_ppFiles = &files;
    m_pdwFileCount = &count;
    m_TransferApplication = m_Application;
    const int result = Transfer(Kind::List);
    // The loop is passed over after a failure. A successful call that finds no files adds nothing
    // and still returns 0.
    for (win::DWORD i = 0; result == 0 && files && i < count; ++i) {
        const _tagS_TXCFILEINFO& file = files[i];
        auto* entry = new tagVDIRENTRY{};
        // The fixed-size fields may be filled to the end without a terminator, so the length is
        // bounded by the array.
        std::string name(file.szPath, strnlen(file.szPath, sizeof(file.szPath)));
        std::string title(file.szName, strnlen(file.szName, sizeof(file.szName)));
        entry->pszName = CopyText(name.c_str());
        entry->pszTitle = CopyText(CleanTitle(title.c_str()).GetString());
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        const std::string date(file.szDate, strnlen(file.szDate, sizeof(file.szDate)));
        COleDateTime when;
        // A date such as 20010203040506 gives 3 February 2001, 04:05:06. A text with fewer than
        // six parts, or one naming an impossible date, gives VDATE_NONE.
        if (std::sscanf(date.c_str(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) == 6 &&
            when.SetDateTime(year, month, day, hour, minute, second) == 0)
            entry->date = when;
        else
            entry->date = VDATE_NONE;
        entry->nSize = static_cast<int32_t>(file.dwFileSize);
        const CString type = MapExtension(title.c_str());
        std::memset(entry->szType, 0, 10);
        std::strncpy(entry->szType, type.GetString(), sizeof(entry->szType) - 1);
        entries.Add(entry);
    }
    // The file list lives on this heap, so it is destroyed only after the loop has copied what it
    // needs.
    win::HeapDestroy(heap);
    if (result != 0) {
        SetLinkErrorText(result);
        return 2;
    }
    return 0;
}

int CVbFtpApplication::GetFile(const char* deviceName, const char* pcPath) {
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return 2;
    }
    void* data = nullptr;
    win::DWORD size = 0;
    m_hHeap = heap;
    m_pszDeviceName = deviceName;
    m_ppData = &data;
    m_pdwDataSize = &size;
    m_TransferApplication = m_Application;
    const int result = Transfer(Kind::Fetch);
    if (result != 0) {
        win::HeapDestroy(heap);
        SetLinkErrorText(result);
        return 2;
    }
    // The PC file is opened only once the data has arrived, so a failed transfer does not empty a
    // file already at that path.
    FILE* file = win::OpenCrtFile(pcPath, "wb");
    if (!file) {
        win::HeapDestroy(heap);
        SetPathErrorText(32540, pcPath, 1);
        return 2;
    }
    // An empty device file is valid; there is nothing to write and data may still be null.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Closing writes out what is still buffered, so a full disk may show itself only here.
    const bool closed = std::fclose(file) == 0;
    win::HeapDestroy(heap);
    VTRACE(1, "VbFtpApplication::GetFile destroy heap \n");
    if (!written || !closed) {
        // A file that was not written whole is not left as if it were.
        win::DeleteFile(pcPath);
        SetPathErrorText(32539, pcPath, 1);
        return 2;
    }
    return 0;
}

int CVbFtpApplication::PutFile(const char* sourcePath, const char* destinationName, CString& deviceName) {
    FILE* file = win::OpenCrtFile(sourcePath, "rb");
    if (!file) {
        SetPathErrorText(32536, sourcePath, 2);
        return 2;
    }
    std::vector<char> buffer;
    char chunk[65536];
    size_t got = 0;
    bool failed = false;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) buffer.insert(buffer.end(), chunk, chunk + got);
    // fread returns 0 at the end of the file as well as on an error, and ferror tells them apart.
    failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        SetPathErrorText(32537, sourcePath, 1);
        return 2;
    }
    // A missing setting counts as "not connected to the pocket store", as
    // for the records' category.
    win::DWORD connect = 0;
    if (!VpocketConnect(connect)) connect = 0;
    CString base;
    GetBaseFilename(destinationName ? destinationName : "", base);
    // The extension is taken from the source file, not from the destination name, so a source
    // ending in .jpeg is sent with .JPG.
    const CString name = base + MapExtension(sourcePath);
    // Points into name, which must stay alive and unchanged until Transfer returns; the same holds
    // for buffer.
    m_pszDeviceName = name.GetString();
    m_pSendData = buffer.data();
    m_dwSendSize = static_cast<win::DWORD>(buffer.size());
    // Only a setting of exactly 1 lets the extension decide the application; otherwise the file
    // goes to the one this object was made for.
    m_TransferApplication = connect == 1 ? APPLINO_BY_EXTENSION : m_Application;
    const int result = Transfer(Kind::Send);
    deviceName = result == 0 ? name : CString();
    if (deviceName.IsEmpty()) {
        SetLinkErrorText(result);
        return 2;
    }
    return 0;
}

int CVbFtpApplication::DeleteFile(const char* deviceName) {
    VTRACE(1, "VbFtpApplication::DeleteFile \n");
    VTRACE(1, "CVbFtpApplication::Cl_TXCDeleteFile %s \n", deviceName ? deviceName : "");
    // The name is all that Work needs for a deletion; it passes neither drive nor application.
    m_pszDeviceName = deviceName;
    Transfer(Kind::Delete);
    return 0;
}
