// The device application's cache and cursor: loading the cache with the
// device's record ids, stamps and (selectively read) values, and moving
// through it. Invariant: a cursor move lets the PC values of the record it
// leaves go, so the values always belong to the current record.
#include "vtrans/application.h"

#include <cstdlib>
#include <string>

#include "apptext.h"
#include "trace.h"

// Reports no result to the caller: a failure is traced and leaves m_pCache null, which the loading
// and moving methods below test for and answer with 2.
void CVApplication::CreateCache(win::DWORD cacheId, const char* failureTrace) {
    if (AllocCRTranDB(m_pCache, cacheId, 0) != RRET_SUCCESS || !m_pCache) {
        VTRACE(1, "%s", failureTrace);
        m_pCache = nullptr;
        return;
    }
    m_pCache->Open();
    // One text field for each device row, named by the row's tag. UpdateLocalAppDB fills and
    // ConvertVFldsToPCFlds reads the values under these same tags.
    for (int i = 0; i < m_nDeviceRows; ++i) m_pCache->AddField(m_Tables.device[i].szTag, "FieldName", RFT_STRING, 0, 0);
}

// The pointer is cleared even when freeing fails, so a second call finds no cache and only lets
// the PC values go.
void CVApplication::ReleaseCache(const char* failureTrace) {
    if (m_pCache) {
        m_pCache->Close();
        if (FreeCRTranDB(m_pCache) != RRET_SUCCESS) VTRACE(1, "%s", failureTrace);
        m_pCache = nullptr;
    }
    ZapPCFldArray();
}

// The first id that cannot be added ends the load with its error code; the records added before it
// stay in the cache.
int CVApplication::LoadRecIdsToTranDB(const char* ids) {
    VTRACE(5, "%s::LoadRecIdsToTranDB\n", TraceName());
    if (!m_pCache) return 2;
    for (const std::string& id : vapp::Split(ids, ")( ")) {
        CRTranRec* record = nullptr;
        const RRETURNCODE rc = m_pCache->AddNew(id.c_str(), record);
        if (rc != RRET_SUCCESS) return rc;
        // With this status FetchedField answers false for every mapped field, until
        // UpdateLocalAppDB stores the values.
        record->SetRecordStatus(VREC_ID_ONLY);
    }
    return 0;
}

int CVApplication::LoadLMTMsToTranDB(const char* pairs) {
    VTRACE(5, "%s::LoadLMTMsToTranDB\n", TraceName());
    if (!m_pCache) return 2;
    const std::vector<std::string> tokens = vapp::Split(pairs, " ");
    // Ids stand at even places and their stamps right after them. "12 20240105093000 15" gives
    // record 12 its stamp and record 15 an empty one, because no token follows it.
    for (size_t i = 0; i < tokens.size(); i += 2) {
        CRTranRec* record = nullptr;
        RRETURNCODE rc = m_pCache->AddNew(tokens[i].c_str(), record);
        if (rc != RRET_SUCCESS) return rc;
        rc = record->SetField(StampField(), i + 1 < tokens.size() ? tokens[i + 1].c_str() : "");
        if (rc != RRET_SUCCESS) return rc;
        record->SetRecordStatus(VREC_ID_ONLY);
    }
    return 0;
}

// Looks the record up before adding it, so that a record loaded with its id alone is filled in
// place. The values must come in the order of the device rows, one for each row.
int CVApplication::UpdateLocalAppDB(const char* recordId, const CStringArray& values) {
    if (!m_pCache) return 2;
    CRTranRec* record = nullptr;
    RRETURNCODE rc = m_pCache->GoToRecord(recordId, record);
    if (rc != RRET_SUCCESS) rc = m_pCache->AddNew(recordId, record);
    if (rc != RRET_SUCCESS) return rc;
    for (int i = 0; i < m_nDeviceRows; ++i) {
        rc = record->SetField(m_Tables.device[i].szTag, values.GetAt(i).GetString());
        if (rc != RRET_SUCCESS) break;
    }
    record->SetRecordStatus(VREC_VALUES);
    return rc;
}

