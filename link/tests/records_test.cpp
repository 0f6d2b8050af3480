// Records and database lists through the link object, against the
// simulated device.
#include <string>
#include <vector>

#include "fixture.h"
#include "qs_test/test_main.h"

using win::DWORD;

namespace {

// Adds, changes, lists and deletes contacts through a connected link object, and compares both the
// results and the commands that reach the simulated device. Make builds a record with as many
// fields as the device reports, the put call sends it, and Ids and Field read the outcome back
// through the link. Sent gives the commands journalled since it was last called or the journal was
// cleared, so where it stands among the calls matters. Steps within a test build on the device
// state left by the steps before them.
class Records : public stethix::test::Connected {
protected:
    std::vector<DWORD> Ids(DWORD db) {
        DWORD* ids = nullptr;
        DWORD count = 0;
        EXPECT_EQ(link.S_TXCGetRecordList(db, heap, &ids, &count), 1) << std::hex << link.S_TXCGetLastError();
        // A null list becomes an empty vector, so an emptied database and a failed call look alike
        // here; the expectation above tells them apart.
        return ids ? std::vector<DWORD>(ids, ids + count) : std::vector<DWORD>{};
    }

    // A contacts record in device form: every field given the value of
    // `fields` at its position, the others `other` (0 empty, or not given).
    struct DeviceRecord {
        // rec points into slots and slots point into data. Moving the struct keeps those buffers
        // in place, but a copy would still point into the record it was copied from.
        std::vector<_tagTXCDBFIELD> slots;
        std::vector<std::string> data;
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, 0, nullptr};
    };
    // The id is 0 for a record to be added, or that of the record to change. Each index must be
    // below the field count the device reports.
    DeviceRecord Make(DWORD id, const std::vector<std::pair<size_t, std::string>>& fields, DWORD other) {
        _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
        EXPECT_EQ(link.NTXCGetDBInfo(dbid::kContacts, heap, &info), 1);
        DeviceRecord r;
        r.slots.assign(info.dwFieldCount, _tagTXCDBFIELD{TXCDBFIELD_SIZE, other, nullptr});
        // Short strings keep their characters inside the string object, so a reallocation during
        // push_back would leave earlier slots pointing at freed memory.
        r.data.reserve(fields.size());
        for (const auto& [index, value] : fields) {
            r.data.push_back(value);
            r.slots[index] = {TXCDBFIELD_SIZE, static_cast<DWORD>(value.size()),
                              reinterpret_cast<win::BYTE*>(r.data.back().data())};
        }
        r.rec = {TXCDBREC_SIZE, info.dwFieldCount, id, r.slots.data()};
        return r;
    }

    std::string Field(DWORD id, size_t index) {
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, id, nullptr};
        EXPECT_EQ(link.NTXCGetRecordData(dbid::kContacts, &rec, heap), 1) << std::hex << link.NTXCGetLastError();
        EXPECT_GT(rec.dwFieldCount, index);
        // The expectation above does not stop the function, so this return keeps a short record
        // from being read past its last field.
        if (rec.dwFieldCount <= index) return {};
        EXPECT_EQ(rec.pFields[index].dwSize, TXCDBFIELD_SIZE);
        return std::string(reinterpret_cast<const char*>(rec.pFields[index].pData), rec.pFields[index].dwLength);
    }
};

// Zero-based positions in the field array, so the contacts database needs at least eight fields.
constexpr size_t kName = 4, kHomeTel = 7;

