// The first-synchronisation bulk transfer against the simulated device,
// and the box writer on its own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../src/firstsync.h"
#include "../templates/templates.h"
#include "boxdb/boxformat.h"
#include "devsim/device.h"
#include "devsim/store.h"
#include "fixture.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "win/files.h"
#include "win/registry.h"

using win::BYTE;
using win::DWORD;

namespace {

// The templates are installed here, and the transfer keeps its PC-side copies of the device's
// boxes and indexes here too. Tests read such a copy back (KQWM0700.TDX) or write one themselves
// (F0-ADDRESS1.BOX).
constexpr const char* kDataFolder = "C:\\STETHIX";


// A file that cannot be opened gives an empty vector, the same as an empty file. Callers find out
// when the decoder rejects it.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = win::OpenCrtFile(path.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return data;
}

// Copies the templates the build made into the data folder, as the
// installation does.
void InstallTemplates() {
    namespace fs = std::filesystem;
    win::CreateDirectory(kDataFolder, nullptr);
    std::error_code error;
    // Existing files are overwritten because tests call this again to bring back a template they
    // deleted. The error goes into a variable, so a failed copy becomes a failed assertion and not
    // an exception.
    fs::copy(STETHIX_TEMPLATE_DIR, plat::HostPath(kDataFolder), fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << error.message();
}

class FirstSync : public stethix::test::Connected {
protected:
    void SetUp() override {
        Connected::SetUp();
        stethix::test::SetDataFolder(kDataFolder);
        InstallTemplates();
    }

    // A PC record of the database with the given texts.
    struct PCRecord {
        // The record points into slots, and the slots point into the strings of data. Moving a
        // PCRecord keeps these pointers good, because the vectors hand over their storage; a copy
        // would still point into the original.
        std::vector<_tagTXCDBFIELD> slots;
        std::vector<std::string> data;
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, 0, nullptr};
    };
    // The position of a name in this list is the position of its slot in a record, which Make and
    // Text both rely on.
    std::vector<std::string> Names(DWORD db) {
        _tagS_TXCDBINFO info{};
        EXPECT_EQ(link.S_TXCGetDBInfo(db, heap, &info), 1) << std::hex << link.S_TXCGetLastError();
        std::vector<std::string> names;
        for (DWORD i = 0; i < info.dwFieldCount; ++i) names.push_back(info.pFields[i].szName);
        return names;
    }
    // Gives the record one slot for each field of the database. Fields without a text stay empty,
    // with length 0 and a null pointer. A name the database does not have is passed over without a
    // message, so a misspelt one gives a record without that text.
    PCRecord Make(DWORD db, const std::map<std::string, std::string>& texts) {
        const std::vector<std::string> names = Names(db);
        PCRecord r;
        r.slots.assign(names.size(), _tagTXCDBFIELD{TXCDBFIELD_SIZE, 0, nullptr});
        // The slots filled below keep the addresses of these strings. If the vector grew, the
        // strings would move and the earlier slots would point at freed memory.
        r.data.reserve(texts.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const auto it = texts.find(names[i]);
            if (it == texts.end()) continue;
            r.data.push_back(it->second);
            r.slots[i] = {TXCDBFIELD_SIZE, static_cast<DWORD>(it->second.size()),
                          reinterpret_cast<BYTE*>(r.data.back().data())};
        }
        r.rec = {TXCDBREC_SIZE, static_cast<DWORD>(names.size()), 0, r.slots.data()};
        return r;
    }
    // The text of a named field of a PC record read back.
    std::string Text(DWORD db, const _tagTXCDBREC& rec, const char* name) {
        // An unknown name, a record with too few fields and an empty field all give an empty
        // string. Otherwise the data are read as a C string up to a zero byte, not up to dwLength.
        const std::vector<std::string> names = Names(db);
        for (size_t i = 0; i < names.size() && i < rec.dwFieldCount; ++i) {
            if (names[i] == name && rec.pFields[i].dwLength)
                return reinterpret_cast<const char*>(rec.pFields[i].pData);
        }
        return {};
    }
    std::vector<DWORD> Ids(DWORD db) {
        DWORD* ids = nullptr;
        DWORD count = 0;
        EXPECT_EQ(link.S_TXCGetRecordList(db, heap, &ids, &count), 1);
        // A database without records may leave the pointer null, and that counts as an empty list.
        return ids ? std::vector<DWORD>(ids, ids + count) : std::vector<DWORD>{};
    }
};

