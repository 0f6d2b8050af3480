// The simulated device's behaviour, request by request: generations, the
// password lock, change flags, full drives and the card, damaged boxes, and
// a state that survives a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "boxdb/boxformat.h"
#include "devsim/devsim.h"
#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"
#include "win/heap.h"

using namespace devsim;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Code(Device& d, const std::string& request, const std::vector<uint8_t>& payload = {}) {
    return d.Handle({request, payload}).code;
}

std::vector<uint32_t> SyncIds(Device& d, uint8_t db, uint8_t kind) {
    const Answer a = d.Handle({"RSY", {db, kind}});
    std::vector<uint32_t> ids;
    for (size_t i = 3; i + 4 <= a.data.size(); i += 4) {
        ids.push_back(a.data[i] | (a.data[i + 1] << 8) | (a.data[i + 2] << 16) | (static_cast<uint32_t>(a.data[i + 3]) << 24));
    }
    return ids;
}

}  // namespace

TEST(Model, Generations) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        Device d;
        d.MakeDefault(generation);
        const std::string model = generation == 1 ? "HOB7" : "KQWM";
        const Files& main = d.content().drives[kMain];
        for (const std::string& name : {model + "MEMC.TXT", model + "PREF.DAT", model + "0700.TDX", std::string("VPCALINK.DAT")}) {
            EXPECT_TRUE(main.count(name)) << name;
        }
        // The six boxes link this generation's index file.
        for (const char* box : {"ADDRESS1.BOX", "SCHEDUL1.BOX", "SCHEDUL2.BOX", "TODO.BOX", "SENDMAIL.BOX", "RECVMAIL.BOX"}) {
            const std::vector<uint8_t>& data = main.at(box).data;
            boxdb::format::Box decoded;
            ASSERT_TRUE(boxdb::format::Decode(data.data(), data.size(), &decoded)) << box;
            ASSERT_EQ(decoded.links.size(), 1u) << box;
            EXPECT_EQ(decoded.links[0].name.substr(0, 4), model) << box;
        }
        const Answer info = d.Handle({"RIG", {}});
        EXPECT_EQ(info.data[2 + 11 + 4], generation);   // the link version
        EXPECT_EQ(Code(d, "RIF", Writer().Text("F0:*.*").Take()), generation == 1 ? "DER" : "AIF");
        EXPECT_EQ(Code(d, "RVP", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), generation == 1 ? "DER" : "AEX");
        const Answer formats = d.Handle({"RFT", Writer().Byte(1).Byte(7).Bytes(std::vector<uint8_t>(10).data(), 10).Take()});
        EXPECT_EQ(formats.data, (std::vector<uint8_t>{1, static_cast<uint8_t>(generation)}));
    }
}

TEST(Model, PasswordLock) {
    Device d;
    EXPECT_EQ(Code(d, "RRL", {3, 'a', 'n', 'y'}), "AEX");   // no password: anything opens it
    ASSERT_TRUE(d.SetPassword("open sesame"));
    EXPECT_EQ(d.content().passwordHash.find("open sesame"), std::string::npos);
    EXPECT_FALSE(d.Locked());   // until the next session
    EXPECT_EQ(Code(d, "RAY"), "AAY");
    EXPECT_TRUE(d.Locked());
    for (const char* open : {"RIG", "RBT"}) EXPECT_NE(Code(d, open), "ANG") << open;
    for (const char* shut : {"RGT", "RDV", "RBK", "RLR"}) EXPECT_EQ(d.Handle({shut, {}}).data, std::vector<uint8_t>{135}) << shut;
    EXPECT_EQ(d.Handle({"RRL", {4, 'o', 'p', 'e', 'n'}}).data, std::vector<uint8_t>{128});
    EXPECT_EQ(Code(d, "RRL", {4, 'o', 'p', 'e'}), "ANG");   // length and bytes disagree
    EXPECT_EQ(Code(d, "RRL", Writer().Byte(11).Bytes("open sesame", 11).Take()), "AEX");
    EXPECT_FALSE(d.Locked());
    EXPECT_EQ(Code(d, "RGT"), "AGT");
    ASSERT_TRUE(d.SetPassword(""));
    EXPECT_EQ(Code(d, "RAY"), "AAY");
    EXPECT_FALSE(d.Locked());
}

