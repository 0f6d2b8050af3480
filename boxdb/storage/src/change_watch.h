// Telling, without a system call per read, whether a file the host layer
// holds open may have been changed by another writer: any process, through
// this layer or not.
//
// The kernel reports every change to a watched file (inotify) and raises
// SIGIO at the thread that watched it before the writer's call returns;
// the handler only counts. A reader on that thread compares the count with
// the one it last saw (one memory load) and, when it moved, asks which
// files changed. Whatever this cannot promise (no inotify or /proc, SIGIO
// already handled or blocked by the program, another thread, a forked
// child) is not watched: the caller then looks at the file itself.
#pragma once

#include <cstdint>

namespace boxdb::watch {

// The calling thread, by a number no other thread of this process is given
// while it lives (a `pthread_t`, and in the end a kernel id, of a thread
// that ended is handed to a new one).
uint64_t Thread();
// A watch of the file open as `fd` for the calling thread: its id, or -1
// when the file is not watched.
int Add(int fd);
// The watch is no longer used by any open file.
void Remove(int id);
// Whether a file watched as `id` from the thread `owner` (a Thread()) is
// watched for the calling thread.
bool Covers(int id, uint64_t owner);
// Whether anything was reported since the last Drain.
bool Pending();
// Takes every report: `changed(id)` for each file reported changed,
// `changed(-1)` when reports were lost (every file may have changed),
// `lost(id)` for a watch the kernel dropped (the file is gone).
void Drain(void (*changed)(int id), void (*lost)(int id));

}  // namespace boxdb::watch
