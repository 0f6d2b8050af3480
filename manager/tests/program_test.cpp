// The manager's whole flow in this process (headless UI, the sync server
// with a scripted engine), and the single instance across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "app.h"
#include "language.h"
#include "plat/root.h"
#include "support/fixture.h"
#include "win/handle.h"
#include "win/sync.h"
#include "win/window.h"

using namespace sorvana_test;
namespace script = plat::ui::script;

namespace {


// Drives CSyncManagerApp through whole runs in this process and checks the outcome from outside:
// the run result, the message boxes, the dialogs, the registry and the steps the scripted engine
// recorded. SetUp gives the tests a seeded registry, a registered server and the engine; Start
// then replaces the app and runs one command line. TearDown destroys the app before it takes the
// engine away, because app is declared before engine and would otherwise outlive it. Only then can
// it check that every server object is released and no marker window is left.
class Program : public testing::Test {
protected:
    void SetUp() override {
        plat::ui::SelectBackend("headless");
        script::Reset();
        SeedProduct();
        SeedCatalogue();
        DeleteTree(kServerProfiles);
        DeleteTree(kTranslatorTypesKey);
        DeleteTree(kAutoDetectKey);
        CreateKey(kTranslatorTypesKey);
        CreateKey(kAutoDetectKey);
        log = qs::test::MakeTempDir("log") + "/server.log";
        SetText(kServerKey, "LogFile", log);
        RegisterServer();
        UseEngine(&engine);
    }
    void TearDown() override {
        app.reset();
        UseEngine(nullptr);
        EXPECT_TRUE(AllServerObjectsReleased());
        EXPECT_EQ(win::FindWindow(kMarkerClass, nullptr), nullptr);
        script::Reset();
    }

    // Each start expects FALSE from InitInstance whatever became of the run; the outcome is read
    // from LastRunResult. The engine's scripted failures are not cleared here, so they hold over
    // several starts until a test clears them.
    void Start(const char* line) {
        // The old app must go first: assigning the new one directly would construct it while the
        // old one still lives.
        app.reset();
        engine.calls.clear();
        app = std::make_unique<CSyncManagerApp>();
        plat::ui::ClearCalls();
        EXPECT_EQ(app->InitInstance(line), win::FALSE);
    }

    static Box Text(int id, win::UINT style = win::MB_OK) { return {std::string(LanguageString(id)), style}; }

    // Reads the whole file at each call; a log that was not written gives an empty string, so the
    // search in it fails and prints nothing.
    std::string Log() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<CSyncManagerApp> app;
    ScriptedEngine engine;
    std::string log;
};

TEST_F(Program, NoWizardRunThroughTheServerToItsResultMessage) {
    const char* line = "/s /an TlvDask /pn MSOl /n";
    Start(line);
    EXPECT_EQ(app->LastRunResult(), kSessionOk);
    EXPECT_TRUE(MessageBoxes().empty());  // an unattended success is silent
    ASSERT_FALSE(engine.calls.empty());
    // The machine id is asked for before the run begins, so "Begin 1" is the second call and not
    // the first.
    EXPECT_EQ(engine.calls.front(), "MachineId");
    EXPECT_EQ(engine.calls[1], "Begin 1");
    EXPECT_EQ(engine.calls.back(), "End saved");
    // One Finish for each of the profile's four contracts; the prefix test leaves out the contract
    // id that follows the word.
    EXPECT_EQ(std::count_if(engine.calls.begin(), engine.calls.end(),
                            [](const std::string& c) { return c.rfind("Finish", 0) == 0; }),
              4);
    EXPECT_NE(Log().find("***** Sorvana 98 *** Identification Start\nVersion 0.0.0\n***** Sorvana 98 *** "
                         "Identification End\n***** Sorvana 98 * Commandline :/s /an TlvDask /pn MSOl /n\n"),
              std::string::npos)
        << Log();

    // The profile made by the first run is the one the next runs take.
    const std::string profile = GetText(kTranslatorTypesKey, "SyncDefault10");

    // Even an unattended run reports a failure: first the engine's own text with the stop icon,
    // then the manager's message 154.
    engine.failures["Apply"] = {quensync::MakeError(7), "The PC calendar is locked."};
    Start(line);
    EXPECT_EQ(app->LastRunResult(), kSessionFailed);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"The PC calendar is locked.", win::MB_ICONSTOP}, Text(154)}));

    // The silent error code suppresses both boxes, the engine's text and message 154, yet the run
    // still counts as failed.
    engine.failures["Apply"] = {quensync::MakeError(quensync::kErrorSilent), "not shown"};
    Start(line);
    EXPECT_EQ(app->LastRunResult(), kSessionFailed);
    EXPECT_TRUE(MessageBoxes().empty());
    engine.failures.clear();
    // Neither failed run replaced the remembered profile with a new one.
    EXPECT_EQ(GetText(kTranslatorTypesKey, "SyncDefault10"), profile);

    // Without NoWizard the user starts the run from the main dialog and
    // hears of its success.
    script::OnDialog(102, [](plat::ui::Dialog& d) { d.Click(win::IDOK); });
    Start("/s /an TlvDask /pn MSOl");
    EXPECT_EQ(app->LastRunResult(), kSessionOk);
    EXPECT_EQ(MessageBoxes(), std::vector<Box>{Text(151, win::MB_ICONINFORMATION)});
    Start("/e /an TlvDask /pt 10");
    EXPECT_EQ(MessageBoxes(), std::vector<Box>{Text(153, win::MB_ICONINFORMATION)});

    // A settings run is silent and runs no engine step.
    Start("/s /an TlvDask /pn MSOl /set");
    EXPECT_EQ(app->LastRunResult(), kSessionOk);
    EXPECT_TRUE(MessageBoxes().empty());
    // Start empties the list before the run, so an empty list here means that not even the machine
    // id was asked for.
    EXPECT_TRUE(engine.calls.empty());
}

