// The cursor's moves and searches (see cursor.h for how it keeps its place).

#include "cursor.h"

using qsdb::Fail;

// Moves a cursor through its table in index order, or in rowid order when no index is set. Each
// move drops unsaved edits, then has Impl::Find look up one row from the stored place, and running
// out of rows parks the cursor at the end it was heading for. Seek stores keys that SeekNext
// reuses, until SetIndex, MoveFirst or MoveLast ends the search.
RRETURNCODE CRDataBase::SetIndex(const char* name) {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    const IndexDef* index = name ? c.layout().FindIndex(name) : nullptr;
    if (!index) return Fail(QERR_DB_INDEX);
    bool hadRow = c.HasRow();
    c.EndEditing();
    c.index = index;
    c.seeking = false;
    c.seekKeys.clear();
    if (!hadRow) {
        c.place = Impl::Place::BeforeFirst;
        c.rowDeleted = false;
        return RRET_SUCCESS;
    }
    // The place must be rebuilt from the new index's columns, so c.index is assigned before this.
    if (c.RowFresh()) {
        c.PlaceFromCopy();
        return RRET_SUCCESS;
    }
    RRETURNCODE rc = c.PlaceOn(c.rowid);
    // A row that has vanished still counts as success; PlaceOn has left the cursor before the
    // first row.
    return rc == RRET_END_OF_RECORDS ? RRET_SUCCESS : rc;
}

RRETURNCODE CRDataBase::MoveFirst() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    c.seeking = false;
    return c.Find({}, false, true);
}

RRETURNCODE CRDataBase::MoveLast() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    c.seeking = false;
    return c.Find({}, false, false);
}

RRETURNCODE CRDataBase::MoveNext() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    switch (c.place) {
    case Impl::Place::AfterLast: return RRET_END_OF_RECORDS;
    case Impl::Place::BeforeFirst: return c.Find({}, false, true);
    // Also works after Delete, since rowid and keyValues outlive the row.
    case Impl::Place::OnRow: return c.Find({}, true, true);
    }
    return RRET_END_OF_RECORDS;
}

RRETURNCODE CRDataBase::MovePrev() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    switch (c.place) {
    case Impl::Place::BeforeFirst: return RRET_END_OF_RECORDS;
    // After a failed Seek this gives the last row of the whole table, not a neighbour of the keys.
    case Impl::Place::AfterLast: return c.Find({}, false, false);
    case Impl::Place::OnRow: return c.Find({}, true, false);
    }
    return RRET_END_OF_RECORDS;
}

RRETURNCODE CRDataBase::Seek(const char* text) { return Seek(1, CRDBKey(text)); }

RRETURNCODE CRDataBase::Seek(int nKeys, const CRDBKey& key1, const CRDBKey& key2, const CRDBKey& key3,
                             const CRDBKey& key4) {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    if (!c.index) return Fail(QERR_DB_INDEX);
    const CRDBKey* given[] = {&key1, &key2, &key3, &key4};
    std::vector<Value> keys;
    // Keys reads the index, hence the check above; a mismatch leaves the earlier search intact.
    if (!c.Keys(nKeys, given, keys)) return Fail(QERR_DB_KEY);
    c.seekKeys = keys;
    c.seeking = true;
    return c.Find(c.seekKeys, false, true);
}

RRETURNCODE CRDataBase::SeekNext() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    if (!c.seeking) return Fail(QERR_DB_KEY);
    switch (c.place) {
    case Impl::Place::AfterLast: return RRET_END_OF_RECORDS;
    case Impl::Place::BeforeFirst: return c.Find(c.seekKeys, false, true);
    // If the row's key was changed from 5 to 3, the search restarts at the first 5; if changed to
    // 7, it ends.
    case Impl::Place::OnRow: return c.Find(c.seekKeys, true, true);
    }
    return RRET_END_OF_RECORDS;
}

// False on a closed cursor, and on a deleted row, whose place is still OnRow.
int CRDataBase::IsEof() { return m_impl->table && m_impl->place == Impl::Place::AfterLast; }

int CRDataBase::IsBof() { return m_impl->table && m_impl->place == Impl::Place::BeforeFirst; }
