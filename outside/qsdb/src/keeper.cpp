// Kept connections and their file marks (see keeper.h).

#include "keeper.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace

std::unique_ptr<Table> TakeKept(const std::string& hostPath, const FileMark& dat, const FileMark& idx) {
    return Keeper::Get().Take(hostPath, dat, idx);
}

void ForgetKept(const std::string& datHost) { Keeper::Get().Forget(datHost); }

std::shared_ptr<Table> Share(std::unique_ptr<Table> table) {
    return std::shared_ptr<Table>(table.release(), &Keeper::Release);
}

void ClearKept() { Keeper::Get().Clear(); }

}  // namespace qsdb
