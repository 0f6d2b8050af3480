// The device's synchronisation state, end to end against the simulated
// device: records changed on the device, listed by change kind and cleaned
// up; the time, the contract and the databases' modes.
#include <cstring>

#include "fixture.h"

using namespace txcmnd;
using namespace txcmnd::test;
using devsim::Fault;
using Action = devsim::Fault::Action;

namespace {

// The defaulted comparison goes through the three vectors element by element, so the order of the
// ids counts as well as their values. A default-made Lists stands for a database with no pending
// changes.
struct Lists {
    std::vector<win::DWORD> added, modified, deleted;
    bool operator==(const Lists&) const = default;
};

// Lets a failed EXPECT_EQ print the three lists by kind; without it the test framework could show
// only raw bytes.
std::ostream& operator<<(std::ostream& os, const Lists& l) {
    auto put = [&](const char* name, const std::vector<win::DWORD>& ids) {
        os << name << ":";
        for (win::DWORD id : ids) os << " " << id;
        os << " ";
    };
    put("new", l.added);
    put("modified", l.modified);
    put("deleted", l.deleted);
    return os;
}

class Sync : public Connected {
protected:
    // Asks for all three kinds in one call. A null array or a zero count becomes an empty vector,
    // so a kind without ids compares equal whether or not the call wrote an array for it.
    Lists All(win::DWORD db) {
        win::DWORD *n = nullptr, *m = nullptr, *d = nullptr;
        win::DWORD nc = 9, mc = 9, dc = 9;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns Lists.
        EXPECT_TRUE(TXCGetAllSyncRecordList(port, db, heap, &n, &nc, &m, &mc, &d, &dc)) << std::hex << Error();
        auto take = [](win::DWORD* ids, win::DWORD count) {
            return ids && count ? std::vector<win::DWORD>(ids, ids + count) : std::vector<win::DWORD>{};
        };
        return {take(n, nc), take(m, mc), take(d, dc)};
    }
    // Encodes the number with the simulated device's own writer, so expected requests and made-up
    // answers share its byte layout. The result is a vector that Join can put between other bytes.
    std::vector<uint8_t> Dword(uint32_t v) { return devsim::Writer().Dword(v).Take(); }
};

}  // namespace

