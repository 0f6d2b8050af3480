// The pages held of an open file: reads that span pages, a file that grows
// beside the pages held of its old end, and pages that cannot be held.
#include <fcntl.h>
#include <unistd.h>

#include "../src/page_cache.h"
#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

constexpr size_t kPage = PageCache::kPage;

// An open file of `bytes` in a fresh folder, with a second descriptor for
// another writer.
struct File {
    explicit File(const Bytes& bytes) {
        path = qs::test::MakeTempDir("pages") + "/f.bin";
        Put(bytes);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~File() {
        close(fd);
        close(other);
    }
    // Rewrites the file whole through the other descriptor.
    void Put(const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Now() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path;
    int fd = -1, other = -1;
};

// Reads `size` bytes at `at` through the pages, page by page as the host
// layer does, up to the end of the file.
Bytes ReadAll(PageCache& pages, int fd, off_t at, size_t size) {
    Bytes out(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pages.Read(fd, at + static_cast<off_t>(done), out.data() + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

Bytes Part(const Bytes& bytes, size_t at, size_t size) {
    if (at >= bytes.size()) return {};
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + size)));
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

// A read gives what the file holds, one page at a time, and nothing at or
// past the end; writes made through this process reach the pages held, a
// change by another writer shows once the pages are let go.
TEST(PageCache, ServesTheFileAndLearnsOfChanges) {
    const Bytes bytes = Pattern(3 * kPage + 900, 1);
    File file(bytes);
    PageCache pages;
    uint8_t out[8192];
    struct Read {
        off_t at;
        size_t size;
        ssize_t got;   // the bytes one call gives: never beyond its page
    };
    for (const Read r : {Read{0, 10, 10}, Read{100, 8192, kPage - 100}, Read{kPage - 1, 2, 1},
                         Read{3 * kPage + 800, 500, 100}, Read{3 * kPage + 900, 10, 0}, Read{9 * kPage, 10, 0}}) {
        EXPECT_EQ(pages.Read(file.fd, r.at, out, r.size), r.got) << r.at;
        if (r.got > 0) {
            EXPECT_EQ(Bytes(out, out + r.got), Part(bytes, static_cast<size_t>(r.at), static_cast<size_t>(r.got))) << r.at;
        }
    }
    EXPECT_EQ(ReadAll(pages, file.fd, 50, sizeof out), Part(bytes, 50, sizeof out)) << "a read over three pages";

    // Another writer changes the file: the pages held still say what it
    // was, until they are let go.
    file.Put(Pattern(bytes.size(), 9));
    EXPECT_EQ(ReadAll(pages, file.fd, 0, 100), Part(bytes, 0, 100));
    pages.Forget();
    EXPECT_EQ(ReadAll(pages, file.fd, 0, bytes.size()), file.Now());

    // Writes of this process, told to the pages: over a page boundary, and
    // onto the end page, which grows.
    const Bytes data(300, 0xEE);
    for (const off_t at : {off_t{kPage - 100}, off_t{3 * kPage + 850}}) {
        ASSERT_EQ(pwrite(file.fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
        pages.Wrote(at, data.data(), data.size());
    }
    EXPECT_EQ(ReadAll(pages, file.fd, 0, 5 * kPage), file.Now());
}

// At most one page is held short of a page, as the file's end: a file that
// grows, through this process or another writer, is never read as ending
// where it ended before.
TEST(PageCache, AFileThatGrowsIsNotReadAsEndingAtItsOldEnd) {
    struct Growth {
        const char* what;
        off_t at;         // where the file is written (40 bytes), or cut to with `cut`
        bool told;        // this process's write or cut, told to the pages
        bool cut;
    };
    const Growth growths[] = {
        {"a write past the end, told", 3 * kPage + 100, true, false},
        {"a write into the end page that runs past it, told", kPage + 800, true, false},
        {"a cut that extends the file, told", 5 * kPage, true, true},
        {"another writer, read beyond the old end first", 3 * kPage + 100, false, false},
    };
    for (const Growth& g : growths) {
        SCOPED_TRACE(g.what);
        File file(Pattern(kPage + 900, 1));   // a full page, then 900 bytes
        PageCache pages;
        EXPECT_EQ(ReadAll(pages, file.fd, kPage + 800, 200).size(), 100u) << "the short end page held";
        EXPECT_EQ(ReadAll(pages, file.fd, 2 * kPage, 10).size(), 0u) << "past the end";
        const Bytes data(40, 0xEE);
        if (g.cut) {
            ASSERT_EQ(ftruncate(g.told ? file.fd : file.other, g.at), 0);
            if (g.told) pages.Cut(g.at);
        } else {
            ASSERT_EQ(pwrite(g.told ? file.fd : file.other, data.data(), data.size(), g.at), 40);
            if (g.told) pages.Wrote(g.at, data.data(), data.size());
        }
        if (!g.told) {
            // Another writer grew the file: the page read past the end
            // before is read now, and so is the new end page, which makes
            // the old one no longer the end.
            for (const off_t at : {off_t{2 * kPage}, off_t{3 * kPage}}) {
                EXPECT_EQ(ReadAll(pages, file.fd, at, kPage), Part(file.Now(), static_cast<size_t>(at), kPage)) << at;
            }
        }
        const Bytes now = file.Now();
        EXPECT_EQ(ReadAll(pages, file.fd, 0, now.size() + 100), now);
    }
}

// A page that cannot be held (the engine's memory limit is reached) is read
// straight from the file: a read over many pages still gives the file's
// bytes, and what another writer changed shows at once.
TEST(PageCache, APageThatCannotBeHeldIsReadStraightFromTheFile) {
    const Bytes bytes = Pattern(6 * kPage + 100, 3);
    struct Limit {
        const char* what;
        bool holdFirst;   // the first page is held before the limit
    };
    for (const Limit l : {Limit{"nothing held", false}, Limit{"one page held, the others not", true}}) {
        SCOPED_TRACE(l.what);
        File file(bytes);
        PageCache pages;
        if (l.holdFirst) {
            EXPECT_EQ(ReadAll(pages, file.fd, 0, 10), Part(bytes, 0, 10));
        }
        DtmTestFailAllocAbove(1024);
        EXPECT_EQ(ReadAll(pages, file.fd, 100, bytes.size()), Part(bytes, 100, bytes.size()));
        const Bytes changed = Pattern(bytes.size(), 8);
        file.Put(changed);
        EXPECT_EQ(ReadAll(pages, file.fd, kPage, 5 * kPage), Part(changed, kPage, 5 * kPage));
        DtmTestFailAllocAbove(0);
    }
}

// A file read in order is read many pages at a call: the pages ahead are
// held from then on (another writer's change shows once they are let go),
// a run stops at a page already held, and the file's end met inside a run
// is held as its end page until the file is seen to grow past it.
TEST(PageCache, AFileReadInOrderIsReadManyPagesAtACall) {
    const Bytes bytes = Pattern(40 * kPage + 300, 5);
    struct Case {
        const char* what;
        off_t heldFirst;   // a page held before the read in order, or -1
    };
    for (const Case c : {Case{"nothing held before", -1}, Case{"page 3 held before", 3}, Case{"page 20 held before", 20}}) {
        SCOPED_TRACE(c.what);
        File file(bytes);
        PageCache pages;
        if (c.heldFirst >= 0) {
            EXPECT_EQ(ReadAll(pages, file.fd, c.heldFirst * kPage, 10), Part(bytes, c.heldFirst * kPage, 10));
        }
        EXPECT_EQ(ReadAll(pages, file.fd, 0, 2 * kPage), Part(bytes, 0, 2 * kPage));
        const Bytes changed = Pattern(bytes.size(), 6);
        file.Put(changed);
        // Page 5 came with page 1 unless the run stopped at page 3.
        EXPECT_EQ(ReadAll(pages, file.fd, 5 * kPage, kPage), Part(c.heldFirst == 3 ? changed : bytes, 5 * kPage, kPage));
        pages.Forget();
        EXPECT_EQ(ReadAll(pages, file.fd, 0, bytes.size() + kPage), changed);

        // Another writer grows the file: the read past the old end reads on.
        Bytes grown = changed;
        grown.resize(grown.size() + 5000, 0xAB);
        file.Put(grown);
        EXPECT_EQ(ReadAll(pages, file.fd, 40 * kPage + 200, 6000), Part(changed, 40 * kPage + 200, 6000)) << "held end page";
        EXPECT_EQ(ReadAll(pages, file.fd, 41 * kPage, 6000), Part(grown, 41 * kPage, 6000));
        EXPECT_EQ(ReadAll(pages, file.fd, 40 * kPage + 200, 6000), Part(grown, 40 * kPage + 200, 6000)) << "no longer the end";
    }
}

}  // namespace
