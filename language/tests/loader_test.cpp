// The language-module loader: which module a load finds, the texts it
// serves, and module texts used as formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qslang/language.h"
#include "win/module.h"

namespace fs = std::filesystem;

namespace {

// A folder holding the probe module under the given language codes.
std::string Folder(std::initializer_list<const char*> codes) {
    const std::string dir = qs::test::MakeTempDir("lang");
    for (const char* code : codes)
        fs::copy_file(qs::test::BinDir() + "/qslLangProbeEN.so", dir + "/qslLangProbe" + code + ".so");
    return plat::WindowsPath(dir);
}

}  // namespace

TEST(LanguageModule, RequestedThenDefaultThenTheFixedList) {
    struct Case {
        std::initializer_list<const char*> present;
        const char* requested;
        const char* fallback;
        bool noFallback;
        const char* loaded;  // "" none
    } cases[] = {
        {{"EN"}, "DE", "EN", false, "EN"},
        {{"EN", "DE"}, "", "", false, "EN"},
        {{"DE", "PT"}, "IT", "PT", false, "PT"},   // the default before the list
        {{"FR", "DE"}, "XX", "", false, "DE"},     // the list's order
        {{"JP"}, "", "", false, "JP"},
        {{"EN"}, "FR", "DE", true, ""},            // two tries only
        {{"FR"}, "FR", "EN", true, "FR"},
        {{"EN"}, "../EN", "", true, ""},           // a code never names another folder
        {{"EN"}, "..\\EN", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        CLanguageModule m;
        EXPECT_EQ(m.Load("qslLangProbe", Folder(c.present).c_str(), c.requested, c.fallback, c.noFallback), *c.loaded != 0);
        EXPECT_STREQ(m.CurrentCode(), c.loaded);
        EXPECT_EQ(m.IsLoaded(), *c.loaded != 0);
    }
}

TEST(LanguageModule, TextsByNumber) {
    CLanguageModule m;
    EXPECT_FALSE(m.Load("qslLangProbe", nullptr, "EN", "EN", false));
    CString text = "kept";
    EXPECT_FALSE(m.LoadString(1, text));  // no module: untouched
    EXPECT_STREQ(text, "kept");
    EXPECT_STREQ(m.LoadString(1), "");
    // By plain name, through the library search.
    ASSERT_TRUE(m.Load("qslLangProbe", "", "EN", "EN", true));
    EXPECT_TRUE(m.LoadString(1, text));
    EXPECT_STREQ(text, "Probe");
    text = "kept";
    EXPECT_FALSE(m.LoadString(2, text));  // empty
    EXPECT_STREQ(text, "");
    text = "kept";
    EXPECT_FALSE(m.LoadString(3, text));  // missing
    EXPECT_STREQ(text, "");
    EXPECT_STREQ(m.LoadString(149), "Name %s?");
    // A second load frees the first module before it searches.
    const win::HMODULE first = m.Module();
    EXPECT_FALSE(m.Load("qslNone", "", "EN", "EN", true));
    EXPECT_EQ(m.Module(), nullptr);
    EXPECT_FALSE(win::FreeLibrary(first));
}

TEST(FormatText, UsesOnlyTextsWhosePlaceholdersFitTheArguments) {
    struct Case {
        const char* format;
        std::initializer_list<FormatArg> args;
        const char* expected;
    } cases[] = {
        {"No translator has the type %d.", {7}, "No translator has the type 7."},
        {"Delete \"%s\"?", {"Work"}, "Delete \"Work\"?"},
        {"Version %d.%d%s (build %d)", {1, 2, "a", 30}, "Version 1.2a (build 30)"},
        {"%3d%3d|%-4s|100%%", {5, 12, "x"}, "  5 12|x   |100%"},
        {"Type %s", {7}, "Type %s 7"},             // a text placeholder for a number
        {"%s and %s", {"one"}, "%s and %s one"},   // one too many
        {"%n%s", {"x"}, "%n%s x"},
        {"%*d", {3}, "%*d 3"},
        {"%ld", {3}, "%ld 3"},
        {"plain", {}, "plain"},
        {"", {"x"}, " x"},
    };
    for (const Case& c : cases) EXPECT_STREQ(FormatText(c.format, c.args), c.expected) << c.format;
    EXPECT_STREQ(FormatText(nullptr, {}), "");
}
