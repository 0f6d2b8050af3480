// Translator libraries, applications and pairs: found or loaded on first
// use, kept for the engine run, released at engine close.

#include <new>
#include <set>
#include <string>

#include "plat/ui.h"
#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/status.h"
#include "qsutil/text.h"
#include "trace.h"
#include "win/module.h"
#include "working.h"

namespace {

constexpr win::UINT kStrLoadingTranslator = 0x2018;  // "Loading '%s' translator. Please wait..."
constexpr win::UINT kStrLoadingFields = 0x2019;      // "Loading field information from Translator"
// Longest field id or name kept from a translator. UpdateFieldInfo cuts both before it stores or
// compares them.
constexpr int kMaxFieldText = 99;

// Key of a pair in m_mapAppTuples. The order counts: 3 and 7 give "3,7", while 7 and 3 give "7,3".
// The comma keeps pairs such as (1, 23) and (12, 3) apart.
std::string TupleKey(int a, int b) {
    CString key;
    key.Format("%d%s%d", a, ",", b);
    return key.GetString();
}

// Records the engine's error number unless the translator just recorded
// one of its own.
void SetErrorUnlessRecorded(win::UINT error) {
    // Works only if the last error was cleared just before the translator was called; otherwise an
    // older error would pass for the translator's own.
    if (GetLastQuenError() == 0) SetLastQuenError(error);
}

// Returns the failure code so that a caller can trace, record the error and leave in one
// statement.
RRETURNCODE LowMemory(const char* operation) {
    QS_TRACE(1, "CRSyncEngine::%s : Low memory. Unable to allocate required memory\n", operation);
    SetLastQuenError(QERR_LOW_MEMORY);
    return RRET_FAILURE;
}

// Shows a text as the status dialog's second line while a step runs, or
// the wait cursor when no dialog is up; the line is cleared again at the
// end.
class StatusLine {
public:
    explicit StatusLine(const CString& text, bool waitCursor) : m_active(IsStatusDialogActive() != 0) {
        // Whether a dialog is up is decided once, here, and the destructor undoes the same choice.
        if (m_active) {
            UpdateStatusInfo(nullptr, text, nullptr, nullptr);
        } else if (waitCursor) {
            plat::ui::BeginWaitCursor();
            m_cursor = true;
        }
    }
    ~StatusLine() {
        // The dialog may have closed while the step ran, so it is asked for again before the line
        // is cleared.
        if (m_active && IsStatusDialogActive()) UpdateStatusInfo(nullptr, "", nullptr, nullptr);
        if (m_cursor) plat::ui::EndWaitCursor();
    }
    // A copy would clear the line or end the wait cursor a second time.
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

private:
    bool m_active;
    bool m_cursor = false;
};

RRETURNCODE SetText(char*& target, const CString& text) {
    // The old text is released first, so text must not refer to target's buffer. An empty text
    // allocates nothing.
    FreeQuenString(target);
    return text.IsEmpty() ? RRET_SUCCESS : AllocQuenString(target, text.GetString());
}

template <class Filter>
void FreeFilters(CPtrArray*& filters) {
    if (!filters) return;
    for (int i = 0; i < filters->GetSize(); ++i) {
        auto* filter = static_cast<Filter*>(filters->GetAt(i));
        if (!filter) continue;
        FreeQuenString(filter->pszFieldId);
        // The second text is freed for just those filter types that have such a member, so one
        // template serves all three lists.
        if constexpr (requires { filter->pszText; }) FreeQuenString(filter->pszText);
        delete filter;
    }
    filters->RemoveAll();
    delete filters;
    filters = nullptr;
}

}  // namespace

// ---- Applications and libraries.

