// Records and database descriptions, end to end against the simulated
// device.
#include <cstring>

#include "fixture.h"

using namespace txcmnd;
using namespace txcmnd::test;
using devsim::Fault;
using Action = devsim::Fault::Action;

namespace {

// Ids reads through the library, while Held looks straight into the simulated device, so a write
// can be checked without relying on the library's own reading.
class Records : public Connected {
protected:
    // The list is allocated from the fixture's heap and copied out. It is not freed here: it goes
    // when TearDown destroys the heap.
    std::vector<win::DWORD> Ids(win::DWORD db) {
        win::DWORD* ids = nullptr;
        win::DWORD count = 0;
        EXPECT_TRUE(TXCGetRecordList(port, db, heap, &ids, &count)) << std::hex << Error();
        return ids ? std::vector<win::DWORD>(ids, ids + count) : std::vector<win::DWORD>{};
    }
    // The fields of a record as the device holds it.
    std::vector<std::vector<uint8_t>> Held(uint8_t db, uint32_t id) {
        // r points into the local data, so the fields are returned by value. A record that is not
        // there gives an empty list, which no expected record below equals.
        return OnDevice([&](devsim::Device& d) {
            devsim::Database data;
            EXPECT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Record* r = data.Find(id);
            return r ? r->fields : std::vector<std::vector<uint8_t>>{};
        });
    }
    std::vector<uint8_t> Dword(uint32_t v) { return devsim::Writer().Dword(v).Take(); }
};

// Takes the length from dwLength and relies on no terminator. Call it for present fields only: an
// absent one has length 0xFFFFFFFF and no data behind it.
std::string Field(const _tagTXCDBREC& r, size_t f) {
    return std::string(reinterpret_cast<const char*>(r.pFields[f].pData), r.pFields[f].dwLength);
}

}  // namespace

TEST_P(Records, ListAndRead) {
    EXPECT_EQ(Ids(7), (std::vector<win::DWORD>{1, 2, 3, 4, 5}));
    ExpectSent("RLR", {7});
    EXPECT_EQ(Ids(0x87), (std::vector<win::DWORD>{1, 2}));

    // Three ids, of which the device holds the second only.
    _tagTXCDBREC recs[3] = {{16, 0, 99, nullptr}, {16, 0, 2, nullptr}, {16, 0, 98, nullptr}};
    // The caller fills in the size and the id of each record; the call supplies dwFieldCount and
    // pFields.
    win::DWORD read = 0;
    ASSERT_TRUE(TXCGetRecordDataEx(port, 7, recs, 3, heap, &read)) << std::hex << Error();
    // The payload is the database, the count as two bytes with the low one first (3, 0), and the
    // ids in the caller's order.
    ExpectSent("RDR", Join({{7, 3, 0}, Dword(99), Dword(2), Dword(98)}));
    // Absent records count as read, so the count alone does not tell which ids the device holds.
    // The first field's length does.
    EXPECT_EQ(read, 3u);
    for (int i : {0, 2}) {
        EXPECT_EQ(recs[i].dwFieldCount, 30u);
        EXPECT_EQ(recs[i].pFields[0].dwLength, 0xFFFFFFFFu);
        EXPECT_EQ(recs[i].pFields[1].dwLength, 0u);
    }
    EXPECT_EQ(recs[1].dwSize, 16u);
    EXPECT_EQ(recs[1].dwRecordId, 2u);
    EXPECT_EQ(Field(recs[1], 4), "Bruno Keller");
    // This 12 is the size of the field structure, as in the fields filled by hand in
    // WriteAndDelete. That "Bruno Keller" also has 12 characters is chance.
    EXPECT_EQ(recs[1].pFields[4].dwSize, 12u);
    EXPECT_EQ(recs[1].pFields[5].dwLength, 0u);   // an empty field: no data
    EXPECT_EQ(recs[1].pFields[5].pData, nullptr);
    // All fields lie in one block, one after the other.
    EXPECT_EQ(recs[1].pFields[4].pData, recs[1].pFields[1].pData + 5 + 4 + 4 + 4);

    _tagTXCDBREC one{16, 0, 3, nullptr};
    ASSERT_TRUE(TXCGetRecordData(port, 7, &one, heap));
    EXPECT_EQ(Field(one, 4), "Chie Tanaka");
    EXPECT_EQ(one.pFields[0].dwLength, 1u);
    EXPECT_EQ(one.pFields[0].pData[0], 0x80);
    // A record the device does not hold is read as absent: its first
    // field's length is 0xFFFFFFFF and every field is empty.
    one.dwRecordId = 42;
    ASSERT_TRUE(TXCGetRecordData(port, 7, &one, heap));
    ASSERT_GT(one.dwFieldCount, 1u);
    EXPECT_EQ(one.pFields[0].dwLength, 0xFFFFFFFFu);
    EXPECT_EQ(one.pFields[0].pData, nullptr);
    EXPECT_EQ(one.pFields[1].dwLength, 0u);
    EXPECT_EQ(one.dwRecordId, 42u);

    // Without a place for the list the call is a parameter error; with one, the same database 3
    // gets as far as the device's refusal.
    EXPECT_FALSE(TXCGetRecordList(port, 3, heap, nullptr, &read));
    EXPECT_EQ(Error(), err::kBadParameter);
    win::DWORD* ids = nullptr;
    EXPECT_FALSE(TXCGetRecordList(port, 3, heap, &ids, &read));
    EXPECT_EQ(Error(), 0x10000014u);   // no such database
    // The lambda returns the assigned value because OnDevice stores a result and cannot take a
    // function that returns void. With the card out, database 0x87, listed above, can no longer be
    // read.
    OnDevice([](devsim::Device& d) { return d.hardware().cardInserted = false; });
    EXPECT_FALSE(TXCGetRecordList(port, 0x87, heap, &ids, &read));
    EXPECT_EQ(Error(), 0x1000000Bu);
}

