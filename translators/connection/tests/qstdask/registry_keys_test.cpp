// The translator's registry keys on a machine that has none of them yet:
// made at their first use.
#include <gtest/gtest.h>

#include "fixture.h"
#include "qstdask/devicetrans.h"
#include "qstdask/regkeys.h"

namespace {

constexpr const char* kContracts = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask\\Contracts";

void DeleteTree(const std::string& path) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_ALL_ACCESS, &k) != 0) return;
    std::vector<std::string> subs;
    char name[256];
    for (win::DWORD i = 0; win::RegEnumKey(k, i, name, sizeof name) == 0; ++i) subs.emplace_back(name);
    win::RegCloseKey(k);
    for (const auto& s : subs) DeleteTree(path + "\\" + s);
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, path.c_str());
}

// The library started on a machine where only the port is set.
class FirstUse : public qstdask::test::Library {
protected:
    void SetUp() override {
        Library::SetUp();
        DeleteTree(TLV_TOLVA_KEY);
        DeleteTree("SOFTWARE\\Quen Software\\QuenSync");
        CRTranslator* object = nullptr;
        ASSERT_EQ(GetTranslatorObject(1, "", &object), 0);
        t.reset(dynamic_cast<CRTlvDaskTransContact*>(object));
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override {
        t.reset();
        Library::TearDown();
    }
    std::unique_ptr<CRTlvDaskTransContact> t;
};

TEST_F(FirstUse, AFullSynchronisationMakesTheKeysItNeeds) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    win::DWORD state = 0;
    ASSERT_EQ(ReadRegDword(TLV_TOLVA_KEY, "SyncStateContact", &state), 0);
    EXPECT_EQ(state, 1u);
    int held = 0;
    EXPECT_EQ(t->AddContract("profile 1", held), 0);
    EXPECT_TRUE(RegKeyExists(kContracts));
    // A state never stored reads as "not synchronised from this PC".
    DeleteTree(TLV_TOLVA_KEY);
    EXPECT_EQ(t->CheckVorlenContract(0), 1);
    CString text;
    EXPECT_EQ(t->GetFirstErrorMessage(text), 0);
    EXPECT_TRUE(RegKeyExists(TLV_TOLVA_KEY));
}

}  // namespace
