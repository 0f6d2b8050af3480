// Loading translator libraries, their applications and pairs, and
// releasing them at engine close, seen through the test translator's call
// log.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qssync/errors.h"
#include "support/fake_test.h"
#include "win/module.h"

using namespace qssync_test;

namespace {

// Drives the sync engine through loading and releasing translator libraries, applications and
// pairs, and checks the outcome in the engine's tables, its last error, its log and the call log
// of a test translator. A test calls folders.Init, adds its translator and application rows, and
// prepares the fake stores and libraries before the load that is to meet them. An injected failure
// names an operation, the number of the call that fails and the result to give. Access reaches
// into the engine, and Finish closes it. The fake's records outlive Finish, so the release can be
// checked too; table-driven tests mostly clear them with fakestore::Reset in each round.
bool LibraryLoaded(const std::string& library) { return win::GetModuleHandle(TranslatorPath(library).c_str()) != nullptr; }

// The AppFld rows of a pair: field id to type, in field-id order.
std::vector<std::pair<std::string, int>> FieldRows(int appId, int linkedAppId) {
    CRAppFieldDB* table = nullptr;
    GetAppFieldDB(table);
    CRAppFieldDB cursor;
    // The helper opens a cursor of its own on the engine's table, so its index and position do not
    // disturb the engine's. EXPECT is used because ASSERT cannot stand in a function that returns
    // a value.
    EXPECT_EQ(cursor.Open(*table), RRET_SUCCESS);
    EXPECT_EQ(cursor.SetIndex("AppId_LinkAppId_FieldId"), RRET_SUCCESS);
    std::vector<std::pair<std::string, int>> rows;
    // Two of three keys are given: the order of the two ids matters, as rows of (a, b) hold the
    // fields of a for its link with b.
    for (RRETURNCODE rc = cursor.Seek(2, appId, linkedAppId); rc == RRET_SUCCESS; rc = cursor.SeekNext()) {
        CString id;
        RFIELDTYPE type{};
        cursor.GetFieldId(id);
        cursor.GetFieldType(type);
        rows.emplace_back(id.GetString(), static_cast<int>(type));
    }
    cursor.Close();
    return rows;
}

// DoDefMapGen of the pair's AppTuple row.
int DefaultMappingWanted(int src, int dst) {
    CRAppTupleDB* table = nullptr;
    GetAppTupleDB(table);
    // Stays -1 if the row cannot be read, which is neither of the flag's expected values, 0 and 1.
    int status = -1;
    EXPECT_EQ(table->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    EXPECT_EQ(table->Seek(2, src, dst), RRET_SUCCESS);
    table->GetDoDefMapGenStatus(status);
    return status;
}

void AddPair(int src, int dst, RSYNCSTATUS status = RSS_FULL_SYNC) {
    CRAppTupleDB* table = nullptr;
    GetAppTupleDB(table);
    // With a default link file named, the new row starts with DoDefMapGen at 0. A 1 found there
    // later was therefore set by the engine and not by this helper.
    ASSERT_EQ(table->AddAppTuple(src, dst, "Def.dat"), RRET_SUCCESS);
    // The added row is still current, so it can be edited without a seek. AddAppTuple takes no
    // status and gives every new pair RSS_FULL_SYNC, which is why the status is set in a second
    // step.
    ASSERT_EQ(table->Edit(), RRET_SUCCESS);
    ASSERT_EQ(table->SetSyncStatus(status), RRET_SUCCESS);
    ASSERT_EQ(table->Update(), RRET_SUCCESS);
}

std::vector<std::string> TemplateFields(CRTranDB* set) {
    std::vector<std::string> ids;
    const tagRFIELDINFO* field = nullptr;
    // Any result but success ends the walk, so a failure midway shows as a shorter list.
    for (RRETURNCODE rc = set->GetFirstFieldInfo(field); rc == RRET_SUCCESS; rc = set->GetNextFieldInfo(field))
        ids.push_back(field->pszFieldId);
    return ids;
}

using TranslatorTest = FakeEngineTest;

// One library serving two applications is loaded and initialised once,
// hands out one object per application, and is uninitialised once at
// close, after every object was closed and deleted; a second library goes
// the same way on its own.
TEST_F(TranslatorTest, LibrariesLoadOnceAndOutliveTheirObjects) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int fake2 = AddTranslator("FakeTrans2");
    const int contacts = AddApp(fake, "Contacts");
    const int calendar = AddApp(fake, "Calendar", 2);
    const int notes = AddApp(fake2, "Notes", 3);
    // Set before the first Load, because the library is asked for its information at
    // InitTranslator. The value is looked for again in pTransInfo below.
    fakestore::GetLibrary("FakeTrans").infoWord = 0x55;
    // The three settings 7, 3 and 2 differ from each other, so two of them swapped on the way to
    // the translator would show in the checks of the opening.
    ASSERT_EQ(Access::Engine().SetMiscAppInfo(contacts, 7, static_cast<RACCESSMODE>(3), static_cast<RUPDATEMODE>(2)),
              RRET_SUCCESS);

    tagRAPPSPECDATA* contactsApp = Load(contacts, calendar);
    tagRAPPSPECDATA* calendarApp = Load(calendar, contacts);
    // With 0 as the last argument Notes gets only its object and its properties; the expected call
    // log has no GetAppInfo, Open or field call for it.
    Load(notes, contacts, 0);
    ASSERT_TRUE(contactsApp && calendarApp);
    EXPECT_TRUE(LibraryLoaded("FakeTrans") && LibraryLoaded("FakeTrans2"));

    // What the field-list opening was given, through the forwarders.
    const fakestore::Store& store = fakestore::GetStore("Contacts");
    ASSERT_EQ(store.opens.size(), 1u);
    EXPECT_EQ(store.opens[0].mode, ROPEN_FIELD_LIST);
    EXPECT_EQ(store.opens[0].maxRecords, 0);
    EXPECT_EQ(store.opens[0].firstRecordInfo, 7);
    EXPECT_EQ(store.opens[0].accessMode, 3u);
    EXPECT_EQ(store.opens[0].updateMode, 2u);
    EXPECT_TRUE(store.opens[0].procsGiven);
    EXPECT_TRUE(store.opens[0].contextOk);
    ASSERT_EQ(store.appInfoCalls.size(), 1u);
    EXPECT_EQ(store.appInfoCalls[0].bChange, 0);
    EXPECT_EQ(store.appInfoCalls[0].appType, 1u);
    EXPECT_TRUE(store.appInfoCalls[0].contextOk);
    EXPECT_EQ(TemplateFields(contactsApp->pNewSet), (std::vector<std::string>{"Name", "Phone", "Birthday"}));

    tagRTRANSSPECDATA* trans = nullptr;
    ASSERT_EQ(Access::GetTranslator(fake, trans), RRET_SUCCESS);
    EXPECT_EQ(trans->pTransInfo->dwInfo, 0x55u);
    const fakestore::Library& library = fakestore::GetLibrary("FakeTrans");
    EXPECT_EQ(library.appPath, folders.app);
    EXPECT_EQ(library.dataPath, folders.data);
    EXPECT_EQ(library.tempPath, folders.temp);

    // An opening still active at close is ended with its own mode.
    ASSERT_EQ(calendarApp->pTranslator->Open(ROPEN_CHANGES, calendarApp->pAppInfo, -1, calendarApp->pTransParam),
              RRET_SUCCESS);
    // The opening was made directly on the translator object, past the engine, so its mode has to
    // be noted by hand. The engine's close takes from here that a Close(4) is due.
    calendarApp->nOpenMode = ROPEN_CHANGES;

    Finish();
    // The whole log is compared, so order counts as well as content. FakeTrans is initialised once
    // for two applications, and objects are numbered as they are made, across libraries. Three
    // fields take one GetFirstFieldInfo and three GetNextFieldInfo, the last of which finds the
    // end. At close all three objects go before the first UninitTranslator, since their code lives
    // in the libraries.
    EXPECT_EQ(fakestore::CallNames(),
              (std::vector<std::string>{
                  "FakeTrans:InitTranslator", "Contacts#1:GetTranslatorObject", "Contacts#1:GetAppProperties",
                  "Contacts#1:GetAppInfo", "Contacts#1:Open(1)", "Contacts#1:GetFirstFieldInfo",
                  "Contacts#1:GetNextFieldInfo", "Contacts#1:GetNextFieldInfo", "Contacts#1:GetNextFieldInfo",
                  "Contacts#1:Close(1)", "Calendar#2:GetTranslatorObject", "Calendar#2:GetAppProperties",
                  "Calendar#2:GetAppInfo", "Calendar#2:Open(1)", "Calendar#2:GetFirstFieldInfo",
                  "Calendar#2:GetNextFieldInfo", "Calendar#2:GetNextFieldInfo", "Calendar#2:GetNextFieldInfo",
                  "Calendar#2:Close(1)", "FakeTrans2:InitTranslator", "Notes#3:GetTranslatorObject",
                  "Notes#3:GetAppProperties", "Calendar#2:Open(4)",
                  // close
                  "Contacts#1:~", "Calendar#2:Close(4)", "Calendar#2:~", "Notes#3:~", "FakeTrans:UninitTranslator",
                  "FakeTrans2:UninitTranslator"}));
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    EXPECT_TRUE(library.environmentKept);
    EXPECT_TRUE(library.contextKept);
    EXPECT_FALSE(LibraryLoaded("FakeTrans") || LibraryLoaded("FakeTrans2"));
    // Without a status dialog each library loads under the wait cursor.
    std::vector<int> cursor;
    // Each library adds a 1 and then a 0. Three applications were loaded and only two such pairs
    // are expected, so loading a further application from a loaded library leaves the cursor
    // alone.
    for (const plat::ui::CallRecord& call : plat::ui::Calls())
        if (call.kind == plat::ui::CallKind::WaitCursor) cursor.push_back(call.result);
    EXPECT_EQ(cursor, (std::vector<int>{1, 0, 1, 0}));
}

// A library, or an application, that cannot be had is refused with the
// engine's error (or the one the translator recorded), leaves nothing
// loaded behind, and whatever was made is deleted.
TEST_F(TranslatorTest, RefusedLibrariesAndObjects) {
    struct Case {
        const char* name;
        std::string library;   // a path when it holds a slash
        std::function<void()> setUp;
        win::UINT error;
        // The dividing line is InitTranslator. A library that fails up to and including that call
        // is unloaded at once; when only the object cannot be had, the library stays loaded.
        bool libraryKept;   // the library itself loaded and stays for the run
        bool objectMade;    // an object was made and must be deleted
    };
    const std::string notALibrary = qs::test::MakeTempDir("lib") + "/Broken.dll";
    // The translator row will name Broken.dll, while the file written here has the same stem and
    // the ending .so. The unnamed stream is closed at the end of this statement, so the text is on
    // disk before any case runs.
    std::ofstream(std::filesystem::path(notALibrary).replace_extension(".so")) << "not a library";
    // Gives back a function and injects nothing yet: the failure has to be put in place after the
    // Reset that starts each round. Capturing by copy is needed because the parameters are gone by
    // the time the function runs.
    const auto fail = [](const char* library, const char* op, RRETURNCODE result, uint32_t error = 0) {
        return [=] { fakestore::GetLibrary(library).failures.push_back({op, 1, result, "", error}); };
    };
    // Separates the result from the object: withObject makes the fake store an object although it
    // refuses. With RRET_SUCCESS and no object it covers the opposite mismatch, a success that
    // delivers nothing.
    const auto refuseObject = [](RRETURNCODE result, uint32_t error, bool withObject) {
        return [=] {
            fakestore::GetStore("Contacts").failures.push_back({"GetTranslatorObject", 1, result, "", error});
            fakestore::GetStore("Contacts").objectOnRefusal = withObject;
        };
    };
    const Case cases[] = {
        {"no such file", qs::test::MakeTempDir("none") + "/Missing.dll", {}, QERR_SYNC_LOAD_TRANSLATOR, false, false},
        {"not a library", notALibrary, {}, QERR_SYNC_LOAD_TRANSLATOR, false, false},
        {"no InitTranslator", "FakeTransNoInit", {}, QERR_SYNC_INIT_TRANSLATOR, false, false},
        {"InitTranslator fails", "FakeTrans", fail("FakeTrans", "InitTranslator", RRET_FAILURE),
         QERR_SYNC_INIT_TRANSLATOR, false, false},
        {"InitTranslator records its own error", "FakeTrans", fail("FakeTrans", "InitTranslator", RRET_FAILURE, 0x1234),
         0x1234, false, false},
        {"no GetTranslatorObject", "FakeTransNoObject", {}, QERR_SYNC_TRANSLATOR_OBJECT, true, false},
        {"object refused", "FakeTrans", refuseObject(RRET_FAILURE, 0, false), QERR_SYNC_TRANSLATOR_OBJECT, true, false},
        {"object refused with an error of its own", "FakeTrans", refuseObject(RRET_FAILURE, 0x1235, false), 0x1235,
         true, false},
        {"refused but an object stored", "FakeTrans", refuseObject(RRET_NOT_SUPPORTED, 0, true),
         QERR_SYNC_TRANSLATOR_OBJECT, true, true},
        {"success without an object", "FakeTrans", refuseObject(RRET_SUCCESS, 0, false), QERR_SYNC_TRANSLATOR_OBJECT,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Reset();
        ClearLastQuenError();
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        // A name without a slash is one of the test libraries, while a value with a slash goes
        // into the row as the full path it is.
        const int transId =
            c.library.find('/') == std::string::npos ? AddTranslator(c.library) : AddTranslatorRow(c.library.c_str());
        const int appId = AddApp(transId, "Contacts");
        // Cases with {} hold an empty std::function, and calling that would throw.
        if (c.setUp) c.setUp();

        tagRAPPSPECDATA* app = nullptr;
        // The result is RRET_FAILURE in each case, even where the translator answered
        // RRET_NOT_SUPPORTED or claimed success without an object. Only the error number tells the
        // cases apart.
        EXPECT_EQ(Access::GetApp(appId, app, 0, 1), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), c.error);
        EXPECT_EQ(app, nullptr);
        EXPECT_FALSE(Access::AppLoaded(appId));
        EXPECT_EQ(Access::TranslatorLoaded(transId), c.libraryKept);
        // LibraryLoaded builds the path from a test library's name, so it cannot be asked about
        // the cases that give a path.
        if (c.library.find('/') == std::string::npos) {
            EXPECT_EQ(LibraryLoaded(c.library), c.libraryKept);
        }
        // Counted before Finish, so an object stored along with a refusal has to be deleted as
        // part of the refusal and not left for the engine's close.
        EXPECT_EQ(fakestore::CountCalls("~"), c.objectMade ? 1 : 0);
        Finish();
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
        // Uninitialising answers a successful InitTranslator. A library that was refused at or
        // before that call must not get UninitTranslator at close.
        EXPECT_EQ(fakestore::CountCalls("UninitTranslator"), c.libraryKept ? 1 : 0);
    }
}

// UninitTranslator missing or failing is recorded (its own error number
// kept), and the library is unloaded all the same; the other libraries are
// still released.
TEST_F(TranslatorTest, FailedUninitStillUnloads) {
    struct Case {
        const char* name;
        const char* library;
        // 0 means the translator records no error number, and the engine's own is expected. 0x1236
        // has to survive as the last error instead of being overwritten.
        uint32_t ownError;
        win::UINT error;
    };
    const Case cases[] = {
        {"missing", "FakeTransNoUninit", 0, QERR_SYNC_UNINIT_TRANSLATOR},
        {"failing", "FakeTrans", 0, QERR_SYNC_UNINIT_TRANSLATOR},
        {"failing with its own error", "FakeTrans", 0x1236, 0x1236},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Reset();
        CaptureLog();
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        const int transId = AddTranslator(c.library);
        fakestore::GetLibrary(c.library).failures.push_back({"UninitTranslator", 1, RRET_FAILURE, "", c.ownError});
        Load(AddApp(transId, "Contacts"));
        // The applications go first because their objects run code of the library that the next
        // call unloads.
        Access::UnlinkApps();
        EXPECT_EQ(Access::UnlinkTranslator(transId), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), c.error);
        // All three cases log the same line, whatever error number is kept.
        EXPECT_TRUE(Logged("CRSyncEngine::UnlinkTranslator : Unable to Uninitialize the translator\n"));
        EXPECT_FALSE(LibraryLoaded(c.library));
        Finish();
    }

