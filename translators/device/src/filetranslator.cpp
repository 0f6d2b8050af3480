/*
 * Serves the applications whose items are exchanged as files. The constructor chooses one backend
 * by type, m_pRecordApp for ink notes and report pads or m_pFileApp for the others, and listing,
 * fetching and storing are passed on to it. Open has to come first because it gives the backend
 * its proxy. IsOkToSetFile examines a PC file ahead of PutFile and leaves its texts in m_Errors
 * and m_Warnings, from which the First and Next calls hand them out. Backend results are passed to
 * the engine by casting them to RRETURNCODE.
 */
#include "vtrans/filetranslator.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "qsutil/files.h"
#include "qsutil/inknote.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "vtrans/application.h"
#include "vtrans/pages.h"
#include "vtrans/proxy.h"
#include "vtrans/tempcopies.h"
#include "win/files.h"
#include "xferinfo/xferinfo.h"

#include "trace.h"

namespace {

constexpr int kInkNote = 5, kReportPad = 8, kPresentation = 22, kMove = 26;
// Size of the trial conversion buffer when the settings give no positive maximum for ink notes.
constexpr win::DWORD kInkNoteDefaultMax = 64512;

// The size of a PC file; false when it cannot be had.
bool FileSize(const char* path, uintmax_t& size) {
    // The overloads taking an error_code report trouble instead of throwing. A null path is
    // treated as empty, and a folder or a missing file gives false.
    std::error_code error;
    const std::filesystem::path host = plat::HostPath(path ? path : "");
    if (!std::filesystem::is_regular_file(host, error)) return false;
    size = std::filesystem::file_size(host, error);
    return !error;
}

CString LoadText(win::UINT id) {
    CString text;
    LoadQuenString(id, text);
    return text;
}

}  // namespace

// Lists the types served by CVbFtpApplication; 5 and 8 are absent because they have record
// backends. It has to agree with CreateVTranslator: a type added only there would get no backend,
// and Open would refuse it.
bool IsVFileTypeApplication(uint32_t appType) {
    switch (appType) {
    case 6: case 7: case 9: case 10: case 11: case 13: case 14: case 22: case 26: return true;
    default: return false;
    }
}

CVFileTranslator::CVFileTranslator(uint32_t appType, const char* appName) : m_nAppType(appType) {
    if (IsVFileTypeApplication(appType)) m_pFileApp = std::make_unique<CVbFtpApplication>(appType, appName);
    if (appType == kInkNote) m_pRecordApp = std::make_unique<CVInkNote>();
    if (appType == kReportPad) m_pRecordApp = std::make_unique<CVReportPad>();
    m_bRecordApp = appType == kInkNote || appType == kReportPad;
}

CVFileTranslator::~CVFileTranslator() = default;

// Starts again from the front. Position becomes 1 so that Next goes on with the second text.
RRETURNCODE CVFileTranslator::Queue::First(CString& text) {
    if (texts.IsEmpty()) {
        VTRACE(1, "CVFileTranslator:: message queue empty\n");
        return RRET_NOTHING_DONE;
    }
    text = texts[0];
    position = 1;
    return RRET_SUCCESS;
}

RRETURNCODE CVFileTranslator::Queue::Next(CString& text) {
    // Asking past the end empties the queue. With two texts, First gives the first, Next the
    // second, and another Next clears both and returns RRET_NOTHING_DONE. A caller that stops
    // early leaves the texts there, and later ones are added behind them.
    if (position >= texts.GetSize()) {
        texts.RemoveAll();
        position = 0;
        return RRET_NOTHING_DONE;
    }
    text = texts[position++];
    return RRET_SUCCESS;
}

RRETURNCODE CVFileTranslator::GetAppProperties(uint32_t& flags) {
    VTRACE(4, "Enter CVFileTranslator::GetAppProperties\n");
    flags = 0x30000;
    VTRACE(4, "Exit CVFileTranslator::GetAppProperties\n");
    return RRET_SUCCESS;
}

