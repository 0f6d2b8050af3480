// The engine's tables. Each class is a cursor on one table (CRDataBase)
// with named getters and setters for the columns of the current row and
// operations that add rows. Every operation returns the first non-zero
// result of the table calls it makes, else 0.
//
// Apart from link tables the engine never creates a table: the files are
// made by the setup (qssync/setup.h). Creating any engine table with a
// layout of the caller's own is "not supported".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qsdb/database.h"
#include "qssync/types.h"
#include "qsutil/controls.h"
#include "qsutil/fields.h"

// Columns that hold a long text in a file beside the table begin with this
// marker, followed by the file's path.
constexpr const char* kSpillMarker = "~!@#$%^&*()";
constexpr int kSpillMarkerLength = 11;

// The shape every engine table shares.
class CRSyncTable : public CRDataBase {
public:
    CRSyncTable() = default;
    CRSyncTable(const CRSyncTable&) = default;
    CRSyncTable& operator=(const CRSyncTable&) = default;
    ~CRSyncTable() override = default;

    using CRDataBase::Create;
    // Refused: "not supported".
    RRETURNCODE Create(const char* path, CRDBSchema& schema, unsigned mode) override;

protected:
    // The key for a new row: the last key on the index plus 1, or 1 for an
    // empty table.
    RRETURNCODE NextKey(const char* index, const char* column, int& key);
};

// "TransInfo": one row per translator library.
class CRTransInfoDB : public CRSyncTable {
public:
    RRETURNCODE GetTranslatorId(int& id);
    RRETURNCODE GetTranslatorType(uint32_t& type);
    RRETURNCODE GetDisplayName(CString& name);
    RRETURNCODE SetDisplayName(const char* name);
    RRETURNCODE GetModulePath(CString& path);
    RRETURNCODE SetModulePath(const char* path);
    RRETURNCODE AddTranslator(uint32_t type, const char* displayName, const char* modulePath, int& transId);
};

// "App": one row per application that a translator serves.
class CRAppDB : public CRSyncTable {
public:
    RRETURNCODE GetAppId(int& id);
    RRETURNCODE GetTranslatorId(int& id);
    RRETURNCODE GetAppType(uint32_t& type);
    RRETURNCODE GetAppName(CString& name);
    RRETURNCODE SetAppName(const char* name);
    RRETURNCODE GetDisplayName(CString& name);
    RRETURNCODE SetDisplayName(const char* name);
    RRETURNCODE GetIconFileName(CString& name);
    RRETURNCODE SetIconFileName(const char* name);
    RRETURNCODE AddApplication(int transId, uint32_t appType, const char* appName, const char* displayName,
                               int& appId);
    RRETURNCODE AddApplication(int transId, uint32_t appType, const char* appName, const char* displayName,
                               const char* iconFileName, int& appId);
};

// "AppFld": the fields of an application as seen for one linked
// application.
class CRAppFieldDB : public CRSyncTable {
public:
    RRETURNCODE GetAppId(int& id);
    RRETURNCODE GetLinkAppId(int& id);
    RRETURNCODE GetFieldId(CString& id);
    RRETURNCODE GetFieldName(CString& name);
    RRETURNCODE SetFieldName(const char* name);
    RRETURNCODE GetFieldType(RFIELDTYPE& type);
    RRETURNCODE SetFieldType(RFIELDTYPE type);
    RRETURNCODE GetFieldFlags(uint32_t& flags);
    RRETURNCODE SetFieldFlags(uint32_t flags);
    // Only the low 16 bits of the column are a display order.
    RRETURNCODE GetDisplayOrder(unsigned short& order);
    RRETURNCODE SetDisplayOrder(unsigned short order);
    RRETURNCODE AddField(int appId, int linkAppId, const tagRFIELDINFO& field);
    // Delete or change the field's row (all but its id); a field that does
    // not exist gives the failed search's result and changes nothing.
    RRETURNCODE DeleteField(int appId, int linkAppId, const char* fieldId);
    RRETURNCODE ModifyField(int appId, int linkAppId, const tagRFIELDINFO& field);
};

