// Engine runs with the test translator: translator and application rows
// for the fake libraries, their stores, and the engine's private operations.
#pragma once

#include <string>

#include "../../src/working.h"
#include "env_test.h"
#include "fakestore/fakestore.h"
#include "plat/ui.h"
#include "qsutil/lasterror.h"

// Gives tests a way into the engine's private members. Each forwarder asks GetSyncEng again and
// keeps no pointer, so a test may end one run and start another between two calls. Results come
// back as the engine gave them, and checking them is left to the test.
struct CRSyncEngineTestAccess {
    // The pointer starts as null and is dereferenced unchecked, so GetSyncEng must be able to
    // supply an engine when any member here is called.
    static CRSyncEngine& Engine() {
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        return *engine;
    }
    static RRETURNCODE GetApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId, int bLoadFields) {
        return Engine().GetApp(appId, app, linkedAppId, bLoadFields);
    }
    static RRETURNCODE GetTranslator(int transId, tagRTRANSSPECDATA*& trans) {
        return Engine().GetTranslator(transId, trans);
    }
    static RRETURNCODE GetAppTuple(int src, int dst, tagRAPPTUPLEDATA*& tuple, int bLoadMapping) {
        return Engine().GetAppTuple(src, dst, tuple, bLoadMapping);
    }
    static RRETURNCODE LocateAppTupleInMap(int a, int b, tagRAPPTUPLEDATA*& tuple, int& bAFirst) {
        return Engine().LocateAppTupleInMap(a, b, tuple, bAFirst);
    }
    static RRETURNCODE ReloadApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId) {
        return Engine().ReloadApp(appId, app, linkedAppId);
    }
    static RRETURNCODE ReloadMapping(int src, int dst, tagRAPPTUPLEDATA*& tuple) {
        return Engine().ReloadMapping(src, dst, tuple);
    }
    static RRETURNCODE CheckAppIdExistence(int appId) { return Engine().CheckAppIdExistence(appId); }
    static RRETURNCODE GetFirstRecordInfo(int appId, int& info) { return Engine().GetFirstRecordInfo(appId, info); }
    static RRETURNCODE GetAccessMode(int appId, RACCESSMODE& mode) { return Engine().GetAccessMode(appId, mode); }
    static RRETURNCODE GetUpdateMode(int appId, RUPDATEMODE& mode) { return Engine().GetUpdateMode(appId, mode); }
    static RRETURNCODE LogTransError(int appId, RRETURNCODE result, tagRAPPSPECDATA* app, const char* recordId) {
        return Engine().LogTransError(appId, result, app, recordId);
    }
    static RRETURNCODE LogSyncStatus(int appId, tagRAPPSPECDATA* app) { return Engine().LogSyncStatus(appId, app); }
    static FieldReadProc FieldReader() { return &CRSyncEngine::ReadCurrentRecordField; }
    // Only the pointer is stored, so the record has to stay alive for as long as the engine may
    // use it.
    static void SetCurrentRecord(CRTranRec* record) { Engine().m_pCurRecord = record; }
    // Releases every application, as engine close does first.
    static void UnlinkApps() { Engine().FreeAllApps(); }
    // The translator must be loaded, since at() throws for an id that is not in the map. The
    // pointer is copied out before erase drops the entry, and the entry goes before the release,
    // so the map never refers to a released translator.
    static RRETURNCODE UnlinkTranslator(int transId) {
        tagRTRANSSPECDATA* trans = Engine().m_mapTranslators.at(transId);
        Engine().m_mapTranslators.erase(transId);
        return Engine().UnlinkTranslator(trans);
    }
    // count() looks without inserting, so asking neither loads an application nor changes what
    // LoadedApps reports.
    static bool AppLoaded(int appId) { return Engine().m_mapApps.count(appId) != 0; }
    static bool TranslatorLoaded(int transId) { return Engine().m_mapTranslators.count(transId) != 0; }
    static int LoadedApps() { return static_cast<int>(Engine().m_mapApps.size()); }
    static int LoadedPairs() { return static_cast<int>(Engine().m_mapAppTuples.size()); }
};
using Access = CRSyncEngineTestAccess;

