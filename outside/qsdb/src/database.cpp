// The table layer over SQLite: one database per ".dat" file, holding the
// rows in the table "rows" and the layout text in "qs_layout"; the ".idx"
// file holds the same layout text. Write-ahead log with normal syncing: a
// commit is in the log file when the call returns, so a process killed at
// any moment loses nothing committed (a machine that loses power may lose
// the last commits, never the files' integrity). No statement stays active
// between calls.
//
// Outside a write group every write commits at once. Inside one (see
// CRDBWriteGroup) each table's reads and writes share one transaction,
// committed at the group's end or at a commit point.
//
// When every cursor has closed a table, its connection is kept (see Keeper)
// for the next opening of the same, unchanged, files; its log is moved into
// its data file when the last connection closes or the table is copied.
//
// A cursor keeps its place as the values of its index columns and the
// rowid of its row; the next and previous rows are found from that place
// by index look-ups, so rows deleted or changed meanwhile never derail a
// walk, and a walk costs a few look-ups a row. The row a cursor reaches is
// read whole once; its columns are served from that copy until a write of
// this process changes the table.

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <sstream>
#include <variant>

#include "layout.h"
#include "plat/paths.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "win/files.h"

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

void ForgetKept(const std::string& datHost);

// The journal and log files SQLite keeps beside a data file. Those beside
// a file about to be replaced belong to the old file and must not be played
// into the new one.
void RemoveCompanions(const std::string& datHost) {
    ForgetKept(datHost);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((datHost + suffix).c_str());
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

// Which file a path names and what its size and times are: a kept
// connection is taken again only while its table's two files are what they
// were when it was put aside.
struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileMark&) const = default;
};

bool MarkFile(const std::string& hostPath, FileMark& mark) {
    struct stat info;
    if (hostPath.empty() || stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    mark.device = info.st_dev;
    mark.inode = info.st_ino;
    mark.size = info.st_size;
    mark.modified = info.st_mtim.tv_sec * int64_t{1000000000} + info.st_mtim.tv_nsec;
    mark.changed = info.st_ctim.tv_sec * int64_t{1000000000} + info.st_ctim.tv_nsec;
    return true;
}

}  // namespace

// What one column scan in added order read (CRDataBase::Scan with
// bAddedOrder), kept with the connection so that the next scan of the same
// shape reads the rows again only where they were written since: every
// write through the connection notes its row, and the next scan reads those
// rows alone. Commits of other connections, a rollback or a failed write,
// and more noted rows than a quarter of the copy drop it; the next scan
// reads the table and makes it anew.
struct CRDBScanCopy {
    std::string sql;                    // the scan's statement
    std::vector<Value> keys;            // and what it is bound with
    std::vector<unsigned char> kinds;   // the chosen columns' kinds
    int64_t dataVersion = 0;            // other connections' commits when made
    bool complete = false;              // every row of the scan is in it
    // A scan reads or makes the copy: it is dropped (`dropped`) only once
    // that scan is over, and another scan meanwhile reads the table.
    bool busy = false, dropped = false;
    // The rows in rowid order; a row no longer in the scan stays as a gap
    // until the copy is packed.
    struct Entry {
        int64_t rowid;
        uint32_t at;     // where its columns begin in `bytes`
        bool gone;
    };
    std::vector<Entry> rows;
    // Each row's columns: a number as 8 bytes, a text as its 4-byte length,
    // its bytes and a zero byte (texts read as the column reads them).
    std::string bytes;
    size_t gaps = 0, stale = 0;         // rows gone, bytes no row uses
    std::vector<int64_t> written;       // rows written since the copy was brought up to date

