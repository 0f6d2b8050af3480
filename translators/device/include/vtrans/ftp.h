// A file-type application: lists, fetches, sends and deletes the files of
// one device application. Each exchange runs on a worker thread while the
// caller pumps its window messages and watches for the user's cancel.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "stethix/records.h"
#include "vtrans/direntry.h"
#include "vtrans/proxy.h"

class CVbFtpApplication {
public:
    CVbFtpApplication(APPLINO application, const char* name);
    virtual ~CVbFtpApplication();
    CVbFtpApplication(const CVbFtpApplication&) = delete;
    CVbFtpApplication& operator=(const CVbFtpApplication&) = delete;

    void SetProxy(CP4PelkProxy* proxy) { m_pProxy = proxy; }
    // Appends a tagVDIRENTRY* per file; 0, or 2 with the last error text.
    int GetDirList(CPtrArray& entries);
    int GetFile(const char* deviceName, const char* pcPath);
    // The name the file got on the device goes to deviceName.
    int PutFile(const char* sourcePath, const char* destinationName, CString& deviceName);
    // Always 0; a refused delete leaves its text.
    int DeleteFile(const char* deviceName);

    // ".JPEG" read as ".JPG", in upper case; empty without an extension.
    static CString MapExtension(const char* path);

    APPLINO GetApplication() const { return m_Application; }
    DRIVENO GetDrive() const { return m_Drive; }
    // What tells the waiting caller that the user pressed Cancel (the
    // status dialog's, unless a test sets another) and its polling pause.
    void SetAbortCheck(std::function<int()> check) { m_AbortCheck = std::move(check); }
    void SetPollMs(win::DWORD ms) { m_dwPollMs = ms; }

private:
    enum class Kind { List, Fetch, Send, Delete };
    // 0, or the application error number of a device that is not ready.
    int CheckLink();
    // Runs one link call on a worker thread; its result.
    int Transfer(Kind kind);
    void Work();
    int Cl_TXCGetError();

    CP4PelkProxy* m_pProxy = nullptr;
    DRIVENO m_Drive = DRIVE_MAIN;
    APPLINO m_Application = 0;
    std::atomic<int> m_nWorkerResult{0};
    // The transfer's parameters.
    Kind m_Kind = Kind::List;
    const char* m_pszDeviceName = nullptr;
    const void* m_pSendData = nullptr;
    win::DWORD m_dwSendSize = 0;
    win::HANDLE m_hHeap = nullptr;
    _tagS_TXCFILEINFO** m_ppFiles = nullptr;
    win::DWORD* m_pdwFileCount = nullptr;
    void** m_ppData = nullptr;
    win::DWORD* m_pdwDataSize = nullptr;
    APPLINO m_TransferApplication = 0;
    std::thread m_Worker;
    std::function<int()> m_AbortCheck;
    win::DWORD m_dwPollMs = 100;
};
