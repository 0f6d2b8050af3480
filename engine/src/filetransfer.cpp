// File transfer between two file applications, one file at a time, and the
// file tree the host keeps in the FileSys table.

#include "qssync/errors.h"
#include "qsutil/convert.h"
#include "qsutil/text.h"
#include "steps.h"
#include "win/files.h"
#include "working.h"

// ---- FileSys

#define QS_FILESYS_COLUMN(Name, Type, Column)                                             \
    RRETURNCODE CRFileSysDB::Get##Name(Type& value) { return GetField(Column, value); } \
    RRETURNCODE CRFileSysDB::Set##Name(Type value) { return SetField(Column, value); }
// Check states are stored as plain integers. The getter reads into a local integer first, so the
// caller's value stays untouched when the read fails.
#define QS_FILESYS_CHECK(Name, Column)                                                 \
    RRETURNCODE CRFileSysDB::Get##Name(RCHECKSTATUS& value) {                           \
        int state = 0;                                                                  \
        const RRETURNCODE rc = GetField(Column, state);                                 \
        if (!rc) value = static_cast<RCHECKSTATUS>(state);                              \
        return rc;                                                                      \
    }                                                                                   \
    RRETURNCODE CRFileSysDB::Set##Name(RCHECKSTATUS value) {                            \
        return SetField(Column, static_cast<int>(value));                               \
    }
// The getter fills a CString while the setter takes a C string, so text columns need their own
// macro.
#define QS_FILESYS_TEXT(Name, Column)                                                        \
    RRETURNCODE CRFileSysDB::Get##Name(CString& value) { return GetField(Column, value); } \
    RRETURNCODE CRFileSysDB::Set##Name(const char* value) { return SetField(Column, value); }

// The first argument names the Get and Set methods and the last is the table's column. They can
// differ, as with DisplayOrder, which is kept in "FileDispOrder".
QS_FILESYS_COLUMN(ParentId, int, "ParentId")
QS_FILESYS_COLUMN(Level, int, "Level")
QS_FILESYS_COLUMN(DisplayOrder, int, "FileDispOrder")
QS_FILESYS_TEXT(Name, "Name")
QS_FILESYS_COLUMN(Size, int, "Size")
QS_FILESYS_COLUMN(Type, uint32_t, "Type")
QS_FILESYS_TEXT(ItemId, "ItemId")
QS_FILESYS_TEXT(SupportedTypes, "SupportedTypes")
QS_FILESYS_TEXT(ImportSupportedTypes, "ImportSupportedTypes")
QS_FILESYS_COLUMN(UI1DstAppIdSync, int, "UI1DstAppIdSync")
QS_FILESYS_COLUMN(UI1DstAppIdImp, int, "UI1DstAppIdImp")
QS_FILESYS_COLUMN(UI1DstAppIdExp, int, "UI1DstAppIdExp")
QS_FILESYS_COLUMN(UI2DstAppId, int, "UI2DstAppId")
QS_FILESYS_COLUMN(UI3DstAppId, int, "UI3DstAppId")
QS_FILESYS_COLUMN(UI4DstAppId, int, "UI4DstAppId")
QS_FILESYS_CHECK(UI1ChkStateSync, "UI1ChkStateSync")
QS_FILESYS_CHECK(UI1ChkStateImp, "UI1ChkStateImp")
QS_FILESYS_CHECK(UI1ChkStateExp, "UI1ChkStateExp")
QS_FILESYS_CHECK(UI2ChkState, "UI2ChkState")
QS_FILESYS_CHECK(UI3ChkState, "UI3ChkState")
QS_FILESYS_CHECK(UI4ChkState, "UI4ChkState")
QS_FILESYS_TEXT(UI1DstFileSync, "UI1DstFileSync")
QS_FILESYS_TEXT(UI1DstFileImp, "UI1DstFileImp")
QS_FILESYS_TEXT(UI1DstFileExp, "UI1DstFileExp")
QS_FILESYS_TEXT(UI2DstFile, "UI2DstFile")
QS_FILESYS_TEXT(UI3DstFile, "UI3DstFile")
QS_FILESYS_TEXT(UI4DstFile, "UI4DstFile")

