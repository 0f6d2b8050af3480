// The common string table through its two exported entry points.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "plat/root.h"
#include "qsStrRes.h"

namespace {

// The machine's locale (and code page) for one test.
struct MachineScope {
    // Without a code page only the locale is overridden.
    explicit MachineScope(const char* locale, const char* codePage = nullptr) {
        plat::SetMachineSetting("Locale", locale);
        if (codePage) plat::SetMachineSetting("CodePage", codePage);
    }
    // Clears all overrides, not just those set by this object, so scopes must follow one another
    // and not be nested: the end of an inner one would also undo the outer one.
    ~MachineScope() { plat::ClearMachineSettingOverrides(); }
};

// Selects the entry point: plain reports an unknown id with 0, error puts the "Unknown error" text
// in its place.
enum class Loader { plain, error };

struct Case {
    const char* locale;
    const char* codePage;
    Loader loader;
    win::UINT id;
    // The expected return value; with 0 the expected text is empty.
    int result;
    std::string text;
};

int Load(Loader loader, win::UINT id, CString& text) {
    return loader == Loader::plain ? LoadCmnString(id, text) : LoadCmnErrorString(id, text);
}

TEST(StringTable, LoadsByIdInTheUsersLanguage) {
    // Five characters of two bytes each in code page 932, which is why the case under code page
    // 1252 expects five question marks.
    const std::string untitledJa = "\x96\xBC\x8F\xCC\x96\xA2\x90\xDD\x92\xE8";  // 名称未設定
    const Case cases[] = {
        {"en-US", nullptr, Loader::plain, 0x1000, 1, "OK"},
        {"en-US", nullptr, Loader::plain, 0x1005, 1, "&Retry"},
        {"en-US", nullptr, Loader::plain, 0x1014, 0, ""},
        {"en-US", nullptr, Loader::plain, 0x0FFF, 0, ""},
        {"en-US", nullptr, Loader::plain, 0x5150, 1, "Current Selection\nTransfer unsent mails created after %s\nTransfer Attachments"},
        {"en-US", nullptr, Loader::error, 0x3450, 1, "Unknown error"},
        {"en-US", nullptr, Loader::error, 0x1089, 1, "Please wait..."},
        // Readable English texts for the device translator's error ids.
        {"en-US", nullptr, Loader::plain, 0x7F1D, 1, "Card memory cannot be found.\nPlease check the memory card of the Vorlen."},
        {"en-US", nullptr, Loader::plain, 0x7F23, 1, "Untitled"},
        {"en-US", nullptr, Loader::error, 0x7F24, 1, "The selected application does not exist on the Vorlen."},
        {"de-DE", nullptr, Loader::plain, 0x1001, 1, "Cancel"},
        {"ja-JP", nullptr, Loader::plain, 0x1012, 1, "\xCA\xDF\xBF\xBA\xDD\x82\xD6\x8E\xF3\x90M"},  // ﾊﾟｿｺﾝへ受信
        {"ja-JP", nullptr, Loader::plain, 0x7F23, 1, untitledJa},
        {"ja-JP", nullptr, Loader::error, 0x7F23, 1, untitledJa},
        {"ja-JP", nullptr, Loader::plain, 0x1005, 1, "\x8D\xC4\x8E\x8E\x8Ds(&R)"},  // 再試行(&R)
        {"ja-JP", nullptr, Loader::plain, 0x1014, 0, ""},
        {"ja-JP", nullptr, Loader::error, 0x3450, 1, "\x95s\x96\xBE\x82\xC8\xB4\xD7\xB0\x82\xC5\x82\xB7"},  // 不明なｴﾗｰです
        // Converted to the active code page, which has none of these characters.
        {"ja-JP", "1252", Loader::plain, 0x7F23, 1, "?????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " id 0x" << std::hex << c.id);
        // Lives for one pass of the loop, so each case starts without the settings of the one
        // before.
        MachineScope machine(c.locale, c.codePage);
        // Starts filled, so a case that expects an empty text also proves that the loader empties
        // it.
        CString text("left over");
        EXPECT_EQ(Load(c.loader, c.id, text), c.result);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// The conversions of a format text, in order ("%%" is none).
std::vector<std::string> Conversions(const std::string& text) {
    std::vector<std::string> out;
    // Going byte by byte is sound for Japanese texts too: '%' is 0x25, and the second byte of a
    // code page 932 character is at least 0x40.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        // Steps over flags, width, precision and size letters to reach the conversion letter: in
        // "%-5ld" j stops at 'd', and the whole "%-5ld" is kept.
        size_t j = i + 1;
        while (j < text.size() && std::string("-+ 0#.0123456789lhI").find(text[j]) != std::string::npos) ++j;
        // A percent sign followed by something else, such as the first byte of a full-width
        // letter, is not counted.
        if (j < text.size() && std::string("cdiouxXeEfgGsSp").find(text[j]) != std::string::npos)
            out.push_back(text.substr(i, j - i + 1));
    }
    return out;
}

TEST(StringTable, BothLanguagesHoldTheSameIdsWithCompatibleFormats) {
    int english = 0, japanese = 0;
    // Tries every number in the range, so an id that only one language finds cannot go unnoticed.
    for (win::UINT id = 0x1000; id <= 0xFFFF; ++id) {
        CString en, ja;
        int foundEn, foundJa;
        {
            // The inner block ends this scope before the Japanese one begins; otherwise its
            // destructor would clear the other's locale.
            MachineScope machine("en-US");
            foundEn = LoadCmnString(id, en);
        }
        {
            MachineScope machine("ja-JP");
            foundJa = LoadCmnString(id, ja);
        }
        // A missing Japanese text falls back to the English one and is found either way, so this
        // fails for an id that only the Japanese table has.
        ASSERT_EQ(foundEn, foundJa) << std::hex << id;
        if (!foundEn) continue;
        ++english;
        // Counts ids found under the Japanese locale, including those that give their English
        // text.
        japanese += foundJa;
        // English texts are readable: printable ASCII and line ends only.
        for (char ch : std::string(en)) {
            ASSERT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\n' || ch == '\r') << std::hex << id;
        }
        // Japanese texts are whole code page 932 characters, and a caption keeps
        // its accelerator letter, written "(&X)" after the text.
        const std::string textJa(ja);
        for (size_t i = 0; i < textJa.size(); ++i) {
            const auto lead = static_cast<unsigned char>(textJa[i]);
            // Bytes outside both ranges stand alone, among them ASCII and the half-width katakana
            // from 0xA1 to 0xDF.
            if ((lead < 0x81 || lead > 0x9F) && (lead < 0xE0 || lead > 0xFC)) continue;
            ASSERT_LT(i + 1, textJa.size()) << std::hex << id;
            // Moves past the second byte so that it is not taken for a first one. In the pair 92
            // E8, E8 also lies in a first-byte range and would seem to lack its partner.
            const auto trail = static_cast<unsigned char>(textJa[++i]);
            ASSERT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << std::hex << id;
        }
        const std::string textEn(en);
        const size_t amp = textEn.find('&');
        // Looks at the first '&' only, and only if a letter follows: "&Retry" requires "(&R)" in
        // the Japanese text, while an '&' before a blank requires nothing.
        if (amp != std::string::npos && amp + 1 < textEn.size() && std::isalpha(static_cast<unsigned char>(textEn[amp + 1]))) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(textEn[amp + 1])));
            EXPECT_NE(textJa.find(std::string("(&") + letter + ")"), std::string::npos) << std::hex << id;
        }
        // A translation takes no argument the English text does not.
        const auto convEn = Conversions(std::string(en));
        const auto convJa = Conversions(std::string(ja));
        // Fewer conversions are allowed because surplus arguments are ignored. Those present must
        // match from the first on, since arguments are taken by position and a different type
        // would misread them.
        ASSERT_LE(convJa.size(), convEn.size()) << std::hex << id;
        for (size_t i = 0; i < convJa.size(); ++i) EXPECT_EQ(convJa[i], convEn[i]) << std::hex << id;
    }
    // The same number is asserted for the English table in strres.cpp, so adding or removing an id
    // means changing both places.
    EXPECT_EQ(english, 693);
    EXPECT_EQ(japanese, 693);
}

TEST(StringTable, JapaneseTextsFormatWithTheEnglishArguments) {
    MachineScope machine("ja-JP");
    CString fmt, out;
    // Percent sign followed by a full-width letter: no conversion.
    ASSERT_EQ(LoadCmnString(0x7F19, fmt), 1);
    // Passes the argument although the Japanese text does not use it; the checks below show that
    // it leaves no trace.
    out.Format(fmt, "a.txt");
    // Three bytes: the percent sign and the two bytes of the full-width letter, all unchanged by
    // Format.
    EXPECT_EQ(std::string(out).substr(0, 3), "%\x82\x93");
    EXPECT_EQ(std::string(out).find("a.txt"), std::string::npos);
    // Fewer arguments than the English text: the extra one is ignored.
    ASSERT_EQ(LoadCmnString(0x1090, fmt), 1);
    out.Format(fmt, "a.txt");
    EXPECT_EQ(std::string(out), "\xCC\xA7\xB2\xD9\x95\xCF\x8A\xB7\xB4\xD7\xB0");  // ﾌｧｲﾙ変換ｴﾗｰ
}

}  // namespace