    // At engine close a failing library does not stop the release of the
    // next one.
    fakestore::Reset();
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    // The library that cannot be uninitialised is loaded first, so the check for FakeTrans2 below
    // shows that the release went on past it.
    Load(AddApp(AddTranslator("FakeTransNoUninit"), "Contacts"));
    Load(AddApp(AddTranslator("FakeTrans2"), "Notes"));
    Finish();
    EXPECT_EQ(fakestore::CallNames("UninitTranslator"), std::vector<std::string>{"FakeTrans2:UninitTranslator"});
    EXPECT_FALSE(LibraryLoaded("FakeTransNoUninit") || LibraryLoaded("FakeTrans2"));
    // This entry is expected here: the library has no UninitTranslator to call, so the fake counts
    // it as loaded and never uninitialised.
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{"FakeTransNoUninit never uninitialised"});
}

// What GetAppProperties gives decides what the application is.
TEST_F(TranslatorTest, CapabilityFlags) {
    struct Case {
        const char* name;
        uint32_t properties;
        // Whether the translator fills in the properties at all. In the first case it writes
        // nothing and answers not supported, and the engine uses 0x80070000, not the value
        // prepared in the store.
        bool write;
        // What GetAppProperties answers, as against loaded, which is what GetApp gives back.
        // RRET_UNCHANGED from the translator still loads the application; RRET_FAILURE stops it
        // even though properties were written.
        RRETURNCODE result;
        RRETURNCODE loaded;
        uint32_t flags;   // as the engine keeps them
        bool record;      // fields loaded, filter arrays and mapping maps made
    };
    const Case cases[] = {
        {"not supported, nothing written", RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE, false, RRET_NOT_SUPPORTED, RRET_SUCCESS, 0x80070000, true},
        {"failure, though written", RTRANS_RECORD_APP, true, RRET_FAILURE, RRET_FAILURE, 0, false},
        {"other results accepted", RTRANS_RECORD_APP | 0x10000, true, RRET_UNCHANGED, RRET_SUCCESS,
         RTRANS_RECORD_APP | 0x10000, true},
        {"file application", 0x00070000, true, RRET_SUCCESS, RRET_SUCCESS, 0x00070000, false},
        {"batching", RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE, true, RRET_SUCCESS, RRET_SUCCESS,
         RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Reset();
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
        fakestore::Store& store = fakestore::GetStore("Contacts");
        store.properties = c.properties;
        store.writeProperties = c.write;
        // A failure goes through the injected list because that also carries a message, which
        // LastErrorText is checked against below. Other results are simply returned.
        if (c.result == RRET_FAILURE)
            store.failures.push_back({"GetAppProperties", 1, RRET_FAILURE, "No properties"});
        else
            store.propertiesResult = c.result;

        tagRAPPSPECDATA* app = nullptr;
        EXPECT_EQ(Access::GetApp(appId, app, 0, 1), c.loaded);
        if (c.loaded == RRET_SUCCESS) {
            ASSERT_NE(app, nullptr);
            EXPECT_EQ(app->dwProperties, c.flags);
            EXPECT_EQ(app->pNewSet != nullptr, c.record);
            EXPECT_EQ(app->pDateFilters && app->pTextFilters && app->pBoolFilters, c.record);
            EXPECT_EQ(app->pLinkCounts && app->pLinkedFields, c.record);
            // Only a record application has a field list to read, so a file application is loaded
            // without any opening.
            EXPECT_EQ(fakestore::CountCalls("Open"), c.record ? 1 : 0);
            // The update data exists exactly when the batch flag is set, and the flags tested are
            // those expected of the engine, not those the store offered.
            EXPECT_EQ(app->pUpdateInfo != nullptr, (c.flags & RTRANS_BATCH_UPDATE) != 0);
        } else {
            EXPECT_EQ(LastErrorText(), "No properties");
        }
        Finish();
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    }
}

// The field list is read in a field-list opening; each way it can go wrong
// fails the application, which is left unloaded, and an opening that was
// made is closed.
TEST_F(TranslatorTest, FieldLoadingFailures) {
    struct Case {
        const char* name;
        std::function<void(fakestore::Store&)> setUp;
        // GetApp hands on the result of the step that failed: RRET_NOT_SUPPORTED from Open or
        // RRET_END_OF_RECORDS for an empty list, not one general failure.
        RRETURNCODE result;
        const char* errorText;   // the last error text afterwards, or null
        // 0 while no opening exists, when GetAppInfo or Open itself fails. From a successful Open
        // on it is 1, and a Close that fails is not tried a second time.
        int closes;
    };
    const auto fail = [](const char* op, int nth, RRETURNCODE result, const char* message = "") {
        return [=](fakestore::Store& store) { store.failures.push_back({op, nth, result, message}); };
    };
    const Case cases[] = {
        {"GetAppInfo fails", fail("GetAppInfo", 1, RRET_FAILURE, "No selection"), RRET_FAILURE, "No selection", 0},
        {"Open fails", fail("Open", 1, RRET_NOT_SUPPORTED, "Cannot open"), RRET_NOT_SUPPORTED, "Cannot open", 0},
        {"no field at all", [](fakestore::Store& store) { store.fields.clear(); }, RRET_END_OF_RECORDS, nullptr, 1},
        {"first field fails", fail("GetFirstFieldInfo", 1, RRET_FAILURE, "No fields"), RRET_FAILURE, "No fields", 1},
        {"later field fails", fail("GetNextFieldInfo", 2, RRET_FAILURE, "Field list broken"), RRET_FAILURE,
         "Field list broken", 1},
        {"Close fails", fail("Close", 1, RRET_FAILURE, "Cannot close"), RRET_FAILURE, "Cannot close", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Reset();
        // Puts an older text in place, so a case that expects a message passes only if the
        // translator's text has replaced this one.
        SetLastQuenErrorString("earlier");
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
        c.setUp(fakestore::GetStore("Contacts"));
        tagRAPPSPECDATA* app = nullptr;
        EXPECT_EQ(Access::GetApp(appId, app, 0, 1), c.result);
        EXPECT_FALSE(Access::AppLoaded(appId));
        // A list without fields comes with no message of its own, so the text is left unchecked
        // for that case.
        if (c.errorText) {
            EXPECT_EQ(LastErrorText(), c.errorText);
        }
        EXPECT_EQ(fakestore::CountCalls("Close"), c.closes);
        // The object was already made in each of these cases. Counting before Finish shows that it
        // is deleted with the failed load and not at engine close.
        EXPECT_EQ(fakestore::CountCalls("~"), 1);
        Finish();
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    }
}

// The end of the field list, ids and names cut to 99 characters, and the
// selection the translator hands back.
TEST_F(TranslatorTest, FieldListAndSelection) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int contacts = AddApp(fake, "Contacts");
    const int calendar = AddApp(fake, "Calendar");
    const int notes = AddApp(fake, "Notes");
    // 21 characters over the limit of 99, for both id and name. The field row and the template are
    // checked for the same cut id.
    const std::string longId(120, 'x');
    fakestore::Store& store = fakestore::GetStore("Contacts");
    store.fields = {{longId, longId, RFT_STRING, 0, 1}, {"Phone", "Phone", RFT_STRING, 0, 2},
                    {"Other", "Other", RFT_STRING, 0, 3}};
    // "nothing to give" after the second field ends the list normally.
    store.failures.push_back({"GetNextFieldInfo", 2, RRET_NOTHING_DONE});
    store.returnSelection = "Folder";
    store.returnSubSelection = "";
    // The store offers a selection but reports it as unchanged, so the offered text must not reach
    // the application's data.
    fakestore::GetStore("Calendar").appInfoResult = RRET_UNCHANGED;
    fakestore::GetStore("Calendar").returnSelection = "Ignored";

    tagRAPPSPECDATA* app = Load(contacts, calendar);
    ASSERT_NE(app, nullptr);
    // The rows come in the order of the index, where Phone sorts before the x's. The template
    // below keeps the translator's order, with the long id first. Other is in neither, as the list
    // ended before it.
    EXPECT_EQ(FieldRows(contacts, calendar), (std::vector<std::pair<std::string, int>>{
                                                 {"Phone", RFT_STRING}, {std::string(99, 'x'), RFT_STRING}}));
    EXPECT_EQ(TemplateFields(app->pNewSet), (std::vector<std::string>{std::string(99, 'x'), "Phone"}));
    EXPECT_STREQ(app->pAppInfo->Selection, "Folder");
    EXPECT_EQ(app->pAppInfo->SubSelection, nullptr);

    // Unchanged (4): the engine keeps its own selection.
    tagRAPPSPECDATA* unchanged = Load(calendar, contacts);
    ASSERT_NE(unchanged, nullptr);
    EXPECT_EQ(unchanged->pAppInfo->Selection, nullptr);

    // The selection of the pair's row goes to the translator: that of the
    // last synchronisation in transfer mode 1.
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    // Notes is the destination of this pair, so the Dst columns are the ones that hold its
    // selection.
    ASSERT_EQ(tuples->AddAppTuple(contacts, notes, "Def.dat"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    // The current and the synchronised selection get different texts, so the check below can tell
    // which of the two was handed over.
    tuples->SetDstSelection("Current");
    tuples->SetDstSyncSelection("Synced");
    tuples->SetDstSyncSubSelection("Sub");
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    Load(notes, contacts);
    const auto& calls = fakestore::GetStore("Notes").appInfoCalls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].selection, "Synced");
    EXPECT_EQ(calls[0].subSelection, "Sub");
}

// Field rows follow the translator's field list from run to run: a new
// field only adds its row; a changed type or a removed field also asks for
// a new default mapping of every pair of the application.
TEST_F(TranslatorTest, FieldRowsFollowTheTranslator) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int contacts = AddApp(fake, "Contacts");
    const int calendar = AddApp(fake, "Calendar");
    const int notes = AddApp(fake, "Notes");
    // Contacts is the source of the first pair and the destination of the second, so both sides
    // are covered. The third pair leaves it out and must keep its flag at 0 throughout.
    AddPair(contacts, calendar);
    AddPair(notes, contacts);
    AddPair(calendar, notes);
    // The first run writes the field rows that the steps below are compared with. Finish ends it,
    // so that each step loads Contacts anew.
    Load(contacts, calendar);
    Finish();

    struct Step {
        const char* name;
        // Changes build on each other, as the store is not reset between steps. The list starts as
        // Name, Phone, Birthday and Email is put at the end, so fields[1] is Phone and erasing the
        // first entry removes Name.
        std::function<void(std::vector<fakestore::Field>&)> change;
        std::vector<std::pair<std::string, int>> rows;
        int defaultMapping;   // DoDefMapGen of both pairs of Contacts afterwards
    };
    const Step steps[] = {
        {"unchanged", [](auto&) {}, {{"Birthday", RFT_DATE}, {"Name", RFT_STRING}, {"Phone", RFT_STRING}}, 0},
        {"a new field",
         [](auto& fields) { fields.push_back({"Email", "Email", RFT_STRING, 0, 4}); },
         {{"Birthday", RFT_DATE}, {"Email", RFT_STRING}, {"Name", RFT_STRING}, {"Phone", RFT_STRING}},
         0},
        {"a changed type", [](auto& fields) { fields[1].type = RFT_INTEGER; },
         {{"Birthday", RFT_DATE}, {"Email", RFT_STRING}, {"Name", RFT_STRING}, {"Phone", RFT_INTEGER}},
         1},
        {"a removed field", [](auto& fields) { fields.erase(fields.begin()); },
         {{"Birthday", RFT_DATE}, {"Email", RFT_STRING}, {"Phone", RFT_INTEGER}}, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        // Sets both flags back to 0 in every step. Without this the 1 left by the changed type
        // would still be there in the next step and hide whether the removed field set it again.
        for (auto [src, dst] : {std::pair{contacts, calendar}, {notes, contacts}}) {
            CRAppTupleDB* tuples = nullptr;
            GetAppTupleDB(tuples);
            tuples->SetIndex("SrcAppId_DstAppId");
            ASSERT_EQ(tuples->Seek(2, src, dst), RRET_SUCCESS);
            tuples->Edit();
            tuples->SetDoDefMapGenStatus(0);
            tuples->Update();
        }
        // Has to come before Load, since loading is when the translator's list is compared with
        // the stored rows.
        step.change(fakestore::GetStore("Contacts").fields);
        Load(contacts, calendar);
        EXPECT_EQ(FieldRows(contacts, calendar), step.rows);
        EXPECT_EQ(DefaultMappingWanted(contacts, calendar), step.defaultMapping);
        // Contacts is loaded for its pair with Calendar only, yet the pair with Notes is marked
        // too.
        EXPECT_EQ(DefaultMappingWanted(notes, contacts), step.defaultMapping);
        EXPECT_EQ(DefaultMappingWanted(calendar, notes), 0);
        Finish();
    }
}

// An application already loaded for one pair gets the field rows of a
// further pair from its whole field list, even when its template was cut
// to the first pair's mapped fields, without a second object.
TEST_F(TranslatorTest, FurtherPairGetsTheWholeFieldList) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int contacts = AddApp(fake, "Contacts");
    const int calendar = AddApp(fake, "Calendar");
    const int notes = AddApp(fake, "Notes");
    tagRAPPSPECDATA* app = Load(contacts, calendar);
    ASSERT_NE(app, nullptr);

    // The mapping of (Contacts, Calendar) uses Name alone.
    CRTranDB* mapped = nullptr;
    ASSERT_EQ(AllocCRTranDB(mapped, 1, 0), RRET_SUCCESS);
    mapped->AddField("Name", "Name", RFT_STRING, 0, 1);
    // The application owns its template, so the old one is freed before its pointer is replaced.
    // The new set then belongs to the application, and the test must not free it.
    FreeCRTranDB(app->pNewSet);
    app->pNewSet = mapped;

    // The same application record comes back, so its template is still the one with Name alone
    // when the rows of the second pair are written.
    EXPECT_EQ(Load(contacts, notes), app);
    EXPECT_EQ(FieldRows(contacts, notes), FieldRows(contacts, calendar));
    // Three rows from a template of one field: they cannot have been taken from the template.
    EXPECT_EQ(FieldRows(contacts, notes).size(), 3u);
    EXPECT_EQ(fakestore::CountCalls("GetTranslatorObject", "Contacts"), 1);
    // Still the single opening of the first load, so the translator is not opened again for the
    // further pair.
    EXPECT_EQ(fakestore::CountCalls("Open", "Contacts"), 1);
    // Rows that exist are left alone.
    fakestore::GetStore("Contacts").fields.pop_back();
    Load(contacts, notes);
    EXPECT_EQ(FieldRows(contacts, notes).size(), 3u);
}