RRETURNCODE CVFileTranslator::GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString&, CString&, CString&,
                                         void*) {
    VTRACE(1, "CVFileTranslator::GetAppInfo\n");
    return RRET_SUCCESS;
}

RRETURNCODE CVFileTranslator::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE, int firstRecordInfo,
                                   tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                   PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    m_nOpenMode = mode;
    m_nAccessMode = accessMode;
    m_nMaxRecords = maxRecords;
    m_pfnStatus = statusProc;
    m_pfnAviMode = aviModeProc;
    m_pfnAbort = abortProc;
    // A missing appInfo or a null selection becomes an empty text, since building a text from a
    // null choice is avoided here.
    m_strSelection = appInfo && appInfo->Selection ? appInfo->Selection : "";
    m_strSubSelection = appInfo && appInfo->SubSelection ? appInfo->SubSelection : "";
    m_nFirstRecordInfo = firstRecordInfo;

    // The context must be the proxy pointer that InitTranslator handed out; a cast from void
    // pointer cannot check this.
    auto* proxy = static_cast<CP4PelkProxy*>(context);
    if (!proxy) {
        VTRACE(1, "CVFileTranslator::Open no link\n");
        return RRET_FAILURE;
    }
    CString model;
    proxy->GetCurrentModel(model);
    // Of the types the factory gives to this class, 13, 14 and 22 remain available on the model
    // tested below.
    const bool notServed = m_nAppType == 5 || m_nAppType == 6 || m_nAppType == 7 || m_nAppType == 8 ||
                           m_nAppType == 9 || m_nAppType == 10 || m_nAppType == 11 || m_nAppType == 26;
    if (model.CompareNoCase("TX10") == 0 && notServed) {
        SetLastQuenError(26926);
        return RRET_FAILURE;
    }

    if (m_bRecordApp) {
        if (!m_pRecordApp) {
            VTRACE(1, "CVFileTranslator::Open no application\n");
            return RRET_FAILURE;
        }
        // The proxy has to be set before StartProxy is called on the application.
        m_pRecordApp->SetProxy(proxy);
        m_pRecordApp->SetMaxRecCount(-1);
        m_pRecordApp->ClearLocalAppDB();
        if (m_pRecordApp->StartProxy() != 0) {
            VTRACE(1, "VRecTranslator::Open Unable to start proxy for Transfer\n");
            return RRET_FAILURE;
        }
        // Both cases need the list of record ids. Mode 6 goes on to read the records, with the
        // status display, while access mode 1 alone loads just the ids. Any other combination
        // opens without reading records.
        if (accessMode == 1 || mode == 6) {
            CString ids;
            if (m_pRecordApp->GetRecIdList(ids) != 0) return RRET_FAILURE;
            if (mode == 6) {
                tagRPROGRESSINFO progress{0, 0};
                UpdateStatusInfo(m_pRecordApp->GetReadingText().GetString(), nullptr, nullptr, &progress);
                const int rc = m_pRecordApp->ReadSelectiveFieldsAndRecordsToDB(ids.GetString(), "", 45);
                // The status texts are cleared before the result is tested, so a failed read does
                // not leave the reading text on display.
                UpdateStatusInfo("", "", "", nullptr);
                if (rc != 0) return RRET_FAILURE;
            } else if (m_pRecordApp->LoadRecIdsToTranDB(ids.GetString()) != 0) {
                return RRET_FAILURE;
            }
        }
        return RRET_SUCCESS;
    }
    if (!m_pFileApp) {
        VTRACE(1, "CVFileTranslator::Open no application\n");
        return RRET_FAILURE;
    }
    // The link is not tried here. CVbFtpApplication checks it at the start of each transfer, so a
    // successful Open does not mean that the device is connected.
    m_pFileApp->SetProxy(proxy);
    return RRET_SUCCESS;
}

RRETURNCODE CVFileTranslator::Close(int) { return RRET_SUCCESS; }

