// Person names over the name-parser library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "qs_test/test_main.h"
#include "qsutil/nameparser.h"
#include "qsutil/settings.h"
#include "support/util_test.h"

namespace {

using qsutil_test::Folder;

void PlaceParser(const Folder& folder) {
    std::filesystem::copy_file(qs::test::BinDir() + "/Kparse.so", folder.File("Kparse.so"),
                               std::filesystem::copy_options::overwrite_existing);
}

// The parser library in the application folder, with the built-in lists.
void UseParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        static Folder app("app");
        PlaceParser(app);
        ASSERT_EQ(SetAppPath(app.windows.c_str()), RRET_SUCCESS);
    });
}

struct Parsed {
    int result;
    std::string first, middle, last, title, suffix;
    bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Parsed& p) {
    return os << p.result << " first '" << p.first << "' middle '" << p.middle << "' last '" << p.last << "' title '"
              << p.title << "' suffix '" << p.suffix << "'";
}

Parsed Parse(const char* name, bool middle, bool title, bool suffix) {
    CString first("x"), last("x"), middleName("x"), titleText("x"), suffixText("x");
    const int result = ParseName(name, middle, title, suffix, first, last, middleName, titleText, suffixText);
    return {result, first.GetString(), middleName.GetString(), last.GetString(), titleText.GetString(),
            suffixText.GetString()};
}

TEST(NameParser, BuiltInListsAndExpressions) {
    UseParser();
    const struct {
        const char* name;
        bool middle, title, suffix;
        Parsed parsed;
    } cases[] = {
        {"Mr. John Smith", false, true, false, {1, "John", "", "Smith", "Mr.", ""}},
        {"Smith, John", false, false, false, {1, "John", "", "Smith", "", ""}},
        {"John Smith Jr.", false, false, true, {1, "John", "", "Smith", "", "Jr."}},
        {"Jr.", false, false, true, {1, "", "", "", "", "Jr."}},
        // No blank left beside the suffix: the rest is the last name, unparsed.
        {"Smith Jr.", false, false, true, {1, "", "", "Smith", "", "Jr."}},
        {"DRAKE Smith", false, true, false, {1, "DRAKE", "", "Smith", "", ""}},
        {"John Q. Public", true, false, false, {1, "John", "Q.", "Public", "", ""}},
        {"Public, John Quincy", true, false, false, {1, "John", "Quincy", "Public", "", ""}},
        // "DR" is examined only where it first occurs, inside "Drake".
        {"Drake Dr Smith", true, true, false, {1, "Drake", "Dr", "Smith", "", ""}},
        // A suffix is examined where it last occurs; a ";" after it goes with it.
        {"John Jr Smith Jr", true, false, true, {1, "John", "Jr", "Smith", "", "Jr"}},
        {"John Smith III; ", false, false, true, {1, "John", "", "Smith", "", "III"}},
        {"Dr. Anne O'Neil-Hart Sr.", false, true, true, {1, "Anne", "", "O'Neil-Hart", "Dr.", "Sr."}},
        // A title between words leaves the words apart.
        {"John Mr Smith", false, true, false, {1, "John", "", "Smith", "Mr", ""}},
        // Nothing recognised: title and suffix are dropped too.
        {"Mr.", false, true, true, {0, "", "", "", "", ""}},
        {"one two three four", true, true, true, {0, "", "", "", "", ""}},
        {"", true, true, true, {1, "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.name, c.middle, c.title, c.suffix), c.parsed) << c.name;
    }
    EXPECT_EQ(Parse(nullptr, true, true, true), (Parsed{1, "", "", "", "", ""}));
}

TEST(NameParser, Join) {
    UseParser();
    CString name("x");
    EXPECT_EQ(JoinName("Dr.", "John", "Q.", "Public", "Jr.", name), 1);
    EXPECT_EQ(std::string(name), "Dr. John Q. Public Jr.");
    EXPECT_EQ(JoinName("", "John", nullptr, "Public", "", name), 1);
    EXPECT_EQ(std::string(name), "John Public");
    // More than the 1024 bytes the parser is given.
    const std::string longPart(1100, 'a');
    EXPECT_EQ(JoinName("", longPart.c_str(), "", "", "", name), 0);
    EXPECT_TRUE(name.IsEmpty());
}

// In a process of its own: the library missing at first, then placed in
// the folder; a settings file that replaces every built-in list.
QS_TEST_CHILD(settings_file) {
    Folder app("ini");
    if (SetAppPath(app.windows.c_str()) != RRET_SUCCESS) return 10;
    CString name;
    if (Parse("John Smith", false, false, false) != Parsed{0, "", "", "", "", ""}) return 11;
    if (JoinName("", "John", "", "Smith", "", name) != 0) return 12;

    std::ofstream(app.File("ParseName.ini")) << "[Title]\r\n1=prof. \r\nHerr\r\n"
                                                "[Suffix]\r\n1=PhD\r\n"
                                                "[BaseExpressions]\r\n1=^([a-z]+) +([a-z]+)$:0 2 0 1 0\r\nno colon\r\n"
                                                "^([a-z]+)$:0 1 0 0 0\r\n"
                                                "[Join]\r\n1=0 2 0 1 0\r\n";
    PlaceParser(app);
    if (Parse("Prof. Smith John", false, true, false) != Parsed{1, "John", "", "Smith", "Prof.", ""}) return 13;
    if (Parse("Herr Smith John PhD", false, true, true) != Parsed{1, "John", "", "Smith", "Herr", "PhD"}) return 14;
    // The built-in titles and suffixes are gone.
    if (Parse("Mr Smith", false, true, true) != Parsed{1, "Smith", "", "Mr", "", ""}) return 15;
    if (JoinName("Dr.", "John", "Q.", "Public", "Jr.", name) != 1 || std::string(name) != "Public John") return 16;
    // An expression line without a key is skipped.
    if (Parse("Smith", false, false, false) != Parsed{0, "", "", "", "", ""}) return 17;
    return 0;
}

TEST(NameParser, SettingsFileAndLateLibrary) {
    const pid_t child = qs::test::SpawnChild("settings_file");
    ASSERT_GT(child, 0);
    EXPECT_EQ(qs::test::WaitChild(child, 60000), 0);
}

}  // namespace
