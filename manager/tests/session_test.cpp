// The server connection against the sync server component (created by its
// ProgID from its own registration) with a scripted engine behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "dialogs.h"
#include "language.h"
#include "plat/root.h"
#include "session.h"
#include "support/fixture.h"

using namespace sorvana_test;
namespace script = plat::ui::script;

namespace {

// Checks CSyncSession against the real server component, from the first connection to the choice
// of a profile for a detected hand-held. Most tests seed the registry, open a session in a mode (1
// synchronise, 2 import, 3 export), act on it, and compare return codes, registry values and the
// calls the scripted engine recorded. What one session stored is usually checked by opening
// another. The Transfer fixture adds a complete run with scripted step dialogs, and AutoStart adds
// a probe program that logs its arguments.
TEST(Server, CreatedByProgIdFromItsRegistrationAndReleasedToZero) {
    SeedProduct();
    SeedCatalogue();
    {
        CSyncSession s;
        EXPECT_EQ(s.Start("EN"), kSessionNoComponent);  // nothing registered yet
        EXPECT_FALSE(s.IsStarted());
    }
    RegisterServer();
    EXPECT_NE(GetText("SOFTWARE\\Classes\\QuenSync.QuenSync.1\\CLSID", nullptr), "");
    {
        CSyncSession s;
        s.SetParentWindow(reinterpret_cast<win::HWND>(uintptr_t{0x1234}));  // kept until the start
        ASSERT_EQ(s.Start("EN"), kSessionOk);
        EXPECT_EQ(s.GetMajorVersion(), 1);
        EXPECT_EQ(s.GetMinorVersion(), 2);
        EXPECT_EQ(std::string(s.GetServerDisplayName()), "Sorvana 98");
        EXPECT_EQ(s.LoadTranslators(), 0);
        // Shows that the count really notices live objects; otherwise the check after the block
        // could pass without meaning anything.
        EXPECT_FALSE(AllServerObjectsReleased());
    }
    EXPECT_TRUE(AllServerObjectsReleased());
}

// The major version decides before the minor one: 2.0 is newer although its minor version is below
// 2, and 0.9 is not although 9 is above 2.
TEST(Server, NewerStepFormsFromVersionOnePointTwo) {
    struct Case {
        int major, minor;
        bool newer;
    } cases[] = {{1, 2, true}, {1, 5, true}, {2, 0, true}, {0, 9, false}, {1, 1, false}, {0, 2, false}};
    for (const Case& c : cases) EXPECT_EQ(UsesNewerStepForms(c.major, c.minor), c.newer) << c.major << "." << c.minor;
}

using Session = ServerTest;

// Gives each contract as anchor application id, ">", partner application id, in the order of the
// profile, so one comparison covers both the pairs and their order.
std::vector<std::string> Pairs(const CProfileRecord* p) {
    std::vector<std::string> out;
    for (int i = 0; i < p->m_Contracts.GetSize(); ++i) {
        const CContractRecord* c = p->m_Contracts.GetAt(i);
        out.push_back(std::to_string(c->m_pAnchorApp->m_nId) + ">" + std::to_string(c->m_pPartnerApp->m_nId));
    }
    return out;
}

TEST_F(Session, ProfilesCreatedRenamedAndDeletedWithContractsAndMappingFiles) {
    const std::string mapping = qs::test::MakeTempDir("mapping");
    // Only the first contract finds its mapping file. The name joins the anchor's type and
    // application type with the partner's: 1_1 and 10_1.
    std::ofstream(mapping + "/DM_1_1__10_1.dat") << "map";
    SetText(kServerKey, "MappingPath", plat::WindowsPath(mapping));

    CSyncSession& s = Open(1);
    // Saving remembers the profile under this type, which is where the name SyncDefault10 checked
    // below comes from.
    s.m_nPartnerType = 10;
    ASSERT_EQ(s.CreateProfile(1, 2, ""), 0);
    CProfileRecord* p = s.CurrentProfile();
    EXPECT_EQ(Pairs(p), (std::vector<std::string>{"11>21", "12>22", "13>23", "14>24"}));  // mail: device anchor
    EXPECT_EQ(std::string(p->m_strName).rfind("Synchronize Hand-held - PC Organiser (", 0), 0u) << p->m_strName;
    ASSERT_EQ(s.SaveNewProfile(p), 0);
    const int id = p->m_nId;
    ASSERT_GT(id, 0);

    const std::string profileKey = kServerProfiles + "\\" + std::to_string(id);
    EXPECT_EQ(GetText(profileKey, "Settings"), "1|1|2|0|8|4|2");
    std::string selection;
    for (int i = 0; i < 4; ++i) {
        const CContractRecord* c = p->m_Contracts.GetAt(i);
        EXPECT_TRUE(c->m_bSelected);
        // The stored selection is the entries of the selected contracts joined in contract order,
        // and a new profile has all four selected.
        selection += std::string(SelectionEntry(c->m_nId));
        // The other three contracts store an empty name, because MappingPath is set and their
        // files are not in that folder.
        EXPECT_EQ(GetText(ContractKey(id, c->m_nId), "MappingFile"), i == 0 ? "DM_1_1__10_1.dat" : "");
        // Schedule and to-do start with a date filter of this and the next two weeks.
        const std::string filters = std::string(kContractsKey) + "\\" + std::to_string(c->m_nId);
        EXPECT_EQ(RegKeyPresent(filters.c_str(), win::HKEY_LOCAL_MACHINE), i == 1 || i == 2 ? 1 : 0);
    }
    EXPECT_EQ(GetText(kProfilesKey, ("Selection" + std::to_string(id)).c_str()), selection);
    EXPECT_EQ(GetText(kTranslatorTypesKey, "SyncDefault10"), std::to_string(id));

    // The mapping file name: unchecked without MappingPath.
    EXPECT_STREQ(s.MappingFileName(1, 2, 10, 2), "");
    // Without a folder to look in, the name is returned although no such file exists; the same
    // call gave an empty string just before.
    RegRemoveValue(kServerKey, "MappingPath", win::HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(s.MappingFileName(1, 2, 10, 2), "DM_1_2__10_2.dat");

    EXPECT_EQ(s.RenameProfile(id, "Renamed"), 1);
    EXPECT_EQ(GetText(profileKey, "Name"), "Renamed");
    // The rename reaches the record in memory as well as the registry, so p need not be read
    // again.
    EXPECT_STREQ(p->m_strName, "Renamed");

    // A contract deleted, then added again.
    CContractRecord* mail = s.FindContractById(p->m_Contracts.GetAt(3)->m_nId);
    // The id is copied first, because DeleteContract takes the pointer by reference and sets it to
    // null.
    const int mailId = mail->m_nId;
    ASSERT_TRUE(s.DeleteContract(p, mail));
    EXPECT_EQ(mail, nullptr);
    EXPECT_FALSE(RegKeyPresent(ContractKey(id, mailId).c_str(), win::HKEY_LOCAL_MACHINE));
    CApplicationRecord* a = nullptr;
    CApplicationRecord* b = nullptr;
    s.FindApplication(1, 14, a);
    s.FindApplication(2, 24, b);
    // Pairs the same two applications as the deleted contract; the new contract goes to the end of
    // the list, so it is found at index 3 again.
    ASSERT_TRUE(s.AddContract(p, s.CreateContract(a, b)));
    EXPECT_EQ(p->m_Contracts.GetSize(), 4);
    EXPECT_TRUE(RegKeyPresent(ContractKey(id, p->m_Contracts.GetAt(3)->m_nId).c_str(), win::HKEY_LOCAL_MACHINE));

    // What was stored comes back in the next run, and only in its mode.
    EXPECT_EQ(Pairs(Open(1).Profiles().GetAt(0)), (std::vector<std::string>{"11>21", "12>22", "13>23", "14>24"}));
    EXPECT_EQ(Open(2).Profiles().GetSize(), 0);

    CSyncSession& again = Open(1);
    ASSERT_TRUE(again.SelectProfile(id));
    // Deleting the current profile also clears the selection, so CurrentProfile must be null
    // afterwards and not point to the removed record.
    EXPECT_EQ(again.DeleteProfile(id), 1);
    EXPECT_FALSE(RegKeyPresent(profileKey.c_str(), win::HKEY_LOCAL_MACHINE));
    EXPECT_EQ(again.Profiles().GetSize(), 0);
    EXPECT_EQ(again.CurrentProfile(), nullptr);
    EXPECT_EQ(again.RenameProfile(id, "Gone"), 0);  // the server's error, shown
    EXPECT_EQ(MessageBoxes().size(), 1u);
}

// Every icon the manager shows comes from its file, or else is the
// default icon: never nothing.
TEST_F(Session, IconsFallBackToTheDefaultIcon) {
    const std::string folder = qs::test::MakeTempDir("translators");
    std::filesystem::create_directories(folder + "/MSOl");
    // Only MSOl gets a file in the new folder, so the hand-held's icon file is missing there and
    // its translator must show the default icon.
    std::filesystem::copy_file(qs::test::BinDir() + "/icons/MSOl/MSOl.ico", folder + "/MSOl/MSOl.ico");
    SetText(kServerKey, "TranslatorsPath", plat::WindowsPath(folder));
    // The PC organiser's contacts name an icon file that is not there.
    SetText(TranslatorKey("MSOl") + "\\Applications\\Contacts", "IconFile", "Missing.ico");
    CSyncSession& s = Open(1);
    // Compares the pictures and not the handles, since two handles may show the same icon. A null
    // handle fails the test here and gives an empty picture.
    auto pixels = [](win::HICON icon) {
        plat::Image image;
        EXPECT_TRUE(icon && plat::GetIconImage(icon, &image));
        return image.rgba;
    };
    const auto fallback = pixels(s.LoadIconFile("", false)), fallbackSmall = pixels(s.LoadIconFile("", true));
    // Needed before the comparisons: two empty pictures would be equal and make the fallback
    // checks pass for nothing.
    ASSERT_FALSE(fallback.empty());
    EXPECT_NE(pixels(s.LoadTranslatorIcon(2)), fallback) << "its own file";
    EXPECT_EQ(pixels(s.LoadTranslatorIcon(1)), fallback) << "its file is missing";
    // The default icon stands in for a missing file only; an unknown translator id gives null.
    EXPECT_EQ(s.LoadTranslatorIcon(99), nullptr) << "no such translator";
    const CTranslatorRecord* pc = s.FindTranslatorById(2);
    ASSERT_NE(pc, nullptr);
    for (int i = 0; i < pc->m_Applications.GetSize(); ++i) {
        // The contacts' file is missing; the calendar names no file, and
        // the translator's folder is there.
        const CApplicationRecord* app = pc->m_Applications.GetAt(i);
        EXPECT_EQ(pixels(s.LoadIconFile(app->m_strIconFile, true)), fallbackSmall) << app->m_strName.GetString();
    }
}

TEST_F(Session, ProfilesAreReadWithTheirSelectionsAndUsableContractsOnly) {
    const int id = MakeProfile(1);
    CSyncSession& s = Open(1);
    ASSERT_EQ(s.Translators().GetSize(), 3);
    // The name is found regardless of case; the catalogue spells it TlvDask.
    const CTranslatorRecord* dask = s.FindTranslatorByName("tlvdask");
    ASSERT_NE(dask, nullptr);
    EXPECT_EQ(dask->m_Applications.GetSize(), 4);  // Notes does not take part
    EXPECT_TRUE(dask->m_bDevice);
    EXPECT_STREQ(dask->m_strIconFile, "TlvDask\\TlvDask.ico");
    EXPECT_TRUE(s.FindTranslatorById(2)->m_bHasSettings);
    // The search goes on after index, so -1 starts at the front. It stops at position 2, where
    // translator 3 stands, and a second call with that index finds no further one of type 11.
    int index = -1;
    EXPECT_EQ(s.FindNextTranslatorByType(11, index), s.FindTranslatorById(3));  // in the server's order
    EXPECT_EQ(index, 2);
    EXPECT_EQ(s.FindNextTranslatorByType(11, index), nullptr);

    // A remembered selection of the second contract only.
    const CProfileRecord* p = s.Profiles().GetAt(0);
    const int second = p->m_Contracts.GetAt(1)->m_nId;
    // Changes only the stored text; the effect shows in the profile read by the next session, not
    // in this one.
    s.StoreSelection(id, SelectionEntry(second));
    p = Open(1).Profiles().GetAt(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->m_Contracts.GetAt(i)->m_bSelected, i == 1) << i;
    // The command line's types win over it.
    p = Open(1, "|1|3|").Profiles().GetAt(0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->m_Contracts.GetAt(i)->m_bSelected, i == 0 || i == 2) << i;

    // A contract that names an application that does not take part drops
    // the whole profile; one that is not usable is passed over.
    SetNumber(ContractKey(id, second), "State", 0);
    EXPECT_EQ(Open(1).Profiles().GetAt(0)->m_Contracts.GetSize(), 3);
    // Makes the contract usable again, so that the next check fails on the application id alone.
    SetNumber(ContractKey(id, second), "State", 1);
    SetNumber(ContractKey(id, second), "AnchorApplicationId", 15);
    EXPECT_EQ(Open(1).Profiles().GetSize(), 0);
}

// The first two profiles pair the hand-held with translator 2 of type 10, the third pairs it with
// translator 3 of type 11. An id remembered for type 10 therefore counts only if it names one of
// the first two.
TEST_F(Session, DefaultProfileFollowsTheRememberedIdOnlyForItsPair) {
    const int first = MakeProfile(1);
    const int second = MakeProfile(1);
    const int mail = MakeProfile(1, 1, 3);
    CSyncSession& s = Open(1);
    SetText(kTranslatorTypesKey, "SyncDefault10", std::to_string(first));
    ASSERT_EQ(s.SelectDefaultProfile(1, 10), 1);
    EXPECT_EQ(s.CurrentProfile()->m_nId, first);
    SetText(kTranslatorTypesKey, "SyncDefault10", std::to_string(second));
    s.SelectDefaultProfile(1, 10);
    EXPECT_EQ(s.CurrentProfile()->m_nId, second);
    SetText(kTranslatorTypesKey, "SyncDefault10", std::to_string(mail));  // another partner type
    s.SelectDefaultProfile(1, 10);
    // The remembered id belongs to another pair, so it is ignored and the first profile that fits
    // is taken.
    EXPECT_EQ(s.CurrentProfile()->m_nId, first);
    EXPECT_EQ(s.SelectDefaultProfile(2, 10), 0);
    // A failed choice leaves no profile selected; the one chosen before does not stay current.
    EXPECT_EQ(s.CurrentProfile(), nullptr);
    // Import remembers under the export name.
    CSyncSession& import = Open(2);
    import.m_nPartnerType = 10;
    import.StoreDefaultProfile(77);
    EXPECT_EQ(GetText(kTranslatorTypesKey, "ExportDefault10"), "77");
}

// An exact type is preferred and each such partner is used once, while a catch-all application
// (type 999) may be paired repeatedly. With anchors 1, 2, 3 and partners 1, 3, 999, type 2 falls
// to the catch-all at index 2 and type 3 still gets its own partner at index 1. Mail, type 20, is
// paired in a synchronisation only when the anchor is a device; an import has no such condition.
TEST_F(Session, PairingOfApplications) {
    struct Case {
        const char* name;
        int mode;
        bool deviceAnchor;
        std::vector<int> anchorTypes, partnerTypes;
        std::vector<std::string> pairs;  // anchor type>partner application index
    } cases[] = {
        {"types 1 2 3 with 1 3", 1, true, {1, 2, 3}, {1, 3}, {"1>0", "3>1"}},
        {"catch-all partner", 1, true, {1, 2, 3}, {1, 3, 999}, {"1>0", "2>2", "3>1"}},
        {"two of a type, one partner", 1, true, {1, 1}, {1}, {"1>0"}},
        {"two of a type, two partners", 1, true, {1, 1}, {1, 1}, {"1>0", "1>1"}},
        {"catch-all pairs twice", 1, true, {1, 2}, {999}, {"1>0", "2>0"}},
        {"catch-all anchor", 1, true, {999}, {1, 2}, {"999>0", "999>1"}},
        {"mail with a PC anchor", 1, false, {20, 1}, {20, 1}, {"1>1"}},
        {"mail with a device anchor", 1, true, {20, 1}, {20, 1}, {"20>0", "1>1"}},
        {"mail in an import", 2, false, {20}, {20}, {"20>0"}},
        {"nothing to pair", 1, true, {2}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No server is started: pairing needs only the mode and the translator records built here.
        CSyncSession s;
        s.SetMode(c.mode);
        auto* a = new CTranslatorRecord;
        a->m_nId = 1;
        a->m_bDevice = c.deviceAnchor;
        auto* p = new CTranslatorRecord;
        p->m_nId = 2;
        // The ids run on over both translators, so no two applications of a case share one.
        int appId = 100;
        for (auto [t, types] : {std::pair{a, &c.anchorTypes}, std::pair{p, &c.partnerTypes}}) {
            for (int type : *types) {
                auto* app = new CApplicationRecord;
                app->m_pTranslator = t;
                app->m_nType = type;
                app->m_nId = appId++;
                t->m_Applications.Add(app);
            }
            s.Translators().Add(t);
        }
        const int rc = s.CreateProfile(1, 2, "x");
        // CreateProfile returns 1 when not a single pair was found, and then sets the error text
        // instead of a current profile.
        EXPECT_EQ(rc, c.pairs.empty() ? 1 : 0);
        if (rc != 0) {
            EXPECT_STREQ(s.GetLastErrorText(), LanguageString(174));
            EXPECT_EQ(s.CurrentProfile(), nullptr);
            continue;
        }
        std::vector<std::string> pairs;
        const CProfileRecord* profile = s.CurrentProfile();
        for (int i = 0; i < profile->m_Contracts.GetSize(); ++i) {
            const CContractRecord* k = profile->m_Contracts.GetAt(i);
            // The partner is found by its address and not by its type, since a case may hold two
            // of the same type. The search has no other end, so it relies on the partner
            // application belonging to p.
            int index = 0;
            while (p->m_Applications.GetAt(index) != k->m_pPartnerApp) ++index;
            pairs.push_back(std::to_string(k->m_pAnchorApp->m_nType) + ">" + std::to_string(index));
        }
        EXPECT_EQ(pairs, c.pairs);
    }
}

TEST_F(Session, NamesAndCandidates) {
    CSyncSession& s = Open(2);
    ASSERT_TRUE(TheLanguageModule().Load("qslProbe", "", "EN", "EN", true));  // no text 185
    EXPECT_EQ(std::string(s.DefaultProfileName(1, 2)).rfind("Import Hand-held - PC Organiser (", 0), 0u);
    s.SetMode(3);
    // A partner id that is not in the catalogue is left out of the name, where the import above
    // had "Hand-held - PC Organiser".
    EXPECT_EQ(std::string(s.DefaultProfileName(1, 99)).rfind("Out Hand-held (", 0), 0u);

    // A limit of 0 admits everything, and a type limit and an id limit must both hold: in the last
    // case translator 3 has the right id but type 11 instead of 10, so it is refused. The device
    // flag restricts only the anchor, which is why translator 2 drops out in the first case.
    struct Case {
        bool deviceAnchor;
        int anchorType, anchorId, partnerType, partnerId;
        bool dask, msol, msoeAsPartner;
    } cases[] = {
        {true, 0, 0, 0, 0, true, false, true},
        {false, 0, 0, 0, 0, true, true, true},
        {false, 10, 0, 11, 0, false, true, true},
        {false, 0, 2, 0, 2, false, true, false},
        {false, 0, 0, 10, 3, true, true, false},
    };
    for (const Case& c : cases) {
        s.m_bDeviceAnchor = c.deviceAnchor;
        s.m_nAnchorTypeLimit = c.anchorType;
        s.m_nAnchorIdLimit = c.anchorId;
        s.m_nPartnerTypeLimit = c.partnerType;
        s.m_nPartnerIdLimit = c.partnerId;
        EXPECT_EQ(s.IsAnchorCandidate(1), c.dask);
        EXPECT_EQ(s.IsAnchorCandidate(2), c.msol);
        EXPECT_EQ(s.IsPartnerCandidate(3), c.msoeAsPartner);
        // An id that is not in the catalogue is refused under every combination of limits.
        EXPECT_FALSE(s.IsAnchorCandidate(9));
        EXPECT_FALSE(s.IsPartnerCandidate(9));
    }
}

TEST_F(Session, MachineIdCheck) {
    const int id = MakeProfile(1);
    const std::string value = "MachineID" + std::to_string(id);
    // Opens a new session for every check, so each one compares the engine's id with what the
    // registry holds. The calls are cleared last, so that Dialogs and MessageBoxes show only what
    // CheckMachineId itself brought up.
    auto check = [&](int button, bool doNotShowProfiles = false) {
        CSyncSession& s = Open(1);
        s.m_bDoNotShowProfiles = doNotShowProfiles;
        EXPECT_TRUE(s.SelectProfile(id));
        // The dialog number 0 lets one script answer both 154 and 157, the dialog that appears
        // when profiles are not to be shown.
        if (button) script::PressInDialog(0, button);
        plat::ui::ClearCalls();
        return s.CheckMachineId();
    };
    EXPECT_EQ(check(0), kSessionOk);  // first use: stored silently
    EXPECT_EQ(GetText(kProfilesKey, value.c_str()), "DEVICE-1");
    EXPECT_TRUE(Dialogs().empty());
    // The comparison ignores case, so this id still matches the stored DEVICE-1.
    engine.machineId = "device-1";
    EXPECT_EQ(check(0), kSessionOk);
    EXPECT_TRUE(Dialogs().empty());

    engine.machineId = "DEVICE-2";
    EXPECT_EQ(check(win::IDCANCEL), kSessionCancelled);
    EXPECT_EQ(Dialogs(), std::vector<int>{154});
    EXPECT_EQ(check(kResultCreateProfile), kSessionNewProfile);
    // Neither the cancel nor the wish for a new profile overwrites the stored id, so the next
    // check asks again.
    EXPECT_EQ(GetText(kProfilesKey, value.c_str()), "DEVICE-1");
    EXPECT_EQ(check(win::IDCANCEL, true), kSessionCancelled);
    EXPECT_EQ(Dialogs(), std::vector<int>{157});

    // Force full sync asks once more, then marks every contract.
    script::AnswerMessageBox(win::IDYES);
    engine.calls.clear();
    EXPECT_EQ(check(kResultForceFullSync), kSessionOk);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{std::string(LanguageString(169)), win::MB_YESNO}}));
    // Only after the confirmed full synchronisation does the new device take over the profile.
    EXPECT_EQ(GetText(kProfilesKey, value.c_str()), "DEVICE-2");
    // Selects all four contracts, so that the count below does not depend on the stored selection.
    for (int i = 0; i < 4; ++i) session->CurrentProfile()->m_Contracts.GetAt(i)->m_bSelected = 1;
    script::AnswerMessageBox(win::IDOK);
    ASSERT_EQ(session->Synchronize(), kSessionOk);
    int full = 0;
    for (const auto& pair : engine.pairs) full += pair.fullSync;
    // The engine records a pair for each Prepare, Apply and Finish, so four contracts give 12
    // marks; a step that missed the mark would lower the sum.
    EXPECT_EQ(full, 4 * 3);  // every step of every contract sees the mark

