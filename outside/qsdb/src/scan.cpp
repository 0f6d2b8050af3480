// Scans: every row of a table's index keys read in one pass, whole or by
// chosen columns; a column scan in added order is served from its copy
// (see scan_copy.h) when no other connection committed since, after the rows
// written through this connection since are read again (CatchUp).

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor.h"
#include "scan_copy.h"

using qsdb::ColumnList;
using qsdb::Fail;
using qsdb::Join;
using qsdb::Statement;
using qsdb::Table;

// The statement of a scan: every row whose first nKeys index columns equal
// the keys, in index order (or added order), all columns or the rowid and
// the columns given.
static std::string ScanText(const CRDataBase::Impl& c, size_t nKeys, const std::vector<int>& columns, bool addedOrder) {
    std::string sql = c.SearchText(CRDataBase::Impl::First, nKeys, true);
    sql.erase(sql.rfind(" LIMIT 1"));
    if (!columns.empty()) {
        // Only the columns asked for (and the rowid).
        const std::string all = c.SelectRow();
        sql.replace(0, all.size(), "SELECT rowid, " + ColumnList(c.layout(), columns) + " FROM rows");
    }
    if (addedOrder) {
        // The table itself in rowid order, not the index and a look-up of
        // each of its rows.
        sql.erase(sql.find(" ORDER BY "));
        sql.insert(sql.find(" FROM rows") + 10, " NOT INDEXED");
        sql += " ORDER BY rowid";
    }
    return sql;
}

// The keys of a scan as bound values (none: every row); false when they do
// not fit the index.
static bool ScanKeys(CRDataBase::Impl& c, int nKeys, const CRDBKey& key1, const CRDBKey& key2,
                     std::vector<Value>& keys) {
    const CRDBKey* given[] = {&key1, &key2};
    return nKeys == 0 || (nKeys <= 2 && c.Keys(nKeys, given, keys));
}

// Reads every row whose first nKeys index columns equal the keys, in index
// order, each with `each` (all columns, or the rowid and the columns given).
// A copy being made of the scan (see CRDBScanCopy) takes each row too.
static RRETURNCODE ScanRows(CRDataBase::Impl& c, int nKeys, const CRDBKey& key1, const CRDBKey& key2,
                            const std::vector<int>& columns, const std::function<bool(sqlite3_stmt*)>& each,
                            bool addedOrder = false, CRDBScanCopy* copy = nullptr) {
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    if (!c.index) return Fail(QERR_DB_INDEX);
    std::vector<Value> keys;
    if (!ScanKeys(c, nKeys, key1, key2, keys)) return Fail(QERR_DB_KEY);
    c.seeking = false;
    // A statement of its own: `each` may search with other cursors.
    const std::string sql = ScanText(c, keys.size(), columns, addedOrder);
    if (!Join(*c.table, false)) return c.StorageError("cannot search");
    sqlite3_stmt* scan = nullptr;
    if (sqlite3_prepare_v2(c.table->db, sql.c_str(), static_cast<int>(sql.size()), &scan, nullptr) != SQLITE_OK)
        return c.StorageError("cannot search");
    for (size_t i = 0; i < keys.size(); ++i) qsdb::Bind(scan, static_cast<int>(i) + 1, keys[i]);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
        if (copy) copy->Put(scan);
        if (!each(scan)) {
            rc = SQLITE_DONE;
            if (copy) copy->complete = false;
            copy = nullptr;
            break;
        }
    }
    sqlite3_finalize(scan);
    c.place = CRDataBase::Impl::Place::AfterLast;
    c.rowRead = false;
    if (rc != SQLITE_DONE) return c.StorageError("cannot search");
    if (copy) copy->complete = true;
    return RRET_SUCCESS;
}

