// The translator, application, field, pair and link tables.

#include "qssync/tables.h"

// Gives the sync tables typed access to their rows by column name, passing each value to GetField
// or SetField on the current record, so a caller must position the table first. The methods that
// add a row run AddNew, the column writes and Update in that order, and the first nonzero code
// skips the remaining steps, Update included, and is returned. Translator and application rows
// take their id from NextKey, while field, pair and link rows are identified by ids the caller
// supplies. Creating a table through this base form is unsupported; the link table builds its own
// schema instead.
RRETURNCODE CRSyncTable::Create(const char*, CRDBSchema&, unsigned) { return SetUnSupportedOperationErr(); }

// Derives a new key from the last row in index order, so the index named must sort by the given
// column, ascending, or the result may already be in use. If the last row holds 7, key becomes 8.
// The call changes both the active index and the current record, and nothing is reserved: the
// number is taken only once the caller has stored a row with it. On failure, key keeps its old
// value.
RRETURNCODE CRSyncTable::NextKey(const char* index, const char* column, int& key) {
    RRETURNCODE rc = SetIndex(index);
    if (rc) return rc;
    rc = MoveLast();
    if (rc == RRET_FAILURE) return rc;
    // End of records is not an error here: it means the table is empty, so numbering starts at 1.
    if (rc == RRET_END_OF_RECORDS) {
        key = 1;
        return RRET_SUCCESS;
    }
    int last = 0;
    rc = GetField(column, last);
    if (rc) return rc;
    key = last + 1;
    return RRET_SUCCESS;
}

// ---------------------------------------------------------------------------
// TransInfo

RRETURNCODE CRTransInfoDB::GetTranslatorId(int& id) { return GetField("TransId", id); }
RRETURNCODE CRTransInfoDB::GetTranslatorType(uint32_t& type) { return GetField("TransType", type); }
RRETURNCODE CRTransInfoDB::GetDisplayName(CString& name) { return GetField("DisplayName", name); }
RRETURNCODE CRTransInfoDB::SetDisplayName(const char* name) { return SetField("DisplayName", name); }
RRETURNCODE CRTransInfoDB::GetModulePath(CString& path) { return GetField("ModulePath", path); }
RRETURNCODE CRTransInfoDB::SetModulePath(const char* path) { return SetField("ModulePath", path); }

// transId is an output filled by NextKey before the row exists, so it is meaningful to the caller
// only when the method returns success. The same value is then written as the row's TransId.
RRETURNCODE CRTransInfoDB::AddTranslator(uint32_t type, const char* displayName, const char* modulePath,
                                         int& transId) {
    // The key must be worked out before AddNew, because NextKey moves to another record and reads
    // from it.
    RRETURNCODE rc = NextKey("TransId", "TransId", transId);
    if (!rc) rc = AddNew();
    if (!rc) rc = SetField("TransId", transId);
    if (!rc) rc = SetField("TransType", type);
    if (!rc) rc = SetField("DisplayName", displayName);
    if (!rc) rc = SetField("ModulePath", modulePath);
    if (!rc) rc = Update();
    return rc;
}

// ---------------------------------------------------------------------------
// App

RRETURNCODE CRAppDB::GetAppId(int& id) { return GetField("AppId", id); }
// AppId, TransId and AppType have no setters here; AddApp writes these columns directly when the
// row is created.
RRETURNCODE CRAppDB::GetTranslatorId(int& id) { return GetField("TransId", id); }
RRETURNCODE CRAppDB::GetAppType(uint32_t& type) { return GetField("AppType", type); }
RRETURNCODE CRAppDB::GetAppName(CString& name) { return GetField("AppName", name); }
RRETURNCODE CRAppDB::SetAppName(const char* name) { return SetField("AppName", name); }
RRETURNCODE CRAppDB::GetDisplayName(CString& name) { return GetField("DisplayName", name); }
RRETURNCODE CRAppDB::SetDisplayName(const char* name) { return SetField("DisplayName", name); }
RRETURNCODE CRAppDB::GetIconFileName(CString& name) { return GetField("IconFileName", name); }
RRETURNCODE CRAppDB::SetIconFileName(const char* name) { return SetField("IconFileName", name); }