TEST(Model, ChangeFlags) {
    Device d;
    uint32_t id = 0;
    ASSERT_EQ(d.AddRecord(7, {{"NAME", Bytes("Zoe")}}, &id), 0);
    ASSERT_EQ(d.EditRecord(7, 1, "TEL1", Bytes("123")), 0);
    ASSERT_EQ(d.EditRecord(7, id, "TEL1", Bytes("456")), 0);   // still only new
    ASSERT_EQ(d.RemoveRecord(7, 2), 0);
    EXPECT_EQ(SyncIds(d, 7, 1), std::vector<uint32_t>{id});
    EXPECT_EQ(SyncIds(d, 7, 2), std::vector<uint32_t>{1});
    EXPECT_EQ(SyncIds(d, 7, 4), std::vector<uint32_t>{2});
    // A record the PC never saw leaves no trace when it goes.
    ASSERT_EQ(d.RemoveRecord(7, id), 0);
    EXPECT_TRUE(SyncIds(d, 7, 1).empty());
    EXPECT_EQ(d.RemoveRecord(7, id), deverr::kNotFound);
    EXPECT_EQ(d.EditRecord(7, 1, "NOPE", {}), deverr::kBadParameter);
    EXPECT_EQ(d.AddRecord(3, {}), deverr::kAbsent);

    // The PC's writes and deletions set no flags and leave the others.
    Writer w;
    w.Byte(7).Word(2).Dword(1);
    for (int f = 0; f < 30; ++f) w.Dword(0xFFFFFFFF);
    w.Dword(0);
    for (int f = 0; f < 30; ++f) w.Dword(0);
    const Answer written = d.Handle({"RDW", w.Take()});
    EXPECT_EQ(written.data, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(Code(d, "RDD", Writer().Byte(7).Word(1).Dword(3).Take()), "AEX");
    EXPECT_EQ(SyncIds(d, 7, 2), std::vector<uint32_t>{1});
    EXPECT_EQ(SyncIds(d, 7, 4), std::vector<uint32_t>{2});
    EXPECT_TRUE(SyncIds(d, 7, 1).empty());
    // A payload that does not match the database's fields is refused whole.
    EXPECT_EQ(d.Handle({"RDW", Writer().Byte(7).Word(1).Dword(0).Dword(0).Take()}).data, std::vector<uint8_t>{133});
}

TEST(Model, FullDrivesCardsAndDamagedBoxes) {
    Device d;
    d.hardware().capacity[kMain] = static_cast<uint32_t>(UsedBytes(d.content().drives[kMain]) + 10);
    auto put = [&](const std::string& name, size_t size) {
        return d.Handle({"RPT", Writer().Text(name).Byte(0x20).Dword(static_cast<uint32_t>(size))
                                    .Bytes(std::vector<uint8_t>(size, 'x').data(), size).Take()});
    };
    EXPECT_EQ(put("F0:A.DAT", 10).code, "AEX");
    EXPECT_EQ(put("F0:B.DAT", 1).data, std::vector<uint8_t>{224});
    EXPECT_EQ(put("F0:A.DAT", 9).code, "AEX");   // replacing counts the old size out
    const Answer h = d.Handle({"ROP", Writer().Byte(3).Text("F0:A.DAT").Take()});
    ASSERT_EQ(h.code, "AOP");
    EXPECT_EQ(Code(d, "RFW", Writer().Bytes(h.data.data(), 4).Dword(1).Byte('y').Take()), "AEX");
    EXPECT_EQ(d.Handle({"RFW", Writer().Bytes(h.data.data(), 4).Dword(1).Byte('z').Take()}).data, std::vector<uint8_t>{224});
    EXPECT_EQ(d.content().drives[kMain].at("A.DAT").data.back(), 'y');

    // The card taken out: its drive and databases are gone; an image that
    // holds card files cannot be restored.
    const std::vector<uint8_t> image = d.Image();
    d.hardware().cardInserted = false;
    EXPECT_EQ(d.Handle({"RLR", {0x87}}).data, std::vector<uint8_t>{162});
    EXPECT_EQ(d.Handle({"RGE", Writer().Text("F1:PHOTO.JPG").Take()}).data, std::vector<uint8_t>{162});
    EXPECT_EQ(d.Handle({"RRT", image}).data, std::vector<uint8_t>{162});
    d.hardware().cardInserted = true;

    // A box the PC replaced with something else, and one it deleted.
    EXPECT_EQ(put("F1:ADDRESS1.BOX", 40).code, "AEX");
    EXPECT_EQ(d.Handle({"RLR", {0x87}}).data, std::vector<uint8_t>{160});
    EXPECT_EQ(Code(d, "RRM", Writer().Text("F1:ADDRESS1.BOX").Take()), "AEX");
    EXPECT_EQ(d.Handle({"RLR", {0x87}}).data, std::vector<uint8_t>{144});
    const Answer formats = d.Handle({"RFT", Writer().Byte(2).Byte(0x87).Byte(0x88).Bytes(std::vector<uint8_t>(10).data(), 10).Take()});
    EXPECT_EQ(formats.data, (std::vector<uint8_t>{2, 0, 2}));
}

TEST(Model, StateSurvivesARestart) {
    const std::string folder = qs::test::MakeTempDir("device");
    std::vector<uint8_t> image;
    {
        Options o;
        o.stateFolder = folder;
        Simulator sim(o);
        sim.Configure([](Device& d) { d.MakeDefault(1); });
        ASSERT_TRUE(sim.Start());
        // A change through the line, and one on the device itself.
        const win::DWORD port = TXPOpenPort(sim.PortName().c_str());
        ASSERT_NE(port, 0u);
        const std::vector<uint8_t> put = Writer().Text("F0:NEW.TXT").Byte(0x20).Dword(2).Bytes("hi", 2).Take();
        char code[4];
        win::HGLOBAL answer = nullptr;
        win::DWORD length = 0;
        ASSERT_TRUE(TXPExchangeCommand(port, "RPT", put.data(), static_cast<win::DWORD>(put.size()), code, &answer, &length));
        EXPECT_STREQ(code, "AEX");
        TXPClosePort(port);
        sim.Configure([](Device& d) { EXPECT_EQ(d.RemoveRecord(7, 1), 0); });
        sim.Configure([&](Device& d) { image = d.Image(); });
    }
    Options o;
    o.stateFolder = folder;
    Simulator sim(o);
    ASSERT_TRUE(sim.Start());
    sim.Configure([&](Device& d) {
        EXPECT_EQ(d.session().generation, 1);
        EXPECT_EQ(d.Image(), image);
        EXPECT_TRUE(d.content().drives[kMain].count("NEW.TXT"));
    });
    sim.Stop();

    // A damaged state is left alone and the simulator does not start.
    std::ofstream(folder + "/device.img", std::ios::trunc) << "junk";
    Simulator broken(o);
    EXPECT_FALSE(broken.Start());
    std::ifstream kept(folder + "/device.img");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "junk");
}

