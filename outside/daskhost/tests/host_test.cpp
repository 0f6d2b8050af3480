// The connection translator's host, loaded as the engine loads a
// translator library: it starts qstDask with the server's settings, hands
// out its translator objects and the hand-held's machine id over a
// simulated device, and bounds the wait for a device that does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ntethix_test/line.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "win/module.h"
#include "win/registry.h"

namespace {

constexpr const char* kPelk = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr const char* kKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask";

// Creates the key if it is missing, then writes at most one value: text gives a REG_SZ, a name
// without text gives a REG_DWORD from number, and a null name leaves just the key. A failed ASSERT
// here returns from this helper alone, so the calling test goes on.
void Set(const std::string& key, const char* name, const std::string* text, win::DWORD number = 0) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
              0);
    // The size counts the terminating zero, as REG_SZ data should: "COM9" is stored as 5 bytes.
    if (name && text)
        win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text->c_str()),
                           static_cast<win::DWORD>(text->size() + 1));
    else if (name)
        win::RegSetValueEx(k, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&number), sizeof number);
    win::RegCloseKey(k);
}

class Host : public testing::Test {
protected:
    // Writes the registry settings before the library is loaded, then looks up the entry points by
    // name. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        for (const char* sub : {"CMA", "DORWSSAP", "Tolva", "AutoDetect"}) Set(std::string(kPelk) + "\\" + sub, nullptr, nullptr);
        Set(std::string(kKey) + "\\Contracts", nullptr, nullptr);
        // The port number has to match the line a test adds its simulator on, as lines.Add(9) does
        // for COM9.
        const std::string port = "COM9", medium = "COM";
        Set(std::string(kPelk) + "\\CMA", "dev", &port);
        Set(std::string(kPelk) + "\\CMA", "medium", &medium);
        const std::string folder = plat::WindowsPath(qs::test::MakeTempDir("trans"));
        Set(kKey, "Folder", &folder);
        library = win::LoadLibrary("TlvDaskHost.dll");
        ASSERT_NE(library, nullptr);
        init = reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(library, "InitTranslator"));
        object = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
        uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(library, "UninitTranslator"));
        machine = reinterpret_cast<MachineInfo>(win::GetProcAddress(library, "GetMachineInfo"));
        // GetProcAddress gives null for a name the library does not export, so this stops a test
        // before it calls through a null pointer.
        ASSERT_TRUE(init && object && uninit && machine);
    }
    // The four function pointers point into the library and must not be called after this.
    void TearDown() override { win::FreeLibrary(library); }

    using MachineInfo = RRETURNCODE (*)(void*, char*, char*, int, int, char*, int);
    win::HMODULE library = nullptr;
    PFNINITTRANSLATOR init = nullptr;
    PFNGETTRANSLATOROBJECT object = nullptr;
    PFNUNINITTRANSLATOR uninit = nullptr;
    MachineInfo machine = nullptr;
};

TEST_F(Host, StartsTheConnectionTranslatorAndHandsOutItsObjects) {
    tagRENVSETTINGS env{};
    // Starts at a non-zero value, so the zero expected after init shows that init wrote it.
    tagRTRANSINFO info{7};
    void* context = nullptr;
    ASSERT_EQ(init(&env, &info, &context), 0);
    EXPECT_EQ(info.dwInfo, 0u);
    EXPECT_NE(context, nullptr);
    for (uint32_t type : {1u, 2u, 3u}) {
        CRTranslator* translator = nullptr;
        ASSERT_EQ(object(type, "", &translator), 0) << type;
        ASSERT_NE(translator, nullptr);
        uint32_t flags = 0;
        EXPECT_EQ(translator->GetAppProperties(flags), 0);
        EXPECT_TRUE(IsRecordApplication(flags));
        // The caller owns each object handed out, and deletes it while the library that made it is
        // still loaded.
        delete translator;
    }
    CRTranslator* none = nullptr;
    // A type outside the three above must be refused with a non-zero code.
    EXPECT_NE(object(99, "", &none), 0);
    EXPECT_EQ(uninit(&context), 0);
    CRTranslator* after = nullptr;
    EXPECT_NE(object(1, "", &after), 0);  // nothing is handed out once it is ended
}

TEST_F(Host, GivesTheHandHeldsMachineId) {
    ntethix::test::Lines lines;
    ASSERT_NE(lines.Add(9), nullptr);
    char id[32] = {}, model[32] = {}, error[256] = {};
    ASSERT_EQ(machine(nullptr, id, model, sizeof id, sizeof model, error, sizeof error), 0) << error;
    EXPECT_EQ(std::string(id).size(), 16u);
    // A separate buffer keeps the first id for the comparison, which shows that a repeated call
    // gives the same one.
    char again[32] = {};
    ASSERT_EQ(machine(nullptr, again, model, sizeof again, sizeof model, error, sizeof error), 0) << error;
    EXPECT_STREQ(id, again);
}

TEST_F(Host, ADeviceThatNeverAnswersEndsTheWaitWithAMessage) {
    const std::string none = "COM8";  // no simulator on that line
    Set(std::string(kPelk) + "\\CMA", "dev", &none);
    // The null text selects the REG_DWORD form, so ConnectWait is stored as the number 1.
    Set(kKey, "ConnectWait", nullptr, 1);
    char id[32] = {}, model[32] = {}, error[256] = {};
    // The steady clock does not jump when the system time is set, so the measured wait stays true.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(machine(nullptr, id, model, sizeof id, sizeof model, error, sizeof error), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_STRNE(error, "");
    // A failed call must leave no partial id behind.
    EXPECT_STREQ(id, "");
}

}  // namespace
