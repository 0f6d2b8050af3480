// The engine's host layer and open-file table: modes, slots, positions,
// result codes, the Shift-JIS pair tests, names kept under the base path,
// shared opens, moves inside a file, temporary and reserved names, and the
// pages held of open files kept true to the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

TEST(Host, OpenModesSlotsAndPositions) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "a.bin", Bytes(200, 7));
    struct Mode {
        uint8_t mode;
        bool opens;
    };
    for (const Mode m : {Mode{1, true}, Mode{2, true}, Mode{3, true}, Mode{0x43, true}, Mode{0x83, true}, Mode{0x04, false}, Mode{0, false}}) {
        const uint32_t slot = FileOpen("a.bin", m.mode);
        EXPECT_EQ(slot >= 1 && slot <= 9, m.opens) << int(m.mode);
        if (m.opens) EXPECT_EQ(FileClose(slot), 0u);
        else EXPECT_EQ(slot, kHostBadParameter);
    }
    // Nine slots; the tenth open fails and leaves nothing open.
    std::vector<uint32_t> slots;
    for (int i = 0; i < 9; ++i) slots.push_back(FileOpen("a.bin", 1));
    EXPECT_EQ(FileOpen("a.bin", 1), kHostNotFound);
    for (uint32_t s : slots) EXPECT_EQ(FileClose(s), 0u);
    // Origin 3 is refused without moving.
    const uint32_t slot = FileOpen("a.bin   ", 3);   // trailing blanks are not part of the name
    ASSERT_LE(slot, 9u);
    EXPECT_EQ(FileMovePtr(slot, 0, 50), 0u);
    EXPECT_EQ(FileMovePtr(slot, 3, 10), kHostBadParameter);
    uint8_t info[10];
    ASSERT_EQ(FileGetInfo(slot, 0, info, sizeof info), 0u);
    EXPECT_EQ(info[0] | (info[1] << 8), 200);
    EXPECT_EQ(info[4], 50);
    EXPECT_EQ(info[8], 0x83);
    EXPECT_EQ(FileGetInfo(slot, 7, info, sizeof info), kHostBadParameter);
    EXPECT_EQ(FileClose(slot), 0u);
    EXPECT_EQ(FileGetInfo(slot, 0, info, sizeof info), kHostNotFound);
}

TEST(Host, NamesStayUnderTheBasePath) {
    const std::string dir = UseFreshBase();
    WriteFile(dir + "/..", "outside.bin", Bytes(10, 1));
    for (const char* name : {"../outside.bin", "..\\outside.bin", "sub/../../outside.bin", "/etc/passwd", "\\etc\\passwd", "C:\\x", "z:x"}) {
        EXPECT_EQ(FileOpen(name, 1), kHostNotFound) << name;
        EXPECT_EQ(FileCreate(name, 3), kHostCannotCreate) << name;
        EXPECT_EQ(FileDelete(name), kHostNotFound) << name;
    }
    EXPECT_EQ(ReadFile(dir + "/..", "outside.bin").size(), 10u);
    // A base path longer than 259 characters is not used at all.
    DtmSetBasePath(std::string(300, 'x').c_str());
    EXPECT_EQ(FileOpen("a", 1), kHostNotFound);
    UseFreshBase();
    // An exact-name search finds a file at index 0 only.
    const std::string base = UseFreshBase();
    WriteFile(base, "F0:????????.BOX", Bytes(4, 0));
    DtmFindContext context{0, 0};
    char found[300];
    EXPECT_EQ(FileSearch("F0:????????.BOX", &context, found, sizeof found), 0u);
    context.index = 1;
    EXPECT_EQ(FileSearch("F0:????????.BOX", &context, found, sizeof found), kHostNotFound);
}