    // A query that fails silently cancels; any other failure fails.
    engine.failures["MachineId"] = {quensync::MakeError(1000), ""};
    EXPECT_EQ(check(0), kSessionCancelled);
    engine.failures["MachineId"] = {quensync::MakeError(5), "no link"};
    EXPECT_EQ(check(0), kSessionFailed);
    EXPECT_STREQ(session->GetLastErrorText(), "no link");
    // The session gives back the plain number that was passed to MakeError, not the packed error
    // value.
    EXPECT_EQ(session->GetLastErrorCode(), 5);
}

// Runs one transfer of the profile over a fresh connection.
struct RunResult {
    // The calls are copied, so a result stays valid when the next run empties the engine's list.
    int result;
    std::vector<std::string> calls;
    std::vector<int> dialogs;
};

class Transfer : public Session {
protected:
    // Opens a session in the given mode, selects the profile and runs it, through ApplySettings
    // for a settings run and Transfer otherwise. setUp comes after the selection, because it
    // changes the contracts and settings of the current profile, and before the start, so that the
    // run sees the changes.
    RunResult Run(int mode, const std::function<void(CSyncSession&)>& setUp = {}, bool settingsRun = false) {
        // The user goes on in every step dialog unless a test presses otherwise.
        for (int dialog : {2001, 2002, 2003}) script::OnDialog(dialog, [](plat::ui::Dialog& d) { d.Click(win::IDOK); });
        engine.calls.clear();
        engine.pairs.clear();
        CSyncSession& s = Open(mode);
        EXPECT_TRUE(s.SelectProfile(profile));
        s.SetSettingsRun(settingsRun);
        if (setUp) setUp(s);
        // Calls made while opening and setting up are dropped, so the dialogs returned belong to
        // the run alone.
        plat::ui::ClearCalls();
        const int rc = settingsRun ? s.ApplySettings() : s.Transfer();
        return {rc, engine.calls, Dialogs()};
    }
    // Every test has to set this before Run, which expects the selection of the profile to
    // succeed.
    int profile = 0;
};

