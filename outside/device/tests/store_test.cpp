// What the device stores, as bytes: names and paths, box files, the
// backup image and the state folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "boxdb/boxformat.h"
#include "devsim/device.h"
#include "qs_test/test_main.h"

using namespace devsim;

TEST(Names, PathsPatternsAndCase) {
    struct Path {
        const char* text;
        bool pattern, ok;
        int drive;
        const char* key;
    };
    const Path paths[] = {
        {"F0:ADDRESS1.BOX", false, true, kMain, "ADDRESS1.BOX"}, {"f1:\\DIR\\A.TXT", false, true, kCard, "DIR\\A.TXT"},
        {"F0:", false, true, kMain, ""},                          {"F0:*.*", true, true, kMain, "*.*"},
        {"F0:*.*", false, false, 0, ""},                           {"F0:D*\\A.TXT", true, false, 0, ""},
        {"F2:A", false, false, 0, ""},                             {"C:\\A", false, false, 0, ""},
        {"F0:..\\A", false, false, 0, ""},                         {"F0:A\\\\B", false, false, 0, ""},
        {"F0:A:B", false, false, 0, ""},                           {"F0:A\x01", false, false, 0, ""},
        // A double-byte character whose second byte is a backslash.
        {"F0:\x95\x5C.TXT", false, true, kMain, "\x95\x5C.TXT"},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.text);
        DevicePath path;
        EXPECT_EQ(ParsePath(p.text, path, p.pattern), p.ok);
        if (p.ok) {
            EXPECT_EQ(path.drive, p.drive);
            EXPECT_EQ(path.Key(), p.key);
        }
    }
    DevicePath longest;
    EXPECT_TRUE(ParsePath("F0:" + std::string(255, 'x'), longest));
    EXPECT_FALSE(ParsePath("F0:" + std::string(256, 'x'), longest));

    struct Match {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Match& m : {Match{"*.*", "NODOT", true}, Match{"*.BOX", "address1.box", true},
                           Match{"*.BOX", "ADDRESS1.BOXX", false}, Match{"KQWM????.TDX", "KQWM0700.TDX", true},
                           Match{"KQWM????.TDX", "KQWM070.TDX", false}, Match{"README.*", "README", true},
                           Match{"*MEMC*", "KQWMMEMC.TXT", true}, Match{"A*B*C", "AXXBYYC", true},
                           Match{"A*B*C", "AXXBYY", false}}) {
        EXPECT_EQ(MatchName(m.pattern, m.name), m.match) << m.pattern << " " << m.name;
    }
    // ASCII letters fold; the bytes of a double-byte character do not.
    EXPECT_EQ(FoldName("ReadMe.txt"), "README.TXT");
    EXPECT_EQ(FoldName("\x83\x61"), "\x83\x61");
    EXPECT_TRUE(NameLess()("\x83\x41", "\x83\x61"));
}