TEST(Host, CodesPairsAndParameters) {
    struct Map {
        uint32_t host;
        DtmCode code;
    };
    for (const Map m : {Map{0, 0}, Map{0xEEFC0002, 0x40}, Map{0xEEFC000A, 0x40}, Map{0xEEFC000C, 0x44}, Map{0xEEFC00FE, 0xFE},
                        Map{0xEEFC0004, 0x47}, Map{0xEEFC0001, 0x47}}) {
        EXPECT_EQ(DtmMapFileError(m.host), m.code) << std::hex << m.host;
    }
    struct Pair {
        uint8_t first, second;
        int search, sort;
    };
    for (const Pair p : {Pair{0x82, 0xA0, 1, 1}, Pair{0xB6, 0xDE, 0, 1}, Pair{0xB1, 0xDE, 0, 0}, Pair{0xCA, 0xDF, 0, 1},
                         Pair{0xB6, 0xDF, 0, 0}, Pair{0xFB, 0x20, 1, 1}, Pair{0xFF, 0x40, 0, 0}, Pair{0x81, 0x7F, 0, 0},
                         Pair{0x41, 0x42, 0, 0}, Pair{0xE0, 0xFC, 1, 1}}) {
        const uint16_t pair = static_cast<uint16_t>(p.first | (p.second << 8));
        EXPECT_EQ(DtmSearchCharPair(pair), p.search) << std::hex << pair;
        EXPECT_EQ(DtmSortCharPair(pair), p.sort) << std::hex << pair;
    }
    EXPECT_EQ(DtmGetHostParam(kAbortKey), 0u);
    EXPECT_EQ(DtmGetHostParam(0x12345678), 0u);
    EXPECT_EQ(DtmHostStatus(), 5);
    EXPECT_EQ(FileCountChars("ab\x82\xA0\x8E\xB1", 10), 5u);
    void* p = DtmMemAlloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
    EXPECT_EQ(DtmHandleOf(p) != nullptr, true);
    DtmMemFree(p);
    DtmMemFree(nullptr);
}

TEST(Host, NameComparisons) {
    struct Case {
        const char* a;
        const char* b;
        int n, noCase, match83;
    };
    const Case cases[] = {
        {"ADDRESS.BOX", "address.box", 12, 0, 0},
        {"ABC", "ABCD", 10, 0, 0},       // the comparison stops at the shorter name's end
        {"abd", "ABC", 10, 1, 0},
        {"SCHED", "SCHEE", 10, -1, 0},
        {"A", "B", 0, 0, 1},
        {"SCHED   .BOX", "SCHED.BOX", 12, -1, 1},
        {"SCHED.BOXX", "SCHED.BOXY", 12, -1, 1},   // three places after the dot
        {"SCHED.BOX", "SCHEE.BOX", 12, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(DtmNameCompareNoCase(c.a, c.b, c.n), c.noCase);
        EXPECT_EQ(DtmNameMatch83(c.a, c.b, c.n), c.match83);
    }
}

TEST(OpenFiles, SharedSlotsModesAndSizes) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "data.bin", Bytes(200, 9));
    const int a = DtmFileOpen("data.bin", 3);
    const int b = DtmFileOpen("da ta.bin", 3);
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(DtmFileClose(a), 0);
    EXPECT_EQ(DtmFileGetSize(b), 200u);   // still open
    EXPECT_EQ(DtmFileDelete("data.bin"), dtm::kNotWritable);
    uint32_t count = 0;
    EXPECT_EQ(DtmFileWriteAt(b, 100, nullptr, &count), 0);   // a zero-count write sets the size
    EXPECT_EQ(DtmFileGetSize(b), 100u);
    EXPECT_EQ(DtmFileDeleteRange(b, 90, 10), dtm::kDamaged);   // reaches the end
    EXPECT_EQ(DtmFileDeleteRange(b, 89, 10), 0);
    EXPECT_EQ(DtmFileGetSize(b), 90u);
    EXPECT_EQ(DtmFileClose(b), 0);
    EXPECT_EQ(DtmFileClose(b), dtm::kCannotOpen);
    EXPECT_EQ(DtmFileClose(300), dtm::kCannotOpen);

    // A read-only file opens read-only under a read-write request.
    WriteFile(dir, "ro.bin", Bytes(10, 1));
    chmod((dir + "/ro.bin").c_str(), 0444);
    const int ro = DtmFileOpen("ro.bin", 3);
    ASSERT_GE(ro, 0);
    if (geteuid() != 0) {
        EXPECT_EQ(DtmFileGetMode(ro), 1);
        uint32_t n = 1;
        EXPECT_EQ(DtmFileWriteAt(ro, 0, "x", &n), dtm::kDamaged);
        EXPECT_EQ(DtmFileSetSize(ro, 2), dtm::kNotWritable);
    }
    EXPECT_EQ(DtmFileClose(ro), 0);
}