namespace {

// The longer form also writes the icon file name, even a null one.
RRETURNCODE AddApp(CRAppDB& table, int transId, uint32_t appType, const char* appName, const char* displayName,
                   bool withIcon, const char* iconFileName, int& appId) {
    // Expects appId to hold the new key already; it is only read here, although it is passed by
    // reference. The current record must not be moved between this call and Update.
    RRETURNCODE rc = table.AddNew();
    if (!rc) rc = table.SetField("AppId", appId);
    if (!rc) rc = table.SetField("TransId", transId);
    if (!rc) rc = table.SetField("AppType", appType);
    if (!rc) rc = table.SetAppName(appName);
    if (!rc) rc = table.SetDisplayName(displayName);
    // The flag, not the pointer, decides whether the column is written. That keeps "no icon
    // argument" apart from "icon argument that is null": the first leaves the column unset, the
    // second still calls the setter.
    if (!rc && withIcon) rc = table.SetIconFileName(iconFileName);
    if (!rc) rc = table.Update();
    return rc;
}

}  // namespace

// Leaves IconFileName unset in the new row. When NextKey fails, its code is returned and no row is
// started.
RRETURNCODE CRAppDB::AddApplication(int transId, uint32_t appType, const char* appName, const char* displayName,
                                    int& appId) {
    RRETURNCODE rc = NextKey("AppId", "AppId", appId);
    return rc ? rc : AddApp(*this, transId, appType, appName, displayName, false, nullptr, appId);
}

// Differs from the shorter overload only in passing true for withIcon, so iconFileName reaches the
// row whatever its value.
RRETURNCODE CRAppDB::AddApplication(int transId, uint32_t appType, const char* appName, const char* displayName,
                                    const char* iconFileName, int& appId) {
    RRETURNCODE rc = NextKey("AppId", "AppId", appId);
    return rc ? rc : AddApp(*this, transId, appType, appName, displayName, true, iconFileName, appId);
}

// ---------------------------------------------------------------------------
// AppFld

RRETURNCODE CRAppFieldDB::GetAppId(int& id) { return GetField("AppId", id); }
RRETURNCODE CRAppFieldDB::GetLinkAppId(int& id) { return GetField("LinkAppId", id); }
RRETURNCODE CRAppFieldDB::GetFieldId(CString& id) { return GetField("FieldId", id); }
RRETURNCODE CRAppFieldDB::GetFieldName(CString& name) { return GetField("FieldName", name); }
RRETURNCODE CRAppFieldDB::SetFieldName(const char* name) { return SetField("FieldName", name); }

// Reads the column as an int and converts it without a range check, so a stored number outside the
// enumeration comes back unchanged as an RFIELDTYPE. On failure the caller's variable is left
// alone.
RRETURNCODE CRAppFieldDB::GetFieldType(RFIELDTYPE& type) {
    int value = 0;
    RRETURNCODE rc = GetField("FieldType", value);
    if (!rc) type = static_cast<RFIELDTYPE>(value);
    return rc;
}

// Stored as a plain int, the form GetFieldType reads back; renumbering the enumeration would
// change the meaning of rows already stored.
RRETURNCODE CRAppFieldDB::SetFieldType(RFIELDTYPE type) { return SetField("FieldType", static_cast<int>(type)); }
RRETURNCODE CRAppFieldDB::GetFieldFlags(uint32_t& flags) { return GetField("FieldFlags", flags); }
RRETURNCODE CRAppFieldDB::SetFieldFlags(uint32_t flags) { return SetField("FieldFlags", flags); }

// Keeps the low 16 bits of the stored int, which undoes the widening in SetDisplayOrder: 65535
// comes back as 65535. A value outside the range wraps, so 65536 would read as 0 and -1 as 65535.
RRETURNCODE CRAppFieldDB::GetDisplayOrder(unsigned short& order) {
    int value = 0;
    RRETURNCODE rc = GetField("DisplayOrder", value);
    if (!rc) order = static_cast<unsigned short>(value & 0xFFFF);
    return rc;
}

