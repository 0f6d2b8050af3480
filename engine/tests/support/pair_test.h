// Two applications of the test translator linked as a pair, and engine
// runs over them the way the sync server drives the engine: each run a new
// InitQuenSyncEnv/UninitQuenSyncEnv bracket, so that what the tables keep
// between runs is exercised.
//
// Application A ("A", ids "A1", "A2", ...) has the fields Name, Phone and
// Birthday; application B ("B", ids "B1", ...) has FullName, Tel and BDay.
// The default mapping pairs them in that order.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qssync/mapping.h"
#include "fake_test.h"

namespace qssync_test {

using Values = std::map<std::string, fakestore::Value>;

inline std::vector<fakestore::Field> FieldsB() {
    return {{"FullName", "Full name", RFT_STRING, 0, 1}, {"Tel", "Tel", RFT_STRING, 0, 2},
            {"BDay", "Birthday", RFT_DATE, 0, 3}};
}

// A person as A and as B hold it.
inline Values PersonA(const std::string& name, const std::string& phone = "", double birthday = 0) {
    return {{"Name", fakestore::Value::Text(name)},
            {"Phone", fakestore::Value::Text(phone)},
            {"Birthday", fakestore::Value::Real(RFT_DATE, birthday)}};
}
inline Values PersonB(const std::string& name, const std::string& phone = "", double birthday = 0) {
    return {{"FullName", fakestore::Value::Text(name)},
            {"Tel", fakestore::Value::Text(phone)},
            {"BDay", fakestore::Value::Real(RFT_DATE, birthday)}};
}

// The texts of an application's error rows (the refusals of the last run),
// in the table's order.
inline std::vector<std::string> ErrorTexts(int appId) {
    std::vector<std::string> texts;
    CRErrorDB* errors = nullptr;
    GetErrorDB(errors);
    for (RRETURNCODE rc = errors->MoveFirst(); rc == RRET_SUCCESS; rc = errors->MoveNext()) {
        int app = 0, isError = 0;
        CString text;
        errors->GetAppId(app);
        errors->IsError(isError);
        errors->GetErrorString(text);
        if (app == appId && isError) texts.emplace_back(text.GetString());
    }
    return texts;
}

// A store's records as comparable rows of its three fields, sorted.
inline std::vector<std::string> People(const fakestore::Store& store, const char* name, const char* phone,
                                       const char* birthday) {
    std::vector<std::string> rows;
    for (const auto& entry : store.records) {
        const auto& record = entry.second;  // a name the lambda below can capture
        const auto text = [&](const char* field) {
            auto found = record.values.find(field);
            return found == record.values.end() ? std::string("-") : found->second.bytes;
        };
        auto day = record.values.find(birthday);
        rows.push_back(text(name) + "|" + text(phone) + "|" +
                       std::to_string(day == record.values.end() ? 0.0 : day->second.real));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// One SyncStatus row.
struct StatusRow {
    int srcApp = 0, dstApp = 0;
    std::string srcId, dstId;
    int srcStatus = 0, dstStatus = 0;
    std::string srcStamp, dstStamp;
};

// What one run reported.
struct RunResult {
    RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
    int conflicts = 0, deletes = 0, errorLogged = 0;
    std::vector<StatusRow> rows;   // the pair's SyncStatus rows after the run
    int writes = 0;                // records added, changed or deleted in either store
};

class PairTest : public FakeEngineTest {
protected:
    fakestore::Store& A() { return fakestore::GetStore("A"); }
    fakestore::Store& B() { return fakestore::GetStore("B"); }

    // Starts an engine run; the first one makes the translator and the two
    // applications, with B's capability flags.
    void Start(int mode = 1, uint32_t propertiesB = RTRANS_RECORD_APP) {
        ASSERT_EQ(folders.Init(mode), RRET_SUCCESS);
        if (!a) {
            const int trans = AddTranslator("FakeTrans");
            A().idPrefix = "A";
            B().idPrefix = "B";
            if (B().fields.empty()) B().fields = FieldsB();
            B().properties = propertiesB;
            a = AddApp(trans, "A");
            b = AddApp(trans, "B", 2);
        }
        Engine().SetMiscAppInfo(a, 0, RACCESSMODE{}, RUPDATEMODE{});
        Engine().SetMiscAppInfo(b, 0, RACCESSMODE{}, RUPDATEMODE{});
    }

    static CRSyncEngine& Engine() { return Access::Engine(); }

    // The id of the (first) person of that name.
    static std::string IdOf(fakestore::Store& store, const char* field, const std::string& name) {
        for (const auto& [id, record] : store.records)
            if (record.values.count(field) && record.values.at(field).bytes == name) return id;
        return {};
    }
    std::string IdA(const std::string& name) { return IdOf(A(), "Name", name); }
    std::string IdB(const std::string& name) { return IdOf(B(), "FullName", name); }

    // A whole two-way synchronisation in one run; decide runs between
    // GetSyncStatus and SyncConvert, as the host's decisions would.
    RunResult Sync(const std::function<void()>& decide = {}, uint32_t propertiesB = RTRANS_RECORD_APP) {
        RunResult result;
        fakestore::ClearCalls();
        Start(1, propertiesB);
        result.status = Engine().GetSyncStatus(a, b, result.conflicts, result.deletes);
        if (decide) decide();
        if (!result.status) result.convert = Engine().SyncConvert(a, b, result.errorLogged);
        if (!result.status && !result.convert) result.update = Engine().SyncUpdate(a, b);
        result.rows = StatusRows();
        Engine().SetCancelStatus(0);
        Finish();
        for (const char* op : {"UpdateRecord", "DeleteRecord"}) result.writes += fakestore::CountCalls(op);
        return result;
    }

    // The pair's SyncStatus rows, in either orientation, read in a run.
    std::vector<StatusRow> StatusRows() {
        CRSyncStatusDB* table = nullptr;
        GetSyncStatusDB(table);
        CRSyncStatusDB cursor;
        std::vector<StatusRow> rows;
        if (cursor.Open(*table) != RRET_SUCCESS) return rows;
        for (RRETURNCODE rc = cursor.MoveFirst(); rc == RRET_SUCCESS; rc = cursor.MoveNext()) {
            StatusRow row;
            RRECORDSTATUS src{}, dst{};
            CString srcId, dstId, srcStamp, dstStamp;
            cursor.GetSrcAppId(row.srcApp);
            cursor.GetDstAppId(row.dstApp);
            cursor.GetSrcRecId(srcId);
            cursor.GetDstRecId(dstId);
            cursor.GetSrcRecStatus(src);
            cursor.GetDstRecStatus(dst);
            cursor.GetSrcRecModInfo(srcStamp);
            cursor.GetDstRecModInfo(dstStamp);
            row.srcId = srcId.GetString();
            row.dstId = dstId.GetString();
            row.srcStatus = src;
            row.dstStatus = dst;
            row.srcStamp = srcStamp.GetString();
            row.dstStamp = dstStamp.GetString();
            if ((row.srcApp == a && row.dstApp == b) || (row.srcApp == b && row.dstApp == a)) rows.push_back(row);
        }
        cursor.Close();
        return rows;
    }

    // The pair's AppTuple state, read in a run.
    int PairState() {
        CRAppTupleDB* table = nullptr;
        GetAppTupleDB(table);
        RSYNCSTATUS status{};
        if (table->SetIndex("SrcAppId_DstAppId") || table->Seek(2, a, b) || table->GetSyncStatus(status)) return 0;
        return status;
    }

    // Both stores hold the same people, and each pair of records has one
    // row, unchanged on both sides, with the stores' stamps (B's stamps are
    // its own only when it does not report its own changes).
    void ExpectInStep(const RunResult& run, bool checkStampsB = true) {
        EXPECT_EQ(People(A(), "Name", "Phone", "Birthday"), People(B(), "FullName", "Tel", "BDay"));
        EXPECT_EQ(run.rows.size(), A().records.size());
        std::set<std::string> seenA, seenB;
        for (const StatusRow& row : run.rows) {
            SCOPED_TRACE(row.srcId + "/" + row.dstId);
            EXPECT_EQ(row.srcApp, a);
            EXPECT_EQ(row.dstApp, b);
            EXPECT_EQ(row.srcStatus, RRS_NOT_CHANGED);
            EXPECT_EQ(row.dstStatus, RRS_NOT_CHANGED);
            ASSERT_TRUE(A().records.count(row.srcId));
            ASSERT_TRUE(B().records.count(row.dstId));
            EXPECT_EQ(row.srcStamp, A().StampOf(A().records.at(row.srcId)));
            if (checkStampsB) { EXPECT_EQ(row.dstStamp, B().StampOf(B().records.at(row.dstId))); }
            seenA.insert(row.srcId);
            seenB.insert(row.dstId);
        }
        EXPECT_EQ(seenA.size(), A().records.size());
        EXPECT_EQ(seenB.size(), B().records.size());
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    }

    // Sets the Action of the pair's Conflict rows (or DelAction of the
    // DelConfirm rows) as the host does between the calls.
    static void SetConflictActions(uint32_t action) {
        CRConflictDB* table = nullptr;
        GetConflictDB(table);
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            ASSERT_EQ(table->Edit(), RRET_SUCCESS);
            ASSERT_EQ(table->SetAction(action), RRET_SUCCESS);
            ASSERT_EQ(table->Update(), RRET_SUCCESS);
        }
    }
    static void SetDelActions(uint32_t action) {
        CRDelConfirmDB* table = nullptr;
        GetDelConfirmDB(table);
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            ASSERT_EQ(table->Edit(), RRET_SUCCESS);
            ASSERT_EQ(table->SetAction(action), RRET_SUCCESS);
            ASSERT_EQ(table->Update(), RRET_SUCCESS);
        }
    }

    // The Conflict rows as (PossibleActions, Action).
    static std::vector<std::pair<uint32_t, uint32_t>> Conflicts() {
        CRConflictDB* table = nullptr;
        GetConflictDB(table);
        std::vector<std::pair<uint32_t, uint32_t>> rows;
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            uint32_t possible = 0, action = 0;
            table->GetPossibleActions(possible);
            table->GetAction(action);
            rows.emplace_back(possible, action);
        }
        return rows;
    }

    // The DelConfirm rows as "<AppId>:<record id>".
    static std::vector<std::string> Deletions() {
        CRDelConfirmDB* table = nullptr;
        GetDelConfirmDB(table);
        std::vector<std::string> rows;
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            int app = 0;
            CString id;
            table->GetAppId(app);
            table->GetRecordId(id);
            rows.push_back(std::to_string(app) + ":" + id.GetString());
        }
        return rows;
    }

    int a = 0;
    int b = 0;
};

}  // namespace qssync_test