TEST_F(Transfer, SynchronisationSteps) {
    profile = MakeProfile(1);
    int c1 = 0, c2 = 0;
    {
        CSyncSession& s = Open(1);
        s.SelectProfile(profile);
        c1 = s.GetContract(0)->m_nId;
        c2 = s.GetContract(1)->m_nId;
        // Keeps just the first two contracts selected in the registry; each later Run reads this
        // selection again in its own session.
        s.StoreSelection(profile, SelectionEntry(c1) + SelectionEntry(c2));
    }
    const std::string a = std::to_string(c1), b = std::to_string(c2);
    // The flags script what the engine reports back for each contract. Together with those for
    // Apply they bring up all three step dialogs in the first run.
    engine.prepareFlags = {{c1, 2 | 4}, {c2, 0}};
    engine.applyFlags = {{c2, 1}};

    RunResult r = Run(1);
    EXPECT_EQ(r.result, kSessionOk);
    // The steps go over all contracts in turn: both are prepared before the first is applied, and
    // both applied before the first is finished.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"Begin 1", "Prepare " + a + " 2/8/4", "Prepare " + b + " 2/8/4",
                                                 "Apply " + a, "Apply " + b, "Finish " + a, "Finish " + b, "End saved"}));
    EXPECT_EQ(r.dialogs, (std::vector<int>{2001, 2002, 2003}));

    // Automatic resolution and no deletion confirmation: no dialog but results.
    SetNumber(kPreferencesKey, "DeleteConfirmation", 0);
    r = Run(1, [](CSyncSession& s) { s.CurrentProfile()->m_Settings.SetAutomatic(1); });
    EXPECT_EQ(r.dialogs, std::vector<int>{2003});
    // The settings are stored with the run: the next run asks the user again.
    const auto manual = [](CSyncSession& s) { s.CurrentProfile()->m_Settings.SetAutomatic(0); };
    SetNumber(kPreferencesKey, "ConflictResolutionAutomaticOnly", 1);
    SetNumber(kPreferencesKey, "DeleteConfirmation", 1);
    // Needs the manual setting, because the run before stored the automatic one. Dialog 2001 still
    // stays away, now because of the preference, while 2002 is back with the deletion
    // confirmation.
    r = Run(1, manual);
    EXPECT_EQ(r.dialogs, (std::vector<int>{2002, 2003}));
    RegRemoveValue(kPreferencesKey, "ConflictResolutionAutomaticOnly", win::HKEY_LOCAL_MACHINE);

    // A cancel ends the steps without finishing.
    for (int dialog : {2001, 2002, 2003}) {
        // Each of the three dialogs has to come up for its cancel to count; 2001 does so because
        // the previous run stored manual resolution and the preference was removed again.
        script::PressInDialog(dialog, win::IDCANCEL);
        r = Run(1);
        EXPECT_EQ(r.result, kSessionCancelled) << dialog;
        // Even a cancel in 2003, after the changes were applied, ends the run as dropped and
        // without a Finish.
        EXPECT_EQ(r.calls.back(), "End dropped") << dialog;
        for (const auto& call : r.calls) EXPECT_EQ(call.rfind("Finish", 0), std::string::npos) << dialog;
        script::Reset();
    }

    // Full synchronisation for the named types only; the actions in order.
    r = Run(1, [](CSyncSession& s) {
        // Only the second contract has type 2, so "full" stands in its Prepare call alone. The 64
        // set for both modified shows as the first of the three actions in both calls.
        s.SetFullSyncTypes("|2|");
        s.CurrentProfile()->m_Settings.SetBothModified(64);
    });
    EXPECT_EQ(r.calls[1], "Prepare " + a + " 64/8/4");
    EXPECT_EQ(r.calls[2], "Prepare " + b + " full 64/8/4");

    // A failing step ends the run with the server's text.
    engine.failures["Apply"] = {quensync::MakeError(7), "disk full"};
    r = Run(1);
    EXPECT_EQ(r.result, kSessionFailed);
    EXPECT_STREQ(session->GetLastErrorText(), "disk full");
    engine.failures.clear();

    // Nothing selected: no contract step, done.
    r = Run(1, [](CSyncSession& s) {
        // The marks are cleared on the contracts in memory, after the stored selection was read;
        // the run then makes no engine call at all, not even Begin.
        for (int i = 0; i < 4; ++i) s.GetContract(i)->m_bSelected = 0;
    });
    EXPECT_EQ(r.result, kSessionOk);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.dialogs.empty());

    // The settings run hands over actions and contracts only.
    plat::ui::ClearCalls();
    r = Run(1, {}, true);
    EXPECT_EQ(r.result, kSessionOk);
    EXPECT_TRUE(r.calls.empty());
    // The settings run also puts up no modeless dialog; the calls looked at are those since Run
    // cleared them.
    for (const auto& call : plat::ui::Calls()) EXPECT_NE(call.kind, plat::ui::CallKind::ModelessDialog);
}

