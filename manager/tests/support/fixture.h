// Shared set-up of the manager's tests: the product's registry keys, the
// sync server's translator catalogue, the server library registered by
// its own DllRegisterServer, and a scripted engine behind the server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "language.h"
#include "quensync/engine.h"
#include "session.h"
#include "records.h"
#include "win/com.h"
#include "win/module.h"
#include "win/registry.h"

namespace sorvana_test {

// An existing key is simply opened, and missing parent keys are made on the way, so callers may
// pass a deep path and call this repeatedly. The ASSERT macros need a void function and leave only
// that function: a failure is recorded here, but the caller carries on with its next line.
inline void CreateKey(const std::string& path) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
              0);
    win::RegCloseKey(k);
}

// Makes the key first, so a caller can write to a path that does not exist yet.
inline void SetText(const std::string& key, const char* name, const std::string& value) {
    CreateKey(key);
    ASSERT_EQ(RegSetText(key.c_str(), name, value.c_str(), win::HKEY_LOCAL_MACHINE), 0);
}

inline void SetNumber(const std::string& key, const char* name, int value) {
    CreateKey(key);
    ASSERT_EQ(RegSetNumber(key.c_str(), name, value, win::HKEY_LOCAL_MACHINE), 0);
}

// The result of the read is dropped, so a test that must tell a missing value from an empty one
// should ask HasValue instead.
inline std::string GetText(const std::string& key, const char* name) {
    CString text;
    RegGetText(key.c_str(), name, text, 4096, win::HKEY_LOCAL_MACHINE);
    return text.GetString();
}

inline bool HasValue(const std::string& key, const char* name) {
    return RegValuePresent(key.c_str(), name, 9, win::HKEY_LOCAL_MACHINE) != 0;
}

// RegDeleteKey refuses a key that still has subkeys, so the children go first, by recursion, and
// the key itself last. A path that cannot be opened returns quietly, which lets callers clear keys
// that may not exist.
inline void DeleteTree(const std::string& path) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_ALL_ACCESS, &k) != 0) return;
    std::vector<std::string> subs;
    char name[256];
    // Names are gathered before anything is deleted, because removing a subkey during the
    // enumeration would shift the indexes and skip its neighbours.
    for (win::DWORD i = 0; win::RegEnumKey(k, i, name, sizeof name) == 0; ++i) subs.emplace_back(name);
    win::RegCloseKey(k);
    for (const auto& s : subs) DeleteTree(path + "\\" + s);
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, path.c_str());
}

// The keys setup writes for the manager; the program folder is the build's.
inline void SeedProduct() {
    SetText(kProductKey, "DisplayName", "Sorvana 98");
    SetText(kProductKey, "Path", plat::WindowsPath(qs::test::BinDir()));
    for (const char* k : {kPreferencesKey, kTranslatorTypesKey, kProfilesKey, kAutoDetectKey, kContractsKey})
        CreateKey(k);
}

struct App {
    const char* key;
    int id, type, flags;
    const char* name;
};
struct Translator {
    // Serves both as the registry key of the translator and as the stem of its IconFile value, so
    // TlvDask gets TlvDask.ico.
    const char* name;
    int id, type, flags;
    const char* description;
    std::vector<App> apps;
};

// The top bit of a 32-bit flag word. The unsigned literal does not fit an int, and the braces of
// the catalogue would reject it as narrowing, hence the cast, which gives -2147483648.
constexpr int kTakesPart = static_cast<int>(0x80000000u);