TEST(Boxes, RoundTripAndDamage) {
    const Schema& schema = *FindSchema(8);
    Database db;
    db.id = 0x88;
    db.indexName = "";
    db.nextId = 9;
    db.records = {{2, recflag::kNew, {{0}, {}, {}, {1, 2, 3, 4, 5}, {'T'}, {}}},
                  {5, recflag::kDeleted, {}},
                  {7, recflag::kModified, {{0x80}, {}, {}, {}, {}, std::vector<uint8_t>(300, 'm')}}};
    const std::vector<uint8_t> bytes = EncodeBox(db, schema);
    Database back;
    ASSERT_TRUE(DecodeBox(bytes, schema, 0x88, back));
    EXPECT_EQ(back, db);
    EXPECT_FALSE(DecodeBox(bytes, schema, 8, back));   // the card's box read as main memory's
    EXPECT_FALSE(DecodeBox(bytes, *FindSchema(11), 0x88, back));

    // Damage of every kind is refused: in the file's structures and in what
    // the simulator keeps in its items.
    auto reencode = [](std::vector<uint8_t>& b, const std::function<void(boxdb::format::Box&)>& change) {
        boxdb::format::Box box;
        ASSERT_TRUE(boxdb::format::Decode(b.data(), b.size(), &box));
        change(box);
        ASSERT_TRUE(boxdb::format::Encode(box, &b));
    };
    auto field = [](boxdb::format::Box& box, size_t item, const char* tag) -> std::vector<uint8_t>& {
        return box.items[item].fields[static_cast<size_t>(boxdb::format::FindDefinition(box.definitions, tag))];
    };
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const Damage damage[] = {
        {"signature", [](auto& b) { b[0] = 'X'; }},
        {"a directory slot pointing at another item's record", [](auto& b) { std::copy(b.begin() + 140, b.begin() + 144, b.begin() + 120); }},
        {"a record running past the file",
         [](auto& b) {
             const size_t record = b[140] | (b[141] << 8) | (b[142] << 16);
             b[record + 5] = 0x7F;
         }},
        {"a byte too many", [](auto& b) { b.push_back(0); }},
        {"cut short", [](auto& b) { b.pop_back(); }},
        {"a field the schema has missing", [&](auto& b) { reencode(b, [](auto& box) { box.definitions.back().tag = "XXXX"; }); }},
        {"two records with one id", [&](auto& b) { reencode(b, [&](auto& box) { field(box, 1, "tPID")[0] = 2; }); }},
        {"an id at the next id", [&](auto& b) { reencode(b, [&](auto& box) { field(box, 2, "tPID")[0] = 9; }); }},
        {"unknown flags", [&](auto& b) { reencode(b, [&](auto& box) { field(box, 0, "mISC")[0] = 0x10; }); }},
        {"a deleted record with fields", [&](auto& b) { reencode(b, [&](auto& box) { field(box, 1, "TITL") = {'x'}; }); }},
    };
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = bytes;
        d.apply(bad);
        EXPECT_FALSE(DecodeBox(bad, schema, 0x88, back));
    }
    // The index name lies within the part of the box that the backup
    // program patches.
    Device device;
    const std::vector<uint8_t>& address = device.content().drives[kMain].at("ADDRESS1.BOX").data;
    const std::string name = "KQWM0700.TDX";
    const auto at = std::search(address.begin(), address.end(), name.begin(), name.end());
    ASSERT_NE(at, address.end());
    EXPECT_LE(static_cast<size_t>(at - address.begin()) + name.size(), 3201u);
}

