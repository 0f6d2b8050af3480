#include "registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/root.h"
#include "win/codepage.h"
#include "win/errors.h"

namespace win::regstore {
namespace {

// Marks the file as this store ("QSRG"), so that another database found
// under the store's name is refused rather than written into.
constexpr int kApplicationId = 0x51535247;
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

struct StoreError {
    int code;
    const char* why = nullptr;  // when SQLite's own message would not tell
};

// Names compare as a code page reads them (*codePage: the one the store's
// indexes are in order for): single-byte characters without regard to
// ASCII case, a double-byte character (932) byte for byte, its second byte
// never folded though it may read as a letter. The store's name columns
// are declared NOCASE; this takes that collation's place on every
// connection, and agrees with SQLite's own where no double-byte character
// is involved.
int CompareNames(void* codePage, int n1, const void* p1, int n2, const void* p2) {
    const bool dbcs = *static_cast<const UINT*>(codePage) == 932;
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    int i = 0, j = 0;
    bool trailA = false, trailB = false;  // the byte is the second of a pair
    while (i < n1 && j < n2) {
        unsigned char x = a[i], y = b[j];
        const bool pairA = !trailA && dbcs && i + 1 < n1 && IsDBCSLeadByteEx(932, x);
        const bool pairB = !trailB && dbcs && j + 1 < n2 && IsDBCSLeadByteEx(932, y);
        if (!trailA && x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (!trailB && y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
        trailA = pairA;
        trailB = pairB;
        ++i;
        ++j;
    }
    return (n1 - i) - (n2 - j);
}

void Check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw StoreError{rc};
}

// One use of a cached statement: binds, steps, and resets it at the end.
class Use {
public:
    Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Use() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& Int(int index, int64_t v) {
        Check(sqlite3_bind_int64(stmt_, index, v));
        return *this;
    }
    Use& Text(int index, std::string_view v) {
        // A null pointer would bind NULL; an empty name is an empty text.
        Check(sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        return *this;
    }
    Use& Blob(int index, const BYTE* data, DWORD size) {
        // A null pointer would bind NULL; an empty value is an empty blob.
        static const BYTE empty = 0;
        Check(sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
        return *this;
    }
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        Check(rc);
        return rc == SQLITE_ROW;
    }
    int64_t ColumnInt(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string ColumnBytes(int column) {
        const void* p = sqlite3_column_blob(stmt_, column);
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_;
};

DWORD MapSqliteError(int code) {
    switch (code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // a statement that does not fit the file's tables
        return ERROR_BADDB;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_TIMEOUT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

}  // namespace

// ---- Txn ----------------------------------------------------------------

bool Txn::KeyExists(int64_t id) {
    Use q(store_.Prepare("SELECT 1 FROM keys WHERE id = ?1"));
    return q.Int(1, id).Step();
}

std::optional<int64_t> Txn::FindChild(int64_t parent, std::string_view name) {
    Use q(store_.Prepare("SELECT id FROM keys WHERE parent = ?1 AND name = ?2"));
    if (!q.Int(1, parent).Text(2, name).Step()) return std::nullopt;
    return q.ColumnInt(0);
}

int64_t Txn::AddChild(int64_t parent, std::string_view name) {
    Use q(store_.Prepare("INSERT INTO keys(parent, name) VALUES(?1, ?2)"));
    q.Int(1, parent).Text(2, name).Step();
    return sqlite3_last_insert_rowid(store_.db_);
}

bool Txn::HasChildren(int64_t id) {
    Use q(store_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
    return q.Int(1, id).Step();
}

void Txn::RemoveKey(int64_t id) {
    {
        Use q(store_.Prepare("DELETE FROM vals WHERE key = ?1"));
        q.Int(1, id).Step();
    }
    Use q(store_.Prepare("DELETE FROM keys WHERE id = ?1"));
    q.Int(1, id).Step();
}

std::optional<std::string> Txn::ChildAt(int64_t parent, DWORD index) {
    Use q(store_.Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"));
    if (!q.Int(1, parent).Int(2, index).Step()) return std::nullopt;
    return q.ColumnBytes(0);
}

std::optional<Value> Txn::FindValue(int64_t key, std::string_view name) {
    Use q(store_.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"));
    if (!q.Int(1, key).Text(2, name).Step()) return std::nullopt;
    return Value{static_cast<DWORD>(q.ColumnInt(0)), q.ColumnBytes(1)};
}

void Txn::PutValue(int64_t key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
    // An existing value keeps its name's case and its place in the listing.
    Use q(store_.Prepare(
        "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"));
    q.Int(1, key).Text(2, name).Int(3, type).Blob(4, data, size).Step();
}

bool Txn::RemoveValue(int64_t key, std::string_view name) {
    Use q(store_.Prepare("DELETE FROM vals WHERE key = ?1 AND name = ?2"));
    q.Int(1, key).Text(2, name).Step();
    return sqlite3_changes(store_.db_) > 0;
}

std::optional<NamedValue> Txn::ValueAt(int64_t key, DWORD index) {
    Use q(store_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2"));
    if (!q.Int(1, key).Int(2, index).Step()) return std::nullopt;
    return NamedValue{q.ColumnBytes(0), Value{static_cast<DWORD>(q.ColumnInt(1)), q.ColumnBytes(2)}};
}

// ---- Store --------------------------------------------------------------

LONG Store::Attach() {
    const std::string path = plat::SuiteRoot() + "/registry.db";
    if (db_ && (path != path_ || owner_ != getpid())) Close();
    if (path != path_) {
        path_ = path;
        ++generation_;
    }
    if (!db_) return Open();
    try {
        MatchCodePage();
    } catch (const StoreError& e) {
        return Fail(e.code, e.why);
    }
    return ERROR_SUCCESS;
}

void Store::MatchCodePage() {
    const UINT cp = GetACP();
    if (cp == activeCodePage_) return;
    activeCodePage_ = cp;
    // The indexes are in the order of the code page that built them (none
    // recorded: SQLite's own NOCASE, which is 1252's); another code page
    // orders double-byte names otherwise, so they are built again.
    auto recorded = [this] {
        {
            Use table(Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'collation'"));
            if (!table.Step() || table.ColumnInt(0) == 0) return 1252u;
        }
        Use q(Prepare("SELECT codepage FROM collation"));
        return q.Step() ? static_cast<UINT>(q.ColumnInt(0)) : 1252u;
    };
    if (recorded() == cp) {
        orderCodePage_ = cp;
        return;
    }
    Exec("BEGIN IMMEDIATE");
    try {
        Exec("CREATE TABLE IF NOT EXISTS collation(codepage INTEGER NOT NULL)");
        const UINT built = recorded();
        orderCodePage_ = cp;
        if (built != cp) {
            if (sqlite3_exec(db_, "REINDEX NOCASE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                // Names stored that this code page cannot tell apart: the
                // store stays in the order of the one that could.
                std::fprintf(stderr, "registry store %s keeps the name order of code page %u: %s\n", path_.c_str(),
                             built, sqlite3_errmsg(db_));
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                orderCodePage_ = built;
                return;
            }
            Exec("DELETE FROM collation");
            Use put(Prepare("INSERT INTO collation(codepage) VALUES(?1)"));
            put.Int(1, cp).Step();
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Store::Close() {
    if (!db_) return;
    if (owner_ == getpid()) {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
    // A connection inherited through fork() belongs to the parent: it is
    // left alone, never used or closed here.
    statements_.clear();
    db_ = nullptr;
}

LONG Store::Open() {
    // Created by hand so that the file (and SQLite's companions, which
    // take its mode) is private to the user from the start.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (reportedPath_ != path_) {
            std::fprintf(stderr, "registry store %s cannot be opened: %s\n", path_.c_str(), std::strerror(err));
            reportedPath_ = path_;
        }
        return err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
    ::close(fd);

    const int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE,
                                   nullptr);
    owner_ = getpid();
    if (rc != SQLITE_OK) return Fail(rc);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    activeCodePage_ = 0;
    orderCodePage_ = 1252;
    sqlite3_create_collation_v2(db_, "NOCASE", SQLITE_UTF8, &orderCodePage_, &CompareNames, nullptr);
    try {
        CreateSchema();
        {
            Use classes(Prepare("SELECT c.id FROM keys s JOIN keys c ON c.parent = s.id "
                                "WHERE s.parent = ?1 AND s.name = 'SOFTWARE' AND c.name = 'Classes'"));
            if (!classes.Int(1, kMachineRoot).Step()) throw StoreError{SQLITE_CORRUPT, "the classes root is missing"};
            classesRoot_ = classes.ColumnInt(0);
        }
        // With no statement open: it may write.
        MatchCodePage();
    } catch (const StoreError& e) {
        return Fail(e.code, e.why);
    } catch (const std::bad_alloc&) {
        return Fail(SQLITE_NOMEM);
    }
    return ERROR_SUCCESS;
}

void Store::CreateSchema() {
    auto pragma = [this](const char* sql) {
        Use q(Prepare(sql));
        return q.Step() ? q.ColumnInt(0) : 0;
    };
    auto looksNew = [&] {
        Use q(Prepare("SELECT count(*) FROM sqlite_master"));
        q.Step();
        return q.ColumnInt(0) == 0;
    };
    // Nothing is changed in a file before it is known to be a store (or
    // empty): another database under the store's name stays as it is.
    Exec("BEGIN");
    const bool ours = pragma("PRAGMA application_id") == kApplicationId;
    const bool fresh = !ours && looksNew();
    const bool current = ours && pragma("PRAGMA user_version") == kSchemaVersion;
    Exec("COMMIT");
    if (!ours && !fresh) throw StoreError{SQLITE_NOTADB, "the file holds another database"};
    if (ours && !current) throw StoreError{SQLITE_NOTADB, "the store has an unknown layout"};

    // Write-ahead log: readers never wait for a writer, writers take turns;
    // NORMAL keeps every commit whole across a crash.
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = NORMAL");
    if (ours) return;

    Exec("BEGIN IMMEDIATE");
    try {
        // Another process may have set the store up meanwhile.
        if (pragma("PRAGMA application_id") != kApplicationId) {
            if (!looksNew()) throw StoreError{SQLITE_NOTADB, "the file holds another database"};
            Exec("CREATE TABLE keys("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " parent INTEGER NOT NULL,"
                 " name TEXT NOT NULL COLLATE NOCASE,"
                 " UNIQUE(parent, name))");
            Exec("CREATE TABLE vals("
                 " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " key INTEGER NOT NULL,"
                 " name TEXT NOT NULL COLLATE NOCASE,"
                 " type INTEGER NOT NULL,"
                 " data BLOB NOT NULL,"
                 " UNIQUE(key, name))");
            // The roots have fixed ids; the classes root lives below the
            // machine root. Key ids are never reused, so a handle on a
            // deleted key can tell.
            Exec("INSERT INTO keys(id, parent, name) VALUES(1, 0, 'HKEY_LOCAL_MACHINE')");
            Exec("INSERT INTO keys(id, parent, name) VALUES(2, 0, 'HKEY_CURRENT_USER')");
            Exec("INSERT INTO keys(parent, name) VALUES(1, 'SOFTWARE')");
            Exec("INSERT INTO keys(parent, name) SELECT id, 'Classes' FROM keys WHERE parent = 1");
            Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
            Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3_stmt* Store::Prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw StoreError{rc};
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

void Store::Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

LONG Store::Fail(int code, const char* why) {
    const DWORD err = MapSqliteError(code);
    if (reportedPath_ != path_) {
        std::fprintf(stderr, "registry store %s is not usable: %s\n", path_.c_str(),
                     why ? why : db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
        reportedPath_ = path_;
    }
    Close();
    return static_cast<LONG>(err);
}

LONG Store::Run(bool write, const std::function<LONG(Txn&)>& body) {
    if (!db_) return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
    Txn txn(*this);
    try {
        Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        const LONG rc = body(txn);
        Exec(rc == ERROR_SUCCESS || !write ? "COMMIT" : "ROLLBACK");
        return rc;
    } catch (const StoreError& e) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        const DWORD err = MapSqliteError(e.code);
        // A damaged file is looked at afresh on the next call.
        if (err == ERROR_BADDB) return Fail(e.code, e.why);
        return static_cast<LONG>(err);
    } catch (const std::bad_alloc&) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace win::regstore