namespace qssync_test {

// The file of a test translator library, in the ".dll" form the suite's
// tables name libraries by.
inline std::string TranslatorPath(const std::string& library) { return qs::test::BinDir() + "/" + library + ".dll"; }

// A field list for stores.
inline std::vector<fakestore::Field> ContactFields() {
    return {{"Name", "Name", RFT_STRING, 0, 1}, {"Phone", "Phone", RFT_STRING, 0, 2},
            {"Birthday", "Birthday", RFT_DATE, 0, 3}};
}

// Every test starts with empty stores, an empty call log, no scripted
// answers and the trace captured; a test starts its engine run itself.
class FakeEngineTest : public ::testing::Test {
protected:
    // No engine run is open yet, so a test calls folders.Init before it adds rows. The captured
    // lines live in a static that outlasts a test, which is why they are emptied here through
    // CaptureLog.
    void SetUp() override {
        fakestore::Reset();
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        ClearLastQuenError();
        CaptureLog();
    }
    // Runs after a failed ASSERT too, and again after a test that already called Finish, so ending
    // a run twice has to be harmless. Logging is switched off last, so lines written while the
    // engine closes are still captured.
    void TearDown() override {
        UninitQuenSyncEnv(0);
        g_bEnableLog = 0;
    }

    // Ends the run; the calls it made are in the log.
    void Finish() { UninitQuenSyncEnv(0); }

    int AddTranslator(const std::string& library, uint32_t type = 0, const char* displayName = "Fake") {
        return AddTranslatorRow(TranslatorPath(library).c_str(), type, displayName);
    }
    // Takes the module path as given, where AddTranslator builds it from a library name. A refused
    // insert is recorded as a test failure and the test goes on.
    int AddTranslatorRow(const char* modulePath, uint32_t type = 0, const char* displayName = "Fake") {
        CRTransInfoDB* table = nullptr;
        GetTransInfoDB(table);
        int transId = 0;
        EXPECT_EQ(table->AddTranslator(type, displayName, modulePath, transId), RRET_SUCCESS);
        return transId;
    }
    // An application row, and its store with the contact fields.
    int AddApp(int transId, const std::string& name, uint32_t appType = 1, const char* displayName = nullptr) {
        CRAppDB* table = nullptr;
        GetAppDB(table);
        int appId = 0;
        // Without a display name the row shows the store's name. AddApp(trans, "S", 1,
        // "ORGANISER") shows ORGANISER, yet its store is still "S".
        EXPECT_EQ(table->AddApplication(transId, appType, name.c_str(), displayName ? displayName : name.c_str(),
                                        appId),
                  RRET_SUCCESS);
        fakestore::Store& store = fakestore::GetStore(name);
        // Fields a test gave the store beforehand are kept. An empty list counts as not set, so a
        // store meant to have no fields must be emptied after this call.
        if (store.fields.empty()) store.fields = ContactFields();
        return appId;
    }

    tagRAPPSPECDATA* Load(int appId, int linkedAppId = 0, int bLoadFields = 1) {
        tagRAPPSPECDATA* app = nullptr;
        // EXPECT is used because ASSERT cannot return from a function that gives back a value.
        // After a failure the caller may receive null.
        EXPECT_EQ(Access::GetApp(appId, app, linkedAppId, bLoadFields), RRET_SUCCESS);
        return app;
    }

    // Returns a copy that outlives the local CString; it is empty after ClearLastQuenError.
    static std::string LastErrorText() {
        CString text;
        GetLastQuenErrorString(text);
        return text.GetString();
    }

    // Built with the fixture, once for each test, so all runs within one test share the same paths
    // and a later run finds the rows an earlier one saved.
    Folders folders;
};

}  // namespace qssync_test
