// The sync-state file of a database: its layout byte for byte, what it
// reads of a file cut short or damaged, files of earlier versions, and the
// copies of written records beside it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <fstream>
#include <iterator>
#include <map>

#include "qs_test/test_main.h"
#include "qstdask/statefile.h"

namespace {

std::vector<win::BYTE> Bytes(std::initializer_list<win::DWORD> words) {
    std::vector<win::BYTE> b;
    for (win::DWORD w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<win::BYTE>(w >> (8 * i)));
    return b;
}

void WriteFileBytes(const std::string& path, const std::vector<win::BYTE>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<win::BYTE> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StateFile, AcceptsOnlyWhatItsLengthHolds) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/7.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\7.vst");
    EXPECT_FALSE(f.Read()) << "missing";
    struct Case {
        std::vector<win::BYTE> bytes;
        bool ok;
    } cases[] = {
        {Bytes({0, 0, 0}), true},
        {Bytes({0, 0, 2, 5}), false},
        {Bytes({0, 0, 0x40000000}), false},
        {Bytes({0, 0, 0xFFFFFFFF, 1}), false},
        {Bytes({0, 0}), false},
        {Bytes({3, 4, 1, 9, 77}), true},
    };
    for (const Case& c : cases) {
        WriteFileBytes(path, c.bytes);
        EXPECT_EQ(f.Read(), c.ok) << c.bytes.size();
    }
    EXPECT_EQ(f.KnownIds(), CTlvIdArray{9});
    f.SetChangeLists({9, 9, 10}, {9}, {});
    f.RemoveIds({9});
    EXPECT_EQ(f.KnownIds(), CTlvIdArray{10});
    CTlvIdArray n;
    ASSERT_TRUE(f.GetNewIds(n));
    EXPECT_EQ(n, CTlvIdArray{10});
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadFileBytes(path), Bytes({3, 4, 1, 10})) << "header words kept";

    // A write that runs out of room leaves the last state readable.
    f.AddId(11);
    f.AddId(12);
    {
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 14;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool written = f.Write();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(ReadFileBytes(path), Bytes({3, 4, 1, 10}));
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.KnownIds(), CTlvIdArray{10});

    chmod(path.c_str(), 0444);
    ASSERT_TRUE(f.Reset());
    EXPECT_EQ(ReadFileBytes(path), Bytes({0, 0, 0}));
}

// Each id is stored once; the ids this translator wrote follow the known
// ids in a trailer that a reader stopping after them never sees.
TEST(StateFile, StoresEachIdOnceAndTheWrittenOnesAfterTheKnown) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/10.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\10.vst");
    constexpr win::DWORD tag = CVorlenSyncStateFile::kWrittenTag;
    // A file of an earlier version may name an id twice: read as it is.
    WriteFileBytes(path, Bytes({0, 0, 4, 3, 9, 3, 9}));
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.KnownIds(), (CTlvIdArray{3, 9, 3, 9}));
    f.SetChangeLists({9, 12}, {}, {});
    f.AddId(20);
    f.AddId(20);
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadFileBytes(path), Bytes({0, 0, 4, 3, 9, 12, 20, tag, 1, 20}));

    struct Case {
        std::vector<win::BYTE> bytes;
        CTlvIdArray known, written;
    } cases[] = {
        {Bytes({0, 0, 4, 3, 9, 12, 20, tag, 1, 20}), {3, 9, 12, 20}, {20}},
        {Bytes({0, 0, 2, 3, 9, tag, 2, 9}), {3, 9}, {}},         // a trailer cut short
        {Bytes({0, 0, 2, 3, 9, tag + 1, 1, 9}), {3, 9}, {}},     // not a trailer
        {Bytes({0, 0, 2, 3, 9, tag, 2, 9, 44}), {3, 9}, {9}},    // an id it does not know
        {Bytes({0, 0, 2, 3, 9, tag}), {3, 9}, {}},
    };
    for (const Case& c : cases) {
        WriteFileBytes(path, c.bytes);
        ASSERT_TRUE(f.Read()) << c.bytes.size();
        EXPECT_EQ(f.KnownIds(), c.known) << c.bytes.size();
        EXPECT_EQ(f.WrittenIds(), c.written) << c.bytes.size();
    }
    f.RemoveIds({9});
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadFileBytes(path), Bytes({0, 0, 1, 3})) << "no trailer without written ids";
    f.AddId(5);
    f.EngineListed();
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadFileBytes(path), Bytes({0, 0, 2, 3, 5}));
}