// "AppTuple": one row per linked pair of applications.
class CRAppTupleDB : public CRSyncTable {
public:
    RRETURNCODE GetSrcAppId(int& id);
    RRETURNCODE GetDstAppId(int& id);
    RRETURNCODE GetDefLinkFileName(CString& name);
    RRETURNCODE SetDefLinkFileName(const char* name);
    RRETURNCODE GetCurLinkFileName(CString& name);
    RRETURNCODE SetCurLinkFileName(const char* name);
    RRETURNCODE GetSyncStatus(RSYNCSTATUS& status);
    RRETURNCODE SetSyncStatus(RSYNCSTATUS status);
    // Stored as one byte: 256 is stored as 0.
    RRETURNCODE GetDoDefMapGenStatus(int& status);
    RRETURNCODE SetDoDefMapGenStatus(int status);
    RRETURNCODE GetSrcSelection(CString& text);
    RRETURNCODE SetSrcSelection(const char* text);
    RRETURNCODE GetSrcSubSelection(CString& text);
    RRETURNCODE SetSrcSubSelection(const char* text);
    RRETURNCODE GetSrcSyncSelection(CString& text);
    RRETURNCODE SetSrcSyncSelection(const char* text);
    RRETURNCODE GetSrcSyncSubSelection(CString& text);
    RRETURNCODE SetSrcSyncSubSelection(const char* text);
    RRETURNCODE GetDstSelection(CString& text);
    RRETURNCODE SetDstSelection(const char* text);
    RRETURNCODE GetDstSubSelection(CString& text);
    RRETURNCODE SetDstSubSelection(const char* text);
    RRETURNCODE GetDstSyncSelection(CString& text);
    RRETURNCODE SetDstSyncSelection(const char* text);
    RRETURNCODE GetDstSyncSubSelection(CString& text);
    RRETURNCODE SetDstSyncSubSelection(const char* text);
    RRETURNCODE GetSrcRefInfo(CString& text);
    RRETURNCODE SetSrcRefInfo(const char* text);
    RRETURNCODE GetDstRefInfo(CString& text);
    RRETURNCODE SetDstRefInfo(const char* text);
    // A new pair needs a full synchronisation. Without a default link file
    // the default mapping is generated when the mapping is next opened.
    RRETURNCODE AddAppTuple(int srcAppId, int dstAppId);
    RRETURNCODE AddAppTuple(int srcAppId, int dstAppId, const char* defLinkFileName);
    RRETURNCODE AddAppTuple(int srcAppId, int dstAppId, const char* defLinkFileName, const char* curLinkFileName);
};

// A pair's field mapping ("Link_<src>_<dst>", with "Def" or "Tmp" in
// front for the default and the working copy).
class CRLinkDB : public CRSyncTable {
public:
    using CRSyncTable::Create;
    // Makes the link table's files with its layout and closes it again.
    RRETURNCODE Create(const char* path, unsigned mode) override;
    RRETURNCODE GetSrcFieldId(CString& id);
    RRETURNCODE GetDstFieldId(CString& id);
    RRETURNCODE GetLinkOrder(int& order);
    RRETURNCODE SetLinkOrder(int order);
    RRETURNCODE GetSeparator(CString& separator);
    RRETURNCODE SetSeparator(const char* separator);
    // A null separator leaves the column unwritten.
    RRETURNCODE AddLink(const char* srcFieldId, const char* dstFieldId, int order, const char* separator);
};

// A table whose long texts are kept in files beside it. The file a column
// named before a change goes only once the row is stored (Update); a
// change given up (never stored, failed, or the process gone) leaves the
// row naming its file, and the file is still there. The files of a change
// given up go when this cursor starts the next change. A deleted row takes
// its files with it.
class CRSpillTable : public CRSyncTable {
public:
    ~CRSpillTable() override;
    RRETURNCODE AddNew() override;
    RRETURNCODE Edit();
    RRETURNCODE Update();

protected:
    // Files the row being changed will no longer name once it is stored,
    // and files made for it that it names only once it is stored.
    std::vector<std::string> m_staleFiles;
    std::vector<std::string> m_newFiles;

private:
    void DropChange();
};