#undef QS_FILESYS_COLUMN
#undef QS_FILESYS_TEXT
#undef QS_FILESYS_CHECK

RRETURNCODE CRFileSysDB::GetEntryId(int& id) { return GetField("EntryId", id); }
// The entry and application ids have getters but no setters here; AddEntry writes both columns
// itself when it creates the row.
RRETURNCODE CRFileSysDB::GetAppId(int& id) { return GetField("AppId", id); }

// The column holds the date as a double in the OLE form, where the fraction is the time of day, so
// a value ending in .5 is noon. The output is left alone when the read fails.
RRETURNCODE CRFileSysDB::GetModifiedDateTime(COleDateTime& value) {
    double date = 0;
    const RRETURNCODE rc = GetField("ModDtTime", date);
    if (!rc) value = date;
    return rc;
}

RRETURNCODE CRFileSysDB::SetModifiedDateTime(const COleDateTime& value) {
    return SetField("ModDtTime", static_cast<double>(value));
}

// Adds a child below an existing entry and returns its new key. The parent has to be in the table
// already, so a root entry cannot be made through this call. The texts may be null, in which case
// their columns are not written. entryId is set only after the row was stored.
RRETURNCODE CRFileSysDB::AddEntry(int parentId, int displayOrder, const char* name, int size, uint32_t type,
                                  const COleDateTime& modified, const char* itemId, int appId,
                                  const char* supportedTypes, const char* importSupportedTypes, int& entryId) {
    RRETURNCODE rc = SetIndex("EntryId");
    if (rc) return rc;
    if (Seek(1, parentId) != RRET_SUCCESS) {
        QS_TRACE(1, "CRFileSysDB::AddEntry : Given Parent Id is not valid\n");
        SetLastQuenError(QERR_SYNC_PARENT_ENTRY);
        return RRET_FAILURE;
    }
    // The seek above left the table on the parent's row, so its level has to be read before
    // NextKey and AddNew move on. A parent at level 2 gives the new entry level 3.
    int level = 0, key = 0;
    rc = GetLevel(level);
    if (!rc) rc = NextKey("EntryId", "EntryId", key);
    if (!rc) rc = AddNew();
    if (!rc) rc = SetField("EntryId", key);
    if (!rc) rc = SetLevel(level + 1);
    if (!rc) rc = SetParentId(parentId);
    if (!rc) rc = SetDisplayOrder(displayOrder);
    if (!rc && name) rc = SetName(name);
    if (!rc) rc = SetSize(size);
    if (!rc) rc = SetType(type);
    if (!rc) rc = SetModifiedDateTime(modified);
    if (!rc && supportedTypes) rc = SetSupportedTypes(supportedTypes);
    if (!rc && importSupportedTypes) rc = SetImportSupportedTypes(importSupportedTypes);
    if (!rc) rc = SetField("AppId", appId);
    if (!rc && itemId) rc = SetItemId(itemId);
    // A new entry starts unchecked; the fourth view keeps the table's
    // default.
    for (const char* column : {"UI1ChkStateSync", "UI1ChkStateImp", "UI1ChkStateExp", "UI2ChkState", "UI3ChkState"})
        if (!rc) rc = SetField(column, static_cast<int>(RCS_UNCHECKED));
    // Reached with success only if each column before it was set, so an entry with some columns
    // missing is not stored.
    if (!rc) rc = Update();
    if (!rc) entryId = key;
    return rc;
}

// ---- Transfer

namespace {

using qssync::Text;

// Shortens a file name for the status line, with 15 as the limit handed to FormatFilename. Both
// transfer steps use it, so their lines look alike.
CString ShortName(const char* name) {
    CString shown;
    FormatFilename(name, 15, shown);
    return shown;
}

}  // namespace