TEST(OpenFiles, MovesCopiesAndGaps) {
    const std::string dir = UseFreshBase();
    Bytes data(1100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    for (size_t limit : {size_t{0}, size_t{512}}) {
        SCOPED_TRACE(limit);
        WriteFile(dir, "m.bin", data);
        DtmTestFailAllocAbove(limit);   // 512: piece by piece through the smallest buffer
        const int slot = DtmFileOpen("m.bin", 3);
        const uint8_t fill[3] = {0xA1, 0xA2, 0xA3};
        EXPECT_EQ(DtmFileMoveBlock(slot, 0, 100, 1000, fill, 3), 0);
        EXPECT_EQ(DtmFileMoveBlock(slot, 50, 2, 10, nullptr, 0), 0);
        EXPECT_EQ(DtmFileMoveBlock(slot, 10, 20, 5, fill, 30), dtm::kDamaged);   // the fill would start before 0
        DtmFileClose(slot);
        DtmTestFailAllocAbove(0);
        const Bytes moved = ReadFile(dir, "m.bin");
        ASSERT_EQ(moved.size(), 1100u);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, moved.begin() + 100));
        EXPECT_EQ(Bytes(moved.begin() + 97, moved.begin() + 100), Bytes({0xA1, 0xA2, 0xA3}));
        EXPECT_TRUE(std::equal(data.begin() + 50, data.begin() + 60, moved.begin() + 2));
    }
    // A gap opened and closed again.
    const int slot = DtmFileOpen("m.bin", 3);
    const Bytes before = ReadFile(dir, "m.bin");
    EXPECT_EQ(DtmFileInsertGap(slot, 10, 6), 0);
    EXPECT_EQ(DtmFileGetSize(slot), 1106u);
    EXPECT_EQ(DtmFileInsertGap(slot, 1106, 6), dtm::kDamaged);
    EXPECT_EQ(DtmFileDeleteRange(slot, 10, 6), 0);
    DtmFileClose(slot);
    EXPECT_EQ(ReadFile(dir, "m.bin"), before);
}

TEST(OpenFiles, TempAndReservedNames) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "F0:TMPDTMV1.000", {});
    char name[20];
    const int slot = DtmMakeTempName(name, sizeof name);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(name, "F0:TMPDTMV1.001");
    DtmFileClose(slot);

    WriteFile(dir, "F0:BOX.BOX", Bytes(4, 0));
    EXPECT_EQ(DtmReserveName("F0:BOX.BOX", 7, 178, "why"), 0);
    EXPECT_EQ(DtmReserveName("F0:BOX.BOX", 8, 178, nullptr), dtm::kExists);
    EXPECT_EQ(DtmFileOpen("F0:BOX.BOX", 1), -3);
    const int shared = DtmFileOpenShared("F0:BOX.BOX", 1);
    EXPECT_GE(shared, 0);
    uint8_t mark = 0;
    char text[8];
    EXPECT_EQ(DtmGetReservedInfo("F0:BOX.BOX", &mark, text, sizeof text), 8);
    EXPECT_EQ(mark, 178);
    EXPECT_STREQ(text, "");
    // Still open through the shared open: not deleted, reserved or not.
    EXPECT_EQ(DtmFileDelete("F0:BOX.BOX"), dtm::kNotWritable);
    DtmFileClose(shared);
    EXPECT_EQ(DtmReserveName("F0:OTHER", 1, 0, nullptr), 0);
    EXPECT_EQ(DtmReleasePrefix("F0:"), 0);
    EXPECT_EQ(DtmReservedCount(), 0u);
    EXPECT_EQ(DtmReleasePrefix("F0:"), dtm::kNotFound);
}

TEST(OpenFiles, WriterFlushesOnPageBoundaries) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "w.bin", Bytes(5000, 0));
    const int slot = DtmFileOpen("w.bin", 3);
    std::vector<uint8_t> buffer(8192);
    DtmWriter writer;
    DtmWriterInit(&writer, buffer.data(), 8192, slot, 5000);
    EXPECT_EQ(writer.skip, 5000u % 4096);
    Bytes data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(DtmWriterPut(&writer, data.data(), 10000), 0);
    EXPECT_EQ(writer.fileOffset % 4096, 0u);   // the first flush ends on a boundary
    EXPECT_EQ(DtmWriterPut(&writer, data.data() + 10000, 10000), 0);
    EXPECT_EQ(DtmWriterFlush(&writer), 0);
    EXPECT_EQ(writer.fileOffset, 25000u);
    DtmFileClose(slot);
    const Bytes file = ReadFile(dir, "w.bin");
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 5000));
}

}  // namespace