// "Error": errors and warnings of single records, per application.
class CRErrorDB : public CRSpillTable {
public:
    RRETURNCODE Delete() override;
    RRETURNCODE GetAppId(int& id);
    RRETURNCODE IsError(int& isError);
    RRETURNCODE GetErrorRecordId(CString& id);
    // Texts of 1013 bytes or more, and texts that begin with the spill
    // marker, are kept in a ".Err" file beside the table.
    RRETURNCODE GetErrorString(CString& text);
    RRETURNCODE SetErrorString(const char* text);
    RRETURNCODE GetAction(uint32_t& action);
    RRETURNCODE SetAction(uint32_t action);
    RRETURNCODE AddError(int appId, int isError, const char* recordId, const char* text, uint32_t action);

private:
    RRETURNCODE GetErrStrFromDB(CString& text);
    RRETURNCODE SetErrStrInDB(const char* text);
};

// "SyncStatus": each record of a pair's source linked with its counterpart
// in the destination, with both sides' status and modification stamp.
class CRSyncStatusDB : public CRSpillTable {
public:
    RRETURNCODE Delete() override;
    RRETURNCODE GetSrcAppId(int& id);
    RRETURNCODE GetDstAppId(int& id);
    RRETURNCODE SetSrcAppId(int id);
    RRETURNCODE SetDstAppId(int id);
    RRETURNCODE GetSrcRecId(CString& id);
    RRETURNCODE GetDstRecId(CString& id);
    RRETURNCODE SetSrcRecId(const char* id);
    RRETURNCODE SetDstRecId(const char* id);
    // The status is left unchanged on failure.
    RRETURNCODE GetSrcRecStatus(RRECORDSTATUS& status);
    RRETURNCODE GetDstRecStatus(RRECORDSTATUS& status);
    RRETURNCODE SetSrcRecStatus(RRECORDSTATUS status);
    RRETURNCODE SetDstRecStatus(RRECORDSTATUS status);
    // Stamps of 501 bytes or more, and stamps that begin with the spill
    // marker, are kept in a ".Mod" file beside the table.
    RRETURNCODE GetSrcRecModInfo(CString& stamp);
    RRETURNCODE GetDstRecModInfo(CString& stamp);
    RRETURNCODE SetSrcRecModInfo(const char* stamp);
    RRETURNCODE SetDstRecModInfo(const char* stamp);
    // Application ids are written only when above 0; null ids and stamps
    // are not written.
    RRETURNCODE AddSyncStatus(int srcAppId, int dstAppId, const char* srcRecId, const char* dstRecId,
                              RRECORDSTATUS srcStatus, RRECORDSTATUS dstStatus, const char* srcModInfo,
                              const char* dstModInfo);

private:
    RRETURNCODE GetModInfoFromDB(int bSource, CString& stamp);
    RRETURNCODE SetModInfoInDB(int bSource, const char* stamp);
};

// "Conflict": record pairs changed on both sides in ways that collide.
class CRConflictDB : public CRSyncTable {
public:
    RRETURNCODE GetSrcAppId(int& id);
    RRETURNCODE GetDstAppId(int& id);
    RRETURNCODE GetSrcRecId(CString& id);
    RRETURNCODE GetDstRecId(CString& id);
    RRETURNCODE GetSrcRecStatus(RRECORDSTATUS& status);
    RRETURNCODE GetDstRecStatus(RRECORDSTATUS& status);
    RRETURNCODE GetPossibleActions(uint32_t& actions);
    RRETURNCODE GetAction(uint32_t& action);
    RRETURNCODE SetAction(uint32_t action);
    RRETURNCODE AddConflict(int srcAppId, int dstAppId, const char* srcRecId, const char* dstRecId,
                            RRECORDSTATUS srcStatus, RRECORDSTATUS dstStatus, uint32_t possibleActions,
                            uint32_t action);
};