TEST_F(FirstSync, DownloadReadsEveryListedRecord) {
    const std::vector<DWORD> ids = Ids(dbid::kContacts);
    ASSERT_FALSE(ids.empty());
    _tagTXCDBREC* records = nullptr;
    DWORD count = 0;
    // The request count below should cover this one download and not the setup before it.
    sim->ClearJournal();
    ASSERT_EQ(link.S_TXCGetFirstSyncRecordData(dbid::kContacts, &records, &count, heap), 1)
        << std::hex << link.S_TXCGetLastError();
    ASSERT_EQ(count, ids.size());
    // The records come from the box copy: the device's field list is read
    // once for the database, not once a record.
    const std::vector<std::string> sent = Sent();
    EXPECT_LE(std::count(sent.begin(), sent.end(), "RDI"), 1);
    for (DWORD i = 0; i < count; ++i) {
        // Reads the same record by the ordinary way and compares it with the bulk one. Both lists
        // are walked with one index, so the test also requires the download to keep the order of
        // the record list.
        _tagTXCDBREC one{TXCDBREC_SIZE, 0, ids[i], nullptr};
        _tagTXCDBREC* list[] = {&one};
        DWORD converted = 0;
        ASSERT_EQ(link.S_TXCGetRecordData(dbid::kContacts, list, 1, heap, &converted), 1);
        EXPECT_EQ(records[i].dwRecordId, ids[i]);
        EXPECT_EQ(Text(dbid::kContacts, records[i], "S_NAME"), Text(dbid::kContacts, one, "S_NAME"));
        EXPECT_EQ(Text(dbid::kContacts, records[i], "S_HOME_EMAIL"), Text(dbid::kContacts, one, "S_HOME_EMAIL"));
    }
    // A database without records gives none.
    ASSERT_EQ(link.S_TXCDeleteAllRecordData(dbid::kToDo), 1);
    // An empty database is a success with a count of 0, not a failure.
    EXPECT_EQ(link.S_TXCGetFirstSyncRecordData(dbid::kToDo, &records, &count, heap), 1)
        << std::hex << link.S_TXCGetLastError();
    EXPECT_EQ(count, 0u);
}

// A text field of each database with first-synchronisation support.
const std::map<DWORD, const char*> kTextField = {
    {dbid::kSchedule, "S_DESCRIPTION4"}, {2, "S_DESCRIPTION4"}, {dbid::kToDo, "S_DESCRIPTION3"},
    {dbid::kContacts, "S_NAME"},         {15, "S_SUBJECT"},     {16, "S_SUBJECT"}};

TEST_F(FirstSync, UploadRewritesTheDatabase) {
    for (const auto& [db, field] : kTextField) {
        SCOPED_TRACE(db);
        std::vector<PCRecord> made;
        for (const char* text : {"First", "Second", "Third"}) made.push_back(Make(db, {{field, text}}));
        std::vector<_tagTXCDBREC*> list;
        // The addresses are taken once the vector is complete; taken while it was still growing,
        // they could point at records that have since moved.
        for (PCRecord& r : made) list.push_back(&r.rec);
        ASSERT_EQ(link.S_TXCPutFirstSyncRecordData(db, list.data(), 3), 1) << std::hex << link.S_TXCGetLastError();

        // The ids start again at 1 and nothing else is listed: the upload replaces the database
        // and does not add to it.
        EXPECT_EQ(Ids(db), (std::vector<DWORD>{1, 2, 3}));
        _tagTXCDBREC back[3] = {{TXCDBREC_SIZE, 0, 1, nullptr}, {TXCDBREC_SIZE, 0, 2, nullptr},
                                {TXCDBREC_SIZE, 0, 3, nullptr}};
        _tagTXCDBREC* read[] = {&back[0], &back[1], &back[2]};
        DWORD converted = 0;
        ASSERT_EQ(link.S_TXCGetRecordData(db, read, 3, heap, &converted), 1) << std::hex << link.S_TXCGetLastError();
        EXPECT_EQ(Text(db, back[0], field), "First");
        EXPECT_EQ(Text(db, back[2], field), "Third");
    }

    // The main index lists the items in upload order, each marked in use.
    const std::vector<uint8_t> indexBytes = ReadFile(std::string(kDataFolder) + "\\KQWM0700.TDX");
    boxdb::format::Index index;
    std::string why;
    ASSERT_TRUE(boxdb::format::DecodeIndex(indexBytes.data(), indexBytes.size(), &index, &why)) << why;
    ASSERT_EQ(index.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(index.entries[i].item, i + 1);
        EXPECT_TRUE(index.entries[i].attribute & 0x02);
    }
}