RRETURNCODE CVFileTranslator::GetFirstErrorMessage(CString& text) { return m_Errors.First(text); }
RRETURNCODE CVFileTranslator::GetNextErrorMessage(CString& text) { return m_Errors.Next(text); }
RRETURNCODE CVFileTranslator::GetFirstWarningMessage(CString& text) { return m_Warnings.First(text); }
RRETURNCODE CVFileTranslator::GetNextWarningMessage(CString& text) { return m_Warnings.Next(text); }

RRETURNCODE CVFileTranslator::GetDirList(CPtrArray& entries) {
    if (m_bRecordApp) return m_pRecordApp ? static_cast<RRETURNCODE>(m_pRecordApp->GetDirList(entries)) : RRET_FAILURE;
    return m_pFileApp ? static_cast<RRETURNCODE>(m_pFileApp->GetDirList(entries)) : RRET_FAILURE;
}

// Fetches a device file into a new temporary file and returns its path in tempFile. The copy takes
// the extension of the source name, or .TMP when there is none.
RRETURNCODE CVFileTranslator::GetFile(const char* sourceName, const char*, CString& tempFile, const char*,
                                      int& copyFlag) {
    CString extension;
    if (GetExtname(sourceName ? sourceName : "", extension) != RRET_SUCCESS || extension.IsEmpty())
        extension = ".TMP";
    // A copy is the engine's to delete once it has been stored. A copy that
    // can be fetched again lives in this translator's own folder, which
    // goes with the translator; the fetch of the move application removes
    // the device file, so its copy, which may be the only one left when
    // the file is not stored, is put in the temporary folder itself and
    // only the engine deletes it.
    bool made = false;
    if (m_nAppType == kMove) {
        CString folder;
        made = GetQuenTempPath(folder) == RRET_SUCCESS &&
               MakeVTempFile(folder.GetString(), extension.GetString(), tempFile);
    } else {
        made = m_Copies.Make(extension.GetString(), tempFile);
    }
    if (!made) {
        VTRACE(1, "CVFileTranslator::GetFile cannot make a temporary file\n");
        return RRET_FAILURE;
    }
    // Tells the engine that tempFile is a copy made for it. It is set before the fetch, so the
    // return code decides whether the copy can be used.
    copyFlag = 1;
    int rc = RRET_FAILURE;
    if (m_bRecordApp) {
        if (m_pRecordApp) rc = m_pRecordApp->GetFile(sourceName, tempFile.GetString());
    } else if (m_pFileApp) {
        rc = m_pFileApp->GetFile(sourceName, tempFile.GetString());
        // The device file is removed only after GetFile returned 0, which it does once the PC copy
        // has been written and closed. Returning here also passes by the clean-up below, so the
        // copy stays whatever the removal returns.
        if (rc == 0 && m_nAppType == kMove) return static_cast<RRETURNCODE>(m_pFileApp->DeleteFile(sourceName));
    }
    // A copy that failed is nobody's.
    if (rc != 0) win::DeleteFile(tempFile.GetString());
    return static_cast<RRETURNCODE>(rc);
}

// The name under which the device stored the file is received in a local and not passed on. For
// presentations tempFile is a folder, not a file.
RRETURNCODE CVFileTranslator::PutFile(const char* tempFile, const char*, const char* destinationName, const char*) {
    CString stored;
    if (m_bRecordApp) {
        return m_pRecordApp ? static_cast<RRETURNCODE>(m_pRecordApp->PutFile(tempFile, destinationName, stored))
                            : RRET_FAILURE;
    }
    if (!m_pFileApp) return RRET_FAILURE;
    if (m_nAppType == kPresentation) return static_cast<RRETURNCODE>(PutFilesForPPT(tempFile, destinationName));
    return static_cast<RRETURNCODE>(m_pFileApp->PutFile(tempFile, destinationName, stored));
}