// Every kind of file change the PC makes, kept change by change in the
// state folder from the device's list of touched files: after each one the
// folder loads as the device stands, and the log holds only what changed.
TEST(Model, StateKeptChangeByChange) {
    const std::string folder = qs::test::MakeTempDir("keeper");
    Device d;
    StateKeeper keeper;
    std::vector<TouchedFile> touched;
    auto keep = [&] {
        const bool listed = d.TakeTouchedFiles(touched);
        const Device& c = d;
        ASSERT_TRUE(keeper.Save(folder, c.session().generation, c.hardware(), c.content(), listed ? &touched : nullptr));
        Device back;
        ASSERT_EQ(back.LoadState(folder), LoadResult::Loaded);
        EXPECT_EQ(back.Image(), d.Image());
    };
    keep();   // everything, once
    const auto image = std::filesystem::file_size(folder + "/device.img");
    auto text = [](const std::string& s) { return Writer().Text(s); };
    const std::vector<uint8_t> big(5000, 7);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> steps = {
        {"RMD", text("F0:\\DIR").Take()},
        {"RPT", text("F0:\\DIR\\A.BIN").Byte(0x20).Dword(5000).Bytes(big.data(), big.size()).Take()},
        {"RPT", text("F1:B.BIN").Byte(0x20).Dword(2).Bytes("hi", 2).Take()},
        {"RCP", Writer().Text("F0:\\DIR\\A.BIN").Text("F0:C.BIN").Take()},
        {"RNM", Writer().Text("F0:\\DIR").Text("F0:\\MOVED").Take()},
        {"RNM", Writer().Text("F0:C.BIN").Text("F0:c.bin").Take()},
        {"RAT", text("F0:c.bin").Byte(0x21).Bytes("20240101120000", 14).Take()},
        {"RRM", text("F0:\\MOVED\\A.BIN").Take()},
        {"RRD", text("F0:\\MOVED").Take()},
        {"RTS", Writer().Bytes("20240601120000", 14).Take()},
    };
    for (const auto& [code, payload] : steps) {
        SCOPED_TRACE(code);
        EXPECT_EQ(d.Handle({code, payload}).code, "AEX");
        keep();
    }
    EXPECT_EQ(std::filesystem::file_size(folder + "/device.img"), image);   // never written again
    // A.BIN put, copied, moved; the copy renamed and its attribute set: five times its bytes.
    EXPECT_LT(std::filesystem::file_size(folder + "/device.log"), 5 * 5000 + 2000);
    // A restore replaces everything: written as a whole.
    const std::vector<uint8_t> backup = d.Image();
    EXPECT_EQ(d.Handle({"RRT", backup}).code, "AEX");
    keep();
}

