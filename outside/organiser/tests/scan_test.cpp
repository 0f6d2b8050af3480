// What the organiser keeps of a folder between readings: a file is taken
// as unchanged only with the very stamp it was read with, and only when it
// was settled then (written longer ago than the file system's granularity);
// the cache is read back only under the identity it was saved for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qs_test/test_main.h"
#include "scan.h"

namespace fs = std::filesystem;

namespace {

using organiser::FileStamp;
using organiser::FileSystemTime;
using organiser::ScanCache;
using organiser::ScannedFile;

constexpr int64_t kSecond = 1000000000;

ScannedFile File(const FileStamp& stamp, const std::string& name) {
    ScannedFile f;
    f.stamp = stamp;
    organiser::Values values;
    values["FullName"].text = name;
    values["Birthday"] = organiser::Value::Empty(RFT_DATE);
    values["Birthday"].date = 31000.5;
    values["Private"] = organiser::Value::Empty(RFT_BOOL);
    values["Private"].number = 1;
    f.records.push_back({"", "stamp-1", organiser::PackValues(values)});
    f.records.push_back({"uid-2", "stamp-2", organiser::PackValues({})});
    return f;
}

TEST(ScanCache, OnlyASettledStampIsTrustedAndOnlyWhenItIsTheSame) {
    // Read at 1000 s on a file system of 10 ms granularity.
    const FileSystemTime readAt{1000 * kSecond, kSecond / 100};
    FileStamp old{5, 77, 120, 990 * kSecond, 995 * kSecond};
    struct Case {
        const char* what;
        std::function<void(FileStamp&)> edit;
    };
    // Written or changed within the granularity of the reading, or later
    // (a time set ahead): a write after the reading could leave it as it is.
    const Case recent[] = {
        {"written in the same tick", [](FileStamp& s) { s.modified = 1000 * kSecond; }},
        {"written just before", [](FileStamp& s) { s.modified = 1000 * kSecond - kSecond / 200; }},
        {"changed just before", [](FileStamp& s) { s.changed = 1000 * kSecond - 1; }},
        {"written later than the reading", [](FileStamp& s) { s.modified = 2000 * kSecond; }},
    };
    for (const Case& c : recent) {
        ScanCache cache;
        FileStamp s = old;
        c.edit(s);
        cache.Keep("a.vcf", File(s, "Ann"), readAt);
        EXPECT_EQ(cache.Unchanged("a.vcf", s), nullptr) << c.what;
    }
    // Settled: found with its own stamp, and with no other.
    ScanCache cache;
    cache.Keep("a.vcf", File(old, "Ann"), readAt);
    ASSERT_NE(cache.Unchanged("a.vcf", old), nullptr);
    EXPECT_EQ(cache.Unchanged("a.vcf", old)->records.at(0).stamp, "stamp-1");
    EXPECT_EQ(cache.Unchanged("b.vcf", old), nullptr);
    const Case others[] = {
        {"another size", [](FileStamp& s) { ++s.size; }},
        {"written since", [](FileStamp& s) { s.modified += 1; }},
        {"its time set back by hand", [](FileStamp& s) { s.changed += kSecond; }},
        {"another file renamed into its place", [](FileStamp& s) { ++s.inode; }},
        {"on another device", [](FileStamp& s) { ++s.device; }},
    };
    for (const Case& c : others) {
        FileStamp s = old;
        c.edit(s);
        EXPECT_EQ(cache.Unchanged("a.vcf", s), nullptr) << c.what;
    }
    // Read again while too recent: forgotten.
    cache.Keep("a.vcf", File(old, "Ann"), {991 * kSecond, kSecond / 100});
    EXPECT_EQ(cache.Unchanged("a.vcf", old), nullptr);
}

TEST(ScanCache, ReadBackOnlyUnderTheIdentityItWasSavedFor) {
    const fs::path folder = qs::test::MakeTempDir("scan");
    const fs::path file = folder / ".files1";
    const FileSystemTime readAt{1000 * kSecond, 2 * kSecond};
    const FileStamp a{1, 2, 3, 10 * kSecond, 11 * kSecond}, b{1, 4, 5, 12 * kSecond, 13 * kSecond};
    ScanCache saved;
    saved.Keep("a.vcf", File(a, "Ann\r\nLee"), readAt);
    saved.Keep("b.vcf", File(b, std::string("B\0b", 3)), readAt);
    saved.Keep("c.vcf", File(b, "Cid"), readAt);
    saved.KeepOnly(std::set<std::string>{"a.vcf", "b.vcf"});
    ASSERT_TRUE(saved.Save(file, "program 1"));

    ScanCache loaded;
    loaded.Load(file, "program 1");
    ASSERT_NE(loaded.Unchanged("a.vcf", a), nullptr);
    const ScannedFile& f = *loaded.Unchanged("a.vcf", a);
    ASSERT_EQ(f.records.size(), 2u);
    organiser::Values values;
    ASSERT_TRUE(organiser::UnpackValues(f.records[0].values, &values));
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values.at("FullName").text, "Ann\r\nLee");
    EXPECT_EQ(values.at("Birthday").date, 31000.5);
    EXPECT_EQ(values.at("Private").number, 1);
    EXPECT_EQ(values.at("Private").type, RFT_BOOL);
    EXPECT_EQ(f.records[1].key, "uid-2");
    EXPECT_EQ(f.records[1].stamp, "stamp-2");
    ASSERT_NE(loaded.Unchanged("b.vcf", b), nullptr);
    ASSERT_TRUE(organiser::UnpackValues(loaded.Unchanged("b.vcf", b)->records[0].values, &values));
    EXPECT_EQ(values.at("FullName").text, std::string("B\0b", 3));
    EXPECT_EQ(loaded.Unchanged("c.vcf", b), nullptr);