    size_t Bytes() const {
        return sizeof *this + rows.capacity() * sizeof(Entry) + bytes.capacity() + written.capacity() * sizeof(int64_t);
    }
    // Whether the copy is worth keeping after one more written row.
    bool Note(int64_t rowid) {
        if (written.empty() || written.back() != rowid) written.push_back(rowid);
        return written.size() <= std::max<size_t>(256, rows.size() / 4);
    }
    // Adds the row a statement stands on (rowid, then the columns), or
    // replaces the row of the same rowid.
    void Put(sqlite3_stmt* statement) {
        const int64_t rowid = sqlite3_column_int64(statement, 0);
        const auto at = static_cast<uint32_t>(bytes.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            const int place = static_cast<int>(i) + 1;
            if (static_cast<ColumnKind>(kinds[i]) == ColumnKind::Text) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, place));
                const auto length = static_cast<uint32_t>(sqlite3_column_bytes(statement, place));
                bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
                if (text) bytes.append(text, length);
                else bytes.append(length, '\0');
                bytes.push_back('\0');
            } else {
                const int64_t number = sqlite3_column_int64(statement, place);
                bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
            }
        }
        if (rows.empty() || rows.back().rowid < rowid) {
            rows.push_back({rowid, at, false});
            return;
        }
        auto found = Find(rowid);
        if (found != rows.end() && found->rowid == rowid) {
            if (found->gone) --gaps;
            else stale += Size(*found);
            *found = {rowid, at, false};
        } else {
            rows.insert(found, {rowid, at, false});
        }
    }
    // The row of a rowid is no longer in the scan.
    void Remove(int64_t rowid) {
        auto found = Find(rowid);
        if (found == rows.end() || found->rowid != rowid || found->gone) return;
        found->gone = true;
        ++gaps;
        stale += Size(*found);
    }
    // Drops the gaps and the bytes no row uses once they are most of it.
    void Pack() {
        if (stale * 2 <= bytes.size() && gaps * 2 <= rows.size()) return;
        std::string packed;
        packed.reserve(bytes.size() - stale);
        std::vector<Entry> kept;
        kept.reserve(rows.size() - gaps);
        for (const Entry& entry : rows) {
            if (entry.gone) continue;
            kept.push_back({entry.rowid, static_cast<uint32_t>(packed.size()), false});
            packed.append(bytes, entry.at, Size(entry));
        }
        rows.swap(kept);
        bytes.swap(packed);
        gaps = stale = 0;
    }
    // Where a place's column begins, from where the row's columns begin.
    const char* Column(uint32_t at, int place) const {
        const char* p = bytes.data() + at;
        for (int i = 0; i < place; ++i) p += ColumnSize(p, kinds[i]);
        return p;
    }

private:
    std::vector<Entry>::iterator Find(int64_t rowid) {
        return std::lower_bound(rows.begin(), rows.end(), rowid,
                                [](const Entry& entry, int64_t wanted) { return entry.rowid < wanted; });
    }
    static size_t ColumnSize(const char* p, unsigned char kind) {
        if (static_cast<ColumnKind>(kind) != ColumnKind::Text) return sizeof(int64_t);
        uint32_t length = 0;
        std::memcpy(&length, p, sizeof length);
        return sizeof length + length + 1;
    }
    size_t Size(const Entry& entry) const {
        return static_cast<size_t>(Column(entry.at, static_cast<int>(kinds.size())) - (bytes.data() + entry.at));
    }
};

namespace {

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
    // behind it must not move its log into what is there now.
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

// Connections of tables that every cursor has closed, kept for the next
// opening of the same file: opening one again costs SQLite's start-up, the
// reading of the schema and the preparing of every statement, and the
// pages it read. A kept connection holds no transaction and no statement;
// what was committed through it may still be in the log, which every
// connection to the file reads (in this process or another). It is taken
// again only while both files are those it was put aside with; the table
// layer forgets it before it replaces or removes the files itself.
class Keeper {
public:
    ~Keeper() {
        Clear();
        g_gone = true;
    }

    // The kept connection of the file, if its files (as they are now: dat
    // and idx) are those it was put aside with.
    std::unique_ptr<Table> Take(const std::string& hostPath, const FileMark& dat, const FileMark& idx) {
        std::vector<std::unique_ptr<Table>> found;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            found = Remove(hostPath);
        }
        std::unique_ptr<Table> table;
        for (auto& kept : found) {
            if (!table && kept->owner == getpid() && kept->FilesAre(dat, idx))
                table = std::move(kept);
            else
                Discard(std::move(kept));
        }
        return table;
    }

