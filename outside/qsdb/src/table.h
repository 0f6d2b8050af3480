// One open table: the connection every cursor on it shares, its layout,
// its prepared statements and the transaction a write group holds on it;
// and the statement in use, which joins the write group.
//
// Invariants: no statement stays active between calls (Statement resets
// its own at the end of its use); every write through the connection calls
// Written and every failure Undone (see scan_copy.h); every write raises
// `generation`, so the rows the cursors copied are read again.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "keeper.h"
#include "layout.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "scan_copy.h"
#include "use_lock.h"
#include "values.h"
#include "write_group.h"

namespace qsdb {

constexpr int kBusyTimeoutMs = 10000;

inline RRETURNCODE Fail(win::UINT number) {
    SetLastQuenError(number);
    return RRET_FAILURE;
}

// A failure of the storage itself is traced with its reason.
inline RRETURNCODE FailStorage(win::UINT number, const char* what, const std::string& path, const char* reason) {
    if (const PFNQSLOG log = g_pfnLog; g_bEnableLog && log)
        log(1, "CRDataBase : %s - %s : %s\n", what, path.c_str(), reason ? reason : "");
    return Fail(number);
}

inline bool IsRegularFile(const std::string& hostPath) {
    struct stat info;
    return !hostPath.empty() && stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The journal and log files SQLite keeps beside a data file. Those beside
// a file about to be replaced belong to the old file and must not be played
// into the new one: they are removed (and the file's kept connection closed).
void RemoveCompanions(const std::string& datHost);

// One open table: the connection that every cursor on it shares, its
// layout and its prepared statements.
struct Table : std::enable_shared_from_this<Table> {
    sqlite3* db = nullptr;
    Layout layout;
    std::string path;       // as the caller named it
    std::string hostPath;
    std::string idxHostPath;
    std::map<std::string, sqlite3_stmt*> statements;
    // The cursors' searches by their shape (what, index, keys, direction).
    std::map<std::tuple<int, const IndexDef*, size_t, bool>, sqlite3_stmt*> searches;
    // Grows with every write through this connection: rows the cursors
    // copied before are read again.
    uint64_t generation = 0;
    // The transaction a write group holds on the table.
    enum class Txn { None, Reading, Writing };
    Txn txn = Txn::None;
    // What the column scans in added order read (see CRDBScanCopy).
    std::vector<std::unique_ptr<CRDBScanCopy>> scanCopies;
    // A row written through this connection (or about to be).
    void Written(int64_t rowid) {
        DropCopies([&](CRDBScanCopy& copy) { return !copy.dropped && !copy.Note(rowid); });
    }
    // Writes undone or failed: what the copies hold may be wrong.
    void Undone() {
        DropCopies([](CRDBScanCopy&) { return true; });
    }
    void DropCopies(const std::function<bool(CRDBScanCopy&)>& drop) {
        std::erase_if(scanCopies, [&](const std::unique_ptr<CRDBScanCopy>& copy) {
            if (!drop(*copy)) return false;
            copy->dropped = true;
            return !copy->busy;
        });
    }
    size_t CopyBytes() const {
        size_t bytes = 0;
        for (const auto& copy : scanCopies) bytes += copy->Bytes();
        return bytes;
    }
    // Counts the commits of other connections (SQLite's data version).
    bool DataVersion(int64_t& version) {
        sqlite3_stmt*& statement = control["PRAGMA data_version"];
        if (!statement && sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr) != SQLITE_OK)
            return false;
        const bool ok = sqlite3_step(statement) == SQLITE_ROW;
        if (ok) version = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
        return ok;
    }

    // Held shared while the table has cursors (see use_lock.h).
    UseLock use;
    // Opened and checked: it may be kept once every cursor closed it.
    bool ready = false;
    // The process that opened the connection: one inherited through fork()
    // belongs to the parent and is never used or closed here.
    pid_t owner = getpid();
    // The files as they were when the connection was put aside.
    FileMark datMark, idxMark;

    ~Table() { Shut(); }

    // Ends the transaction of a write group the table was left in: a table
    // closed inside one keeps what was written.
    void EndTransaction() {
        if (db && txn != Txn::None && !Exec("COMMIT")) Undone();
        txn = Txn::None;
    }
    // Whether both files are still those the connection was put aside with.
    bool FilesUnchanged() const {
        FileMark dat, idx;
        return MarkFile(hostPath, dat) && MarkFile(IdxHost(), idx) && FilesAre(dat, idx);
    }
    bool FilesAre(const FileMark& dat, const FileMark& idx) const { return dat == datMark && idx == idxMark; }
    const std::string& IdxHost() const { return idxHostPath; }
    // Closes the connection. One whose files were replaced or changed
    // behind it must not move its log into what is there now (`stale`: the
    // log is left as it is).
    void Shut(bool stale = false) {
        if (!db) return;
        EndTransaction();
        for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
        for (auto& [sql, statement] : control) sqlite3_finalize(statement);
        statements.clear();
        searches.clear();
        control.clear();
        if (stale) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(db);
        db = nullptr;
    }

    const char* Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    // Runs one of the transaction statements, prepared once.
    bool Exec(const char* sql) {
        sqlite3_stmt*& statement = control[sql];
        if (!statement && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }
    std::map<std::string, sqlite3_stmt*> control;
};

// A prepared statement in use; reset and unbound when the use ends, so no
// statement holds the database between calls.
class Statement {
public:
    // A write statement, or a read; either joins the write group.
    Statement(Table& table, const std::string& sql, bool write = false) {
        if (Join(table, write)) m_statement = Prepare(table, sql);
    }
    // A cursor's search of one shape; its text is made the first time.
    Statement(Table& table, const std::tuple<int, const IndexDef*, size_t, bool>& shape,
              const std::function<std::string()>& text) {
        if (!Join(table, false)) return;
        auto found = table.searches.find(shape);
        if (found != table.searches.end()) {
            m_statement = found->second;
        } else {
            m_statement = Prepare(table, text());
            if (m_statement) table.searches.emplace(shape, m_statement);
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
    bool Bind(int position, const Value& value) { return qsdb::Bind(m_statement, position, value) == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(m_statement); }

private:
    static sqlite3_stmt* Prepare(Table& table, const std::string& sql) {
        auto found = table.statements.find(sql);
        if (found != table.statements.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(table.db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
            return nullptr;
        table.statements.emplace(sql, statement);
        return statement;
    }

    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace qsdb