// The steps build on each other. Database 8 starts with ids 1 and 2; the writes add 3 and 4;
// deleting 1 and 3 leaves {2, 4}, deleting 4 leaves {2}, and the last delete empties it for the
// full-drive part.
TEST_P(Records, WriteAndDelete) {
    // A new report-pad page with fields of lengths 5, 0 and absent.
    win::BYTE created[5] = {1, 2, 3, 4, 5};
    win::BYTE title[5] = {'H', 'e', 'l', 'l', 'o'};
    // Length 0xFFFFFFFF marks a field as absent and 0 as present but empty. Both go without data,
    // so the length alone tells them apart.
    _tagTXCDBFIELD fields[6] = {{12, 0xFFFFFFFF, nullptr}, {12, 0xFFFFFFFF, nullptr}, {12, 0, nullptr},
                                {12, 5, created},          {12, 5, title},          {12, 0, nullptr}};
    _tagTXCDBREC rec{16, 6, 0, fields};
    win::DWORD written = 0;
    ASSERT_TRUE(TXCPutRecordDataEx(port, 8, &rec, 1, &written)) << std::hex << Error();
    const std::vector<uint8_t> absent = Dword(0xFFFFFFFF);
    ExpectSent("RDW", Join({{8, 1, 0}, Dword(0), absent, absent, Dword(0), Dword(5), {1, 2, 3, 4, 5}, Dword(5),
                            Ascii("Hello"), Dword(0)}));
    EXPECT_EQ(written, 1u);
    // Id 0 asks for a new record, and the id the device chose is written back. From here on rec
    // names record 3, so the next put rewrites it.
    EXPECT_EQ(rec.dwRecordId, 3u);
    // A new record has no earlier contents to keep, so its absent fields are stored empty.
    EXPECT_EQ(Held(8, 3), (std::vector<std::vector<uint8_t>>{{}, {}, {}, {1, 2, 3, 4, 5}, Ascii("Hello"), {}}));

    // Rewriting: absent fields keep what the device holds.
    fields[4] = {12, 3, title};
    // rec.pFields points at this array, so changing the array changes what the next put sends.
    fields[3] = {12, 0xFFFFFFFF, nullptr};
    ASSERT_TRUE(TXCPutRecordData(port, 8, &rec));
    EXPECT_EQ(Held(8, 3)[3], (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Held(8, 3)[4], Ascii("Hel"));
    // Writes from the PC leave no change flags.
    EXPECT_EQ(OnDevice([](devsim::Device& d) {
                  devsim::Database data;
                  d.ReadDatabase(8, data);
                  return data.Find(3)->flags;
              }),
              0);

    // A record the device does not hold stops the writing; the ids before
    // it are stored.
    _tagTXCDBREC two[2] = {{16, 6, 0, fields}, {16, 6, 77, fields}};
    // The first record is new and gets id 4. The second names id 77, which fails and stays as the
    // caller set it.
    EXPECT_FALSE(TXCPutRecordDataEx(port, 8, two, 2, &written));
    EXPECT_EQ(Error(), 0x10000027u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(two[0].dwRecordId, 4u);
    EXPECT_EQ(two[1].dwRecordId, 77u);

    // A status that says the password is wrong, with the id written.
    Fault status("RDW", Action::Replace);
    status.answerCode = "ADW";
    // Four status bytes, of which the first gives the error (128, as for "ANG"), then the count 1
    // and the id 0x2A = 42, both with the low byte first. The id must reach the caller although
    // the call fails.
    status.answerData = {128, 1, 2, 3, 1, 0, 0x2A, 0, 0, 0};
    sim->Inject(status);
    rec.dwRecordId = 0;
    EXPECT_FALSE(TXCPutRecordData(port, 8, &rec));
    EXPECT_EQ(Error(), 0x10000006u);
    EXPECT_EQ(rec.dwRecordId, 42u);

    // Deleting.
    const win::DWORD ids[] = {1, 3};
    ASSERT_TRUE(TXCDeleteRecordDataEx(port, 8, ids, 2));
    ExpectSent("RDD", Join({{8, 2, 0}, Dword(1), Dword(3)}));
    EXPECT_EQ(Ids(8), (std::vector<win::DWORD>{2, 4}));
    ASSERT_TRUE(TXCDeleteRecordData(port, 8, 4));
    ExpectSent("RDD", Join({{8, 1, 0}, Dword(4)}));
    // The record went with the call before, so the device now refuses the same id.
    EXPECT_FALSE(TXCDeleteRecordData(port, 8, 4));
    EXPECT_EQ(Error(), 0x10000027u);
    // An empty list deletes nothing, and is never sent as "all".
    Sent();
    // In the request a count of 0 means the whole database, as {8, 0, 0} below shows. The library
    // therefore has to answer an empty list itself, with success and no request.
    ASSERT_TRUE(TXCDeleteRecordDataEx(port, 8, nullptr, 0));
    EXPECT_EQ(Error(), 0u);
    ExpectNothingSent();
    EXPECT_EQ(Ids(8), std::vector<win::DWORD>{2});
    ASSERT_TRUE(TXCDeleteAllRecordData(port, 8));
    ExpectSent("RDD", {8, 0, 0});
    EXPECT_TRUE(Ids(8).empty());

    // A full drive: status 224 after the records that fit.
    OnDevice([](devsim::Device& d) {
        const uint64_t used = devsim::UsedBytes(d.content().drives[devsim::kMain]);
        // Leaves 150 bytes free. Each page below carries 100 bytes of data, so the first fits and
        // a second would need at least 200.
        return d.hardware().capacity[devsim::kMain] = static_cast<uint32_t>(used + 150);
    });
    std::vector<win::BYTE> page(100, 'p');
    _tagTXCDBFIELD big[6] = {{12, 0, nullptr}, {12, 0, nullptr}, {12, 0, nullptr},
                             {12, 0, nullptr}, {12, 0, nullptr}, {12, 100, page.data()}};
    _tagTXCDBREC pages[3] = {{16, 6, 0, big}, {16, 6, 0, big}, {16, 6, 0, big}};
    EXPECT_FALSE(TXCPutRecordDataEx(port, 8, pages, 3, &written));
    EXPECT_EQ(Error(), 0x10000009u);
    EXPECT_EQ(written, 1u);
    // The database was emptied before, so the one id left must be the one written back into the
    // first page.
    EXPECT_EQ(Ids(8), std::vector<win::DWORD>{pages[0].dwRecordId});
}

TEST_P(Records, Descriptions) {
    _tagTXCDBINFO info{};
    ASSERT_TRUE(TXCGetDBInfo(port, 7, heap, &info));
    ExpectSent("RDI", {7, 7});
    EXPECT_EQ(info.dwSize, 16u);
    EXPECT_EQ(info.abAttributes[0], 7);
    ASSERT_EQ(info.dwFieldCount, 30u);
    EXPECT_EQ(info.pFields[4].dwSize, 76u);
    // The tag is four characters compared by length, while szName below is a terminated string.
    EXPECT_EQ(std::memcmp(info.pFields[4].achTag, "NAME", 4), 0);
    EXPECT_EQ(info.pFields[4].dwType, 2u);
    EXPECT_STREQ(info.pFields[4].szName, "Name");

    // A device that sends the tags only: sizes and tags, no types or names.
    Fault tagsOnly("RDI", Action::Replace);
    tagsOnly.answerCode = "ADI";
    // After four bytes of 9 come the count 2, low byte first, a byte 1, and the two tags of four
    // characters. The same info is used again, so the type 0 and the empty name also show that
    // nothing is left from the full description.
    tagsOnly.answerData = Join({{9, 9, 9, 9, 2, 0, 1}, Ascii("ATTRNAME")});
    sim->Inject(tagsOnly);
    ASSERT_TRUE(TXCGetDBInfo(port, 7, heap, &info));
    EXPECT_EQ(info.dwFieldCount, 2u);
    EXPECT_EQ(info.pFields[1].dwSize, 76u);
    EXPECT_EQ(std::memcmp(info.pFields[1].achTag, "NAME", 4), 0);
    EXPECT_EQ(info.pFields[1].dwType, 0u);
    EXPECT_STREQ(info.pFields[1].szName, "");

    const win::DWORD dbs[] = {1, 7, 0x87, 3};
    // Filled with 9 so that the 0 expected for database 3 must have been written by the call.
    win::DWORD formats[4] = {9, 9, 9, 9};
    ASSERT_TRUE(TXCGetDBFormat(port, dbs, 4, formats));
    ExpectSent("RFT", Join({{4, 1, 7, 0x87, 3}, std::vector<uint8_t>(10, 0)}));
    EXPECT_EQ(formats[0], 2u);
    EXPECT_EQ(formats[2], 2u);
    EXPECT_EQ(formats[3], 0u);   // the device has no database 3
    // The request carries the count in one byte, as the 4 above shows. 256 does not fit and must
    // be refused rather than cut to 0.
    std::vector<win::DWORD> many(256, 7);
    EXPECT_FALSE(TXCGetDBFormat(port, many.data(), 256, many.data()));
    EXPECT_EQ(Error(), err::kBadParameter);
}

TEST_P(Records, RefusalsAndBrokenAnswers) {
    win::DWORD* ids = nullptr;
    win::DWORD count = 0, formats[2] = {}, dbs[2] = {1, 7};
    _tagTXCDBREC recs[2] = {{16, 0, 1, nullptr}, {16, 0, 2, nullptr}};
    _tagTXCDBFIELD none[1] = {{12, 0, nullptr}};
    _tagTXCDBREC put{16, 1, 0, none};
    _tagTXCDBINFO info{};
    struct Op {
        const char* request;
        const char* answer;   // empty: "AEX"
        std::function<win::BOOL()> call;
    };
    // The entry points for one record and for several are both listed, since each must pass the
    // error on by itself.
    const Op ops[] = {
        {"RLR", "ALR", [&] { return TXCGetRecordList(port, 7, heap, &ids, &count); }},
        {"RDR", "ADR", [&] { return TXCGetRecordDataEx(port, 7, recs, 2, heap, &count); }},
        {"RDR", "ADR", [&] { return TXCGetRecordData(port, 7, recs, heap); }},
        {"RDW", "ADW", [&] { return TXCPutRecordDataEx(port, 8, &put, 1, &count); }},
        {"RDW", "ADW", [&] { return TXCPutRecordData(port, 8, &put); }},
        {"RDD", "", [&] { return TXCDeleteRecordDataEx(port, 7, dbs, 2); }},
        {"RDD", "", [&] { return TXCDeleteRecordData(port, 7, 1); }},
        {"RDD", "", [&] { return TXCDeleteAllRecordData(port, 7); }},
        {"RDI", "ADI", [&] { return TXCGetDBInfo(port, 7, heap, &info); }},
        {"RFT", "AFT", [&] { return TXCGetDBFormat(port, dbs, 2, formats); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.request);
        // A command answered by plain "AEX" has no data to cut, so it passes 0 and gets four
        // faults. The others get six, with the empty and the shortened answer added.
        const auto cases = AnswerFaults(op.request, op.answer, {{144, 0x10000014}}, *op.answer ? err::kShortAnswer : 0);
        for (const auto& [fault, error] : cases) {
            sim->Inject(fault);
            EXPECT_FALSE(op.call());
            EXPECT_EQ(Error(), error) << std::hex << Error();
        }
    }

    // Counts the caller has no room for are refused; nothing is written
    // past the caller's arrays.
    struct Lying {
        const char* request;
        std::vector<uint8_t> answer;
        std::function<win::BOOL()> call;
    };
    // The calls are told of two elements. The third is a guard whose 0xC0DE must survive, and the
    // same holds for guardedFormats.
    _tagTXCDBREC guarded[3] = {{16, 0, 1, nullptr}, {16, 0, 2, nullptr}, {16, 0, 0xC0DE, nullptr}};
    win::DWORD guardedFormats[3] = {0, 0, 0xC0DE};
    // In order: three records for two asked, a field of length 50 with only 5 bytes behind it,
    // three ids for two records written, and three formats for two databases.
    const Lying lying[] = {
        {"RDR", Join({{3, 0, 1, 0}, Dword(0xFFFFFFFF), Dword(0xFFFFFFFF), Dword(0xFFFFFFFF)}),
         [&] { return TXCGetRecordDataEx(port, 7, guarded, 2, heap, &count); }},
        {"RDR", Join({{1, 0, 2, 0}, Dword(50), Ascii("short")}),
         [&] { return TXCGetRecordDataEx(port, 7, guarded, 2, heap, &count); }},
        {"RDW", Join({{0, 0, 0, 0, 3, 0}, Dword(1), Dword(2), Dword(3)}),
         [&] { return TXCPutRecordDataEx(port, 7, guarded, 2, &count); }},
        {"RFT", {3, 1, 1, 1}, [&] { return TXCGetDBFormat(port, dbs, 2, guardedFormats); }},
    };
    for (const Lying& l : lying) {
        SCOPED_TRACE(l.request);
        Fault f(l.request, Action::Replace);
        // The answer code is the request's with its first letter replaced by "A": "RDR" gives
        // "ADR". The code is thus the expected one, and the data alone causes the failure.
        f.answerCode = std::string("A") + (l.request + 1);
        f.answerData = l.answer;
        sim->Inject(f);
        EXPECT_FALSE(l.call());
        EXPECT_EQ(Error(), err::kShortAnswer);
        EXPECT_EQ(guarded[2].dwRecordId, 0xC0DEu);
        EXPECT_EQ(guarded[2].dwSize, 16u);
        EXPECT_EQ(guarded[2].pFields, nullptr);
        EXPECT_EQ(guardedFormats[2], 0xC0DEu);
    }
}

// Runs each test above once over a socket and once over a pty; Linked::SetUp hands the choice to
// the simulator.
QS_TRANSPORTS(Records);