TEST_P(Sync, RecordsChangedOnTheDeviceListedAndCleanedUp) {
    EXPECT_EQ(All(6), Lists{});
    // The second byte is a mask of change kinds: 1 new, 2 modified, 4 deleted. All three together
    // give 1 + 2 + 4 = 7.
    ExpectSent("RSY", {6, 7});

    // The owner edits the to-do list on the device.
    const uint32_t added = OnDevice([](devsim::Device& d) {
        uint32_t id = 0;
        EXPECT_EQ(d.AddRecord(6, {{"TITL", {'C', 'a', 'l', 'l'}}}, &id), 0);
        EXPECT_EQ(d.EditRecord(6, 1, "PRIO", {3}), 0);
        EXPECT_EQ(d.RemoveRecord(6, 2), 0);
        return id;
    });
    // The expectations below name the new record as 4, so a different id here would explain their
    // failures too.
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(All(6), (Lists{{4}, {1}, {2}}));

    // Each kind alone; the records themselves.
    win::DWORD* ids = nullptr;
    win::DWORD count = 0;
    ASSERT_TRUE(TXCGetModifiedSyncRecordList(port, 6, heap, &ids, &count));
    ExpectSent("RSY", {6, 2});
    // Fatal, because the next line indexes the array and must not run on an empty list.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 1u);
    ASSERT_TRUE(TXCGetDeletedSyncRecordList(port, 6, heap, &ids, &count));
    ExpectSent("RSY", {6, 4});
    EXPECT_EQ(ids[0], 2u);
    ASSERT_TRUE(TXCGetNewSyncRecordList(port, 6, heap, &ids, &count));
    ExpectSent("RSY", {6, 1});
    EXPECT_EQ(ids[0], 4u);
    // Zero fields and a null pointer go in, with record id 4; the call itself supplies the field
    // array that is read below.
    _tagTXCDBREC rec{16, 0, 4, nullptr};
    ASSERT_TRUE(TXCGetRecordData(port, 6, &rec, heap));
    // The title set on the device as TITL comes back as field 4. The string is built from pointer
    // and length, so the data needs no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.pFields[4].pData), rec.pFields[4].dwLength), "Call");
    rec.dwRecordId = 2;   // deleted on the device: read as absent
    ASSERT_TRUE(TXCGetRecordData(port, 6, &rec, heap));
    // A length of 0xFFFFFFFF means "no value", which differs from an empty field of length 0. The
    // call still succeeds for a deleted record, so only this length tells that it is gone.
    EXPECT_EQ(rec.pFields[0].dwLength, 0xFFFFFFFFu);

    // The PC writes a record and adds one: neither gets a flag.
    win::BYTE title[] = {'N', 'e', 'w'};
    _tagTXCDBFIELD fields[11] = {};
    // Every field starts as "no value"; only the title at index 4 then gets its three bytes.
    for (auto& f : fields) f = {12, 0xFFFFFFFF, nullptr};
    fields[4] = {12, 3, title};
    // Record id 0 asks for a new record, and 11 matches the size of the field array. The second
    // call reuses the same fields with id 3 to write to an existing record.
    _tagTXCDBREC fromPc{16, 11, 0, fields};
    ASSERT_TRUE(TXCPutRecordData(port, 6, &fromPc));
    fromPc.dwRecordId = 3;
    ASSERT_TRUE(TXCPutRecordData(port, 6, &fromPc));
    EXPECT_EQ(All(6), (Lists{{4}, {1}, {2}}));

    // Cleaning up: one record, then one kind, then the rest.
    ASSERT_TRUE(TXCCleanUpSyncState(port, 6, 4));
    // The request holds the database, the kind mask, a two-byte count with the low byte first, and
    // then the ids. Here that is database 6, all kinds, one id, record 4.
    ExpectSent("RDS", Join({{6, 7, 1, 0}, Dword(4)}));
    EXPECT_EQ(All(6), (Lists{{}, {1}, {2}}));
    const win::DWORD deleted[] = {2};
    ASSERT_TRUE(TXCCleanUpSyncStateEx(port, 6, 4, deleted, 1));
    ExpectSent("RDS", Join({{6, 4, 1, 0}, Dword(2)}));
    EXPECT_EQ(All(6), (Lists{{}, {1}, {}}));
    EXPECT_FALSE(TXCCleanUpSyncState(port, 6, 2));   // its entry is gone now
    EXPECT_EQ(Error(), 0x10000027u);
    Sent();
    // An empty id list must stay off the wire: a count of 0 there means every entry, as the
    // clean-up of the whole database below shows, and would also drop the entry of record 1.
    ASSERT_TRUE(TXCCleanUpSyncStateEx(port, 6, 7, nullptr, 0));   // nothing to clean, nothing sent
    ExpectNothingSent();
    ASSERT_TRUE(TXCCleanUpAllSyncState(port, 6));
    ExpectSent("RDS", {6, 7, 0, 0});
    EXPECT_EQ(All(6), Lists{});
}

TEST_P(Sync, ListAnswers) {
    // Kind 1 with three ids and kind 4 with none: the arrays of the kinds
    // that bring no ids keep what the caller put there.
    Fault answer("RSY", Action::Replace);
    answer.answerCode = "ASY";
    // Each list in an answer is a kind byte, a two-byte count and that many ids. Kind 2 is missing
    // here altogether, while kind 4 is present with a count of 0.
    answer.answerData = Join({{1, 3, 0}, Dword(10), Dword(11), Dword(12), {4, 0, 0}});
    sim->Inject(answer);
    // The two odd addresses are only compared, never read through. The counts start at 9 to show
    // that the call writes 0 even for a kind the answer leaves out.
    win::DWORD* lists[3] = {nullptr, reinterpret_cast<win::DWORD*>(0x10), reinterpret_cast<win::DWORD*>(0x20)};
    win::DWORD counts[3] = {9, 9, 9};
    ASSERT_TRUE(TXCGetSyncRecordListEx(port, 1, 7, heap, &lists[0], &counts[0], &lists[1], &counts[1], &lists[2],
                                       &counts[2]));
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(counts[2], 0u);
    EXPECT_EQ(lists[0][2], 12u);
    EXPECT_EQ(lists[1], reinterpret_cast<win::DWORD*>(0x10));
    EXPECT_EQ(lists[2], reinterpret_cast<win::DWORD*>(0x20));

    // Only the new list asked for, the answer carries a modified one too.
    answer.answerData = Join({{2, 1, 0}, Dword(5), {1, 1, 0}, Dword(6)});
    sim->Inject(answer);
    win::DWORD* ids = nullptr;
    win::DWORD count = 0;
    ASSERT_TRUE(TXCGetNewSyncRecordList(port, 1, heap, &ids, &count));
    // The modified list comes first in the answer, so its id 5 has to be stepped over by its count
    // before id 6 of the new list is reached.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 6u);
    // An answer with no list at all: no ids.
    answer.answerData.clear();
    sim->Inject(answer);
    count = 9;
    ASSERT_TRUE(TXCGetNewSyncRecordList(port, 1, heap, &ids, &count));
    EXPECT_EQ(count, 0u);
    // A list whose ids do not all arrive.
    answer.answerData = Join({{1, 2, 0}, Dword(5)});
    sim->Inject(answer);
    // The count promises two ids but only one follows, so the call fails instead of returning a
    // partial list.
    EXPECT_FALSE(TXCGetNewSyncRecordList(port, 1, heap, &ids, &count));
    EXPECT_EQ(Error(), err::kShortAnswer);
}