    // Puts a table every cursor has closed aside, or closes it.
    static void Release(Table* released) {
        std::unique_ptr<Table> table(released);
        if (table->owner != getpid()) return LeaveToParent(std::move(table));
        table->EndTransaction();
        if (g_gone || !table->db || !table->ready || !Settle(*table)) return;
        Keeper& keeper = Get();
        std::vector<std::unique_ptr<Table>> closing;
        {
            std::lock_guard<std::mutex> hold(keeper.m_lock);
            closing = keeper.Remove(table->hostPath);
            keeper.m_idle.push_back(std::move(table));
            while (keeper.m_idle.size() > kMaxKept) {
                closing.push_back(std::move(keeper.m_idle.front()));
                keeper.m_idle.pop_front();
            }
            // The scans' copies of the longest kept tables go beyond a
            // budget: those tables are read whole at their next scan.
            size_t held = 0;
            for (auto kept = keeper.m_idle.rbegin(); kept != keeper.m_idle.rend(); ++kept) {
                held += (*kept)->CopyBytes();
                if (held > kCopyBudget) (*kept)->scanCopies.clear();
            }
        }
        for (auto& old : closing) Discard(std::move(old));
    }

    // Closes the kept connection of a file about to be replaced or removed.
    void Forget(const std::string& hostPath) {
        std::vector<std::unique_ptr<Table>> closing;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            closing = Remove(hostPath);
        }
        for (auto& old : closing) Discard(std::move(old));
    }

    void Clear() {
        std::list<std::unique_ptr<Table>> closing;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            closing.swap(m_idle);
        }
        for (auto& old : closing) Discard(std::move(old));
    }

    static Keeper& Get() { return g_keeper; }

private:
    // Takes the kept connections of a file out of the list; the lock is held.
    std::vector<std::unique_ptr<Table>> Remove(const std::string& hostPath) {
        std::vector<std::unique_ptr<Table>> removed;
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if ((*it)->hostPath == hostPath) {
                removed.push_back(std::move(*it));
                it = m_idle.erase(it);
            } else {
                ++it;
            }
        }
        return removed;
    }

    // Notes the files of a connection about to be kept. What was committed
    // through it stays in the log: the log is moved into the data file when
    // it grows past its limit, when the last connection closes (at the
    // latest when the process ends) and before the table is copied. A kept
    // connection holds no pages it does not need; its scans' copies stay.
    // False when the table cannot be kept.
    static bool Settle(Table& table) {
        sqlite3_db_release_memory(table.db);
        if (!MarkFile(table.hostPath, table.datMark) || !MarkFile(table.IdxHost(), table.idxMark)) return false;
        // A file's times advance in steps of the system's clock tick: one
        // written over in the same step as it was last changed would look
        // unchanged. A file changed that recently is not trusted to be told
        // apart, and its connection is closed.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const int64_t nowNs = now.tv_sec * int64_t{1000000000} + now.tv_nsec;
        return nowNs - table.datMark.changed >= kQuietNs && nowNs - table.idxMark.changed >= kQuietNs;
    }

    // How long ago a file must have last changed for a later change to show
    // in its times.
    static constexpr int64_t kQuietNs = 100'000'000;

    // Keeps a connection of the parent process, never closed, where leak
    // checks find it.
    static void LeaveToParent(std::unique_ptr<Table> table) {
        static auto* inherited = new std::vector<std::unique_ptr<Table>>;
        std::lock_guard<std::mutex> hold(Get().m_lock);
        inherited->push_back(std::move(table));
    }
    // Closes a connection no longer kept.
    static void Discard(std::unique_ptr<Table> table) {
        if (table->owner != getpid()) return LeaveToParent(std::move(table));
        table->Shut(!table->FilesUnchanged());
    }

    static constexpr size_t kMaxKept = 48;
    static constexpr size_t kCopyBudget = size_t{64} << 20;
    static Keeper g_keeper;
    static inline std::atomic<bool> g_gone{false};
    std::mutex m_lock;
    std::list<std::unique_ptr<Table>> m_idle;  // the longest kept first
};