// The changes the engine was told of while the device kept their flags
// follow the written ids, each an id and its print; a section cut short is
// left out, and an id removed leaves it.
TEST(StateFile, KeepsToldChangesAfterTheWrittenIds) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/f.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\f.vst");
    constexpr win::DWORD wrtn = CVorlenSyncStateFile::kWrittenTag, told = CVorlenSyncStateFile::kToldTag;
    WriteFileBytes(path, Bytes({0, 0, 2, 3, 9}));
    ASSERT_TRUE(f.Read());
    f.AddId(12);
    f.Told()[9] = {1, 2, 3, 4};
    f.Told()[3] = {5, 6, 7, 8};
    ASSERT_TRUE(f.Write());
    const std::vector<win::BYTE> whole = Bytes({0, 0, 3, 3, 9, 12, wrtn, 1, 12, told, 2, 3, 5, 6, 7, 8, 9, 1, 2, 3, 4});
    EXPECT_EQ(ReadFileBytes(path), whole);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.WrittenIds(), (CTlvIdArray{12}));
    EXPECT_EQ(f.Told(), (std::map<win::DWORD, CVorlenSyncStateFile::Print>{{3, {5, 6, 7, 8}}, {9, {1, 2, 3, 4}}}));
    // Without the written ids, and cut short.
    WriteFileBytes(path, Bytes({0, 0, 1, 9, told, 1, 9, 1, 2, 3, 4}));
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.Told().size(), 1u);
    WriteFileBytes(path, Bytes({0, 0, 1, 9, told, 1, 9, 1, 2, 3}));
    ASSERT_TRUE(f.Read());
    EXPECT_TRUE(f.Told().empty());
    EXPECT_EQ(f.KnownIds(), (CTlvIdArray{9}));
    WriteFileBytes(path, whole);
    ASSERT_TRUE(f.Read());
    f.RemoveIds({9, 12});
    ASSERT_TRUE(f.Write());
    EXPECT_EQ(ReadFileBytes(path), Bytes({0, 0, 1, 3, told, 1, 3, 5, 6, 7, 8}));

}

// The records being written whose ids have not come back follow the told
// changes, each a print, the positions of its fields and its copy; a
// section cut short is left out, and a reset drops it.
TEST(StateFile, KeepsPendingWritesLast) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/10.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\10.vst");
    constexpr win::DWORD told = CVorlenSyncStateFile::kToldTag, pend = CVorlenSyncStateFile::kPendingTag;
    WriteFileBytes(path, Bytes({0, 0, 1, 9}));
    ASSERT_TRUE(f.Read());
    f.Told()[9] = {1, 2, 3, 4};
    using Pending = CVorlenSyncStateFile::Pending;
    const std::vector<Pending> pending{{{5, 6, 7, 8}, {1, 4}, {0xAA, 0xBB}}, {{9, 10, 11, 12}, {}, {}}};
    f.PendingWrites() = pending;
    ASSERT_TRUE(f.Write());
    std::vector<win::BYTE> whole =
        Bytes({0, 0, 1, 9, told, 1, 9, 1, 2, 3, 4, pend, 2, 5, 6, 7, 8, 2, 1, 4, 2});
    whole.push_back(0xAA);
    whole.push_back(0xBB);
    const std::vector<win::BYTE> second = Bytes({9, 10, 11, 12, 0, 0});
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(ReadFileBytes(path), whole);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.PendingWrites(), pending);
    EXPECT_EQ(f.Told().size(), 1u);
    for (size_t cut : {1u, 4u, 7u}) {
        WriteFileBytes(path, std::vector<win::BYTE>(whole.begin(), whole.end() - static_cast<long>(cut)));
        ASSERT_TRUE(f.Read()) << cut;
        EXPECT_TRUE(f.PendingWrites().empty()) << cut;
        EXPECT_EQ(f.KnownIds(), CTlvIdArray{9}) << cut;
    }
    WriteFileBytes(path, whole);
    ASSERT_TRUE(f.Read());
    ASSERT_TRUE(f.Reset());
    ASSERT_TRUE(f.Read());
    EXPECT_TRUE(f.PendingWrites().empty());
}

// The PC's own dates of written records follow the pending writes, each
// the id, the device field, the value written and the PC's (8-byte
// dates); a section cut short is left out, and an id that goes takes its
// entries, as does a reset.
TEST(StateFile, KeepsThePcsOwnDatesLast) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/6.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\6.vst");
    WriteFileBytes(path, Bytes({0, 0, 2, 4, 5}));
    ASSERT_TRUE(f.Read());
    using Kept = CVorlenSyncStateFile::Kept;
    const std::map<win::DWORD, CVorlenSyncStateFile::KeptValues> kept{{4, {{36, Kept{1.7e308, -107.0}}}},
                                                                       {5, {{37, Kept{1.7e308, 93500.0}},
                                                                            {38, Kept{73051.0, 73051.5}}}}};
    f.KeptPcValues() = kept;
    f.PendingWrites() = {{{1, 2, 3, 4}, {}, {}}};
    ASSERT_TRUE(f.Write());
    const auto date = [](double d) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        return Bytes({static_cast<win::DWORD>(bits), static_cast<win::DWORD>(bits >> 32)});
    };
    std::vector<win::BYTE> whole = Bytes({0, 0, 2, 4, 5, CVorlenSyncStateFile::kPendingTag, 1, 1, 2, 3, 4, 0, 0,
                                          CVorlenSyncStateFile::kKeptTag, 3});
    for (const auto& [id, values] : kept)
        for (const auto& [field, value] : values)
            for (const auto& part : {Bytes({id, static_cast<win::DWORD>(field)}), date(value.written), date(value.pc)})
                whole.insert(whole.end(), part.begin(), part.end());
    EXPECT_EQ(ReadFileBytes(path), whole);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.KeptPcValues(), kept);
    EXPECT_EQ(f.PendingWrites().size(), 1u);
    WriteFileBytes(path, std::vector<win::BYTE>(whole.begin(), whole.end() - 1));
    ASSERT_TRUE(f.Read());
    EXPECT_TRUE(f.KeptPcValues().empty());
    WriteFileBytes(path, whole);
    ASSERT_TRUE(f.Read());
    f.RemoveIds({5});
    EXPECT_EQ(f.KeptPcValues().size(), 1u);
    ASSERT_TRUE(f.Reset());
    ASSERT_TRUE(f.Read());
    EXPECT_TRUE(f.KeptPcValues().empty());
}

