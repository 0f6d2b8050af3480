// The pages held of an open file (see page_cache.h for what they keep true).
#include "page_cache.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace boxdb {

// Serves reads of a file from whole pages held in memory, each page number having one possible
// slot, its value modulo kPages. Read goes through Hold, which fills the slot with preadv when
// needed, and copies from one page at most, so a caller loops for more. Writes and size changes
// must be reported through Wrote and Cut, or the pages given up with Forget, or later reads give
// old bytes. short_ names the held page that stops before kPage because the file ends there; Grown
// and Drop keep it true.
ssize_t PageCache::Read(int fd, off_t at, uint8_t* out, size_t size) {
    const off_t number = at / static_cast<off_t>(kPage);
    const size_t in = static_cast<size_t>(at - number * static_cast<off_t>(kPage));
    size = std::min(size, kPage - in);
    Page* page = Hold(fd, number);
    if (!page) {
        ssize_t n;
        do {
            n = pread(fd, out, size, at);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    // Hold gives back a page without the wanted number when the read failed; errno is still the
    // one preadv set.
    if (page->number != number) return -1;
    if (in >= page->length) return 0;
    const size_t k = std::min(size, page->length - in);
    std::memcpy(out, page->bytes + in, k);
    return static_cast<ssize_t>(k);
}

void PageCache::Wrote(off_t at, const uint8_t* data, size_t size) {
    if (!table_ || size == 0) return;
    const off_t end = at + static_cast<off_t>(size);
    for (off_t n = at / static_cast<off_t>(kPage); n * static_cast<off_t>(kPage) < end; ++n) {
        Page& page = table_[static_cast<size_t>(n) % kPages];
        if (page.number != n) continue;
        const off_t base = n * static_cast<off_t>(kPage);
        const off_t from = std::max(at, base);
        const off_t to = std::min(end, base + static_cast<off_t>(kPage));
        if (from > base + static_cast<off_t>(page.length)) {
            Drop(page);   // a gap the page does not hold
            continue;
        }
        std::memcpy(page.bytes + (from - base), data + (from - at), static_cast<size_t>(to - from));
        page.length = std::max(page.length, static_cast<size_t>(to - base));
    }
    Grown(end);
}

void PageCache::Cut(off_t size) {
    if (!table_) return;
    Grown(size);
    for (size_t i = 0; i < kPages; ++i) {
        Page& page = table_[i];
        // A page that ends exactly at size stays, since its bytes are still right.
        if (page.number >= 0 && End(page) > size) Drop(page);
    }
}

void PageCache::Forget() {
    if (!table_) return;
    // The buffers stay for reuse; Clear is what frees them.
    for (size_t i = 0; i < kPages; ++i) Drop(table_[i]);
}

void PageCache::Clear() {
    if (!table_) return;
    for (size_t i = 0; i < kPages; ++i) std::free(table_[i].bytes);
    std::free(table_);
    table_ = nullptr;
    short_ = -1;
}

void PageCache::Drop(Page& page) {
    if (page.number == short_) short_ = -1;
    page.number = -1;
}

void PageCache::Grown(off_t end) {
    if (short_ < 0) return;
    Page& page = table_[static_cast<size_t>(short_) % kPages];
    // A page filled up meanwhile is an ordinary page and stays; one still short now lies before
    // the new end and no longer holds all its bytes.
    if (page.number != short_ || page.length == kPage) short_ = -1;
    else if (End(page) < end) Drop(page);
}

PageCache::Page* PageCache::Hold(int fd, off_t number) {
    if (!table_) {
        if (!AllocAllowed(kPages * sizeof(Page))) return nullptr;
        table_ = static_cast<Page*>(std::calloc(kPages, sizeof(Page)));
        if (!table_) return nullptr;
        // calloc leaves 0, which is a real page number, so each slot is marked as holding none.
        for (size_t i = 0; i < kPages; ++i) table_[i].number = -1;
    }
    Page& page = table_[static_cast<size_t>(number) % kPages];
    if (page.number == number) return &page;
    // Read on from a page held just before (the file read in order): the
    // pages after it come with it, in one call, up to the first one held
    // or that cannot be had.
    const Page& before = table_[static_cast<size_t>(number + kPages - 1) % kPages];
    const size_t wanted = number > 0 && before.number == number - 1 ? kRun : 1;
    iovec parts[kRun];
    size_t run = 0;
    for (; run < wanted; ++run) {
        Page& p = table_[static_cast<size_t>(number + static_cast<off_t>(run)) % kPages];
        if (run > 0 && p.number == number + static_cast<off_t>(run)) break;
        if (!p.bytes) {
            if (!AllocAllowed(kPage)) break;
            p.bytes = static_cast<uint8_t*>(std::malloc(kPage));
            if (!p.bytes) break;
        }
        // preadv may write over this buffer, so the old page must stop counting as held before the
        // call.
        Drop(p);
        parts[run] = {p.bytes, kPage};
    }
    if (run == 0) return nullptr;
    ssize_t n;
    do {
        n = preadv(fd, parts, static_cast<int>(run), number * static_cast<off_t>(kPage));
    } while (n < 0 && errno == EINTR);
    // This slot was dropped above, so its number is -1 and Read sees the failure.
    if (n < 0) return &page;
    if (n == 0) return nullptr;   // beyond the end: nothing to hold
    for (size_t i = 0; i < run && static_cast<size_t>(n) > i * kPage; ++i) {
        Page& p = table_[static_cast<size_t>(number + static_cast<off_t>(i)) % kPages];
        p.number = number + static_cast<off_t>(i);
        // When two and a half pages were read, the first two are full and the third gets half of
        // kPage; slots further on stay dropped.
        p.length = std::min(kPage, static_cast<size_t>(n) - i * kPage);
        if (p.length < kPage) {
            // The file ends here; a page held as its end before no longer is.
            if (short_ >= 0 && short_ != p.number) Drop(table_[static_cast<size_t>(short_) % kPages]);
            short_ = p.number;
        }
    }
    return &page;
}

}  // namespace boxdb
