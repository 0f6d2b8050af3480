// What the connection translator's tests share: the suite's registry keys,
// a simulated device on "COM9", and windows of a given class.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ntethix_test/line.h"
#include "plat/secrets.h"
#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "qstdask/regutil.h"
#include "qstdask/session.h"
#include "qstdask/util.h"
#include "win/window.h"

namespace qstdask::test {

// Puts the tests' language module, whose texts carry their ids, into a
// translator folder.
inline void AddTestLanguageModule(const std::string& folder) {
    std::filesystem::copy_file(std::string(QSTDASK_TEST_LANGUAGE_DIR) + "/qslDaskEN.so", folder + "/qslDaskEN.so",
                               std::filesystem::copy_options::overwrite_existing);
}

inline void CreateKey(const char* path, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKey(root, path, &k), 0) << path;
    win::RegCloseKey(k);
}

// The keys the suite's set-up leaves, with the link on the simulator's line.
inline void SuiteRegistry() {
    CreateKey(TLV_CMA_KEY);
    CreateKey(TLV_PASSWORD_KEY);
    CreateKey(TLV_TOLVA_KEY);
    CreateKey(TLV_AUTODETECT_KEY);
    CreateKey("SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask\\Contracts");
    CreateKey("Software\\Tolva\\Kse3\\KSEngine", win::HKEY_CURRENT_USER);
    ASSERT_EQ(WriteRegString(TLV_CMA_KEY, "dev", "COM9"), 0);
    ASSERT_EQ(WriteRegString(TLV_CMA_KEY, "medium", "COM"), 0);
}

inline void StorePassword(const char* password) {
    ASSERT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, TLV_PASSWORD_KEY, "2", password), 0);
}

// A window of the given class on this thread, destroyed with the object.
class ClassWindow {
public:
    explicit ClassWindow(const char* className, win::WNDPROC proc = win::DefWindowProc) : class_(className) {
        win::WNDCLASS wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = className;
        win::RegisterClass(&wc);
        hwnd_ = win::CreateWindow(className, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    ~ClassWindow() {
        if (hwnd_) win::DestroyWindow(hwnd_);
        win::UnregisterClass(class_.c_str(), nullptr);
    }
    win::HWND get() const { return hwnd_; }

private:
    std::string class_;
    win::HWND hwnd_ = nullptr;
};

// Notes what the batch operations tell the engine.
class Registrations : public CRTransUpdateInfo {
public:
    RRETURNCODE RegisterUpdatedRecInfo(const char* recordId, const char* newId, const char*) override {
        updated.emplace_back(recordId, newId);
        return RRET_SUCCESS;
    }
    RRETURNCODE RegisterDelRec(const char* recordId) override {
        deleted.emplace_back(recordId);
        return RRET_SUCCESS;
    }
    std::vector<std::pair<std::string, std::string>> updated;
    std::vector<std::string> deleted;
};

// A simulated device on "COM9" and the suite's registry.
class Device : public ::testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        SuiteRegistry();
    }

    template <typename Fn>
    auto OnDevice(Fn fn) {
        decltype(fn(std::declval<devsim::Device&>())) result{};
        sim->Configure([&](devsim::Device& d) { result = fn(d); });
        return result;
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
};

// The device and the translator library started as the sync server
// starts it, with a status dialog showing (so that connecting waits).
class Library : public Device {
protected:
    void SetUp() override {
        Device::SetUp();
        folder = qs::test::MakeTempDir("trans");
        AddTestLanguageModule(folder);
        tagRENVSETTINGS env{};
        tagRTRANSSETTINGS settings{};
        settings.pszFolder = folder.data();
        settings.words[0] = reinterpret_cast<uintptr_t>(+[] { return 1; });
        ASSERT_EQ(InitTranslatorEx(&env, &settings, "EN", nullptr, &context, nullptr, 0), 0);
    }
    void TearDown() override { UninitTranslator(nullptr); }

    std::string folder;
    void* context = nullptr;
};

}  // namespace qstdask::test