// A hand-held translator and two PC translators.
inline std::vector<Translator> DefaultCatalogue() {
    // Ids are unique, with an application's built from its translator's: 23 is the third
    // application of translator 2. Types repeat on purpose across translators, so Schedule and
    // Calendar share type 2 and Mail is type 20 in all three. Notes, type 5, has no counterpart
    // and no flags. MakeProfile uses translators 1 and 2 by default, so changing these ids affects
    // it.
    return {
        {"TlvDask", 1, 1, 0x8, "Hand-held",
         {{"Contacts", 11, 1, kTakesPart, "Contacts"},
          {"Schedule", 12, 2, kTakesPart | 0x4000, "Schedule"},
          {"ToDo", 13, 3, kTakesPart | 0x4000, "To Do"},
          {"Mail", 14, 20, kTakesPart, "Mail"},
          {"Notes", 15, 5, 0, "Notes"}}},
        {"MSOl", 2, 10, 0x4 | 0x10, "PC Organiser",
         {{"Contacts", 21, 1, kTakesPart, "Contacts"},
          {"Calendar", 22, 2, kTakesPart, "Calendar"},
          {"Tasks", 23, 3, kTakesPart, "Tasks"},
          {"Mail", 24, 20, kTakesPart, "Inbox"}}},
        {"MSOe", 3, 11, 0x4, "PC Mail", {{"Mail", 31, 20, kTakesPart, "Mail"}}},
    };
}

inline std::string TranslatorKey(const std::string& name) { return std::string(kServerTranslatorsKey) + "\\" + name; }

// Clears the whole translator tree first, so nothing from an earlier catalogue survives next to
// the new one.
inline void SeedCatalogue(const std::vector<Translator>& catalogue = DefaultCatalogue()) {
    DeleteTree(kServerTranslatorsKey);
    for (const auto& t : catalogue) {
        const std::string key = TranslatorKey(t.name);
        SetNumber(key, "Id", t.id);
        SetNumber(key, "Type", t.type);
        SetNumber(key, "Flags", t.flags);
        SetText(key, "Description", t.description);
        SetText(key, "IconFile", std::string(t.name) + ".ico");
        for (const auto& a : t.apps) {
            const std::string appKey = key + "\\Applications\\" + a.key;
            SetNumber(appKey, "Id", a.id);
            SetNumber(appKey, "Type", a.type);
            SetNumber(appKey, "Flags", a.flags);
            SetText(appKey, "Name", a.name);
        }
    }
    // Filter fields: a date field of the calendar, text and bool fields of
    // the PC contacts, a date field of the hand-held schedule.
    auto field = [](const std::string& appKey, const char* name, int kind, int flags) {
        // The field's name is used twice, as the key and as its Label: Start ends up under
        // Calendar\Fields\Start with the label "Start".
        const std::string key = appKey + "\\Fields\\" + name;
        SetNumber(key, "Kind", kind);
        SetNumber(key, "Flags", flags);
        SetText(key, "Label", name);
    };
    field(TranslatorKey("MSOl") + "\\Applications\\Calendar", "Start", 5, 0x40000000);
    field(TranslatorKey("MSOl") + "\\Applications\\Contacts", "Category", 4, 0x40000000 | 0x20000000);
    field(TranslatorKey("MSOl") + "\\Applications\\Contacts", "Private", 3, 0x40000000);
    field(TranslatorKey("TlvDask") + "\\Applications\\Schedule", "Date", 5, 0x40000000);
}

// The server library, registered as setup registers it.
inline win::HMODULE ServerLibrary() {
    // The static is set up on the first call only, so all helpers share one module handle and the
    // library is loaded once. The check inside is an EXPECT because the lambda returns a value,
    // which ASSERT does not allow.
    static win::HMODULE library = [] {
        win::HMODULE m = win::LoadLibrary("QuenSync.dll");
        EXPECT_NE(m, nullptr);
        return m;
    }();
    return library;
}