// Every database with first-synchronisation support reads back whole.
TEST_F(FirstSync, DownloadReadsEveryDatabase) {
    for (const auto& [db, field] : kTextField) {
        SCOPED_TRACE(db);
        _tagTXCDBREC* records = nullptr;
        DWORD count = 0;
        ASSERT_EQ(link.S_TXCGetFirstSyncRecordData(db, &records, &count, heap), 1) << std::hex << link.S_TXCGetLastError();
        // Nothing is uploaded first, so these are the records the device was set up with.
        EXPECT_EQ(count, Ids(db).size());
        for (DWORD i = 0; i < count; ++i) EXPECT_NE(Text(db, records[i], field), "") << records[i].dwRecordId;
    }
}

// What the transfer refuses: each fails with a code, gives no records and
// leaves the device's database as it was.
TEST_F(FirstSync, Refusals) {
    // Built before the loop because Make asks the link for the database's fields, which must not
    // run into the failures arranged below.
    PCRecord made = Make(dbid::kContacts, {{"S_NAME", "Refused"}});
    _tagTXCDBREC* list[] = {&made.rec};
    const std::vector<DWORD> before = Ids(dbid::kContacts);
    struct Case {
        const char* what;
        DWORD db;
        std::function<void()> arrange;
    } cases[] = {
        {"a database without the transfer", 8, [] {}},
        {"no data folder", dbid::kContacts, [] { stethix::test::SetDataFolder(nullptr); }},
        {"the device refuses its files", dbid::kContacts,
         [&] {
             for (const char* code : {"RGE", "RPT"}) {
                 devsim::Fault refuse(code, devsim::Fault::Action::Refuse, 1);
                 // One refusal would be used up by the first request with that code. Five cover a
                 // call that sends several.
                 refuse.times = 5;
                 sim->Inject(refuse);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stethix::test::SetDataFolder(kDataFolder);
        c.arrange();
        // Values a caller could mistake for records. The checks below then prove that a failed
        // call clears both outputs and does not simply leave them alone.
        _tagTXCDBREC* records = reinterpret_cast<_tagTXCDBREC*>(1);
        DWORD count = 5;
        EXPECT_EQ(link.S_TXCGetFirstSyncRecordData(c.db, &records, &count, heap), 0);
        EXPECT_NE(link.S_TXCGetLastError(), 0u);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(count, 0u);
        // Arranged again for the upload, because the download may have used up some of the
        // refusals.
        c.arrange();
        EXPECT_EQ(link.S_TXCPutFirstSyncRecordData(c.db, list, 1), 0);
        EXPECT_NE(link.S_TXCGetLastError(), 0u);
        // The faults go and the folder returns before the ids are read, since that read needs a
        // working device. The contacts are compared in every case, also where the refused database
        // was another one.
        sim->ClearFaults();
        stethix::test::SetDataFolder(kDataFolder);
        EXPECT_EQ(Ids(dbid::kContacts), before);
    }
}

// An upload the device cannot take whole (its memory is full before the
// box is in) leaves its database recognisably empty, the main index
// matching the box, never a new index over the old box.
TEST_F(FirstSync, AnUploadThatDoesNotFitLeavesAConsistentDatabase) {
    std::vector<PCRecord> made;
    // Each name has at least 5 + 100 + 1 characters, so the names alone come to at least 200 * 106
    // = 21200 bytes, far more than the 4096 bytes left free below.
    for (int i = 0; i < 200; ++i) made.push_back(Make(dbid::kContacts, {{"S_NAME", "Name " + std::string(100, 'x') + std::to_string(i)}}));
    std::vector<_tagTXCDBREC*> list;
    for (PCRecord& r : made) list.push_back(&r.rec);
    OnDevice([](devsim::Device& d) {
        // The limit is set from what the drive already holds. The old files still fit, and the
        // upload runs out of room on the way.
        d.hardware().capacity[0] = static_cast<uint32_t>(devsim::UsedBytes(d.content().drives[0]) + 4096);
        return 0;
    });
    EXPECT_EQ(link.S_TXCPutFirstSyncRecordData(dbid::kContacts, list.data(), static_cast<DWORD>(list.size())), 0);
    EXPECT_NE(link.S_TXCGetLastError(), 0u);

    const std::vector<DWORD> ids = Ids(dbid::kContacts);
    const std::vector<uint8_t> indexBytes = OnDevice([](devsim::Device& d) {
        // Stored names may differ in letter case. If the index were gone, the empty vector would
        // fail to decode below and stop the test.
        for (const auto& [key, file] : d.content().drives[0])
            if (CString(key.c_str()).CompareNoCase("KQWM0700.TDX") == 0) return file.data;
        return std::vector<uint8_t>{};
    });
    boxdb::format::Index index;
    std::string why;
    ASSERT_TRUE(boxdb::format::DecodeIndex(indexBytes.data(), indexBytes.size(), &index, &why)) << why;
    EXPECT_EQ(index.entries.size(), ids.size()) << "the main index lists the box's items";
    EXPECT_TRUE(ids.empty());
}

// An upload broken before any of its requests (the line ends there, as
// when this process is killed): whatever arrived, the device's main index
// is marked to be rebuilt from its box or lists exactly the box's items;
// never does a whole index list another box's items.
TEST_F(FirstSync, AnUploadBrokenAnywhereLeavesNoIndexOverAnotherBox) {
    // Uploads the given number of contacts and returns the link's result. The count is what tells
    // two uploads apart: a box of 3 under an index of 5, or the reverse, shows at once.
    auto upload = [&](int records) {
        std::vector<PCRecord> made;
        for (int i = 0; i < records; ++i) made.push_back(Make(dbid::kContacts, {{"S_NAME", "Name " + std::to_string(i)}}));
        std::vector<_tagTXCDBREC*> list;
        for (PCRecord& r : made) list.push_back(&r.rec);
        return link.S_TXCPutFirstSyncRecordData(dbid::kContacts, list.data(), static_cast<DWORD>(list.size()));
    };
    // Whether the device's box and main index go together.
    auto consistent = [&](std::string* why) {
        const auto [box, index] = OnDevice([](devsim::Device& d) {
            std::pair<std::vector<uint8_t>, std::vector<uint8_t>> files;
            for (const auto& [key, file] : d.content().drives[0]) {
                if (CString(key.c_str()).CompareNoCase("ADDRESS1.BOX") == 0) files.first = file.data;
                if (CString(key.c_str()).CompareNoCase("KQWM0700.TDX") == 0) files.second = file.data;
            }
            return files;
        });
        // The size is checked first, so that a short or missing index is not read past its end. It
        // goes on to the decoder and fails there.
        if (index.size() > 3 && index[3] == 0xFF) return true;   // marked: rebuilt from whatever box is there
        boxdb::format::Box decodedBox;
        boxdb::format::Index decodedIndex;
        if (!boxdb::format::Decode(box.data(), box.size(), &decodedBox, why) ||
            !boxdb::format::DecodeIndex(index.data(), index.size(), &decodedIndex, why))
            return false;
        std::vector<uint16_t> items, listed;
        for (const auto& item : decodedBox.items) items.push_back(item.number);
        for (const auto& entry : decodedIndex.entries) listed.push_back(entry.item);
        // The index may list the items in an order of its own, so its numbers are sorted before
        // the comparison. Those of the box are compared as they stand and have to be ascending.
        std::sort(listed.begin(), listed.end());
        *why = std::to_string(listed.size()) + " listed, " + std::to_string(items.size()) + " in the box";
        return items == listed;
    };
    // The faults are cleared between closing and opening, or a leftover one would break the new
    // connection too. An assertion that fails in here leaves just this lambda, which is why the
    // loop asks HasFatalFailure after calling it.
    auto reconnect = [&] {
        link.S_TXCClosePort();
        sim->ClearFaults();
        ASSERT_EQ(link.S_TXCOpenPort("COM9: flow=2", 0), 1);
        _tagTXCCONNECTINFO info{};
        ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1) << std::hex << link.S_TXCGetLastError();
    };

    ASSERT_EQ(upload(3), 1) << std::hex << link.S_TXCGetLastError();
    std::string why;
    ASSERT_TRUE(consistent(&why)) << why;
    sim->ClearJournal();
    // A trial run that counts the requests of an upload of 5 over a box of 3. Each pass of the
    // loop repeats that situation, so the count fits the upload it breaks.
    ASSERT_EQ(upload(5), 1) << std::hex << link.S_TXCGetLastError();
    const size_t requests = sim->Requests().size();
    for (size_t n = 0; n < requests; ++n) {
        SCOPED_TRACE("the line ends before request " + std::to_string(n) + " of " + std::to_string(requests));
        // Puts the device back to the box of 3, whatever the broken upload of the previous pass
        // left behind.
        ASSERT_EQ(upload(3), 1) << std::hex << link.S_TXCGetLastError();
        // The delay fault takes up the first n requests and lets them through, and the disconnect
        // then meets the next one. With n = 2 requests 0 and 1 pass and request 2 is cut off. For
        // n = 0 there is nothing to let through, and the disconnect meets the first request.
        if (n > 0) {
            devsim::Fault pass("*", devsim::Fault::Action::Delay);
            pass.times = static_cast<int>(n);
            sim->Inject(pass);
        }
        sim->Inject(devsim::Fault("*", devsim::Fault::Action::Disconnect));
        // Even an upload that loses just its last request has to report failure.
        EXPECT_EQ(upload(5), 0);
        reconnect();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(consistent(&why)) << why;
    }
}

// The build made both generations' templates of every database; without
// one the upload is a PC-file error naming it, and the device keeps its
// database.
TEST_F(FirstSync, AMissingTemplateIsNamed) {
    for (const char* name : {"Kqwm0100sch1.tdx", "KQWM_Schedul1HEAD.box", "Hob70700adr1.tdx", "TodoHEAD.box"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(STETHIX_TEMPLATE_DIR) / name)) << name;
    // Six databases, two generations and two files each, an index and a box, make 6 * 2 * 2 = 24.
    // The count also catches a file too many, which the names above would not.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(STETHIX_TEMPLATE_DIR),
                            std::filesystem::directory_iterator()),
              24);

    const std::vector<DWORD> before = Ids(dbid::kContacts);
    PCRecord made = Make(dbid::kContacts, {{"S_NAME", "Lost"}});
    _tagTXCDBREC* list[] = {&made.rec};
    for (const char* name : {"Kqwm0700adr1.tdx", "KQWM_Address1HEAD.box"}) {
        SCOPED_TRACE(name);
        // Brings back the template deleted in the previous pass, so that exactly one is missing
        // and the error can name no other.
        InstallTemplates();
        const std::string path = std::string(kDataFolder) + "\\" + name;
        ASSERT_TRUE(win::DeleteFile(path.c_str()));
        EXPECT_EQ(link.S_TXCPutFirstSyncRecordData(dbid::kContacts, list, 1), 0);
        EXPECT_EQ(link.S_TXCGetLastErrorFile(), path);
        EXPECT_EQ(link.S_TXCGetLastError(), 0x1000001Au);
        // The missing template has to be noticed before the device's database is touched.
        EXPECT_EQ(Ids(dbid::kContacts), before);
    }
    // The next call starts without the old error's file.
    InstallTemplates();
    ASSERT_EQ(link.S_TXCPutFirstSyncRecordData(dbid::kContacts, list, 1), 1) << std::hex << link.S_TXCGetLastError();
    EXPECT_EQ(link.S_TXCGetLastErrorFile(), "");
}

