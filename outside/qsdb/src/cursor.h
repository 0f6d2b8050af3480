// Cursor places: a cursor keeps its place as the values of its index
// columns and the rowid of its row; the next and previous rows are found
// from that place by index look-ups, so rows deleted or changed meanwhile
// never derail a walk, and a walk costs a few look-ups a row. The row a
// cursor reaches is read whole once; its columns are served from that copy
// until a write of this process changes the table.
//
// Invariants: `keyValues` always holds the index columns of the row at
// `rowid` as the place was taken; `row` is served only while `rowGeneration`
// equals the table's generation, else read again in place.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "layout.h"
#include "qsdb/database.h"
#include "table.h"
#include "values.h"

using qsdb::Column;
using qsdb::ColumnKind;
using qsdb::ColumnList;
using qsdb::CompareValues;
using qsdb::DefaultValue;
using qsdb::Fail;
using qsdb::FailStorage;
using qsdb::IndexDef;
using qsdb::Layout;
using qsdb::Quote;
using qsdb::ReadColumn;
using qsdb::Statement;
using qsdb::Table;
using qsdb::Value;

struct CRDataBase::Impl {
    std::shared_ptr<Table> table;
    unsigned mode = 0;
    const IndexDef* index = nullptr;

    enum class Place { BeforeFirst, OnRow, AfterLast };
    Place place = Place::BeforeFirst;
    bool rowDeleted = false;      // the current row was deleted through this cursor
    int64_t rowid = 0;
    std::vector<Value> keyValues;   // the index columns of the current row

    // The current row's columns as read, valid while the table's
    // generation is the one they were read at.
    std::vector<Value> row;
    uint64_t rowGeneration = 0;
    bool rowRead = false;

    std::vector<Value> seekKeys;
    bool seeking = false;

    enum class Editing { None, Adding, Changing };
    Editing editing = Editing::None;
    std::map<int, Value> pending;

    const Layout& layout() const { return table->layout; }

    void CopyPlace(const Impl& other) {
        mode = other.mode;
        index = other.index;
        place = other.place;
        rowDeleted = other.rowDeleted;
        rowid = other.rowid;
        keyValues = other.keyValues;
        row = other.row;
        rowGeneration = other.rowGeneration;
        rowRead = other.rowRead;
        seekKeys = other.seekKeys;
        seeking = other.seeking;
    }

    void Reset() {
        index = nullptr;
        place = Place::BeforeFirst;
        rowDeleted = false;
        keyValues.clear();
        row.clear();
        rowRead = false;
        seekKeys.clear();
        seeking = false;
        editing = Editing::None;
        pending.clear();
    }

    RRETURNCODE StorageError(const char* what) {
        table->Undone();
        return FailStorage(QERR_DB_STORAGE, what, table->path, table->Error());
    }

    std::vector<int> OrderColumns() const { return index ? index->columns : std::vector<int>{}; }

