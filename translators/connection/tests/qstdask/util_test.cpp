/*
 * Exercises the translator's exported entry points and the single CTlvDaskTransUtil instance
 * behind them against a simulated device. The fixture hands three callbacks to InitTranslatorEx as
 * integers in the settings words, and the tests steer those callbacks through globals. Failures
 * come back either in a caller's buffer or as messages queued in the instance, which Errors()
 * drains. Since the instance outlives a single test, SetUp clears its messages, and tests that
 * move its folder put the language folder back at their end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fixture.h"
#include "plat/ui.h"
#include "qstdask/util.h"
#include "win/files.h"

namespace {

using qs::test::Eventually;
using qstdask::test::ClassWindow;

// The callbacks are plain functions without a context argument, so what they answer and record has
// to live at namespace scope. SetUp resets all three variables before a test body runs.
int g_statusActive = 0;
int g_aborted = 0;
std::vector<std::string> g_statusLines;
int StatusActive() { return g_statusActive; }
int Aborted() { return g_aborted; }
RRETURNCODE UpdateStatus(const char*, const char*, const char* line3, tagRPROGRESSINFO*) {
    // Only the third line is kept. A null is stored as "(null)", so a test that expects "" to
    // clear the line cannot pass on a null.
    g_statusLines.push_back(line3 ? line3 : "(null)");
    return static_cast<RRETURNCODE>(0);
}

class Util : public qstdask::test::Device {
protected:
    void SetUp() override {
        Device::SetUp();
        folder = qs::test::MakeTempDir("trans");
        langDir = QSTDASK_TEST_LANGUAGE_DIR;
        // The settings hold a bare pointer into langDir. Both are members of the fixture, so the
        // text stays alive as long as the settings do; reassigning langDir could leave the pointer
        // dangling.
        settings.pszFolder = langDir.data();
        settings.words[0] = reinterpret_cast<uintptr_t>(&StatusActive);
        settings.words[1] = reinterpret_cast<uintptr_t>(&Aborted);
        settings.words[2] = reinterpret_cast<uintptr_t>(&UpdateStatus);
        void* context = nullptr;
        // Starts with 7 so that the zero checked below must have been written by the call.
        tagRTRANSINFO info{7};
        ASSERT_EQ(InitTranslatorEx(&env, &settings, "EN", &info, &context, nullptr, 0), 0);
        EXPECT_EQ(info.dwInfo, 0u);
        EXPECT_EQ(context, &util());
        // Cleared after the initialisation, so neither an earlier test's messages nor any queued
        // by the start itself show up in Errors().
        util().ClearMessages();
        g_statusActive = 0;
        g_aborted = 0;
        g_statusLines.clear();
        plat::ui::script::Reset();
    }
    void TearDown() override { EXPECT_EQ(UninitTranslator(nullptr), 0); }

    static CTlvDaskTransUtil& util() { return CTlvDaskTransUtil::Instance(); }
    // Pops until the queue reports nonzero, so the messages are gone afterwards: a second call
    // returns only what was queued in between.
    std::vector<std::string> Errors() {
        std::vector<std::string> all;
        CString text;
        while (util().PopErrorMessage(text) == 0) all.emplace_back(static_cast<const char*>(text));
        return all;
    }

    std::string folder, langDir;
    tagRENVSETTINGS env{};
    tagRTRANSSETTINGS settings{};
};

TEST_F(Util, ErrorNumbersBecomeMessages) {
    // A null message marks a number that must queue nothing. Several numbers can share a text:
    // 20008 and 0x2014 both give "#579".
    struct Case {
        win::DWORD error;
        const char* message;
    } cases[] = {{20007, "#578"},  {20008, "#579"}, {100002, "#576"}, {10001, "#530"}, {10000, "#577"},
                 {20004, "#574"},  {20002, "#575"}, {99998, "#573"},  {0x2014, "#579"}, {100003, nullptr},
                 {20006, nullptr}, {10002, nullptr}};
    for (const Case& c : cases) {
        util().AddVorlenRecAppError(c.error);
        const std::vector<std::string> errors = Errors();
        if (!c.message) {
            EXPECT_TRUE(errors.empty()) << c.error;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.error;
            // Only the "#" and the three-digit number are compared, so the wording that follows
            // may change: "#577 Cancelled." matches as "#577".
            EXPECT_EQ(errors[0].substr(0, 4), c.message) << c.error;
        }
    }
}

TEST_F(Util, LanguageModuleFromTheLibrarySearchWhenNotInTheFolder) {
    tagRTRANSSETTINGS other{};
    // The temporary folder holds no language module, yet string 129 must still load. The second
    // initialisation then puts the usual folder and language back.
    other.pszFolder = folder.data();
    void* context = nullptr;
    EXPECT_EQ(InitTranslatorEx(&env, &other, "XX", nullptr, &context, nullptr, 0), 0);
    EXPECT_EQ(util().GetString(129), "Vorlen");
    settings.pszFolder = langDir.data();
    EXPECT_EQ(InitTranslatorEx(&env, &settings, "EN", nullptr, &context, nullptr, 0), 0);
}

TEST_F(Util, OnlyTheFourApplicationTypesGiveObjects) {
    for (uint32_t type : {0u, 4u, 21u}) {
        // A marker that is never dereferenced: a refused type must return 2 and leave the caller's
        // pointer as it was.
        CRTranslator* object = reinterpret_cast<CRTranslator*>(0x1);
        EXPECT_EQ(GetTranslatorObject(type, "x", &object), 2) << type;
        EXPECT_EQ(object, reinterpret_cast<CRTranslator*>(0x1));
    }
    for (uint32_t type : {1u, 2u, 3u, 20u}) {
        CRTranslator* object = nullptr;
        ASSERT_EQ(GetTranslatorObject(type, "x", &object), 0) << type;
        ASSERT_NE(object, nullptr);
        // The object belongs to the caller, who frees it through the base pointer.
        delete object;
    }
    EXPECT_EQ(EnumerateAppInfo(), 7);
    EXPECT_EQ(Diagnose(), 1);
}

TEST_F(Util, ValidDates) {
    // The accepted range runs from 1901-01-01 to midnight at the start of 2099-12-31, so noon on
    // that last day is already refused. The no-date value passes, while a date marked invalid
    // fails even though its day lies in the range.
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(COleDateTime(1901, 1, 1, 0, 0, 0)), 1);
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(COleDateTime(1900, 12, 31, 23, 59, 59)), 0);
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(COleDateTime(2099, 12, 31, 0, 0, 0)), 1);
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(COleDateTime(2099, 12, 31, 12, 0, 0)), 0);
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(COleDateTime(QS_NO_DATE)), 1);
    COleDateTime bad(2000, 1, 1, 0, 0, 0);
    bad.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(CTlvDaskTransUtil::IsValidDate(bad), 0);
}

TEST_F(Util, MachineInfoOfTheConnectedDevice) {
    // With the status dialog active, waiting is reported through UpdateStatus; with 0, as in the
    // cancel test, a message box asks the user.
    g_statusActive = 1;
    char id[20], model[20], error[20];
    ASSERT_EQ(GetMachineInfo(nullptr, id, model, sizeof id, sizeof model, error, sizeof error), 0);
    EXPECT_EQ(std::strlen(id), 16u);
    EXPECT_STREQ(model, "Vorlen");
    ASSERT_FALSE(g_statusLines.empty());
    EXPECT_EQ(g_statusLines.back(), "") << "the waiting line is cleared";

    CString device;
    ASSERT_EQ(util().Link().GetTermMacId2(device), 0u);
    EXPECT_EQ(std::string(id), std::string(static_cast<const char*>(device)));
    EXPECT_NE(device, "0000000000000000") << "the device got its id with the first contract";

    // Filled without a zero, so the terminator must come from the call. Two bytes leave room for
    // one character and the zero; one byte holds the zero alone.
    char small[2] = {'x', 'x'};
    ASSERT_EQ(GetMachineInfo(nullptr, small, model, sizeof small, sizeof model, error, sizeof error), 0);
    EXPECT_EQ(small[0], device[0]);
    EXPECT_EQ(small[1], '\0');
    char one[1] = {'x'};
    ASSERT_EQ(GetMachineInfo(nullptr, one, model, 1, 0, error, sizeof error), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(Util, TheUserCancelsTheConnection) {
    devsim::Fault hold("RAY", devsim::Fault::Action::Hold);
    // A count this high is meant to keep the device held through both connection attempts below.
    hold.times = 1000;
    sim->Inject(hold);
    // Queued before the call, because the box opens and is answered inside GetMachineInfo.
    plat::ui::script::AnswerMessageBox(win::IDCANCEL);
    // Prefilled to show that a cancelled call writes its error text but leaves id and model
    // untouched.
    char id[20] = "x", model[20] = "y", error[40] = "";
    EXPECT_EQ(GetMachineInfo(nullptr, id, model, sizeof id, sizeof model, error, sizeof error), 2);
    EXPECT_EQ(std::string(error).substr(0, 4), "#577");
    EXPECT_STREQ(id, "x");
    const auto calls = plat::ui::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().text.substr(0, 4), "#556");
    EXPECT_EQ(calls.back().caption, "Vorlen");

    // Waiting in the status dialog until the user cancels there.
    g_statusActive = 1;
    // Here the cancel comes from the Aborted callback instead of a scripted answer. The message
    // stays queued in the instance, as CheckVorlenConnection takes no error buffer.
    g_aborted = 1;
    EXPECT_EQ(util().CheckVorlenConnection(), 2);
    EXPECT_EQ(Errors(), std::vector<std::string>{"#577 Cancelled."});
    EXPECT_EQ(g_statusLines, (std::vector<std::string>{"#553 Waiting for the device.", ""}));
    util().Link().Uninitialize();
    sim->ClearFaults();
    sim->Release();
}

TEST_F(Util, WrongPasswordClosesTheLink) {
    ASSERT_TRUE(OnDevice([](devsim::Device& d) { return d.SetPassword("sesame"); }));
    qstdask::test::StorePassword("wrong");
    g_statusActive = 1;
    EXPECT_EQ(util().CheckVorlenConnection(), 2);
    // The refused password must not leave a half-open link: the next check has to connect again,
    // and it succeeds once the stored password matches.
    EXPECT_FALSE(util().Link().IsInitialized());
    qstdask::test::StorePassword("sesame");
    EXPECT_EQ(util().CheckVorlenConnection(), 0);
}

TEST_F(Util, SettingsFilesAndRemoval) {
    settings.pszFolder = folder.data();
    util().SetTranslatorFolder(folder.c_str());
    for (const char* name : {"TlvDaskAppInfo0001.cfg", "TlvDaskAppInfo0002.cfg", "TlvDaskAppInfo0004.cfg", "7.vst",
                             "10.vst", "kse3.log", "keep.txt"})
        std::ofstream(folder + "/" + name) << "x";
    CString name;
    // The number becomes four upper-case hex digits, 10 giving 000A. That file was not created
    // above; the result is 1 and the name is filled in all the same.
    EXPECT_EQ(util().GetCfgFileName(name, 10), 1);
    EXPECT_EQ(name, CString(folder.c_str()) + "\\TlvDaskAppInfo000A.cfg");

    int closes = 0;
    // The window procedure captures nothing, so it reaches the local count through a static
    // pointer.
    static int* s_closes = nullptr;
    s_closes = &closes;
    ClassWindow autodetect("AutoDetect for qstDask", [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
        if (m == win::WM_CLOSE) ++*s_closes;
        // WM_CLOSE is answered here because the default procedure would destroy the window, which
        // ClassWindow still holds.
        return m == win::WM_CLOSE ? 0 : win::DefWindowProc(h, m, w, l);
    });
    EXPECT_EQ(RemoveTranslator(env, settings, nullptr, 0), 0);
    EXPECT_EQ(closes, 1);
    auto exists = [&](const char* n) { return win::GetFileAttributes((folder + "/" + n).c_str()) != win::INVALID_FILE_ATTRIBUTES; };
    EXPECT_FALSE(exists("TlvDaskAppInfo0001.cfg"));
    EXPECT_FALSE(exists("TlvDaskAppInfo0002.cfg"));
    // Settings file 0004 survives although 0001 and 0002 go, so removal does not simply match the
    // name pattern.
    EXPECT_TRUE(exists("TlvDaskAppInfo0004.cfg"));
    EXPECT_FALSE(exists("7.vst"));
    EXPECT_FALSE(exists("10.vst"));
    EXPECT_FALSE(exists("kse3.log"));
    EXPECT_TRUE(exists("keep.txt"));
    util().SetTranslatorFolder(langDir.c_str());
}

TEST_F(Util, SettingsGoToTheAutoDetectServer) {
    // Static so that the captureless window procedure can reach it, and therefore emptied first in
    // case the test runs more than once in a process.
    static std::vector<std::pair<win::UINT, win::WPARAM>> s_got;
    s_got.clear();
    {
        // The inner scope destroys the window before the second half, which needs the server to be
        // absent.
        ClassWindow autodetect("AutoDetect for qstDask", [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
            if (m == win::WM_USER + 15) s_got.emplace_back(m, w);
            return win::DefWindowProc(h, m, w, l);
        });
        EXPECT_EQ(TranslatorSettings(), 0);
        ASSERT_EQ(s_got.size(), 1u);
        EXPECT_EQ(s_got[0].second, 0u) << "no manager window: no owner";
    }
    // Without the server's window the program is started from the
    // translator's folder only.
    util().SetTranslatorFolder(folder.c_str());
    // The temporary folder is empty, so there is no program to start and the call returns 2.
    EXPECT_EQ(TranslatorSettings(), 2);
    util().SetTranslatorFolder(langDir.c_str());
}

}  // namespace