RRETURNCODE CRSyncEngine::CheckAppIdExistence(int appId) {
    // The seek moves the application table to another row, so a caller must not count on the
    // position it had before.
    RRETURNCODE rc = m_AppDB.SetIndex("AppId");
    if (rc) return rc;
    if (m_AppDB.Seek(1, appId) != RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::CheckAppIdExistence : Application %d is not valid\n", appId);
        SetLastQuenError(QERR_SYNC_INVALID_APP);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// Returns the record of a loaded library, loading and initializing it on first use. The record
// stays owned by m_mapTranslators, and callers must not free it.
RRETURNCODE CRSyncEngine::GetTranslator(int transId, tagRTRANSSPECDATA*& trans) {
    trans = nullptr;
    if (auto found = m_mapTranslators.find(transId); found != m_mapTranslators.end()) {
        trans = found->second;
        return RRET_SUCCESS;
    }
    CString modulePath;
    RRETURNCODE rc = m_TransInfoDB.SetIndex("TransId");
    if (!rc) rc = m_TransInfoDB.Seek(1, transId);
    if (!rc) rc = m_TransInfoDB.GetModulePath(modulePath);
    if (rc) return rc;

    tagRTRANSSPECDATA* record = nullptr;
    rc = AllocTransSpecObject(record);
    if (rc) return rc;
    try {
        CString name, format, text;
        GetTransDispName(transId, name);
        LoadQuenString(kStrLoadingTranslator, format);
        text.Format(format, name.GetString());
        rc = AllocTransInfo(record->pTransInfo);
        if (!rc) {
            // The inner block ends the status line or wait cursor as soon as loading and
            // initializing are over, before any cleanup.
            StatusLine status(text, true);
            record->hLibrary = win::LoadLibrary(modulePath);
            if (!record->hLibrary) {
                QS_TRACE(1, "CRSyncEngine::GetTranslator : Load translator error\n");
                SetLastQuenError(QERR_SYNC_LOAD_TRANSLATOR);
                rc = RRET_FAILURE;
            } else {
                auto init = reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(record->hLibrary, "InitTranslator"));
                // Cleared so that SetErrorUnlessRecorded can tell whether this very call recorded
                // an error. The translator's own number is kept; the general one fills in if there
                // is none.
                ClearLastQuenError();
                if (!init || init(&m_envSettings, record->pTransInfo, &record->pContext) != RRET_SUCCESS) {
                    QS_TRACE(1, "CRSyncEngine::GetTranslator : Unable to initialize the translator for Id %d\n",
                             transId);
                    SetErrorUnlessRecorded(QERR_SYNC_INIT_TRANSLATOR);
                    rc = RRET_FAILURE;
                }
            }
        }
        // Stored only after initialization succeeded, so a translator that failed is not found
        // next time and its loading is tried again.
        if (!rc) m_mapTranslators[transId] = record;
    } catch (const std::bad_alloc&) {
        rc = LowMemory("GetTranslator");
    }
    if (rc) {
        // FreeTransSpecObject does not unload the library, so that has to happen here, while the
        // record still holds the handle.
        if (record->hLibrary) win::FreeLibrary(record->hLibrary);
        FreeTransSpecObject(record);
        return rc;
    }
    trans = record;
    return RRET_SUCCESS;
}

// Returns the application's record, building it on first use. The map owns the record. With
// bLoadFields a record application also gets its field sets and its rows in the field table for
// linkedAppId; without it the fields can be loaded by a later call.
RRETURNCODE CRSyncEngine::GetApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId, int bLoadFields) {
    app = nullptr;
    if (auto found = m_mapApps.find(appId); found != m_mapApps.end()) {
        tagRAPPSPECDATA* record = found->second;
        if (bLoadFields && IsRecordApplication(record->dwProperties)) {
            // The null test on pAllFields tells whether the fields were loaded before. If so, just
            // the rows for this linked application need checking, without asking the translator
            // again.
            const RRETURNCODE rc = record->pAllFields ? UpdateAppFldDB(appId, linkedAppId, record)
                                                      : GetFieldsFromTrans(appId, linkedAppId, record);
            if (rc) {
                // The entry leaves the map before the record is freed, so no lookup can find a
                // dead pointer. After this failure, pointers to the record from earlier calls are
                // invalid as well.
                m_mapApps.erase(found);
                UnlinkApp(record);
                return rc;
            }
        }
        app = record;
        return RRET_SUCCESS;
    }

    int transId = 0;
    uint32_t appType = 0;
    CString appName;
    RRETURNCODE rc = m_AppDB.SetIndex("AppId");
    if (!rc) rc = m_AppDB.Seek(1, appId);
    if (!rc) rc = m_AppDB.GetTranslatorId(transId);
    if (!rc) rc = m_AppDB.GetAppType(appType);
    if (!rc) rc = m_AppDB.GetAppName(appName);
    if (rc) return rc;

    tagRTRANSSPECDATA* trans = nullptr;
    rc = GetTranslator(transId, trans);
    if (rc) return rc;

    tagRAPPSPECDATA* record = nullptr;
    rc = AllocAppSpecObject(record);
    if (rc) return rc;
    // Tells the cleanup below whether the record is already in the map.
    bool stored = false;
    try {
        rc = AllocAppInfo(record->pAppInfo);
        if (!rc) {
            record->nTransId = transId;
            record->pAppInfo->AppType = appType;
            rc = AllocTransParam(appId, linkedAppId, record, record->pTransParam);
        }
        if (!rc) {
            auto getObject = reinterpret_cast<PFNGETTRANSLATOROBJECT>(
                win::GetProcAddress(trans->hLibrary, "GetTranslatorObject"));
            ClearLastQuenError();
            if (!getObject || getObject(appType, appName, &record->pTranslator) != RRET_SUCCESS ||
                !record->pTranslator) {
                QS_TRACE(1, "CRSyncEngine::GetApp : Unable to get translator object for application %d\n", appId);
                SetErrorUnlessRecorded(QERR_SYNC_TRANSLATOR_OBJECT);
                rc = RRET_FAILURE;
            }
        }
        // The record still has the default properties from AllocAppSpecObject at this point. The
        // checks for batch update and record application below depend on the real ones, so this
        // call has to come first.
        if (!rc && record->pTranslator->GetAppProperties(record->dwProperties) == RRET_FAILURE) {
            LogFatalTransError(record->pTranslator);
            rc = RRET_FAILURE;
        }
        if (!rc && (record->dwProperties & RTRANS_BATCH_UPDATE)) rc = AllocTransUpdateInfo(record);
        if (!rc && bLoadFields && IsRecordApplication(record->dwProperties))
            rc = GetFieldsFromTrans(appId, linkedAppId, record);
        if (!rc) {
            // The record enters the map before its lists are created. If one of those allocations
            // throws, the cleanup must take the entry out again, or the map would point to a freed
            // record.
            m_mapApps[appId] = record;
            stored = true;
            if (IsRecordApplication(record->dwProperties)) {
                record->pDateFilters = new CPtrArray;
                record->pTextFilters = new CPtrArray;
                record->pBoolFilters = new CPtrArray;
                record->pLinkCounts = new CMapStringToPtr(10);
                record->pLinkedFields = new CMapStringToPtr(10);
            }
        }
    } catch (const std::bad_alloc&) {
        rc = LowMemory("GetApp");
    }
    if (rc) {
        // FreeAppSpecObject copes with a half-built record, because its pointers start as null.
        if (stored) m_mapApps.erase(appId);
        FreeAppSpecObject(record);
        return rc;
    }
    app = record;
    return RRET_SUCCESS;
}

