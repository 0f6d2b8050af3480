// A translator's settings through the server, as the manager's Settings
// buttons ask for them: the address book translator's own dialog for its
// application of the current profile, its choice kept where the engine's
// next use of the application reads it, Cancel, and a translator without
// a settings dialog.
#include <filesystem>
#include <fstream>

#include "support/fixture.h"

using namespace quensync_test;

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Outlook Express\\msimn.exe";
constexpr char kChosenBook[] = "C:\\Books\\other.wab";

void TouchFile(const std::string& windowsPath) {
    const std::filesystem::path host(plat::HostPath(windowsPath));
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << "";
}

class TranslatorSettings : public ServerOverEngine {
protected:
    void SetUp() override {
        ServerOverEngine::SetUp();
        // The mail program as an installation registers it.
        Set("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe", nullptr, std::string(kProgram));
        TouchFile(kProgram);
        TouchFile(kChosenBook);

        // Its address book translator in the engine's tables and the server's catalogue.
        AddToEngine("MSOe", "qstOE.dll", {{"Contacts", &book}}, &oeTransId);
        const std::string key = kRoot + "\\Translators\\MSOe";
        Set(key, "Id", static_cast<win::DWORD>(oeTransId));
        Set(key, "Flags", 0x14u);
        Set(key, "Description", std::string("PC Mail"));
        Set(key, "Module", plat::WindowsPath(qs::test::BinDir()) + "\\qstOE.dll");
        Set(key + "\\Applications\\Contacts", "Id", static_cast<win::DWORD>(book));
        Set(key + "\\Applications\\Contacts", "Type", 1u);
        Set(key + "\\Applications\\Contacts", "Name", std::string("Address book"));
        Set(kRoot + "\\Translators\\Fake", "Module", plat::WindowsPath(qs::test::BinDir()) + "\\FakeTrans.dll");
        // The profile the user works on pairs the hand-held with the book.
        ASSERT_NE(StoredContract(server.p, a, book), 0);
        ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    }

    void TearDown() override {
        if (engine.p) engine.p->Release();
        engine.p = nullptr;
        ServerOverEngine::TearDown();
    }

    // What the engine's next use of the book reads as its file: the
    // translator's display name for the settings the pair names.
    std::string BookTheEngineReads() {
        EXPECT_EQ(InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, qs::test::BinDir().c_str(), data.c_str(), temp.c_str(), 0,
                                  nullptr, nullptr),
                  0);
        CRSyncEngine* sync = nullptr;
        GetSyncEng(sync);
        CString display;
        const RRETURNCODE rc = sync->DoChangeProcessing(book, a, 0, 0, display, nullptr);
        UninitQuenSyncEnv(0);
        return rc == RRET_SUCCESS ? display.GetString() : "<failed>";
    }

    int oeTransId = 0, book = 0;
    Ref<ISyncEngine> engine;
};

TEST_F(TranslatorSettings, TheBookChosenInTheTranslatorsDialogIsTheOneTheEngineReadsAndCancelKeepsIt) {
    plat::ui::script::AnswerFileDialog(std::string(kChosenBook));
    EXPECT_EQ(engine->ShowTranslatorSettings(oeTransId, 0), win::S_OK) << Description();
    int fileDialogs = 0;
    for (const auto& call : plat::ui::Calls()) fileDialogs += call.kind == plat::ui::CallKind::FileDialog;
    EXPECT_EQ(fileDialogs, 1);
    EXPECT_EQ(BookTheEngineReads(), kChosenBook);

    plat::ui::script::AnswerFileDialog(std::nullopt);
    EXPECT_EQ(engine->ShowTranslatorSettings(oeTransId, 0), win::S_FALSE) << Description();
    EXPECT_EQ(BookTheEngineReads(), kChosenBook);
}

TEST_F(TranslatorSettings, FailuresSayWhatIsWrong) {
    // A translator whose objects have no settings dialog.
    EXPECT_EQ(engine->ShowTranslatorSettings(transId, 0), win::E_FAIL);
    EXPECT_EQ(Description(), "The translator \"Fake\" has no settings dialog for Hand-held people.");
    EXPECT_EQ(engine->ShowTranslatorSettings(9999, 0), win::E_INVALIDARG);
    EXPECT_EQ(Description(), "No such translator.");
    // The mail program is gone: the translator's library does not start.
    std::filesystem::remove(plat::HostPath(kProgram));
    EXPECT_EQ(engine->ShowTranslatorSettings(oeTransId, 0), win::E_FAIL);
    EXPECT_EQ(Description(), "The translator library \"" + plat::WindowsPath(qs::test::BinDir()) +
                                 "\\qstOE.dll\" does not start.");
}

}  // namespace