// The device reads a database once and keeps it: after every kind of
// change to its box file (the PC's record writes, the owner's edits, a file
// put, renamed, written through a handle or copied over it, a restore, a
// change made directly, a state loaded) it answers exactly as a device
// that reads the box afresh.
TEST(Model, DatabasesFollowTheirBoxFiles) {
    const std::string folder = qs::test::MakeTempDir("decoded");
    Device d;
    const Schema& contact = *FindSchema(7);
    const std::vector<uint8_t> firstBox = d.content().drives[kMain].at("ADDRESS1.BOX").data;
    const std::vector<uint8_t> firstImage = d.Image();
    ASSERT_TRUE(d.SaveState(folder));
    // A record for "RDW": id, then every field (ATTR marked 0x40, which the
    // box stores as its deleted mark).
    auto put = [&](uint32_t id, const std::string& name) {
        Writer w;
        w.Byte(7).Word(1).Dword(id);
        for (const FieldDef& f : contact.fields) {
            const std::vector<uint8_t> value = f.tag == "NAME" ? Bytes(name) : f.tag == "ATTR" ? std::vector<uint8_t>{0x40} : std::vector<uint8_t>{};
            w.Dword(static_cast<uint32_t>(value.size())).Bytes(value.data(), value.size());
        }
        return w.Take();
    };
    auto handle = [&](uint8_t mode, const std::string& name) {
        const Answer a = d.Handle({"ROP", Writer().Byte(mode).Text(name).Take()});
        return a.data.size() == 4 ? static_cast<uint32_t>(a.data[0] | (a.data[1] << 8) | (a.data[2] << 16) | (a.data[3] << 24)) : 0u;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"read", [] {}},
        {"PC writes", [&] { EXPECT_EQ(Code(d, "RDW", put(0, "New")), "ADW"); EXPECT_EQ(Code(d, "RDW", put(1, "Changed")), "ADW"); }},
        {"owner adds", [&] { EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("Owner")}}), 0); }},
        {"owner edits", [&] { EXPECT_EQ(d.EditRecord(7, 2, "NAME", Bytes("Edited")), 0); }},
        {"owner removes", [&] { EXPECT_EQ(d.RemoveRecord(7, 3), 0); }},
        {"PC deletes", [&] { EXPECT_EQ(Code(d, "RDD", Writer().Byte(7).Word(1).Dword(1).Take()), "AEX"); }},
        {"PC cleans up", [&] { EXPECT_EQ(Code(d, "RDS", Writer().Byte(7).Byte(7).Word(0).Take()), "AEX"); }},
        {"file put", [&] {
             const std::vector<uint8_t> p = Writer().Text("f0:address1.box").Byte(0x20).Dword(static_cast<uint32_t>(firstBox.size())).Bytes(firstBox.data(), firstBox.size()).Take();
             EXPECT_EQ(Code(d, "RPT", p), "AEX");
         }},
        {"renamed away", [&] { EXPECT_EQ(Code(d, "RNM", Writer().Text("F0:ADDRESS1.BOX").Text("F0:OLD.BOX").Take()), "AEX"); }},
        {"another put in its place", [&] { EXPECT_EQ(Code(d, "RCP", Writer().Text("F0:SCHEDUL1.BOX").Text("F0:ADDRESS1.BOX").Take()), "AEX"); }},
        {"renamed back, in other letter case", [&] {
             EXPECT_EQ(Code(d, "RRM", Writer().Text("F0:ADDRESS1.BOX").Take()), "AEX");
             EXPECT_EQ(Code(d, "RNM", Writer().Text("F0:OLD.BOX").Text("F0:Address1.Box").Take()), "AEX");
         }},
        {"written through a handle", [&] {
             const uint32_t h = handle(2, "F0:ADDRESS1.BOX");
             ASSERT_NE(h, 0u);
             EXPECT_EQ(Code(d, "RFW", Writer().Dword(h).Dword(4).Bytes("junk", 4).Take()), "AEX");
         }},
        {"restored", [&] { EXPECT_EQ(Code(d, "RRT", firstImage), "AEX"); }},
        {"copied to the card", [&] {
             EXPECT_EQ(Code(d, "RDW", put(0, "Before the copy")), "ADW");
             EXPECT_EQ(Code(d, "RRM", Writer().Text("F1:ADDRESS1.BOX").Take()), "AEX");
             EXPECT_EQ(Code(d, "RCP", Writer().Text("F0:ADDRESS1.BOX").Text("F1:ADDRESS1.BOX").Take()), "AEX");
         }},
        {"changed directly", [&] { d.content().drives[kMain].at("ADDRESS1.BOX").data = firstBox; }},
        {"state loaded", [&] {
             EXPECT_EQ(d.AddRecord(7, {}), 0);
             EXPECT_EQ(d.LoadState(folder), LoadResult::Loaded);
         }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        Device fresh;
        fresh.content() = std::as_const(d).content();
        for (const uint8_t id : {uint8_t{7}, uint8_t{0x87}, uint8_t{1}}) {
            std::vector<std::vector<uint8_t>> requests = {{id}, {id, 7}, {id, 7}};
            Writer all;
            all.Byte(id).Word(12);
            for (uint32_t record = 1; record <= 12; ++record) all.Dword(record);
            requests.push_back(all.Take());
            const char* codes[] = {"RLR", "RSY", "RDI", "RDR"};
            for (size_t i = 0; i < requests.size(); ++i) {
                const Answer kept = d.Handle({codes[i], requests[i]});
                const Answer read = fresh.Handle({codes[i], requests[i]});
                EXPECT_EQ(kept.code, read.code) << codes[i] << " " << int(id);
                EXPECT_EQ(kept.data, read.data) << codes[i] << " " << int(id);
            }
        }
    }
}

