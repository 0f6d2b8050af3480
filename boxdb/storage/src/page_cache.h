// The pages of one open file held in memory, so that the box engine's many
// small reads cost no system call each.
//
// Invariants:
// - A held page holds what the file had there when it was read, with its
//   true length: less than a page only at the file's end, and at most one
//   page is that short, so that a file that grows is never read as ending
//   there. A read at or past the end holds nothing.
// - The owner tells the cache of every change made through this process
//   (Wrote, Cut) and of a change made by anyone else (Forget): a held page
//   is never served older than the file.
// - Pages come from the engine's allocator, within its low-memory limit
//   (AllocAllowed) and without throwing; a page that cannot be had is read
//   straight from the file instead, so reads work, only slower, when memory
//   is short.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace boxdb {

// Whether the engine may allocate `bytes` now (its low-memory limit, a test
// hook of the host layer).
bool AllocAllowed(size_t bytes);

class PageCache {
public:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kPages = 4096;   // at most 16 MB, by page number modulo kPages
    static constexpr size_t kRun = 16;       // pages read in one call when the file is read in order

    PageCache() = default;
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;
    ~PageCache() { Clear(); }

    // Copies up to `size` bytes of the file at `at`, all from the one page
    // they fall in: the bytes copied (0 at the end of the file), or -1 when
    // the file cannot be read.
    ssize_t Read(int fd, off_t at, uint8_t* out, size_t size);

    // Bytes written to the file at `at`: the pages held there learn them.
    void Wrote(off_t at, const uint8_t* data, size_t size);

    // The file now ends at `size`: what lies beyond is let go, and a short
    // page before a longer end no longer tells where the file ends.
    void Cut(off_t size);

    // Everything held is let go (the file was changed by someone else).
    void Forget();

    // Everything held is let go and its memory given back.
    void Clear();

private:
    struct Page {
        off_t number;   // -1: holds nothing
        size_t length;
        uint8_t* bytes;
    };

    static off_t End(const Page& page) { return page.number * static_cast<off_t>(kPage) + static_cast<off_t>(page.length); }

    void Drop(Page& page);

    // The file reaches at least `end`: a short page that ends before it is
    // let go.
    void Grown(off_t end);

    // The page of the given number, read when it is not held; null when it
    // cannot be held (no memory for it), a page of number -1 when the read
    // failed.
    Page* Hold(int fd, off_t number);

    Page* table_ = nullptr;
    off_t short_ = -1;   // the page held that ends short of a page, if any
};

}  // namespace boxdb