// A pair is found under either order; a new one takes its state from its
// AppTuple row, or needs a full synchronisation without one.
TEST_F(TranslatorTest, PairsFoundInEitherOrder) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int a = AddApp(fake, "Contacts");
    const int b = AddApp(fake, "Calendar");
    const int c = AddApp(fake, "Notes");
    AddPair(a, b, RSS_NORMAL);

    tagRAPPTUPLEDATA* first = nullptr;
    tagRAPPTUPLEDATA* again = nullptr;
    tagRAPPTUPLEDATA* other = nullptr;
    // Asked for as (b, a) although the table row is (a, b). The status RSS_NORMAL checked below
    // shows that the row is found in the reversed order as well.
    ASSERT_EQ(Access::GetAppTuple(b, a, first, 0), RRET_SUCCESS);
    ASSERT_EQ(Access::GetAppTuple(a, b, again, 0), RRET_SUCCESS);
    ASSERT_EQ(Access::GetAppTuple(a, c, other, 0), RRET_SUCCESS);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->nStatus, RSS_NORMAL);
    EXPECT_EQ(other->nStatus, RSS_FULL_SYNC);
    // Three requests made two records, since (b, a) and (a, b) share one.
    EXPECT_EQ(Access::LoadedPairs(), 2);
    tagRAPPTUPLEDATA* found = nullptr;
    int bAFirst = -1;
    ASSERT_EQ(Access::LocateAppTupleInMap(a, b, found, bAFirst), RRET_SUCCESS);
    // The record was created by the request for (b, a), so it keeps that order, and a lookup with
    // a in front reports that a is not first.
    EXPECT_EQ(bAFirst, 0);
    // Looking up a pair only searches; it answers RRET_NOTHING_DONE and makes no record. The pair
    // (b, c) comes into being through GetAppTuple further down.
    EXPECT_EQ(Access::LocateAppTupleInMap(b, c, found, bAFirst), RRET_NOTHING_DONE);
    // No application was loaded for a pair without its mapping.
    EXPECT_EQ(Access::LoadedApps(), 0);

    // With its mapping, both applications are loaded with their fields.
    tagRAPPTUPLEDATA* mapped = nullptr;
    ASSERT_EQ(Access::GetAppTuple(b, c, mapped, 1), RRET_SUCCESS);
    EXPECT_EQ(Access::LoadedApps(), 2);
    // Each side has rows of its own for the pair: the fields of b as linked with c, and those of c
    // as linked with b.
    EXPECT_EQ(FieldRows(b, c).size(), 3u);
    EXPECT_EQ(FieldRows(c, b).size(), 3u);
}

