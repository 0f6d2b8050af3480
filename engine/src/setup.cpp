// The layouts of the engine's global tables, and their creation.

#include "qssync/setup.h"

#include <cstring>

#include "mfc/cstring.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "win/files.h"

namespace {

struct Column {
    const char* name;
    RFIELDTYPE type;
};

// The keys are column names of the same table joined by "+", as in "AppId+LinkAppId+FieldId".
struct Index {
    const char* name;
    const char* keys;
};

// The array sizes are upper bounds: FileSys, the widest table, fills 30 of the 34 columns, and
// SyncStatus fills 5 of the 6 indexes. Slots left out of an initialiser get a null name, which
// CreateTable takes as unused. A table that needs more slots does not compile until the bound is
// raised.
struct TableLayout {
    const char* stem;
    Column columns[34];
    Index indexes[6];
};

constexpr RFIELDTYPE INT = RFT_INTEGER;
constexpr RFIELDTYPE ULONG = RFT_INTEGER;   // kept through the int form
// Columns marked BYTE are created with the boolean field type, while INT and ULONG give identical
// columns.
constexpr RFIELDTYPE BYTE = RFT_BOOL;
constexpr RFIELDTYPE TEXT = RFT_STRING;
constexpr RFIELDTYPE DOUBLE = RFT_DOUBLE;

// Tables are created in this order. Index names are used as strings elsewhere, as in
// GetTransDispName, which selects "TransId", so a rename here must be made there too. AppTuple is
// indexed in both orders of its two ids, so a pair can be sought from either application.
const TableLayout kTables[] = {
    {"TransInfo",
     {{"TransId", INT}, {"TransType", ULONG}, {"DisplayName", TEXT}, {"ModulePath", TEXT}},
     {{"TransId", "TransId"}}},
    {"App",
     {{"AppId", INT}, {"TransId", INT}, {"AppType", ULONG}, {"AppName", TEXT}, {"DisplayName", TEXT},
      {"IconFileName", TEXT}},
     {{"AppId", "AppId"}}},
    {"AppFld",
     {{"AppId", INT}, {"LinkAppId", INT}, {"FieldId", TEXT}, {"FieldName", TEXT}, {"FieldType", INT},
      {"FieldFlags", ULONG}, {"DisplayOrder", INT}},
     {{"AppId_LinkAppId_FieldId", "AppId+LinkAppId+FieldId"},
      {"AppId_LinkAppId_DisplayOrder", "AppId+LinkAppId+DisplayOrder"}}},
    {"AppTuple",
     {{"SrcAppId", INT}, {"DstAppId", INT}, {"DefLinkFileName", TEXT}, {"CurLinkFileName", TEXT},
      {"SyncStatus", INT}, {"DoDefMapGen", BYTE}, {"SrcSelection", TEXT}, {"SrcSubSelection", TEXT},
      {"SrcSyncSelection", TEXT}, {"SrcSyncSubSelection", TEXT}, {"DstSelection", TEXT},
      {"DstSubSelection", TEXT}, {"DstSyncSelection", TEXT}, {"DstSyncSubSelection", TEXT},
      {"SrcRefInfo", TEXT}, {"DstRefInfo", TEXT}},
     {{"SrcAppId_DstAppId", "SrcAppId+DstAppId"}, {"DstAppId_SrcAppId", "DstAppId+SrcAppId"}}},
    {"Error",
     {{"AppId", INT}, {"ErrorType", BYTE}, {"ErrorRecId", TEXT}, {"ErrorString", TEXT}, {"ErrorAction", ULONG}},
     {{"AppId", "AppId"}, {"AppId_ErrorRecId", "AppId+ErrorRecId"}}},
    {"SyncStatus",
     {{"SrcAppId", INT}, {"DstAppId", INT}, {"SrcRecId", TEXT}, {"DstRecId", TEXT}, {"SrcRecStatus", INT},
      {"DstRecStatus", INT}, {"SrcRecModInfo", TEXT}, {"DstRecModInfo", TEXT}},
     {{"SrcAppId_SrcRecId", "SrcAppId+SrcRecId"}, {"DstAppId_DstRecId", "DstAppId+DstRecId"},
      {"SrcAppId_SrcRecStatus", "SrcAppId+SrcRecStatus"}, {"DstAppId_DstRecStatus", "DstAppId+DstRecStatus"},
      {"SrcAppId_DstAppId", "SrcAppId+DstAppId"}}},
    {"Conflict",
     {{"SrcAppId", INT}, {"DstAppId", INT}, {"SrcRecId", TEXT}, {"DstRecId", TEXT}, {"SrcRecStatus", INT},
      {"DstRecStatus", INT}, {"PossibleActions", ULONG}, {"Action", ULONG}},
     {{"SrcAppId_DstAppId", "SrcAppId+DstAppId"}, {"SrcAppId_SrcRecId", "SrcAppId+SrcRecId"},
      {"DstAppId_DstRecId", "DstAppId+DstRecId"}}},
    {"DelConfirm",
     {{"AppId", INT}, {"DelRecId", TEXT}, {"DelAction", ULONG}},
     {{"AppId", "AppId"}, {"AppId_DelRecId", "AppId+DelRecId"}}},
    {"FileSys",
     {{"EntryId", INT}, {"ParentId", INT}, {"Level", INT}, {"FileDispOrder", INT}, {"Name", TEXT},
      {"Size", INT}, {"Type", ULONG}, {"ModDtTime", DOUBLE}, {"ItemId", TEXT}, {"SupportedTypes", TEXT},
      {"ImportSupportedTypes", TEXT}, {"AppId", INT}, {"UI1DstAppIdSync", INT}, {"UI1DstAppIdImp", INT},
      {"UI1DstAppIdExp", INT}, {"UI2DstAppId", INT}, {"UI3DstAppId", INT}, {"UI4DstAppId", INT},
      {"UI1ChkStateSync", INT}, {"UI1ChkStateImp", INT}, {"UI1ChkStateExp", INT}, {"UI2ChkState", INT},
      {"UI3ChkState", INT}, {"UI4ChkState", INT}, {"UI1DstFileSync", TEXT}, {"UI1DstFileImp", TEXT},
      {"UI1DstFileExp", TEXT}, {"UI2DstFile", TEXT}, {"UI3DstFile", TEXT}, {"UI4DstFile", TEXT}},
     {{"EntryId", "EntryId"}}},
};

// Builds the path for both the existence check and the creation, so the two look at the same
// files.
CString TablePath(const char* folder, const char* stem, const char* extension) {
    CString path;
    JoinDirANDFilename(folder, stem, path);
    return path + extension;
}

// Builds the schema from the slots that have a name, then creates the table; FileSys also gets its
// first row.
RRETURNCODE CreateTable(const char* folder, const TableLayout& table) {
    CRDBSchema schema;
    for (const Column& column : table.columns)
        if (column.name) schema.AddField(column.name, column.type, -1);
    for (const Index& index : table.indexes)
        if (index.name) schema.AddIndex(index.name, index.keys);
    CRDataBase created;
    RRETURNCODE rc = created.Create(TablePath(folder, table.stem, ".dat"), schema, 2);
    // Leaves here both on failure and, with a success code, for every table that needs no first
    // row.
    if (rc || std::strcmp(table.stem, "FileSys") != 0) return rc;
    // The root of the file tree.
    rc = created.AddNew();
    // The root is entry 1 with parent 0 at level 0; no entry 0 is created, so parent 0 points to
    // no row. The other columns are not set here. The values must be set between AddNew and
    // Update, which stores the row.
    if (!rc) rc = created.SetField("EntryId", 1);
    if (!rc) rc = created.SetField("ParentId", 0);
    if (!rc) rc = created.SetField("Level", 0);
    if (!rc) rc = created.Update();
    return rc;
}

}  // namespace