// The local box copy read record by record: a field the box does not
// define is empty, an item it lacks or an id that names no ordinary item is
// an error. A close that fails still lets the handle go.
TEST_F(FirstSync, LocalCopyReads) {
    // The box is built by hand and written straight to the PC copy's name, without a download. It
    // defines far fewer fields than the device's field list has, which makes the "not defined"
    // case possible.
    boxdb::format::Box copy;
    copy.appId = {7, 0, 0, 0};
    copy.definitions = boxdb::format::StandardDefinitions();
    copy.definitions.push_back({1, 0, "NAME", "Name"});
    for (uint16_t n : {1, 2}) {
        // Five fields for each item: the standard definitions take the first four places, and
        // NAME, added last, is number 4.
        boxdb::format::Item item{n, std::vector<std::vector<uint8_t>>(5)};
        item.fields[0] = {0};
        const std::string name = n == 1 ? "Ann" : "Bo";
        item.fields[4].assign(name.begin(), name.end());
        copy.items.push_back(item);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(boxdb::format::Encode(copy, &bytes));
    FILE* f = win::OpenCrtFile((std::string(kDataFolder) + "\\F0-ADDRESS1.BOX").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    CVorlenDTM dtm;
    ASSERT_EQ(dtm.BoxOpen(dbid::kContacts), STX_SUCCESS);
    // The tags come from the device's field list, and records read from the box are laid out in
    // that order. A tag is four bytes without an end mark, so its length is given.
    const std::vector<std::string> tags = [&] {
        _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
        EXPECT_EQ(link.NTXCGetDBInfo(dbid::kContacts, heap, &info), 1);
        std::vector<std::string> t;
        for (DWORD i = 0; i < info.dwFieldCount; ++i) t.emplace_back(info.pFields[i].achTag, 4);
        return t;
    }();
    const size_t nameAt = std::find(tags.begin(), tags.end(), "NAME") - tags.begin();
    const size_t telAt = std::find(tags.begin(), tags.end(), "TEL1") - tags.begin();
    ASSERT_LT(telAt, tags.size());

    _tagTXCDBREC one{TXCDBREC_SIZE, 0, 1, nullptr};
    ASSERT_EQ(dtm.GetRecord(link, dbid::kContacts, &one, heap), STX_SUCCESS);
    ASSERT_EQ(one.dwFieldCount, tags.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.pFields[nameAt].pData), one.pFields[nameAt].dwLength), "Ann");
    EXPECT_EQ(one.pFields[telAt].dwLength, 0u) << "not defined in the box: empty";
    // 3 is an item the box does not have. 0x10000 and 0x1FFFF do not fit a 16-bit item number: cut
    // down they would become 0 and 0xFFFF, so the full id must be checked. 0xFF00 fits but is no
    // ordinary item.
    for (DWORD id : {3u, 0x10000u, 0xFF00u, 0x1FFFFu}) {
        SCOPED_TRACE(id);
        _tagTXCDBREC missing{TXCDBREC_SIZE, 0, id, nullptr};
        EXPECT_EQ(dtm.GetRecord(link, dbid::kContacts, &missing, heap), STX_MISSING);
    }

    // The file closed behind the engine's back: the close fails, and the
    // handle is gone all the same.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // One of the entries may vanish or be unreadable while the directory is walked, so the
        // error is collected here and the entry skipped.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.size() >= 15 && target.compare(target.size() - 15, 15, "F0-ADDRESS1.BOX") == 0)
            close(std::stoi(entry.path().filename().string()));
    }
    // The first close fails because its descriptor is already closed. The second succeeds because
    // there is nothing left to close, which shows that the handle was dropped, and the open after
    // it starts anew.
    EXPECT_NE(dtm.BoxClose(dbid::kContacts), STX_SUCCESS);
    EXPECT_EQ(dtm.BoxClose(dbid::kContacts), STX_SUCCESS);
    ASSERT_EQ(dtm.BoxOpen(dbid::kContacts), STX_SUCCESS);
    _tagTXCDBREC two{TXCDBREC_SIZE, 0, 2, nullptr};
    ASSERT_EQ(dtm.GetRecord(link, dbid::kContacts, &two, heap), STX_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two.pFields[nameAt].pData), two.pFields[nameAt].dwLength), "Bo");
    EXPECT_EQ(dtm.Close(dbid::kContacts), STX_SUCCESS);
}

