// Per-application file transfer: the files of the device's applications
// listed, fetched and stored by application and drive rather than by path.
// Where an application keeps its files, which names belong to it and how
// they travel comes from the transfer information (xferinfo/xferinfo.h);
// an application may name a format filter (stethix/format_filter.h).
//
// The link object creates one CFileTransfer for each S_TXCGetFileList,
// S_TXCGetFile and S_TXCPutFile and deletes it afterwards. The
// CFileTransfer asks a handler object, chosen per application, for the
// per-application steps: the plain handler for applications whose files
// travel as they are.
//
// Results are STXRETCODEs: 0 success, 2 not found or not configured, 3 out
// of memory, 4 a link operation failed, 5 the drive is not on the device,
// 6 the data folder is unknown, 9 the application is not on the device;
// values of the transfer information and of format filters come as they
// are.
//
// Names the device gives never leave their application's folder: a listed
// file whose name would lead outside it (a drive, a folder, "..") is not
// listed, a fetch names a file of the application's folder on the drive,
// and a stored file keeps only its base name and extension.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "stethix/records.h"
#include "stethix/stethix.h"
#include "win/types.h"

// APPLINO_ALL when listing and fetching, APPLINO_BY_EXTENSION when storing,
// stand for the applications chosen by a file's extension.
class CFileTransfer : public CTransUtil {
public:
    CFileTransfer();
    ~CFileTransfer() override;

    // The application's files on the drive, as 224-byte entries in the
    // caller's heap (null and 0 when there are none). Entries gathered
    // before a failing step are delivered with that step's result.
    // APPLINO_ALL lists every application that takes part, on each drive
    // the device has.
    virtual STXRETCODE GetFileList(APPLINO application, DRIVENO drive, win::HANDLE heap, _tagS_TXCFILEINFO** out,
                                   win::DWORD* count);
    // One file, by the device path a listing gave, into the caller's heap.
    virtual STXRETCODE GetFile(APPLINO application, DRIVENO drive, const char* name, win::HANDLE heap, void** data,
                               win::DWORD* size);
    // Stores a PC file in the application's folder under its base name and
    // normalised extension, upper-cased.
    virtual STXRETCODE PutFile(APPLINO application, DRIVENO drive, const char* name, win::BYTE attribute,
                               const void* data, win::DWORD size);

    virtual STXRETCODE ListApplicationFiles(APPLINO application, int all, DRIVENO drive,
                                            std::vector<_tagS_TXCFILEINFO>& entries);
    // The display name of a serially named device file: the first of
    // PHOTO00001.JPG, PHOTO00002.JPG, PHOTO00003.JPG shows as PHOTO.JPG,
    // the others as PHOTO_0001M.JPG and PHOTO_0002M.JPG.
    virtual STXRETCODE MakeSerialDisplayName(CString name, const _tagTXCFILEINFO* list, win::DWORD count,
                                             CString& out);
    virtual STXRETCODE FetchFile(APPLINO application, int chosen, DRIVENO drive, const char* name, win::HANDLE heap,
                                 void** data, win::DWORD* size);
    virtual STXRETCODE StoreFile(APPLINO application, int chosen, DRIVENO drive, const char* name,
                                 win::BYTE attribute, const void* data, win::DWORD size);
    virtual STXRETCODE SelectHandler(APPLINO application);
    // Drive 0 is always there; another drive when the device's drive list
    // holds the drive digit of the general file folder on it.
    virtual STXRETCODE CheckDrive(DRIVENO drive);

    // Name helpers. ".JPEG" normalises to ".JPG"; extensions are upper-cased.
    virtual CString GetNormalizedExt(CString name);
    virtual int GetExtension(CString name, CString& out);
    virtual CString GetBaseName(CString name);
    virtual int GetFolder(CString name, CString& out);