    // Another program, field table or setting; a cache cut short.
    loaded.Load(file, "program 2");
    EXPECT_EQ(loaded.Unchanged("a.vcf", a), nullptr);
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
    loaded.Load(file, "program 1");
    EXPECT_EQ(loaded.Unchanged("a.vcf", a), nullptr);
}

// A cache larger than what is written at a time reads back whole.
TEST(ScanCache, ALargeCacheReadsBackWhole) {
    const fs::path file = fs::path(qs::test::MakeTempDir("scan")) / ".files1";
    const FileSystemTime readAt{1000 * kSecond, 2 * kSecond};
    ScanCache saved;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("card " + std::to_string(i) + ".vcf");
        const FileStamp stamp{1, static_cast<uint64_t>(i), i, 10 * kSecond + i, 11 * kSecond};
        saved.Keep(names.back(), File(stamp, std::string(700 + i, static_cast<char>('a' + i % 26))), readAt);
    }
    ASSERT_TRUE(saved.Save(file, "program 1"));
    ASSERT_GT(fs::file_size(file), 300u * 700u);
    ScanCache loaded;
    loaded.Load(file, "program 1");
    ASSERT_EQ(loaded.Size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const ScannedFile* f = loaded.Find(names[i]);
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->stamp.inode, static_cast<uint64_t>(i));
        organiser::Values values;
        ASSERT_TRUE(organiser::UnpackValues(f->records.at(0).values, &values));
        EXPECT_EQ(values.at("FullName").text, std::string(700 + i, static_cast<char>('a' + i % 26))) << i;
    }
}

// The stamps of a long list, taken by several threads, are each the one of
// its own name, and a name that is not there has none.
TEST(ScanCache, StampsOfManyNames) {
    const fs::path folder = qs::test::MakeTempDir("stamps");
    std::vector<std::string> names;
    for (int i = 0; i < 9000; ++i) names.push_back("n" + std::to_string(i) + ".vcf");
    // Files at the ends of each share and between; the others missing.
    std::set<int> present;
    for (int i = 0; i < 9000; i += 97) present.insert(i);
    for (int i : {0, 1, 2249, 2250, 4499, 4500, 6749, 6750, 8998, 8999}) present.insert(i);
    for (int i : present) std::ofstream(folder / names[i]) << std::string(static_cast<size_t>(i % 50), 'x');
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::vector<const char*> asked;
    for (const std::string& n : names) asked.push_back(n.c_str());
    std::vector<FileStamp> stamps;
    std::vector<char> taken;
    organiser::StampAll(dir, asked, &stamps, &taken);
    ASSERT_EQ(stamps.size(), names.size());
    ASSERT_EQ(taken.size(), names.size());
    for (int i = 0; i < 9000; ++i) {
        FileStamp one;
        ASSERT_EQ(taken[i] != 0, organiser::StampAt(dir, names[i].c_str(), &one)) << i;
        ASSERT_EQ(taken[i] != 0, present.count(i) == 1) << i;
        if (taken[i]) EXPECT_EQ(stamps[i], one) << i;
    }
    close(dir);
}