// Reloading releases the application (its library stays) and loads it
// again, keeping the selection it had in memory; a pair whose side has
// dynamic fields is loaded anew with that side.
TEST_F(TranslatorTest, ReloadKeepsSelectionAndLibrary) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int contacts = AddApp(fake, "Contacts");
    const int calendar = AddApp(fake, "Calendar");
    // Set before Load, which reads the properties. Only Contacts has dynamic fields, and the
    // counts at the end of the test depend on that.
    fakestore::GetStore("Contacts").properties = RTRANS_RECORD_APP | RTRANS_DYNAMIC_FIELDS;
    tagRAPPSPECDATA* app = Load(contacts, calendar);
    ASSERT_NE(app, nullptr);
    // The text belongs to the engine's application data, so it is freed and allocated with the
    // engine's own string functions, as the engine will free the new one in turn.
    FreeQuenString(app->pAppInfo->Selection);
    AllocQuenString(app->pAppInfo->Selection, "Chosen");
    ASSERT_EQ(app->pTranslator->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    // Noted by hand, since the test opened the translator itself. The reload has to end this
    // opening in its own mode before it lets the object go, which is the Close(3) expected below.
    app->nOpenMode = ROPEN_ALL_RECORDS;

    tagRAPPSPECDATA* reloaded = nullptr;
    // The old record is released by this call, so app must not be used from here on; reloaded
    // takes its place.
    ASSERT_EQ(Access::ReloadApp(contacts, reloaded, calendar), RRET_SUCCESS);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_STREQ(reloaded->pAppInfo->Selection, "Chosen");
    EXPECT_EQ(reloaded->pAppInfo->SubSelection, nullptr);
    EXPECT_EQ(fakestore::CallNames("Close").back(), "Contacts#1:Close(3)");
    // A second object was made, while the library was initialised only once and so stayed loaded
    // in between.
    EXPECT_EQ(fakestore::CountCalls("GetTranslatorObject", "Contacts"), 2);
    EXPECT_EQ(fakestore::CountCalls("InitTranslator"), 1);

    tagRAPPTUPLEDATA* before = nullptr;
    ASSERT_EQ(Access::GetAppTuple(contacts, calendar, before, 0), RRET_SUCCESS);
    // The status is changed in memory only, and the pair has no table row. RSS_FULL_SYNC after the
    // reload can therefore only come from a record made anew. The pointer before is not to be used
    // after the reload.
    before->nStatus = RSS_NORMAL;
    tagRAPPTUPLEDATA* after = nullptr;
    // The ids are given in the opposite order to the request above, and the one pair held is still
    // found and replaced: LoadedPairs stays at 1.
    ASSERT_EQ(Access::ReloadMapping(calendar, contacts, after), RRET_SUCCESS);
    EXPECT_EQ(after->nStatus, RSS_FULL_SYNC);   // a new pair record
    EXPECT_EQ(Access::LoadedPairs(), 1);
    // The third object of Contacts is owed to its dynamic fields. Calendar has none, and one
    // object serves it to the end.
    EXPECT_EQ(fakestore::CountCalls("GetTranslatorObject", "Contacts"), 3);
    EXPECT_EQ(fakestore::CountCalls("GetTranslatorObject", "Calendar"), 1);
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// The per-application settings handed to translators: each value within
// 0 to 255, never spilling into its neighbour.
TEST_F(TranslatorTest, ApplicationSettings) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
    int first = -1;
    RACCESSMODE access{};
    RUPDATEMODE update{};
    // Before anything is set, each getter fails with an error number of its own instead of giving
    // a default value.
    EXPECT_EQ(Access::GetFirstRecordInfo(appId, first), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_FIRST_RECORD_INFO_NOT_SET);
    EXPECT_EQ(Access::GetAccessMode(appId, access), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_ACCESS_MODE_NOT_SET);
    EXPECT_EQ(Access::GetUpdateMode(appId, update), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_UPDATE_MODE_NOT_SET);
    EXPECT_TRUE(Logged("CRSyncEngine::GetAccessMode : Access mode not set for application 1\n"));

    struct Case {
        int first, access, update;
        RRETURNCODE result;
        // A refused call changes none of the three. After {1, 2, 3}, the call {0, 256, 0} is
        // turned down for its access mode, and the first value stays 1 although 0 alone would be
        // valid.
        int wantFirst, wantAccess, wantUpdate;   // what the getters give afterwards
    };
    // The cases share one application and run in this order, so each refused one is checked
    // against the values of the second case. The first case puts 0 between two values of 255,
    // where a spill from either side would show.
    const Case cases[] = {
        {255, 0, 255, RRET_SUCCESS, 255, 0, 255},
        {1, 2, 3, RRET_SUCCESS, 1, 2, 3},
        {0, 256, 0, RRET_NOTHING_DONE, 1, 2, 3},
        {0, 0, 256, RRET_NOTHING_DONE, 1, 2, 3},
        {256, 0, 0, RRET_NOTHING_DONE, 1, 2, 3},
        {-1, 0, 0, RRET_NOTHING_DONE, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << "," << c.access << "," << c.update);
        EXPECT_EQ(Access::Engine().SetMiscAppInfo(appId, c.first, static_cast<RACCESSMODE>(c.access),
                                                  static_cast<RUPDATEMODE>(c.update)),
                  c.result);
        ASSERT_EQ(Access::GetFirstRecordInfo(appId, first), RRET_SUCCESS);
        ASSERT_EQ(Access::GetAccessMode(appId, access), RRET_SUCCESS);
        ASSERT_EQ(Access::GetUpdateMode(appId, update), RRET_SUCCESS);
        EXPECT_EQ(first, c.wantFirst);
        EXPECT_EQ(static_cast<int>(access), c.wantAccess);
        EXPECT_EQ(static_cast<int>(update), c.wantUpdate);
    }

    // An unknown application is a failure with an error number, whereas a value out of range only
    // gives RRET_NOTHING_DONE.
    EXPECT_EQ(Access::Engine().SetMiscAppInfo(99, 0, {}, {}), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_INVALID_APP);
    EXPECT_TRUE(Logged("CRSyncEngine::CheckAppIdExistence : Application 99 is not valid\n"));

    // Engine close forgets the settings.
    Finish();
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    EXPECT_EQ(Access::GetAccessMode(appId, access), RRET_FAILURE);
}