TEST_P(Sync, TimeContractAndModes) {
    // Fourteen digits and the terminating zero; the 14-byte buffer further down is therefore one
    // too small and is refused before any request goes out.
    char time[15];
    ASSERT_TRUE(TXCGetSyncTime(port, time, sizeof time));
    ExpectSent("RTG", {});
    EXPECT_STREQ(time, "00000000000000");
    ASSERT_TRUE(TXCSetSyncTime(port, "20240506085959"));
    ExpectSent("RTS", Ascii("20240506085959"));
    ASSERT_TRUE(TXCGetSyncTime(port, time, sizeof time));
    EXPECT_STREQ(time, "20240506085959");
    Sent();
    char small[14];
    EXPECT_FALSE(TXCGetSyncTime(port, small, sizeof small));
    EXPECT_EQ(Error(), err::kBadParameter);
    ExpectNothingSent();
    EXPECT_FALSE(TXCSetSyncTime(port, "2024050608595"));
    EXPECT_EQ(Error(), err::kBadParameter);
    ExpectNothingSent();

    // Deliberately not in ascending order: the request must keep the caller's order, since each
    // mode byte is matched to its database by position.
    const win::DWORD dbs[] = {7, 1, 6};
    win::BYTE device[8], target[8], name[32], modes[4];
    auto contract = [&] {
        // The marker 0xEE shows which bytes the call wrote. The array has four bytes for three
        // databases, so the last one must keep its marker.
        std::memset(modes, 0xEE, sizeof modes);
        return TXCGetSyncContractInfo(port, dbs, 3, device, 8, target, 8, name, 32, modes);
    };
    ASSERT_TRUE(contract());
    ExpectSent("RMG", {3, 7, 1, 6});
    EXPECT_EQ(std::memcmp(device, "\0\0\0\0\0\0\0\0", 8), 0);   // no id before a first partner
    EXPECT_EQ(std::memcmp(modes, "\0\0\0\xEE", 4), 0);

    const win::BYTE pc[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    win::BYTE data[32] = {'Q', 'S'};
    ASSERT_TRUE(TXCSetSyncTargetMacID(port, pc, data));
    ExpectSent("RMS", Join({std::vector<uint8_t>(pc, pc + 8), std::vector<uint8_t>(data, data + 32)}));
    // Any non-zero mode goes out as 1, so 5 arrives as 1. Only the first two databases, 7 and 1,
    // are passed, which is why the third mode below is still 0.
    ASSERT_TRUE(TXCSetDBSyncMode(port, 5, dbs, 2));
    ExpectSent("RSS", {2, 7, 1, 1, 1});
    ASSERT_TRUE(contract());
    EXPECT_EQ(std::memcmp(device, "QVL2\0\1\x23\x45", 8), 0);   // the device's serial number
    EXPECT_EQ(std::memcmp(target, pc, 8), 0);
    EXPECT_EQ(std::memcmp(name, data, 32), 0);
    EXPECT_EQ(std::memcmp(modes, "\1\1\0\xEE", 4), 0);
    ASSERT_TRUE(TXCSetDBSyncMode(port, 0, dbs, 1));
    ExpectSent("RSS", {1, 7, 0});
    EXPECT_FALSE(TXCSetDBSyncMode(port, 1, std::vector<win::DWORD>{3}.data(), 1));
    EXPECT_EQ(Error(), 0x10000014u);   // no database 3

    ASSERT_TRUE(TXCRevokeSyncContract(port));
    // Revoking sends the same request as setting a partner, with all 8 id bytes and 32 data bytes
    // zero.
    ExpectSent("RMS", std::vector<uint8_t>(40, 0));
    ASSERT_TRUE(contract());
    EXPECT_EQ(std::memcmp(target, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(std::memcmp(modes, "\0\0\0\xEE", 4), 0);
    EXPECT_EQ(std::memcmp(device, "QVL2", 4), 0);   // the device keeps its id

    // Buffers the caller sized too small: refused, nothing sent.
    Sent();
    // Each number packs three buffer sizes. 0x070820 gives 7, 8 and 32, so the device buffer is
    // one byte short; the other two shorten the target and the name in turn.
    for (win::DWORD sizes : {0x070820u, 0x080720u, 0x08081Fu}) {
        EXPECT_FALSE(TXCGetSyncContractInfo(port, dbs, 3, device, sizes >> 16, target, (sizes >> 8) & 0xFF, name,
                                            sizes & 0xFF, modes));
        EXPECT_EQ(Error(), err::kBadParameter);
    }
    ExpectNothingSent();
    // An answer with fewer mode bytes than databases, and one with more.
    Fault answer("RMG", Action::Replace);
    answer.answerCode = "AMG";
    for (size_t n : {2u, 5u}) {
        // The fixed part is 8 + 8 + 32 = 48 bytes, followed by the modes. With two modes the third
        // keeps its marker, and with five only the three asked for are copied.
        answer.answerData = std::vector<uint8_t>(48 + n, 1);
        sim->Inject(answer);
        ASSERT_TRUE(contract());
        EXPECT_EQ(Error(), 0u);
        EXPECT_EQ(std::memcmp(modes, n == 2 ? "\1\1\xEE\xEE" : "\1\1\1\xEE", 4), 0);
    }
    // The request carries the number of databases in one byte, so 256 is the first count that does
    // not fit.
    std::vector<win::DWORD> many(256, 1);
    EXPECT_FALSE(TXCSetDBSyncMode(port, 1, many.data(), 256));
    EXPECT_EQ(Error(), err::kBadParameter);
}

TEST_P(Sync, RefusalsAndBrokenAnswers) {
    win::DWORD* ids = nullptr;
    win::DWORD count = 0;
    char time[15];
    const win::DWORD dbs[] = {7};
    const win::DWORD one[] = {1};
    win::BYTE device[8], target[8], name[32], modes[1];
    // Holds each call as a function, so that the same operation can be repeated once for every
    // fault.
    struct Op {
        const char* request;
        const char* answer;   // empty: "AEX"
        std::function<win::BOOL()> call;
    };
    const Op ops[] = {
        {"RSY", "", [&] { return TXCGetNewSyncRecordList(port, 7, heap, &ids, &count); }},
        {"RDS", "", [&] { return TXCCleanUpSyncStateEx(port, 7, 7, one, 1); }},
        {"RDS", "", [&] { return TXCCleanUpSyncState(port, 7, 1); }},
        {"RDS", "", [&] { return TXCCleanUpAllSyncState(port, 7); }},
        {"RTG", "ATG", [&] { return TXCGetSyncTime(port, time, sizeof time); }},
        {"RTS", "", [&] { return TXCSetSyncTime(port, "20240101000000"); }},
        {"RMG", "AMG", [&] { return TXCGetSyncContractInfo(port, dbs, 1, device, 8, target, 8, name, 32, modes); }},
        {"RMS", "", [&] { return TXCSetSyncTargetMacID(port, device, name); }},
        {"RMS", "", [&] { return TXCRevokeSyncContract(port); }},
        {"RSS", "", [&] { return TXCSetDBSyncMode(port, 1, dbs, 1); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.request);
        // Only an operation with an answer code of its own expects data back, so only there does
        // kShortAnswer apply; the others pass 0.
        const auto cases = AnswerFaults(op.request, op.answer, {{135, 0x10000015}}, *op.answer ? err::kShortAnswer : 0);
        for (const auto& [fault, error] : cases) {
            sim->Inject(fault);
            EXPECT_FALSE(op.call());
            EXPECT_EQ(Error(), error) << std::hex << Error();
        }
    }
}

QS_TRANSPORTS(Sync);