// Widened without sign: 65535 is stored as 65535.
RRETURNCODE CRAppFieldDB::SetDisplayOrder(unsigned short order) {
    return SetField("DisplayOrder", static_cast<int>(order));
}

// Does not look for an existing row with the same AppId, LinkAppId and FieldId before adding.
// ModifyField and DeleteField find a row by exactly these three values.
RRETURNCODE CRAppFieldDB::AddField(int appId, int linkAppId, const tagRFIELDINFO& field) {
    RRETURNCODE rc = AddNew();
    if (!rc) rc = SetField("AppId", appId);
    if (!rc) rc = SetField("LinkAppId", linkAppId);
    if (!rc) rc = SetField("FieldId", field.pszFieldId);
    if (!rc) rc = SetFieldName(field.pszFieldName);
    if (!rc) rc = SetFieldType(field.type);
    if (!rc) rc = SetFieldFlags(field.flags);
    if (!rc) rc = SetDisplayOrder(field.displayOrder);
    if (!rc) rc = Update();
    return rc;
}

// Changes the name, type, flags and display order of an existing field. The three identifying
// columns serve only to find the row and are not rewritten, so a field cannot be renumbered or
// moved to another application this way.
RRETURNCODE CRAppFieldDB::ModifyField(int appId, int linkAppId, const tagRFIELDINFO& field) {
    RRETURNCODE rc = SetIndex("AppId_LinkAppId_FieldId");
    // The 3 matches the number of key values that follow, and these must stay in the order of the
    // index: AppId, LinkAppId, FieldId. SetIndex has to come first, since the seek uses the active
    // index.
    if (!rc) rc = Seek(3, appId, linkAppId, field.pszFieldId);
    if (!rc) rc = Edit();
    if (!rc) rc = SetFieldName(field.pszFieldName);
    if (!rc) rc = SetFieldType(field.type);
    if (!rc) rc = SetFieldFlags(field.flags);
    if (!rc) rc = SetDisplayOrder(field.displayOrder);
    if (!rc) rc = Update();
    return rc;
}

RRETURNCODE CRAppFieldDB::DeleteField(int appId, int linkAppId, const char* fieldId) {
    RRETURNCODE rc = SetIndex("AppId_LinkAppId_FieldId");
    if (!rc) rc = Seek(3, appId, linkAppId, fieldId);
    // Delete acts on the current record, so it must run only after a successful Seek; otherwise it
    // could remove an unrelated row.
    if (!rc) rc = Delete();
    return rc;
}

// ---------------------------------------------------------------------------
// AppTuple

RRETURNCODE CRAppTupleDB::GetSrcAppId(int& id) { return GetField("SrcAppId", id); }
RRETURNCODE CRAppTupleDB::GetDstAppId(int& id) { return GetField("DstAppId", id); }
RRETURNCODE CRAppTupleDB::GetDefLinkFileName(CString& name) { return GetField("DefLinkFileName", name); }
RRETURNCODE CRAppTupleDB::SetDefLinkFileName(const char* name) { return SetField("DefLinkFileName", name); }
RRETURNCODE CRAppTupleDB::GetCurLinkFileName(CString& name) { return GetField("CurLinkFileName", name); }
RRETURNCODE CRAppTupleDB::SetCurLinkFileName(const char* name) { return SetField("CurLinkFileName", name); }

// Goes through a local int so that status is assigned only when the read succeeds; the number is
// converted without a range check.
RRETURNCODE CRAppTupleDB::GetSyncStatus(RSYNCSTATUS& status) {
    int value = 0;
    RRETURNCODE rc = GetField("SyncStatus", value);
    if (!rc) status = static_cast<RSYNCSTATUS>(value);
    return rc;
}

RRETURNCODE CRAppTupleDB::SetSyncStatus(RSYNCSTATUS status) { return SetField("SyncStatus", static_cast<int>(status)); }

// The column is a single byte, so it is read into an unsigned char and widened; the result lies
// between 0 and 255.
RRETURNCODE CRAppTupleDB::GetDoDefMapGenStatus(int& status) {
    unsigned char value = 0;
    RRETURNCODE rc = GetField("DoDefMapGen", value);
    if (!rc) status = value;
    return rc;
}