    // "SELECT rowid, <every column> FROM rows"
    std::string SelectRow() const {
        std::vector<int> all(layout().columns.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        return "SELECT rowid, " + ColumnList(layout(), all) + " FROM rows";
    }

    // Takes the row a statement stands on as the current row.
    void TakeRow(sqlite3_stmt* statement) {
        const Layout& lay = layout();
        rowid = sqlite3_column_int64(statement, 0);
        row.clear();
        for (size_t i = 0; i < lay.columns.size(); ++i)
            row.push_back(ReadColumn(statement, static_cast<int>(i) + 1, lay.columns[i].kind));
        TakeCopy();
    }

    // The copy in `row` (of row `rowid`) is the current row, as the table
    // holds it now.
    void TakeCopy() {
        rowGeneration = table->generation;
        rowRead = true;
        PlaceFromCopy();
        place = Place::OnRow;
        rowDeleted = false;
    }

    void PlaceFromCopy() {
        keyValues.clear();
        if (index)
            for (int column : index->columns) keyValues.push_back(row[column]);
    }

    // The shapes of the searches.
    enum Search { First, SameValues, BeyondValues, ByRowid };

    // Runs a search for one row; 0 with the row taken, 5 when there is
    // none (the place unchanged), 2 on failure.
    RRETURNCODE FindOne(Search what, size_t nKeys, bool forward, const std::vector<Value>& binds) {
        Statement find(*table, std::make_tuple(static_cast<int>(what), index, nKeys, forward),
                       [&] { return SearchText(what, nKeys, forward); });
        if (!find) return StorageError("cannot search");
        int position = 1;
        for (const Value& value : binds) find.Bind(position++, value);
        int rc = find.Step();
        if (rc == SQLITE_DONE) return RRET_END_OF_RECORDS;
        if (rc != SQLITE_ROW) return StorageError("cannot search");
        TakeRow(find.get());
        return RRET_SUCCESS;
    }

    // The text of a search: the first row whose first nKeys order columns
    // equal the keys; the next row with the place's very order values (a
    // further rowid); the first row beyond the place's order values under
    // the first nKeys of them; or one row by its rowid.
    std::string SearchText(Search what, size_t nKeys, bool forward) const {
        const Layout& lay = layout();
        const std::vector<int> order = OrderColumns();
        const std::string direction = forward ? " ASC" : " DESC";
        const char* beyond = forward ? " > " : " < ";
        std::string where;
        const auto equal = [&](size_t count) {
            for (size_t i = 0; i < count; ++i)
                where += (where.empty() ? " WHERE " : " AND ") + Quote(lay.columns[order[i]].name) + " = ?";
        };
        std::string orderBy = " ORDER BY ";
        for (int column : order) orderBy += Quote(lay.columns[column].name) + direction + ", ";
        orderBy += "rowid" + direction + " LIMIT 1";
        switch (what) {
        case First: equal(nKeys); break;
        case SameValues:
            equal(order.size());
            where += (where.empty() ? " WHERE rowid" : " AND rowid") + std::string(beyond) + "?";
            orderBy = " ORDER BY rowid" + direction + " LIMIT 1";
            break;
        case BeyondValues: {
            equal(nKeys);
            std::string tuple, marks;
            for (size_t i = nKeys; i < order.size(); ++i) {
                tuple += (tuple.empty() ? "" : ", ") + Quote(lay.columns[order[i]].name);
                marks += marks.empty() ? "?" : ", ?";
            }
            where += (where.empty() ? " WHERE (" : " AND (") + tuple + ")" + beyond + "(" + marks + ")";
            break;
        }
        case ByRowid:
            where = " WHERE rowid = ?";
            orderBy.clear();
            break;
        }
        return SelectRow() + where + orderBy;
    }

    // The first row in the walk's direction among those whose first
    // keys.size() order columns equal the keys: ascending (forward) or
    // descending by the order columns and then the rowid, from the start,
    // or beyond the current place when `fromPlace`. Sets the place; 0, 5
    // when there is none, 2 on failure.
    //
    // From a place each step is at most two index look-ups: a further row
    // with the place's very order values (a greater rowid), then the first
    // row with greater order values under the same keys.
    RRETURNCODE Find(const std::vector<Value>& keys, bool fromPlace, bool forward) {
        const size_t nOrder = index ? index->columns.size() : 0;
        const auto none = [&] {
            place = forward ? Place::AfterLast : Place::BeforeFirst;
            rowDeleted = false;
            return RRET_END_OF_RECORDS;
        };
        if (fromPlace && !keys.empty()) {
            // A place outside the keys' rows (its row was changed away from
            // them) stands before all of them or after all of them.
            int cmp = 0;
            for (size_t i = 0; cmp == 0 && i < keys.size(); ++i) cmp = CompareValues(keyValues[i], keys[i]);
            if (cmp != 0) {
                if ((cmp < 0) != forward) return none();
                fromPlace = false;
            }
        }
        RRETURNCODE rc = RRET_END_OF_RECORDS;
        if (!fromPlace) {
            rc = FindOne(First, keys.size(), forward, keys);
        } else {
            std::vector<Value> binds = keyValues;
            binds.push_back(Value{rowid});
            rc = FindOne(SameValues, 0, forward, binds);
            if (rc == RRET_END_OF_RECORDS && nOrder > keys.size()) {
                binds.pop_back();
                rc = FindOne(BeyondValues, keys.size(), forward, binds);
            }
        }
        return rc == RRET_END_OF_RECORDS ? none() : rc;
    }

    // Makes row `id` the current row; 5 when the row is gone.
    RRETURNCODE PlaceOn(int64_t id) {
        RRETURNCODE rc = FindOne(ByRowid, 0, true, {Value{id}});
        if (rc == RRET_END_OF_RECORDS) {
            place = Place::BeforeFirst;
            rowRead = false;
        }
        return rc;
    }

    // The search keys as values of the index columns' kinds; false when
    // their count or kinds do not fit the index.
    bool Keys(int nKeys, const CRDBKey* const* given, std::vector<Value>& keys) const {
        if (nKeys < 1 || nKeys > 4 || static_cast<size_t>(nKeys) > index->columns.size()) return false;
        for (int i = 0; i < nKeys; ++i) {
            const CRDBKey& key = *given[i];
            ColumnKind kind = layout().columns[index->columns[i]].kind;
            if (key.GetKind() == CRDBKey::Text && kind == ColumnKind::Text) {
                keys.push_back(key.GetText());
            } else if (key.GetKind() == CRDBKey::Number && (kind == ColumnKind::Int || kind == ColumnKind::Byte)) {
                keys.push_back(int64_t{key.GetNumber()});
            } else if (key.GetKind() == CRDBKey::Number && kind == ColumnKind::Real) {
                keys.push_back(static_cast<double>(key.GetNumber()));
            } else {
                return false;
            }
        }
        return true;
    }

    // The current row's copy is whole and up to date.
    bool RowFresh() const { return HasRow() && rowRead && rowGeneration == table->generation; }

    bool HasRow() const { return place == Place::OnRow && !rowDeleted; }

    void EndEditing() {
        editing = Editing::None;
        pending.clear();
    }

    // The column by name and of the kind the caller asks for.
    int ColumnOf(const char* name, ColumnKind kind) const {
        if (!name) return -1;
        int column = layout().FindColumn(name);
        if (column < 0 || layout().columns[column].kind != kind) return -1;
        return column;
    }

    RRETURNCODE Get(const char* name, ColumnKind kind, Value& value) {
        int column = ColumnOf(name, kind);
        if (column < 0) return Fail(QERR_DB_FIELD);
        if (editing != Editing::None) {
            auto found = pending.find(column);
            if (found != pending.end()) {
                value = found->second;
                return RRET_SUCCESS;
            }
            if (editing == Editing::Adding) {
                value = DefaultValue(kind);
                return RRET_SUCCESS;
            }
        }
        if (!HasRow()) return Fail(QERR_DB_NO_CURRENT_ROW);
        if (!rowRead || rowGeneration != table->generation) {
            // Written since it was read: read again, in place.
            std::vector<Value> keys = keyValues;
            RRETURNCODE rc = PlaceOn(rowid);
            keyValues = keys;
            if (rc == RRET_END_OF_RECORDS) {
                // Deleted through another cursor: the place stays.
                place = Place::OnRow;
                return Fail(QERR_DB_NO_CURRENT_ROW);
            }
            if (rc) return rc;
        }
        value = row[column];
        return RRET_SUCCESS;
    }

    RRETURNCODE Set(const char* name, ColumnKind kind, Value value) {
        int column = ColumnOf(name, kind);
        if (column < 0) return Fail(QERR_DB_FIELD);
        if (editing == Editing::None) return Fail(QERR_DB_NOT_EDITING);
        pending[column] = std::move(value);
        return RRET_SUCCESS;
    }
};