// The check depends on the type: ink notes are converted on trial, presentations must be a folder,
// and the types listed under sized are measured against the maximum. The remaining types, 13 and
// 14, pass unchecked.
RRETURNCODE CVFileTranslator::IsOkToSetFile(const char* tempFile, const char* sourceDisplayName, const char*,
                                            const char*, int& bFatal) {
    const char* shown = sourceDisplayName ? sourceDisplayName : "";
    const int maximum = GetTransInfoInfo(m_nAppType, TRANSINFO_MAX_FILE_SIZE);
    if (m_nAppType == kInkNote) {
        FILE* file = win::OpenCrtFile(tempFile ? tempFile : "", "rb");
        // The message shows the display name, since the temporary path would mean nothing to the
        // user.
        if (!file) {
            CString pattern = LoadText(4231), text;
            text.Format(pattern.GetString(), shown);
            m_Errors.texts.Add(text);
            bFatal = 0;
            return RRET_FAILURE;
        }
        std::string content;
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, got);
        std::fclose(file);
        win::DWORD size = maximum > 0 ? static_cast<win::DWORD>(maximum) : kInkNoteDefaultMax;
        std::vector<char> note(size);
        // Only the outcome of the conversion counts. The converted note is thrown away, and a
        // result of 0 refuses the file.
        if (CharToInkNote(CString(content.c_str()), note.data(), size) == 0) {
            m_Errors.texts.Add(LoadText(26934));
            bFatal = 0;
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }
    if (m_nAppType == kPresentation) {
        std::error_code error;
        // PutFilesForPPT sends the contents of a folder, so a plain file cannot be accepted. This
        // refusal is traced but adds no text to the error queue.
        if (!std::filesystem::is_directory(plat::HostPath(tempFile ? tempFile : ""), error)) {
            VTRACE(1, "Folder name not found or it is a file name %s", tempFile ? tempFile : "");
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }
    const bool sized = m_nAppType == kReportPad || m_nAppType == 6 || m_nAppType == 7 || m_nAppType == 9 ||
                       m_nAppType == 10 || m_nAppType == 11 || m_nAppType == kMove;
    if (!sized) return RRET_SUCCESS;
    uintmax_t size = 0;
    if (!FileSize(tempFile, size)) {
        VTRACE(1, "CVFileTranslator::IsOkToSetFile cannot read the file status\n");
        return RRET_FAILURE;
    }
    // A maximum of 0 or less means no limit, and it must be tested first because a negative value
    // would turn into a huge one in the cast. With a maximum of 1000, a file of 1000 bytes passes
    // and one of 1001 does not.
    if (maximum <= 0 || size <= static_cast<uintmax_t>(maximum)) return RRET_SUCCESS;
    bFatal = 0;
    // A report pad that is too long draws a warning, where the other types are refused with an
    // error.
    if (m_nAppType == kReportPad) {
        m_Warnings.texts.Add(LoadText(26935));
        return RRET_RECORD_WARNING;
    }
    m_Errors.texts.Add(LoadText(26936) + "\r\n" + shown);
    return RRET_FAILURE;
}

// Sends the JPG files of the folder one by one, deleting each after it has been sent. The first
// failure ends the run, so the files not yet sent are still in the folder.
int CVFileTranslator::PutFilesForPPT(const char* folder, const char*) {
    CStringArray names;
    GetFilesInDir(folder, names, win::TRUE);
    for (int i = names.GetSize() - 1; i >= 0; --i) {
        CString extension;
        GetExtname(names[i].GetString(), extension);
        // The comparison ignores case but accepts no other spelling, so a .JPEG file is skipped
        // and stays in the folder.
        if (extension.CompareNoCase(".JPG") != 0) {
            VTRACE(1, "CVFileTranslator::PutFilesForPPT skipping %s\n", names[i].GetString());
            continue;
        }
        CString path;
        path.Format("%s\\%s", folder, names[i].GetString());
        CString stored;
        // The path serves as the destination name too; PutFile reduces it to its base name.
        const int rc = m_pFileApp->PutFile(path.GetString(), path.GetString(), stored);
        if (rc != 0) return rc;
        win::DeleteFile(path.GetString());
    }
    // A folder that still holds skipped files cannot be removed. That is traced and does not make
    // the transfer fail.
    if (!win::RemoveDirectory(folder)) VTRACE(1, "CVFileTranslator::PutFilesForPPT cannot remove %s\n", folder);
    return 0;
}
