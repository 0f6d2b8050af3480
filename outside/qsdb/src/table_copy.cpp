// Table copies: a table's two files readied for and copied over another's
// with plain file calls, or copied into the other's open files through
// SQLite.
//
// Invariants: a table in use (a cursor on it, in any process: see
// use_lock.h) is never copied over; a target's files are replaced only
// under SQLite's exclusive lock of its data file (ReplaceLock), held until
// both new files are in place, so files another connection holds open are
// never replaced; the journal and log beside a target go with it
// (RemoveCompanions), after its kept connection is forgotten, and are never
// played into the new files. A target that connections kept idle hold open
// (in another process) takes the copy as one transaction of its own.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "keeper.h"
#include "plat/paths.h"
#include "qsdb/database.h"
#include "table.h"
#include "use_lock.h"
#include "win/files.h"

using qsdb::FailStorage;
using qsdb::ForgetKept;
using qsdb::IsRegularFile;
using qsdb::kBusyTimeoutMs;
using qsdb::RemoveCompanions;

void qsdb::RemoveCompanions(const std::string& datHost) {
    ForgetKept(datHost);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((datHost + suffix).c_str());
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
    // How long a connection that only passes (a reader, a copy of the same
    // table) is waited for.
    static constexpr int kWaitMs = 1000;

    explicit ReplaceLock(const std::string& datHost, int waitMs = kWaitMs) {
        if (!IsRegularFile(datHost)) return;   // nothing there that anyone could hold
        ForgetKept(datHost);                   // this process's own idle connection goes with the file
        if (sqlite3_open_v2(datHost.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
            Release();
            return;   // not a table at all
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(m_db, waitMs);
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

namespace {

// Copies a whole table's rows and layout into another's data file through
// SQLite, as one write transaction of the target: its connections, idle in
// another process, read the new rows at their next read, and its files and
// log stay where they are.
bool CopyInto(const std::string& sourceHost, const std::string& targetHost) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    bool ok = sqlite3_open_v2(sourceHost.c_str(), &from, flags, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(targetHost.c_str(), &to, flags, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(from, kBusyTimeoutMs);
        sqlite3_busy_timeout(to, kBusyTimeoutMs);
        // The commit goes to the target's log without waiting for the disk,
        // as every commit of the tables does.
        ok = sqlite3_exec(to, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        ok = backup && sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    if (!ok) FailStorage(QERR_DB_STORAGE, "cannot copy into", targetHost, to ? sqlite3_errmsg(to) : "out of memory");
    sqlite3_close_v2(from);
    sqlite3_close_v2(to);
    return ok;
}

}  // namespace

bool CRDataBase::CopyTable(const char* sourcePath, const char* targetPath) {
    if (PrepareCopy(sourcePath, nullptr) != RRET_SUCCESS) return false;
    if (HoldsSameTable(sourcePath, targetPath)) return true;
    const std::string target = targetPath ? plat::HostPath(targetPath) : std::string();
    const std::string sourceIdx = plat::HostPath(IndexFilePath(sourcePath).GetString());
    const std::string targetIdx = targetPath ? plat::HostPath(IndexFilePath(targetPath).GetString()) : std::string();
    if (target.empty() || targetIdx.empty()) return false;
    // No one uses the table until the copy is done; a table in use is left
    // as it is.
    qsdb::UseLock use;
    if (IsRegularFile(targetIdx) && !use.Exclude(targetIdx, ReplaceLock::kWaitMs)) {
        RefuseReplacing(targetPath);
        return false;
    }
    // The lock stays until both files are in place: no one opens the old
    // ones meanwhile.
    const ReplaceLock lock(target, 0);
    if (!lock.Refused()) {
        RemoveCompanions(target);
        return win::CopyFile(sourcePath, targetPath, 0) &&
               win::CopyFile(IndexFilePath(sourcePath), IndexFilePath(targetPath), 0);
    }
    // Connections that do not use the table (kept idle, or passing) hold
    // it open: the rows go into its open data file through SQLite, and the
    // layout file follows when it differs (those connections, kept with the
    // old one, are not taken again then).
    return CopyInto(plat::HostPath(sourcePath), target) &&
           (SameBytes(sourceIdx, targetIdx) || win::CopyFile(IndexFilePath(sourcePath), IndexFilePath(targetPath), 0));
}