namespace {

// A record of an "RDW" request: its id (0: a new one) and the fields given
// by tag; the others are sent absent.
struct Entry {
    uint32_t id = 0;
    std::map<std::string, std::vector<uint8_t>> given;
};

std::vector<uint8_t> WriteRequest(uint8_t db, const std::vector<Entry>& entries) {
    const Schema& schema = *FindSchema(db);
    Writer w;
    w.Byte(db).Word(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        w.Dword(e.id);
        for (const FieldDef& f : schema.fields) {
            auto it = e.given.find(f.tag);
            if (it == e.given.end()) {
                w.Dword(0xFFFFFFFF);
            } else {
                w.Dword(static_cast<uint32_t>(it->second.size())).Bytes(it->second.data(), it->second.size());
            }
        }
    }
    return w.Take();
}

// The database after each record of the request, as the device takes them.
std::vector<Database> Steps(Database db, const Schema& schema, const std::vector<Entry>& entries) {
    std::vector<Database> steps{db};
    for (const Entry& e : entries) {
        Record* r = db.Find(e.id);
        if (e.id == 0) {
            db.records.push_back({db.nextId++, 0, std::vector<std::vector<uint8_t>>(schema.fields.size())});
            r = &db.records.back();
        }
        for (size_t f = 0; f < schema.fields.size(); ++f) {
            auto it = e.given.find(schema.fields[f].tag);
            if (it != e.given.end()) r->fields[f] = it->second;
        }
        steps.push_back(db);
    }
    return steps;
}

Database Contacts(const std::vector<uint32_t>& ids, uint32_t nextId) {
    const Schema& schema = *FindSchema(7);
    Database db;
    db.id = 7;
    db.indexName = IndexName(2, 7);
    db.nextId = nextId;
    for (uint32_t id : ids) {
        Record r{id, 0, std::vector<std::vector<uint8_t>>(schema.fields.size())};
        r.fields[4] = Bytes("Contact " + std::to_string(id));
        db.records.push_back(std::move(r));
    }
    return db;
}

}  // namespace