Keeper Keeper::g_keeper;

void ForgetKept(const std::string& datHost) { Keeper::Get().Forget(datHost); }

std::shared_ptr<Table> Share(std::unique_ptr<Table> table) {
    return std::shared_ptr<Table>(table.release(), &Keeper::Release);
}

// The write group of this thread: the tables holding a transaction, and
// what waits for their commit.
struct WriteGroup {
    int depth = 0;
    std::vector<std::weak_ptr<Table>> tables;
    std::vector<std::function<void()>> afterCommit;
};
thread_local WriteGroup g_group;

// Brings the table into this thread's write group, if one is open: a read
// starts a transaction, a write makes it a writing one. False when the
// storage refuses.
bool Join(Table& table, bool write) {
    if (g_group.depth == 0 || !table.db) return true;
    if (table.txn == Table::Txn::Writing || (table.txn == Table::Txn::Reading && !write)) return true;
    if (table.txn == Table::Txn::Reading) {
        // A read transaction cannot always become a writing one; nothing
        // was written in it, so it ends and a writing one begins.
        table.Exec("COMMIT");
        table.txn = Table::Txn::None;
    } else {
        g_group.tables.push_back(table.weak_from_this());
    }
    if (!table.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN")) return false;
    table.txn = write ? Table::Txn::Writing : Table::Txn::Reading;
    return true;
}

// Commits every table the group wrote to (at its end, every table of the
// group: a commit point leaves the reading ones as they are, unless their
// file was written through another connection); what waits for the commit
// runs when all of them succeeded. False when a commit failed (that
// table's writes since the last commit are undone).
bool CommitGroup(bool end) {
    bool ok = true;
    std::vector<std::weak_ptr<Table>> tables;
    tables.swap(g_group.tables);
    std::vector<std::string> written;
    for (const std::weak_ptr<Table>& weak : tables)
        if (std::shared_ptr<Table> table = weak.lock(); table && table->txn == Table::Txn::Writing)
            written.push_back(table->hostPath);
    for (const std::weak_ptr<Table>& weak : tables) {
        std::shared_ptr<Table> table = weak.lock();
        if (!table || table->txn == Table::Txn::None) continue;
        if (!end && table->txn == Table::Txn::Reading &&
            std::find(written.begin(), written.end(), table->hostPath) == written.end()) {
            g_group.tables.push_back(weak);
            continue;
        }
        if (!table->Exec("COMMIT")) {
            if (const PFNQSLOG log = g_pfnLog; g_bEnableLog && log)
                log(1, "CRDataBase : cannot commit - %s : %s\n", table->path.c_str(), table->Error());
            table->Exec("ROLLBACK");
            ++table->generation;
            table->Undone();
            ok = false;
        }
        table->txn = Table::Txn::None;
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(g_group.afterCommit);
    if (ok)
        for (const auto& action : waiting) action();
    return ok;
}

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
    bool Bind(int position, const Value& value) { return ::Bind(m_statement, position, value) == SQLITE_OK; }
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
    FileMark datMark, idxMark;
    if (!MarkFile(datHost, datMark) || !MarkFile(idxHost, idxMark))
        return FailStorage(QERR_DB_FILE_MISSING, "table files missing", path, nullptr);
    if (std::unique_ptr<Table> kept = Keeper::Get().Take(datHost, datMark, idxMark)) {
        kept->path = path;
        out = Share(std::move(kept));
        return RRET_SUCCESS;
    }

    std::shared_ptr<Table> table = Share(std::make_unique<Table>());
    table->path = path;
    table->hostPath = datHost;
    table->idxHostPath = idxHost;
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
        " PRAGMA journal_size_limit=0; PRAGMA cache_size=-8192; PRAGMA mmap_size=268435456";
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

// Orders two values of one column as the index does: numbers by value,
// texts byte by byte. Negative, 0 or positive.
static int CompareValues(const Value& a, const Value& b) {
    if (const int64_t* x = std::get_if<int64_t>(&a)) {
        const int64_t y = std::get<int64_t>(b);
        return *x < y ? -1 : *x > y ? 1 : 0;
    }
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return *x < y ? -1 : *x > y ? 1 : 0;
    }
    return std::get<std::string>(a).compare(std::get<std::string>(b));
}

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
    if (c.RowFresh()) {
        c.PlaceFromCopy();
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
    std::vector<Value> keys;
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
    case Impl::Place::OnRow: return c.Find(c.seekKeys, true, true);
    }
    return RRET_END_OF_RECORDS;
}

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