// The writer on its own, on a copy of the contacts template.
class BoxWriter : public ::testing::Test {
protected:
    // No device or link is needed here. The templates are copied into temporary files, so the
    // writer changes those and not the installed ones, and they disappear when TearDown closes
    // them.
    void SetUp() override {
        win::CreateDirectory(kDataFolder, nullptr);
        ASSERT_TRUE(stethix::WriteFirstSyncTemplates(kDataFolder));
        box = std::tmpfile();
        index = std::tmpfile();
        const std::vector<uint8_t> b = ReadFile(std::string(kDataFolder) + "\\KQWM_Address1HEAD.box");
        const std::vector<uint8_t> x = ReadFile(std::string(kDataFolder) + "\\Kqwm0700adr1.tdx");
        std::fwrite(b.data(), 1, b.size(), box);
        std::fwrite(x.data(), 1, x.size(), index);
        // The streams were just written and may be read next; C requires a flush or a
        // repositioning between the two.
        std::fflush(box);
        std::fflush(index);
    }
    void TearDown() override {
        std::fclose(box);
        std::fclose(index);
    }
    std::vector<uint8_t> Contents(FILE* f) {
        std::vector<uint8_t> data;
        // The writer leaves the position wherever it stopped, so reading starts again from the
        // front.
        std::rewind(f);
        int c;
        while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
        return data;
    }
    // n records of the 27 contact fields: the attribute and a name.
    int Write(int n) {
        VorlenRecApp::BoxContext* c = VorlenRecApp::OpenBox(box, index, 27);
        EXPECT_NE(c, nullptr);
        if (!c) return -99;
        std::vector<DWORD> lengths(27, 0);
        std::vector<BYTE*> data(27, nullptr);
        BYTE attribute = 0;
        std::string name;
        data[0] = &attribute;
        lengths[0] = 1;
        for (int i = 1; i <= n; ++i) {
            // The string lives outside the loop, and its address and length are set anew for each
            // record because a new text may have new storage. They have to hold until AddBox
            // returns.
            name = "Name " + std::to_string(i);
            data[4] = reinterpret_cast<BYTE*>(name.data());
            lengths[4] = static_cast<DWORD>(name.size());
            if (const int rc = VorlenRecApp::AddBox(c, lengths.data(), data.data())) {
                // A context ends in one of two ways: FreeBox after a failed record, or CloseBox
                // once the records are in, whose result then decides. The first code other than 0
                // ends the writing.
                VorlenRecApp::FreeBox(c);
                return rc;
            }
        }
        return VorlenRecApp::CloseBox(c);
    }
    FILE* box = nullptr;
    FILE* index = nullptr;
};