// First half of a transfer: fetches the source file into a local file, asks the destination
// whether it would take it, and remembers the local file for FileTransferUpdate. Nothing is
// written to the destination here. Both ids must belong to file applications, since the
// translators are cast to CRFileTranslator without a check.
RRETURNCODE CRSyncEngine::FileTransferConvert(int srcAppId, int dstAppId, const char* srcName,
                                              const char* srcDispName, const char* dstName, const char* dstDispName,
                                              int& errorLogged) {
    QS_TRACE(2, "Enter CRSyncEngine::FileTransferConvert - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId,
             dstAppId);
    QS_TRACE(2,
             "Enter CRSyncEngine::FileTransferConvert - SrcName - %s , SrcDispName - %s , DstName - %s , DstDispName "
             "- %s\n",
             Text(srcName), Text(srcDispName), Text(dstName), Text(dstDispName));
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    CString line;
    // The temporary that ShortName returns lives until the end of this statement, so its buffer is
    // still valid while Format reads it.
    line.Format(qssync::LoadFormat(qssync::kStrReading), ShortName(srcDispName).GetString());
    qssync::ShowLine1(line);

    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    tagRTRANSSPECDATA* trans = nullptr;
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (!rc) rc = GetTranslator(src->nTransId, trans);
    if (!rc) rc = GetTranslator(dst->nTransId, trans);
    if (rc) return rc;
    // The filters must reach each translator before it is opened below, as they apply to what it
    // reads.
    SetFileBasedFilters(srcAppId, dstAppId);
    SetFileBasedFilters(dstAppId, srcAppId);
    FreeQuenString(src->pAppInfo->Selection);
    FreeQuenString(dst->pAppInfo->Selection);
    for (auto [app, appId] : {std::pair{src, srcAppId}, std::pair{dst, dstAppId}}) {
        // A translator left open by an earlier file is used again. Opening it and clearing its
        // error rows therefore happen once for a series of files, and the rows logged for earlier
        // files are still there when FileTransferUpdate looks for them.
        if (app->nOpenMode) continue;
        if (app->pTranslator->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam) != RRET_SUCCESS) {
            LogFatalTransError(app->pTranslator);
            return RRET_FAILURE;
        }
        app->nOpenMode = ROPEN_ALL_RECORDS;
        ClearTransAppErrors(appId);
    }

    // Closes both translators and passes the result through, so the next call for this pair opens
    // them again and starts with cleared error rows.
    const auto fail = [&](RRETURNCODE result) {
        CloseTranslator(src);
        CloseTranslator(dst);
        return result;
    };
    errorLogged = 0;
    if (qssync::Aborted()) return RRET_FAILURE;
    CString localFile;
    int copyFlag = 1;
    rc = static_cast<CRFileTranslator*>(src->pTranslator)
             ->GetFile(srcName, srcDispName, localFile, dstDispName, copyFlag);
    if (rc) {
        LogFatalTransError(src->pTranslator);
        return fail(rc);
    }
    if (qssync::Aborted()) return RRET_FAILURE;
    // Preset to fatal, so a translator that refuses the file without setting the flag ends the
    // transfer.
    int bFatal = 1;
    rc = static_cast<CRFileTranslator*>(dst->pTranslator)
             ->IsOkToSetFile(localFile, srcDispName, dstName, dstDispName, bFatal);
    // Only these two results count as an objection. A fatal one stops the call; any other is
    // logged under the source's display name, and the conversion carries on.
    if (rc == RRET_FAILURE || rc == RRET_RECORD_WARNING) {
        if (bFatal) {
            LogFatalTransError(dst->pTranslator);
            return fail(rc);
        }
        errorLogged = 1;
        LogTransError(dstAppId, rc, dst, srcDispName);
    }
    if (qssync::Aborted()) return RRET_FAILURE;
    try {
        // The entry is the copy flag, a bar and the local path: flag 1 with the file C:\\t\\a.doc
        // gives "1|C:\\t\\a.doc". FileTransferUpdate splits it again, so both must keep the same
        // form. The key is the source name alone, and converting the same source again replaces
        // its entry.
        CString entry;
        entry.Format("%d%s%s", copyFlag, "|", localFile.GetString());
        m_mapFileTransfer.SetAt(Text(srcName), entry);
    } catch (const std::bad_alloc&) {
        QS_TRACE(1, "CRSyncEngine::FileTransferConvert : Low memory. Unable to allocate required memory\n");
        SetLastQuenError(QERR_LOW_MEMORY);
        return fail(RRET_FAILURE);
    }
    qssync::ShowLine1("");
    QS_TRACE(2, "Exit CRSyncEngine::FileTransferConvert - Output : Error logged - %d\n", errorLogged);
    return RRET_SUCCESS;
}