// The keys of a scan as bound values; false when they do not fit the index.
static bool ScanKeys(CRDataBase::Impl& c, int nKeys, const CRDBKey& key1, const CRDBKey& key2,
                     std::vector<Value>& keys) {
    const CRDBKey* given[] = {&key1, &key2};
    return nKeys <= 2 && c.Keys(nKeys, given, keys);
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
    for (size_t i = 0; i < keys.size(); ++i) Bind(scan, static_cast<int>(i) + 1, keys[i]);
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
    // A process done with its tables holds none of them: another process
    // may replace them (see CopyTable).
    Keeper::Get().Clear();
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

namespace {

// SQLite's exclusive lock on a table's data file that is about to be
// replaced, held until the new files are in place. A table that another
// connection holds open, in this process or another, refuses the lock, and
// its files are left alone: a copy over them would unlink its log and leave
// its later writes in a file no one reads. The connection reads nothing and
// writes nothing, and leaves the files beside it as they are when it closes.
class ReplaceLock {
public:
    explicit ReplaceLock(const std::string& datHost) {
        if (!IsRegularFile(datHost)) return;   // nothing there that anyone could hold
        ForgetKept(datHost);                   // this process's own idle connection goes with the file
        if (sqlite3_open_v2(datHost.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
            Release();
            return;   // not a table at all
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(m_db, kWaitMs);
        const int rc = sqlite3_exec(m_db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            m_refused = true;
            Release();
        }
    }
    ~ReplaceLock() { Release(); }
    ReplaceLock(const ReplaceLock&) = delete;
    ReplaceLock& operator=(const ReplaceLock&) = delete;

    // Whether another connection holds the table open.
    bool Refused() const { return m_refused; }

private:
    // How long a connection that only passes (a reader, a copy of the same
    // table) is waited for.
    static constexpr int kWaitMs = 1000;

    void Release() {
        if (!m_db) return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    sqlite3* m_db = nullptr;
    bool m_refused = false;
};

RRETURNCODE RefuseReplacing(const char* targetPath) {
    return FailStorage(QERR_DB_STORAGE, "open elsewhere, not replaced", targetPath, "");
}

}  // namespace

RRETURNCODE CRDataBase::PrepareCopy(const char* sourcePath, const char* targetPath) {
    if (sourcePath && *sourcePath) {
        std::string source = plat::HostPath(sourcePath);
        std::string journal = source + "-journal", log = source + "-wal";
        // An empty log (kept after the last connection closed) holds
        // nothing to move.
        struct stat logInfo;
        const bool logHolds = IsRegularFile(log) && stat(log.c_str(), &logInfo) == 0 && logInfo.st_size > 0;
        if (IsRegularFile(source) && (IsRegularFile(journal) || logHolds)) {
            // Opening the database plays a journal back; the checkpoint moves
            // every commit in the log into the data file and empties the log.
            sqlite3* db = nullptr;
            int rc = sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
            int busy = 0, frames = 0, moved = 0;
            if (rc == SQLITE_OK) {
                sqlite3_busy_timeout(db, kBusyTimeoutMs);
                rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            }
            if (rc == SQLITE_OK && IsRegularFile(log)) {
                rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &moved);
                if (rc == SQLITE_OK && (frames > 0 || moved < frames)) busy = 1;
            }
            std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close_v2(db);
            struct stat info;
            bool journalLeft = stat(journal.c_str(), &info) == 0 && info.st_size > 0;
            bool logLeft = stat(log.c_str(), &info) == 0 && info.st_size > 0;
            if (rc != SQLITE_OK || busy || journalLeft || logLeft)
                return FailStorage(QERR_DB_STORAGE, "cannot make whole", sourcePath, reason.c_str());
        }
    }
    if (targetPath && *targetPath) {
        std::string target = plat::HostPath(targetPath);
        if (!target.empty()) {
            const ReplaceLock lock(target);
            if (lock.Refused()) return RefuseReplacing(targetPath);
            RemoveCompanions(target);
        }
    }
    return RRET_SUCCESS;
}

namespace {

// Whether two files hold the same bytes.
bool SameBytes(const std::string& first, const std::string& second) {
    struct stat a, b;
    if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0 || !S_ISREG(a.st_mode) ||
        !S_ISREG(b.st_mode) || a.st_size != b.st_size)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    std::ifstream one(first, std::ios::binary), two(second, std::ios::binary);
    if (!one || !two) return false;
    char x[16384], y[16384];
    for (;;) {
        one.read(x, sizeof x);
        two.read(y, sizeof y);
        const std::streamsize n = one.gcount();
        if (n != two.gcount() || std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
        if (n < static_cast<std::streamsize>(sizeof x)) return !one.bad() && !two.bad() && one.eof() && two.eof();
    }
}

}  // namespace

bool CRDataBase::HoldsSameTable(const char* sourcePath, const char* targetPath) {
    if (!sourcePath || !*sourcePath || !targetPath || !*targetPath) return false;
    const std::string source = plat::HostPath(sourcePath), target = plat::HostPath(targetPath);
    if (source.empty() || target.empty()) return false;
    struct stat info;
    for (const char* suffix : {"-journal", "-wal"})
        if (stat((target + suffix).c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0)) return false;
    return SameBytes(source, target) &&
           SameBytes(plat::HostPath(IndexFilePath(sourcePath).GetString()),
                     plat::HostPath(IndexFilePath(targetPath).GetString()));
}

bool CRDataBase::CopyTable(const char* sourcePath, const char* targetPath) {
    if (PrepareCopy(sourcePath, nullptr) != RRET_SUCCESS) return false;
    if (HoldsSameTable(sourcePath, targetPath)) return true;
    const std::string target = targetPath ? plat::HostPath(targetPath) : std::string();
    if (target.empty()) return false;
    // The lock stays until both files are in place: no one opens the old
    // ones meanwhile.
    const ReplaceLock lock(target);
    if (lock.Refused()) {
        RefuseReplacing(targetPath);
        return false;
    }
    RemoveCompanions(target);
    return win::CopyFile(sourcePath, targetPath, 0) && win::CopyFile(IndexFilePath(sourcePath), IndexFilePath(targetPath), 0);
}

RRETURNCODE CRDataBase::CommitWrites() {
    if (g_group.depth == 0) return RRET_SUCCESS;
    return CommitGroup(false) ? RRET_SUCCESS : Fail(QERR_DB_STORAGE);
}

void CRDataBase::AfterCommit(std::function<void()> action) {
    if (!action) return;
    if (g_group.depth == 0)
        action();
    else
        g_group.afterCommit.push_back(std::move(action));
}

CRDBWriteGroup::CRDBWriteGroup() { ++g_group.depth; }

CRDBWriteGroup::~CRDBWriteGroup() { End(); }

RRETURNCODE CRDBWriteGroup::End() {
    if (m_ended) return RRET_SUCCESS;
    m_ended = true;
    if (--g_group.depth > 0) return RRET_SUCCESS;
    return CommitGroup(true) ? RRET_SUCCESS : Fail(QERR_DB_STORAGE);
}

CString CRDataBase::IndexFilePath(const char* path) {
    std::string text = path ? path : "";
    size_t name = text.find_last_of("\\/");
    size_t dot = text.rfind('.');
    if (dot != std::string::npos && (name == std::string::npos || dot > name)) text.erase(dot);
    text += ".idx";
    return CString(text.c_str());
}