// Two translators whose applications cannot be paired give no profile:
// the program says why and ends, with or without the main dialog, and
// never shows an empty message.
TEST_F(Program, NothingToPairSaysSoAndEnds) {
    std::vector<Translator> catalogue = DefaultCatalogue();
    // Album's one application has type 30, which no application of the hand-held matches, so the
    // choice of translators succeeds and only the pairing fails.
    catalogue.push_back({"Album", 4, 12, 0x4, "Photo Album", {{"Photos", 41, 30, kTakesPart, "Photos"}}});
    SeedCatalogue(catalogue);
    bool mainDialog = false;
    script::OnDialog(102, [&](plat::ui::Dialog& d) {
        mainDialog = true;
        d.Click(win::IDOK);
    });
    for (const char* line : {"/s /an TlvDask /pn Album /n", "/s /an TlvDask /pn Album"}) {
        SCOPED_TRACE(line);
        Start(line);
        EXPECT_EQ(MessageBoxes(), std::vector<Box>{Text(174)});
        EXPECT_FALSE(mainDialog);
        // The result is -1 when no run came about, which keeps this case apart from a run that
        // failed.
        EXPECT_EQ(app->LastRunResult(), -1);
    }
}

// A side named by its type limits the choice to that type, not to the
// first translator of it; a side named by name limits it to that one.
TEST_F(Program, TranslatorsNamedByTypeOrByNameLimitTheChoice) {
    std::vector<Translator> catalogue = DefaultCatalogue();
    catalogue.push_back({"Agenda", 4, 10, 0x4, "PC Agenda", {{"Contacts", 41, 1, kTakesPart, "Contacts"}}});
    SeedCatalogue(catalogue);
    struct Case {
        const char* line;
        int partnerTypeLimit, partnerIdLimit;
        std::vector<int> partners;  // translators the new-profile choice offers
    } cases[] = {
        {"/s /an TlvDask /pt 10", 10, 0, {2, 4}},
        {"/s /an TlvDask /pn Agenda", 0, 4, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Start is not used here, because the hook below has to be set between the construction of
        // the app and InitInstance.
        app = std::make_unique<CSyncManagerApp>();
        std::vector<int> partners;
        // Both begin at -1, since 0 is an expected value meaning no limit; a hook that is never
        // called therefore fails the test.
        int typeLimit = -1, idLimit = -1;
        // Stands in for the main dialog and looks at the session as the dialog would get it. With
        // /pt 10 the translators 2 and 4 both have the type and are both offered; with /pn Agenda
        // only 4 is. IDCANCEL then ends the start without a run.
        app->m_runMainDialog = [&](CSyncSession& s, win::HWND) {
            typeLimit = s.m_nPartnerTypeLimit;
            idLimit = s.m_nPartnerIdLimit;
            for (int i = 0; i < s.Translators().GetSize(); ++i) {
                const int id = s.Translators().GetAt(i)->m_nId;
                if (s.IsPartnerCandidate(id)) partners.push_back(id);
            }
            return win::IDCANCEL;
        };
        app->InitInstance(c.line);
        EXPECT_EQ(typeLimit, c.partnerTypeLimit);
        EXPECT_EQ(idLimit, c.partnerIdLimit);
        EXPECT_EQ(partners, c.partners);
    }
}

TEST_F(Program, RefusedStartsAndTheirMessages) {
    struct Case {
        const char* line;
        Box box;
    } cases[] = {
        {"", {"Invalid commandline", win::MB_OK}},
        {"   ", {"Invalid commandline", win::MB_OK}},
        {"/about x", {"Invalid commandline", win::MB_OK}},
        {"/s /at 7 /pn MSOl", {"No translator has the type 7.", win::MB_OK}},
        {"/s /at zz /pn MSOl", {"No translator has the type -1.", win::MB_OK}},
        {"/s /an TlvDask /pn Nobody", {"No translator is named \"Nobody\".", win::MB_OK}},
    };
    bool markerThere = false;
    // The marker is looked for while the box is up, because it is gone again once the app is
    // destroyed. This shows that a refused start, too, holds the single instance while its message
    // waits.
    script::OnMessageBox([&](const plat::ui::MessageBoxRequest&) {
        markerThere = win::FindWindow(kMarkerClass, nullptr) != nullptr;
        return win::IDOK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        markerThere = false;
        Start(c.line);
        EXPECT_EQ(MessageBoxes(), std::vector<Box>{c.box});
        EXPECT_TRUE(markerThere);
        EXPECT_EQ(app->LastRunResult(), -1);
        EXPECT_TRUE(engine.calls.empty());
    }
    // Drops the handler, so the last start gets the default answer and no longer touches
    // markerThere.
    script::Reset();
    // No server to start.
    auto unreg = reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(ServerLibrary(), "DllUnregisterServer"));
    // Takes back the registration made in SetUp. The start then fails to create the server and
    // says so with message 147, although /n asks for an unattended run.
    ASSERT_EQ(unreg(), win::S_OK);
    Start("/s /an TlvDask /pn MSOl /n");
    EXPECT_EQ(MessageBoxes(), std::vector<Box>{Text(147, win::MB_ICONSTOP)});
}

TEST_F(Program, AboutAndWebAddressesComeBeforeTheSingleInstanceTest) {
    const std::string opened = plat::SuiteRoot() + "/autodetect.log";
    std::remove(opened.c_str());
    // The probe takes the browser's place and writes each address it is started with as a line of
    // the file removed above.
    plat::SetMachineSetting("Browser", plat::WindowsPath(qs::test::BinDir() + "/AutoDetectProbe"));
    SetNumber(kProductKey, "MajorVersion", 3);
    const win::HWND other = CreateMarkerWindow("another instance");
    ASSERT_NE(other, nullptr);

    // The switch is taken in either case, with blanks around it and in its short form.
    for (const char* line : {"/ABOUT", " /about ", "/a"}) {
        Start(line);
        ASSERT_EQ(Dialogs(), std::vector<int>{150}) << line;
        const auto call = plat::ui::Calls().front();
        EXPECT_EQ(call.caption, "About Sorvana 98");
        const auto version = std::find_if(call.controls.begin(), call.controls.end(),
                                          [](const auto& c) { return c.first == 1074; });
        ASSERT_NE(version, call.controls.end());
        EXPECT_EQ(version->second, "Version 3.0 (build 0)");
    }
    std::vector<std::string> expected;
    for (auto [line, address] : {std::pair{"/w", kInformationPage}, std::pair{"/W example.org", "http://example.org"},
                                 std::pair{"/w HTTP://x", "HTTP://x"}, std::pair{"/w https://y/z", "https://y/z"},
                                 std::pair{"/w ftp://x", "http://ftp://x"}, std::pair{"/w httpd.exe", "http://httpd.exe"},
                                 std::pair{"/w a b", ""}}) {
        Start(line);
        if (*address) expected.push_back(address);
    }
    EXPECT_TRUE(MessageBoxes().empty());
    std::vector<std::string> lines;
    // The probes are processes of their own and may write after Start has returned, in any order;
    // hence the wait here and the sorting below.
    EXPECT_TRUE(qs::test::Eventually([&] {
        std::ifstream in(opened);
        lines.clear();
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines.size() >= expected.size();
    }));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    win::DestroyWindow(other);
    // The browser setting is an override outside the fixture, and SetUp does not restore it.
    plat::ClearMachineSettingOverrides();
}

TEST_F(Program, AutomaticStartThatCannotRunSetsTheNamedEvent) {
    // A manual-reset event: the waits with timeout 0 only look at it, and it stays set until
    // ResetEvent below.
    win::HANDLE event = win::CreateEvent(nullptr, win::TRUE, win::FALSE, kStartFailedEventName);
    ASSERT_NE(event, nullptr);
    SetNumber(kAutoDetectKey, "TlvDask", 99);  // a profile that is gone
    Start("/ad TlvDask");
    EXPECT_EQ(win::WaitForSingleObject(event, 0), win::WAIT_OBJECT_0);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_NE(MessageBoxes()[0].text.find("Hand-held"), std::string::npos);
    EXPECT_EQ(app->LastRunResult(), -1);

    // A translator that is not loaded: a message, no event.
    win::ResetEvent(event);
    Start("/ad Nobody");
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"No translator is named \"Nobody\".", win::MB_OK}}));
    EXPECT_EQ(win::WaitForSingleObject(event, 0), static_cast<win::DWORD>(win::WAIT_TIMEOUT));

    // The recorded profile runs unattended.
    Start("/s /an TlvDask /pn MSOe /n");
    const std::string profile = GetText(kTranslatorTypesKey, "SyncDefault11");
    ASSERT_FALSE(profile.empty());
    SetNumber(kAutoDetectKey, "TlvDask", std::stoi(profile));
    // With the remembered value gone, the /ad run has to write it again itself, which the check
    // after the run relies on.
    RegRemoveValue(kTranslatorTypesKey, "SyncDefault11", win::HKEY_LOCAL_MACHINE);
    Start("/ad TlvDask");
    EXPECT_EQ(app->LastRunResult(), kSessionOk);
    // Remembered under the partner's type, as the runs named on the command line do.
    EXPECT_EQ(GetText(kTranslatorTypesKey, "SyncDefault11"), profile);
    // The value would be named with 0 if the partner's type were not taken from the recorded
    // profile.
    EXPECT_FALSE(RegValuePresent(kTranslatorTypesKey, "SyncDefault0", 4, win::HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_EQ(win::WaitForSingleObject(event, 0), static_cast<win::DWORD>(win::WAIT_TIMEOUT));
    win::CloseHandle(event);
}

// Another process that shows the manager's marker window until told to stop.
QS_TEST_CHILD(marker_holder) {
    // Both processes create the two events by the same names, so whichever comes second opens the
    // existing one. Manual reset keeps a signal that is set before the other side waits.
    win::HANDLE ready = win::CreateEvent(nullptr, win::TRUE, win::FALSE, "sorvana test marker ready");
    win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, "sorvana test marker done");
    const win::HWND marker = CreateMarkerWindow("Sorvana 98");
    if (!marker) return 1;
    // Signalled only once the window exists, so the parent's FindWindow cannot come too early.
    win::SetEvent(ready);
    // The limit lets the child end by itself if the parent never signals; exit code 2 then tells
    // this from a proper stop.
    const bool stopped = win::WaitForSingleObject(done, 60000) == win::WAIT_OBJECT_0;
    win::DestroyWindow(marker);
    return stopped ? 0 : 2;
}