// One "RDW" that runs the drive full: whatever the room left, the record
// that stops it, the answer and the box written are those the box laid out
// whole for each record gives: the first record whose box does not fit
// stops the writing, and the box of the records before it is written.
TEST(Model, OneWriteFillsTheDrive) {
    const Schema& schema = *FindSchema(7);
    auto text = [](size_t size, char c) { return std::vector<uint8_t>(size, static_cast<uint8_t>(c)); };
    struct Case {
        const char* what;
        Database start;
        std::vector<Entry> entries;
    };
    std::vector<Case> cases;
    {
        // New records past item 500 and 628 (the box's directory grows by
        // overflow pages), fields across the sizes whose size entries
        // widen, and changes that grow and shrink records, one of them a
        // record this request wrote.
        std::vector<uint32_t> ids;
        for (uint32_t id = 1; id <= 20; ++id) ids.push_back(id);
        Case c{"past item 500", Contacts(ids, 480), {}};
        const size_t sizes[] = {0, 3, 0x7F, 0x80, 200, 17};
        for (size_t i = 0; i < 160; ++i) {
            Entry e;
            e.given["ATTR"] = {0x40};
            const size_t size = i == 5 ? 0x3FFF : i == 9 ? 0x4000 : sizes[i % 6];
            e.given["NAME"] = text(size, static_cast<char>('a' + i % 26));
            if (i % 3 == 0) e.given["TEL1"] = Bytes("0123 456");
            c.entries.push_back(std::move(e));
            if (i % 20 == 7) c.entries.push_back({1 + static_cast<uint32_t>(i % 3), {{"RMRK", text(i * 3, 'r')}}});
            if (i % 20 == 13) c.entries.push_back({2, {{"NAME", {}}, {"RMRK", {}}}});
            if (i == 30) c.entries.push_back({483, {{"NAME", text(300, 'z')}}});
        }
        cases.push_back(std::move(c));
    }
    {
        // Ids whose item numbers are taken or out of range take the lowest
        // free numbers; a later id may claim one of those for itself and
        // move them on, past item 628.
        std::vector<uint32_t> ids{1, 2, 3};
        for (uint32_t id = 10; id <= 625; ++id) ids.push_back(id);
        Case c{"numbers taken", Contacts(ids, 0xFFFE), {}};
        for (size_t i = 0; i < 40; ++i) c.entries.push_back({0, {{"ATTR", {0x40}}, {"NAME", Bytes("N" + std::to_string(i))}}});
        cases.push_back(std::move(c));
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        d.content().drives[kMain].at("ADDRESS1.BOX").data = EncodeBox(c.start, schema);
        const Content start = std::as_const(d).content();
        const std::vector<Database> steps = Steps(c.start, schema, c.entries);
        std::vector<std::vector<uint8_t>> boxes;
        for (const Database& step : steps) boxes.push_back(EncodeBox(step, schema));
        // Followed record by record, the box's size is the size of the box
        // laid out at every step.
        BoxSize size(c.start, schema);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const uint32_t id = c.entries[i].id;
            if (id == 0) {
                size.Add(steps[i + 1].records.back());
            } else {
                size.Change(*steps[i].Find(id), *steps[i + 1].Find(id));
            }
            ASSERT_EQ(size.Bytes(), boxes[i + 1].size()) << i;
        }
        const uint64_t others = UsedBytes(start.drives[kMain]) - boxes[0].size();
        // The room for a record's box less one byte (that record stops),
        // for every record that changes a record, or adds a directory page
        // or a wide size entry, and for some others; then room for them all.
        std::vector<uint64_t> rooms;
        for (size_t j = 1; j < boxes.size(); ++j) {
            const bool jump = boxes[j].size() > boxes[j - 1].size() + 400;
            if (jump || c.entries[j - 1].id != 0 || j % 10 == 1) rooms.push_back(boxes[j].size() - 1);
        }
        rooms.push_back(boxes.back().size() + 100000);
        for (const uint64_t room : rooms) {
            size_t taken = 0;
            while (taken + 1 < boxes.size() && boxes[taken + 1].size() <= room) ++taken;
            d.content() = start;
            d.hardware().capacity[kMain] = static_cast<uint32_t>(others + room);
            const Answer a = d.Handle({"RDW", WriteRequest(7, c.entries)});
            ASSERT_EQ(a.code, "ADW") << room;
            Writer expected;
            expected.Byte(taken + 1 < boxes.size() ? deverr::kFull : 0).Byte(0).Byte(0).Byte(0).Word(static_cast<uint16_t>(taken));
            for (size_t i = 0; i < taken; ++i) {
                expected.Dword(c.entries[i].id ? c.entries[i].id : steps[i + 1].nextId - 1);
            }
            ASSERT_EQ(a.data, expected.Take()) << "room " << room << ", " << taken << " taken";
            ASSERT_EQ(std::as_const(d).content().drives[kMain].at("ADDRESS1.BOX").data, boxes[taken]) << room;
        }
    }
}