int CVApplication::ClearLocalAppDB() {
    VTRACE(5, "%s::ClearLocalAppDB\n", TraceName());
    ZapPCFldArray();
    // The notes are read again for the next opening.
    m_Kept.Unload();
    // Cleared before the records are deleted, or it would point to a record that is gone. Without
    // a cache the answer is 0, as there is nothing to clear.
    m_pCurrent = nullptr;
    return m_pCache ? static_cast<int>(m_pCache->DeleteAllRecords()) : 0;
}

int CVApplication::MoveFirst() {
    VTRACE(5, "%s::MoveFirst\n", TraceName());
    return Move(&CRTranDB::MoveFirst);
}

int CVApplication::MoveLast() {
    VTRACE(5, "%s::MoveLast\n", TraceName());
    return Move(&CRTranDB::MoveLast);
}

int CVApplication::MoveNext() {
    VTRACE(5, "%s::MoveNext\n", TraceName());
    return Move(&CRTranDB::MoveNext);
}

int CVApplication::MovePrev() {
    VTRACE(5, "%s::MovePrev\n", TraceName());
    return Move(&CRTranDB::MovePrev);
}

// The shared body of the four moves. The current record is set to null first, so a move that finds
// none leaves no current record; without a cache nothing is changed.
int CVApplication::Move(RRETURNCODE (CRTranDB::*move)(CRTranRec*&)) {
    if (!m_pCache) return 2;
    ZapPCFldArray();
    m_pCurrent = nullptr;
    return (m_pCache->*move)(m_pCurrent);
}

int CVApplication::GoToRecord(const char* recordId) {
    VTRACE(5, "%s::GoToRecord\n", TraceName());
    // The id is reduced to its number, so "0012" and "12" ask for the same record; a null or
    // non-numeric id asks for number 0.
    const CString id = vapp::IdText(std::atoi(recordId ? recordId : ""));
    if (!m_pCache) return 2;
    ZapPCFldArray();
    m_pCurrent = nullptr;
    return m_pCache->GoToRecord(id.GetString(), m_pCurrent);
}

int CVApplication::GetRecordID(CString& recordId) {
    VTRACE(5, "%s::GetRecordID\n", TraceName());
    recordId.Empty();
    if (!m_pCurrent) return 2;
    const char* id = nullptr;
    const RRETURNCODE rc = m_pCurrent->GetRecordId(id);
    if (id) recordId = id;
    return rc;
}

int CVApplication::GetCurrentLMTM(CString& stamp) {
    VTRACE(5, "%s::GetCurrentLMTM\n", TraceName());
    stamp.Empty();
    if (!m_pCurrent) return 2;
    const char* text = nullptr;
    const RRETURNCODE rc = m_pCurrent->GetField(StampField(), text);
    if (text) stamp = text;
    return rc;
}

// Looks for the row's number in the record's list of fetched rows: with "0 3 7", row 3 is fetched
// and row 4 is not. A record without such a list counts as read whole.
bool CVApplication::FetchedRow(int row) const {
    if (!m_pCurrent) return false;
    const char* rows = nullptr;
    if (m_pCurrent->GetField(vapp::kFetchedField, rows) != RRET_SUCCESS || !rows) return true;
    for (const std::string& token : vapp::Split(rows, " "))
        if (std::atoi(token.c_str()) == row) return true;
    return false;
}

// A tag outside the PC field map answers true, even without a current record. A mapped field needs
// a record whose values are loaded and whose device row was fetched.
bool CVApplication::FetchedField(const char* fieldId) const {
    auto found = m_PCFieldMap.find(fieldId ? fieldId : "");
    if (found == m_PCFieldMap.end()) return true;
    RRECORDSTATUS status{};
    if (!m_pCurrent || m_pCurrent->GetRecordStatus(status) != RRET_SUCCESS || status != VREC_VALUES) return false;
    return FetchedRow(m_Tables.pc[found->second].nDeviceRow);
}