TEST_F(Records, PutReadAndDeleted) {
    const std::vector<DWORD> before = Ids(dbid::kContacts);
    // The deletes below take the first two ids, so the device has to start with at least two
    // contacts.
    ASSERT_FALSE(before.empty());

    // A new record: its id comes back.
    DeviceRecord added = Make(0, {{kName, "Iris Novak"}}, 0);
    ASSERT_EQ(link.NTXCPutRecordData(dbid::kContacts, &added.rec), 1) << std::hex << link.NTXCGetLastError();
    const DWORD id = added.rec.dwRecordId;
    EXPECT_NE(id, 0u);
    std::vector<DWORD> expected = before;
    // The lists are compared in order: a new record has to come last.
    expected.push_back(id);
    EXPECT_EQ(Ids(dbid::kContacts), expected);
    EXPECT_EQ(Field(id, kName), "Iris Novak");

    // A change: fields not given keep their values.
    DeviceRecord changed = Make(id, {{kHomeTel, "555-0100"}}, TXCFIELD_NOT_GIVEN);
    ASSERT_EQ(link.NTXCPutRecordData(dbid::kContacts, &changed.rec), 1);
    // A nonzero id changes that record in place, and the put call leaves the id as it was.
    EXPECT_EQ(changed.rec.dwRecordId, id);
    EXPECT_EQ(Field(id, kName), "Iris Novak");
    EXPECT_EQ(Field(id, kHomeTel), "555-0100");

    // Deleted one by one, in a list, and all at once.
    DWORD list[] = {id, before[0]};
    EXPECT_EQ(link.S_TXCDeleteRecordDataEx(dbid::kContacts, list, 2), 1);
    EXPECT_EQ(link.S_TXCDeleteRecordData(dbid::kContacts, before[1]), 1);
    // The added record and the first two are gone by now, which leaves the starting list from its
    // third id on.
    expected.assign(before.begin() + 2, before.end());
    EXPECT_EQ(Ids(dbid::kContacts), expected);
    // Drops the commands of the deletes above, so that the empty list can be shown to succeed
    // without sending anything.
    sim->ClearJournal();
    EXPECT_EQ(link.S_TXCDeleteRecordDataEx(dbid::kContacts, nullptr, 0), 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(link.S_TXCDeleteAllRecordData(dbid::kContacts), 1);
    EXPECT_TRUE(Ids(dbid::kContacts).empty());
    EXPECT_EQ(link.S_TXCGetLastError(), 0u);
}

TEST_F(Records, OperationsAskWhetherTheDatabaseExistsOncePerDatabase) {
    const DWORD absent = 3;
    // Neither output starts at its failure value, so the checks below prove that the failed call
    // itself sets null and 0.
    DWORD* ids = reinterpret_cast<DWORD*>(this);
    DWORD count = 7;
    EXPECT_EQ(link.S_TXCGetRecordList(absent, heap, &ids, &count), 0);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
    // Reading the error also resets it, so a second read gives 0.
    EXPECT_EQ(link.S_TXCGetLastError(), 0u);
    // No RLR follows: the list is not requested once the database is found to be absent.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"RIG", "RFT"}));

    // The answer is kept for the database last asked about.
    EXPECT_EQ(link.S_TXCDeleteRecordData(absent, 1), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
    EXPECT_TRUE(Sent().empty());
    // Contacts is a different database from the one last asked about, so RIG and RFT go out again
    // before RLR. The repeat below needs RLR alone.
    Ids(dbid::kContacts);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"RIG", "RFT", "RLR"}));
    Ids(dbid::kContacts);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"RLR"}));

    // A new connection may be another device: it is asked again.
    _tagTXCCONNECTINFO info{};
    ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1);
    sim->ClearJournal();
    Ids(dbid::kContacts);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"RIG", "RFT", "RLR"}));
}

TEST_F(Records, DatabaseAndApplicationLists) {
    struct Case {
        int generation;
        // Left empty for generation 1, whose ids are checked by counting from 1 to 30 instead.
        std::vector<DWORD> dbIds;
        std::vector<DWORD> applications;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {2, {1, 2, 6, 7, 8, 11, 15, 16}, {1, 5, 8, 13, 14}, {"RIG", "RFT"}},
        {1, {}, {1, 5, 6, 7, 8, 9, 10, 11, 13, 14, 22}, {"RIG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        // Changes the device behind the open connection, so the calls below must follow the new
        // generation.
        sim->Configure([&](devsim::Device& d) { d.MakeDefault(c.generation); });
        sim->ClearJournal();

        TERMTYPE version = 0;
        ASSERT_EQ(link.S_TXCGetLinkVersion(&version), 1);
        EXPECT_EQ(version, static_cast<TERMTYPE>(c.generation));
        EXPECT_EQ(Sent(), (std::vector<std::string>{"RIG"}));

        _tagS_TXCDBIDIF* list = nullptr;
        DWORD count = 0;
        ASSERT_EQ(link.S_TXCGetDBIDList(&list, &count, heap), 1) << std::hex << link.S_TXCGetLastError();
        // The version check has already taken its own RIG, so these commands belong to the list
        // call alone: generation 1 gets its list without RFT.
        EXPECT_EQ(Sent(), c.sent);
        std::vector<DWORD> dbIds;
        for (DWORD i = 0; i < count; ++i) {
            EXPECT_EQ(list[i].dwSize, 12u);
            // The flag marks a fixed set of ids, whatever the generation. Of the generation 2
            // list, 8 and 11 get 0 and the other six get 1.
            const bool handled = list[i].dwDbId == 1 || list[i].dwDbId == 2 || list[i].dwDbId == 6 ||
                                 list[i].dwDbId == 7 || list[i].dwDbId == 15 || list[i].dwDbId == 16;
            EXPECT_EQ(list[i].dwFlag, handled ? 1u : 0u) << list[i].dwDbId;
            dbIds.push_back(list[i].dwDbId);
        }
        if (c.generation == 1) {
            ASSERT_EQ(count, 30u);
            for (DWORD i = 0; i < count; ++i) EXPECT_EQ(dbIds[i], i + 1);
        } else {
            EXPECT_EQ(dbIds, c.dbIds);
        }

        CDWordArray applications;
        ASSERT_EQ(link.GetApplicationList(applications), STX_SUCCESS);
        // Taking the address of element 0 needs a list that is not empty, which holds for both
        // cases.
        EXPECT_EQ(std::vector<DWORD>(&applications[0], &applications[0] + applications.GetSize()), c.applications);
    }
}

}  // namespace
