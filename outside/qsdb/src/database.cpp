// The table layer over SQLite: one database per ".dat" file, holding the
// rows in the table "rows" and the layout text in "qs_layout"; the ".idx"
// file holds the same layout text. Write-ahead log with normal syncing: a
// commit is in the log file when the call returns, so a process killed at
// any moment loses nothing committed (a machine that loses power may lose
// the last commits, never the files' integrity). No statement stays active
// between calls.
//
// The mechanisms behind it live one to a file: cursor places (cursor.h,
// cursor.cpp), write groups (write_group.cpp), kept connections and their
// file marks (keeper.cpp), scans and their copies (scan.cpp, scan_copy.h),
// table copies (table_copy.cpp); the connection a table's cursors share is
// in table.h. Here: opening and creating a table, and the cursor's reads
// and writes of rows.

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "cursor.h"
#include "keeper.h"
#include "layout.h"
#include "plat/paths.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "table.h"
#include "values.h"

using qsdb::ColumnList;
using qsdb::CompareValues;
using qsdb::DefaultValue;
using qsdb::Fail;
using qsdb::FailStorage;
using qsdb::FileMark;
using qsdb::kBusyTimeoutMs;
using qsdb::MarkFile;
using qsdb::Quote;
using qsdb::RemoveCompanions;
using qsdb::Share;
using qsdb::Statement;
using qsdb::Table;

namespace {

std::atomic<bool> g_initialised{false};
std::atomic<int> g_openCursors{0};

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

const char* SqlType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int:
    case ColumnKind::Byte: return "INTEGER NOT NULL DEFAULT 0";
    case ColumnKind::Real: return "REAL NOT NULL DEFAULT 0";
    case ColumnKind::Text: return "TEXT NOT NULL DEFAULT '' COLLATE BINARY";
    }
    return "";
}

