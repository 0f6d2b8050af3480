// The built-in device: what a handheld holds when it leaves the shop and
// its owner has used it for a while.
#include <cstring>
#include <string>
#include <utility>

#include "devsim/store.h"

namespace devsim {

namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::initializer_list<std::pair<const char*, Bytes>>;

// Takes the characters without the closing zero. Data with a zero byte inside must be given as
// Bytes, because strlen stops there.
Bytes T(const char* text) { return Bytes(text, text + std::strlen(text)); }

// A call with only a date passes hour 31, minute 63 and second 63, which no clock time has, so
// D(2024, 6, 1) stays distinct from midnight on that day, D(2024, 6, 1, 0, 0, 0).
Bytes D(int year, int month, int day, int hour = 31, int minute = 63, int second = 63) {
    const auto packed = PackDate(year, month, day, hour, minute, second);
    return Bytes(packed.begin(), packed.end());
}

Bytes B(uint8_t v) { return Bytes{v}; }

// A record of the schema: the given fields, the attribute fields 0 and the
// others empty.
Record Make(const Schema& schema, uint32_t id, Values values) {
    Record r;
    r.id = id;
    // Each field of the schema gets an entry, in schema order, so position i in r.fields belongs
    // to schema.fields[i]. The search below relies on that.
    for (const FieldDef& f : schema.fields) r.fields.push_back(f.type == 9 ? Bytes{0} : Bytes{});
    for (const auto& [tag, value] : values) {
        for (size_t i = 0; i < schema.fields.size(); ++i) {
            // Matching goes by tag, so the order of the given values does not matter. A tag that
            // the schema lacks is dropped without a sign, so a mistyped one shows only as a
            // missing value.
            if (schema.fields[i].tag == tag) r.fields[i] = value;
        }
    }
    return r;
}

// Builds the database in memory, encodes it and stores the result as an ordinary file under the
// schema's box name, replacing one already there. The id must belong to a known schema, because
// the result of FindSchema is used unchecked.
void AddBox(Files& files, int generation, uint8_t id, const std::vector<Values>& records, const std::string& now) {
    const Schema& schema = *FindSchema(id);
    Database db;
    db.id = id;
    // Must be the same IndexName call as in the loop over Schemas below, so that the name in the
    // box is that of the index file made there.
    db.indexName = schema.indexed ? IndexName(generation, id) : "";
    // Records are numbered in list order from the starting value of nextId, which ends one past
    // the last id used. Moving a record within a list therefore changes its id.
    for (const Values& v : records) db.records.push_back(Make(schema, db.nextId++, v));
    files[schema.box] = {schema.box, fileattr::kArchive, now, EncodeBox(db, schema)};
}

// Key and stored name are the same text. The file goes straight into the map, with no check
// against the drive's capacity or for a missing folder.
void AddFile(Files& files, const std::string& name, uint8_t attribute, const std::string& date, const Bytes& data) {
    files[name] = {name, attribute, date, data};
}

}  // namespace