TEST_F(BoxWriter, OverflowPagesFollowRecord501) {
    ASSERT_EQ(Write(501), 0);
    const std::vector<uint8_t> bytes = Contents(box);
    boxdb::format::Box decoded;
    std::string why;
    ASSERT_TRUE(boxdb::format::Decode(bytes.data(), bytes.size(), &decoded, &why)) << why;
    ASSERT_EQ(decoded.items.size(), 501u);
    EXPECT_EQ(decoded.items.back().number, 501);
    EXPECT_EQ(std::string(decoded.items.back().fields[4].begin(), decoded.items.back().fields[4].end()), "Name 501");

    // Reads four bytes as a number, lowest byte first.
    auto word = [&](size_t at) {
        return static_cast<DWORD>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24));
    };
    const DWORD table = word(20);
    // The slots are four bytes wide, so slot 511 lies 4 * 511 = 2044 bytes after the start that
    // word 16 gives.
    const DWORD slot511 = word(16) + 4 * 511;
    EXPECT_EQ(word(24), 262u);
    EXPECT_EQ(bytes[table], 0xF2);
    // The slot and the first entry of the table, 6 bytes in, both lead to the page that follows
    // directly, one page length of 262 bytes on.
    EXPECT_EQ(word(slot511), table + 262);
    EXPECT_EQ(word(table + 6), table + 262);
    // Record 501 ends where the table begins.
    const DWORD record501 = word(table + 262 + 6);
    // The length stored 2 bytes into a record does not count its first 6 bytes, so they are added
    // to find where it ends.
    const DWORD length = word(record501 + 2) + 6;
    EXPECT_EQ(record501 + length, table);
}

// One record past the limit. Write stops at the first code that is not 0, so a writer that
// accepted this record would give 0 here.
TEST_F(BoxWriter, TheItemAfter8692IsRefused) { EXPECT_EQ(Write(8693), -3); }

}  // namespace