// Opens the storage of a ".dat" file and checks it against the layout text
// of its ".idx" file.
RRETURNCODE OpenStorage(const std::string& path, std::shared_ptr<Table>& out) {
    std::string datHost = plat::HostPath(path);
    std::string idxHost = plat::HostPath(CRDataBase::IndexFilePath(path.c_str()).GetString());
    FileMark datMark, idxMark;
    if (!MarkFile(datHost, datMark) || !MarkFile(idxHost, idxMark))
        return FailStorage(QERR_DB_FILE_MISSING, "table files missing", path, nullptr);
    // The table is in use from here on: a copy over it waits for that to
    // end, and one that was under way has ended.
    if (std::unique_ptr<Table> kept = qsdb::TakeKept(datHost, datMark, idxMark)) {
        if (kept->use.Share(idxHost, qsdb::kBusyTimeoutMs) && kept->FilesUnchanged()) {
            kept->path = path;
            out = Share(std::move(kept));
            return RRET_SUCCESS;
        }
        // Its files were replaced by a copy meanwhile.
        kept->Shut(true);
    }

    std::shared_ptr<Table> table = Share(std::make_unique<Table>());
    table->path = path;
    table->hostPath = datHost;
    table->idxHostPath = idxHost;
    if (!table->use.Share(idxHost, qsdb::kBusyTimeoutMs))
        return FailStorage(QERR_DB_STORAGE, "cannot open", path, "the table is being copied over");
    std::string layoutText, why;
    if (!ReadWholeFile(idxHost, layoutText, qsdb::kMaxLayoutText) || !qsdb::ReadLayout(layoutText, table->layout, why))
        return FailStorage(QERR_DB_BAD_FILES, "invalid index file", path, why.c_str());

    // A connection is used by one thread at a time (the cursors on a table
    // share its statements and state unlocked), so SQLite need not lock it
    // on every call.
    int rc = sqlite3_open_v2(datHost.c_str(), &table->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return FailStorage(QERR_DB_STORAGE, "cannot open", path, table->Error());
    sqlite3_busy_timeout(table->db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(table->db, 1);
    // The log: a commit is written to it without waiting for the disk;
    // the data file takes the log's pages (and the disk is waited for) every
    // 32768 log pages, and when the last connection closes. The log file
    // and its index stay (emptied) after that, so that the next opening
    // does not make them again. 8 MB of pages are kept in memory; the data
    // file is read through a mapping rather than page by page.
    int persist = 1;
    sqlite3_file_control(table->db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    const char* settings =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=32768;"
        " PRAGMA journal_size_limit=0; PRAGMA cache_size=-8192";
    if (sqlite3_exec(table->db, settings, nullptr, nullptr, nullptr) != SQLITE_OK) {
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
    table->ready = true;
    // The copies put aside are checked by reading the data file through
    // the connection before it maps the file: a new mapping would fault in
    // every page of it.
    qsdb::TakeAsideCopies(*table);
    sqlite3_exec(table->db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
    out = std::move(table);
    return RRET_SUCCESS;
}

RRETURNCODE CreateStorage(const std::string& datHost, const Layout& layout, const std::string& path) {
    std::remove(datHost.c_str());
    RemoveCompanions(datHost);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(datHost.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    // Small pages: a commit of a few changed rows writes a few kilobytes
    // to the log.
    std::string sql = "PRAGMA page_size=1024; PRAGMA journal_mode=DELETE; BEGIN; CREATE TABLE qs_layout(layout BLOB NOT NULL); CREATE TABLE rows(";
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
    // The file is made a log-mode file now, as every opening would make it:
    // its first opening then writes nothing, and a copy of it that was
    // opened holds the same bytes as the original.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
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
    RemoveCompanions(datHost);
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

uint64_t CRDataBase::GetWriteCount() const { return m_impl->table ? m_impl->table->generation : 0; }

RRETURNCODE CRDataBase::CreateIndex(const char*, const char*) { return SetUnSupportedOperationErr(); }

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
    Statement remove(*c.table, "DELETE FROM rows WHERE rowid = ?", true);
    if (!remove) return c.StorageError("cannot delete");
    remove.Bind(1, Value{c.rowid});
    c.table->Written(c.rowid);
    if (remove.Step() != SQLITE_DONE) return c.StorageError("cannot delete");
    ++c.table->generation;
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
    // The connections kept for the next opening stay: they hold no table
    // in use, and a copy over their tables goes into the open files (see
    // CopyTable).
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
        Statement insert(*c.table, sql, true);
        if (!insert) return c.StorageError("cannot add");
        int position = 1;
        for (const auto& [column, value] : c.pending) insert.Bind(position++, value);
        if (insert.Step() != SQLITE_DONE) return c.StorageError("cannot add");
        ++c.table->generation;
        c.table->Written(sqlite3_last_insert_rowid(c.table->db));
        // The new row is current, as stored: the defaults and the values set.
        c.row.clear();
        for (const Column& column : lay.columns) c.row.push_back(DefaultValue(column.kind));
        for (const auto& [column, value] : c.pending) c.row[column] = value;
        c.rowid = sqlite3_last_insert_rowid(c.table->db);
        c.TakeCopy();
        c.EndEditing();
        return RRET_SUCCESS;
    }

    if (!c.HasRow()) {
        c.EndEditing();
        return Fail(QERR_DB_NO_CURRENT_ROW);
    }
    const bool fresh = c.RowFresh();
    // A column set to the value the row already holds is left out: a
    // change of an indexed column rewrites its index entries. When nothing
    // is left, the row must still be there.
    if (fresh && !c.pending.empty()) {
        for (auto it = c.pending.begin(); it != c.pending.end();)
            it = CompareValues(it->second, c.row[it->first]) == 0 ? c.pending.erase(it) : std::next(it);
        if (c.pending.empty()) {
            Statement look(*c.table, "SELECT 1 FROM rows WHERE rowid = ?");
            if (!look) return c.StorageError("cannot change");
            look.Bind(1, Value{c.rowid});
            const int found = look.Step();
            if (found != SQLITE_ROW && found != SQLITE_DONE) return c.StorageError("cannot change");
            if (found == SQLITE_DONE) {
                c.EndEditing();
                return Fail(QERR_DB_NO_CURRENT_ROW);
            }
        }
    }
    if (!c.pending.empty()) {
        std::string sql = "UPDATE rows SET ";
        bool first = true;
        for (const auto& [column, value] : c.pending) {
            sql += (first ? "" : ", ") + Quote(lay.columns[column].name) + " = ?";
            first = false;
        }
        sql += " WHERE rowid = ?";
        Statement change(*c.table, sql, true);
        if (!change) return c.StorageError("cannot change");
        int position = 1;
        for (const auto& [column, value] : c.pending) change.Bind(position++, value);
        change.Bind(position, Value{c.rowid});
        c.table->Written(c.rowid);
        if (change.Step() != SQLITE_DONE) return c.StorageError("cannot change");
        ++c.table->generation;
        if (sqlite3_changes(c.table->db) == 0) {
            c.EndEditing();
            return Fail(QERR_DB_NO_CURRENT_ROW);
        }
    }
    // The cursor follows its row to wherever the change put it in the order.
    if (fresh) {
        for (const auto& [column, value] : c.pending) c.row[column] = value;
        c.TakeCopy();
        c.EndEditing();
        return RRET_SUCCESS;
    }
    c.EndEditing();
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

CString CRDataBase::IndexFilePath(const char* path) {
    std::string text = path ? path : "";
    size_t name = text.find_last_of("\\/");
    size_t dot = text.rfind('.');
    if (dot != std::string::npos && (name == std::string::npos || dot > name)) text.erase(dot);
    text += ".idx";
    return CString(text.c_str());
}