// A translator's texts after a problem with one record become one Error
// row: errors and warnings for a failure, warnings alone for a warning.
TEST_F(TranslatorTest, RecordProblemsBecomeErrorRows) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
    tagRAPPSPECDATA* app = Load(appId);
    ASSERT_NE(app, nullptr);
    // Makes the fake judge records by the value of Name, which the cases set to REJECT, WARN or
    // something harmless.
    fakestore::GetStore("Contacts").validateField = "Name";
    CRTranDB* set = nullptr;
    ASSERT_EQ(AllocCRTranDB(set, 1, 0), RRET_SUCCESS);
    CRTranRec* record = nullptr;
    ASSERT_EQ(set->AddNew("R1", record), RRET_SUCCESS);
    // The field reader passed to ValidateRecord takes its values from the engine's current record,
    // so the record must be set before the first validation.
    Access::SetCurrentRecord(record);
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);

    struct Case {
        const char* value;   // of Name in the validated record
        RRETURNCODE result;
        bool row;
        int isError;
        // The texts of one record are joined into one row. For REJECT the translator leaves an
        // error and a warning, and the row holds both, each with its line end.
        const char* text;
        uint32_t action;
    };
    const Case cases[] = {
        {"REJECT", RRET_FAILURE, true, 1, "Record R1 rejected\r\nRecord R1 checked\r\n", 2},
        {"WARN", RRET_RECORD_WARNING, true, 0, "Record R1 has a warning\r\n", 1},
        {"fine", RRET_SUCCESS, false, 0, nullptr, 0},
    };
    CRErrorDB* errors = nullptr;
    GetErrorDB(errors);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // One record serves all cases and is given a new value each time, so id R1 stays the same
        // in every text.
        record->SetField("Name", c.value);
        int bFatal = 1;
        const RRETURNCODE result = translator->ValidateRecord("R1", Access::FieldReader(), bFatal);
        EXPECT_EQ(result, c.result);
        // Rows of earlier cases stay in the table, so only the difference in count shows what this
        // call added.
        int before = 0;
        errors->GetRecordCount(before);
        EXPECT_EQ(Access::LogTransError(appId, result, app, "R1"), RRET_SUCCESS);
        int after = 0;
        errors->GetRecordCount(after);
        ASSERT_EQ(after - before, c.row ? 1 : 0);
        // Without a new row the cursor would find the row of an earlier case, so there is nothing
        // to read.
        if (!c.row) continue;
        ASSERT_EQ(errors->SetIndex("AppId"), RRET_SUCCESS);
        // All rows belong to one application and have equal keys in this index, so the newest is
        // expected at the end.
        ASSERT_EQ(errors->MoveLast(), RRET_SUCCESS);
        int isError = -1;
        uint32_t action = 0;
        CString id, text;
        errors->IsError(isError);
        errors->GetAction(action);
        errors->GetErrorRecordId(id);
        errors->GetErrorString(text);
        EXPECT_EQ(isError, c.isError);
        EXPECT_EQ(action, c.action);
        EXPECT_STREQ(id, "R1");
        EXPECT_STREQ(text, c.text);
    }
    // Unchanged (4) is no problem at all.
    EXPECT_EQ(Access::LogTransError(appId, RRET_UNCHANGED, app, "R1"), RRET_SUCCESS);
    EXPECT_TRUE(Logged("CRSyncEngine::LogTransError : Error - Record R1 rejected\n"));
    EXPECT_TRUE(Logged("CRSyncEngine::LogTransError : Warning - Record R1 has a warning\n"));
    // Done before the set is freed: the record belongs to the set, and the engine would otherwise
    // keep a pointer to freed memory.
    Access::SetCurrentRecord(nullptr);
    FreeCRTranDB(set);
}