// Opens the translator just for its field list, builds the application's field sets from it and
// closes it again. The selection is settled first, since Open receives it in pAppInfo.
RRETURNCODE CRSyncEngine::GetFieldsFromTrans(int appId, int linkedAppId, tagRAPPSPECDATA* app) {
    CString text;
    LoadQuenString(kStrLoadingFields, text);
    StatusLine status(text, false);

    CString selection, subSelection;
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    RRETURNCODE rc = mode == RTM_SYNCHRONIZE ? GetSyncSelInfoFromDB(appId, linkedAppId, selection, subSelection)
                                             : GetSelInfoFromDB(appId, linkedAppId, selection, subSelection);
    if (rc) return rc;
    tagRAPPINFO* info = app->pAppInfo;
    // A selection already held in the application record wins over the stored one. ReloadApp
    // relies on this to carry a selection over to a new record.
    if (info->Selection) selection = info->Selection;
    if (info->SubSelection) subSelection = info->SubSelection;
    CString displayName = selection;

    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    rc = translator->GetAppInfo(0, app->pTransParam, selection, subSelection, displayName);
    if (rc == RRET_FAILURE) {
        LogFatalTransError(translator);
        return RRET_FAILURE;
    }
    // The translator may have changed the selections it was given. They are kept in the record
    // unless it answered "unchanged", so that Open below sees the new ones.
    if (rc != RRET_UNCHANGED) {
        rc = SetText(info->Selection, selection);
        if (!rc) rc = SetText(info->SubSelection, subSelection);
        if (rc) return rc;
    }

    rc = translator->Open(ROPEN_FIELD_LIST, info, 0, app->pTransParam);
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    // Recorded while the list is open, so that CloseTranslator knows there is something to close.
    app->nOpenMode = ROPEN_FIELD_LIST;
    FreeCRTranDB(app->pNewSet);
    FreeCRTranDB(app->pAllFields);
    // The field sets were just freed, so what was known about the field rows no longer holds and
    // UpdateAppFldDB has to look again.
    app->bFieldRowsKnown = false;
    rc = AllocCRTranDB(app->pNewSet, info->AppType, 0);
    if (!rc) rc = app->pNewSet->Open();
    if (!rc) rc = UpdateFieldInfo(appId, linkedAppId, translator, app->pNewSet);
    // pAllFields is built on the field templates of pNewSet, so UpdateFieldInfo must have filled
    // that set before.
    if (!rc) rc = AllocCRTranDB(app->pAllFields, info->AppType, app->pNewSet->GetFieldTemplateMap(), 0);
    if (!rc) rc = app->pAllFields->Open();
    if (rc) {
        translator->Close(ROPEN_FIELD_LIST);
        app->nOpenMode = 0;
        return rc;
    }
    // Reset before Close, so that a failing Close is not repeated by CloseTranslator when the
    // caller frees the record.
    app->nOpenMode = 0;
    rc = translator->Close(ROPEN_FIELD_LIST);
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    return RRET_SUCCESS;
}

