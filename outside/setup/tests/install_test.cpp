// The installation into a fresh suite root: what it writes, that a second
// run changes nothing, and that a user's field mapping and settings
// survive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qssync/engine.h"
#include "win/registry.h"

namespace {

using setup_test::Install;
using Installed = setup_test::Output;

std::string Text(const char* key, const char* name) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &k) != 0) return "(no key)";
    char buffer[512] = {};
    win::DWORD size = sizeof buffer - 1, type = 0;
    std::string text = win::RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buffer), &size) == 0
                           ? buffer
                           : "(none)";
    win::RegCloseKey(k);
    return text;
}

void SetText(const char* key, const char* name, const std::string& value) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_ALL_ACCESS, &k), 0);
    win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                       static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(k);
}

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The links of the contacts pair's current mapping, as "hand-held=PC".
std::vector<std::string> ContactLinks() {
    std::vector<std::string> links;
    CRDataBase::InitDBMS();
    CRLinkDB table;
    if (table.Open("C:\\Quen\\Data\\Link_1_4.dat", 0x44) != RRET_SUCCESS) return links;
    for (RRETURNCODE rc = table.MoveFirst(); rc == RRET_SUCCESS; rc = table.MoveNext()) {
        CString a, b;
        table.GetSrcFieldId(a);
        table.GetDstFieldId(b);
        links.push_back(std::string(a.GetString()) + "=" + b.GetString());
    }
    table.Close();
    return links;
}

TEST(Install, AFreshRootGetsEverythingAndASecondRunChangesNothing) {
    const Installed first = Install();
    ASSERT_EQ(first.status, 0) << first.text;
    EXPECT_NE(first.text.find("the field mapping of TlvDask Contacts and MSOl Contacts (22 links"),
              std::string::npos)
        << first.text;

    // The catalogue names the engine's ids and the libraries.
    const char* dask = "SOFTWARE\\Quen Software\\Quensync\\Translators\\TlvDask";
    EXPECT_EQ(Text(dask, "Module"), plat::WindowsPath(qs::test::BinDir()) + "\\TlvDaskHost.dll");
    EXPECT_EQ(Text("SOFTWARE\\Quen Software\\Quensync\\Translators\\MSOl\\Applications\\Calendar", "DefaultLocation"),
              "C:\\Organiser\\Calendar");
    EXPECT_EQ(Text("SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA", "dev"), "COM4");
    EXPECT_EQ(Text("Software\\Tolva\\STETHIX", "DatafilePath"), "C:\\Quen\\Link");
    EXPECT_TRUE(std::filesystem::exists(plat::HostPath("C:\\Quen\\Translators\\TlvDask\\qslDaskEN.so")));
    EXPECT_TRUE(std::filesystem::is_directory(plat::HostPath("C:\\Organiser\\Contacts")));
    // The link library's templates are the build's, byte for byte.
    int templates = 0;
    for (const auto& made : std::filesystem::directory_iterator(qs::test::BinDir() + "/firstsync")) {
        ++templates;
        const auto copy = std::filesystem::path(plat::HostPath("C:\\Quen\\Link")) / made.path().filename();
        EXPECT_EQ(Read(copy), Read(made.path())) << copy;
    }
    EXPECT_GT(templates, 0);
    const auto links = ContactLinks();
    ASSERT_EQ(links.size(), 22u);
    EXPECT_EQ(links.front(), "S_NAME=FullName");

    const Installed second = Install();
    ASSERT_EQ(second.status, 0) << second.text;
    EXPECT_NE(second.text.find("\n0 made,"), std::string::npos) << second.text;
}

// The texts the engine shows during a run ("Getting status information
// from %s") name an application by its translator's display name and its
// own: the translator's is the name of its side as the other windows show
// it ("Hand-held", "PC Organiser"), never a translator's own name. A root
// an earlier installation named so is renamed, not given second rows.
TEST(Install, TheEngineNamesEachSideAsTheWindowsDo) {
    ASSERT_EQ(Install().status, 0);
    // "<translator's display name> <application's display name>" of every
    // application, as the engine's status lines name them.
    const auto names = [](const std::map<std::string, std::string>& rename = {}) {
        std::vector<std::string> out;
        EXPECT_EQ(InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, qs::test::BinDir().c_str(), "C:\\Quen\\Data",
                                  "C:\\Quen\\Temp", 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRTransInfoDB* translators = nullptr;
        CRAppDB* apps = nullptr;
        EXPECT_EQ(GetTransInfoDB(translators), RRET_SUCCESS);
        EXPECT_EQ(GetAppDB(apps), RRET_SUCCESS);
        std::map<int, std::string> byId;
        for (RRETURNCODE rc = translators->MoveFirst(); rc == RRET_SUCCESS; rc = translators->MoveNext()) {
            CString name;
            int id = 0;
            translators->GetDisplayName(name);
            translators->GetTranslatorId(id);
            byId[id] = name.GetString();
            if (auto to = rename.find(name.GetString()); to != rename.end()) {
                EXPECT_EQ(translators->Edit(), RRET_SUCCESS);
                EXPECT_EQ(translators->SetDisplayName(to->second.c_str()), RRET_SUCCESS);
                EXPECT_EQ(translators->Update(), RRET_SUCCESS);
            }
        }
        for (RRETURNCODE rc = apps->MoveFirst(); rc == RRET_SUCCESS; rc = apps->MoveNext()) {
            int translator = 0;
            CString name;
            apps->GetTranslatorId(translator);
            apps->GetDisplayName(name);
            out.push_back(byId[translator] + " " + name.GetString());
        }
        UninitQuenSyncEnv(1);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> expected{"Hand-held Contacts",    "Hand-held Schedule",    "Hand-held To Do",
                                            "PC Organiser Calendar", "PC Organiser Contacts", "PC Organiser Tasks"};
    EXPECT_EQ(names({{"Hand-held", "TlvDask"}, {"PC Organiser", "MSOl"}}), expected);
    ASSERT_EQ(Install().status, 0);
    EXPECT_EQ(names(), expected);
}

TEST(Install, AUsersMappingAndSettingsSurviveAnotherRun) {
    ASSERT_EQ(Install().status, 0);
    // The user maps fewer fields and moves the link to another port.
    {
        CRDataBase::InitDBMS();
        CRLinkDB table;
        ASSERT_EQ(table.Open("C:\\Quen\\Data\\Link_1_4.dat", 0x44), RRET_SUCCESS);
        ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);
        ASSERT_EQ(table.Delete(), RRET_SUCCESS);
        table.Close();
    }
    SetText("SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA", "dev", "COM7");
    const Installed again = Install();
    ASSERT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(ContactLinks().size(), 21u);
    EXPECT_EQ(Text("SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA", "dev"), "COM7");
}

}  // namespace