TEST_F(Transfer, OneWayRunsAndTheirFilters) {
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        profile = MakeProfile(mode);
        int schedule = 0, contacts = 0;
        {
            CSyncSession& s = Open(mode);
            s.SelectProfile(profile);
            contacts = s.GetContract(0)->m_nId;
            schedule = s.GetContract(1)->m_nId;
            s.StoreSelection(profile, SelectionEntry(contacts) + SelectionEntry(schedule));
        }
        engine.transferFlags = {{schedule, 1}};
        // The engine's direction number: 0 for the import, 1 for the export.
        const int direction = mode == 2 ? 0 : 1;
        const std::string d = std::to_string(direction);
        RunResult r = Run(mode, [&](CSyncSession& s) {
            s.SetOverwrite(1);
            // A date filter on the schedule's filtered side: the hand-held in
            // an import, the PC in an export.
            CFilterSet& f = s.FindContractById(schedule)->m_Filters;
            f.SetEnabled(kDateFilter, 1);
            f.SetFilterId(kDateFilter, mode == 2 ? "Date" : "Start");
        });
        EXPECT_EQ(r.result, kSessionOk);
        // As in a synchronisation, the steps go over all contracts: both transfers come before the
        // first EndTransfer.
        EXPECT_EQ(r.calls, (std::vector<std::string>{
                               "Begin " + std::to_string(mode), "Transfer " + std::to_string(contacts) + " " + d + " overwrite 2",
                               "Transfer " + std::to_string(schedule) + " " + d + " overwrite 2",
                               "EndTransfer " + std::to_string(contacts) + " " + d,
                               "EndTransfer " + std::to_string(schedule) + " " + d, "End saved"}));
        EXPECT_EQ(r.dialogs, std::vector<int>{2003});
        // The contracts are transferred in order, so the second recorded pair is the schedule's
        // Transfer.
        const quensync::Pair& pair = engine.pairs[1];
        // The filter belongs on the side the data comes from: the anchor's in the import, the
        // partner's in the export. The other side must stay without one.
        const quensync::Filters& filtered = mode == 2 ? pair.anchorFilters : pair.partnerFilters;
        ASSERT_EQ(filtered.date.size(), 1u);
        EXPECT_EQ(filtered.date[0].fieldId, mode == 2 ? "Date" : "Start");
        EXPECT_TRUE((mode == 2 ? pair.partnerFilters : pair.anchorFilters).Empty());

        // Cancelling the results: no end of the transfers.
        script::PressInDialog(2003, win::IDCANCEL);
        r = Run(mode);
        EXPECT_EQ(r.result, kSessionCancelled);
        // Removes the scripted cancel, which would otherwise also end the first run of the next
        // mode.
        script::Reset();
    }
}

