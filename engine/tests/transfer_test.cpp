// One-way transfer (import, export) between two applications of the test
// translator.

#include "qssync/errors.h"
#include "support/pair_test.h"

using namespace qssync_test;

namespace {

class TransferTest : public PairTest {
protected:
    // The apps exist from a first run; this run imports A into B.
    void Begin(int updateMode = 0, bool setModes = true) {
        Start(2);
        if (!setModes) {
            Finish();
            ASSERT_EQ(folders.Init(2), RRET_SUCCESS);
            return;
        }
        Engine().SetMiscAppInfo(b, 0, RACCESSMODE{}, static_cast<RUPDATEMODE>(updateMode));
    }

    // The Error rows of an application as "<record id>:<action>".
    static std::vector<std::string> ErrorRows(int appId) {
        CRErrorDB* errors = nullptr;
        GetErrorDB(errors);
        std::vector<std::string> rows;
        if (errors->SetIndex("AppId")) return rows;
        for (RRETURNCODE rc = errors->Seek(1, appId); rc == RRET_SUCCESS; rc = errors->SeekNext()) {
            CString id;
            uint32_t action = 0;
            errors->GetErrorRecordId(id);
            errors->GetAction(action);
            rows.push_back(std::string(id) + ":" + std::to_string(action));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// Records the destination refuses are logged one by one, each under the
// record it came from; the caller lets one of them through, and only the
// other stays out. The rest are added.
TEST_F(TransferTest, RefusedRecordsDoNotBlockTheOthers) {
    const std::string smith = A().Add(PersonA("Smith", "1"));
    const std::string green = A().Add(PersonA("Green", "REJECT"));
    const std::string black = A().Add(PersonA("Black", "REJECT"));
    B().validateField = "Tel";
    Begin();
    int logged = 0;
    ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(ErrorRows(b), (std::vector<std::string>{green + ":2", black + ":2"}));
    // The caller writes Black after all.
    CRErrorDB* errors = nullptr;
    GetErrorDB(errors);
    ASSERT_EQ(errors->SetIndex("AppId_ErrorRecId"), RRET_SUCCESS);
    ASSERT_EQ(errors->Seek(2, b, black.c_str()), RRET_SUCCESS);
    ASSERT_EQ(errors->Edit(), RRET_SUCCESS);
    ASSERT_EQ(errors->SetAction(1), RRET_SUCCESS);
    ASSERT_EQ(errors->Update(), RRET_SUCCESS);
    EXPECT_EQ(Engine().TransferUpdate(a, b), RRET_SUCCESS);
    Finish();
    EXPECT_EQ(People(B(), "FullName", "Tel", "BDay"),
              (std::vector<std::string>{"Black|REJECT|0.000000", "Smith|1|0.000000"}));
    EXPECT_EQ(A().opens.back().mode, ROPEN_ALL_RECORDS);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// Records a batching destination refuses at its writes (one as it is
// given, one in the batch that writes the others) are its error rows as
// soon as the writes are done, in the same run; the update goes on and the
// other records are added.
TEST_F(TransferTest, WritesTheDestinationRefusesAreItsErrorRowsOfTheRun) {
    for (const char* name : {"Smith", "Green", "Black", "White"}) A().Add(PersonA(name, "1"));
    Start(2, RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE);
    B().failures = {{"UpdateRecord", 2, RRET_RECORD_WARNING, "Green cannot cross"},
                    {"BatchWrite", 2, RRET_RECORD_WARNING, "No room for Black"}};
    int logged = -1;
    ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
    EXPECT_EQ(logged, 0);
    EXPECT_EQ(Engine().TransferUpdate(a, b), RRET_SUCCESS);
    std::vector<std::string> texts = ErrorTexts(b);
    Finish();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Green cannot cross\r\n", "No room for Black"}));
    EXPECT_EQ(People(B(), "FullName", "Tel", "BDay"),
              (std::vector<std::string>{"Smith|1|0.000000", "White|1|0.000000"}));
}

// An empty source converts to nothing; with update mode 2 the destination
// is emptied all the same, with a batching destination the batch is not
// called for nothing.
TEST_F(TransferTest, EmptySourceAndReplaceAll) {
    B().Add(PersonB("Old"));
    Begin(RUPDATE_REPLACE_ALL);
    int logged = -1;
    ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
    EXPECT_EQ(logged, 0);
    EXPECT_EQ(Engine().TransferUpdate(a, b), RRET_SUCCESS);
    Finish();
    EXPECT_TRUE(B().records.empty());
    EXPECT_EQ(fakestore::CountCalls("DeleteAllRecords"), 1);
    EXPECT_EQ(fakestore::CountCalls("AddNewRecord"), 0);
}

// Failures: no update mode set for the destination (0x3918); a field the
// source cannot give stops the reading with the translator's text and
// closes both translators; the user's cancel gives 0x3001.
TEST_F(TransferTest, Failures) {
    A().Add(PersonA("Smith"));
    Begin(0, false);
    int logged = 0;
    ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
    EXPECT_EQ(Engine().TransferUpdate(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_UPDATE_MODE_NOT_SET);
    Finish();
    EXPECT_TRUE(B().records.empty());

    A().failures.push_back({"GetField", 2, RRET_FAILURE, "Field gone"});
    Begin();
    EXPECT_EQ(Engine().TransferConvert(a, b, logged), RRET_FAILURE);
    EXPECT_EQ(LastErrorText(), "Field gone");
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

}  // namespace