inline void RegisterServer() {
    auto reg = reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(ServerLibrary(), "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), win::S_OK);
}

// DllCanUnloadNow answers S_FALSE while objects are alive, and that is also a success code, so the
// result is compared with S_OK itself. A missing export counts as false.
inline bool AllServerObjectsReleased() {
    auto can = reinterpret_cast<win::HRESULT (*)()>(win::GetProcAddress(ServerLibrary(), "DllCanUnloadNow"));
    return can && can() == win::S_OK;
}

// The library receives a bare pointer and no ownership, so the engine has to outlive its use
// there. Passing null detaches it, as TearDown does.
inline void UseEngine(quensync::Engine* engine) {
    auto use = reinterpret_cast<quensync::UseEngineProc>(win::GetProcAddress(ServerLibrary(), quensync::kUseEngineExport));
    ASSERT_NE(use, nullptr);
    use(engine);
}

// An engine that writes down what it is asked and answers from a script.
class ScriptedEngine : public quensync::Engine {
public:
    // One line for each recorded step, in order: the step name, then its detail after a space if
    // there is one, such as "End saved".
    std::vector<std::string> calls;
    // A contract without an entry gets 0.
    std::map<int, int> prepareFlags, applyFlags, transferFlags;  // by contract id
    // The key is the bare step name without detail, so an entry for "Apply" makes Apply fail for
    // every contract.
    std::map<std::string, quensync::EngineStatus> failures;      // by step name
    std::string machineId = "DEVICE-1";
    // Holds copies, taken at the time of the call.
    std::vector<quensync::Pair> pairs;  // every pair handed to a step

    quensync::EngineStatus Begin(int mode) override { return Note("Begin", std::to_string(mode)); }
    quensync::EngineStatus End(bool save) override { return Note("End", save ? "saved" : "dropped"); }
    // The flags are filled in before the status is looked up, so they are set even when the step
    // is scripted to fail. Contract 7 with a full sync and actions 1, 2 and 0 is recorded as
    // "Prepare 7 full 1/2/0".
    quensync::EngineStatus Prepare(const quensync::Pair& p, const quensync::Actions& a, int* flags) override {
        *flags = Flag(prepareFlags, p.contractId);
        return Note("Prepare", Id(p) + (p.fullSync ? " full" : "") + " " + std::to_string(a.bothModified) + "/" +
                                   std::to_string(a.handheldModifiedPcDeleted) + "/" +
                                   std::to_string(a.handheldDeletedPcModified),
                    &p);
    }
    quensync::EngineStatus Apply(const quensync::Pair& p, int* flags) override {
        *flags = Flag(applyFlags, p.contractId);
        return Note("Apply", Id(p), &p);
    }
    quensync::EngineStatus Finish(const quensync::Pair& p) override { return Note("Finish", Id(p), &p); }
    quensync::EngineStatus Transfer(const quensync::Pair& p, int direction, int* flags) override {
        *flags = Flag(transferFlags, p.contractId);
        return Note("Transfer", Id(p) + " " + std::to_string(direction) + " overwrite " + std::to_string(p.overwriteMode),
                    &p);
    }
    quensync::EngineStatus EndTransfer(const quensync::Pair& p, int direction) override {
        return Note("EndTransfer", Id(p) + " " + std::to_string(direction), &p);
    }
    // Bypasses Note, so listings neither appear in calls nor can be made to fail through failures.
    std::vector<std::string> List(const quensync::Pair& p, quensync::Listing) override {
        return {"entry of contract " + std::to_string(p.contractId)};
    }
    quensync::EngineStatus MachineId(int, const std::string&, std::string* id) override {
        *id = machineId;
        return Note("MachineId", "");
    }

    // The calls whose name is one of names, in order.
    std::vector<std::string> Steps() const { return calls; }

private:
    static std::string Id(const quensync::Pair& p) { return std::to_string(p.contractId); }
    // Looks up with find, since operator[] would insert an entry and cannot be used on a const
    // map.
    static int Flag(const std::map<int, int>& m, int id) {
        auto it = m.find(id);
        return it == m.end() ? 0 : it->second;
    }
    // Common end of all recorded steps. The call is written down before the failure is looked up,
    // so a failing step still shows in calls. A step with no entry in failures returns a default
    // EngineStatus.
    quensync::EngineStatus Note(const std::string& step, const std::string& detail, const quensync::Pair* p = nullptr) {
        calls.push_back(detail.empty() ? step : step + " " + detail);
        if (p) pairs.push_back(*p);
        auto it = failures.find(step);
        return it == failures.end() ? quensync::EngineStatus{} : it->second;
    }
};

// Message boxes and dialogs the UI service was asked for.
struct Box {
    std::string text;
    win::UINT style;
    // Lets a test compare whole lists of boxes, by text and style; the stream operator below makes
    // GoogleTest print them readably when they differ.
    bool operator==(const Box&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) { return os << "\"" << b.text << "\" / " << b.style; }

inline std::vector<Box> MessageBoxes() {
    std::vector<Box> out;
    for (const auto& c : plat::ui::Calls())
        if (c.kind == plat::ui::CallKind::MessageBox) out.push_back({c.text, c.style});
    return out;
}

inline std::vector<int> Dialogs() {
    std::vector<int> out;
    for (const auto& c : plat::ui::Calls())
        if (c.kind == plat::ui::CallKind::Dialog) out.push_back(c.dialogId);
    return out;
}

inline const std::string kServerProfiles = std::string(kServerKey) + "\\Profiles";

// A fresh registry with the catalogue, the server registered and a
// scripted engine behind it; connections opened on it.
class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        plat::ui::SelectBackend("headless");
        plat::ui::script::Reset();
        // MessageBoxes and Dialogs read this record, so without clearing it a test would also see
        // calls from the one before.
        plat::ui::ClearCalls();
        SeedProduct();
        SeedCatalogue();
        // Registry content can outlast a test, and SeedProduct only creates keys without emptying
        // them. The trees are therefore deleted here and five of them made again, empty, below.
        DeleteTree(kServerProfiles);
        DeleteTree(kContractsKey);
        DeleteTree(kProfilesKey);
        DeleteTree(kTranslatorTypesKey);
        DeleteTree(kPreferencesKey);
        DeleteTree(kAutoDetectKey);
        for (const char* k : {kContractsKey, kProfilesKey, kTranslatorTypesKey, kPreferencesKey, kAutoDetectKey})
            CreateKey(k);
        RegisterServer();
        UseEngine(&engine);
        ASSERT_TRUE(TheLanguageModule().Load("qslSvn", "", "EN", "EN", true));
    }
    void TearDown() override {
        // The session must go before the release check below, which expects no live server
        // objects. It also cannot be left to the destructor, because engine is declared after
        // session and would be destroyed first.
        session.reset();
        UseEngine(nullptr);
        EXPECT_TRUE(AllServerObjectsReleased());
        plat::ui::script::Reset();
    }

    // Uses EXPECT throughout because it returns a reference, so a failed step is reported and the
    // next one still runs. The reference is valid until the next Open, MakeProfile or TearDown.
    CSyncSession& Open(int mode, const char* selection = "") {
        // Destroys the old session before the new one is built; the assignment alone would let
        // both exist for a moment.
        session.reset();
        session = std::make_unique<CSyncSession>();
        session->SetSelection(selection);
        session->SetMode(mode);
        EXPECT_EQ(session->Start("EN"), kSessionOk);
        session->ReadPreferences();
        EXPECT_EQ(session->LoadTranslators(), 0);
        EXPECT_EQ(session->LoadProfiles(), 0);
        return *session;
    }

    // A stored profile of two translators; its id.
    int MakeProfile(int mode, int anchorId = 1, int partnerId = 2) {
        // Replaces any session the test has open, so references from an earlier Open are no longer
        // valid afterwards.
        CSyncSession& s = Open(mode);
        // The result is dereferenced directly, so partnerId must name a translator in the seeded
        // catalogue.
        s.m_nPartnerType = s.FindTranslatorById(partnerId)->m_nType;
        EXPECT_EQ(s.CreateProfile(anchorId, partnerId, "P"), 0);
        EXPECT_EQ(s.SaveNewProfile(s.CurrentProfile()), 0);
        // Read before the session is dropped, as the profile is reached through it.
        const int id = s.CurrentProfile()->m_nId;
        session.reset();
        return id;
    }

    // Profile 3 and contract 12 give Profiles\3\Contracts\12 below the server's key.
    std::string ContractKey(int profileId, int contractId) const {
        return kServerProfiles + "\\" + std::to_string(profileId) + "\\Contracts\\" + std::to_string(contractId);
    }

    std::unique_ptr<CSyncSession> session;
    ScriptedEngine engine;
};

}  // namespace sorvana_test