TEST_F(Transfer, FiltersTheApplicationCannotTake) {
    profile = MakeProfile(1);
    int contacts = 0;
    {
        CSyncSession& s = Open(1);
        s.SelectProfile(profile);
        contacts = s.GetContract(0)->m_nId;
        s.StoreSelection(profile, SelectionEntry(contacts));
    }
    // Makes a setUp function for Run. The inner lambda copies what it uses, because kind and field
    // are parameters of the outer one and are gone by the time Run calls it.
    auto withFilter = [&](int kind, const char* field) {
        return [=](CSyncSession& s) {
            CFilterSet& f = s.FindContractById(contacts)->m_Filters;
            f.SetEnabled(kind, 1);
            f.SetFilterId(kind, field);
        };
    };
    EXPECT_EQ(Run(1, withFilter(kDateFilter, "Nowhere")).result, kSessionOk);  // passed over
    EXPECT_EQ(Run(1, withFilter(kBoolFilter, "Nowhere")).result, kSessionOk);
    // Unlike a date or yes/no filter, a text filter on an unknown field stops the run, and it does
    // so before the first engine call.
    RunResult r = Run(1, withFilter(kTextFilter, "Nowhere"));
    EXPECT_EQ(r.result, kSessionFailed);
    EXPECT_EQ(session->GetLastErrorCode(), quensync::kErrorNotApplicable);
    EXPECT_TRUE(r.calls.empty());

    r = Run(1, [&](CSyncSession& s) {
        // The field is one the application has, so the same kind of filter is now accepted and
        // reaches the partner's side together with its text.
        withFilter(kTextFilter, "Category")(s);
        s.FindContractById(contacts)->m_Filters.SetTextFilterData("Work");
    });
    EXPECT_EQ(r.result, kSessionOk);
    ASSERT_FALSE(engine.pairs.empty());
    ASSERT_EQ(engine.pairs[0].partnerFilters.text.size(), 1u);
    EXPECT_EQ(engine.pairs[0].partnerFilters.text[0].text, "Work");
    // The filters applied are kept for the contract.
    EXPECT_EQ(GetText(std::string(kContractsKey) + "\\" + std::to_string(contacts), "TextFilterData"), "Work");
}