// Brings the field table's rows for one application and linked application in line with what the
// translator lists, and fills fieldTemplate on the way. The translator must be open for its field
// list.
RRETURNCODE CRSyncEngine::UpdateFieldInfo(int appId, int linkedAppId, CRRecTranslator* translator,
                                          CRTranDB* fieldTemplate) {
    QS_TRACE(5, "Enter CRSyncEngine::UpdateFieldInfo - Input : AppId %d , LinkAppId %d\n", appId, linkedAppId);
    RRETURNCODE rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_FieldId");
    if (rc) return rc;

    std::set<std::string> seen;
    bool changed = false;
    CString id, name;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    unsigned short order = 0;
    rc = translator->GetFirstFieldInfo(id, name, type, flags, order);
    // An application that gives no first field fails here; an empty field list is not accepted.
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    while (rc == RRET_SUCCESS) {
        // Ids are cut before they are stored, looked up and put in seen. An id of 120 letters is
        // known by its first 99 everywhere; with the full id in seen, the cleanup below would not
        // recognize its row and would delete it.
        const CString fieldId = QuenLeft(id, kMaxFieldText, 0);
        const CString fieldName = QuenLeft(name, kMaxFieldText, 0);
        seen.insert(fieldId.GetString());
        // The struct borrows the buffers of the two strings above, so it is valid for this pass of
        // the loop only.
        tagRFIELDINFO field{const_cast<char*>(fieldId.GetString()), const_cast<char*>(fieldName.GetString()), type,
                            flags, order};
        if (m_AppFieldDB.Seek(3, appId, linkedAppId, fieldId) != RRET_SUCCESS) {
            rc = m_AppFieldDB.AddField(appId, linkedAppId, field);
        } else {
            RFIELDTYPE rowType{};
            uint32_t rowFlags = 0;
            rc = m_AppFieldDB.GetFieldType(rowType);
            if (!rc) rc = m_AppFieldDB.GetFieldFlags(rowFlags);
            // A different type or flags count as a change; a new name or order alone does not.
            if (!rc && (rowType != type || rowFlags != flags)) changed = true;
            if (!rc && changed) rc = m_AppFieldDB.Delete();
            if (!rc && changed) rc = m_AppFieldDB.AddField(appId, linkedAppId, field);
        }
        if (!rc) rc = fieldTemplate->AddField(fieldId, fieldName, type, flags, order);
        if (rc) return rc;

        rc = translator->GetNextFieldInfo(id, name, type, flags, order);
        // Only this code is an error. Any other result but success ends the loop as the end of the
        // list.
        if (rc == RRET_FAILURE) {
            LogFatalTransError(translator);
            return RRET_FAILURE;
        }
    }

    // Rows of fields the translator no longer gives.
    for (rc = m_AppFieldDB.Seek(2, appId, linkedAppId); rc == RRET_SUCCESS; rc = m_AppFieldDB.SeekNext()) {
        CString rowId;
        rc = m_AppFieldDB.GetFieldId(rowId);
        // The seek uses the first two of the index's three keys, so it visits all rows of this
        // application and link; those whose id was not seen are removed.
        if (!rc && !seen.count(rowId.GetString())) {
            changed = true;
            rc = m_AppFieldDB.Delete();
        }
        if (rc) return rc;
    }

    if (changed) {
        // A pair may hold the application on either side, so both indexes are walked. For
        // application 3 the first finds pairs like (3, 7), the second pairs like (7, 3). Each gets
        // its flag for generating the default mapping set.
        for (const char* index : {"SrcAppId_DstAppId", "DstAppId_SrcAppId"}) {
            rc = m_AppTupleDB.SetIndex(index);
            if (rc) return rc;
            for (rc = m_AppTupleDB.Seek(1, appId); rc == RRET_SUCCESS; rc = m_AppTupleDB.SeekNext()) {
                rc = m_AppTupleDB.Edit();
                if (!rc) rc = m_AppTupleDB.SetDoDefMapGenStatus(1);
                if (!rc) rc = m_AppTupleDB.Update();
                if (rc) return rc;
            }
        }
    }
    QS_TRACE(5, "Exit CRSyncEngine::UpdateFieldInfo\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::UpdateAppFldDB(int appId, int linkedAppId, tagRAPPSPECDATA* app) {
    // Asked for at every record a run reads or writes: the table is looked
    // at again only once it was written to.
    if (app->bFieldRowsKnown && app->nFieldRowsLinkedAppId == linkedAppId &&
        app->nFieldRowsWrites == m_AppFieldDB.GetWriteCount())
        return RRET_SUCCESS;
    // Taken back first, so a failure on the way leaves the rows unknown and the next call checks
    // them again.
    app->bFieldRowsKnown = false;
    RRETURNCODE rc = m_AppFieldDB.SetIndex("AppId_LinkAppId_FieldId");
    if (rc) return rc;
    // One existing row is enough to treat the rows as present. If there are none, they are written
    // from the fields already in memory, as happens when an application meets a new partner.
    if (m_AppFieldDB.Seek(2, appId, linkedAppId) != RRET_SUCCESS) {
        const tagRFIELDINFO* field = nullptr;
        for (RRETURNCODE more = app->pAllFields->GetFirstFieldInfo(field); more == RRET_SUCCESS;
             more = app->pAllFields->GetNextFieldInfo(field)) {
            rc = m_AppFieldDB.AddField(appId, linkedAppId, *field);
            if (rc) return rc;
        }
    }
    app->bFieldRowsKnown = true;
    app->nFieldRowsLinkedAppId = linkedAppId;
    // Read after the rows were added, so this call's own writes do not make the next one look
    // again.
    app->nFieldRowsWrites = m_AppFieldDB.GetWriteCount();
    return RRET_SUCCESS;
}

// ---- Pairs.

RRETURNCODE CRSyncEngine::LocateAppTupleInMap(int a, int b, tagRAPPTUPLEDATA*& tuple, int& bAFirst) {
    // Tries both orders, since a pair is stored under the order it was first asked for. If neither
    // is there, the outputs stay unset and the result says nothing was done, without recording an
    // error.
    if (auto found = m_mapAppTuples.find(TupleKey(a, b)); found != m_mapAppTuples.end()) {
        tuple = found->second;
        bAFirst = 1;
        return RRET_SUCCESS;
    }
    if (auto found = m_mapAppTuples.find(TupleKey(b, a)); found != m_mapAppTuples.end()) {
        tuple = found->second;
        bAFirst = 0;
        return RRET_SUCCESS;
    }
    return RRET_NOTHING_DONE;
}

RRETURNCODE CRSyncEngine::LocateAppTupleInDB(int a, int b, int& bAFirst) {
    // Both seeks use the same index with the ids swapped. On success the table stays on the pair's
    // row, which GetAppTuple reads next.
    const RRETURNCODE rc = m_AppTupleDB.SetIndex("SrcAppId_DstAppId");
    if (rc) return rc;
    if (m_AppTupleDB.Seek(2, a, b) == RRET_SUCCESS) {
        bAFirst = 1;
        return RRET_SUCCESS;
    }
    if (m_AppTupleDB.Seek(2, b, a) == RRET_SUCCESS) {
        bAFirst = 0;
        return RRET_SUCCESS;
    }
    return RRET_NOTHING_DONE;
}

// Returns the pair's shared record for either order of the ids, creating it on first use.
// m_mapAppTuples owns it. With bLoadMapping the mapping is loaded too, even if an earlier call
// created the record without one.
RRETURNCODE CRSyncEngine::GetAppTuple(int srcAppId, int dstAppId, tagRAPPTUPLEDATA*& tuple, int bLoadMapping) {
    int bAFirst = 0;
    tagRAPPTUPLEDATA* found = nullptr;
    if (LocateAppTupleInMap(srcAppId, dstAppId, found, bAFirst) == RRET_SUCCESS) {
        // The mapping's sides follow the order the pair was first asked for.
        const int a = bAFirst ? srcAppId : dstAppId;
        // If the pair was first asked for as (3, 7) and now comes as (7, 3), bAFirst is 0, so a is
        // 3 and b is 7 again.
        const int b = bAFirst ? dstAppId : srcAppId;
        if (bLoadMapping && !found->pMapping) {
            const RRETURNCODE rc = LoadMappingFromDB(a, b, found);
            if (rc) return rc;
        }
        if (found->pMapping) found->pMapping->SetMappingDirection(a, b);
        tuple = found;
        return RRET_SUCCESS;
    }

    tagRAPPTUPLEDATA* record = nullptr;
    RRETURNCODE rc = AllocAppTupleObject(record);
    if (rc) return rc;
    // Done before the pair's row is located, because loading the applications can move the pair
    // table to other rows.
    if (bLoadMapping) rc = LoadMappingFromDB(srcAppId, dstAppId, record);
    // A pair without a row is no error: the record keeps the status it was created with.
    if (!rc && LocateAppTupleInDB(srcAppId, dstAppId, bAFirst) == RRET_SUCCESS)
        rc = m_AppTupleDB.GetSyncStatus(record->nStatus);
    if (!rc) {
        try {
            m_mapAppTuples[TupleKey(srcAppId, dstAppId)] = record;
        } catch (const std::bad_alloc&) {
            rc = LowMemory("GetAppTuple");
        }
    }
    if (rc) {
        // Also deletes a mapping that was already attached, so nothing is left over when the map
        // could not take the record.
        FreeAppTupleObject(record);
        return rc;
    }
    tuple = record;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LoadMappingFromDB(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple) {
    CRMapping* mapping = nullptr;
    RRETURNCODE rc = AllocMappingObject(mapping);
    if (rc) return rc;
    tagRAPPSPECDATA* app = nullptr;
    // Both applications are loaded with their fields before the mapping is opened. The pointer
    // itself is not used; the calls matter for what they load and for their result.
    rc = GetApp(srcAppId, app, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, app, srcAppId, 1);
    if (!rc) rc = mapping->Open(srcAppId, dstAppId);
    // A mapping that did not open is not kept: the next use tries again.
    if (rc) {
        FreeMappingObject(mapping);
        return rc;
    }
    tuple->pMapping = mapping;
    return RRET_SUCCESS;
}

// The lookup leaves bAFirst alone when the pair is not in the map, so an unknown pair answers 1.
int CRSyncEngine::IsMappingSideA(int appId, int linkedAppId) {
    int bAFirst = 1;
    tagRAPPTUPLEDATA* tuple = nullptr;
    LocateAppTupleInMap(appId, linkedAppId, tuple, bAFirst);
    return bAFirst;
}

// May be called for a null or already closed application. The mode stored at opening is the one
// passed to Close, and zero stands for closed.
void CRSyncEngine::CloseTranslator(tagRAPPSPECDATA* app) {
    if (!app) return;
    if (app->pTranslator && app->nOpenMode) app->pTranslator->Close(app->nOpenMode);
    app->nOpenMode = 0;
}

// Returns the pair with its mapping, rebuilding it if one of the applications has dynamic fields.
// Such fields may have changed since they were loaded, so the kept mapping is not used for them.
RRETURNCODE CRSyncEngine::ReloadMapping(int srcAppId, int dstAppId, tagRAPPTUPLEDATA*& tuple) {
    const auto dynamic = [this](int appId) {
        auto found = m_mapApps.find(appId);
        // An application that is not loaded counts as not dynamic; it will be read anew anyway
        // when GetAppTuple loads it.
        return found != m_mapApps.end() && (found->second->dwProperties & RTRANS_DYNAMIC_FIELDS) ? 1 : 0;
    };
    const int srcDynamic = dynamic(srcAppId);
    const int dstDynamic = dynamic(dstAppId);
    if (!srcDynamic && !dstDynamic) {
        int bAFirst = 0;
        tagRAPPTUPLEDATA* found = nullptr;
        if (LocateAppTupleInMap(srcAppId, dstAppId, found, bAFirst) == RRET_SUCCESS && found->pMapping) {
            tuple = found;
            return RRET_SUCCESS;
        }
        return GetAppTuple(srcAppId, dstAppId, tuple, 1);
    }
    return ReloadAppTuple(srcAppId, dstAppId, srcDynamic, dstDynamic, tuple);
}

// Drops the pair and the chosen applications and loads them again. Pointers to the old records are
// invalid afterwards. The new pair is keyed in the order given here, so a pair kept as "3,7" and
// reloaded as (7, 3) has 7 as its first side from then on.
RRETURNCODE CRSyncEngine::ReloadAppTuple(int srcAppId, int dstAppId, int bReloadSrc, int bReloadDst,
                                         tagRAPPTUPLEDATA*& tuple) {
    int bAFirst = 0;
    tagRAPPTUPLEDATA* found = nullptr;
    if (LocateAppTupleInMap(srcAppId, dstAppId, found, bAFirst) == RRET_SUCCESS) {
        // The mapping's unsaved edits survive a reload.
        const int cancelStatus = m_nCancelStatus;
        m_nCancelStatus = 0;
        // Removed under the key it was stored with, which bAFirst tells, and before the record is
        // freed.
        m_mapAppTuples.erase(bAFirst ? TupleKey(srcAppId, dstAppId) : TupleKey(dstAppId, srcAppId));
        UnlinkAppTuple(found);
        m_nCancelStatus = cancelStatus;
    }
    tagRAPPSPECDATA* app = nullptr;
    // The results are not looked at: GetAppTuple asks for both applications again and returns the
    // error if one still cannot be loaded.
    if (bReloadSrc) ReloadApp(srcAppId, app, dstAppId);
    if (bReloadDst) ReloadApp(dstAppId, app, srcAppId);
    return GetAppTuple(srcAppId, dstAppId, tuple, 1);
}

// Replaces the application's record but carries its two selections over. Everything else in the
// record starts new.
RRETURNCODE CRSyncEngine::ReloadApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId) {
    CString selection, subSelection;
    if (auto found = m_mapApps.find(appId); found != m_mapApps.end()) {
        tagRAPPSPECDATA* old = found->second;
        // Copied out now, because UnlinkApp frees the texts together with the old record.
        if (old->pAppInfo->Selection) selection = old->pAppInfo->Selection;
        if (old->pAppInfo->SubSelection) subSelection = old->pAppInfo->SubSelection;
        m_mapApps.erase(found);
        UnlinkApp(old);
    }
    // The fields are left out on purpose of order: the selections have to be back in place first,
    // since GetFieldsFromTrans reads them when a later call loads the fields.
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 0);
    if (!rc) rc = SetText(app->pAppInfo->Selection, selection);
    if (!rc) rc = SetText(app->pAppInfo->SubSelection, subSelection);
    return rc;
}

