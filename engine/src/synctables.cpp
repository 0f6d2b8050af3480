// The sync-status, conflict, deletion-confirmation and error tables.

#include "qssync/tables.h"
#include "spill.h"
#include "win/files.h"

namespace {

// Goes through an int because the setters store the status as one. When the read fails, status
// keeps the caller's value; a value that was read is cast without checking that it names a known
// status.
RRETURNCODE GetStatus(CRDataBase& table, const char* column, RRECORDSTATUS& status) {
    int value = 0;
    RRETURNCODE rc = table.GetField(column, value);
    if (!rc) status = static_cast<RRECORDSTATUS>(value);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables with spilled columns

CRSpillTable::~CRSpillTable() { DropChange(); }

// A change never stored: its files are named by no row.
void CRSpillTable::DropChange() {
    // Only the new files are deleted here. The stale ones are merely forgotten: the stored row
    // still names them, so deleting them would leave that row pointing at nothing.
    for (const std::string& file : m_newFiles) win::DeleteFile(file.c_str());
    m_newFiles.clear();
    m_staleFiles.clear();
}

// Both file lists describe one pending change, so whatever an abandoned change left behind is
// settled before the next begins.
RRETURNCODE CRSpillTable::AddNew() {
    DropChange();
    return CRSyncTable::AddNew();
}

// As in AddNew, files from an earlier change that never reached Update go first; otherwise this
// change's Update would treat them as its own.
RRETURNCODE CRSpillTable::Edit() {
    DropChange();
    return CRSyncTable::Edit();
}

// Settles the spill files by the outcome of the row write: on failure the new files go and the old
// ones stay, on success the reverse. Old files must outlive the write, since until it is committed
// the stored row may still be the one that names them.
RRETURNCODE CRSpillTable::Update() {
    const RRETURNCODE rc = CRSyncTable::Update();
    if (rc) {
        DropChange();
        return rc;
    }
    // In a write group the replaced files go once the row is committed.
    for (const std::string& file : m_staleFiles)
        CRDataBase::AfterCommit([file] { win::DeleteFile(file.c_str()); });
    m_staleFiles.clear();
    // The row now names these files. Left in the list, they would be deleted by the next AddNew,
    // Edit or the destructor.
    m_newFiles.clear();
    return rc;
}

// ---------------------------------------------------------------------------
// SyncStatus

RRETURNCODE CRSyncStatusDB::Delete() {
    // Both stamp columns may keep their text in files, so both are named here for their files to
    // go with the row.
    return qssync::DeleteWithSpills(*this, qssync::kModInfoSpill, "SrcRecModInfo", "DstRecModInfo");
}

RRETURNCODE CRSyncStatusDB::GetSrcAppId(int& id) { return GetField("SrcAppId", id); }
RRETURNCODE CRSyncStatusDB::GetDstAppId(int& id) { return GetField("DstAppId", id); }
RRETURNCODE CRSyncStatusDB::SetSrcAppId(int id) { return SetField("SrcAppId", id); }
RRETURNCODE CRSyncStatusDB::SetDstAppId(int id) { return SetField("DstAppId", id); }
RRETURNCODE CRSyncStatusDB::GetSrcRecId(CString& id) { return GetField("SrcRecId", id); }
RRETURNCODE CRSyncStatusDB::GetDstRecId(CString& id) { return GetField("DstRecId", id); }
RRETURNCODE CRSyncStatusDB::SetSrcRecId(const char* id) { return SetField("SrcRecId", id); }
RRETURNCODE CRSyncStatusDB::SetDstRecId(const char* id) { return SetField("DstRecId", id); }
RRETURNCODE CRSyncStatusDB::GetSrcRecStatus(RRECORDSTATUS& status) { return GetStatus(*this, "SrcRecStatus", status); }
RRETURNCODE CRSyncStatusDB::GetDstRecStatus(RRECORDSTATUS& status) { return GetStatus(*this, "DstRecStatus", status); }
RRETURNCODE CRSyncStatusDB::SetSrcRecStatus(RRECORDSTATUS status) { return SetField("SrcRecStatus", static_cast<int>(status)); }
RRETURNCODE CRSyncStatusDB::SetDstRecStatus(RRECORDSTATUS status) { return SetField("DstRecStatus", static_cast<int>(status)); }
RRETURNCODE CRSyncStatusDB::GetSrcRecModInfo(CString& stamp) { return GetModInfoFromDB(1, stamp); }
RRETURNCODE CRSyncStatusDB::GetDstRecModInfo(CString& stamp) { return GetModInfoFromDB(0, stamp); }
RRETURNCODE CRSyncStatusDB::SetSrcRecModInfo(const char* stamp) { return SetModInfoInDB(1, stamp); }
RRETURNCODE CRSyncStatusDB::SetDstRecModInfo(const char* stamp) { return SetModInfoInDB(0, stamp); }

// The read side of SetModInfoInDB: column and spill kind must match the ones used there, or a
// spilled stamp would not be found again.
RRETURNCODE CRSyncStatusDB::GetModInfoFromDB(int bSource, CString& stamp) {
    return qssync::ReadSpilled(*this, bSource ? "SrcRecModInfo" : "DstRecModInfo", qssync::kModInfoSpill, stamp);
}

// Call it between AddNew or Edit and Update. The two lists collect the file being replaced and the
// file just written, and Update or DropChange later decides which of them goes; a stamp set before
// Edit would lose its file, because Edit drops pending changes.
RRETURNCODE CRSyncStatusDB::SetModInfoInDB(int bSource, const char* stamp) {
    return qssync::WriteSpilled(*this, bSource ? "SrcRecModInfo" : "DstRecModInfo", qssync::kModInfoSpill, stamp,
                                m_staleFiles, m_newFiles);
}

// Adds a whole row in one change. The first failing step skips all later ones, Update included, so
// no partial row is stored; a stamp file already written waits in m_newFiles until the next
// AddNew, Edit or the destructor removes it.
RRETURNCODE CRSyncStatusDB::AddSyncStatus(int srcAppId, int dstAppId, const char* srcRecId, const char* dstRecId,
                                          RRECORDSTATUS srcStatus, RRECORDSTATUS dstStatus, const char* srcModInfo,
                                          const char* dstModInfo) {
    RRETURNCODE rc = AddNew();
    // An id of 0 or below leaves the column unset instead of storing the number.
    if (!rc && srcAppId > 0) rc = SetSrcAppId(srcAppId);
    if (!rc && dstAppId > 0) rc = SetDstAppId(dstAppId);
    // Null means the side has no record yet and leaves the column unset, while an empty string is
    // written as given. DetachForNewRecord, for instance, passes null for the side whose copy is
    // still to be made.
    if (!rc && srcRecId) rc = SetSrcRecId(srcRecId);
    if (!rc && dstRecId) rc = SetDstRecId(dstRecId);
    if (!rc) rc = SetSrcRecStatus(srcStatus);
    if (!rc) rc = SetDstRecStatus(dstStatus);
    if (!rc && srcModInfo) rc = SetModInfoInDB(1, srcModInfo);
    if (!rc && dstModInfo) rc = SetModInfoInDB(0, dstModInfo);
    if (!rc) rc = Update();
    return rc;
}

// ---------------------------------------------------------------------------
// Conflict

RRETURNCODE CRConflictDB::GetSrcAppId(int& id) { return GetField("SrcAppId", id); }
RRETURNCODE CRConflictDB::GetDstAppId(int& id) { return GetField("DstAppId", id); }
RRETURNCODE CRConflictDB::GetSrcRecId(CString& id) { return GetField("SrcRecId", id); }
RRETURNCODE CRConflictDB::GetDstRecId(CString& id) { return GetField("DstRecId", id); }
RRETURNCODE CRConflictDB::GetSrcRecStatus(RRECORDSTATUS& status) { return GetStatus(*this, "SrcRecStatus", status); }
RRETURNCODE CRConflictDB::GetDstRecStatus(RRECORDSTATUS& status) { return GetStatus(*this, "DstRecStatus", status); }
RRETURNCODE CRConflictDB::GetPossibleActions(uint32_t& actions) { return GetField("PossibleActions", actions); }
RRETURNCODE CRConflictDB::GetAction(uint32_t& action) { return GetField("Action", action); }
RRETURNCODE CRConflictDB::SetAction(uint32_t action) { return SetField("Action", action); }

// The action should be one of the bits in possibleActions. LogConflicts passes 0xC3 with 2, 0x19
// with 8 and 0x25 with 4, and each action is a bit set in its mask. The caller must clear old
// conflicts first, as nothing here looks for an existing row.
RRETURNCODE CRConflictDB::AddConflict(int srcAppId, int dstAppId, const char* srcRecId, const char* dstRecId,
                                      RRECORDSTATUS srcStatus, RRECORDSTATUS dstStatus, uint32_t possibleActions,
                                      uint32_t action) {
    RRETURNCODE rc = AddNew();
    if (!rc) rc = SetField("SrcAppId", srcAppId);
    if (!rc) rc = SetField("DstAppId", dstAppId);
    if (!rc && srcRecId) rc = SetField("SrcRecId", srcRecId);
    if (!rc && dstRecId) rc = SetField("DstRecId", dstRecId);
    // Stored as int, the form GetStatus reads back.
    if (!rc) rc = SetField("SrcRecStatus", static_cast<int>(srcStatus));
    if (!rc) rc = SetField("DstRecStatus", static_cast<int>(dstStatus));
    if (!rc) rc = SetField("PossibleActions", possibleActions);
    if (!rc) rc = SetField("Action", action);
    if (!rc) rc = Update();
    return rc;
}

// ---------------------------------------------------------------------------
// DelConfirm

RRETURNCODE CRDelConfirmDB::GetAppId(int& id) { return GetField("AppId", id); }
RRETURNCODE CRDelConfirmDB::GetRecordId(CString& id) { return GetField("DelRecId", id); }
RRETURNCODE CRDelConfirmDB::GetAction(uint32_t& action) { return GetField("DelAction", action); }
RRETURNCODE CRDelConfirmDB::SetAction(uint32_t action) { return SetField("DelAction", action); }

// In LogDeletions, appId is the application the deletion is carried to, not the one where the
// record was deleted, and the action starts as 1. A null recordId leaves DelRecId unset.
RRETURNCODE CRDelConfirmDB::AddDelRecord(int appId, const char* recordId, uint32_t action) {
    RRETURNCODE rc = AddNew();
    if (!rc) rc = SetField("AppId", appId);
    if (!rc && recordId) rc = SetField("DelRecId", recordId);
    if (!rc) rc = SetField("DelAction", action);
    if (!rc) rc = Update();
    return rc;
}

// ---------------------------------------------------------------------------
// Error

RRETURNCODE CRErrorDB::Delete() { return qssync::DeleteWithSpills(*this, qssync::kErrorStringSpill, "ErrorString"); }
RRETURNCODE CRErrorDB::GetAppId(int& id) { return GetField("AppId", id); }

// The column is one byte wide, hence the local variable. The stored number is returned as it is,
// not reduced to 0 or 1, and isError stays untouched when the read fails.
RRETURNCODE CRErrorDB::IsError(int& isError) {
    unsigned char value = 0;
    RRETURNCODE rc = GetField("ErrorType", value);
    if (!rc) isError = value;
    return rc;
}

RRETURNCODE CRErrorDB::GetErrorRecordId(CString& id) { return GetField("ErrorRecId", id); }
RRETURNCODE CRErrorDB::GetErrorString(CString& text) { return GetErrStrFromDB(text); }
// Needs an open AddNew or Edit and a following Update, like the stamps of CRSyncStatusDB, since
// the text may go to a file.
RRETURNCODE CRErrorDB::SetErrorString(const char* text) { return SetErrStrInDB(text); }
// SetDataInTrans looks up a record's error row and leaves the record out of the transfer when this
// value is 2.
RRETURNCODE CRErrorDB::GetAction(uint32_t& action) { return GetField("ErrorAction", action); }
RRETURNCODE CRErrorDB::SetAction(uint32_t action) { return SetField("ErrorAction", action); }

RRETURNCODE CRErrorDB::GetErrStrFromDB(CString& text) {
    return qssync::ReadSpilled(*this, "ErrorString", qssync::kErrorStringSpill, text);
}

RRETURNCODE CRErrorDB::SetErrStrInDB(const char* text) {
    return qssync::WriteSpilled(*this, "ErrorString", qssync::kErrorStringSpill, text, m_staleFiles, m_newFiles);
}

// Follows the same pattern as AddSyncStatus: one change, stored only if every step succeeds. A
// null recordId or text leaves its column unset, so an error need not belong to a record.
RRETURNCODE CRErrorDB::AddError(int appId, int isError, const char* recordId, const char* text, uint32_t action) {
    RRETURNCODE rc = AddNew();
    if (!rc) rc = SetField("AppId", appId);
    // Only the low byte is kept, so isError must lie between 0 and 255; 256 would be stored as 0.
    if (!rc) rc = SetField("ErrorType", static_cast<unsigned char>(isError));
    if (!rc && recordId) rc = SetField("ErrorRecId", recordId);
    if (!rc && text) rc = SetErrStrInDB(text);
    if (!rc) rc = SetField("ErrorAction", action);
    if (!rc) rc = Update();
    return rc;
}