// The level-4 dump of an application's changes.
TEST_F(TranslatorTest, ChangesDump) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
    tagRAPPSPECDATA* app = Load(appId);
    ASSERT_NE(app, nullptr);
    CRTranRec* record = nullptr;
    app->pNewSet->AddNew("N1", record);
    record->SetModifiedInfo("v1");
    app->pNewSet->AddNew("N2", record);
    record->SetModifiedInfo("v3");
    // The test makes the set of deleted records itself, puts it where the dump looks for it, and
    // leaves it with the application.
    ASSERT_EQ(AllocCRTranDB(app->pDeletedSet, 1, 0), RRET_SUCCESS);
    app->pDeletedSet->AddNew("D1", record);
    // Capturing starts after the set-up, so the lines compared below are those of the dump alone.
    CaptureLog();
    Access::LogSyncStatus(appId, app);
    std::vector<std::string> lines;
    for (const LogLine& line : CapturedLog()) {
        EXPECT_EQ(line.level, 4);
        lines.push_back(line.text);
    }
    // Each of the three sections has a count line and ends with an empty line, even with a count
    // of 0 as for the modified records. New records are listed with their modified info, deleted
    // ones by id only.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Sync Status for application : 1\n",
                         "Number of newly added records since last sync (New): 2\n",
                         "New record - Record Id : N1 , Modified Info : v1\n",
                         "New record - Record Id : N2 , Modified Info : v3\n",
                         "\n",
                         "Number of records modified since last sync (Modified): 0\n",
                         "\n",
                         "Number of records deleted since last sync (Deleted): 1\n",
                         "Deleted record - Linked RecordId : D1\n",
                         "\n",
                     }));
}

}  // namespace