// ---- Releasing.

RRETURNCODE CRSyncEngine::UnlinkAppTuple(tagRAPPTUPLEDATA*& tuple) {
    if (!tuple) return RRET_SUCCESS;
    RRETURNCODE rc = RRET_SUCCESS;
    // Close receives the engine's cancel status, which ReloadAppTuple sets to 0 for its own call.
    // The record is freed even if Close fails, and the failure is still returned.
    if (tuple->pMapping) rc = tuple->pMapping->Close(m_nCancelStatus);
    FreeAppTupleObject(tuple);
    return rc;
}

RRETURNCODE CRSyncEngine::UnlinkApp(tagRAPPSPECDATA*& app) {
    if (!app) return RRET_SUCCESS;
    // The sets are closed while they still exist; FreeAppSpecObject then deletes them. Sets that
    // were not created are null and skipped.
    for (CRTranDB* set : {app->pNewSet, app->pModifiedSet, app->pDeletedSet, app->pWriteSet, app->pAllFields})
        if (set) set->Close();
    return FreeAppSpecObject(app);
}

RRETURNCODE CRSyncEngine::UnlinkTranslator(tagRTRANSSPECDATA*& trans) {
    if (!trans) return RRET_SUCCESS;
    RRETURNCODE rc = RRET_SUCCESS;
    // The function has to be looked up and called before the library is unloaded. A failure is
    // recorded and returned, but the library and the record are released all the same.
    auto uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(trans->hLibrary, "UninitTranslator"));
    ClearLastQuenError();
    if (!uninit || uninit(&trans->pContext) != RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::UnlinkTranslator : Unable to Uninitialize the translator\n");
        SetErrorUnlessRecorded(QERR_SYNC_UNINIT_TRANSLATOR);
        rc = RRET_FAILURE;
    }
    win::FreeLibrary(trans->hLibrary);
    trans->hLibrary = nullptr;
    FreeTransSpecObject(trans);
    return rc;
}