// Only the low byte is kept: 1 is stored as 1, but 256 would be stored as 0. Callers should pass
// values from 0 to 255.
RRETURNCODE CRAppTupleDB::SetDoDefMapGenStatus(int status) {
    return SetField("DoDefMapGen", static_cast<unsigned char>(status & 0xFF));
}

// The selection and reference texts exist once for the source and once for the destination, and
// are passed through without being parsed. AddTuple does not write them, so they have to be set on
// the row afterwards.
RRETURNCODE CRAppTupleDB::GetSrcSelection(CString& text) { return GetField("SrcSelection", text); }
RRETURNCODE CRAppTupleDB::SetSrcSelection(const char* text) { return SetField("SrcSelection", text); }
RRETURNCODE CRAppTupleDB::GetSrcSubSelection(CString& text) { return GetField("SrcSubSelection", text); }
RRETURNCODE CRAppTupleDB::SetSrcSubSelection(const char* text) { return SetField("SrcSubSelection", text); }
RRETURNCODE CRAppTupleDB::GetSrcSyncSelection(CString& text) { return GetField("SrcSyncSelection", text); }
RRETURNCODE CRAppTupleDB::SetSrcSyncSelection(const char* text) { return SetField("SrcSyncSelection", text); }
RRETURNCODE CRAppTupleDB::GetSrcSyncSubSelection(CString& text) { return GetField("SrcSyncSubSelection", text); }
RRETURNCODE CRAppTupleDB::SetSrcSyncSubSelection(const char* text) { return SetField("SrcSyncSubSelection", text); }
RRETURNCODE CRAppTupleDB::GetDstSelection(CString& text) { return GetField("DstSelection", text); }
RRETURNCODE CRAppTupleDB::SetDstSelection(const char* text) { return SetField("DstSelection", text); }
RRETURNCODE CRAppTupleDB::GetDstSubSelection(CString& text) { return GetField("DstSubSelection", text); }
RRETURNCODE CRAppTupleDB::SetDstSubSelection(const char* text) { return SetField("DstSubSelection", text); }
RRETURNCODE CRAppTupleDB::GetDstSyncSelection(CString& text) { return GetField("DstSyncSelection", text); }
RRETURNCODE CRAppTupleDB::SetDstSyncSelection(const char* text) { return SetField("DstSyncSelection", text); }
RRETURNCODE CRAppTupleDB::GetDstSyncSubSelection(CString& text) { return GetField("DstSyncSubSelection", text); }
RRETURNCODE CRAppTupleDB::SetDstSyncSubSelection(const char* text) { return SetField("DstSyncSubSelection", text); }
RRETURNCODE CRAppTupleDB::GetSrcRefInfo(CString& text) { return GetField("SrcRefInfo", text); }
RRETURNCODE CRAppTupleDB::SetSrcRefInfo(const char* text) { return SetField("SrcRefInfo", text); }
RRETURNCODE CRAppTupleDB::GetDstRefInfo(CString& text) { return GetField("DstRefInfo", text); }
RRETURNCODE CRAppTupleDB::SetDstRefInfo(const char* text) { return SetField("DstRefInfo", text); }

namespace {

// The link file names given are written in order; a pair without a
// default link file has its default mapping generated later.
RRETURNCODE AddTuple(CRAppTupleDB& table, int srcAppId, int dstAppId, int names, const char* defLink,
                     const char* curLink) {
    RRETURNCODE rc = table.AddNew();
    if (!rc) rc = table.SetField("SrcAppId", srcAppId);
    if (!rc) rc = table.SetField("DstAppId", dstAppId);
    // The count in names, not a null test, selects the columns: 0 writes neither link file, 1 only
    // the default, 2 both. A null name that is counted still goes to the setter.
    if (!rc && names >= 1) rc = table.SetDefLinkFileName(defLink);
    if (!rc && names >= 2) rc = table.SetCurLinkFileName(curLink);
    // A new pair starts out marked for a full sync.
    if (!rc) rc = table.SetSyncStatus(RSS_FULL_SYNC);
    // With names 0 the flag becomes 1; with 1 or 2 it becomes 0, even if the default name passed
    // is null.
    if (!rc) rc = table.SetDoDefMapGenStatus(names == 0 ? 1 : 0);
    if (!rc) rc = table.Update();
    return rc;
}

}  // namespace