// A value packed comes back as it was, each of its parts (a text, a date
// and a number, whatever its type) and its type; a packing cut short does
// not read.
TEST(ScanCache, APackingKeepsEveryPartOfAValue) {
    const auto value = [](RFIELDTYPE type, std::string text, double date, int32_t number) {
        organiser::Value v = organiser::Value::Empty(type);
        v.text = std::move(text);
        v.date = date;
        v.number = number;
        return v;
    };
    const organiser::Values values = {
        {"Empty", organiser::Value::Empty(RFT_STRING)},
        {"Every part", value(RFT_STRING, "text", 45000.25, -7)},
        {"Long", value(RFT_STRING, std::string(70000, 'x') + "\r\n\xE2\x82\xAC", QS_NO_DATE, 0)},
        {"Midnight 1899", value(RFT_DATE, "", 0.0, 0)},
        {"No", value(RFT_BOOL, "", QS_NO_DATE, 0)},
        {"Other type", value(static_cast<RFIELDTYPE>(300), "", QS_NO_DATE, 1)},
        {std::string(200, 'i'), value(RFT_INTEGER, "", QS_NO_DATE, INT32_MIN)},
    };
    const std::string packed = organiser::PackValues(values);
    organiser::Values back;
    ASSERT_TRUE(organiser::UnpackValues(packed, &back));
    EXPECT_EQ(back, values);
    for (size_t cut : {size_t{1}, size_t{100}, packed.size() - 1})
        EXPECT_FALSE(organiser::UnpackValues(std::string_view(packed).substr(0, packed.size() - cut), &back)) << cut;
}

// The records a reading serves from the cache keep their ids, and their
// values outlive the cache they were read from.
TEST(ScanCache, ServedRecordsOutliveTheCache) {
    const fs::path file = fs::path(qs::test::MakeTempDir("scan")) / ".files1";
    const FileStamp a{1, 2, 3, 10 * kSecond, 11 * kSecond};
    ScanCache saved;
    ScannedFile f = File(a, "Ann");
    f.records[0].id = "a.vcf";
    f.records[1].id = "a.vcf#uid-2";
    saved.Keep("a.vcf", std::move(f), {1000 * kSecond, 2 * kSecond});
    ASSERT_TRUE(saved.Save(file, "program 1"));
    organiser::PackedValues kept;
    {
        ScanCache loaded;
        loaded.Load(file, "program 1");
        ASSERT_NE(loaded.Unchanged("a.vcf", a), nullptr);
        EXPECT_EQ(loaded.Unchanged("a.vcf", a)->records[1].id, "a.vcf#uid-2");
        kept = loaded.Unchanged("a.vcf", a)->records[0].values;
        loaded.Forget("a.vcf");
        loaded.Load(file, "program 2");
    }
    const organiser::LazyValues values = organiser::LazyValues::Packed(kept);
    kept = {};
    EXPECT_EQ(values.Get().at("FullName").text, "Ann");
}

// The clock is the file system's: a file written after the reading of the
// time is stamped at it or later, and one written before it is settled once
// the granularity has passed.
TEST(ScanCache, TheFileSystemsClock) {
    const fs::path folder = qs::test::MakeTempDir("scan");
    FileSystemTime t;
    ASSERT_TRUE(organiser::FileSystemNow(folder / ".clock", &t));
    EXPECT_GT(t.granularity, 0);
    std::ofstream(folder / "new.vcf") << "x";
    struct stat st{};
    ASSERT_EQ(stat((folder / "new.vcf").c_str(), &st), 0);
    FileStamp stamp;
    stamp.modified = int64_t{st.st_mtim.tv_sec} * kSecond + st.st_mtim.tv_nsec;
    stamp.changed = int64_t{st.st_ctim.tv_sec} * kSecond + st.st_ctim.tv_nsec;
    EXPECT_GE(stamp.modified, t.now);
    EXPECT_FALSE(organiser::Settled(stamp, t));
    FileSystemTime later;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(organiser::FileSystemNow(folder / ".clock", &later));
    } while (!organiser::Settled(stamp, later));
    EXPECT_GT(later.now, stamp.modified + later.granularity);
    EXPECT_FALSE(organiser::FileSystemNow(folder / "missing" / ".clock", &later));
}

}  // namespace
