// Error rows of conversions, the emptying of the engine's tables, and the
// dumps of the sync tables.

#include <filesystem>

#include "support/env_test.h"

namespace fs = std::filesystem;
using namespace qssync_test;

// Reaches engine routines through static forwarders, which call the one engine object that
// GetSyncEng hands out, and checks what they leave behind. The fixture opens the environment
// before each test and fetches four global tables, so a test can seed rows directly, let the
// engine work on them and read the outcome back through the same tables. Outcomes are read as row
// counts, fields, files in the data folder or captured log lines. The tables can be used only
// between SetUp and TearDown.
struct CRSyncEngineTestAccess {
    static CRSyncEngine& Engine() {
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        return *engine;
    }
    static RRETURNCODE LogConversionError(int app, const char* id, const char* message) {
        return Engine().LogConversionError(app, id, message);
    }
    static RRETURNCODE ClearTransAppErrors(int app) { return Engine().ClearTransAppErrors(app); }
    static RRETURNCODE ClearDeletedRecords(int app) { return Engine().ClearDeletedRecords(app); }
    static RRETURNCODE ClearConflicts(int src, int dst) { return Engine().ClearConflicts(src, dst); }
    static RRETURNCODE ClearSyncStatus(int src, int dst) { return Engine().ClearSyncStatus(src, dst); }
    // Takes a plain int so that a test can pass values that have no status name.
    static CString GetStrRecStatus(int status) { return CRSyncEngine::GetStrRecStatus(static_cast<RRECORDSTATUS>(status)); }
    // The applications are fixed, so a test must seed the pair (5,7) and application 3 to see rows
    // listed. The order of the calls is the order of the expected lines.
    static void Dumps() {
        Engine().LogSyncConflicts(5, 7);
        Engine().LogDelConfirms(3);
        Engine().LogSyncStatusDB(5, 7, 1, 0);
    }
};
using Access = CRSyncEngineTestAccess;

namespace {

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 1 opens the conflict, status and deletion tables too, which modes 2 and 3 leave
        // closed. If this fails, the test body is skipped but TearDown still runs.
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        GetErrorDB(errors);
        GetConflictDB(conflicts);
        GetSyncStatusDB(status);
        GetDelConfirmDB(deletions);
    }
    void TearDown() override {
        UninitQuenSyncEnv(0);
        // Keeps logging from carrying over into the next test.
        g_bEnableLog = 0;
    }

    // The rows of a table as the given columns read, in key order.
    int Count(CRDataBase* table) {
        // If the call fails and leaves the count alone, -1 matches no expected number of rows.
        int count = -1;
        EXPECT_EQ(table->GetRecordCount(count), RRET_SUCCESS);
        return count;
    }

    Folders folders;
    // The tables belong to the engine's side; the fixture only borrows the pointers and never
    // deletes them.
    CRErrorDB* errors = nullptr;
    CRConflictDB* conflicts = nullptr;
    CRSyncStatusDB* status = nullptr;
    CRDelConfirmDB* deletions = nullptr;
};