TEST_F(Program, OneInstanceWhileAnotherProcessShowsItsMarker) {
    win::HANDLE ready = win::CreateEvent(nullptr, win::TRUE, win::FALSE, "sorvana test marker ready");
    win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, "sorvana test marker done");
    const pid_t child = qs::test::SpawnChild("marker_holder");
    ASSERT_GT(child, 0);
    ASSERT_EQ(win::WaitForSingleObject(ready, 60000), win::WAIT_OBJECT_0);

    const win::HWND marker = win::FindWindow(kMarkerClass, nullptr);
    ASSERT_NE(marker, nullptr);
    win::DWORD pid = 0;
    win::GetWindowThreadProcessId(marker, &pid);
    // Proves that the marker belongs to the child and was not left behind by this process.
    EXPECT_EQ(pid, static_cast<win::DWORD>(child));
    char title[64] = {};
    win::GetWindowText(marker, title, sizeof title);
    EXPECT_STREQ(title, "Sorvana 98");

    Start("/s /an TlvDask /pn MSOl /n");
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_FALSE(app->Session().IsStarted());
    EXPECT_EQ(app->LastRunResult(), -1);
    EXPECT_EQ(win::FindWindow(kMarkerClass, nullptr), marker);  // no second marker

    win::SetEvent(done);
    // Waiting for the child's end also matters to TearDown, which expects that no marker window
    // exists any more.
    EXPECT_EQ(qs::test::WaitChild(child, 60000), 0);
    win::CloseHandle(ready);
    win::CloseHandle(done);
}

}  // namespace
