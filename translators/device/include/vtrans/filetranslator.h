// The library's translator object for file transfers: ink notes and report
// pads (records turned into PC files) and the file-type applications.
#pragma once

#include <memory>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/translator.h"
#include "vtrans/ftp.h"
#include "vtrans/tempcopies.h"

class CVApplication;

class CVFileTranslator : public CRTransForwarders<CRFileTranslator> {
public:
    CVFileTranslator(uint32_t appType, const char* appName);
    ~CVFileTranslator() override;

    using CRTransForwarders<CRFileTranslator>::GetAppInfo;
    using CRTransForwarders<CRFileTranslator>::Open;

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override;
    RRETURNCODE GetNextErrorMessage(CString& text) override;
    RRETURNCODE GetFirstWarningMessage(CString& text) override;
    RRETURNCODE GetNextWarningMessage(CString& text) override;
    RRETURNCODE GetDirList(CPtrArray& entries) override;
    RRETURNCODE GetFile(const char* sourceName, const char* sourceDisplayName, CString& tempFile,
                        const char* destinationDisplayName, int& copyFlag) override;
    RRETURNCODE PutFile(const char* tempFile, const char* sourceDisplayName, const char* destinationName,
                        const char* destinationDisplayName) override;
    RRETURNCODE IsOkToSetFile(const char* tempFile, const char* sourceDisplayName, const char* destinationName,
                              const char* destinationDisplayName, int& bFatal) override;

    // Sends the JPEG pictures of a folder in descending name order, each
    // removed from the PC once sent, then the folder.
    int PutFilesForPPT(const char* folder, const char* destinationName);

    CVbFtpApplication* FileApplication() const { return m_pFileApp.get(); }

private:
    // A queue of texts read with a first/next pair.
    struct Queue {
        CStringArray texts;
        int position = 0;
        RRETURNCODE First(CString& text);
        RRETURNCODE Next(CString& text);
    };

    std::unique_ptr<CVbFtpApplication> m_pFileApp;
    std::unique_ptr<CVApplication> m_pRecordApp;
    int m_nOpenMode = 0;
    uint32_t m_nAccessMode = 0;
    uint32_t m_nAppType = 0;
    CString m_strSelection;
    CString m_strSubSelection;
    int m_nFirstRecordInfo = 0;
    int m_nMaxRecords = 0;
    PFNUPDATESTATUSINFO m_pfnStatus = nullptr;
    PFNSETAVIMODE m_pfnAviMode = nullptr;
    PFNISTRANFERABORTED m_pfnAbort = nullptr;
    Queue m_Errors;
    Queue m_Warnings;
    int m_bRecordApp = 0;
    CVTempCopies m_Copies;   // the copies GetFile makes; they go with the translator
};

// Whether the application type is served by a file-type application.
bool IsVFileTypeApplication(uint32_t appType);