namespace {

// Reads through the pages the host layer keeps in memory see every write
// and cut made through any slot of the same file, at page edges and past
// the old end, as a reader of the file itself would.
TEST(Host, ReadsSeeWritesThroughEverySlot) {
    const std::string dir = UseFreshBase();
    Bytes model(10000);
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<uint8_t>(i * 7);
    WriteFile(dir, "p.bin", model);
    const uint32_t reader = FileOpen("p.bin", 1);
    const uint32_t writer = FileOpen("p.bin", 3);
    ASSERT_LE(reader, 9u);
    ASSERT_LE(writer, 9u);
    auto readAll = [&] {
        Bytes got(model.size() + 100);
        uint32_t n = static_cast<uint32_t>(got.size());
        EXPECT_EQ(FileMovePtr(reader, 0, 0), 0u);
        // Small reads, so that they go through the held pages.
        uint32_t done = 0;
        while (done < n) {
            uint32_t k = std::min<uint32_t>(333, n - done);
            EXPECT_EQ(FileBlockRead(reader, got.data() + done, &k), 0u);
            if (k == 0) break;
            done += k;
        }
        got.resize(done);
        return got;
    };
    EXPECT_EQ(readAll(), model);
    struct Write {
        uint32_t at;
        size_t size;
    };
    for (const Write w : {Write{4090, 12}, Write{0, 1}, Write{9990, 30}, Write{12000, 5}, Write{17000, 3}}) {
        SCOPED_TRACE(w.at);
        const Bytes data(w.size, static_cast<uint8_t>(w.at));
        uint32_t n = static_cast<uint32_t>(w.size);
        ASSERT_EQ(FileBlockWriteAt(writer, w.at, data.data(), &n), 0u);
        if (model.size() < w.at + w.size) model.resize(w.at + w.size);
        std::copy(data.begin(), data.end(), model.begin() + w.at);
        EXPECT_EQ(readAll(), model);
    }
    // Cut at 5000 (a write of no bytes cuts the file where the position is).
    uint32_t none = 0;
    ASSERT_EQ(FileMovePtr(writer, 0, 5000), 0u);
    ASSERT_EQ(FileBlockWrite(writer, nullptr, &none), 0u);
    model.resize(5000);
    EXPECT_EQ(readAll(), model);
    // ... and the same write extends the file again, with zeros.
    ASSERT_EQ(FileMovePtr(writer, 0, 9000), 0u);
    ASSERT_EQ(FileBlockWrite(writer, nullptr, &none), 0u);
    model.resize(9000);
    EXPECT_EQ(readAll(), model);
    EXPECT_EQ(FileClose(reader), 0u);
    EXPECT_EQ(FileClose(writer), 0u);
    EXPECT_EQ(ReadFile(dir, "p.bin"), model);
}

}  // namespace