// "DelConfirm": deletions waiting to be carried to the other side.
class CRDelConfirmDB : public CRSyncTable {
public:
    RRETURNCODE GetAppId(int& id);
    RRETURNCODE GetRecordId(CString& id);
    // 1 carries the deletion; any other value keeps the record.
    RRETURNCODE GetAction(uint32_t& action);
    RRETURNCODE SetAction(uint32_t action);
    RRETURNCODE AddDelRecord(int appId, const char* recordId, uint32_t action);
};

// "FileSys": the file tree of file transfers, with each entry's
// destination and check state in the host's views. The host edits the copy in the temp folder.
#define QS_FILESYS_COLUMN(Name, Type)  \
    RRETURNCODE Get##Name(Type& value); \
    RRETURNCODE Set##Name(Type value);
#define QS_FILESYS_TEXT(Name)              \
    RRETURNCODE Get##Name(CString& value); \
    RRETURNCODE Set##Name(const char* value);
class CRFileSysDB : public CRSyncTable {
public:
    RRETURNCODE GetEntryId(int& id);
    QS_FILESYS_COLUMN(ParentId, int)
    QS_FILESYS_COLUMN(Level, int)
    QS_FILESYS_COLUMN(DisplayOrder, int)
    QS_FILESYS_TEXT(Name)
    QS_FILESYS_COLUMN(Size, int)
    QS_FILESYS_COLUMN(Type, uint32_t)
    QS_FILESYS_TEXT(ItemId)
    QS_FILESYS_TEXT(SupportedTypes)
    QS_FILESYS_TEXT(ImportSupportedTypes)
    RRETURNCODE GetModifiedDateTime(COleDateTime& value);
    RRETURNCODE SetModifiedDateTime(const COleDateTime& value);
    RRETURNCODE GetAppId(int& id);
    QS_FILESYS_COLUMN(UI1DstAppIdSync, int)
    QS_FILESYS_COLUMN(UI1DstAppIdImp, int)
    QS_FILESYS_COLUMN(UI1DstAppIdExp, int)
    QS_FILESYS_COLUMN(UI2DstAppId, int)
    QS_FILESYS_COLUMN(UI3DstAppId, int)
    QS_FILESYS_COLUMN(UI4DstAppId, int)
    QS_FILESYS_COLUMN(UI1ChkStateSync, RCHECKSTATUS)
    QS_FILESYS_COLUMN(UI1ChkStateImp, RCHECKSTATUS)
    QS_FILESYS_COLUMN(UI1ChkStateExp, RCHECKSTATUS)
    QS_FILESYS_COLUMN(UI2ChkState, RCHECKSTATUS)
    QS_FILESYS_COLUMN(UI3ChkState, RCHECKSTATUS)
    QS_FILESYS_COLUMN(UI4ChkState, RCHECKSTATUS)
    QS_FILESYS_TEXT(UI1DstFileSync)
    QS_FILESYS_TEXT(UI1DstFileImp)
    QS_FILESYS_TEXT(UI1DstFileExp)
    QS_FILESYS_TEXT(UI2DstFile)
    QS_FILESYS_TEXT(UI3DstFile)
    QS_FILESYS_TEXT(UI4DstFile)
    // A new entry under the parent (one level deeper), unchecked in every
    // view but the fourth; 0x366C when the parent is missing. Null texts
    // are not written.
    RRETURNCODE AddEntry(int parentId, int displayOrder, const char* name, int size, uint32_t type,
                         const COleDateTime& modified, const char* itemId, int appId, const char* supportedTypes,
                         const char* importSupportedTypes, int& entryId);
};
#undef QS_FILESYS_COLUMN
#undef QS_FILESYS_TEXT