class AutoStart : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        log = plat::SuiteRoot() + "/autodetect.log";
        // An earlier test may have left lines in the file, and Started counts every line.
        std::remove(log.c_str());
    }
    void Program(const char* translator) {
        SetText(TranslatorKey(translator), "AutoDetectEXE", plat::WindowsPath(qs::test::BinDir() + "/AutoDetectProbe"));
    }
    // The arguments the auto-detect program was started with, once it wrote `count`.
    std::string Started(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    std::string log;
};

TEST_F(AutoStart, SwitchingAutomaticSynchronisation) {
    CSyncSession& s = Open(1);
    // Without a program: success, nothing changes.
    EXPECT_TRUE(s.SetAutoDetect("TlvDask", 5, true));
    EXPECT_FALSE(HasValue(kAutoDetectKey, "TlvDask"));
    bool enabled = true;
    // Without an AutoDetect value the state is unknown, which the return value tells; the state
    // itself comes back through the second argument.
    EXPECT_FALSE(s.IsAutoDetectEnabled("TlvDask", enabled));

    Program("TlvDask");
    // Switching on records the profile and starts the program with E; switching off records 0 and
    // starts it with D.
    EXPECT_TRUE(s.SetAutoDetect("TlvDask", 5, true));
    EXPECT_EQ(s.GetAutoDetectProfile("TlvDask"), 5);
    EXPECT_TRUE(s.SetAutoDetect("TlvDask", 5, false));
    EXPECT_EQ(s.GetAutoDetectProfile("TlvDask"), 0);
    const std::string started = Started(2);  // two programs: either may write first
    EXPECT_TRUE(started == "E\nD\n" || started == "D\nE\n") << started;
    SetText(TranslatorKey("TlvDask"), "AutoDetect", "1");
    EXPECT_TRUE(s.IsAutoDetectEnabled("TlvDask", enabled));
    EXPECT_TRUE(enabled);

    // A program that cannot start: the value stays.
    SetNumber(kAutoDetectKey, "TlvDask", 9);
    SetText(TranslatorKey("TlvDask"), "AutoDetectEXE", "C:\\missing\\VAuDtect.exe");
    // The failed start leaves the recorded profile 9 as it was, although the call asked for 0, so
    // registry and program do not disagree.
    EXPECT_FALSE(s.SetAutoDetect("TlvDask", 0, false));
    EXPECT_EQ(s.GetAutoDetectProfile("TlvDask"), 9);
}