RRETURNCODE CRAppTupleDB::AddAppTuple(int srcAppId, int dstAppId) {
    return AddTuple(*this, srcAppId, dstAppId, 0, nullptr, nullptr);
}

// Leaves CurLinkFileName unset and turns default mapping generation off.
RRETURNCODE CRAppTupleDB::AddAppTuple(int srcAppId, int dstAppId, const char* defLinkFileName) {
    return AddTuple(*this, srcAppId, dstAppId, 1, defLinkFileName, nullptr);
}

RRETURNCODE CRAppTupleDB::AddAppTuple(int srcAppId, int dstAppId, const char* defLinkFileName,
                                      const char* curLinkFileName) {
    return AddTuple(*this, srcAppId, dstAppId, 2, defLinkFileName, curLinkFileName);
}

// ---------------------------------------------------------------------------
// Link tables

RRETURNCODE CRLinkDB::Create(const char* path, unsigned mode) {
    // Builds the schema first and creates the table only if each column and index was accepted.
    // The column names must match those used by the getters, setters and AddLink below.
    CRDBSchema schema;
    RRETURNCODE rc = schema.AddField("SrcFieldId", RFT_STRING, 100);
    if (!rc) rc = schema.AddField("DstFieldId", RFT_STRING, 100);
    if (!rc) rc = schema.AddField("LinkOrder", RFT_INTEGER, -1);
    if (!rc) rc = schema.AddField("Separator", RFT_STRING, 50);
    // Each index exists in both directions, so links can be looked up by source or by destination
    // field, either paired with the opposite field or sorted by LinkOrder.
    if (!rc) rc = schema.AddIndex("SrcFieldId_DstFieldId", "SrcFieldId+DstFieldId");
    if (!rc) rc = schema.AddIndex("DstFieldId_SrcFieldId", "DstFieldId+SrcFieldId");
    if (!rc) rc = schema.AddIndex("SrcFieldId_LinkOrder", "SrcFieldId+LinkOrder");
    if (!rc) rc = schema.AddIndex("DstFieldId_LinkOrder", "DstFieldId+LinkOrder");
    if (!rc) rc = CRDataBase::Create(path, schema, mode);
    // The new table is left closed, so a caller has to open it before adding links.
    if (!rc) rc = Close();
    return rc;
}

// The two field ids have getters only; AddLink writes them when the link is made.
RRETURNCODE CRLinkDB::GetSrcFieldId(CString& id) { return GetField("SrcFieldId", id); }
RRETURNCODE CRLinkDB::GetDstFieldId(CString& id) { return GetField("DstFieldId", id); }
RRETURNCODE CRLinkDB::GetLinkOrder(int& order) { return GetField("LinkOrder", order); }
RRETURNCODE CRLinkDB::SetLinkOrder(int order) { return SetField("LinkOrder", order); }
RRETURNCODE CRLinkDB::GetSeparator(CString& separator) { return GetField("Separator", separator); }
RRETURNCODE CRLinkDB::SetSeparator(const char* separator) { return SetField("Separator", separator); }

// Stores one link between a source and a destination field. Neither the order value nor an
// existing link for the same pair is checked here.
RRETURNCODE CRLinkDB::AddLink(const char* srcFieldId, const char* dstFieldId, int order, const char* separator) {
    RRETURNCODE rc = AddNew();
    if (!rc) rc = Edit();
    if (!rc) rc = SetField("SrcFieldId", srcFieldId);
    if (!rc) rc = SetField("DstFieldId", dstFieldId);
    if (!rc) rc = SetLinkOrder(order);
    // A null separator leaves the column unset, whereas an empty string is written like any other
    // text.
    if (!rc && separator) rc = SetSeparator(separator);
    if (!rc) rc = Update();
    return rc;
}
