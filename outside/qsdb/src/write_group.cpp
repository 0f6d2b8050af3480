// Write groups and their commits (see write_group.h).

#include "write_group.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qsdb/database.h"
#include "table.h"

namespace qsdb {

namespace {

// The write group of this thread: the tables holding a transaction, and
// what waits for their commit.
struct WriteGroup {
    int depth = 0;
    std::vector<std::weak_ptr<Table>> tables;
    std::vector<std::function<void()>> afterCommit;
};
thread_local WriteGroup g_group;

}  // namespace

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

namespace {

// Commits every table the group wrote to (at its end, every table of the
// group: a commit point leaves the reading ones as they are, unless their
// file was written through another connection); what waits for the commit
// runs when all of them succeeded. False when a commit failed: that table's
// writes since the last commit are undone, and so are those of every table
// after it, which is not committed at all.
//
// The order of the commits is a rule callers rely on: the tables commit one
// after another in the order they joined the group (a reading table kept
// over a commit point keeps its place ahead of those that joined after it),
// and a process killed between two commits keeps the earlier ones. So a row
// written into a table that joined later is never stored without the rows of
// the tables that joined before it. The engine does not lean on this order
// alone: where a change in one table is true only once a change in another
// is stored (its in-flight mark and the status rows the mark covers), it
// puts a commit point between them (engine/README.md, "A group's tables
// commit one after another"). The order is kept all the same, so that a
// kill between two commits always leaves the earlier joiners' rows; `tables`
// is therefore a list in joining order, never a set or a map.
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
        if (ok && table->Exec("COMMIT")) {
            table->txn = Table::Txn::None;
            continue;
        }
        if (const PFNQSLOG log = g_pfnLog; ok && g_bEnableLog && log)
            log(1, "CRDataBase : cannot commit - %s : %s\n", table->path.c_str(), table->Error());
        // The table that failed, and every table after it: their writes are
        // undone, never committed without the earlier joiners' rows.
        table->Exec("ROLLBACK");
        table->txn = Table::Txn::None;
        ++table->generation;
        table->Undone();
        ok = false;
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(g_group.afterCommit);
    if (ok)
        for (const auto& action : waiting) action();
    return ok;
}

}  // namespace

}  // namespace qsdb

using qsdb::CommitGroup;
using qsdb::Fail;
using qsdb::g_group;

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