void MakeDefaultDevice(int generation, Hardware& hardware, Content& content) {
    // A fixed time instead of the clock makes the result depend on the generation alone: two calls
    // with the same one build the same device.
    const std::string now = "20240506090000";
    // Both are reset first, so nothing of an earlier device survives, neither files nor a password
    // hash.
    hardware = Hardware{};
    content = Content{};
    Files& main = content.drives[kMain];
    Files& card = content.drives[kCard];
    const std::string model = ModelPrefix(generation);

    // The records get sparser down the list. Whatever one leaves out is filled in by Make: the
    // last gives only MDTM, NAME and FAX2.
    AddBox(main, generation, 7,
           {
               // Every field of the address book, in the device's own forms:
               // full-width readings, a line break as a lone CR, escapes.
               {{"MDTM", D(2024, 3, 1, 9, 30, 0)}, {"CTGR", Bytes{0x02, 0x00}}, {"LKIF", Bytes{0x01, 0x00, 0x07, 0x00}},
                {"NAME", T("Alice Martin")}, {"NAPR", T("\x83\x7D\x83\x8B\x83\x5E\x83\x93")},
                {"TEL2", T("06-2222-0001")}, {"TEL1", T("03-1234-5678")}, {"PGR1", T("020-4444-0002")},
                {"CPS1", T("090-1111-2222")}, {"FAX2", T("06-2222-0009")}, {"FAX1", T("03-1234-5679")},
                {"ZIPC", T("150-0001")}, {"ADR1", T("1-2-3 Jingumae\rShibuya, Tokyo")}, {"MAL1", T("alice@example.com")},
                {"OFCE", T("Harbour Trading")}, {"OYPR", T("\x83\x6E\x81\x5B\x83\x6F\x81\x5B")},
                {"ZIP2", T("530-0001")}, {"ADR2", T("4-5-6 Umeda, Osaka")}, {"SCTN", T("Imports")},
                {"PSTN", T("Buyer")}, {"BRTH", D(1980, 5, 17)}, {"RMRK", T("Ask for !\"Ali!\"!!")},
                {"CHK1", B(1)}, {"CHK2", B(0)}, {"CHK3", B(1)}, {"CHK4", B(0)}},
               {{"MDTM", D(2024, 3, 2, 10, 0, 0)}, {"NAME", T("Bruno Keller")}, {"TEL2", T("06-9876-5432")},
                {"OFCE", T("Keller & Sons")}, {"SCTN", T("Sales")}, {"PSTN", T("Manager")}},
               {{"ATTR", B(0x80)}, {"MDTM", D(2024, 3, 5, 18, 45, 0)}, {"NAME", T("Chie Tanaka")},
                {"ADR1", T("2-3-4 Minato, Tokyo")}, {"ZIPC", T("105-0011")}, {"RMRK", T("Private number")}},
               {{"MDTM", D(2024, 4, 10, 8, 15, 0)}, {"NAME", T("David Osei")}, {"MAL1", T("d.osei@example.net")},
                {"CHK1", B(1)}},
               {{"MDTM", D(2024, 4, 12, 12, 0, 0)}, {"NAME", T("Eva Lindqvist")}, {"FAX2", T("08-555-0101")}},
           },
           now);
    // The last record falls on 17 May, matching the BRTH of Alice Martin in the box above; change
    // the two together. Its TIME has no time of day, unlike the others here.
    AddBox(main, generation, 1,
           {
               {{"LMTM", D(2024, 5, 1, 8, 0, 0)}, {"CTGR", Bytes{0x01, 0x00}}, {"LKIF", Bytes{0x07, 0x00, 0x01, 0x00}},
                {"TIME", D(2024, 5, 6, 9, 0, 0)}, {"TIM2", D(2024, 5, 6, 10, 0, 0)},
                {"MEMO", T("Team meeting\rRoom 4")}, {"ALON", B(1)}, {"ALRM", D(2024, 5, 6, 8, 45, 0)},
                {"CNTC", B(1)}},
               {{"LMTM", D(2024, 5, 2, 8, 0, 0)}, {"TIME", D(2024, 5, 8, 12, 30, 0)}, {"TIM2", D(2024, 5, 8, 13, 30, 0)},
                {"MEMO", T("Lunch with Bruno")}},
               {{"SCRT", B(0x80)}, {"LMTM", D(2024, 5, 3, 8, 0, 0)}, {"TIME", D(2024, 5, 10, 17, 0, 0)},
                {"TIM2", D(2024, 5, 10, 18, 0, 0)}, {"MEMO", T("Doctor")}},
               {{"LMTM", D(2024, 5, 4, 8, 0, 0)}, {"TIME", D(2024, 5, 17)}, {"MEMO", T("Alice's birthday")}},
           },
           now);
    // TIME and TIM2 are bare dates in both records, so they carry the 31, 63, 63 defaults of D.
    AddBox(main, generation, 2,
           {
               {{"LMTM", D(2024, 5, 1, 9, 0, 0)}, {"TIME", D(2024, 6, 1)}, {"TIM2", D(2024, 6, 14)},
                {"MEMO", T("Trade fair")}},
               {{"LMTM", D(2024, 5, 1, 9, 5, 0)}, {"TIME", D(2024, 8, 5)}, {"TIM2", D(2024, 8, 16)},
                {"MEMO", T("Holidays")}},
           },
           now);
    // The second record has CMPL set and gives no DUDT, the other two the reverse, so the list
    // holds both kinds.
    AddBox(main, generation, 6,
           {
               {{"MDTM", D(2024, 5, 2, 7, 0, 0)}, {"TITL", T("Renew passport")}, {"DUDT", D(2024, 6, 30)},
                {"PRIO", B(1)}},
               {{"MDTM", D(2024, 5, 2, 7, 5, 0)}, {"TITL", T("Buy printer paper")}, {"PRIO", B(3)}, {"CMPL", B(1)}},
               {{"MDTM", D(2024, 5, 2, 7, 10, 0)}, {"TITL", T("Send quarterly report")}, {"DUDT", D(2024, 5, 15)},
                {"PRIO", B(2)}, {"MEMO", T("Figures from Bruno")}},
           },
           now);
    // In the first record MDTM is half an hour after CRTM, in the second they are equal.
    AddBox(main, generation, 8,
           {
               {{"MDTM", D(2024, 4, 20, 21, 0, 0)}, {"CRTM", D(2024, 4, 20, 20, 30, 0)}, {"TITL", T("Shopping")},
                {"MEMO", T("Milk\rBread\rCoffee")}},
               {{"MDTM", D(2024, 4, 22, 9, 0, 0)}, {"CRTM", D(2024, 4, 22, 9, 0, 0)}, {"TITL", T("Ideas")},
                {"MEMO", T("Garden shed, new bicycle")}},
           },
           now);
    // INKP has to be raw Bytes: its second byte is 0, so T would keep just the first one.
    AddBox(main, generation, 11,
           {
               {{"MDTM", D(2024, 4, 25, 15, 0, 0)}, {"CRTM", D(2024, 4, 25, 15, 0, 0)},
                {"INKP", Bytes{0x01, 0x00, 0x50, 0x3C, 0x10, 0x10, 0x20, 0x20, 0x30, 0x18}}},
           },
           now);
    AddBox(main, generation, 15,
           {
               {{"SDTM", D(2024, 5, 3, 11, 0, 0)}, {"EDTM", D(2024, 5, 3, 11, 0, 0)}, {"TOAD", T("bruno@example.org")},
                {"SUBJ", T("Report")}, {"BODY", T("The figures follow on Monday.")}},
           },
           now);
    // The same message carries a packed date in RVTM and a written one in SDDT, 18:00 and 17:58
    // for the first record. They are independent values, so keep them in step by hand.
    AddBox(main, generation, 16,
           {
               {{"RVTM", D(2024, 5, 2, 18, 0, 0)}, {"SDDT", T("Thu, 02 May 2024 17:58:00 +0900")},
                {"FROM", T("alice@example.com")}, {"SUBJ", T("Dinner?")}, {"BODY", T("Are you free on Friday?")}},
               {{"RVTM", D(2024, 5, 3, 8, 0, 0)}, {"SDDT", T("Fri, 03 May 2024 07:55:00 +0900")},
                {"FROM", T("news@example.net")}, {"SUBJ", T("Weekly news")}, {"BODY", T("Nothing new this week.")}},
           },
           now);

    // Covers every indexed schema, whether or not a box was added for it, and puts all index files
    // on the main drive. The data is four bytes, "TDX" and the id; for id 7 they are 54 44 58 07.
    for (const Schema& s : Schemas()) {
        if (!s.indexed) continue;
        const std::string index = IndexName(generation, s.id);
        Bytes data = T("TDX");
        data.push_back(s.id);
        AddFile(main, index, fileattr::kArchive | fileattr::kHidden, now, data);
    }
    AddFile(main, model + "MEMC.TXT", fileattr::kArchive, now, T("MEMORY CHECK\r\n"));
    AddFile(main, model + "PREF.DAT", fileattr::kArchive, now, T("LANG=EN\r\nCLOCK=24\r\nSOUND=ON\r\n"));
    AddFile(main, "VPCALINK.DAT", fileattr::kArchive | fileattr::kSystem, now, Bytes{0x56, 0x50, 0x43, 0x41, 0, 0, 0, 1});
    AddFile(main, "README.TXT", fileattr::kArchive, "20240101120000", T("Welcome to your organiser.\r\n"));
    // A file without data, for which a read through a handle answers no bytes.
    AddFile(main, "EMPTY.TXT", fileattr::kArchive, "20240101120000", {});

    // The card is filled even if the hardware has none inserted; Device::Locate then refuses paths
    // on it, and the content waits there until a card is in.
    AddBox(card, generation, 0x87,
           {
               {{"MDTM", D(2023, 11, 1, 10, 0, 0)}, {"NAME", T("Frank Moreau")}, {"TEL1", T("04-2222-3333")}},
               {{"MDTM", D(2023, 11, 2, 10, 0, 0)}, {"NAME", T("Grace Ito")}, {"MAL1", T("grace@example.jp")}},
           },
           now);
    AddBox(card, generation, 0x88,
           {
               {{"MDTM", D(2023, 12, 24, 20, 0, 0)}, {"CRTM", D(2023, 12, 24, 20, 0, 0)}, {"TITL", T("Archive")},
                {"MEMO", T("Old notes kept on the card")}},
           },
           now);
    // Starts and ends with the JPEG markers FF D8 and FF D9, but what lies between is filler and
    // no decodable picture.
    Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0};
    // The cast wraps: i = 37 gives 259, stored as 3. With 60 steps no value is 0xFF (that would
    // need i = 73), so the filler cannot form a marker. The file has 66 bytes.
    for (int i = 0; i < 60; ++i) picture.push_back(static_cast<uint8_t>(i * 7));
    picture.push_back(0xFF);
    picture.push_back(0xD9);
    AddFile(card, "PHOTO.JPG", fileattr::kArchive, "20231224200000", picture);
    AddFile(card, model + "MEMC.TXT", fileattr::kArchive, now, T("MEMORY CHECK\r\n"));

    content.applications = {
        {"Address", "2.10", 81920, true},  {"Schedule", "2.10", 98304, true}, {"ToDo", "2.00", 40960, true},
        {"Mail", "2.20", 122880, true},    {"ReportPad", "1.50", 32768, true}, {"InkNote", "1.10", 36864, true},
        {"Calculator", "1.00", 12288, false},
    };
    // One entry for each schema, including those with no box above. Device::FileAccessInfo sends
    // the list in this order.
    for (const Schema& s : Schemas()) content.fileAccess.push_back({s.accessCode, std::string("F0:") + s.box});
}

}  // namespace devsim