namespace {

Bytes Numbered(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

// What a read of `size` bytes at `at` through the slot gives, in small
// reads that go through the pages held.
Bytes ReadThrough(uint32_t slot, uint32_t at, uint32_t size) {
    Bytes got(size);
    uint32_t done = 0;
    EXPECT_EQ(FileMovePtr(slot, 0, static_cast<int32_t>(at)), 0u);
    while (done < size) {
        uint32_t k = std::min<uint32_t>(100, size - done);
        EXPECT_EQ(FileBlockRead(slot, got.data() + done, &k), 0u);
        if (k == 0) break;
        done += k;
    }
    got.resize(done);
    return got;
}

Bytes Slice(const Bytes& file, size_t at, size_t size) {
    if (at >= file.size()) return {};
    return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(std::min(file.size(), at + size)));
}

// A read past the end of a file, then the file grows: every page held keeps
// its true length, so reads beyond the old end find what the file now holds.
TEST(Host, ReadsPastTheEndThenTheFileGrows) {
    const std::string dir = UseFreshBase();
    struct Growth {
        const char* what;
        bool sameSlot;
        uint32_t at;    // a write of 40 bytes there, or with `cut` the file extended to it
        bool cut;
    };
    const Growth growths[] = {
        {"a cut that extends the file", false, 20000, true},
        {"a write through another slot", false, 13000, false},
        {"a write through the same slot", true, 13000, false},
        {"a cut through the same slot", true, 16384, true},
    };
    for (const Growth& g : growths) {
        SCOPED_TRACE(g.what);
        WriteFile(dir, "g.bin", Numbered(5000, 1));   // a full page, then 904 bytes
        const uint32_t reader = FileOpen("g.bin", 3);
        const uint32_t writer = g.sameSlot ? reader : FileOpen("g.bin", 3);
        ASSERT_LE(reader, 9u);
        ASSERT_LE(writer, 9u);
        EXPECT_EQ(ReadThrough(reader, 4500, 100), Slice(ReadFile(dir, "g.bin"), 4500, 100));   // the short end page held
        EXPECT_EQ(ReadThrough(reader, 9000, 100), Bytes());                                    // past the end
        uint32_t n = g.cut ? 0 : 40;
        const Bytes data(40, 0xEE);
        ASSERT_EQ(FileMovePtr(writer, 0, static_cast<int32_t>(g.at)), 0u);
        ASSERT_EQ(FileBlockWrite(writer, data.data(), &n), 0u);
        const Bytes file = ReadFile(dir, "g.bin");
        for (const uint32_t at : {4990u, 6000u, 9000u, 12990u}) {
            EXPECT_EQ(ReadThrough(reader, at, 100), Slice(file, at, 100)) << at;
        }
        if (writer != reader) {
            EXPECT_EQ(FileClose(writer), 0u);
        }
        EXPECT_EQ(FileClose(reader), 0u);
    }
}

// A file changed by another process while it is open: opening it again,
// or reading an item of the open box, reads what the file holds now.
TEST(Host, AnotherWriterIsSeen) {
    const std::string dir = UseFreshBase();
    // An open file, then rewritten beside the engine: longer, or of the
    // same size with a later time.
    struct Change {
        const char* what;
        size_t size;
    };
    for (const Change c : {Change{"longer", 9000}, Change{"same size, later", 6000}}) {
        SCOPED_TRACE(c.what);
        WriteFile(dir, "o.bin", Numbered(6000, 1));
        const int slot = DtmFileOpen("o.bin", 3);
        ASSERT_GE(slot, 0);
        Bytes first(100);
        uint32_t n = 100;
        ASSERT_EQ(DtmFileReadAt(slot, 5000, first.data(), &n), 0);
        WriteFile(dir, "o.bin", Numbered(c.size, 2));
        const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/o.bin").c_str(), later, 0), 0);
        const int again = DtmFileOpen("o.bin", 3);
        EXPECT_EQ(again, slot);
        EXPECT_EQ(DtmFileGetSize(again), c.size);
        Bytes now(100);
        n = 100;
        ASSERT_EQ(DtmFileReadAt(again, 5000, now.data(), &n), 0);
        EXPECT_EQ(now, Slice(Numbered(c.size, 2), 5000, 100));
        DtmFileClose(again);
        DtmFileClose(slot);
    }

    // A box read item by item while another process writes it.
    WriteFile(dir, "F0-W.BOX", Encoded(BoxOf({Item(1, "before"), Item(2, "other")})));
    DtmBox* box = DtmBoxOpen("F0-W.BOX");
    ASSERT_NE(box, nullptr);
    Bytes name;
    ASSERT_EQ(ReadField(box, 1, "NAME", &name), 0);
    EXPECT_EQ(name, B("before"));
    WriteFile(dir, "F0-W.BOX", Encoded(BoxOf({Item(1, "after!"), Item(2, "other")})));
    const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/F0-W.BOX").c_str(), later, 0), 0);
    ASSERT_EQ(ReadField(box, 1, "NAME", &name), 0);
    EXPECT_EQ(name, B("after!"));
    EXPECT_EQ(DtmBoxClose(box), 0);
}

// Reads through an open box look at the file only when a change to it was
// reported: a change made by another process, written plainly or through
// this engine, is still read at once, and so is one the parent makes while
// a forked child holds the box it opened.
TEST(Host, AnotherProcessIsSeenWithoutLookingAtEveryRead) {
    const std::string dir = UseFreshBase();
    const auto rewrite = [&dir] {
        WriteFile(dir, "F0-P.BOX", Encoded(BoxOf({Item(1, "after!"), Item(2, "other")})));
        const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
        return utimensat(AT_FDCWD, (dir + "/F0-P.BOX").c_str(), later, 0) == 0;
    };
    const auto finished = [](pid_t child) {
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Writer {
        const char* what;
        bool throughEngine;
    };
    for (const Writer w : {Writer{"written plainly", false}, Writer{"written through the engine", true}}) {
        SCOPED_TRACE(w.what);
        WriteFile(dir, "F0-P.BOX", Encoded(BoxOf({Item(1, "before"), Item(2, "other")})));
        DtmBox* box = DtmBoxOpen("F0-P.BOX");
        ASSERT_NE(box, nullptr);
        Bytes name;
        ASSERT_EQ(ReadField(box, 1, "NAME", &name), 0);
        ASSERT_EQ(name, B("before"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const DtmFieldRef ref = Ref(1, "NAME");
            const bool done = w.throughEngine ? DtmItemWrite(box, &ref, "after!", 6) == 0 : rewrite();
            _exit(done ? 0 : 1);
        }
        ASSERT_EQ(finished(child), 0);
        ASSERT_EQ(ReadField(box, 1, "NAME", &name), 0);
        EXPECT_EQ(name, B("after!"));
        EXPECT_EQ(DtmBoxClose(box), 0);
    }

    // The parent writes while a forked child reads the box it holds open.
    WriteFile(dir, "F0-P.BOX", Encoded(BoxOf({Item(1, "before"), Item(2, "other")})));
    DtmBox* box = DtmBoxOpen("F0-P.BOX");
    ASSERT_NE(box, nullptr);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Bytes name;
        const bool before = ReadField(box, 1, "NAME", &name) == 0 && name == B("before");
        char c;
        const bool told = write(ready[1], "r", 1) == 1 && read(go[0], &c, 1) == 1;
        const bool after = ReadField(box, 1, "NAME", &name) == 0 && name == B("after!");
        _exit(before && told && after ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_TRUE(rewrite());
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(finished(child), 0);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    EXPECT_EQ(DtmBoxClose(box), 0);
}

// Boxes opened on threads that come and go, each thread ended before the
// next starts (a new thread often takes the place of one that ended, and
// its pthread_t): a change made beside the engine is read at once on each.
TEST(Host, AnotherWriterIsSeenOnEveryThreadThatOpensABox) {
    const std::string dir = UseFreshBase();
    const auto write = [&dir](const char* text) {
        WriteFile(dir, "F0-T.BOX", Encoded(BoxOf({Item(1, text), Item(2, "other")})));
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Bytes before, after;
        std::thread reader([&] {
            write("before");
            DtmBox* box = DtmBoxOpen("F0-T.BOX");
            if (!box) return;
            ReadField(box, 1, "NAME", &before);
            write("after!");
            const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
            utimensat(AT_FDCWD, (dir + "/F0-T.BOX").c_str(), later, 0);
            ReadField(box, 1, "NAME", &after);
            DtmBoxClose(box);
        });
        reader.join();
        EXPECT_EQ(before, B("before"));
        EXPECT_EQ(after, B("after!"));
    }
}

// A copy of the engine in a plug-in watches the files it opens; once the
// plug-in is unloaded, a change reported late must not call into code that
// is gone (SIGIO's own default would end the process too).
TEST(Host, AChangeReportedAfterTheEngineIsUnloadedIsIgnored) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "F0-U.BOX", Encoded(BoxOf({Item(1, "kept")})));
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string probe = std::string(self).substr(0, std::string(self).rfind('/')) + "/boxdb_unload_probe.so";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The plug-in's copy installs its own handler only where none is.
        signal(SIGIO, SIG_DFL);
        void* lib = dlopen(probe.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) _exit(2);
        auto open = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(lib, "ProbeOpenBox"));
        if (!open || open((dir + "/").c_str(), "F0-U.BOX") != 0) _exit(3);
        struct sigaction now = {};
        if (sigaction(SIGIO, nullptr, &now) != 0 || now.sa_handler == SIG_DFL) _exit(4);   // nothing watched
        if (dlclose(lib) != 0 || dlopen(probe.c_str(), RTLD_NOW | RTLD_NOLOAD)) _exit(5);  // still loaded
        raise(SIGIO);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
