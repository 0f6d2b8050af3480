// Whether a table is in use: while a table has cursors (in any process),
// its connection holds a shared lock on the table's ".idx" file; a copy
// over the table takes the exclusive lock first, so a table in use is
// never copied over, while a connection kept for the next opening (which
// lets go of the lock) never stands in a copy's way.
//
// Invariants: the locks are open-file-description locks, so they stand
// against other descriptors of the same process too, and no descriptor
// opened and closed beside them drops them; a lock is taken only on the
// file the path names at that moment (a file replaced meanwhile is left
// and the new one taken); a descriptor inherited through fork() belongs to
// the parent and is never let go of or closed in the child.
#pragma once

#include <sys/types.h>

#include <string>

namespace qsdb {

class UseLock {
public:
    UseLock() = default;
    ~UseLock() { Close(); }
    UseLock(const UseLock&) = delete;
    UseLock& operator=(const UseLock&) = delete;

    // Takes the shared lock on the file the path names (opened when it is
    // not yet, or no longer the one the path names), waiting up to waitMs
    // for a copy to end. False when the file cannot be opened or the wait
    // ends first.
    bool Share(const std::string& idxHost, int waitMs);
    // Takes the exclusive lock, waiting up to waitMs for the tables' other
    // users to let go. False also when there is no such file.
    bool Exclude(const std::string& idxHost, int waitMs);
    // Lets go of the lock; the file stays open for the next Share.
    void Release();
    // Lets go and closes the file.
    void Close();

private:
    bool Take(const std::string& idxHost, bool exclusive, int waitMs);

    int m_fd = -1;
    pid_t m_owner = 0;   // the process that opened m_fd
    bool m_locked = false;
};

}  // namespace qsdb
