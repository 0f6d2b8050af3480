// Whether a table is in use (see use_lock.h).

#include "use_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace qsdb {

bool UseLock::Share(const std::string& idxHost, int waitMs) { return Take(idxHost, false, waitMs); }

bool UseLock::Exclude(const std::string& idxHost, int waitMs) { return Take(idxHost, true, waitMs); }

bool UseLock::Take(const std::string& idxHost, bool exclusive, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // A child's copy of the descriptor shares the parent's open file description, so a lock
        // set through it would change the parent's own lock.
        if (m_fd >= 0 && m_owner != getpid()) return false;
        if (m_fd < 0) {
            // A write lock needs a descriptor open for writing. One opened here by Share is
            // read-only, so Close has to come before Exclude on the same object.
            m_fd = open(idxHost.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
            if (m_fd < 0) return false;
            m_owner = getpid();
        }
        // Zeroed, l_start and l_len cover the whole file, and l_pid is 0 as F_OFD_SETLK demands.
        struct flock lock{};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(m_fd, F_OFD_SETLK, &lock) == 0) {
            m_locked = true;
            // The lock holds only on the file the path still names: one
            // replaced meanwhile is let go of and the new one taken.
            struct stat held, named;
            if (fstat(m_fd, &held) == 0 && stat(idxHost.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return true;
            // Closing drops the lock on the replaced file; the next round opens the path anew.
            Close();
            continue;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        // Tested after the attempt, so a waitMs of 0 still makes one try.
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UseLock::Release() {
    if (!m_locked || m_fd < 0 || m_owner != getpid()) return;
    struct flock lock{};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(m_fd, F_OFD_SETLK, &lock);
    m_locked = false;
}

void UseLock::Close() {
    if (m_fd < 0 || m_owner != getpid()) return;
    close(m_fd);
    m_fd = -1;
    m_locked = false;
}

}  // namespace qsdb