    // The transfer information of an application.
    virtual STXRETCODE GetDriveNumbers(APPLINO application, CDWordArray& out);
    virtual STXRETCODE GetNamePatterns(APPLINO application, CString& out);
    virtual STXRETCODE GetDriveFolder(APPLINO application, DRIVENO drive, CString& out);
    virtual STXRETCODE GetListSubFolder(APPLINO application, int all, CString& out);
    virtual STXRETCODE GetStoreDriveFolder(APPLINO application, DRIVENO drive, CString& out);
    virtual STXRETCODE GetPutSubFolder(APPLINO application, int chosen, CString& out);
    // 0 when no application takes the name's extension.
    virtual APPLINO FindApplicationForGet(const char* name);
    virtual STXRETCODE GetListApplications(CDWordArray& out);
    virtual APPLINO FindApplicationForPut(const char* name);
    virtual win::BOOL IsMemoType(APPLINO application, CString extension);

    // Handler operations; here each gives 2. FillEntry gives 1 to leave
    // the entry out.
    virtual STXRETCODE FillEntry(APPLINO application, DRIVENO drive, int all, const _tagTXCFILEINFO* deviceEntry,
                                 const _tagTXCFILEINFO* list, win::DWORD count, _tagS_TXCFILEINFO* entry,
                                 CString prefix);
    virtual STXRETCODE WriteFile(APPLINO application, CString devicePath, win::BYTE attribute, const void* data,
                                 win::DWORD size);
    virtual STXRETCODE HasCompanions(CString devicePath);
    virtual STXRETCODE ReadMemo(CString& devicePath, CString extension, const _tagTXCFILEINFO* deviceEntry,
                                CString& date);
    virtual STXRETCODE MakeMemo(APPLINO application, CString devicePath, CString& memo);
    virtual int MakeMemoName(CString devicePath, CString& name);

protected:
    // The folder the application's files are listed from on the drive.
    STXRETCODE GetListFolder(APPLINO application, int all, DRIVENO drive, CString& out);

private:
    // The place of each name of a listing among the names of its stem, so
    // that naming every file of a listing stays linear; made for one
    // listing and cut length, forgotten when that listing goes.
    struct SerialRanks {
        const _tagTXCFILEINFO* list = nullptr;
        win::DWORD count = 0;
        int cut = -1;
        std::unordered_map<std::string, win::DWORD> rank;
    };
    void ForgetSerialRanks() { m_SerialRanks = SerialRanks(); }

    std::unique_ptr<CFileTransfer> m_pHandler;
    SerialRanks m_SerialRanks;
};

// Files that travel as they are.
class CPlainFileTransfer : public CFileTransfer {
public:
    CPlainFileTransfer();
    ~CPlainFileTransfer() override;

    STXRETCODE FillEntry(APPLINO application, DRIVENO drive, int all, const _tagTXCFILEINFO* deviceEntry,
                         const _tagTXCFILEINFO* list, win::DWORD count, _tagS_TXCFILEINFO* entry,
                         CString prefix) override;
    STXRETCODE WriteFile(APPLINO application, CString devicePath, win::BYTE attribute, const void* data,
                         win::DWORD size) override;
};

// Files that travel with a companion memo ("<base>.TXT" holding the title
// and date): listed under the memo's title and date, stored under a name
// made from the time of storing, with a memo written beside them.
class CMemoFileTransfer : public CPlainFileTransfer {
public:
    CMemoFileTransfer();
    ~CMemoFileTransfer() override;

    STXRETCODE FillEntry(APPLINO application, DRIVENO drive, int all, const _tagTXCFILEINFO* deviceEntry,
                         const _tagTXCFILEINFO* list, win::DWORD count, _tagS_TXCFILEINFO* entry,
                         CString prefix) override;
    STXRETCODE WriteFile(APPLINO application, CString devicePath, win::BYTE attribute, const void* data,
                         win::DWORD size) override;
    // 1 when other files share the path's base name.
    STXRETCODE HasCompanions(CString devicePath) override;
    // devicePath becomes the memo's title and the extension (the base name
    // when there is no memo); date the memo's date as 14 digits (the
    // entry's date when there is no memo or its date cannot be read).
    STXRETCODE ReadMemo(CString& devicePath, CString extension, const _tagTXCFILEINFO* deviceEntry,
                        CString& date) override;
    STXRETCODE MakeMemo(APPLINO application, CString devicePath, CString& memo) override;
    // 1 with a free name of the folder; 2 when all 676 names of the hour
    // are taken.
    int MakeMemoName(CString devicePath, CString& name) override;
};
