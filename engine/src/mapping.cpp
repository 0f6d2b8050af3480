// The field mapping of a pair: its link tables, the working copy the
// changes go to, and the link queries and edits.

#include "qssync/mapping.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qssync/engine.h"
#include "qssync/errors.h"
#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "nulltext.h"
#include "trace.h"
#include "win/files.h"

namespace {

using qssync::Text;

bool FileExists(const char* path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

// A table is a data file plus an index file, so both must go together. The results are ignored,
// which makes it harmless to call this for a table that is not there.
void DeleteTable(const char* datPath) {
    win::DeleteFile(datPath);
    win::DeleteFile(CRDataBase::IndexFilePath(datPath));
}

// A link file name from the pair's row names a file of the data folder
// itself, never one elsewhere.
bool IsPlainFileName(const CString& name) {
    const char* text = name.GetString();
    // Separators and the drive colon are refused, and so are two dots in a row anywhere in the
    // name: "Link_3_7.dat" passes, "a..dat" does not. An empty name fails as well, so callers test
    // for it first when it merely means that no name is stored.
    return !name.IsEmpty() && !std::strpbrk(text, "\\/:") && std::strstr(text, "..") == nullptr;
}

RRETURNCODE JoinData(const char* name, CString& path) {
    CString folder;
    RRETURNCODE rc = GetDataPath(folder);
    if (!rc) rc = JoinDirANDFilename(folder, name, path);
    return rc;
}

// The file name of a path, without its folder.
CString FileName(const char* path) {
    const char* name = Text(path);
    // The start moves past each separator found, so "data\Link_3_7.dat" gives "Link_3_7.dat". A
    // path that ends in a separator gives an empty name.
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// The order of the ids is part of the name: 3 and 7 give "Link_3_7.dat", 7 and 3 give
// "Link_7_3.dat".
CString LinkFileName(int a, int b) {
    CString name;
    name.Format("Link_%d_%d.dat", a, b);
    return name;
}

// The map keeps the index itself in the pointer value, not an address to follow. Index 0 is
// therefore stored as a null pointer, and only the found flag tells the first field from an id
// that is not in the map.
intptr_t IndexOf(const CMapStringToPtr& map, const char* id, bool& found) {
    void* value = nullptr;
    found = map.Lookup(id, value);
    return reinterpret_cast<intptr_t>(value);
}

}  // namespace

CRMapping::CRMapping() : m_mapIndexA(10), m_mapIndexB(10) {}

// Nothing is saved here and the files of the working copy stay on disk; both are left to Close.
CRMapping::~CRMapping() { FreeFieldLists(); }

// The index maps and the packed entries of m_links hold positions in the two field arrays, so they
// are cleared together with the arrays. Left behind, they would point into lists that are gone.
void CRMapping::FreeFieldLists() {
    FreeRFieldInfo(m_pFieldsA, m_nFieldsA);
    FreeRFieldInfo(m_pFieldsB, m_nFieldsB);
    m_nFieldsA = m_nFieldsB = 0;
    m_mapIndexA.RemoveAll();
    m_mapIndexB.RemoveAll();
    m_links.RemoveAll();
}

RRETURNCODE CRMapping::NotOpen() {
    QS_TRACE(1, "CRMapping - Mapping is not open to perform the necessary operation\n");
    SetLastQuenError(QERR_SYNC_MAPPING_NOT_OPEN);
    return RRET_FAILURE;
}

// ---- Steps of opening.

RRETURNCODE CRMapping::CheckAppIdExistence(CRAppDB& apps, int appId) {
    RRETURNCODE rc = apps.SetIndex("AppId");
    if (rc) return rc;
    // Whatever result other than success the seek gives, the caller gets RRET_FAILURE and the
    // invalid application error.
    if (apps.Seek(1, appId) != RRET_SUCCESS) {
        QS_TRACE(1, "CRMapping::CheckAppIdExistence : Application %d is not valid\n", appId);
        SetLastQuenError(QERR_SYNC_INVALID_APP);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// A field row is keyed by its own application, the linked application and the field id. On success
// m_AppFieldDB stays on that row, which FieldType relies on. The call also changes index and
// position, so it must not be made inside a loop that walks m_AppFieldDB.
RRETURNCODE CRMapping::CheckFldIdExistence(int appId, int linkedAppId, const char* fieldId) {
    RRETURNCODE rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_FieldId");
    if (rc) return rc;
    if (m_AppFieldDB.Seek(3, appId, linkedAppId, Text(fieldId)) != RRET_SUCCESS) {
        QS_TRACE(1, "CRMapping::CheckFldIdExistence : Field %s is not valid\n", Text(fieldId));
        SetLastQuenError(QERR_SYNC_INVALID_FIELD);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// Each field is looked up from its own side: A under the key A, B and B under the key B, A. The
// cursor of m_AppFieldDB ends on the row of field B.
RRETURNCODE CRMapping::CheckLinkFields(const char* fieldIdA, const char* fieldIdB) {
    RRETURNCODE rc = CheckFldIdExistence(m_nAppIdA, m_nAppIdB, fieldIdA);
    if (!rc) rc = CheckFldIdExistence(m_nAppIdB, m_nAppIdA, fieldIdB);
    return rc;
}

// The pair may be stored in either order. With a row for 3, 7 a call with 3, 7 sets direction to
// 1, and a call with 7, 3 sets it to 0. The row found stays current, and callers read or edit it
// right after. Without a row direction is not written, so callers set their own default first.
RRETURNCODE CRMapping::LocateAppTupleInDB(int a, int b, int& direction) {
    const RRETURNCODE rc = m_AppTupleDB.SetIndex("SrcAppId_DstAppId");
    if (rc) return rc;
    if (m_AppTupleDB.Seek(2, a, b) == RRET_SUCCESS) {
        direction = 1;
        return RRET_SUCCESS;
    }
    if (m_AppTupleDB.Seek(2, b, a) == RRET_SUCCESS) {
        direction = 0;
        return RRET_SUCCESS;
    }
    return RRET_NOTHING_DONE;
}

RRETURNCODE CRMapping::Open(int appIdA, int appIdB) {
    QS_TRACE(2, "Enter CRMapping::Open - Input : SrcAppId - %d , DstAppId - %d\n", appIdA, appIdB);
    // An open mapping stays as it is; the ids passed are not compared with the pair it was opened
    // for.
    if (m_bOpen) return RRET_SUCCESS;

    CRAppDB* apps = nullptr;
    CRAppFieldDB* fields = nullptr;
    CRAppTupleDB* tuples = nullptr;
    GetAppDB(apps);
    GetAppFieldDB(fields);
    GetAppTupleDB(tuples);
    // Both tables must be open before GetMappingInfo and LoadFieldInfo run, as these seek in the
    // members and not in the shared tables.
    RRETURNCODE rc = m_AppFieldDB.Open(*fields);
    if (!rc) rc = m_AppTupleDB.Open(*tuples);
    if (!rc) rc = CheckAppIdExistence(*apps, appIdA);
    if (!rc) rc = CheckAppIdExistence(*apps, appIdB);
    if (!rc) {
        m_nAppIdA = appIdA;
        m_nAppIdB = appIdB;
        rc = GetMappingInfo(appIdA, appIdB, m_strDefPath, m_strCurPath, m_strTmpPath, m_bGenerated, m_nDirection);
    }
    if (!rc) {
        QS_TRACE(4, "CRMapping:: Open - Current Mapping File - %s\n", m_strCurPath.GetString());
        QS_TRACE(4, "CRMapping:: Open - Default Mapping File - %s\n", m_strDefPath.GetString());
        QS_TRACE(4, "CRMapping:: Open - Temp Mapping File - %s\n", m_strTmpPath.GetString());
        // The link table opened is the working copy that GetMappingInfo has just made. Later link
        // edits land there, and SaveMapping carries them to the current file.
        rc = m_LinkDB.Open(m_strTmpPath, 0x44);
    }
    if (!rc) rc = LoadFieldInfo(appIdA, appIdB, m_pFieldsA, m_nFieldsA, m_mapIndexA);
    if (!rc) rc = LoadFieldInfo(appIdB, appIdA, m_pFieldsB, m_nFieldsB, m_mapIndexB);
    if (!rc) {
        // The flag has to be set before LoadMapping, because the link queries it calls refuse to
        // work on a mapping that is not open. LoadMapping also needs both field lists, which is
        // why they are loaded first.
        m_bOpen = 1;
        rc = LoadMapping();
    }
    if (rc) {
        // One exit undoes every step, whichever of them failed, and takes back the open flag that
        // may already be set.
        m_bOpen = 0;
        m_AppFieldDB.Close();
        m_AppTupleDB.Close();
        m_LinkDB.Close();
        FreeFieldLists();
        return rc;
    }
    QS_TRACE(2, "Exit CRMapping::Open\n");
    return RRET_SUCCESS;
}

// Settles the three link files of the pair. When generated ends up as 1, a new current table is
// built and copied to the default and working files. Otherwise the default file must exist, a lost
// current file is replaced from it, and the working copy is taken from the current file.
RRETURNCODE CRMapping::GetMappingInfo(int a, int b, CString& defPath, CString& curPath, CString& tmpPath,
                                      int& generated, int& direction) {
    // These values hold for a pair that has no row yet: its mapping is generated, with a as
    // source.
    generated = 1;
    direction = 1;
    defPath.Empty();
    curPath.Empty();
    tmpPath.Empty();

    const bool found = LocateAppTupleInDB(a, b, direction) == RRET_SUCCESS;
    CString defName, curName;
    if (found) {
        RRETURNCODE rc = m_AppTupleDB.GetDoDefMapGenStatus(generated);
        if (!rc) rc = m_AppTupleDB.GetDefLinkFileName(defName);
        if (!rc) rc = m_AppTupleDB.GetCurLinkFileName(curName);
        if (rc) return rc;
        // Names from the row that would lead out of the data folder are not
        // taken: the file is treated as missing.
        if (!defName.IsEmpty() && !IsPlainFileName(defName)) {
            QS_TRACE(1, "CRMapping::GetMappingInfo : Invalid link file name %s\n", defName.GetString());
            defName.Empty();
        }
        if (!curName.IsEmpty() && !IsPlainFileName(curName)) {
            QS_TRACE(1, "CRMapping::GetMappingInfo : Invalid link file name %s\n", curName.GetString());
            curName.Empty();
        }
        if (!defName.IsEmpty() && JoinData(defName, defPath)) return RRET_FAILURE;
        if (!curName.IsEmpty() && JoinData(curName, curPath)) return RRET_FAILURE;
        // The row asks for a new mapping, so the stored files go. Their paths are kept, and the
        // new tables are written under the same names.
        if (generated) {
            if (!defPath.IsEmpty()) win::DeleteFile(defPath);
            if (!curPath.IsEmpty()) win::DeleteFile(curPath);
        }
    }

    CString tempFolder;
    if (generated) {
        QS_TRACE(4, "CRMapping::GetMappingInfo - Mapping not Available. Default mapping generation\n");
        const CString name = LinkFileName(a, b);
        RRETURNCODE rc = RRET_SUCCESS;
        // Names from the row win; the built ones fill the gaps. For 3 and 7 they are Link_3_7.dat
        // and DefLink_3_7.dat in the data folder, and TmpLink_3_7.dat in the temporary folder.
        if (curPath.IsEmpty()) rc = JoinData(name, curPath);
        if (!rc && defPath.IsEmpty()) rc = JoinData("Def" + name, defPath);
        if (!rc) rc = GetQuenTempPath(tempFolder);
        if (!rc) rc = JoinDirANDFilename(tempFolder, "Tmp" + name, tmpPath);
        if (rc) return rc;

        DeleteTable(curPath);
        rc = GenerateDefaultMapping(a, b, curPath, direction);
        if (rc) return rc;
        const CString curIdx = CRDataBase::IndexFilePath(curPath);
        if (!FileExists(curPath) || !FileExists(curIdx)) {
            QS_TRACE(1, "CRMapping::Open : Current link database %s or %s does not exist\n", curPath.GetString(),
                     curIdx.GetString());
            SetLastQuenError(QERR_SYNC_LINK_FILE_MISSING);
            return RRET_FAILURE;
        }
        // All three tables start out equal. The row of the pair is not written here: SaveMapping
        // does that, so a mapping closed with discard is not recorded as finished.
        if (!CRDataBase::CopyTable(curPath, defPath) || !CRDataBase::CopyTable(curPath, tmpPath)) {
            QS_TRACE(1, "CRMapping::Open : Unable to make a copy of link file\n");
            SetLastQuenError(QERR_SYNC_LINK_FILE_COPY);
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }

    QS_TRACE(4, "CRMapping::GetMappingInfo - Mapping Available\n");
    // The default table is not rebuilt in this branch. Without it the opening fails, even if the
    // current file is there.
    if (defPath.IsEmpty() || !FileExists(defPath)) {
        QS_TRACE(1, "CRMapping::GetMappingInfo : Default link database %s does not exist\n", defPath.GetString());
        SetLastQuenError(QERR_SYNC_DEFAULT_LINK_MISSING);
        return RRET_FAILURE;
    }
    if (curPath.IsEmpty() || !FileExists(curPath)) {
        QS_TRACE(4, "CRMapping::GetMappingInfo - Current Mapping file %s not Available\n", curPath.GetString());
        const CString defIdx = CRDataBase::IndexFilePath(defPath);
        if (!FileExists(defIdx)) {
            QS_TRACE(1, "CRMapping::GetMappingInfo - Default link database index %s does not exist\n",
                     defIdx.GetString());
            SetLastQuenError(QERR_SYNC_DEFAULT_LINK_MISSING);
            return RRET_FAILURE;
        }
        // The name follows the order in which the pair is stored, not the order of the call. If
        // the row holds 7, 3 and the call is for 3, 7, direction is 0 and the name is
        // Link_7_3.dat.
        const CString name = direction ? LinkFileName(a, b) : LinkFileName(b, a);
        if (JoinData(name, curPath)) return RRET_FAILURE;
        const CString curIdx = CRDataBase::IndexFilePath(curPath);
        if (!CRDataBase::CopyTable(defPath, curPath)) {
            QS_TRACE(1, "CRMapping::GetMappingInfo : Unable to make a copy of link file %s To %s or %s To %s\n",
                     defPath.GetString(), curPath.GetString(), defIdx.GetString(), curIdx.GetString());
            SetLastQuenError(QERR_SYNC_LINK_FILE_COPY);
            return RRET_FAILURE;
        }
        // Edit works on the row that LocateAppTupleInDB left current, so nothing in between may
        // move m_AppTupleDB. A failure to store the name does not stop the opening, since the file
        // itself is in place.
        if (m_AppTupleDB.Edit() == RRET_SUCCESS && m_AppTupleDB.SetCurLinkFileName(name) == RRET_SUCCESS)
            m_AppTupleDB.Update();
    }

    RRETURNCODE rc = GetQuenTempPath(tempFolder);
    if (!rc) rc = JoinDirANDFilename(tempFolder, "Tmp" + FileName(curPath), tmpPath);
    if (rc) return rc;
    // The working copy of the last run is taken again when it still holds
    // the same table (and its connection with it).
    if (!CRDataBase::CopyTable(curPath, tmpPath)) {
        QS_TRACE(1, "CRMapping::GetMappingInfo : Unable to make a copy of link file %s To %s\n", curPath.GetString(),
                 tmpPath.GetString());
        SetLastQuenError(QERR_SYNC_LINK_FILE_COPY);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// Pairs the fields of both applications by position in display order: first with first, second
// with second. With five fields on one side and three on the other, three links result and the
// last two fields stay unlinked. The direction decides which side goes into the source column.
RRETURNCODE CRMapping::GenerateDefaultMapping(int a, int b, const char* linkPath, int direction) {
    QS_TRACE(5, "Enter CRMapping::GenerateDefaultMapping - LinkFileName  : %s\n", Text(linkPath));
    CRSyncEngine* engine = nullptr;
    GetSyncEng(engine);
    tagRAPPSPECDATA* app = nullptr;
    // The data returned in app is not read here. What counts is that both calls succeed before a
    // link table is created.
    RRETURNCODE rc = engine->GetApp(a, app, b, 1);
    if (!rc) rc = engine->GetApp(b, app, a, 1);
    if (rc) return rc;

    // The ids of one side are collected first because the same table object then walks the rows of
    // the other side, and it has just one position.
    std::vector<CString> fieldsA;
    rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_DisplayOrder");
    if (rc) return rc;
    for (RRETURNCODE more = m_AppFieldDB.Seek(2, a, b); more == RRET_SUCCESS; more = m_AppFieldDB.SeekNext()) {
        CString id;
        rc = m_AppFieldDB.GetFieldId(id);
        if (rc) return rc;
        fieldsA.push_back(id);
    }

    CRLinkDB links;
    rc = links.Create(linkPath, 2);
    if (!rc) rc = links.Open(linkPath, 0x44);
    if (rc) return rc;
    size_t k = 0;
    for (RRETURNCODE more = m_AppFieldDB.Seek(2, b, a); more == RRET_SUCCESS && k < fieldsA.size();
         more = m_AppFieldDB.SeekNext(), ++k) {
        CString idB;
        rc = m_AppFieldDB.GetFieldId(idB);
        const CString& src = direction ? fieldsA[k] : idB;
        const CString& dst = direction ? idB : fieldsA[k];
        if (!rc) rc = links.AddLink(src, dst, 1, nullptr);
        if (rc) {
            links.Close();
            return rc;
        }
        QS_TRACE(5, "CRMapping::GenerateDefaultMapping - SrcFldId : %s , DstFldId : %s\n", src.GetString(),
                 dst.GetString());
    }
    links.Close();
    QS_TRACE(5, "Exit CRMapping::GenerateDefaultMapping\n");
    return RRET_SUCCESS;
}

// Reads the rows of one side in display order, so that position i in the array is the i-th field
// on display, and fills the map from field id to that position. The rows are walked twice: once to
// count them for the allocation, once to read them.
RRETURNCODE CRMapping::LoadFieldInfo(int appId, int linkedAppId, tagRFIELDINFO*& fields, int& count,
                                     CMapStringToPtr& indexes) {
    RRETURNCODE rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_DisplayOrder");
    if (rc) return rc;
    int rows = 0;
    for (RRETURNCODE more = m_AppFieldDB.Seek(2, appId, linkedAppId); more == RRET_SUCCESS;
         more = m_AppFieldDB.SeekNext())
        ++rows;
    FreeRFieldInfo(fields, count);
    count = 0;
    indexes.RemoveAll();
    // An application without fields for this partner is no error; the list is simply empty.
    if (rows == 0) return RRET_SUCCESS;
    rc = AllocRFieldInfo(fields, rows);
    if (rc) return rc;
    // The count is set before the entries are filled, so that after a failed read FreeFieldLists
    // still gets the full length of the array.
    count = rows;
    int i = 0;
    // The limit on i keeps the second pass inside the array should the table now give more rows
    // than were counted.
    for (RRETURNCODE more = m_AppFieldDB.Seek(2, appId, linkedAppId); more == RRET_SUCCESS && i < rows;
         more = m_AppFieldDB.SeekNext(), ++i) {
        CString id, name;
        tagRFIELDINFO& field = fields[i];
        rc = m_AppFieldDB.GetFieldId(id);
        if (!rc) rc = m_AppFieldDB.GetFieldName(name);
        if (!rc) rc = m_AppFieldDB.GetFieldType(field.type);
        if (!rc) rc = m_AppFieldDB.GetFieldFlags(field.flags);
        if (!rc) rc = m_AppFieldDB.GetDisplayOrder(field.displayOrder);
        if (!rc) rc = AllocQuenString(field.pszFieldId, id.GetString());
        if (!rc) rc = AllocQuenString(field.pszFieldName, name.GetString());
        if (rc) return rc;
        indexes.SetAt(id, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    return RRET_SUCCESS;
}

// Rebuilds m_links from the link table, so it has to run again after links or field positions
// change. It goes through the fields of side A and asks for the partners of each, which reaches
// every link whose A field is in the list.
RRETURNCODE CRMapping::LoadMapping() {
    m_links.RemoveAll();
    for (int i = 0; i < m_nFieldsA; ++i) {
        const char* id = m_pFieldsA[i].pszFieldId;
        int n = 0;
        RRETURNCODE rc = GetLinkedFieldCount(id, 1, n);
        if (rc) return rc;
        if (n <= 0) continue;
        tagRFIELDINFO* linked = nullptr;
        rc = AllocRFieldInfo(linked, n);
        if (!rc) rc = GetLinkedFields(id, 1, linked, n);
        for (int k = 0; !rc && k < n; ++k) {
            bool found = false;
            const intptr_t index = IndexOf(m_mapIndexB, linked[k].pszFieldId, found);
            // One link is packed into 32 bits, the B position in the high half and the A position
            // in the low half: A position 2 and B position 5 give 5 * 65536 + 2 = 327682.
            // Positions must stay below 65536 to fit. A partner that is not in the B list is left
            // out.
            if (found) m_links.Add(static_cast<win::DWORD>(index) << 16 | (static_cast<win::DWORD>(i) & 0xFFFF));
        }
        FreeRFieldInfo(linked, n);
        if (rc) return rc;
    }
    return RRET_SUCCESS;
}

// ---- Closing and saving.

RRETURNCODE CRMapping::Close(int bDiscard) {
    QS_TRACE(2, "Enter CRMapping::Close\n");
    if (!m_bOpen) return NotOpen();
    // A failed save keeps the mapping open, and with it the working copy
    // and the user's changes.
    if (!bDiscard) {
        const RRETURNCODE rc = SaveMapping();
        if (rc) {
            QS_TRACE(1, "CRMapping::Close : The mapping could not be saved; it stays open\n");
            return rc;
        }
    }
    m_bOpen = 0;
    m_nDirection = 1;
    m_AppFieldDB.Close();
    // The link table is closed before its files are deleted below. m_AppTupleDB has to stay open a
    // little longer, as the discard step still needs it.
    m_LinkDB.Close();
    // Discarding a generated mapping must leave things so that the next Open generates it again.
    // With a row, the flag in it is set for that. Without one no row names the two files, so they
    // are deleted.
    if (bDiscard && m_bGenerated) {
        int direction = 1;
        if (LocateAppTupleInDB(m_nAppIdA, m_nAppIdB, direction) == RRET_SUCCESS) {
            if (m_AppTupleDB.Edit() == RRET_SUCCESS && m_AppTupleDB.SetDoDefMapGenStatus(1) == RRET_SUCCESS)
                m_AppTupleDB.Update();
        } else {
            DeleteTable(m_strCurPath);
            DeleteTable(m_strDefPath);
        }
    }
    m_AppTupleDB.Close();
    DeleteTable(m_strTmpPath);
    FreeFieldLists();
    QS_TRACE(2, "Exit CRMapping::Close\n");
    return RRET_SUCCESS;
}

// Copies the working copy over the current file. For a mapping that was already recorded this is
// all; a generated one is also entered in the table of pairs.
RRETURNCODE CRMapping::SaveMapping() {
    QS_TRACE(5, "Enter CRMapping::SaveMapping\n");
    const CString tmpIdx = CRDataBase::IndexFilePath(m_strTmpPath);
    const CString curIdx = CRDataBase::IndexFilePath(m_strCurPath);
    if (!CRDataBase::CopyTable(m_strTmpPath, m_strCurPath)) {
        QS_TRACE(1, "CRMapping::SaveMapping : Unable to make a copy of link file %s To %s or %s To %s\n",
                 m_strTmpPath.GetString(), m_strCurPath.GetString(), tmpIdx.GetString(), curIdx.GetString());
        SetLastQuenError(QERR_SYNC_LINK_FILE_COPY);
        return RRET_FAILURE;
    }
    if (m_bGenerated && FileExists(m_strCurPath) && FileExists(m_strDefPath)) {
        const CString defName = FileName(m_strDefPath);
        const CString curName = FileName(m_strCurPath);
        int direction = 1;
        // Status 0 makes the next Open use the saved files instead of generating new ones. A pair
        // without a row is added in the order A, B, which matches the direction of 1 that Open
        // gave it.
        if (LocateAppTupleInDB(m_nAppIdA, m_nAppIdB, direction) == RRET_SUCCESS) {
            if (m_AppTupleDB.Edit() == RRET_SUCCESS && m_AppTupleDB.SetDefLinkFileName(defName) == RRET_SUCCESS &&
                m_AppTupleDB.SetCurLinkFileName(curName) == RRET_SUCCESS &&
                m_AppTupleDB.SetDoDefMapGenStatus(0) == RRET_SUCCESS)
                m_AppTupleDB.Update();
        } else {
            const RRETURNCODE rc = m_AppTupleDB.AddAppTuple(m_nAppIdA, m_nAppIdB, defName, curName);
            if (rc) return rc;
        }
    }
    QS_TRACE(5, "Exit CRMapping::SaveMapping\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRMapping::LoadDefaultMapping() {
    QS_TRACE(5, "Enter CRMapping::LoadDefaultMapping\n");
    // The working copy is about to be overwritten, so the table must not be open on it. The
    // current file keeps its links until SaveMapping runs.
    m_LinkDB.Close();
    const CString defIdx = CRDataBase::IndexFilePath(m_strDefPath);
    const CString tmpIdx = CRDataBase::IndexFilePath(m_strTmpPath);
    if (!CRDataBase::CopyTable(m_strDefPath, m_strTmpPath)) {
        QS_TRACE(1, "CRMapping::LoadDefaultMapping : Unable to make a copy of link file %s To %s or %s To %s\n",
                 m_strDefPath.GetString(), m_strTmpPath.GetString(), defIdx.GetString(), tmpIdx.GetString());
        SetLastQuenError(QERR_SYNC_LINK_FILE_COPY);
        // The working copy as it was stays in use.
        if (m_bOpen) m_LinkDB.Open(m_strTmpPath, 0x44);
        return RRET_FAILURE;
    }
    QS_TRACE(4, "CRMapping::LoadDefaultMapping - Copied %s To %s\n", m_strDefPath.GetString(),
             m_strTmpPath.GetString());
    RRETURNCODE rc = m_LinkDB.Open(m_strTmpPath, 0x44);
    if (!rc) rc = LoadMapping();
    if (rc) return rc;
    QS_TRACE(5, "Exit CRMapping::LoadDefaultMapping\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRMapping::SetMappingDirection(int appIdA, int appIdB) {
    if (!m_bOpen) return NotOpen();
    m_nDirection = 1;
    // The result is not needed: if the pair has no row in either order, the direction of 1 set
    // above stands.
    LocateAppTupleInDB(appIdA, appIdB, m_nDirection);
    return RRET_SUCCESS;
}

// ---- Link queries.

const char* CRMapping::FieldColumn(int bOfA) const {
    // With direction 1 the fields of A are in the source column and those of B in the destination
    // column; with 0 it is the other way round. For example, bOfA 0 and direction 0 give
    // SrcFieldId. The comparisons with 0 let any nonzero flag count as yes.
    return (bOfA != 0) == (m_nDirection != 0) ? "SrcFieldId" : "DstFieldId";
}

RRETURNCODE CRMapping::GetLinkedFieldCount(const char* fieldId, int bOfA, int& count) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = bOfA ? CheckFldIdExistence(m_nAppIdA, m_nAppIdB, fieldId)
                          : CheckFldIdExistence(m_nAppIdB, m_nAppIdA, fieldId);
    if (rc) return rc;
    // Both columns have an index with the link order as second part, such as SrcFieldId_LinkOrder.
    // Seeking with the field id alone then walks all links of the field in their order. The index
    // stays selected afterwards, so other lookups must set their own.
    const CString index = CString(FieldColumn(bOfA)) + "_LinkOrder";
    rc = m_LinkDB.SetIndex(index);
    if (rc) return rc;
    count = 0;
    for (rc = m_LinkDB.Seek(1, Text(fieldId)); rc == RRET_SUCCESS; rc = m_LinkDB.SeekNext()) ++count;
    return RRET_SUCCESS;
}

// On entry count is the room in the array, on return the number of entries filled, 0 after a
// failure. The strings in the entries belong to the caller, who has to free them.
RRETURNCODE CRMapping::GetLinkedFields(const char* fieldId, int bOfA, tagRFIELDINFO* fields, int& count) {
    if (!m_bOpen) return NotOpen();
    const int capacity = count;
    count = 0;
    RRETURNCODE rc = bOfA ? CheckFldIdExistence(m_nAppIdA, m_nAppIdB, fieldId)
                          : CheckFldIdExistence(m_nAppIdB, m_nAppIdA, fieldId);
    if (rc) return rc;
    // Old strings are released so that an array can be used again. Each entry must therefore hold
    // null or allocated strings on entry; a caller with its own array has to zero it first.
    for (int i = 0; fields && i < capacity; ++i) {
        FreeQuenString(fields[i].pszFieldId);
        FreeQuenString(fields[i].pszFieldName);
    }
    const char* column = FieldColumn(bOfA);
    // The partner is in the column opposite to the one searched: if this field is looked up as
    // destination, its partner is the source.
    const bool partnerInSrc = std::strcmp(column, "DstFieldId") == 0;
    const int partnerApp = bOfA ? m_nAppIdB : m_nAppIdA;
    const int thisApp = bOfA ? m_nAppIdA : m_nAppIdB;
    rc = m_LinkDB.SetIndex(CString(column) + "_LinkOrder");
    if (rc) return rc;
    rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_FieldId");
    if (rc) return rc;
    int filled = 0;
    for (RRETURNCODE more = m_LinkDB.Seek(1, Text(fieldId)); more == RRET_SUCCESS && filled < capacity && fields;
         more = m_LinkDB.SeekNext()) {
        CString partner, name;
        tagRFIELDINFO& field = fields[filled];
        rc = partnerInSrc ? m_LinkDB.GetSrcFieldId(partner) : m_LinkDB.GetDstFieldId(partner);
        if (!rc) rc = m_AppFieldDB.Seek(3, partnerApp, thisApp, partner);
        // A link whose partner has no field row makes the whole query fail with the invalid field
        // error instead of being skipped.
        if (rc == RRET_END_OF_RECORDS) {
            QS_TRACE(1, "CRMapping::CheckFldIdExistence : Field %s is not valid\n", partner.GetString());
            SetLastQuenError(QERR_SYNC_INVALID_FIELD);
            rc = RRET_FAILURE;
        }
        if (!rc) rc = m_AppFieldDB.GetFieldName(name);
        if (!rc) rc = m_AppFieldDB.GetFieldType(field.type);
        if (!rc) rc = m_AppFieldDB.GetFieldFlags(field.flags);
        if (!rc) rc = m_AppFieldDB.GetDisplayOrder(field.displayOrder);
        if (!rc) rc = AllocQuenString(field.pszFieldId, partner.GetString());
        if (!rc) rc = AllocQuenString(field.pszFieldName, name.GetString());
        if (rc) {
            // The loop includes the entry being filled, since its id may already be allocated when
            // the name fails. As count is still 0, the caller sees no entries.
            for (int i = 0; i <= filled; ++i) {
                FreeQuenString(fields[i].pszFieldId);
                FreeQuenString(fields[i].pszFieldName);
            }
            return rc;
        }
        ++filled;
    }
    count = filled;
    return RRET_SUCCESS;
}

// The index is chosen so that the column of A comes first, which lets the key be given as A, B in
// either direction. On success the row stays current, and the callers read, edit or delete it
// there.
RRETURNCODE CRMapping::SeekLink(const char* fieldIdA, const char* fieldIdB) {
    RRETURNCODE rc = m_LinkDB.SetIndex(m_nDirection ? "SrcFieldId_DstFieldId" : "DstFieldId_SrcFieldId");
    if (!rc) rc = m_LinkDB.Seek(2, Text(fieldIdA), Text(fieldIdB));
    return rc;
}

int CRMapping::IsLinkExists(const char* fieldIdA, const char* fieldIdB) {
    if (!m_bOpen) return NotOpen();
    // An unknown field gives 0, the same answer as a pair without a link.
    if (CheckLinkFields(fieldIdA, fieldIdB)) return 0;
    return SeekLink(fieldIdA, fieldIdB) == RRET_SUCCESS ? 1 : 0;
}

RRETURNCODE CRMapping::GetLinkOrder(const char* fieldIdA, const char* fieldIdB, int& order) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (!rc) rc = SeekLink(fieldIdA, fieldIdB);
    if (!rc) rc = m_LinkDB.GetLinkOrder(order);
    return rc;
}

RRETURNCODE CRMapping::SetLinkOrder(const char* fieldIdA, const char* fieldIdB, int order) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (!rc) rc = SeekLink(fieldIdA, fieldIdB);
    // A row is changed in three steps: Edit, the new value, Update. They act on the row SeekLink
    // found, so no other lookup in m_LinkDB may come between.
    if (!rc) rc = m_LinkDB.Edit();
    if (!rc) rc = m_LinkDB.SetLinkOrder(order);
    if (!rc) rc = m_LinkDB.Update();
    return rc;
}

RRETURNCODE CRMapping::GetSeparator(const char* fieldIdA, const char* fieldIdB, CString& separator) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (!rc) rc = SeekLink(fieldIdA, fieldIdB);
    if (!rc) rc = m_LinkDB.GetSeparator(separator);
    return rc;
}

RRETURNCODE CRMapping::SetSeparator(const char* fieldIdA, const char* fieldIdB, const char* separator) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (!rc) rc = SeekLink(fieldIdA, fieldIdB);
    // m_links holds positions and no separators, so there is no need to reload it after this
    // change.
    if (!rc) rc = m_LinkDB.Edit();
    if (!rc) rc = m_LinkDB.SetSeparator(separator);
    if (!rc) rc = m_LinkDB.Update();
    return rc;
}

// Creating a link that exists succeeds and changes nothing. Only the field ids are checked here;
// the rules on types and multiple links are in IsLinkValid, which the caller has to ask
// beforehand.
RRETURNCODE CRMapping::CreateLink(const char* fieldIdA, const char* fieldIdB) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (rc) return rc;
    if (SeekLink(fieldIdA, fieldIdB) == RRET_SUCCESS) return RRET_SUCCESS;
    // Rows are stored in the order of the pair's row, so with direction 0 the B field goes in as
    // source.
    rc = m_nDirection ? m_LinkDB.AddLink(Text(fieldIdA), Text(fieldIdB), 0, nullptr)
                      : m_LinkDB.AddLink(Text(fieldIdB), Text(fieldIdA), 0, nullptr);
    if (!rc) rc = LoadMapping();
    return rc;
}

RRETURNCODE CRMapping::RemoveLink(const char* fieldIdA, const char* fieldIdB) {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = CheckLinkFields(fieldIdA, fieldIdB);
    if (!rc) rc = SeekLink(fieldIdA, fieldIdB);
    if (!rc) rc = m_LinkDB.Delete();
    if (!rc) rc = LoadMapping();
    return rc;
}

RRETURNCODE CRMapping::RemoveAllLinks() {
    if (!m_bOpen) return NotOpen();
    RRETURNCODE rc = m_LinkDB.MoveFirst();
    if (rc == RRET_END_OF_RECORDS) return RRET_SUCCESS;
    while (rc == RRET_SUCCESS) {
        rc = m_LinkDB.Delete();
        if (rc) return rc;
        rc = m_LinkDB.MoveNext();
    }
    // Running out of records is the normal end of the loop; any other code is a real failure and
    // is passed on.
    if (rc != RRET_END_OF_RECORDS) return rc;
    return LoadMapping();
}

// Answers from the maps alone, without touching a table. The index is the position in the field
// list of that side, the same number that m_links packs. After Close the maps are empty, so each
// id is reported as not mapped.
RRETURNCODE CRMapping::GetFieldIdxForFieldId(const char* fieldId, int& index, int bOfA) {
    bool found = false;
    const intptr_t value = IndexOf(bOfA ? m_mapIndexA : m_mapIndexB, Text(fieldId), found);
    if (!found) {
        SetLastQuenError(QERR_SYNC_FIELD_NOT_MAPPED);
        return RRET_FAILURE;
    }
    index = static_cast<int>(value);
    return RRET_SUCCESS;
}

RRETURNCODE CRMapping::FieldType(const char* fieldId, int bOfA, RFIELDTYPE& type) {
    RRETURNCODE rc = bOfA ? CheckFldIdExistence(m_nAppIdA, m_nAppIdB, fieldId)
                          : CheckFldIdExistence(m_nAppIdB, m_nAppIdA, fieldId);
    // Reads from the row on which the check has just placed m_AppFieldDB.
    if (!rc) rc = m_AppFieldDB.GetFieldType(type);
    return rc;
}

int CRMapping::IsLinkValid(const char* fieldIdA, const char* fieldIdB, CString& reason) {
    if (!m_bOpen) return NotOpen();
    const auto lastError = [&reason] {
        GetLastQuenErrorString(reason);
        return 0;
    };
    if (CheckLinkFields(fieldIdA, fieldIdB)) return lastError();
    if (SeekLink(fieldIdA, fieldIdB) == RRET_SUCCESS) {
        reason = "Link already exists for the selected fields.";
        return 0;
    }
    int ca = 0, cb = 0;
    if (GetLinkedFieldCount(fieldIdA, 1, ca) || GetLinkedFieldCount(fieldIdB, 0, cb)) return lastError();
    // At most one of the two fields may have links already. With A1-B1 and A2-B2 in place, A1-B2
    // has a count of 1 on both sides and is refused, as it would tie two groups together.
    if (ca > 0 && cb > 0) {
        reason = "Selected fields are already part of separate links.";
        return 0;
    }
    RFIELDTYPE ta{}, tb{};
    if (FieldType(fieldIdA, 1, ta) || FieldType(fieldIdB, 0, tb)) return lastError();
    // Only string fields can take part in several links. A field of another type that has one link
    // cannot get a second.
    if ((ta != RFT_STRING && ca > 0) || (tb != RFT_STRING && cb > 0)) {
        reason = "Multiple link not possible for the selected fields.";
        return 0;
    }
    // A string field goes with any type; two fields that are not strings must have the same type.
    if (ta != RFT_STRING && tb != RFT_STRING && ta != tb) {
        reason = "Field types do not match for the selected fields.";
        return 0;
    }
    // The single partner of a field must not already join several fields.
    for (int side = 1; side >= 0; --side) {
        const int count = side ? ca : cb;
        // After the test above at most one count is not 0, so at most one round gets past this
        // line. Example: A1 is linked to B1 and B2, and A2-B1 is asked for. B1 has the one partner
        // A1, which has two links, so the answer is no. This keeps a group to one field on at
        // least one side.
        if (count != 1) continue;
        tagRFIELDINFO partner[1] = {};
        int n = 1;
        int partnerLinks = 0;
        RRETURNCODE rc = GetLinkedFields(side ? fieldIdA : fieldIdB, side, partner, n);
        if (!rc && n == 1) rc = GetLinkedFieldCount(partner[0].pszFieldId, !side, partnerLinks);
        FreeQuenString(partner[0].pszFieldId);
        FreeQuenString(partner[0].pszFieldName);
        if (rc) return lastError();
        if (partnerLinks > 1) {
            reason = "One of the field is already a part of multiple link.";
            return 0;
        }
    }
    return 1;
}

// Renumbers the display order on both sides so that linked fields come first and in matching
// sequence. The numbers go to the application field table, not to the working copy, so a Close
// with discard does not take them back.
RRETURNCODE CRMapping::ArrangeLinks() {
    CRAppFieldDB* global = nullptr;
    GetAppFieldDB(global);
    // A table object of its own is needed: the link queries made between the updates change index
    // and position of m_AppFieldDB, while setOrder counts on the index set here once.
    CRAppFieldDB orders;
    RRETURNCODE rc = orders.Open(*global);
    if (!rc) rc = orders.SetIndex("AppId_LinkAppId_FieldId");
    if (rc) return rc;

    const auto setOrder = [&](int appId, int linkedAppId, const char* fieldId, unsigned short order) {
        RRETURNCODE r = orders.Seek(3, appId, linkedAppId, Text(fieldId));
        if (!r) r = orders.Edit();
        if (!r) r = orders.SetDisplayOrder(order);
        if (!r) r = orders.Update();
        return r;
    };
    int orderA = 0, orderB = 0;
    // These sets remember which fields got a number through their links, so that the last two
    // loops add just the others.
    std::set<std::string> placedA, placedB;
    const auto placeA = [&](const char* id) {
        placedA.insert(Text(id));
        return setOrder(m_nAppIdA, m_nAppIdB, id, static_cast<unsigned short>(orderA++));
    };
    const auto placeB = [&](const char* id) {
        placedB.insert(Text(id));
        return setOrder(m_nAppIdB, m_nAppIdA, id, static_cast<unsigned short>(orderB++));
    };
    // The fields linked to one field, in link order.
    const auto linkedTo = [&](const char* id, int bOfA, std::vector<CString>& ids) {
        ids.clear();
        int n = 0;
        RRETURNCODE r = GetLinkedFieldCount(id, bOfA, n);
        if (r || n <= 0) return r;
        tagRFIELDINFO* linked = nullptr;
        r = AllocRFieldInfo(linked, n);
        if (!r) r = GetLinkedFields(id, bOfA, linked, n);
        for (int k = 0; !r && k < n; ++k) ids.emplace_back(linked[k].pszFieldId);
        FreeRFieldInfo(linked, n);
        return r;
    };

    std::vector<CString> partners, group;
    for (int i = 0; !rc && i < m_nFieldsA; ++i) {
        const char* id = m_pFieldsA[i].pszFieldId;
        rc = linkedTo(id, 1, partners);
        if (rc || partners.empty()) continue;
        // A field with one partner may share it with other A fields, so the whole group of that
        // partner is placed together. Otherwise the field is the joint of the group: A1 linked to
        // B1 and B2 gets the next A number, and B1 and B2 the next two B numbers.
        if (partners.size() == 1) {
            rc = placeB(partners[0]);
            if (!rc) rc = linkedTo(partners[0], 0, group);
            for (size_t k = 0; !rc && k < group.size(); ++k) rc = placeA(group[k]);
        } else {
            rc = placeA(id);
            for (size_t k = 0; !rc && k < partners.size(); ++k) rc = placeB(partners[k]);
        }
    }
    // Fields without links follow after the linked ones and keep their earlier sequence, as the
    // lists are still in the old display order.
    for (int i = 0; !rc && i < m_nFieldsA; ++i)
        if (!placedA.count(Text(m_pFieldsA[i].pszFieldId))) rc = placeA(m_pFieldsA[i].pszFieldId);
    for (int i = 0; !rc && i < m_nFieldsB; ++i)
        if (!placedB.count(Text(m_pFieldsB[i].pszFieldId))) rc = placeB(m_pFieldsB[i].pszFieldId);
    // The new numbers change the positions in both lists, so lists, maps and m_links are rebuilt.
    // This must wait until the loops are done, because they read ids from the old arrays.
    if (!rc) rc = LoadFieldInfo(m_nAppIdA, m_nAppIdB, m_pFieldsA, m_nFieldsA, m_mapIndexA);
    if (!rc) rc = LoadFieldInfo(m_nAppIdB, m_nAppIdA, m_pFieldsB, m_nFieldsB, m_mapIndexB);
    if (!rc) rc = LoadMapping();
    orders.Close();
    return rc;
}
