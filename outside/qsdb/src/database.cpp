// The table layer over SQLite: one database per ".dat" file, holding the
// rows in the table "rows" and the layout text in "qs_layout"; the ".idx"
// file holds the same layout text. Rollback journal; every write commits at
// once, and no statement stays active between calls, so the files are
// whole whenever no call is running.
//
// A cursor keeps its place as the values of its index columns and the
// rowid of its row; the next and previous rows are found from that place,
// so rows deleted or changed meanwhile never derail a walk.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include "layout.h"
#include "plat/paths.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"

using qsdb::Column;
using qsdb::ColumnKind;
using qsdb::IndexDef;
using qsdb::Layout;

namespace {

std::atomic<bool> g_initialised{false};
std::atomic<int> g_openCursors{0};

constexpr int kBusyTimeoutMs = 10000;

RRETURNCODE Fail(win::UINT number) {
    SetLastQuenError(number);
    return RRET_FAILURE;
}

// A failure of the storage itself is traced with its reason.
RRETURNCODE FailStorage(win::UINT number, const char* what, const std::string& path, const char* reason) {
    if (const PFNQSLOG log = g_pfnLog; g_bEnableLog && log)
        log(1, "CRDataBase : %s - %s : %s\n", what, path.c_str(), reason ? reason : "");
    return Fail(number);
}

bool IsRegularFile(const std::string& hostPath) {
    struct stat info;
    return !hostPath.empty() && stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadWholeFile(const std::string& hostPath, std::string& text, size_t limit) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return false;
    text.clear();
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > limit) return false;
    }
    return !in.bad();
}

bool WriteWholeFile(const std::string& hostPath, const std::string& text) {
    FILE* file = std::fopen(hostPath.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

const char* SqlType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int:
    case ColumnKind::Byte: return "INTEGER NOT NULL DEFAULT 0";
    case ColumnKind::Real: return "REAL NOT NULL DEFAULT 0";
    case ColumnKind::Text: return "TEXT NOT NULL DEFAULT '' COLLATE BINARY";
    }
    return "";
}

using Value = std::variant<int64_t, double, std::string>;

Value DefaultValue(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Real: return 0.0;
    case ColumnKind::Text: return std::string();
    default: return int64_t{0};
    }
}

Value ReadColumn(sqlite3_stmt* statement, int position, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int: return int64_t{static_cast<int32_t>(sqlite3_column_int64(statement, position))};
    case ColumnKind::Byte: return int64_t{static_cast<uint8_t>(sqlite3_column_int64(statement, position))};
    case ColumnKind::Real: return sqlite3_column_double(statement, position);
    case ColumnKind::Text: {
        const unsigned char* text = sqlite3_column_text(statement, position);
        int length = sqlite3_column_bytes(statement, position);
        return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
    }
    }
    return int64_t{0};
}

int Bind(sqlite3_stmt* statement, int position, const Value& value) {
    if (const int64_t* number = std::get_if<int64_t>(&value)) return sqlite3_bind_int64(statement, position, *number);
    if (const double* real = std::get_if<double>(&value)) return sqlite3_bind_double(statement, position, *real);
    const std::string& text = std::get<std::string>(value);
    return sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// One open table: the connection that every cursor on it shares, its
// layout and its prepared statements.
struct Table {
    sqlite3* db = nullptr;
    Layout layout;
    std::string path;       // as the caller named it
    std::string hostPath;
    std::map<std::string, sqlite3_stmt*> statements;

    ~Table() {
        for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
        if (db) sqlite3_close_v2(db);
    }

    const char* Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

// A prepared statement in use; reset and unbound when the use ends, so no
// statement holds the database between calls.
class Statement {
public:
    Statement(Table& table, const std::string& sql) {
        auto found = table.statements.find(sql);
        if (found != table.statements.end()) {
            m_statement = found->second;
        } else if (sqlite3_prepare_v2(table.db, sql.c_str(), static_cast<int>(sql.size()), &m_statement, nullptr) ==
                   SQLITE_OK) {
            table.statements.emplace(sql, m_statement);
        } else {
            m_statement = nullptr;
        }
    }
    ~Statement() {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }
    bool Bind(int position, const Value& value) { return ::Bind(m_statement, position, value) == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(m_statement); }

private:
    sqlite3_stmt* m_statement = nullptr;
};

std::string ColumnList(const Layout& layout, const std::vector<int>& columns) {
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) list += ", ";
        list += Quote(layout.columns[columns[i]].name);
    }
    return list;
}