// A box holds at most 0xFEFF records: one more is refused as a full
// database, by the PC's writes and the owner's alike, and the box stays as
// it was; a change to a record already there still goes in.
TEST(Model, BoxWithEveryItemNumberTaken) {
    const Schema& schema = *FindSchema(8);
    Device d;
    Database db;
    ASSERT_EQ(d.ReadDatabase(8, db), 0);
    db.records.clear();
    db.nextId = 1;
    while (db.records.size() < 0xFEFF) db.records.push_back({db.nextId++, 0, std::vector<std::vector<uint8_t>>(schema.fields.size())});
    const std::vector<uint8_t> box = EncodeBox(db, schema);
    ASSERT_FALSE(box.empty());
    d.hardware().capacity[kMain] = 64u << 20;
    d.content().drives[kMain].at(schema.box).data = box;
    auto stored = [&] { return std::as_const(d).content().drives[kMain].at(schema.box).data; };

    const Answer a = d.Handle({"RDW", WriteRequest(8, {{0, {{"TITL", Bytes("One too many")}}}})});
    EXPECT_EQ(a.data, (std::vector<uint8_t>{deverr::kFull, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stored(), box);
    EXPECT_EQ(d.AddRecord(8, {{"TITL", Bytes("One too many")}}), deverr::kFull);
    EXPECT_EQ(stored(), box);

    const Answer changed = d.Handle({"RDW", WriteRequest(8, {{5, {{"TITL", Bytes("Changed")}}}})});
    EXPECT_EQ(changed.data, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 5, 0, 0, 0}));
    EXPECT_EQ(stored().size(), box.size() + 7);
}

// The owner adds records to a database whose id count has reached the
// top: each takes the lowest id no record holds (a deleted record's entry
// keeps its id), and the database still reads back, in id order, with the
// count where it was. The PC's new records are refused there as full.
TEST(Model, NewIdsOnceTheCountIsAtTheTop) {
    const Schema& schema = *FindSchema(7);
    Device d;
    Database db;
    ASSERT_EQ(d.ReadDatabase(7, db), 0);
    ASSERT_GE(db.records.size(), 4u);
    const uint32_t last = db.records.back().id;
    db.nextId = 0xFFFFFFFF;
    db.records[1].flags = recflag::kDeleted;   // id 2: a deleted record the PC has yet to clean up
    db.records[1].fields.clear();
    db.records.erase(db.records.begin() + 2);   // id 3: gone without trace
    d.content().drives[kMain].at(schema.box).data = EncodeBox(db, schema);

    uint32_t first = 0, second = 0;
    ASSERT_EQ(d.AddRecord(7, {{"NAME", Bytes("Third")}}, &first), 0);
    ASSERT_EQ(d.AddRecord(7, {{"NAME", Bytes("Last")}}, &second), 0);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, last + 1);
    EXPECT_EQ(SyncIds(d, 7, recflag::kNew), (std::vector<uint32_t>{3, last + 1}));

    Device fresh;
    fresh.content() = std::as_const(d).content();
    Database after;
    ASSERT_EQ(fresh.ReadDatabase(7, after), 0);
    EXPECT_EQ(after.nextId, 0xFFFFFFFFu);
    ASSERT_NE(after.Find(3), nullptr);
    EXPECT_EQ(after.Find(3)->fields[4], Bytes("Third"));
    EXPECT_TRUE(std::is_sorted(after.records.begin(), after.records.end(),
                               [](const Record& a, const Record& b) { return a.id < b.id; }));
    const Answer listed = fresh.Handle({"RLR", {7}});
    ASSERT_EQ(listed.code, "ALR");
    EXPECT_EQ(listed.data.size(), 2 + 4 * (db.records.size() + 2 - 1));   // the deleted entry is not listed

    const Answer pc = d.Handle({"RDW", WriteRequest(7, {{0, {{"NAME", Bytes("From the PC")}}}})});
    EXPECT_EQ(pc.data, (std::vector<uint8_t>{deverr::kFull, 0, 0, 0, 0, 0}));
}
