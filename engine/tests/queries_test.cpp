// The engine's smaller public operations: the preview of a transfer, a
// pair's state and selections kept in its AppTuple row, the translator's
// selection dialog and special processing, and the status texts.

#include <algorithm>
#include <functional>
#include <optional>

#include "qssync/errors.h"
#include "qstrandb/trandb.h"
#include "support/pair_test.h"

using namespace qssync_test;

namespace {

class QueriesTest : public PairTest {
protected:
    // The pair's row as the host would read it: state and A's selection.
    std::pair<int, std::string> Row() {
        CRAppTupleDB* table = nullptr;
        GetAppTupleDB(table);
        RSYNCSTATUS status{};
        CString selection;
        if (table->SetIndex("SrcAppId_DstAppId") || table->Seek(2, a, b)) return {0, "no row"};
        table->GetSyncStatus(status);
        table->GetSrcSelection(selection);
        return {status, selection.GetString()};
    }
};

// The preview reads at most the asked number of source records through an
// opening of its own and converts them; the two sets are the caller's and
// outlive the engine run.
TEST_F(QueriesTest, PreviewReadsAndConverts) {
    for (const char* name : {"Smith", "Jones", "Brown"}) A().Add(PersonA(name, "1"));
    Start(2);
    struct Case {
        int max;
        int expected;
    };
    for (const Case c : {Case{2, 2}, Case{10, 3}}) {
        SCOPED_TRACE(c.max);
        CRTranDB* srcRecords = nullptr;
        CRTranDB* dstRecords = nullptr;
        ASSERT_EQ(Engine().GetDataForShowData(a, b, c.max, srcRecords, dstRecords), RRET_SUCCESS);
        ASSERT_NE(srcRecords, nullptr);
        ASSERT_NE(dstRecords, nullptr);
        EXPECT_EQ(srcRecords->GetRecordCount(), c.expected);
        EXPECT_EQ(dstRecords->GetRecordCount(), c.expected);
        EXPECT_EQ(A().opens.back().mode, ROPEN_PREVIEW);
        EXPECT_EQ(A().opens.back().maxRecords, c.max);
        if (c.max == 10) {
            Finish();
            // The caller's sets keep their fields after the engine is gone.
            CRTranRec* record = nullptr;
            ASSERT_EQ(dstRecords->MoveFirst(record), RRET_SUCCESS);
            const char* name = nullptr;
            ASSERT_EQ(record->GetField("FullName", name), RRET_SUCCESS);
            EXPECT_NE(name, nullptr);
        }
        FreeCRTranDB(srcRecords);
        FreeCRTranDB(dstRecords);
    }
    EXPECT_EQ(fakestore::CountCalls("Open"), fakestore::CountCalls("Close"));
    EXPECT_TRUE(B().opens.empty() || B().opens.back().mode == ROPEN_FIELD_LIST);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A full synchronisation asked for reaches the pair's row only through
// SaveSettings; a pair without a row gets one.
TEST_F(QueriesTest, PairStateAndSelectionsAreSavedOnRequest) {
    A().Add(PersonA("Smith"));
    Sync();
    Sync();
    Start();
    EXPECT_EQ(Row().first, RSS_NORMAL);
    ASSERT_EQ(Engine().ForceFullSync(a, b), RRET_SUCCESS);
    EXPECT_EQ(Row().first, RSS_NORMAL);
    ASSERT_EQ(Engine().SaveSettings(a, b, 0), RRET_SUCCESS);
    EXPECT_EQ(Row().first, RSS_FULL_SYNC);
    Finish();

    // A pair never synchronised: the row is made with the selections.
    Start();
    fakestore::GetStore("C").idPrefix = "C";
    const int c = AddApp(1, "C", 3);
    Engine().SetMiscAppInfo(c, 0, RACCESSMODE{}, RUPDATEMODE{});
    ASSERT_EQ(Engine().SaveSettings(c, a, 1), RRET_SUCCESS);
    CRAppTupleDB* table = nullptr;
    GetAppTupleDB(table);
    ASSERT_EQ(table->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    EXPECT_EQ(table->Seek(2, c, a), RRET_SUCCESS);
    Finish();
}

// The translator's selection dialog: what it returns replaces the
// application's selection unless it differs only in letter case; its
// "unchanged" (4) keeps everything and counts as success; its failure
// gives its text. The selection reaches the row with SaveSettings.
TEST_F(QueriesTest, ChangeProcessingKeepsTheReturnedSelection) {
    Start(2);
    struct Case {
        RRETURNCODE result;
        const char* returned;
        RRETURNCODE expected;
        const char* stored;
    };
    const Case cases[] = {
        {RRET_SUCCESS, "Work", RRET_SUCCESS, "Work"},
        {RRET_SUCCESS, "WORK", RRET_SUCCESS, "Work"},
        {RRET_UNCHANGED, "Home", RRET_SUCCESS, "Work"},
        {RRET_FAILURE, "Home", RRET_FAILURE, "Work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returned);
        A().appInfoResult = c.result;
        A().returnSelection = c.returned;
        CString display = "Contacts";
        EXPECT_EQ(Engine().DoChangeProcessing(a, b, 1, 0, display, nullptr), c.expected);
        EXPECT_EQ(A().appInfoCalls.back().bChange, 1);
        ASSERT_EQ(Engine().SaveSettings(a, b, 0), RRET_SUCCESS);
        EXPECT_EQ(Row().second, c.stored);
    }
    Finish();
}

// Special processing needs the capability (0x390c); the translator's
// "not supported" counts as done, its failure gives its text.
TEST_F(QueriesTest, SpecialProcessing) {
    Start(2);
    EXPECT_EQ(Engine().DoSpecialProcessing(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_SPECIAL_PROCESSING);
    Finish();
    A().properties = RTRANS_RECORD_APP | RTRANS_SPECIAL_PROCESSING;
    Start(2);
    A().specialResult = RRET_NOT_SUPPORTED;
    EXPECT_EQ(Engine().DoSpecialProcessing(a, b), RRET_SUCCESS);
    A().specialResult = RRET_FAILURE;
    A().failures.push_back({"DoSpecialProcessing", 1, RRET_FAILURE, "Nothing to process"});
    EXPECT_EQ(Engine().DoSpecialProcessing(a, b), RRET_FAILURE);
    EXPECT_EQ(LastErrorText(), "Nothing to process");
    Finish();
}

// Field changes need a record application with the capability (0x390e,
// and the translator is not asked). The translator is asked first; the
// field table follows only what it agreed to. A refusal gives its text,
// except a ModifyField answer other than failure, which is passed back
// alone.
TEST_F(QueriesTest, FieldChanges) {
    // A's field rows for the pair as "id name type", in id order.
    const auto rows = [&] {
        CRAppFieldDB* table = nullptr;
        GetAppFieldDB(table);
        std::vector<std::string> found;
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            int app = 0, linked = 0;
            CString id, name;
            RFIELDTYPE type{};
            table->GetAppId(app);
            table->GetLinkAppId(linked);
            table->GetFieldId(id);
            table->GetFieldName(name);
            table->GetFieldType(type);
            if (app == a && linked == b)
                found.push_back(std::string(id) + " " + std::string(name) + " " + std::to_string(type));
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before{"Birthday Birthday " + std::to_string(RFT_DATE),
                                          "Name Name " + std::to_string(RFT_STRING),
                                          "Phone Phone " + std::to_string(RFT_STRING)};
    char id[] = "Email", name[] = "E-mail", renamed[] = "Mail address";
    tagRFIELDINFO email{id, name, RFT_STRING, 0, 4};
    tagRFIELDINFO changed{id, renamed, RFT_INTEGER, 0, 4};

    // Without the capability.
    Sync();
    Start(2);
    ASSERT_EQ(rows(), before);
    ClearLastQuenError();
    EXPECT_EQ(Engine().AddField(a, b, email), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_DYNAMIC_FIELDS);
    EXPECT_EQ(Engine().ModifyField(a, b, changed), RRET_FAILURE);
    EXPECT_EQ(Engine().DeleteField(a, b, "Phone"), RRET_FAILURE);
    EXPECT_EQ(fakestore::CountCalls("AddField") + fakestore::CountCalls("ModifyField") +
                  fakestore::CountCalls("DeleteField"),
              0);
    EXPECT_EQ(rows(), before);
    Finish();

    A().properties = RTRANS_RECORD_APP | RTRANS_DYNAMIC_FIELDS;
    Start(2);
    struct Case {
        const char* name;
        std::function<RRETURNCODE()> change;
        std::optional<fakestore::Failure> refusal;
        RRETURNCODE expected;
        std::string errorText;   // the last error text after a refusal
        std::vector<std::string> rows;
    };
    const std::string email_ = "Email E-mail " + std::to_string(RFT_STRING);
    const std::string changed_ = "Email Mail address " + std::to_string(RFT_INTEGER);
    const auto with = [&](const std::string& row) {
        std::vector<std::string> all = before;
        all.push_back(row);
        std::sort(all.begin(), all.end());
        return all;
    };
    const Case cases[] = {
        {"add refused", [&] { return Engine().AddField(a, b, email); },
         fakestore::Failure{"AddField", 0, RRET_NOT_SUPPORTED, "No room"}, RRET_NOT_SUPPORTED, "No room", before},
        {"add", [&] { return Engine().AddField(a, b, email); }, {}, RRET_SUCCESS, "", with(email_)},
        {"modify refused", [&] { return Engine().ModifyField(a, b, changed); },
         fakestore::Failure{"ModifyField", 0, RRET_FAILURE, "Type fixed"}, RRET_FAILURE, "Type fixed", with(email_)},
        {"modify not supported", [&] { return Engine().ModifyField(a, b, changed); },
         fakestore::Failure{"ModifyField", 0, RRET_NOT_SUPPORTED, "Not now"}, RRET_NOT_SUPPORTED, "", with(email_)},
        {"modify", [&] { return Engine().ModifyField(a, b, changed); }, {}, RRET_SUCCESS, "", with(changed_)},
        {"delete refused", [&] { return Engine().DeleteField(a, b, "Email"); },
         fakestore::Failure{"DeleteField", 0, RRET_FAILURE, "In use"}, RRET_FAILURE, "In use", with(changed_)},
        {"delete", [&] { return Engine().DeleteField(a, b, "Email"); }, {}, RRET_SUCCESS, "", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A().failures.clear();
        if (c.refusal) A().failures.push_back(*c.refusal);
        ClearLastQuenError();
        EXPECT_EQ(c.change(), c.expected);
        EXPECT_EQ(LastErrorText(), c.errorText);
        EXPECT_EQ(rows(), c.rows);
    }
    // The translator holds what the table holds.
    std::vector<std::string> held;
    for (const fakestore::Field& field : A().fields) held.push_back(field.id);
    EXPECT_EQ(held, (std::vector<std::string>{"Name", "Phone", "Birthday"}));
    Finish();
}

// The translator library's information word, found from the application
// (the library is loaded when it is not yet); an unknown application gives
// 0x3803.
TEST_F(QueriesTest, TranslatorInfo) {
    Start(2);
    Finish();
    fakestore::GetLibrary("FakeTrans").infoWord = 0x1234;
    Start(2);
    ASSERT_FALSE(Access::TranslatorLoaded(1));
    tagRTRANSINFO* info = nullptr;
    ASSERT_EQ(Engine().GetTranslatorInfo(a, 0, info), RRET_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwInfo, 0x1234u);
    EXPECT_TRUE(Access::TranslatorLoaded(1));
    EXPECT_FALSE(Access::AppLoaded(a));
    tagRTRANSINFO* other = nullptr;
    ASSERT_EQ(Engine().GetTranslatorInfo(b, a, other), RRET_SUCCESS);
    EXPECT_EQ(other, info);
    EXPECT_EQ(fakestore::CountCalls("InitTranslator"), 1);
    ClearLastQuenError();
    EXPECT_EQ(Engine().GetTranslatorInfo(99, a, other), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_INVALID_APP);
    Finish();
}

// Status texts name the translator, and the application after it when its
// name differs in more than letter case.
TEST_F(QueriesTest, StatusTexts) {
    ASSERT_EQ(folders.Init(2), RRET_SUCCESS);
    const int trans = AddTranslator("FakeTrans", 0, "Organiser");
    const int same = AddApp(trans, "S", 1, "ORGANISER");
    const int other = AddApp(trans, "O", 1, "Memo");
    CString text;
    ASSERT_EQ(Access::GetStatusDlgText(same, text, 0), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "Organiser");
    ASSERT_EQ(Access::GetStatusDlgText(other, text, 0), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "Organiser Memo");
    ASSERT_EQ(Access::GetStatusDlgText(other, text, 1), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "Organiser");
    Finish();
}

}  // namespace
