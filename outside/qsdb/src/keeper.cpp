// Kept connections and their file marks (see keeper.h).

#include "keeper.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "table.h"

namespace qsdb {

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

namespace {

// What a table's data file holds: its size and a sum of its bytes in four
// lanes of 64 bits. Each lane takes every fourth word through steps that
// are one-to-one in both the lane and the word, so a change of one word
// always changes the sum, and changes of several words leave it as it was
// about once in 2^64 tries.
struct Contents {
    int64_t size = -1;
    std::array<uint64_t, 4> lanes{};
    bool operator==(const Contents&) const = default;

    void Add(const unsigned char* bytes, size_t length) {
        constexpr uint64_t kOne = 0x9E3779B185EBCA87ULL, kTwo = 0xC2B2AE3D27D4EB4FULL;
        for (size_t at = 0; at < length; at += 32) {
            uint64_t words[4] = {};
            std::memcpy(words, bytes + at, std::min<size_t>(32, length - at));
            for (int lane = 0; lane < 4; ++lane) {
                const uint64_t mixed = lanes[lane] + words[lane] * kTwo;
                lanes[lane] = ((mixed << 31) | (mixed >> 33)) * kOne;
            }
        }
    }
};

// Sums the data file as the connection's read transaction reads it: from
// the data file alone, which no checkpoint changes while the transaction
// lasts. False when the log holds anything (the transaction may read pages
// from it) or the file cannot be read. The bytes are read through the
// connection's own file: a descriptor opened and closed beside it would
// drop the connection's locks.
bool ReadContents(Table& table, Contents& contents) {
    struct stat info;
    const std::string log = table.hostPath + "-wal";
    if (stat(log.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) || info.st_size != 0 : errno != ENOENT) return false;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(table.db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return false;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return false;
    constexpr sqlite3_int64 kChunk = 1 << 16;
    std::vector<unsigned char> chunk(kChunk);
    for (sqlite3_int64 at = 0; at < size; at += kChunk) {
        const int length = static_cast<int>(std::min(kChunk, size - at));
        if (file->pMethods->xRead(file, chunk.data(), length, at) != SQLITE_OK) return false;
        contents.Add(chunk.data(), static_cast<size_t>(length));
    }
    contents.size = size;
    return true;
}

// Runs `read` in a read transaction of the connection's own; false when
// the transaction fails or `read` does.
template <typename Read>
bool InReadTransaction(Table& table, Read read) {
    if (table.txn != Table::Txn::None || !sqlite3_get_autocommit(table.db) || !table.Exec("BEGIN")) return false;
    const bool ok = read();
    if (!table.Exec("COMMIT") && !sqlite3_get_autocommit(table.db)) {
        table.Exec("ROLLBACK");
        return false;
    }
    return ok;
}

// The scan copies of a closed connection, with what the data file held
// when they were put aside.
struct AsideCopies {
    std::string hostPath;
    Contents contents;
    std::vector<std::unique_ptr<CRDBScanCopy>> copies;

    size_t Bytes() const {
        size_t bytes = 0;
        for (const auto& copy : copies) bytes += copy->Bytes();
        return bytes;
    }
};

// Takes the scan copies of a connection about to be closed, and sums its
// data file. Every commit is moved into the data file first and the log
// emptied (what the closing would do, without waiting for any other
// connection); then, in one read transaction, the copies kept are those
// made or checked at the transaction's data version (no other connection
// committed since: where they differ from the table, they name the rows in
// their notes of rows written), and the sum is taken of what the same
// transaction reads. False when nothing is put aside.
bool PutAside(Table& table, AsideCopies& aside) {
    if (table.scanCopies.empty() || !table.db) return false;
    sqlite3_busy_timeout(table.db, 0);
    int logged = 0, moved = 0;
    const int rc = sqlite3_wal_checkpoint_v2(table.db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &moved);
    sqlite3_busy_timeout(table.db, kBusyTimeoutMs);
    int64_t version = 0;
    if (rc != SQLITE_OK || !InReadTransaction(table, [&] {
            return table.DataVersion(version) && ReadContents(table, aside.contents);
        }))
        return false;
    for (auto& copy : table.scanCopies)
        if (copy->complete && !copy->dropped && !copy->busy && copy->dataVersion == version)
            aside.copies.push_back(std::move(copy));
    table.scanCopies.clear();
    aside.hostPath = table.hostPath;
    return !aside.copies.empty();
}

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
        table->use.Release();
        if (g_gone || !table->db || !table->ready) return;
        Keeper& keeper = Get();
        // A connection that cannot be kept is closed; its scans' copies are
        // put aside.
        if (!Settle(*table)) return keeper.SetAside(*table);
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
            // So do the pages of the longest kept connections.
            held = 0;
            for (auto kept = keeper.m_idle.rbegin(); kept != keeper.m_idle.rend(); ++kept) {
                int used = 0, highest = 0;
                if (sqlite3_db_status((*kept)->db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK)
                    held += static_cast<size_t>(used);
                if (held > kPageBudget) sqlite3_db_release_memory((*kept)->db);
            }
        }
        for (auto& old : closing) Discard(std::move(old));
    }