// Brings a scan's copy up to date: the rows written since are read again,
// each by its rowid under the scan's keys. False when the storage fails.
static bool CatchUp(CRDataBase::Impl& c, CRDBScanCopy& copy, const std::vector<int>& columns) {
    if (copy.written.empty()) return true;
    std::sort(copy.written.begin(), copy.written.end());
    copy.written.erase(std::unique(copy.written.begin(), copy.written.end()), copy.written.end());
    std::string sql = ScanText(c, copy.keys.size(), columns, false);
    sql.erase(sql.find(" ORDER BY "));
    sql += copy.keys.empty() ? " WHERE rowid = ?" : " AND rowid = ?";
    Statement read(*c.table, sql);
    if (!read) return false;
    for (int64_t rowid : copy.written) {
        int position = 1;
        for (const Value& key : copy.keys) read.Bind(position++, key);
        read.Bind(position, Value{rowid});
        const int rc = read.Step();
        if (rc == SQLITE_ROW) copy.Put(read.get());
        else if (rc == SQLITE_DONE) copy.Remove(rowid);
        sqlite3_reset(read.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
    }
    copy.written.clear();
    copy.Pack();
    return true;
}

RRETURNCODE CRDataBase::Scan(int nKeys, const CRDBKey& key1, const CRDBKey& key2, const std::function<bool()>& each) {
    Impl& c = *m_impl;
    return ScanRows(c, nKeys, key1, key2, {}, [&](sqlite3_stmt* scan) {
        c.TakeRow(scan);
        return each();
    });
}

RRETURNCODE CRDataBase::Scan(int nKeys, const CRDBKey& key1, const CRDBKey& key2,
                             std::initializer_list<const char*> columns,
                             const std::function<bool(const CRDBScanRow&)>& each, bool bAddedOrder) {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    std::vector<int> chosen;
    std::vector<unsigned char> kinds;
    for (const char* name : columns) {
        const int column = name ? c.layout().FindColumn(name) : -1;
        if (column < 0 || c.layout().columns[column].kind == ColumnKind::Real) return Fail(QERR_DB_FIELD);
        chosen.push_back(column);
        kinds.push_back(static_cast<unsigned char>(c.layout().columns[column].kind));
    }
    const auto fromStatement = [&](sqlite3_stmt* scan) { return each(CRDBScanRow(scan, kinds)); };
    if (!bAddedOrder) return ScanRows(c, nKeys, key1, key2, chosen, fromStatement);

    // In added order the scan is served from its copy where there is one.
    c.EndEditing();
    if (!c.index) return Fail(QERR_DB_INDEX);
    std::vector<Value> keys;
    if (!ScanKeys(c, nKeys, key1, key2, keys)) return Fail(QERR_DB_KEY);
    Table& table = *c.table;
    const std::string sql = ScanText(c, keys.size(), chosen, true);
    // The copy is checked and brought up to date in one read transaction.
    if (!Join(table, false)) return c.StorageError("cannot search");
    const bool own = table.txn == Table::Txn::None && sqlite3_get_autocommit(table.db);
    if (own && !table.Exec("BEGIN")) return c.StorageError("cannot search");
    int64_t version = 0;
    bool ok = table.DataVersion(version);
    auto found = std::find_if(table.scanCopies.begin(), table.scanCopies.end(), [&](const auto& copy) {
        return copy->sql == sql && copy->keys == keys;
    });
    CRDBScanCopy* copy = found == table.scanCopies.end() ? nullptr : found->get();
    // A scan inside a scan of the same shape (from `each`) reads the table.
    const bool nested = copy && copy->busy;
    if (nested) {
        copy = nullptr;
    } else if (copy && (!ok || copy->dropped || copy->dataVersion != version || !CatchUp(c, *copy, chosen))) {
        std::erase_if(table.scanCopies, [&](const auto& kept) { return kept.get() == copy; });
        copy = nullptr;
    }
    if (own && !table.Exec("COMMIT")) ok = false;
    if (!ok) return c.StorageError("cannot search");
    if (nested) return ScanRows(c, nKeys, key1, key2, chosen, fromStatement, true);
    // Drops the copy if a write of `each` (or a failure) dropped it.
    const auto done = [&](CRDBScanCopy* used) {
        used->busy = false;
        std::erase_if(table.scanCopies, [&](const auto& kept) { return kept.get() == used && kept->dropped; });
    };
    if (copy) {
        c.seeking = false;
        copy->busy = true;
        for (const CRDBScanCopy::Entry& entry : copy->rows)
            if (!entry.gone && !each(CRDBScanRow(*copy, entry.rowid, entry.at))) break;
        done(copy);
        c.place = Impl::Place::AfterLast;
        c.rowRead = false;
        return RRET_SUCCESS;
    }
    // Read from the table, and a copy made on the way.
    auto made = std::make_unique<CRDBScanCopy>();
    made->sql = sql;
    made->keys = keys;
    made->kinds = kinds;
    made->dataVersion = version;
    CRDBScanCopy* making = made.get();
    making->busy = true;
    table.scanCopies.push_back(std::move(made));
    const RRETURNCODE rc = ScanRows(c, nKeys, key1, key2, chosen, fromStatement, true, making);
    if (!making->complete) making->dropped = true;
    done(making);
    return rc;
}

CRDBScanRow::CRDBScanRow(const CRDBScanCopy& copy, int64_t rowid, uint32_t at)
    : m_statement(nullptr), m_kinds(copy.kinds), m_copy(&copy), m_rowid(rowid), m_at(at) {}

int64_t CRDBScanRow::GetRowId() const {
    if (m_copy) return m_rowid;
    return sqlite3_column_int64(static_cast<sqlite3_stmt*>(m_statement), 0);
}

int CRDBScanRow::GetInt(int place) const {
    if (place < 0 || static_cast<size_t>(place) >= m_kinds.size()) return 0;
    int64_t value = 0;
    if (m_copy)
        std::memcpy(&value, m_copy->Column(m_at, place), sizeof value);
    else
        value = sqlite3_column_int64(static_cast<sqlite3_stmt*>(m_statement), place + 1);
    return static_cast<ColumnKind>(m_kinds[place]) == ColumnKind::Byte ? static_cast<uint8_t>(value)
                                                                        : static_cast<int32_t>(value);
}

std::string_view CRDBScanRow::GetText(int place) const {
    if (place < 0 || static_cast<size_t>(place) >= m_kinds.size() ||
        static_cast<ColumnKind>(m_kinds[place]) != ColumnKind::Text)
        return {};
    if (m_copy) {
        const char* p = m_copy->Column(m_at, place);
        uint32_t length = 0;
        std::memcpy(&length, p, sizeof length);
        return std::string_view(p + sizeof length, length);
    }
    auto* statement = static_cast<sqlite3_stmt*>(m_statement);
    const unsigned char* text = sqlite3_column_text(statement, place + 1);
    const int length = sqlite3_column_bytes(statement, place + 1);
    return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length))
                : std::string_view();
}