RRETURNCODE CRSyncEngine::FreeAllAppTuples() {
    // The loop variable refers to the map's own pointer, so each entry is null once freed. Results
    // are dropped so that one failing mapping does not keep the others from being released.
    for (auto& [key, tuple] : m_mapAppTuples) UnlinkAppTuple(tuple);
    m_mapAppTuples.clear();
    return RRET_SUCCESS;
}

// The settings kept per application go with the applications. This must run before
// FreeAllTranslators, because the translator objects come from the libraries and need their code
// when they are closed and deleted.
RRETURNCODE CRSyncEngine::FreeAllApps() {
    for (auto& [appId, app] : m_mapApps) UnlinkApp(app);
    m_mapApps.clear();
    m_mapAppSettings.clear();
    return RRET_SUCCESS;
}

// Requires that no application record is left, since this unloads the code their translator
// objects run on.
RRETURNCODE CRSyncEngine::FreeAllTranslators() {
    for (auto& [transId, trans] : m_mapTranslators) UnlinkTranslator(trans);
    m_mapTranslators.clear();
    return RRET_SUCCESS;
}

// ---- Allocation.

RRETURNCODE CRSyncEngine::AllocAppTupleObject(tagRAPPTUPLEDATA*& tuple) {
    tuple = new (std::nothrow) tagRAPPTUPLEDATA{nullptr, RSS_FULL_SYNC, 0};
    if (!tuple) return LowMemory("AllocAppTupleObject");
    return RRET_SUCCESS;
}

