/*
 * Runs the common translator base class against a simulated device, through a small subclass that
 * has one application on database 7 and three fields. A test opens a translator, lists or changes
 * records, and compares the outcome with what the device holds, what was registered or which
 * requests were journaled. In modes 3 and 4 changes wait in a queue until BatchUpdate writes them
 * and reports them to a Registrations object; UpdateSyncInfo then yields the reference from which
 * the next run lists its changes. In mode 2 UpdateRecord writes at once. The later tests cover
 * filters, trace lines and contracts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/store.h"
#include "fixture.h"
#include "plat/root.h"
#include "qsutil/log.h"
#include "qstdask/base.h"

namespace {

using qstdask::test::Registrations;

using qs::test::Eventually;

// A translator of the device's contacts with three fields.
class TestContacts : public CRTlvDaskTransBase {
public:
    explicit TestContacts(win::DWORD transferMode) { m_eTransferMode = transferMode; }
    // Only modes 3 and 4 contact the device here, and a failed connection or status load makes the
    // opening fail. The other modes succeed once the application and the fields are set up, which
    // is enough for the contract test in mode 1.
    RRETURNCODE Open(int mode, RACCESSMODE access, RUPDATEMODE update, int first, tagRAPPINFO* info, int max,
                     PFNUPDATESTATUSINFO status, PFNSETAVIMODE avi, PFNISTRANFERABORTED abort,
                     void* context) override {
        CRTlvDaskTransBase::Open(mode, access, update, first, info, max, status, avi, abort, context);
        // New records get their temporary ids from this start value. The first one is 0xF0000001,
        // which read as a signed 32-bit number is -268435455, the id the batch test expects.
        m_dwTempId = 0xF0000000;
        auto app = std::make_unique<CVorlenRecApp>();
        app->InitializeForSync(7, nullptr, nullptr);
        app->SetFolder(m_pUtil->TranslatorFolder());
        app->SetLink(&m_pUtil->Link());
        // The application must be fully set up before this line, since the move leaves the local
        // pointer null. It is the entry that index 0 in SelectCurrentAppForNewRecord refers to.
        m_Apps.push_back(std::move(app));
        LoadTlvDaskFields();
        if (mode == 3 || mode == 4) {
            // Mode 3 is the full synchronisation and mode 4 the one for changes. The flag set here
            // and the argument of LoadStatus below must agree on which of the two is running.
            m_pUtil->SetSyncModeFlag(mode == 3 ? 1 : 0);
            if (m_pUtil->CheckVorlenConnection() != 0) return RRET_FAILURE;
            if (!LoadStatus(mode == 3)) return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }
    // The number after the field's own is a string resource id, and the name shown comes from
    // there: S_NAME is reported as "<No Name>", not as "Name". S_NAME has to be added first,
    // because FieldsOfARecord expects it from GetFirstFieldInfo with order 1.
    RRETURNCODE LoadTlvDaskFields() override {
        CRTlvDaskField f;
        f.Set("S_NAME", 5, 100, "Name", RFT_STRING, 0xE0000130, false);
        m_AppInfo.m_Fields.Add(f);
        f.Set("S_BIRTHDAY", 16, 101, "Birthday", RFT_DATE, 0, false);
        m_AppInfo.m_Fields.Add(f);
        f.Set("S_CONFIDENTIAL1", 1, 101, "Secret", RFT_BOOL, 1, false);
        m_AppInfo.m_Fields.Add(f);
        return RRET_SUCCESS;
    }
    // There is a single application, so each new record goes to index 0.
    bool SelectCurrentAppForNewRecord() override {
        m_nCurrentApp = 0;
        return true;
    }
};

class Base : public qstdask::test::Library {
protected:
    std::unique_ptr<TestContacts> Opened(int mode, win::DWORD transferMode = 1) {
        auto t = std::make_unique<TestContacts>(transferMode);
        // EXPECT is used because the ASSERT macros only compile in functions returning void. A
        // failed opening is therefore reported, but the test still receives the object and goes
        // on.
        EXPECT_EQ(t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        return t;
    }
    // GetField hands over a string that the caller has to release, so it is copied before
    // FreeQuenString. A null pointer reads as an empty text, and the two cannot be told apart by
    // the result.
    static std::string Text(CRTlvDaskTransBase& t, const char* id) {
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD v{};
        EXPECT_EQ(t.GetField(id, type, v), 0);
        std::string s = v.pszVal ? v.pszVal : "";
        FreeQuenString(v.pszVal);
        return s;
    }
    // The cast is needed because the value structure holds a non-const pointer. Literals are
    // passed through it, so this relies on SetField only reading the text.
    static void SetText(CRTlvDaskTransBase& t, const char* id, const char* text) {
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(text);
        EXPECT_EQ(t.SetField(id, RFT_STRING, &v), 0);
    }
    // Walks the records that pass the current filters, in the translator's order. It moves the
    // current record, so a position set earlier by GoToRecord is lost, and a non-zero code of
    // whatever kind ends the walk.
    static std::vector<std::string> Names(CRTlvDaskTransBase& t) {
        std::vector<std::string> names;
        for (RRETURNCODE rc = t.MoveFirst(); rc == 0; rc = t.MoveNext()) names.push_back(Text(t, "S_NAME"));
        return names;
    }

};

TEST_F(Base, FieldsOfARecord) {
    auto t = Opened(3);
    uint32_t flags = 0;
    EXPECT_EQ(t->GetAppProperties(flags), 0);
    EXPECT_EQ(flags, 0x80070006u);
    CString id, name;
    RFIELDTYPE type{};
    unsigned short order = 0;
    ASSERT_EQ(t->GetFirstFieldInfo(id, name, type, flags, order), 0);
    EXPECT_EQ(id, "S_NAME");
    EXPECT_EQ(name, "<No Name>");
    EXPECT_EQ(order, 1);

    // An empty reference asks for every record, so this yields an id even though nothing has
    // changed on the device.
    ASSERT_EQ(t->GetFirstNewId("", id), 0);
    ASSERT_EQ(t->GoToRecord(id), 0);
    EXPECT_FALSE(Text(*t, "S_NAME").empty());
    CString recordId;
    ASSERT_EQ(t->GetRecordID(recordId), 0);
    EXPECT_EQ(recordId, id);

    struct Case {
        RFIELDTYPE type;
        const char* field;
    } absent[] = {{RFT_INTEGER, "S_CONFIDENTIAL1"}, {RFT_BOOL, "S_CONFIDENTIAL1"}, {RFT_DATE, "S_BIRTHDAY"}};
    ASSERT_EQ(t->AddNewRecord(""), 0);
    for (const Case& c : absent) {
        RFIELDTYPE type2 = c.type;
        tagRFIELD v{};
        // The 7 is there to be overwritten: a GetField that returned 0 but left the value alone
        // would fail the comparison with 0 below.
        v.lVal = 7;
        ASSERT_EQ(t->GetField(c.field, type2, v), 0);
        // An absent date has a mark of its own, QS_NO_DATE, whereas an absent number or flag reads
        // as 0.
        if (c.type == RFT_DATE)
            EXPECT_EQ(v.date, QS_NO_DATE);
        else
            EXPECT_EQ(v.lVal, 0);
    }
    EXPECT_EQ(Text(*t, "S_NAME"), "");
    SetText(*t, "S_NAME", "a");
    SetText(*t, "S_NAME", "b");
    EXPECT_EQ(Text(*t, "S_NAME"), "b");

    RFIELDTYPE dbl = RFT_DOUBLE;
    tagRFIELD v{};
    // Takes away a message that may still be waiting, so that the next one read belongs to the
    // failing call below. The result does not matter, as there may be none.
    t->GetFirstErrorMessage(id);
    EXPECT_EQ(t->GetField("S_NAME", dbl, v), 2);
    ASSERT_EQ(t->GetFirstErrorMessage(id), 0);
    EXPECT_EQ(std::string(id).substr(0, 4), "#503");
    // Both failures return 2, so only the message separates them. The unknown field is reported as
    // #501 even though the type asked for is also one that gave #503 above.
    EXPECT_EQ(t->GetField("S_NONE", dbl, v), 2);
    ASSERT_EQ(t->GetFirstErrorMessage(id), 0);
    EXPECT_EQ(std::string(id).substr(0, 4), "#501");
    v.lVal = 5;
    EXPECT_EQ(t->SetField("S_NAME", RFT_INTEGER, &v), 2) << "a number into a text field";
    EXPECT_EQ(t->GetModifiedInfo(id), 2);
}

TEST_F(Base, ASynchronisationWritesItsBatch) {
    auto t = Opened(3);
    std::vector<std::string> before = Names(*t);
    ASSERT_GE(before.size(), 2u);
    CString first, second;
    ASSERT_EQ(t->GetFirstNewId("", first), 0);
    ASSERT_EQ(t->GetNextNewId("", second), 0);

    // The edit, the deletion and the addition are only queued here; the device sees them at
    // BatchUpdate.
    ASSERT_EQ(t->EditRecord(first), 0);
    SetText(*t, "S_NAME", "Edited");
    CString id = first, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    ASSERT_EQ(t->DeleteRecord(second), 0);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    SetText(*t, "S_NAME", "Added");
    CString newId;
    ASSERT_EQ(t->UpdateRecord(newId, info), 0);
    EXPECT_EQ(newId, "-268435455");

    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    CString ref;
    ASSERT_EQ(t->UpdateSyncInfo(ref), 0);
    // Deletions are registered apart from updates. Within the updates the queue's order holds, the
    // edit before the addition, and the added record is named by its temporary id so that the
    // engine can match it.
    EXPECT_EQ(reg.deleted, std::vector<std::string>{std::string(second)});
    ASSERT_EQ(reg.updated.size(), 2u);
    EXPECT_EQ(reg.updated[0].first, std::string(first));
    EXPECT_EQ(reg.updated[1].first, "-268435455");

    auto again = Opened(4);
    std::vector<std::string> after = Names(*again);
    // One record deleted and one added leave the count as it was. The edited record keeps its
    // place at the front and the added one comes last.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.front(), "Edited");
    EXPECT_EQ(after.back(), "Added");
    // The engine asks with the reference the last run gave it.
    ASSERT_FALSE(ref.IsEmpty());
    EXPECT_EQ(again->GetFirstNewId(ref, id), 1) << "nothing changed on the device";
    // Asked with an empty reference (after a run that broke while writing)
    // the translator lists every record, or the engine takes the ones it
    // misses as deleted on the device.
    std::vector<std::string> every;
    for (RRETURNCODE rc = again->GetFirstNewId("", id); rc == 0; rc = again->GetNextNewId("", id))
        every.push_back(std::string(id));
    EXPECT_EQ(every.size(), after.size());
    EXPECT_EQ(std::set<std::string>(every.begin(), every.end()).size(), every.size()) << "each record once";
}

// The suite's engine names the record only to EditRecord and passes an
// empty id to UpdateRecord: the edit is registered under the record's own
// id, which UpdateRecord hands back, or the engine never learns that it
// was written and writes it again at every run.
TEST_F(Base, AnEditGivenNoIdIsRegisteredUnderItsRecord) {
    auto t = Opened(3);
    CString first;
    ASSERT_EQ(t->GetFirstNewId("", first), 0);
    ASSERT_EQ(t->EditRecord(first), 0);
    SetText(*t, "S_NAME", "Edited");
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    EXPECT_EQ(id, first);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 1u);
    // For an edit both halves of the pair are the same id. An added record has its temporary id in
    // the first half and the device's id in the second.
    EXPECT_EQ(reg.updated[0], std::make_pair(std::string(first), std::string(first)));
}

// The device's record list grows with its records: a run reads it at most
// once per database, and a run with nothing to write to the device reads
// none.
TEST_F(Base, ARunReadsTheRecordListAtMostOnce) {
    // Counts the record list requests in the journal since it was last cleared, which is why each
    // run below starts with ClearJournal.
    auto lists = [&] {
        size_t n = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) n += e.code == "RLR";
        return n;
    };
    const size_t records = OnDevice([](devsim::Device& d) {
        devsim::Database db;
        d.ReadDatabase(7, db);
        // The database as read can still contain records marked as deleted, which the translator
        // does not list, so they are left out of the count.
        return std::count_if(db.records.begin(), db.records.end(), [](const devsim::Record& r) { return !r.Deleted(); });
    });
    ASSERT_GE(records, 2);

    // A full synchronisation lists every record once, and writes nothing.
    sim->ClearJournal();
    auto full = Opened(3);
    std::set<std::string> listed;
    CString id, ref;
    for (RRETURNCODE rc = full->GetFirstNewId("", id); rc == 0; rc = full->GetNextNewId("", id))
        EXPECT_TRUE(listed.insert(std::string(id)).second) << "each record once";
    EXPECT_EQ(listed.size(), static_cast<size_t>(records));
    Registrations reg;
    ASSERT_EQ(full->BatchUpdate(&reg), 0);
    ASSERT_EQ(full->UpdateSyncInfo(ref), 0);
    EXPECT_EQ(lists(), 1u);

    // Nothing changed: nothing read.
    sim->ClearJournal();
    auto quiet = Opened(4);
    EXPECT_EQ(quiet->GetFirstNewId(ref, id), 1);
    ASSERT_EQ(quiet->BatchUpdate(&reg), 0);
    ASSERT_EQ(quiet->UpdateSyncInfo(ref), 0);
    EXPECT_EQ(lists(), 0u);

    // An edit and a deletion: the batch reads the list once for both.
    sim->ClearJournal();
    auto writing = Opened(4);
    // The set sorts ids as text, so "10" comes before "9" and these two need not be the first
    // records on the device. The edited name is therefore searched for below, not expected at the
    // front.
    const std::string first = *listed.begin(), second = *std::next(listed.begin());
    ASSERT_EQ(writing->EditRecord(first.c_str()), 0);
    SetText(*writing, "S_NAME", "Edited");
    CString info;
    id = first.c_str();
    ASSERT_EQ(writing->UpdateRecord(id, info), 0);
    ASSERT_EQ(writing->DeleteRecord(second.c_str()), 0);
    ASSERT_EQ(writing->BatchUpdate(&reg), 0);
    // Checked before Names walks the records, so that requests made by that walk are not counted
    // against the batch.
    EXPECT_EQ(lists(), 1u);
    const std::vector<std::string> after = Names(*writing);
    EXPECT_EQ(after.size(), static_cast<size_t>(records) - 1);
    EXPECT_NE(std::find(after.begin(), after.end(), "Edited"), after.end());
}

// "RecCntFlag" left at 1 (by a mail run killed before its end) does not
// stop a batch: the queue is written and registered.
TEST_F(Base, BulkFlagLeftAtOneStopsNoWrite) {
    auto t = Opened(3);
    const size_t before = Names(*t).size();
    ASSERT_EQ(WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 1), 0);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    SetText(*t, "S_NAME", "Added");
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    Registrations reg;
    EXPECT_EQ(t->BatchUpdate(&reg), 0);
    EXPECT_EQ(reg.updated.size(), 1u);
    ASSERT_EQ(WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 0), 0);
    EXPECT_EQ(Names(*t).size(), before + 1);
}

// A host may open one translator object for run after run: each opening
// lists the changes since the run before, never those of an earlier one.
TEST_F(Base, AnObjectOpenedAgainListsOnlyTheNewChanges) {
    auto t = Opened(3);
    const size_t records = Names(*t).size();
    ASSERT_GE(records, 2u);
    CString ref, id;
    ASSERT_EQ(t->UpdateSyncInfo(ref), 0);
    // Member function pointers let one walk serve both the new and the deleted ids. The reference
    // is captured from outside and stays the one the first run gave; ref2 only receives the later
    // one.
    const auto listed = [&](RRETURNCODE (CRTlvDaskTransBase::*first)(const char*, CString&),
                            RRETURNCODE (CRTlvDaskTransBase::*next)(const char*, CString&)) {
        std::vector<std::string> ids;
        for (RRETURNCODE rc = (t.get()->*first)(ref, id); rc == 0; rc = (t.get()->*next)(ref, id))
            ids.emplace_back(id);
        return ids;
    };
    // The argument is the mode of the run being closed; the next opening is in mode 4. A failed
    // ASSERT leaves only this lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    const auto open = [&](int mode) {
        ASSERT_EQ(t->Close(mode), 0);
        ASSERT_EQ(t->Open(4, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    };
    ASSERT_NO_FATAL_FAILURE(open(3));
    EXPECT_TRUE(listed(&CRTlvDaskTransBase::GetFirstNewId, &CRTlvDaskTransBase::GetNextNewId).empty());
    CString ref2;
    ASSERT_EQ(t->UpdateSyncInfo(ref2), 0);

    // A record deleted on the device is deleted, and nothing else is new.
    const uint32_t gone = OnDevice([](devsim::Device& d) {
        devsim::Database db;
        d.ReadDatabase(7, db);
        for (const devsim::Record& r : db.records)
            if (!r.Deleted()) return r.id;
        // Spelled as uint32_t because all return statements of a lambda without a declared type
        // must deduce the same one.
        return uint32_t{0};
    });
    ASSERT_EQ(OnDevice([&](devsim::Device& d) { return d.RemoveRecord(7, gone); }), 0);
    ASSERT_NO_FATAL_FAILURE(open(4));
    EXPECT_TRUE(listed(&CRTlvDaskTransBase::GetFirstNewId, &CRTlvDaskTransBase::GetNextNewId).empty());
    EXPECT_EQ(listed(&CRTlvDaskTransBase::GetFirstDeletedId, &CRTlvDaskTransBase::GetNextDeletedId),
              std::vector<std::string>{std::to_string(gone)});
}

TEST_F(Base, OutsideSynchronisationRecordsAreWrittenAtOnce) {
    auto t = Opened(2, 2);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    SetText(*t, "S_NAME", "Imported");
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    // Without a batch the id is already the device's own and positive; a temporary id such as
    // -268435455 would fail here.
    EXPECT_GT(atoi(id), 0);
    ASSERT_EQ(t->GoToRecord(id), 0);
    CString shown;
    ASSERT_EQ(t->GetRecordID(shown), 0);
    // In this mode GetRecordID adds a suffix to the id, while GoToRecord takes it plain. In mode 3
    // the two are equal, as FieldsOfARecord checks.
    EXPECT_EQ(shown, id + " (DummyId)");
    EXPECT_EQ(Text(*t, "S_NAME"), "Imported");
}

}  // namespace

namespace {

// The array is made with new[] and the tests never free it: it passes to the translator with the
// filter call. The items are copied member by member, so the strings they point to pass along with
// it.
template <class T>
T* Filters(std::initializer_list<T> items) {
    T* array = new T[items.size()];
    std::copy(items.begin(), items.end(), array);
    return array;
}

// Makes a copy that outlives the statement. A pointer into a temporary such as name.substr(1, 3)
// would dangle as soon as the filter call had ended.
char* Owned(const char* s) {
    char* out = nullptr;
    AllocQuenString(out, s);
    return out;
}

TEST_F(Base, FiltersChooseTheRecords) {
    auto t = Opened(3);
    const std::vector<std::string> all = Names(*t);
    ASSERT_FALSE(all.empty());
    const std::string name = all.front();

    // The last member, 1, asks for a part of the text: for a name like "Miller" the value would be
    // "ill". With 0, as below, the whole text has to match, though upper and lower case count as
    // equal.
    ASSERT_EQ(t->SetTextFilter(Filters<tagRTEXTFILTER>({{Owned("S_NAME"), Owned(name.substr(1, 3).c_str()), 1}}), 1), 0);
    for (const std::string& n : Names(*t)) EXPECT_NE(n.find(name.substr(1, 3)), std::string::npos) << n;

    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(t->SetTextFilter(Filters<tagRTEXTFILTER>({{Owned("S_NAME"), Owned(lower.c_str()), 0}}), 1), 0);
    EXPECT_EQ(Names(*t), std::vector<std::string>{name});

    // Removes the text filter first, so that the date filters are judged against all records.
    ASSERT_EQ(t->SetTextFilter(nullptr, 0), 0);
    ASSERT_EQ(t->SetDateFilter(Filters<tagRDATEFILTER>({{Owned("S_BIRTHDAY"), QS_NO_DATE, QS_NO_DATE, 0}}), 1), 0);
    EXPECT_EQ(Names(*t), all) << "a filter without bounds is ignored";
    const double y2000 = COleDateTime(2000, 1, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->SetDateFilter(Filters<tagRDATEFILTER>({{Owned("S_BIRTHDAY"), y2000, QS_NO_DATE, 0}}), 1), 0);
    EXPECT_LT(Names(*t).size(), all.size()) << "birthdays before 2000 are filtered out, records without one pass";
}

std::mutex g_TraceLock;
std::vector<std::string> g_TraceLines;

// The log hook is a plain function pointer without a context, so the lines have to go into a
// global. They are formatted at once, because the arguments are only valid during the call, and a
// line longer than 511 characters is cut.
void KeepTrace(int, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const std::lock_guard<std::mutex> hold(g_TraceLock);
    g_TraceLines.emplace_back(line);
}

// The translator's trace lines name what it does in the words its readers
// look for.
TEST_F(Base, TraceLines) {
    auto t = Opened(2, 2);
    const PFNQSLOG before = g_pfnLog.load();
    const int enabled = g_bEnableLog.load();
    g_TraceLines.clear();
    // The hook is in place before logging is switched on, and logging is switched off before the
    // earlier hook returns, so the enabled stretch runs with KeepTrace.
    g_pfnLog.store(&KeepTrace);
    g_bEnableLog.store(1);
    ASSERT_EQ(t->DeleteAllRecords(), 0);
    g_bEnableLog.store(enabled);
    g_pfnLog.store(before);
    const std::lock_guard<std::mutex> hold(g_TraceLock);
    EXPECT_NE(std::find(g_TraceLines.begin(), g_TraceLines.end(),
                        "=== Check === CRTlvDaskTransBase::DeleteAllRecords Mode NoneSync\n"),
              g_TraceLines.end());
}

// Text filters compare characters of the machine's code page: a letter
// never matches the second byte of a double-byte character, and a
// single-byte accented letter never hides the letter after it.
TEST_F(Base, TextFiltersReadCharacters) {
    // The literal "x\x83\x41" "A" is split because a hex escape takes in all hex digits that
    // follow, and A is one. In the third case the second bytes are 0x41 and 0x61: folding case
    // byte by byte would make them equal, so the filter has to see the two bytes as one character.
    struct Case {
        const char* codePage;
        const char* name;
        const char* value;
        int contains;
        bool passes;
    } cases[] = {
        {"932", "\x83\x41", "A", 1, false},  // a katakana letter whose second byte reads 'A'
        {"932", "x\x83\x41" "A", "a", 1, true},
        {"932", "\x83\x41", "\x83\x61", 0, false},
        {"1252", "\xE9\x61", "A", 1, true},
        {"1252", "\xE9\x61", "\xE9\x41", 0, true},
    };
    for (const Case& c : cases) {
        // Set before the translator is created, so that the whole case runs under its code page.
        plat::SetMachineSetting("CodePage", c.codePage);
        auto t = Opened(2, 2);
        // Starts from an empty database, so the count below is 1 or 0 depending only on whether
        // the one added record passes.
        ASSERT_EQ(t->DeleteAllRecords(), 0);
        ASSERT_EQ(t->AddNewRecord(""), 0);
        SetText(*t, "S_NAME", c.name);
        CString id, info;
        ASSERT_EQ(t->UpdateRecord(id, info), 0);
        ASSERT_EQ(t->SetTextFilter(Filters<tagRTEXTFILTER>({{Owned("S_NAME"), Owned(c.value), c.contains}}), 1), 0);
        EXPECT_EQ(Names(*t).size(), c.passes ? 1u : 0u) << c.codePage << " " << c.value;
    }
    plat::ClearMachineSettingOverrides();
}

TEST_F(Base, ContractsInTheRegistry) {
    auto t = Opened(1);
    t->m_csAppName = "Contacts";
    EXPECT_EQ(t->VerifyContract("c1"), 1);
    int held = 0;
    ASSERT_EQ(t->AddContract("c1", held), 0);
    EXPECT_EQ(held, 0);
    // Only one contract can be held. The second is refused with 2, held turns to 1, and the first
    // stays valid; ids are compared with case, so "C1" is not "c1".
    EXPECT_EQ(t->AddContract("c2", held), 2);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(t->VerifyContract("c1"), 0);
    EXPECT_EQ(t->VerifyContract("C1"), 1);
    CString contract;
    ASSERT_EQ(t->GetFirstContract(contract), 0);
    EXPECT_EQ(contract, "c1");
    EXPECT_EQ(t->GetNextContract(contract), 1);
    // The id given does not choose what is deleted: naming "other" ends the contract "c1" too.
    ASSERT_EQ(t->DeleteContract("other"), 0);
    EXPECT_EQ(t->VerifyContract("c1"), 1);
}

}  // namespace