// The copies of written records are appended to a file beside the state
// file as they are written; a later copy of an id replaces an earlier one,
// an entry cut short is left out, only the copies of written ids count,
// and the file goes when the engine has listed them.
TEST(StateFile, KeepsCopiesOfWrittenRecordsBesideIt) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string copies = dir + "/10w.vst";
    CVorlenSyncStateFile f;
    f.SetFileName(CString(dir.c_str()) + "\\10.vst");
    WriteFileBytes(dir + "/10.vst", Bytes({0, 0, 0}));
    ASSERT_TRUE(f.Read());
    f.AddId(3);
    f.AddId(4);
    ASSERT_TRUE(f.Write());
    ASSERT_TRUE(f.AddCopies({{3, {1, 2, 3, 4, 5}}}));
    ASSERT_TRUE(f.AddCopies({{4, {6}}, {3, {7}}}));
    const auto entry = [](win::DWORD id, std::vector<win::BYTE> bytes) {
        std::vector<win::BYTE> out = Bytes({id, static_cast<win::DWORD>(bytes.size())});
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    std::vector<win::BYTE> file = entry(3, {1, 2, 3, 4, 5});
    for (const auto& more : {entry(3, {7}), entry(4, {6})}) file.insert(file.end(), more.begin(), more.end());
    EXPECT_EQ(ReadFileBytes(copies), file);
    using Copies = std::map<win::DWORD, std::vector<win::BYTE>>;
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.Copies(), (Copies{{3, {7}}, {4, {6}}}));
    file.pop_back();
    WriteFileBytes(copies, file);
    ASSERT_TRUE(f.Read());
    EXPECT_EQ(f.Copies(), (Copies{{3, {7}}}));
    f.RemoveIds({3});
    ASSERT_TRUE(f.Write());
    ASSERT_TRUE(f.Read());
    EXPECT_TRUE(f.Copies().empty());
    f.EngineListed();
    struct stat st {};
    EXPECT_NE(stat(copies.c_str(), &st), 0) << "the file goes";
}

// What one object writes, another reads whole; a file of an earlier layout
// (known ids only, or without the later sections) is read, and written
// again byte for byte.
TEST(StateFile, RoundTripsEverySectionAndKeepsEarlierLayouts) {
    const std::string dir = qs::test::MakeTempDir("vst");
    const std::string path = dir + "/10.vst";
    const CString name = CString(dir.c_str()) + "\\10.vst";
    using Pending = CVorlenSyncStateFile::Pending;
    using Copies = std::map<win::DWORD, std::vector<win::BYTE>>;
    {
        CVorlenSyncStateFile f;
        f.SetFileName(name);
        WriteFileBytes(path, Bytes({7, 8, 2, 3, 9}));
        ASSERT_TRUE(f.Read());
        f.AddId(12);
        f.Told()[3] = {1, 2, 3, 4};
        f.PendingWrites() = {{{5, 6, 7, 8}, {0, 2}, {0xCC}}};
        ASSERT_TRUE(f.AddCopies({{12, {1, 2}}}));
        ASSERT_TRUE(f.Write());
    }
    CVorlenSyncStateFile g;
    g.SetFileName(name);
    ASSERT_TRUE(g.Read());
    EXPECT_EQ(g.KnownIds(), (CTlvIdArray{3, 9, 12}));
    EXPECT_EQ(g.WrittenIds(), CTlvIdArray{12});
    EXPECT_EQ(g.Told(), (std::map<win::DWORD, CVorlenSyncStateFile::Print>{{3, {1, 2, 3, 4}}}));
    EXPECT_EQ(g.PendingWrites(), (std::vector<Pending>{{{5, 6, 7, 8}, {0, 2}, {0xCC}}}));
    EXPECT_EQ(g.Copies(), (Copies{{12, {1, 2}}}));

    constexpr win::DWORD wrtn = CVorlenSyncStateFile::kWrittenTag;
    for (const std::vector<win::BYTE>& earlier :
         {Bytes({0, 0, 0}), Bytes({5, 6, 2, 3, 9}), Bytes({0, 1, 2, 3, 9, wrtn, 1, 9})}) {
        WriteFileBytes(path, earlier);
        ASSERT_TRUE(g.Read()) << earlier.size();
        ASSERT_TRUE(g.Write()) << earlier.size();
        EXPECT_EQ(ReadFileBytes(path), earlier) << earlier.size();
    }
}

}  // namespace
