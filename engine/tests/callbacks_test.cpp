// What a translator may ask of the engine through its callback object, the
// registry of a batching translator, and the field reader of validation.

#include <set>

#include "qssync/errors.h"
#include "qsutil/messages.h"
#include "support/fake_test.h"

using namespace qssync_test;

namespace {

// Exercises the callback object that the engine hands to a translator, the registry of written and
// deleted records, and the field reader passed to ValidateRecord, with fake translators standing
// behind the applications. A test prepares the run's folders and applications, loads one of them
// and then calls the object that the fake store kept in lastParam, as a translator would. Outcomes
// are read from return codes, the process's last error number, the pair's state in memory and the
// recorded message boxes. Where one test plays several runs, Finish ends a run and
// fakestore::Reset comes before the next is set up.
std::vector<plat::ui::CallRecord> MessageBoxes() {
    std::vector<plat::ui::CallRecord> boxes;
    for (const plat::ui::CallRecord& call : plat::ui::Calls())
        if (call.kind == plat::ui::CallKind::MessageBox) boxes.push_back(call);
    return boxes;
}

// Tests that need another link, a stored pair or other translator properties do not call Start;
// they do the set-up themselves and fill the same members.
class CallbackTest : public FakeEngineTest {
protected:
    // Contacts (FakeTrans) linked to Calendar (FakeTrans2); only Contacts is
    // loaded.
    void Start(int mode = 1) {
        // An ASSERT in this helper leaves only Start, not the test that called it. After a failed
        // set-up the test goes on with app or param still null, so the first failure reported is
        // the one to look at.
        ASSERT_EQ(folders.Init(mode), RRET_SUCCESS);
        contacts = AddApp(AddTranslator("FakeTrans", 0, "Fake"), "Contacts");
        // The final 2 is the application type, which LinkedApplication reads back as AppType.
        // Contacts is added without one and reports type 1.
        calendar = AddApp(AddTranslator("FakeTrans2", 0x08, "Second"), "Calendar", 2);
        // The field list has to be in the fake store before the engine loads Calendar, which
        // happens only when a test asks for the linked application. LinkedApplication then walks
        // these two entries in this order.
        fakestore::GetStore("Calendar").fields = {{"Title", "Title", RFT_STRING, 0, 1},
                                                  {"When", "When", RFT_DATETIME, 0, 2}};
        app = Load(contacts, calendar);
        ASSERT_NE(app, nullptr);
        // Goes through the pointer the translator itself received rather than app->pTransParam, so
        // the calls take the translator's own route into the engine.
        param = fakestore::GetStore("Contacts").lastParam;
        ASSERT_NE(param, nullptr);
    }