// The record starts with all pointers null, which FreeAppSpecObject depends on when GetApp stops
// halfway. The default properties stand until the translator reports its own.
RRETURNCODE CRSyncEngine::AllocAppSpecObject(tagRAPPSPECDATA*& app) {
    app = new (std::nothrow) tagRAPPSPECDATA{};
    if (!app) return LowMemory("AllocAppSpecObject");
    app->dwProperties = RTRANS_DEFAULT_PROPERTIES;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::AllocTransSpecObject(tagRTRANSSPECDATA*& trans) {
    trans = new (std::nothrow) tagRTRANSSPECDATA{};
    if (!trans) return LowMemory("AllocTransSpecObject");
    return RRET_SUCCESS;
}

// Both selections start as null, which GetFieldsFromTrans reads as "none chosen yet".
RRETURNCODE CRSyncEngine::AllocAppInfo(tagRAPPINFO*& info) {
    info = new (std::nothrow) tagRAPPINFO{};
    if (!info) return LowMemory("AllocAppInfo");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::AllocTransInfo(tagRTRANSINFO*& info) {
    info = new (std::nothrow) tagRTRANSINFO{};
    if (!info) return LowMemory("AllocTransInfo");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::AllocTransParam(int appId, int linkedAppId, tagRAPPSPECDATA* app, CRTransParam2*& param) {
    param = new (std::nothrow) CRTransParam2(appId, linkedAppId, this, app);
    if (!param) return LowMemory("AllocTransParam");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::AllocTransUpdateInfo(tagRAPPSPECDATA* app) {
    try {
        // Plain new within a try block also catches a bad_alloc thrown by the constructor's own
        // allocations; the nothrow form covers just the memory of the object itself.
        app->pUpdateInfo = new CRTransUpdateInfo2;
    } catch (const std::bad_alloc&) {
        return LowMemory("AllocTransUpdateInfo");
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::AllocMappingObject(CRMapping*& mapping) {
    mapping = new (std::nothrow) CRMapping;
    if (!mapping) return LowMemory("AllocMappingObject");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::FreeMappingObject(CRMapping*& mapping) {
    delete mapping;
    mapping = nullptr;
    return RRET_SUCCESS;
}

// Deletes the mapping without closing it. A mapping that was opened goes through UnlinkAppTuple,
// which closes it first.
RRETURNCODE CRSyncEngine::FreeAppTupleObject(tagRAPPTUPLEDATA*& tuple) {
    if (tuple) FreeMappingObject(tuple->pMapping);
    delete tuple;
    tuple = nullptr;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::FreeAppSpecObject(tagRAPPSPECDATA*& app) {
    if (!app) return RRET_SUCCESS;
    // The translator was opened with pAppInfo and pTransParam, so it is closed and deleted before
    // either of them is freed.
    CloseTranslator(app);
    delete app->pTranslator;
    FreeAppInfo(app->pAppInfo);
    delete app->pTransParam;
    delete app->pUpdateInfo;
    FreeCRTranDB(app->pWriteSet);
    FreeCRTranDB(app->pDeletedSet);
    FreeCRTranDB(app->pModifiedSet);
    FreeCRTranDB(app->pNewSet);
    FreeCRTranDB(app->pAllFields);
    FreeFilters<tagRDATEFILTER>(app->pDateFilters);
    FreeFilters<tagRTEXTFILTER>(app->pTextFilters);
    FreeFilters<tagRBOOLFILTER>(app->pBoolFilters);
    // Needs both link maps, so it runs before they are deleted below.
    FreeMappingInfo(app);
    delete app->pLinkCounts;
    delete app->pLinkedFields;
    delete app;
    app = nullptr;
    return RRET_SUCCESS;
}

// Frees the record but leaves the library alone; callers unload it first.
RRETURNCODE CRSyncEngine::FreeTransSpecObject(tagRTRANSSPECDATA*& trans) {
    if (!trans) return RRET_SUCCESS;
    FreeTransInfo(trans->pTransInfo);
    delete trans;
    trans = nullptr;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::FreeAppInfo(tagRAPPINFO*& info) {
    if (!info) return RRET_SUCCESS;
    FreeQuenString(info->Selection);
    FreeQuenString(info->SubSelection);
    delete info;
    info = nullptr;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::FreeTransInfo(tagRTRANSINFO*& info) {
    delete info;
    info = nullptr;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::FreeMappingInfo(tagRAPPSPECDATA* app) {
    // If memory ran out between creating the two maps, one of them is null. Neither has entries
    // then, so there is nothing to free.
    if (!app->pLinkCounts || !app->pLinkedFields) return RRET_SUCCESS;
    CString fieldId;
    void* value = nullptr;
    for (POSITION pos = app->pLinkedFields->GetStartPosition(); pos;) {
        app->pLinkedFields->GetNextAssoc(pos, fieldId, value);
        void* count = nullptr;
        auto* fields = static_cast<tagRFIELDINFO*>(value);
        // pLinkedFields holds an array of fields for each field id, and pLinkCounts holds its
        // length in the pointer value itself: a stored value of 3 is the number 3, not an address,
        // and must not be dereferenced.
        if (app->pLinkCounts->Lookup(fieldId, count) && reinterpret_cast<intptr_t>(count) > 0)
            FreeRFieldInfo(fields, static_cast<int>(reinterpret_cast<intptr_t>(count)));
    }
    app->pLinkedFields->RemoveAll();
    app->pLinkCounts->RemoveAll();
    return RRET_SUCCESS;
}