// Creates the nine tables in dataFolder. A null or empty folder returns RRET_NOTHING_DONE before
// anything is touched. Nothing here removes tables already created when a later one fails, so a
// new call with bReplace 0 can stop at their files.
RRETURNCODE CreateQuenSyncTables(const char* dataFolder, int bReplace) {
    if (!dataFolder || !*dataFolder) return RRET_NOTHING_DONE;
    // All 18 paths are checked before the first table is created, so a refused call has changed
    // nothing.
    if (!bReplace) {
        for (const TableLayout& table : kTables) {
            // An index file left without its data file is enough to refuse.
            for (const char* extension : {".dat", ".idx"}) {
                CString path = TablePath(dataFolder, table.stem, extension);
                // Any attributes count as existing, so a folder with that name refuses the call
                // too.
                if (win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES) {
                    CString text;
                    text.Format("Table file exists already: %s", path.GetString());
                    SetLastQuenErrorString(text);
                    return RRET_FAILURE;
                }
            }
        }
    }
    // The database layer is initialised before the first Create. If that fails, rc stays set and
    // the loop creates no table; likewise the first table that fails stops the rest.
    RRETURNCODE rc = CRDataBase::InitDBMS();
    for (const TableLayout& table : kTables)
        if (!rc) rc = CreateTable(dataFolder, table);
    return rc;
}