// Second half of a transfer: hands the local file that FileTransferConvert remembered to the
// destination translator. It opens nothing itself, so it relies on the translators the first half
// left open.
RRETURNCODE CRSyncEngine::FileTransferUpdate(int srcAppId, int dstAppId, const char* srcName, const char* srcDispName,
                                             const char* dstName, const char* dstDispName) {
    QS_TRACE(2, "Enter CRSyncEngine::FileTransferUpdate - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId,
             dstAppId);
    QS_TRACE(2,
             "Enter CRSyncEngine::FileTransferUpdate - SrcName - %s , SrcDispName - %s , DstName - %s , DstDispName - "
             "%s\n",
             Text(srcName), Text(srcDispName), Text(dstName), Text(dstDispName));
    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (!rc) rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (rc) return rc;
    CString entry;
    // The lookup uses the same key as FileTransferConvert, so srcName must be passed exactly as it
    // was there.
    if (!m_mapFileTransfer.Lookup(Text(srcName), entry)) {
        QS_TRACE(1, "CRSyncEngine::FileTransferUpdate : File %s was not converted\n", Text(srcName));
        SetLastQuenError(QERR_SYNC_FILE_NOT_CONVERTED);
        return RRET_FAILURE;
    }
    rc = m_ErrorDB.SetIndex("AppId_ErrorRecId");
    if (rc) return rc;
    uint32_t action = 0;
    // Action 2 is the value LogTransError passes last for a failure. Such a file is skipped with
    // success, so a caller working through several files can go on with the next.
    if (m_ErrorDB.Seek(2, dstAppId, Text(srcDispName)) == RRET_SUCCESS && m_ErrorDB.GetAction(action) == RRET_SUCCESS &&
        action == 2)
        return RRET_SUCCESS;

    CString name, line;
    // Without a display name for the destination, the status line shows the text the engine has
    // for the application.
    if (dstDispName) {
        name = ShortName(dstDispName);
    } else if (GetStatusDlgText(dstAppId, name, 0) != RRET_SUCCESS) {
        return RRET_FAILURE;
    }
    line.Format(qssync::LoadFormat(qssync::kStrUpdating), name.GetString());
    qssync::ShowLine1(line);

    CString flagText, localFile;
    win::BOOL copy = 0;
    // Undoes the "flag|path" form, so "1|C:\\t\\a.doc" gives the flag text "1" and the path. The
    // flag decides below whether the local file may be deleted.
    rc = ParseString(entry, "|", flagText, localFile);
    if (!rc) rc = qsStrToBool(flagText, copy, nullptr, nullptr);
    if (rc) return rc;
    if (qssync::Aborted()) return RRET_FAILURE;
    rc = static_cast<CRFileTranslator*>(dst->pTranslator)->PutFile(localFile, srcDispName, dstName, dstDispName);
    if (rc) {
        LogFatalTransError(dst->pTranslator);
    } else if (copy && !IsLogEnabled()) {
        win::DeleteFile(localFile);
    }
    qssync::ShowLine1("");
    QS_TRACE(2, "Exit CRSyncEngine::FileTransferUpdate\n");
    return rc;
}
