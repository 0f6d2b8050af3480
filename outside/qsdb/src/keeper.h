// Kept connections: when every cursor has closed a table, its connection
// is put aside for the next opening of the same files, with a mark of each
// file (which file, its size and times).
//
// Invariant: a kept connection is taken again only while both files carry
// the marks it was put aside with; the table layer forgets it (ForgetKept)
// before it replaces or removes the files itself, and a connection whose
// files changed behind it is closed without moving its log into them. A
// kept connection holds no table in use (see use_lock.h) and stays when
// the process is done with its tables: another process's copy over its
// table goes into the open files through SQLite (see table_copy.cpp), and
// the connection reads what that copy committed.
//
// A connection that cannot be kept is closed, but the copies its scans
// made (see scan_copy.h) are put aside with a sum of the data file's
// bytes, taken in a read transaction with an empty log at the copies' own
// data version. A
// connection opened later on the same file takes them only when, in a read
// transaction of its own, the log is still empty and the data file holds
// the very same bytes: the table then holds what it held when they were put
// aside, whoever opened, wrote or replaced it meanwhile and however quickly.
// File times are not trusted for this.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qsdb {

struct Table;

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

// Marks the regular file a host path names; false when there is none.
bool MarkFile(const std::string& hostPath, FileMark& mark);

// The kept connection of the file, if its files (as they are now: dat and
// idx) are those it was put aside with.
std::unique_ptr<Table> TakeKept(const std::string& hostPath, const FileMark& dat, const FileMark& idx);

// Closes the kept connection of a file about to be replaced or removed.
void ForgetKept(const std::string& datHost);

// Gives a connection just opened the scan copies put aside for its file,
// when the file provably holds what it held then (see above).
void TakeAsideCopies(Table& table);

// Shares a table among its cursors; when the last lets go, the connection
// is kept (or closed).
std::shared_ptr<Table> Share(std::unique_ptr<Table> table);

}  // namespace qsdb