    // Closes the kept connection of a file about to be replaced or removed,
    // without moving its log into the file: the log is the table's as well
    // (should the file stay after all), and moving it would wait for the
    // disk.
    void Forget(const std::string& hostPath) {
        std::vector<std::unique_ptr<Table>> closing;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            closing = Remove(hostPath);
            m_aside.remove_if([&](const AsideCopies& aside) { return aside.hostPath == hostPath; });
        }
        for (auto& old : closing) Discard(std::move(old), true);
    }

    // Closes every kept connection.
    void Clear() {
        std::list<std::unique_ptr<Table>> closing;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            closing.swap(m_idle);
        }
        for (auto& old : closing) Discard(std::move(old));
    }

    // Puts the scans' copies of a connection about to be closed aside.
    void SetAside(Table& table) {
        AsideCopies aside;
        if (!PutAside(table, aside)) return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_aside.remove_if([&](const AsideCopies& kept) { return kept.hostPath == aside.hostPath; });
        m_aside.push_back(std::move(aside));
        // The copies put aside longest go beyond the budget.
        size_t held = 0;
        for (auto kept = m_aside.rbegin(); kept != m_aside.rend(); ++kept) {
            held += kept->Bytes();
            if (held > kCopyBudget) kept->copies.clear();
        }
        m_aside.remove_if([](const AsideCopies& kept) { return kept.copies.empty(); });
        while (m_aside.size() > kMaxKept) m_aside.pop_front();
    }

    // Gives a connection just opened the copies put aside for its file,
    // when its read transaction finds the log empty and the data file
    // holding the same bytes as when they were put aside. The copies are
    // taken at that transaction's data version: a commit of another
    // connection after it drops them at the next scan.
    void TakeAside(Table& table) {
        AsideCopies aside;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto found = std::find_if(m_aside.begin(), m_aside.end(),
                                      [&](const AsideCopies& kept) { return kept.hostPath == table.hostPath; });
            if (found == m_aside.end()) return;
            aside = std::move(*found);
            m_aside.erase(found);
        }
        int64_t version = 0;
        Contents now;
        if (!InReadTransaction(table, [&] {
                return table.DataVersion(version) && ReadContents(table, now) && now == aside.contents;
            }))
            return;
        for (auto& copy : aside.copies) {
            copy->dataVersion = version;
            table.scanCopies.push_back(std::move(copy));
        }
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
    // connection keeps its pages (at most its cache's 8 MB; the kept
    // connections' pages together stay under 32 MB, see Release), which the
    // next run that writes or seeks scattered rows finds again (SQLite drops
    // them when another connection wrote since), and its scans' copies.
    // False when the table cannot be kept.
    static bool Settle(Table& table) {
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
    static void Discard(std::unique_ptr<Table> table, bool leaveLog = false) {
        if (table->owner != getpid()) return LeaveToParent(std::move(table));
        table->Shut(leaveLog || !table->FilesUnchanged());
    }

    static constexpr size_t kMaxKept = 48;
    static constexpr size_t kCopyBudget = size_t{64} << 20;
    static constexpr size_t kPageBudget = size_t{32} << 20;
    static Keeper g_keeper;
    static inline std::atomic<bool> g_gone{false};
    std::mutex m_lock;
    std::list<std::unique_ptr<Table>> m_idle;  // the longest kept first
    std::list<AsideCopies> m_aside;             // the longest kept first
};

Keeper Keeper::g_keeper;

}  // namespace

std::unique_ptr<Table> TakeKept(const std::string& hostPath, const FileMark& dat, const FileMark& idx) {
    return Keeper::Get().Take(hostPath, dat, idx);
}

void ForgetKept(const std::string& datHost) { Keeper::Get().Forget(datHost); }

std::shared_ptr<Table> Share(std::unique_ptr<Table> table) {
    return std::shared_ptr<Table>(table.release(), &Keeper::Release);
}

void TakeAsideCopies(Table& table) { Keeper::Get().TakeAside(table); }

}  // namespace qsdb