TEST(Images, RoundTripAndDamage) {
    Device device;
    const std::string password = "open-sesame-42";
    ASSERT_TRUE(device.SetPassword(password));
    const std::vector<uint8_t> image = device.Image();
    Content back;
    ASSERT_TRUE(DecodeImage(image.data(), image.size(), back));
    EXPECT_EQ(back, device.content());
    // The password is kept as a salted hash only.
    EXPECT_EQ(back.passwordHash.rfind("$argon2", 0), 0u);
    EXPECT_EQ(std::search(image.begin(), image.end(), password.begin(), password.end()), image.end());

    for (size_t at : {size_t{0}, size_t{9}, image.size() / 2, image.size() - 1}) {
        std::vector<uint8_t> bad = image;
        bad[at] ^= 0x20;
        EXPECT_FALSE(DecodeImage(bad.data(), bad.size(), back)) << at;
    }
    EXPECT_FALSE(DecodeImage(image.data(), image.size() - 1, back));

    // Images whose checksum is right but whose content is not.
    struct Bad {
        const char* what;
        std::function<void(Content&)> apply;
    };
    const Bad bad[] = {
        {"a name that climbs", [](Content& c) { c.drives[kMain]["..\\X"] = {"..\\X", 0, "20240101000000", {}}; }},
        {"a file in a folder that is not there",
         [](Content& c) { c.drives[kMain]["NONE\\X"] = {"NONE\\X", 0, "20240101000000", {}}; }},
        {"a folder with data", [](Content& c) { c.drives[kCard]["D"] = {"D", fileattr::kFolder, "20240101000000", {1}}; }},
        {"a date that is not digits", [](Content& c) { c.drives[kMain]["X"] = {"X", 0, "2024-01-01 00:00", {}}; }},
        {"a name with a wildcard", [](Content& c) { c.drives[kMain]["X*"] = {"X*", 0, "20240101000000", {}}; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        Content c = device.content();
        b.apply(c);
        const std::vector<uint8_t> bytes = EncodeImage(c);
        EXPECT_FALSE(DecodeImage(bytes.data(), bytes.size(), back));
    }
}

TEST(StateFolders, SaveLoadAndDamage) {
    const std::string folder = qs::test::MakeTempDir("state");
    int generation = 0;
    Hardware hardware;
    Content content;
    EXPECT_EQ(LoadState(folder, generation, hardware, content), LoadResult::Empty);

    Device device;
    device.MakeDefault(1);
    device.hardware().clockOffset = -3600;
    device.hardware().cardInserted = false;
    ASSERT_TRUE(device.SaveState(folder));
    Device again;
    ASSERT_EQ(again.LoadState(folder), LoadResult::Loaded);
    EXPECT_EQ(again.session().generation, 1);
    EXPECT_EQ(again.hardware(), device.hardware());
    EXPECT_EQ(again.content(), device.content());

    struct Damage {
        const char* file;
        const char* text;
    };
    for (const Damage& d : {Damage{"device.cfg", "generation=3\n"}, Damage{"device.cfg", "nonsense\n"},
                            Damage{"device.cfg", "card=1\ncard=1\ncard=1\ncard=1\ncard=1\ncard=1\ncard=1\n"},
                            Damage{"device.img", "VSIMIMG1"}}) {
        SCOPED_TRACE(d.text);
        ASSERT_TRUE(device.SaveState(folder));
        std::ofstream(folder + "/" + d.file, std::ios::trunc) << d.text;
        Device other;
        EXPECT_EQ(other.LoadState(folder), LoadResult::Damaged);
        EXPECT_EQ(other.session().generation, 2);   // left as it was
    }
}

// A crash between the files of a whole save leaves one whole state: the
// configuration of one save never goes with the content of another,
// whichever file a crash kept of the older save.
TEST(StateFolders, ACrashBetweenTheFilesLeavesOneWholeState) {
    const std::string folder = qs::test::MakeTempDir("crash");
    Device device;
    device.MakeDefault(2);
    auto files = [&] {
        std::map<std::string, std::vector<uint8_t>> out;
        for (const char* name : {"device.img", "device.cfg", "device.log"}) {
            std::ifstream f(folder + "/" + name, std::ios::binary);
            out[name].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return out;
    };
    ASSERT_TRUE(device.SaveState(folder));
    const auto older = files();
    const Hardware olderHardware = device.hardware();
    const Content olderContent = device.content();
    device.hardware().cardInserted = !device.hardware().cardInserted;
    device.hardware().battery = "050xx";
    device.hardware().clockOffset = 7200;
    device.content().drives[kMain]["NEW.TXT"] =
        File{"NEW.TXT", fileattr::kArchive, "20240506090000", std::vector<uint8_t>(100, 7)};
    ASSERT_TRUE(device.SaveState(folder));
    const auto newer = files();

    const struct {
        const char* what;
        bool imageNewer, configNewer;
    } cases[] = {
        {"the configuration in place, not yet the image", false, true},
        {"the image in place, not yet the configuration", true, false},
        {"both in place, not yet the log", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : older) {
            const bool takeNewer = name == "device.img" ? c.imageNewer : name == "device.cfg" ? c.configNewer : false;
            const std::vector<uint8_t>& kept = takeNewer ? newer.at(name) : bytes;
            std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
        }
        Device back;
        ASSERT_EQ(back.LoadState(folder), LoadResult::Loaded);
        EXPECT_EQ(back.hardware(), c.imageNewer ? device.hardware() : olderHardware);
        EXPECT_EQ(back.content(), c.imageNewer ? device.content() : olderContent);
    }
}

// Changes kept one after another in the log, each load giving the device as
// it was at its last save; a crash in the middle of an append loses only
// that change; a log left from an older image counts for nothing.
TEST(StateFolders, ChangesKeptInTheLog) {
    const std::string folder = qs::test::MakeTempDir("statelog");
    Device device;
    device.MakeDefault(2);
    StateKeeper keeper;
    auto save = [&] {
        const Device& d = device;
        return keeper.Save(folder, d.session().generation, d.hardware(), d.content());
    };
    auto loaded = [&] {
        Device back;
        EXPECT_EQ(back.LoadState(folder), LoadResult::Loaded);
        return back;
    };
    auto imageSize = [&] { return std::ifstream(folder + "/device.img", std::ios::ate | std::ios::binary).tellg(); };
    auto logSize = [&] { return std::ifstream(folder + "/device.log", std::ios::ate | std::ios::binary).tellg(); };

    ASSERT_TRUE(save());   // the first save writes everything
    const auto image = imageSize();
    Files& main = device.content().drives[kMain];
    auto put = [&](const std::string& name, uint8_t fill) {
        main[name] = File{name, fileattr::kArchive, "20240506090000", std::vector<uint8_t>(3000, fill)};
    };
    put("A.BIN", 1);
    ASSERT_TRUE(save());
    const auto oneFile = logSize();
    put("A.BIN", 2);
    put("B.BIN", 3);
    device.hardware().battery = "050xx";
    device.content().syncTime = "20240601120000";
    ASSERT_TRUE(save());
    EXPECT_EQ(imageSize(), image);   // the image was not written again
    EXPECT_LT(logSize() - oneFile, 3 * 3000 + 2000);
    Device back = loaded();
    EXPECT_EQ(back.content(), device.content());
    EXPECT_EQ(back.hardware(), device.hardware());

    // A crash while the next change was written: half a record at the end.
    const Content kept = device.content();
    const auto before = logSize();
    main.erase("A.BIN");
    ASSERT_TRUE(save());
    std::filesystem::resize_file(folder + "/device.log", before + (logSize() - before) / 2);
    EXPECT_EQ(loaded().content(), kept);
    EXPECT_EQ(logSize(), before);   // the torn record is gone, later records follow good ones
    StateKeeper afresh;             // a restarted simulator
    device.content() = kept;
    main.erase("B.BIN");
    ASSERT_TRUE(afresh.Save(folder, 2, device.hardware(), device.content()));
    EXPECT_EQ(loaded().content(), device.content());

    // A log beside an image written later (a crash between the two writes).
    std::vector<uint8_t> staleLog;
    {
        std::ifstream f(folder + "/device.log", std::ios::binary);
        staleLog.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    put("C.BIN", 4);
    ASSERT_TRUE(device.SaveState(folder));
    std::ofstream(folder + "/device.log", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(staleLog.data()), static_cast<std::streamsize>(staleLog.size()));
    EXPECT_EQ(loaded().content(), device.content());

    // A record whose checksum holds but whose file cannot be: damaged.
    StateKeeper keeper2;
    ASSERT_TRUE(keeper2.Save(folder, 2, device.hardware(), device.content()));
    main["NODIR\\X.BIN"] = File{"NODIR\\X.BIN", 0, "20240506090000", {1}};
    ASSERT_TRUE(keeper2.Save(folder, 2, device.hardware(), device.content()));
    Device other;
    EXPECT_EQ(other.LoadState(folder), LoadResult::Damaged);
}

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

File Made(const std::string& name, uint8_t fill, size_t size = 3000) {
    return File{name, fileattr::kArchive, "20240506090000", std::vector<uint8_t>(size, fill)};
}

// A device kept change by change in its own folder.
struct Kept {
    std::string folder = qs::test::MakeTempDir("kept");
    Device device;
    StateKeeper keeper;
    Kept() { device.MakeDefault(2); }
    Files& Main() { return device.content().drives[kMain]; }
    bool Save() {
        const Device& d = device;
        return keeper.Save(folder, d.session().generation, d.hardware(), d.content());
    }
    Content Loaded() {
        Device back;
        EXPECT_EQ(back.LoadState(folder), LoadResult::Loaded);
        return back.content();
    }
    std::string Log() const { return folder + "/device.log"; }
};

}  // namespace

// A rename is one change: a crash anywhere in its append leaves the file
// under its old name or its new one, never under neither.
TEST(StateFolders, ARenameIsKeptWholeOrNotAtAll) {
    Kept k;
    ASSERT_TRUE(k.Save());
    k.Main()["A.BIN"] = Made("A.BIN", 7);
    ASSERT_TRUE(k.Save());
    const std::vector<uint8_t> before = ReadBytes(k.Log());
    k.Main().erase("A.BIN");
    k.Main()["B.BIN"] = Made("B.BIN", 7);
    ASSERT_TRUE(k.Save());
    const std::vector<uint8_t> after = ReadBytes(k.Log());
    ASSERT_GT(after.size(), before.size());
    for (size_t cut = before.size(); cut <= after.size(); cut += std::max<size_t>(1, (after.size() - before.size()) / 40)) {
        SCOPED_TRACE(cut - before.size());
        WriteBytes(k.Log(), std::vector<uint8_t>(after.begin(), after.begin() + static_cast<long>(cut)));
        const Files& main = k.Loaded().drives[kMain];
        EXPECT_NE(main.count("A.BIN"), main.count("B.BIN"));
    }
    WriteBytes(k.Log(), after);
    EXPECT_EQ(k.Loaded(), k.device.content());
}

// A log is read only beside the image of its own save: one that follows an
// older image with the very same bytes (a save that undid what the log
// holds, the log's replacement lost in a crash) brings nothing back.
TEST(StateFolders, ALogOfAnEarlierSaveIsStaleEvenOverTheSameImage) {
    Kept k;
    ASSERT_TRUE(k.Save());
    const std::vector<uint8_t> firstImage = ReadBytes(k.folder + "/device.img");
    k.Main()["GONE.BIN"] = Made("GONE.BIN", 1);
    ASSERT_TRUE(k.Save());
    const std::vector<uint8_t> log = ReadBytes(k.Log());
    k.Main().erase("GONE.BIN");
    ASSERT_TRUE(k.device.SaveState(k.folder));
    const std::vector<uint8_t> image = ReadBytes(k.folder + "/device.img");
    ASSERT_TRUE(std::equal(firstImage.end() - 4, firstImage.end(), image.end() - 4)) << "the same content, the same CRC";
    WriteBytes(k.Log(), log);   // the crash: the new image is in, the old log still there
    EXPECT_EQ(k.Loaded(), k.device.content());
}

// A record damaged inside (its length intact, a byte of its body changed)
// ends the log there: neither it nor any later record is applied, and the
// log is cut before it so that the next change follows good records.
TEST(StateFolders, ADamagedRecordEndsTheLog) {
    struct Case {
        int damaged;   // which of the two saves' records
        std::vector<std::string> kept;
    };
    for (const Case& c : {Case{1, {}}, Case{2, {"ONE.BIN"}}}) {
        SCOPED_TRACE(c.damaged);
        Kept k;
        ASSERT_TRUE(k.Save());
        std::vector<size_t> ends = {ReadBytes(k.Log()).size()};
        for (const char* name : {"ONE.BIN", "TWO.BIN"}) {
            k.Main()[name] = Made(name, 3);
            ASSERT_TRUE(k.Save());
            ends.push_back(ReadBytes(k.Log()).size());
        }
        std::vector<uint8_t> log = ReadBytes(k.Log());
        const size_t start = ends[static_cast<size_t>(c.damaged) - 1];
        log[start + 4 + 20] ^= 0x01;   // inside the body, past the length word
        WriteBytes(k.Log(), log);
        const Files& main = k.Loaded().drives[kMain];
        std::vector<std::string> found;
        for (const char* name : {"ONE.BIN", "TWO.BIN"})
            if (main.count(name)) found.push_back(name);
        EXPECT_EQ(found, c.kept);
        EXPECT_EQ(ReadBytes(k.Log()).size(), start);
    }
}

// A state folder written before the saves were numbered: the image alone,
// and a log of one record a change, tied to the image by its CRC. It is
// read with its changes, and the next save writes the folder anew.
TEST(StateFolders, FoldersWrittenBeforeSaveNumbersAreRead) {
    Device device;
    device.MakeDefault(1);
    const std::string folder = qs::test::MakeTempDir("oldstate");
    ASSERT_TRUE(device.SaveState(folder));   // the configuration
    const std::vector<uint8_t> image = EncodeImage(device.content());
    WriteBytes(folder + "/device.img", image);
    auto u16 = [](std::vector<uint8_t>& b, size_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [](std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    std::vector<uint8_t> log = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '1'};
    log.insert(log.end(), image.end() - 4, image.end());
    auto record = [&](const std::vector<uint8_t>& body) {
        u32(log, static_cast<uint32_t>(body.size()));
        log.insert(log.end(), body.begin(), body.end());
        u32(log, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    const std::string name = "OLD.TXT", date = "20240101120000";
    std::vector<uint8_t> put = {1, kMain};
    u16(put, name.size());
    put.insert(put.end(), name.begin(), name.end());
    put.push_back(fileattr::kArchive);
    put.insert(put.end(), date.begin(), date.end());
    u32(put, 3);
    put.insert(put.end(), {'o', 'l', 'd'});
    record(put);
    const std::string removed = device.content().drives[kMain].begin()->first;
    std::vector<uint8_t> remove = {2, kMain};
    u16(remove, removed.size());
    remove.insert(remove.end(), removed.begin(), removed.end());
    record(remove);
    WriteBytes(folder + "/device.log", log);

    Device back;
    ASSERT_EQ(back.LoadState(folder), LoadResult::Loaded);
    Files expected = device.content().drives[kMain];
    expected.erase(removed);
    expected[name] = File{name, fileattr::kArchive, date, {'o', 'l', 'd'}};
    EXPECT_EQ(back.content().drives[kMain], expected);
    StateKeeper keeper;
    back.content().drives[kMain].erase(name);
    ASSERT_TRUE(keeper.Save(folder, back.session().generation, back.hardware(), back.content()));
    Device again;
    ASSERT_EQ(again.LoadState(folder), LoadResult::Loaded);
    EXPECT_EQ(again.content(), back.content());
}

// Many ids looked up at once find what Find finds, in a database in id
// order and in one put together out of order (an id there twice is found
// as its first record), and miss what it misses.
TEST(Boxes, ManyIdsFindWhatFindFinds) {
    for (const std::vector<uint32_t>& order : {std::vector<uint32_t>{1, 2, 5, 9}, {9, 2, 5, 1, 5}}) {
        devsim::Database db;
        for (size_t i = 0; i < order.size(); ++i) db.records.push_back({order[i], static_cast<uint8_t>(i), {}});
        devsim::Database::Lookup lookup(db);
        for (uint32_t id : {0u, 1u, 2u, 3u, 5u, 9u, 10u}) EXPECT_EQ(lookup.Find(id), std::as_const(db).Find(id)) << id;
    }
}
