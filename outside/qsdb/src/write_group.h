// Write groups: from a CRDBWriteGroup's making to its end, the reads and
// writes of this thread on each table share one transaction.
//
// Invariants: a table joins the group at its first read or write after the
// group began or after a commit point (Join); what waits for a commit
// (AfterCommit) runs only after a commit in which every table succeeded,
// and never after a failed one; the tables commit in the order they joined,
// and a failed commit undoes the writes of every table after it (see
// CommitGroup).
#pragma once

namespace qsdb {

struct Table;

// Brings the table into this thread's write group, if one is open: a read
// starts a transaction, a write makes it a writing one. False when the
// storage refuses.
bool Join(Table& table, bool write);

}  // namespace qsdb