TEST_F(ErrorLogTest, ConversionProblemsOfOneRecordShareOneRow) {
    ASSERT_EQ(Access::LogConversionError(4, "rec1", "Invalid numeric value in Age"), RRET_SUCCESS);
    ASSERT_EQ(Access::LogConversionError(4, "rec1", "Invalid Date/Time in Birthday"), RRET_SUCCESS);
    ASSERT_EQ(Access::LogConversionError(4, "rec2", "other"), RRET_SUCCESS);
    ASSERT_EQ(Access::LogConversionError(5, "rec1", "other application"), RRET_SUCCESS);
    // Four problems give three rows, because application and record id together pick the row: the
    // two for (4, rec1) share one, while (5, rec1) gets its own.
    EXPECT_EQ(Count(errors), 3);

    ASSERT_EQ(errors->SetIndex("AppId_ErrorRecId"), RRET_SUCCESS);
    ASSERT_EQ(errors->Seek(2, 4, "rec1"), RRET_SUCCESS);
    CString text;
    int isError = 0;
    uint32_t action = 0;
    ASSERT_EQ(errors->GetErrorString(text), RRET_SUCCESS);
    ASSERT_EQ(errors->IsError(isError), RRET_SUCCESS);
    ASSERT_EQ(errors->GetAction(action), RRET_SUCCESS);
    EXPECT_EQ(text, "Invalid numeric value in Age\r\nInvalid Date/Time in Birthday");
    EXPECT_EQ(isError, 1);
    EXPECT_EQ(action, 2u);

    // Texts that grow past the column's limit move to a file and back.
    std::string expected = "Invalid numeric value in Age\r\nInvalid Date/Time in Birthday";
    // The text starts at 59 characters and each round adds 64 or, from number 10 on, 65 with the
    // line break, ending at 1349. It passes 1013 at the fifteenth message, so the later ones are
    // added to a text that is already long.
    for (int i = 0; i < 20; ++i) {
        std::string message = "Invalid value number " + std::to_string(i) + std::string(40, '.');
        ASSERT_EQ(Access::LogConversionError(4, "rec1", message.c_str()), RRET_SUCCESS);
        expected += "\r\n" + message;
    }
    ASSERT_GE(expected.size(), 1013u);
    ASSERT_EQ(errors->Seek(2, 4, "rec1"), RRET_SUCCESS);
    ASSERT_EQ(errors->GetErrorString(text), RRET_SUCCESS);
    EXPECT_EQ(std::string(text.GetString()), expected);
    CString raw;
    ASSERT_EQ(errors->GetField("ErrorString", raw), RRET_SUCCESS);
    // GetField shows the column itself, where GetErrorString gave the full text. A result of 0
    // from rfind means that the column begins with the marker.
    EXPECT_EQ(std::string(raw.GetString()).rfind(kSpillMarker, 0), 0u);
}

TEST_F(ErrorLogTest, ClearingTakesBothOrientationsOfAPairAndTheRowsFiles) {
    ASSERT_EQ(conflicts->AddConflict(5, 7, "a", "b", RRS_MODIFIED, RRS_MODIFIED, 0xC3, 2), RRET_SUCCESS);
    ASSERT_EQ(conflicts->AddConflict(7, 5, "c", "d", RRS_MODIFIED, RRS_DELETED, 0x19, 8), RRET_SUCCESS);
    ASSERT_EQ(conflicts->AddConflict(5, 8, "e", "f", RRS_DELETED, RRS_MODIFIED, 0x25, 4), RRET_SUCCESS);
    // Long enough to be kept in a file, unlike the one-letter stamps beside it.
    const std::string longStamp(600, 's');
    ASSERT_EQ(status->AddSyncStatus(5, 7, "a", "b", RRS_NOT_CHANGED, RRS_NOT_CHANGED, longStamp.c_str(), "x"),
              RRET_SUCCESS);
    ASSERT_EQ(status->AddSyncStatus(7, 5, "c", "d", RRS_NOT_CHANGED, RRS_NOT_CHANGED, "y", longStamp.c_str()),
              RRET_SUCCESS);
    ASSERT_EQ(status->AddSyncStatus(5, 8, "e", "f", RRS_NOT_CHANGED, RRS_NOT_CHANGED, longStamp.c_str(), "z"),
              RRET_SUCCESS);
    ASSERT_EQ(errors->AddError(5, 1, "a", std::string(2000, 'e').c_str(), 2), RRET_SUCCESS);
    ASSERT_EQ(errors->AddError(6, 0, "b", "warning", 1), RRET_SUCCESS);
    ASSERT_EQ(deletions->AddDelRecord(5, "gone", 1), RRET_SUCCESS);
    ASSERT_EQ(deletions->AddDelRecord(7, "kept", 1), RRET_SUCCESS);
    auto spillFiles = [&] {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(folders.data))
            files += entry.path().extension() == ".Mod" || entry.path().extension() == ".Err";
        return files;
    };
    // Three long stamps and one long error text. Clearing removes two of the stamps and the error
    // text, which leaves the stamp of (5,8).
    ASSERT_EQ(spillFiles(), 4);

    ASSERT_EQ(Access::ClearConflicts(5, 7), RRET_SUCCESS);
    // The pair is given the other way round than for the conflicts, so both argument orders are
    // shown to clear (5,7) and (7,5) alike.
    ASSERT_EQ(Access::ClearSyncStatus(7, 5), RRET_SUCCESS);
    ASSERT_EQ(Access::ClearTransAppErrors(5), RRET_SUCCESS);
    ASSERT_EQ(Access::ClearDeletedRecords(5), RRET_SUCCESS);
    // The survivors are the (5,8) rows of conflicts and status, the error of application 6 and the
    // deletion of application 7. Sharing application 5 is not enough for a pair's row to go.
    EXPECT_EQ(Count(conflicts), 1);
    EXPECT_EQ(Count(status), 1);
    EXPECT_EQ(Count(errors), 1);
    EXPECT_EQ(Count(deletions), 1);
    EXPECT_EQ(spillFiles(), 1) << "only the kept row's file is left";

    ASSERT_EQ(conflicts->MoveFirst(), RRET_SUCCESS);
    int dst = 0;
    ASSERT_EQ(conflicts->GetDstAppId(dst), RRET_SUCCESS);
    EXPECT_EQ(dst, 8);
    ASSERT_EQ(status->MoveFirst(), RRET_SUCCESS);
    CString stamp;
    ASSERT_EQ(status->GetSrcRecModInfo(stamp), RRET_SUCCESS);
    EXPECT_EQ(std::string(stamp.GetString()), longStamp);
    EXPECT_EQ(Access::ClearConflicts(1, 2), RRET_SUCCESS) << "nothing to clear";
}