// The hand-held can pair with translators 2 and 3, so the user is asked in dialog 158 unless
// something settles the choice. An existing profile with translator 3 alone does that, and so does
// a forced anchor, which makes the detected translator 2 the partner. A forced anchor equal to the
// detected one, whatever its case, changes nothing and the question comes up as usual.
TEST_F(AutoStart, ChoosingTheProfileOfADetectedHandheld) {
    struct Case {
        const char* name;
        const char* forcedAnchor;
        const char* detected;
        bool noProfile;
        int dialogAnswer;  // 0: no dialog expected
        bool existingMailProfile;
        bool result;
        int message;  // 0: none
        int partnerId;
    } cases[] = {
        {"two PC candidates: asked", "", "TlvDask", true, win::IDOK, false, true, 0, 3},
        {"asked and cancelled", "", "TlvDask", true, win::IDCANCEL, false, false, 183, 0},
        {"exactly one with a profile", "", "TlvDask", true, 0, true, true, 0, 3},
        {"recorded profile gone", "", "TlvDask", false, 0, false, false, 180, 0},
        {"unknown translator", "", "Nobody", true, 0, false, false, 181, 0},
        {"forced anchor missing", "Nobody", "MSOl", true, 0, false, false, 181, 0},
        {"forced anchor pairs with the detected", "TlvDask", "MSOl", true, 0, false, true, 0, 2},
        {"forced anchor equal to the detected", "tlvdask", "TlvDask", true, win::IDOK, false, true, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Profiles and remembered ids of the previous case would count as existing ones and could
        // decide the choice without the dialog.
        DeleteTree(kServerProfiles);
        DeleteTree(kTranslatorTypesKey);
        CreateKey(kTranslatorTypesKey);
        if (c.existingMailProfile) MakeProfile(1, 1, 3);
        SetText(kPreferencesKey, "ForcedAnchor", c.forcedAnchor);
        CSyncSession& s = Open(1);
        if (c.dialogAnswer) script::PressInDialog(158, c.dialogAnswer);
        plat::ui::ClearCalls();
        EXPECT_EQ(s.ChooseAutoDetectProfile(c.detected, c.noProfile), c.result);
        EXPECT_EQ(Dialogs(), c.dialogAnswer ? std::vector<int>{158} : std::vector<int>{});
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), c.message ? 1u : 0u);
        if (c.message) {
            // The message has to name the translator concerned: the unknown name for 181, the
            // hand-held's display name for the others.
            EXPECT_NE(boxes[0].text.find(c.message == 181 ? "Nobody" : "Hand-held"), std::string::npos);
        }
        if (c.result) {
            ASSERT_NE(s.CurrentProfile(), nullptr);
            EXPECT_EQ(s.CurrentProfile()->m_pPartner->m_nId, c.partnerId);
            // The choice also becomes the session's partner limit, so later offers keep to the
            // same translator.
            EXPECT_EQ(s.m_nPartnerIdLimit, c.partnerId);
        }
        script::Reset();
    }
}

}  // namespace