    int contacts = 0;
    int calendar = 0;
    tagRAPPSPECDATA* app = nullptr;
    CRTransParam* param = nullptr;
};

// The run's folders, names, modes, context and status procedures; a failed
// call leaves its error for GetLastErrorText, a successful one clears it.
TEST_F(CallbackTest, RunInformation) {
    SetUserName("Jones");
    SetServerId("Server 7");
    Start();
    CString text;
    EXPECT_EQ(param->GetAppPath(text), RRET_SUCCESS);
    EXPECT_EQ(text.GetString(), folders.app);
    EXPECT_EQ(param->GetDataPath(text), RRET_SUCCESS);
    EXPECT_EQ(text.GetString(), folders.data);
    EXPECT_EQ(param->GetTempPath(text), RRET_SUCCESS);
    EXPECT_EQ(text.GetString(), folders.temp);
    EXPECT_EQ(param->GetUserName(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "Jones");
    EXPECT_EQ(param->GetServerId(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "Server 7");
    uint32_t appType = 0;
    EXPECT_EQ(param->GetAppType(appType), RRET_SUCCESS);
    EXPECT_EQ(appType, 1u);
    // Start was called with its default mode of 1, which the callback object reports as
    // RTM_SYNCHRONIZE.
    RTRANSFERMODE mode{};
    EXPECT_EQ(param->GetTransferMode(mode), RRET_SUCCESS);
    EXPECT_EQ(mode, RTM_SYNCHRONIZE);
    void* context = nullptr;
    EXPECT_EQ(param->GetTranslatorContext(context), RRET_SUCCESS);
    // The context is compared by address: what the fake's InitTranslator stored must come back as
    // the same pointer.
    EXPECT_EQ(context, &fakestore::GetLibrary("FakeTrans"));

    PFNUPDATESTATUSINFO status = nullptr;
    PFNGETAVIMODE getMode = nullptr;
    PFNSETAVIMODE setMode = nullptr;
    PFNGETAVIDIRECTION getDirection = nullptr;
    PFNSETAVIDIRECTION setDirection = nullptr;
    PFNISTRANFERABORTED aborted = nullptr;
    PFNISSTATUSDIALOGACTIVE active = nullptr;
    EXPECT_EQ(param->GetUpdateStatusInfoProc(status), RRET_SUCCESS);
    EXPECT_EQ(param->GetGetAVIModeProc(getMode), RRET_SUCCESS);
    EXPECT_EQ(param->GetSetAVIModeProc(setMode), RRET_SUCCESS);
    EXPECT_EQ(param->GetGetAVIDirectionProc(getDirection), RRET_SUCCESS);
    EXPECT_EQ(param->GetSetAVIDirectionProc(setDirection), RRET_SUCCESS);
    EXPECT_EQ(param->GetIsTranferAbortedProc(aborted), RRET_SUCCESS);
    EXPECT_EQ(param->GetIsStatusDialogActiveProc(active), RRET_SUCCESS);
    // Each getter must hand out the address of the engine's own procedure, so the pointers are
    // compared and none of the procedures is run.
    EXPECT_EQ(status, &UpdateStatusInfo);
    EXPECT_EQ(getMode, &GetAVIMode);
    EXPECT_EQ(setMode, &SetAVIMode);
    EXPECT_EQ(getDirection, &GetAVIDirection);
    EXPECT_EQ(setDirection, &SetAVIDirection);
    EXPECT_EQ(aborted, &IsTranferAborted);
    EXPECT_EQ(active, &IsStatusDialogActive);

    // The settings of the application, which the caller has not made.
    RACCESSMODE access{};
    RUPDATEMODE update{};
    int first = 0;
    // The access mode is asked for last on purpose. Three calls fail in a row, and
    // GetLastErrorText must give the text of the latest failure, not of the first.
    EXPECT_EQ(param->GetFirstRecordInfo(first), RRET_FAILURE);
    EXPECT_EQ(param->GetUpdateMode(update), RRET_FAILURE);
    EXPECT_EQ(param->GetAccessMode(access), RRET_FAILURE);
    CString expected;
    LoadQuenErrorString(QERR_SYNC_ACCESS_MODE_NOT_SET, expected);
    EXPECT_EQ(param->GetLastErrorText(text), RRET_SUCCESS);
    EXPECT_EQ(text, expected);
    // The enum values are arbitrary distinct numbers cast to their types. The access mode only has
    // to come back as the 5 given here.
    ASSERT_EQ(Access::Engine().SetMiscAppInfo(contacts, 4, static_cast<RACCESSMODE>(5), static_cast<RUPDATEMODE>(6)),
              RRET_SUCCESS);
    EXPECT_EQ(param->GetAccessMode(access), RRET_SUCCESS);
    EXPECT_EQ(access, 5u);
    // The successful GetAccessMode just before cleared the kept error, so there is no text left to
    // give.
    EXPECT_EQ(param->GetLastErrorText(text), RRET_NOTHING_DONE);
}

// The linked application: absent, loaded on demand with its library, its
// field list walked; a translator may change the link.
TEST_F(CallbackTest, LinkedApplication) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    const int alone = AddApp(fake, "Contacts");
    // A linked id of 0 means that the application is loaded without a partner.
    Load(alone, 0);
    CRTransParam* unlinked = fakestore::GetStore("Contacts").lastParam;
    ASSERT_NE(unlinked, nullptr);
    CString text;
    RACCESSMODE access{};
    ASSERT_EQ(unlinked->GetAccessMode(access), RRET_FAILURE);   // an error to keep
    tagRAPPINFO* info = nullptr;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    unsigned short order = 0;
    // A marker value in the process's error number. The two calls below end in RRET_NOTHING_DONE,
    // which counts neither as a failure nor as a success: the marker must survive them, and so
    // must the error kept from GetAccessMode.
    SetLastQuenError(0x1111);
    EXPECT_EQ(unlinked->GetLinkedAppInfo(info), RRET_NOTHING_DONE);
    EXPECT_EQ(unlinked->GetFirstLinkedFieldInfo(text, text, type, flags, order), RRET_NOTHING_DONE);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(GetLastQuenError(), 0x1111u);
    EXPECT_EQ(unlinked->GetLastErrorText(text), RRET_SUCCESS);   // still the earlier failure
    Finish();

    fakestore::Reset();
    Start();
    // Loading Contacts must not pull in its partner: up to here one library has been initialised,
    // and Calendar's follows only with GetLinkedAppInfo.
    EXPECT_FALSE(Access::AppLoaded(calendar));
    EXPECT_EQ(fakestore::CountCalls("InitTranslator"), 1);
    ASSERT_EQ(param->GetLinkedAppInfo(info), RRET_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->AppType, 2u);
    EXPECT_TRUE(Access::AppLoaded(calendar));
    EXPECT_EQ(fakestore::CallNames("InitTranslator"),
              (std::vector<std::string>{"FakeTrans:InitTranslator", "FakeTrans2:InitTranslator"}));

    std::vector<std::string> fields;
    CString id, name;
    // The walk ends at the first result other than RRET_SUCCESS. Each field is noted as
    // id/type/order, so the text field Title with order 1 becomes "Title/4/1" and the date and
    // time When becomes "When/7/2".
    for (RRETURNCODE rc = param->GetFirstLinkedFieldInfo(id, name, type, flags, order); rc == RRET_SUCCESS;
         rc = param->GetNextLinkedFieldInfo(id, name, type, flags, order))
        fields.push_back(std::string(id) + "/" + std::to_string(type) + "/" + std::to_string(order));
    EXPECT_EQ(fields, (std::vector<std::string>{"Title/4/1", "When/7/2"}));
    // The linked application was loaded for the pair, with its field rows.
    EXPECT_EQ(fakestore::GetStore("Calendar").opens.size(), 1u);

    // Calendar stays loaded from the calls above, yet with the link set to 0 the object must act
    // as if there were no partner.
    param->SetLinkedAppId(0);
    EXPECT_EQ(param->GetLinkedAppInfo(info), RRET_NOTHING_DONE);
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A translator's request for a full synchronisation changes the pair in
// memory only; the table follows when the settings are saved.
TEST_F(CallbackTest, FullSynchronisation) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int fake = AddTranslator("FakeTrans");
    contacts = AddApp(fake, "Contacts");
    calendar = AddApp(fake, "Calendar");
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    // The pair is stored with Calendar first while Contacts is the application loaded below. The
    // callback object must therefore find its pair when its own application stands on the second
    // side.
    ASSERT_EQ(tuples->AddAppTuple(calendar, contacts, "Def.dat"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    // The first IsFullSync check expects 0, so the pair is put into the normal state before
    // anything is loaded.
    ASSERT_EQ(tuples->SetSyncStatus(RSS_NORMAL), RRET_SUCCESS);
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    app = Load(contacts, calendar);
    param = fakestore::GetStore("Contacts").lastParam;

    // Starts at a value that is neither answer, so a 0 afterwards proves that the call wrote it.
    int bFullSync = -1;
    EXPECT_EQ(param->IsFullSync(bFullSync), RRET_SUCCESS);
    EXPECT_EQ(bFullSync, 0);
    // Makes the fake translator ask for a full synchronisation from inside its next Open, the
    // moment a real translator would be holding the callback object.
    fakestore::GetStore("Contacts").forceFullSyncOnOpen = true;
    ASSERT_EQ(app->pTranslator->Open(ROPEN_CHANGES, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    // The translator was opened directly, past the engine, so the test has to enter the active
    // mode in the application's record itself.
    app->nOpenMode = ROPEN_CHANGES;
    EXPECT_EQ(param->IsFullSync(bFullSync), RRET_SUCCESS);
    EXPECT_EQ(bFullSync, 1);
    tagRAPPTUPLEDATA* tuple = nullptr;
    ASSERT_EQ(Access::GetAppTuple(calendar, contacts, tuple, 0), RRET_SUCCESS);
    EXPECT_EQ(tuple->nStatus, RSS_FULL_SYNC);
    // The callback and the lookup above must share one record of the pair; a second one for the
    // opposite order of ids would show up here as 2.
    EXPECT_EQ(Access::LoadedPairs(), 1);
    RSYNCSTATUS stored{};
    ASSERT_EQ(tuples->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    // Reads the row again by both ids, in the order in which the pair was added. The table must
    // still say normal although the record in memory already says full synchronisation.
    ASSERT_EQ(tuples->Seek(2, calendar, contacts), RRET_SUCCESS);
    ASSERT_EQ(tuples->GetSyncStatus(stored), RRET_SUCCESS);
    EXPECT_EQ(stored, RSS_NORMAL);
}

// The update registry exists for batching translators only; what it takes
// and what it refuses, and its walks.
TEST_F(CallbackTest, UpdateRegistry) {
    Start();
    CRTransUpdateInfo* registry = nullptr;
    // Contacts was loaded without the batch property, so there is no registry: the call reports
    // nothing done and the pointer stays null.
    EXPECT_EQ(param->GetTransUpdateInfo(registry), RRET_NOTHING_DONE);
    EXPECT_EQ(registry, nullptr);
    Finish();

    fakestore::Reset();
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int batching = AddApp(AddTranslator("FakeTrans"), "Contacts");
    // The properties must be in the store before Load, because the registry belongs to the
    // application record that Load sets up for a batching translator.
    fakestore::GetStore("Contacts").properties = RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE;
    app = Load(batching);
    param = fakestore::GetStore("Contacts").lastParam;
    ASSERT_EQ(param->GetTransUpdateInfo(registry), RRET_SUCCESS);
    ASSERT_EQ(registry, app->pUpdateInfo);

    struct Case {
        const char* name;
        std::function<RRETURNCODE()> call;
        RRETURNCODE result;
        win::UINT error;
    };
    // The rows run in order against one registry and build on each other. "written again" replaces
    // the entry of tmp1, and "deleted twice" repeats A1. An empty text is accepted for an updated
    // record, whereas a deleted record needs an id that is neither null nor empty.
    const Case cases[] = {
        {"written", [&] { return registry->RegisterUpdatedRecInfo("tmp1", "A7", "v1"); }, RRET_SUCCESS, 0},
        {"written again", [&] { return registry->RegisterUpdatedRecInfo("tmp1", "A8", "v2"); }, RRET_SUCCESS, 0},
        {"empty texts", [&] { return registry->RegisterUpdatedRecInfo("", "", ""); }, RRET_SUCCESS, 0},
        {"no new id", [&] { return registry->RegisterUpdatedRecInfo("tmp2", nullptr, "v1"); }, RRET_FAILURE,
         QERR_SYNC_INVALID_UPDATED_REC},
        {"no record id", [&] { return registry->RegisterUpdatedRecInfo(nullptr, "A9", "v1"); }, RRET_FAILURE,
         QERR_SYNC_INVALID_UPDATED_REC},
        {"no stamp", [&] { return registry->RegisterUpdatedRecInfo("tmp3", "A9", nullptr); }, RRET_FAILURE,
         QERR_SYNC_INVALID_UPDATED_REC},
        {"deleted", [&] { return registry->RegisterDelRec("A1"); }, RRET_SUCCESS, 0},
        {"deleted twice", [&] { return registry->RegisterDelRec("A1"); }, RRET_SUCCESS, 0},
        {"deleted too", [&] { return registry->RegisterDelRec("A2"); }, RRET_SUCCESS, 0},
        {"empty deleted id", [&] { return registry->RegisterDelRec(""); }, RRET_FAILURE, QERR_SYNC_INVALID_DELETED_REC},
        {"no deleted id", [&] { return registry->RegisterDelRec(nullptr); }, RRET_FAILURE,
         QERR_SYNC_INVALID_DELETED_REC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each row, otherwise the error of a refused row would still be there when
        // a later successful row expects 0.
        ClearLastQuenError();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(GetLastQuenError(), c.error);
    }
    EXPECT_TRUE(Logged("CRTransUpdateInfo2::RegisterUpdatedRecInfo : Invalid updated record info\n"));
    EXPECT_TRUE(Logged("CRTransUpdateInfo2::RegisterDelRec : Invalid deleted record Id\n"));

    // The walks give every entry once, in no promised order.
    auto* engineSide = app->pUpdateInfo;
    // The walks follow the maps' order, which callers may not rely on, so the entries are gathered
    // into sets before they are compared.
    std::set<std::string> updated, deleted;
    CString id, newId, stamp;
    for (RRETURNCODE rc = engineSide->GetFirstUpdatedRecInfo(id, newId, stamp); rc == RRET_SUCCESS;
         rc = engineSide->GetNextUpdatedRecInfo(id, newId, stamp))
        updated.insert(std::string(id) + ">" + std::string(newId) + ":" + std::string(stamp));
    for (RRETURNCODE rc = engineSide->GetFirstDelRec(id); rc == RRET_SUCCESS; rc = engineSide->GetNextDelRec(id))
        deleted.insert(id.GetString());
    // An entry is written as id>new id:stamp. tmp1 shows only its second registration, A8 with v2,
    // and the row of empty texts becomes ">:". The refused tmp2 and tmp3 must have left nothing
    // behind.
    EXPECT_EQ(updated, (std::set<std::string>{"tmp1>A8:v2", ">:"}));
    EXPECT_EQ(deleted, (std::set<std::string>{"A1", "A2"}));
    // Asking again after the end of a walk must give the same answer, not start over.
    EXPECT_EQ(engineSide->GetNextDelRec(id), RRET_NOTHING_DONE);
}

// Whether a changed selection may force a full synchronisation of a pair.
TEST_F(CallbackTest, SelectionChange) {
    struct Case {
        const char* name;
        int mode;                      // transfer mode of the run
        RSYNCSTATUS status;            // of the pair
        const char* selection;         // given
        const char* subSelection;
        int bAsk;
        std::optional<int> answer;     // the user's, when asked
        int wantAsk, wantChanged;
        RSYNCSTATUS wantStatus;
        const char* question;          // the text shown, or null when nothing is asked
    };
    const char* pda = "Linked PDA application is synchronized with Inbox.\n This operation will force full sync. "
                      "Do you want to continue ?";
    // The stored selection is Inbox with sub-selection Sub in each row. An import, or a pair
    // already due for a full synchronisation, reports no change even for "Other". With bAsk at 0
    // the change is reported but the pair stays normal. Yes keeps bAsk, reports the change and
    // marks the pair; No clears both flags and leaves the pair alone.
    const Case cases[] = {
        {"import", 2, RSS_NORMAL, "Other", "", 1, {}, 1, 0, RSS_NORMAL, nullptr},
        {"pair already in full state", 1, RSS_FULL_SYNC, "Other", "", 1, {}, 1, 0, RSS_FULL_SYNC, nullptr},
        {"same selection", 1, RSS_NORMAL, "Inbox", "Sub", 1, {}, 1, 0, RSS_NORMAL, nullptr},
        {"changed, not to ask", 1, RSS_NORMAL, "Other", "Sub", 0, {}, 0, 1, RSS_NORMAL, nullptr},
        {"changed sub-selection, answered yes", 1, RSS_NORMAL, "Inbox", "Other", 1, win::IDYES, 1, 1,
         RSS_FULL_SYNC, pda},
        {"changed, answered no", 1, RSS_NORMAL, "Other", nullptr, 1, win::IDNO, 0, 0, RSS_NORMAL, pda},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Reset();
        // Recorded boxes and scripted answers outlive a run, so both are emptied for each row; the
        // count of boxes below then belongs to this row alone.
        plat::ui::ClearCalls();
        plat::ui::script::Reset();
        ASSERT_EQ(folders.Init(c.mode), RRET_SUCCESS);
        contacts = AddApp(AddTranslator("FakeTrans"), "Contacts");
        calendar = AddApp(AddTranslator("FakeTrans2"), "Calendar");
        CRAppTupleDB* tuples = nullptr;
        GetAppTupleDB(tuples);
        ASSERT_EQ(tuples->AddAppTuple(contacts, calendar, "Def.dat"), RRET_SUCCESS);
        ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
        tuples->SetSyncStatus(c.status);
        // Contacts is the first application of this pair, so its selection is stored on the source
        // side.
        tuples->SetSrcSyncSelection("Inbox");
        tuples->SetSrcSyncSubSelection("Sub");
        ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
        app = Load(contacts, calendar);
        ASSERT_NE(app, nullptr);
        // An answer is scripted only for the rows that expect a question.
        if (c.answer) plat::ui::script::AnswerMessageBox(*c.answer);

        int bAsk = c.bAsk;
        int bChanged = -1;
        EXPECT_EQ(app->pTransParam->CheckSelectionChange(c.selection, c.subSelection, "Inbox", bAsk, bChanged),
                  RRET_SUCCESS);
        EXPECT_EQ(bAsk, c.wantAsk);
        EXPECT_EQ(bChanged, c.wantChanged);
        tagRAPPTUPLEDATA* tuple = nullptr;
        ASSERT_EQ(Access::GetAppTuple(contacts, calendar, tuple, 0), RRET_SUCCESS);
        EXPECT_EQ(tuple->nStatus, c.wantStatus);
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), c.question ? 1u : 0u);
        if (c.question) {
            EXPECT_EQ(boxes[0].text, c.question);
            EXPECT_EQ(boxes[0].caption, "");
            EXPECT_EQ(boxes[0].style, 0x44u);
        }
        Finish();
    }

    // The selection held in memory stands for the stored one, and a
    // translator of PC applications words the question for them.
    fakestore::Reset();
    plat::ui::ClearCalls();
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    // The 0x08 given to this translator is what turns the question's wording from "Linked PDA
    // application" into "Linked PC application".
    contacts = AddApp(AddTranslator("FakeTrans", 0x08), "Contacts");
    calendar = AddApp(AddTranslator("FakeTrans2"), "Calendar");
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    ASSERT_EQ(tuples->AddAppTuple(calendar, contacts, "Def.dat"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    tuples->SetSyncStatus(RSS_NORMAL);
    // Here Contacts is the second application of the pair, so its stored selection is the
    // destination's.
    tuples->SetDstSyncSelection("Inbox");
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    // Loading leaves Outbox as the selection held in memory while the table still says Inbox. The
    // two calls below tell which of them is compared.
    fakestore::GetStore("Contacts").returnSelection = "Outbox";
    app = Load(contacts, calendar);
    plat::ui::script::AnswerMessageBox(win::IDNO);
    int bAsk = 1;
    int bChanged = -1;
    // Outbox differs from the table but equals the selection in memory, so this counts as
    // unchanged and must not use up the scripted answer.
    EXPECT_EQ(app->pTransParam->CheckSelectionChange("Outbox", "", "Mail", bAsk, bChanged), RRET_SUCCESS);
    EXPECT_EQ(bChanged, 0);
    bAsk = 1;
    // Inbox equals the table but differs from memory, so this call asks. The single box recorded
    // belongs to it, and its text names "Mail", the display name, not either selection.
    EXPECT_EQ(app->pTransParam->CheckSelectionChange("Inbox", "", "Mail", bAsk, bChanged), RRET_SUCCESS);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text,
              "Linked PC application is synchronized with Mail.\n This operation will force full sync. "
              "Do you want to continue ?");
}

// The field reader hands out the fields of the record being validated, as
// a translator's ValidateRecord sees them.
TEST_F(CallbackTest, FieldReaderOfValidation) {
    Start();
    CRTranDB* set = nullptr;
    ASSERT_EQ(AllocCRTranDB(set, 1, 0), RRET_SUCCESS);
    // The set has both fields, but the record gets a value for Name only. Phone thus covers a
    // field that is known yet empty, and "Other" one that does not exist.
    set->AddField("Name", "Name", RFT_STRING, 0, 1);
    set->AddField("Phone", "Phone", RFT_STRING, 0, 2);
    CRTranRec* record = nullptr;
    ASSERT_EQ(set->AddNew("R1", record), RRET_SUCCESS);
    record->SetField("Name", "REJECT");

    struct Case {
        const char* name;
        CRTranRec* current;
        const char* field;
        RRETURNCODE result;
        int bFatal;
        bool found;
    };
    // The fake rejects the text REJECT, so the row that reads it gets RRET_FAILURE and bFatal 0.
    // In the other rows the reader finds nothing, the record passes, and bFatal keeps the 1 it was
    // set to before the call.
    const Case cases[] = {
        {"a field with a value", record, "Name", RRET_FAILURE, 0, true},
        {"a field without a value", record, "Phone", RRET_SUCCESS, 1, false},
        {"a field the record lacks", record, "Other", RRET_SUCCESS, 1, false},
        {"no record", nullptr, "Name", RRET_SUCCESS, 1, false},
    };
    // static_cast checks nothing here; it relies on FakeTrans having created a record translator
    // for Contacts.
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakestore::Store& store = fakestore::GetStore("Contacts");
        store.validateField = c.field;
        store.validations.clear();
        // The reader takes no record as an argument. It reads whichever record is current, so this
        // must be set before ValidateRecord is called.
        Access::SetCurrentRecord(c.current);
        int bFatal = 1;
        EXPECT_EQ(translator->ValidateRecord("R1", Access::FieldReader(), bFatal), c.result);
        EXPECT_EQ(bFatal, c.bFatal);
        ASSERT_EQ(store.validations.size(), 1u);
        EXPECT_EQ(store.validations[0].found, c.found);
        if (c.found) {
            EXPECT_EQ(store.validations[0].value, fakestore::Value::Text("REJECT"));
        }
    }
    // The engine must let go of the record before the set it came from is freed, or the reader
    // would be left pointing into freed memory.
    Access::SetCurrentRecord(nullptr);
    FreeCRTranDB(set);
}

}  // namespace