TEST_F(ErrorLogTest, DumpsListTheRowsOfAPair) {
    ASSERT_EQ(conflicts->AddConflict(5, 7, "a", "b", RRS_MODIFIED, RRS_DELETED, 0x19, 8), RRET_SUCCESS);
    ASSERT_EQ(conflicts->AddConflict(7, 5, "c", "d", RRS_MODIFIED, RRS_MODIFIED, 0xC3, 2), RRET_SUCCESS);
    ASSERT_EQ(deletions->AddDelRecord(3, "r1", 1), RRET_SUCCESS);
    ASSERT_EQ(deletions->AddDelRecord(4, "r2", 1), RRET_SUCCESS);
    ASSERT_EQ(status->AddSyncStatus(5, 7, "s", "d", RRS_NEW, RRS_NOT_CHANGED, "m1", "m2"), RRET_SUCCESS);
    // Started after the seeding, since the whole list of captured lines is compared below.
    CaptureLog();
    Access::Dumps();
    std::vector<std::string> lines;
    for (const LogLine& line : CapturedLog()) {
        EXPECT_EQ(line.level, 4);
        lines.push_back(line.text);
    }
    // Unlike clearing, the dump takes one orientation only: the (7,5) conflict is neither counted
    // nor listed.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Number of conflicting records for (5,7) : 1\n",
                         "Conflicting record - SrcRecId : a , DstRecId : b , SrcRecStatus : Modified , DstRecStatus : "
                         "Deleted\n",
                         "\n",
                         // The count is the whole table's, as the layer reports it.
                         "Number of records to be deleted from application 3 : 2\n",
                         "Record to be deleted from 3 - RecId : r1\n",
                         "\n",
                         "Status for (5,7) after Sync\n",
                         "Status after Sync - SrcRecId : s , DstRecId : d , SrcRecStatus : New , DstRecStatus : Not "
                         "changed , SrcModInfo : m1 , DstModInfo : m2\n",
                         "\n",
                     }));
    for (int unknown : {0, 5}) EXPECT_EQ(Access::GetStrRecStatus(unknown), "");
}

}  // namespace