// Opens the storage of a ".dat" file and checks it against the layout text
// of its ".idx" file.
RRETURNCODE OpenStorage(const std::string& path, std::shared_ptr<Table>& out) {
    std::string datHost = plat::HostPath(path);
    std::string idxHost = plat::HostPath(CRDataBase::IndexFilePath(path.c_str()).GetString());
    if (!IsRegularFile(datHost) || !IsRegularFile(idxHost))
        return FailStorage(QERR_DB_FILE_MISSING, "table files missing", path, nullptr);

    auto table = std::make_shared<Table>();
    table->path = path;
    table->hostPath = datHost;
    std::string layoutText, why;
    if (!ReadWholeFile(idxHost, layoutText, qsdb::kMaxLayoutText) || !qsdb::ReadLayout(layoutText, table->layout, why))
        return FailStorage(QERR_DB_BAD_FILES, "invalid index file", path, why.c_str());

    int rc = sqlite3_open_v2(datHost.c_str(), &table->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return FailStorage(QERR_DB_STORAGE, "cannot open", path, table->Error());
    sqlite3_busy_timeout(table->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(table->db, 1);
    if (sqlite3_exec(table->db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        int code = sqlite3_errcode(table->db) & 0xFF;
        return FailStorage(code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? QERR_DB_BAD_FILES : QERR_DB_STORAGE,
                           "cannot open", path, table->Error());
    }

    // The data file must carry the very layout of its companion.
    {
        Statement read(*table, "SELECT layout FROM qs_layout");
        if (!read) {
            int code = sqlite3_errcode(table->db) & 0xFF;
            return FailStorage(code == SQLITE_BUSY || code == SQLITE_IOERR ? QERR_DB_STORAGE : QERR_DB_BAD_FILES,
                               "invalid data file", path, table->Error());
        }
        rc = read.Step();
        if (rc != SQLITE_ROW) return FailStorage(QERR_DB_BAD_FILES, "invalid data file", path, table->Error());
        const void* stored = sqlite3_column_blob(read.get(), 0);
        int length = sqlite3_column_bytes(read.get(), 0);
        if (!stored || std::string(static_cast<const char*>(stored), static_cast<size_t>(length)) != layoutText ||
            read.Step() != SQLITE_DONE)
            return FailStorage(QERR_DB_BAD_FILES, "data and index files do not belong together", path, nullptr);
    }
    std::vector<int> all;
    for (size_t i = 0; i < table->layout.columns.size(); ++i) all.push_back(static_cast<int>(i));
    {
        Statement probe(*table, "SELECT rowid, " + ColumnList(table->layout, all) + " FROM rows WHERE rowid = ?");
        if (!probe) return FailStorage(QERR_DB_BAD_FILES, "invalid data file", path, table->Error());
    }
    out = std::move(table);
    return RRET_SUCCESS;
}

RRETURNCODE CreateStorage(const std::string& datHost, const Layout& layout, const std::string& path) {
    std::remove(datHost.c_str());
    std::remove((datHost + "-journal").c_str());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(datHost.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    std::string sql = "PRAGMA journal_mode=DELETE; BEGIN; CREATE TABLE qs_layout(layout BLOB NOT NULL); CREATE TABLE rows(";
    for (size_t i = 0; i < layout.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += Quote(layout.columns[i].name) + " " + SqlType(layout.columns[i].kind);
    }
    sql += ");";
    for (size_t i = 0; i < layout.indexes.size(); ++i)
        sql += " CREATE INDEX ix_" + std::to_string(i) + " ON rows(" + ColumnList(layout, layout.indexes[i].columns) + ");";
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_stmt* insert = nullptr;
        std::string text = qsdb::WriteLayout(layout);
        rc = sqlite3_prepare_v2(db, "INSERT INTO qs_layout VALUES(?)", -1, &insert, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_blob(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        sqlite3_finalize(insert);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        std::remove(datHost.c_str());
        return FailStorage(QERR_DB_STORAGE, "cannot create", path, reason.c_str());
    }
    return RRET_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// CRDBSchema

RRETURNCODE CRDBSchema::AddField(const char* name, RFIELDTYPE type, int width) {
    if (!name) return Fail(QERR_DB_SCHEMA);
    m_fields.push_back(Field{name, type, width});
    return RRET_SUCCESS;
}

RRETURNCODE CRDBSchema::AddIndex(const char* name, const char* keys) {
    if (!name || !keys) return Fail(QERR_DB_SCHEMA);
    m_indexes.push_back(Index{name, keys});
    return RRET_SUCCESS;
}

// ---------------------------------------------------------------------------
// The cursor

struct CRDataBase::Impl {
    std::shared_ptr<Table> table;
    unsigned mode = 0;
    const IndexDef* index = nullptr;

    enum class Place { BeforeFirst, OnRow, AfterLast };
    Place place = Place::BeforeFirst;
    bool rowDeleted = false;      // the current row was deleted through this cursor
    int64_t rowid = 0;
    std::vector<Value> keyValues;   // the index columns of the current row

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
        seekKeys = other.seekKeys;
        seeking = other.seeking;
    }

    void Reset() {
        index = nullptr;
        place = Place::BeforeFirst;
        rowDeleted = false;
        keyValues.clear();
        seekKeys.clear();
        seeking = false;
        editing = Editing::None;
        pending.clear();
    }

    RRETURNCODE StorageError(const char* what) {
        return FailStorage(QERR_DB_STORAGE, what, table->path, table->Error());
    }

    std::vector<int> OrderColumns() const { return index ? index->columns : std::vector<int>{}; }

    // Finds the first row in the walk's direction: rows whose first
    // `prefix` order columns equal `keys`, beyond the current place when
    // `fromPlace`. Sets the place; 0, 5 when there is none, 2 on failure.
    RRETURNCODE Find(const std::vector<Value>& keys, bool fromPlace, bool forward) {
        const Layout& lay = layout();
        std::vector<int> order = OrderColumns();
        std::string sql = "SELECT rowid";
        for (int column : order) sql += ", " + Quote(lay.columns[column].name);
        sql += " FROM rows";
        std::string where;
        for (size_t i = 0; i < keys.size(); ++i) {
            where += where.empty() ? " WHERE " : " AND ";
            where += Quote(lay.columns[order[i]].name) + " = ?";
        }
        if (fromPlace) {
            where += where.empty() ? " WHERE " : " AND ";
            std::string tuple = "(";
            std::string marks = "(";
            for (int column : order) {
                tuple += Quote(lay.columns[column].name) + ", ";
                marks += "?, ";
            }
            where += tuple + "rowid) " + (forward ? ">" : "<") + " " + marks + "?)";
        }
        sql += where + " ORDER BY ";
        for (int column : order) sql += Quote(lay.columns[column].name) + (forward ? " ASC, " : " DESC, ");
        sql += forward ? "rowid ASC LIMIT 1" : "rowid DESC LIMIT 1";

        Statement find(*table, sql);
        if (!find) return StorageError("cannot search");
        int position = 1;
        for (const Value& key : keys) find.Bind(position++, key);
        if (fromPlace) {
            for (const Value& value : keyValues) find.Bind(position++, value);
            find.Bind(position++, Value{rowid});
        }
        int rc = find.Step();
        if (rc == SQLITE_DONE) {
            place = forward ? Place::AfterLast : Place::BeforeFirst;
            rowDeleted = false;
            return RRET_END_OF_RECORDS;
        }
        if (rc != SQLITE_ROW) return StorageError("cannot search");
        rowid = sqlite3_column_int64(find.get(), 0);
        keyValues.clear();
        for (size_t i = 0; i < order.size(); ++i)
            keyValues.push_back(ReadColumn(find.get(), static_cast<int>(i) + 1, lay.columns[order[i]].kind));
        place = Place::OnRow;
        rowDeleted = false;
        return RRET_SUCCESS;
    }

    // Reads the order columns of row `id` into the place; false when the
    // row is gone.
    RRETURNCODE PlaceOn(int64_t id) {
        const Layout& lay = layout();
        std::vector<int> order = OrderColumns();
        std::string sql = "SELECT rowid";
        for (int column : order) sql += ", " + Quote(lay.columns[column].name);
        sql += " FROM rows WHERE rowid = ?";
        Statement read(*table, sql);
        if (!read) return StorageError("cannot read");
        read.Bind(1, Value{id});
        int rc = read.Step();
        if (rc == SQLITE_DONE) {
            place = Place::BeforeFirst;
            return RRET_END_OF_RECORDS;
        }
        if (rc != SQLITE_ROW) return StorageError("cannot read");
        rowid = id;
        keyValues.clear();
        for (size_t i = 0; i < order.size(); ++i)
            keyValues.push_back(ReadColumn(read.get(), static_cast<int>(i) + 1, lay.columns[order[i]].kind));
        place = Place::OnRow;
        rowDeleted = false;
        return RRET_SUCCESS;
    }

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
        Statement read(*table, "SELECT " + Quote(layout().columns[column].name) + " FROM rows WHERE rowid = ?");
        if (!read) return StorageError("cannot read");
        read.Bind(1, Value{rowid});
        int rc = read.Step();
        if (rc == SQLITE_DONE) return Fail(QERR_DB_NO_CURRENT_ROW);
        if (rc != SQLITE_ROW) return StorageError("cannot read");
        value = ReadColumn(read.get(), 0, kind);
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

CRDataBase::CRDataBase() : m_impl(std::make_unique<Impl>()) {}

CRDataBase::CRDataBase(const CRDataBase& other) : m_impl(std::make_unique<Impl>()) { *this = other; }

CRDataBase& CRDataBase::operator=(const CRDataBase& other) {
    if (this == &other) return *this;
    Close();
    if (other.m_impl->table) {
        m_impl->table = other.m_impl->table;
        m_impl->CopyPlace(*other.m_impl);
        ++g_openCursors;
    }
    return *this;
}

CRDataBase::~CRDataBase() { Close(); }

RRETURNCODE CRDataBase::Create(const char*, unsigned) { return SetUnSupportedOperationErr(); }

RRETURNCODE CRDataBase::Create(const char* path, CRDBSchema& schema, unsigned mode) {
    if (!g_initialised) return Fail(QERR_DB_NOT_INITIALISED);
    if (m_impl->table) return Fail(QERR_DB_ALREADY_OPEN);
    if (!path || !*path) return Fail(QERR_DB_FILE_MISSING);
    Layout layout;
    std::string why;
    if (!qsdb::BuildLayout(schema, layout, why)) return FailStorage(QERR_DB_SCHEMA, "invalid layout", path, why.c_str());

    std::string datHost = plat::HostPath(path);
    std::string idxHost = plat::HostPath(IndexFilePath(path).GetString());
    if (datHost.empty() || idxHost.empty()) return Fail(QERR_DB_FILE_MISSING);

    // The new pair is made under other names and then put in place, the
    // data file first: a pair that is half replaced does not open.
    std::string newDat = datHost + ".new";
    std::string newIdx = idxHost + ".new";
    RRETURNCODE rc = CreateStorage(newDat, layout, path);
    if (rc) return rc;
    if (!WriteWholeFile(newIdx, qsdb::WriteLayout(layout))) {
        std::remove(newDat.c_str());
        std::remove(newIdx.c_str());
        return FailStorage(QERR_DB_STORAGE, "cannot create", path, "index file not written");
    }
    std::remove((datHost + "-journal").c_str());
    if (std::rename(newDat.c_str(), datHost.c_str()) != 0 || std::rename(newIdx.c_str(), idxHost.c_str()) != 0) {
        std::remove(newDat.c_str());
        std::remove(newIdx.c_str());
        return FailStorage(QERR_DB_STORAGE, "cannot create", path, "files not put in place");
    }
    return Open(path, mode);
}

RRETURNCODE CRDataBase::Open(CRDataBase& other) {
    if (!g_initialised) return Fail(QERR_DB_NOT_INITIALISED);
    if (m_impl->table) return Fail(QERR_DB_ALREADY_OPEN);
    if (!other.m_impl->table) return Fail(QERR_DB_NOT_OPEN);
    m_impl->Reset();
    m_impl->table = other.m_impl->table;
    m_impl->mode = other.m_impl->mode;
    ++g_openCursors;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::Open(const char* path, unsigned mode) {
    if (!g_initialised) return Fail(QERR_DB_NOT_INITIALISED);
    if (m_impl->table) return Fail(QERR_DB_ALREADY_OPEN);
    if (!path || !*path) return Fail(QERR_DB_FILE_MISSING);
    std::shared_ptr<Table> table;
    RRETURNCODE rc = OpenStorage(path, table);
    if (rc) return rc;
    m_impl->Reset();
    m_impl->table = std::move(table);
    m_impl->mode = mode;
    ++g_openCursors;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::Close() {
    if (!m_impl->table) return RRET_SUCCESS;
    m_impl->Reset();
    m_impl->table.reset();
    --g_openCursors;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::CreateIndex(const char*, const char*) { return SetUnSupportedOperationErr(); }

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
    RRETURNCODE rc = c.PlaceOn(c.rowid);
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
    if (nKeys < 1 || nKeys > 4 || static_cast<size_t>(nKeys) > c.index->columns.size()) return Fail(QERR_DB_KEY);
    std::vector<Value> keys;
    for (int i = 0; i < nKeys; ++i) {
        const CRDBKey& key = *given[i];
        ColumnKind kind = c.layout().columns[c.index->columns[i]].kind;
        if (key.GetKind() == CRDBKey::Text && kind == ColumnKind::Text) {
            keys.push_back(key.GetText());
        } else if (key.GetKind() == CRDBKey::Number && (kind == ColumnKind::Int || kind == ColumnKind::Byte)) {
            keys.push_back(int64_t{key.GetNumber()});
        } else if (key.GetKind() == CRDBKey::Number && kind == ColumnKind::Real) {
            keys.push_back(static_cast<double>(key.GetNumber()));
        } else {
            return Fail(QERR_DB_KEY);
        }
    }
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
    case Impl::Place::OnRow: return c.Find(c.seekKeys, true, true);
    }
    return RRET_END_OF_RECORDS;
}

int CRDataBase::IsEof() { return m_impl->table && m_impl->place == Impl::Place::AfterLast; }

int CRDataBase::IsBof() { return m_impl->table && m_impl->place == Impl::Place::BeforeFirst; }

RRETURNCODE CRDataBase::AddNew() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.pending.clear();
    c.editing = Impl::Editing::Adding;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::Delete() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    c.EndEditing();
    if (!c.HasRow()) return Fail(QERR_DB_NO_CURRENT_ROW);
    Statement remove(*c.table, "DELETE FROM rows WHERE rowid = ?");
    if (!remove) return c.StorageError("cannot delete");
    remove.Bind(1, Value{c.rowid});
    if (remove.Step() != SQLITE_DONE) return c.StorageError("cannot delete");
    if (sqlite3_changes(c.table->db) == 0) return Fail(QERR_DB_NO_CURRENT_ROW);
    c.rowDeleted = true;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::CheckFilterInitStatus() { return SetUnSupportedOperationErr(); }

RRETURNCODE CRDataBase::InitDBMS() {
    if (sqlite3_initialize() != SQLITE_OK) return Fail(QERR_DB_STORAGE);
    g_initialised = true;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::CloseDBMS() {
    if (g_openCursors > 0) return Fail(QERR_DB_CURSORS_OPEN);
    g_initialised = false;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::Edit() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    if (c.editing != Impl::Editing::None) return RRET_SUCCESS;
    if (!c.HasRow()) return Fail(QERR_DB_NO_CURRENT_ROW);
    c.pending.clear();
    c.editing = Impl::Editing::Changing;
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::Update() {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    if (c.editing == Impl::Editing::None) return Fail(QERR_DB_NOT_EDITING);
    const Layout& lay = c.layout();
    if (c.editing == Impl::Editing::Adding) {
        std::string sql;
        if (c.pending.empty()) {
            sql = "INSERT INTO rows DEFAULT VALUES";
        } else {
            std::string names, marks;
            for (const auto& [column, value] : c.pending) {
                names += (names.empty() ? "" : ", ") + Quote(lay.columns[column].name);
                marks += marks.empty() ? "?" : ", ?";
            }
            sql = "INSERT INTO rows(" + names + ") VALUES(" + marks + ")";
        }
        Statement insert(*c.table, sql);
        if (!insert) return c.StorageError("cannot add");
        int position = 1;
        for (const auto& [column, value] : c.pending) insert.Bind(position++, value);
        if (insert.Step() != SQLITE_DONE) return c.StorageError("cannot add");
        int64_t id = sqlite3_last_insert_rowid(c.table->db);
        c.EndEditing();
        RRETURNCODE rc = c.PlaceOn(id);
        return rc == RRET_END_OF_RECORDS ? Fail(QERR_DB_NO_CURRENT_ROW) : rc;
    }

    if (!c.HasRow()) {
        c.EndEditing();
        return Fail(QERR_DB_NO_CURRENT_ROW);
    }
    if (!c.pending.empty()) {
        std::string sql = "UPDATE rows SET ";
        bool first = true;
        for (const auto& [column, value] : c.pending) {
            sql += (first ? "" : ", ") + Quote(lay.columns[column].name) + " = ?";
            first = false;
        }
        sql += " WHERE rowid = ?";
        Statement change(*c.table, sql);
        if (!change) return c.StorageError("cannot change");
        int position = 1;
        for (const auto& [column, value] : c.pending) change.Bind(position++, value);
        change.Bind(position, Value{c.rowid});
        if (change.Step() != SQLITE_DONE) return c.StorageError("cannot change");
        if (sqlite3_changes(c.table->db) == 0) {
            c.EndEditing();
            return Fail(QERR_DB_NO_CURRENT_ROW);
        }
    }
    c.EndEditing();
    // The cursor follows its row to wherever the change put it in the order.
    RRETURNCODE rc = c.PlaceOn(c.rowid);
    return rc == RRET_END_OF_RECORDS ? Fail(QERR_DB_NO_CURRENT_ROW) : rc;
}

RRETURNCODE CRDataBase::GetField(const char* name, int& value) {
    Value read;
    RRETURNCODE rc = m_impl->table ? m_impl->Get(name, ColumnKind::Int, read) : Fail(QERR_DB_NOT_OPEN);
    if (rc == RRET_SUCCESS) value = static_cast<int>(std::get<int64_t>(read));
    return rc;
}

RRETURNCODE CRDataBase::GetField(const char* name, uint32_t& value) {
    int read = 0;
    RRETURNCODE rc = GetField(name, read);
    if (rc == RRET_SUCCESS) value = static_cast<uint32_t>(read);
    return rc;
}

RRETURNCODE CRDataBase::GetField(const char* name, unsigned char& value) {
    Value read;
    RRETURNCODE rc = m_impl->table ? m_impl->Get(name, ColumnKind::Byte, read) : Fail(QERR_DB_NOT_OPEN);
    if (rc == RRET_SUCCESS) value = static_cast<unsigned char>(std::get<int64_t>(read));
    return rc;
}

RRETURNCODE CRDataBase::GetField(const char* name, double& value) {
    Value read;
    RRETURNCODE rc = m_impl->table ? m_impl->Get(name, ColumnKind::Real, read) : Fail(QERR_DB_NOT_OPEN);
    if (rc == RRET_SUCCESS) value = std::get<double>(read);
    return rc;
}

RRETURNCODE CRDataBase::GetField(const char* name, CString& value) {
    Value read;
    RRETURNCODE rc = m_impl->table ? m_impl->Get(name, ColumnKind::Text, read) : Fail(QERR_DB_NOT_OPEN);
    if (rc == RRET_SUCCESS) {
        const std::string& text = std::get<std::string>(read);
        value = CString(text.data(), static_cast<int>(text.size()));
    }
    return rc;
}

RRETURNCODE CRDataBase::SetField(const char* name, int value) {
    if (!m_impl->table) return Fail(QERR_DB_NOT_OPEN);
    return m_impl->Set(name, ColumnKind::Int, int64_t{value});
}

RRETURNCODE CRDataBase::SetField(const char* name, uint32_t value) {
    return SetField(name, static_cast<int>(value));
}

RRETURNCODE CRDataBase::SetField(const char* name, unsigned char value) {
    if (!m_impl->table) return Fail(QERR_DB_NOT_OPEN);
    return m_impl->Set(name, ColumnKind::Byte, int64_t{value});
}

RRETURNCODE CRDataBase::SetField(const char* name, double value) {
    if (!m_impl->table) return Fail(QERR_DB_NOT_OPEN);
    return m_impl->Set(name, ColumnKind::Real, value);
}

RRETURNCODE CRDataBase::SetField(const char* name, const char* value) {
    if (!m_impl->table) return Fail(QERR_DB_NOT_OPEN);
    return m_impl->Set(name, ColumnKind::Text, std::string(value ? value : ""));
}

RRETURNCODE CRDataBase::GetRecordCount(int& count) {
    Impl& c = *m_impl;
    if (!c.table) return Fail(QERR_DB_NOT_OPEN);
    Statement tally(*c.table, "SELECT count(*) FROM rows");
    if (!tally || tally.Step() != SQLITE_ROW) return c.StorageError("cannot count");
    count = static_cast<int>(sqlite3_column_int64(tally.get(), 0));
    return RRET_SUCCESS;
}

RRETURNCODE CRDataBase::SetUnSupportedOperationErr() {
    SetLastQuenError(QERR_DB_NOT_SUPPORTED);
    return RRET_NOT_SUPPORTED;
}

CString CRDataBase::GetFilePath() const {
    return m_impl->table ? CString(m_impl->table->path.c_str()) : CString();
}

RRETURNCODE CRDataBase::PrepareCopy(const char* sourcePath, const char* targetPath) {
    if (sourcePath && *sourcePath) {
        std::string source = plat::HostPath(sourcePath);
        std::string journal = source + "-journal";
        if (IsRegularFile(source) && IsRegularFile(journal)) {
            // Reading the database plays the journal back and removes it.
            sqlite3* db = nullptr;
            int rc = sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_busy_timeout(db, kBusyTimeoutMs);
                rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            }
            std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close_v2(db);
            struct stat info;
            if (rc != SQLITE_OK || (stat(journal.c_str(), &info) == 0 && info.st_size > 0))
                return FailStorage(QERR_DB_STORAGE, "cannot make whole", sourcePath, reason.c_str());
        }
    }
    if (targetPath && *targetPath) {
        std::string target = plat::HostPath(targetPath);
        if (!target.empty()) std::remove((target + "-journal").c_str());
    }
    return RRET_SUCCESS;
}

CString CRDataBase::IndexFilePath(const char* path) {
    std::string text = path ? path : "";
    size_t name = text.find_last_of("\\/");
    size_t dot = text.rfind('.');
    if (dot != std::string::npos && (name == std::string::npos || dot > name)) text.erase(dot);
    text += ".idx";
    return CString(text.c_str());
}
