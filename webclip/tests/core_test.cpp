// The web clip without windows: the proxy setting, the window position,
// the DDE argument encoding, the echo queue, page folders and publishing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "dde_link.h"
#include "page_folder.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "qstdask/regutil.h"
#include "settings.h"
#include "win/handle.h"
#include "win/registry.h"
#include "win/sync.h"

using namespace clip;
using namespace win;

namespace {

// A fatal gtest assertion needs a function that returns void. A failure leaves only this helper;
// the calling test goes on.
void MakeKey(HKEY root, const char* key) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    RegCloseKey(h);
}

// The tests look at folders with stat and streams, which need the host's path for a Windows path.
std::string Host(const CString& windowsPath) { return plat::HostPath(windowsPath.GetString()); }

}  // namespace

// Each row gives a ProxyServer text and the expected result. The rows with "ftp=" alone and with
// "https=" behind it differ only in the second entry: the first names no web proxy, the other
// gives d and 443.
TEST(Settings, ProxyServerValues) {
    struct Case {
        const char* value;
        bool found;
        const char* address;
        DWORD port;
    } cases[] = {
        {"http=a:80;ftp=b:21", true, "a", 80},
        {"ftp=b:21", false, "", 0},
        {"gopher=g:70;socks=s:1080", false, "", 0},
        {"c:8080", true, "c", 8080},
        {"https=d:443", true, "d", 443},
        {"ftp=b:21;https=d:443", true, "d", 443},
        {"e", true, "e", 0},
        {"", false, "", 0},
        {"http=:80", false, "", 0},
        {"h:99999999999", true, "h", 0},  // a port beyond 32 bits reads as none
        {"[::1]:8080", true, "[::1]", 8080},
    };
    for (const auto& c : cases) {
        std::string address;
        // Starting from 7 shows that the port is written in each case; the rows that find nothing
        // expect 0.
        DWORD port = 7;
        EXPECT_EQ(ParseProxyServer(c.value, &address, &port), c.found) << c.value;
        EXPECT_EQ(address, c.address) << c.value;
        EXPECT_EQ(port, c.port) << c.value;
    }
}

// The temporary folder as the system reports it, as GetTempPath does: the
// path and its length when it fits the buffer with its end, else the size
// it needs.
std::string g_reportedTemp;
DWORD ReportTemp(DWORD size, char* buffer) {
    // The extra one is the final zero. A path of 519 characters needs 520 bytes and is copied; one
    // of 520 needs 521, which is returned without touching the buffer.
    if (g_reportedTemp.size() + 1 > size) return static_cast<DWORD>(g_reportedTemp.size() + 1);
    std::memcpy(buffer, g_reportedTemp.c_str(), g_reportedTemp.size() + 1);
    return static_cast<DWORD>(g_reportedTemp.size());
}

TEST(Settings, ATemporaryFolderOf520CharactersOrMoreIsTheRoot) {
    const std::string folder = "C:\\WINDOWS\\TEMP\\";
    struct Case {
        size_t length;
        bool kept;
    } cases[] = {{folder.size(), true}, {519, true}, {520, false}, {600, false}, {0, false}};
    for (const Case& c : cases) {
        // The folder text has 16 characters, so the row of 519 adds 503 times 'x'. Length 0
        // reports an empty path, whose length 0 also leads to the root.
        g_reportedTemp = c.length ? folder + std::string(c.length - folder.size(), 'x') : "";
        EXPECT_EQ(std::string(DefaultTempFolder(&ReportTemp).GetString()), c.kept ? g_reportedTemp : "c:\\")
            << c.length;
    }
}

// Three loads run over the same registry key, each after a change to it, so their order matters.
// The current user's proxy stays set throughout; only the add-on's own values decide whether it is
// used.
TEST(Settings, LoadTakesTheOtherBrowsersProxyOnlyWhenNoneIsStored) {
    MakeKey(HKEY_LOCAL_MACHINE, kSettingsKey);
    MakeKey(HKEY_CURRENT_USER, kInternetSettingsKey);
    WriteRegString(kInternetSettingsKey, "ProxyServer", "http=ie:3128", HKEY_CURRENT_USER);
    WebAddOnSettings s;
    LoadSettings(s, kSettingsKey);
    EXPECT_EQ(s.ProxyAddress, "ie");
    EXPECT_EQ(s.ProxyPort, 3128u);
    EXPECT_EQ(s.AutoStart, 1);
    EXPECT_FALSE(s.TempFolder.IsEmpty());

    // With BrowserType 1 the same proxy setting is ignored and the address stays empty.
    WriteRegDword(kSettingsKey, "BrowserType", 1);
    WebAddOnSettings dde;
    LoadSettings(dde, kSettingsKey);
    EXPECT_EQ(dde.ProxyAddress, "");

    WriteRegDword(kSettingsKey, "BrowserType", 0);
    WriteRegString(kSettingsKey, "ProxyAddress", "mine");
    WebAddOnSettings stored;
    LoadSettings(stored, kSettingsKey);
    EXPECT_EQ(stored.ProxyAddress, "mine");
    // The port 3128 of the other setting must not be joined to the stored address "mine".
    EXPECT_EQ(stored.ProxyPort, 0u);
}

TEST(Settings, WindowPosition) {
    WindowRect r;
    ASSERT_TRUE(ParseWindowPosition("10,20,300,400", &r));
    // WindowRect is initialised as left, top, right, bottom, while the text starts with top, so
    // the first two numbers change places, and so do the last two.
    EXPECT_EQ(r, (WindowRect{20, 10, 400, 300}));
    EXPECT_EQ(FormatWindowPosition(r), "10,20,300,400");
    EXPECT_TRUE(ParseWindowPosition("1,,2,3,4", &r));  // empty fields are skipped
    EXPECT_FALSE(ParseWindowPosition("10,20,300", &r));
    EXPECT_FALSE(ParseWindowPosition("1,2,3,4,5", &r));
    ASSERT_TRUE(ParseWindowPosition("0,0,0,0", &r));
    EXPECT_TRUE(r.IsEmpty());
    ASSERT_TRUE(ParseWindowPosition("x,5y,-3,9", &r));
    // "x" has no digits and gives top 0, "5y" gives left 5, and the negative bottom is kept as it
    // is.
    EXPECT_EQ(r, (WindowRect{5, 0, 9, -3}));
}

// The format string gives one code per argument. The test covers the text form both ways and then
// the binary form that replies use.
TEST(DdeItems, EncodingAndParsing) {
    CString url = "http://h/a,b?q=\"x\"", mime = "text/html", ref;
    DWORD id = 4294967295u;
    WORD flag = 1;
    // QCS puts the text in quotes and marks inner quotes with a backslash, so the comma in the
    // address does not look like a separator. The empty text becomes a pair of quotes.
    EXPECT_EQ(BuildItemString("QCS,QCS,DW,QCS", {&url, &mime, &id, &ref}),
              "\"http://h/a,b?q=\\\"x\\\"\",\"text/html\",4294967295,\"\"");
    // A null argument leaves its field empty but keeps the comma. CS, unlike QCS, writes the text
    // without quotes.
    EXPECT_EQ(BuildItemString("DW,BL,CS", {nullptr, &flag, &url}), ",TRUE,http://h/a,b?q=\"x\"");
    // An unknown code ends the building: only the first number is written, though a known code
    // follows.
    EXPECT_EQ(BuildItemString("DW,XX,DW", {&id, &id, &id}), "4294967295");

    struct Case {
        const char* item;
        const char* url;
        const char* mime;
        DWORD id;
    } cases[] = {
        {"\"http://a/,b\",\"text/html\",7,\"\"", "http://a/,b", "text/html", 7},
        {"\"say \\\"hi\\\"\",\"x\",1,\"r\"", "say \"hi\"", "x", 1},
        {",,,", "", "", 0},
        {"", "", "", 0},
        {"\"unterminated,\"x\"", "unterminated,\"x", "", 0},
        {"\"u\",\"m\",notanumber,\"r\"", "u", "m", 0},
    };
    for (const auto& c : cases) {
        // The old values show that each argument is overwritten: an empty item must leave empty
        // texts and the number 0, not "old" and 99.
        CString u = "old", m = "old", r;
        DWORD n = 99;
        ParseItemArguments(c.item, "QCS,QCS,DW,QCS", {&u, &m, &n, &r});
        EXPECT_EQ(u, c.url) << c.item;
        EXPECT_EQ(m, c.mime) << c.item;
        EXPECT_EQ(n, c.id) << c.item;
    }
    WORD b = 0;
    DWORD after = 0;
    // Parsing treats an unknown code differently from building: the field under ZZ is passed over
    // and the 5 after it is still read. TRUE is accepted in any case.
    ParseItemArguments("tRuE,skipped,5", "BL,ZZ,DW", {&b, &after});
    EXPECT_EQ(b, 1);
    EXPECT_EQ(after, 5u);

    // Numbers in replies are raw bytes, four for DW and two for BL. The lengths are passed
    // explicitly because a plain literal would stop at the first zero byte.
    EXPECT_EQ(BuildReplyData("DW", {&id}), std::string("\xFF\xFF\xFF\xFF", 4));
    WORD no = 0;
    EXPECT_EQ(BuildReplyData("BL", {&no}), std::string("\0\0", 2));
    // The text has nine characters; with two quotes and the final zero that makes 12 bytes.
    EXPECT_EQ(BuildReplyData("QCS", {&mime}), std::string("\"text/html\"\0", 12));
    DWORD parent = 0xFFFFFFFF;
    // Three bytes cannot fill a DW, so the value set before must stay. With the fourth byte the
    // lowest comes first, and the result is 3.
    ParseReplyData(std::string("\x03\x00\x00", 3), "DW", {&parent});  // too short: untouched
    EXPECT_EQ(parent, 0xFFFFFFFFu);
    ParseReplyData(std::string("\x03\x00\x00\x00", 4), "DW", {&parent});
    EXPECT_EQ(parent, 3u);
}

TEST(DdeItems, EchoQueueTakesHtmlOnlyWhileEnabledAndKeepsTheNewest) {
    UrlEchoQueue& q = UrlEchoQueue::Instance();
    // The queue is one object for the whole program. Switching it off first clears what an earlier
    // user may have left in it.
    q.SetEnabled(false);
    EXPECT_FALSE(q.Offer({"http://a/", "text/html", 1, ""}));
    q.SetEnabled(true);
    EXPECT_TRUE(q.Offer({"http://a/", "TEXT/HTML", 1, ""}));
    // This type is accepted like text/html, and the type's case does not matter, while the image
    // is refused.
    EXPECT_TRUE(q.Offer({"http://b/", "internal/parser", 1, ""}));
    EXPECT_FALSE(q.Offer({"http://c/x.gif", "image/gif", 1, ""}));
    EXPECT_EQ(q.Size(), 2u);
    // Two records are already waiting, so with these the queue is offered kCapacity + 7. The seven
    // oldest, a, b and n0 to n4, are pushed out, which puts n5 at the front.
    for (size_t i = 0; i < UrlEchoQueue::kCapacity + 5; ++i) {
        CString u;
        u.Format("http://n%d/", static_cast<int>(i));
        q.Offer({u, "text/html", 1, ""});
    }
    EXPECT_EQ(q.Size(), UrlEchoQueue::kCapacity);
    EXPECT_EQ(q.Front()->url, "http://n5/");
    // Switching off also empties the queue, so old echoes do not come back when it is switched on
    // again.
    q.SetEnabled(false);
    EXPECT_EQ(q.Size(), 0u);
}

TEST(PageFolders, AddressChecks) {
    struct Case {
        const char* address;
        bool http;
        const char* host;
    } cases[] = {
        {"http://a.b.c/x", true, "a.b.c"},
        {"HtTp://h", true, "h"},
        {"https://h/", false, "h"},
        {"ftp://h/", false, "h"},
        {"nocolon", false, ""},
        {"", false, ""},
        {"x#http://h/", false, ""},
        {"http://h/#a:b", true, "h"},
        {"http://user:pw@h:8080/p", true, "h:8080"},
        {"http://a@b@h/", true, "h"},
        {"http:no-slashes", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHttpAddress(c.address), c.http) << c.address;
        EXPECT_EQ(HostOfAddress(c.address), c.host) << c.address;
    }
    // 260 characters are one more than kMaxHost, and the result is empty instead of a shortened
    // host.
    EXPECT_EQ(HostOfAddress(("http://" + std::string(260, 'h') + "/").c_str()), "");
    CString name = ".x\\/:*?\"<>|y";
    SanitizeFolderName(name);
    // Each of the ten characters is replaced by exactly one underscore, so the length stays the
    // same.
    EXPECT_EQ(name, "_x_________y");
}

TEST(PageFolders, NamingRemovalAndChecks) {
    const CString temp = plat::WindowsPath(qs::test::MakeTempDir("temp")).c_str();
    CString f1, f2, f3, f4, f5;
    ASSERT_TRUE(MakePageFolder(temp, "http://a.b.c/", f1));
    // The spaces after the folder are trimmed and the path in the address is not part of the name,
    // so this meets the first folder and gets the number 1.
    ASSERT_TRUE(MakePageFolder(temp + "  ", "http://a.b.c/other", f2));
    ASSERT_TRUE(MakePageFolder(temp, "http://a.b.c/", f3));
    EXPECT_EQ(f1, temp + "\\a_b_c");
    EXPECT_EQ(f2, temp + "\\a_b_c1");
    EXPECT_EQ(f3, temp + "\\a_b_c2");
    ASSERT_TRUE(MakePageFolder(temp, "http://user:secret@h:8080/", f4));
    EXPECT_EQ(f4, temp + "\\h_8080");
    // Without a host the temporary folder itself is the first name tried. It exists, so the new
    // folder is just "1".
    ASSERT_TRUE(MakePageFolder(temp, "http:nohost", f5));
    EXPECT_EQ(f5, temp + "\\1");
    struct stat st;
    ASSERT_EQ(stat(Host(f1).c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: all rights for the owner,
    // none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    CString none;
    // The parent folder does not exist, which is not the error for a taken name, so the search
    // ends at the first try.
    EXPECT_FALSE(MakePageFolder(temp + "\\missing", "http://h/", none));

    // Checks of what a download left.
    EXPECT_FALSE(HasIndexPage(f1));
    // Opening and closing the stream leaves a file of zero bytes, which does not count as a page
    // yet.
    std::ofstream(Host(f1) + "/index.htm").close();
    EXPECT_FALSE(HasIndexPage(f1));
    std::ofstream(Host(f1) + "/index.htm") << "<p>";
    EXPECT_TRUE(HasIndexPage(f1));
    EXPECT_FALSE(IndexListsErrors(f1));
    // A section header without entries lists no errors. The next file also puts another section
    // first, so the right one has to be found by name.
    std::ofstream(Host(f1) + "/index.ini") << "[Errors]\r\n";
    EXPECT_FALSE(IndexListsErrors(f1));
    std::ofstream(Host(f1) + "/index.ini") << "[Other]\r\na=1\r\n[Errors]\r\n1=http://h/x.gif\r\n";
    EXPECT_TRUE(IndexListsErrors(f1));

    // Removal: files go, a folder with a sub-folder stays.
    EXPECT_TRUE(RemovePageFolder(f1));
    EXPECT_NE(stat(Host(f1).c_str(), &st), 0);
    std::ofstream(Host(f2) + "/index.htm") << "x";
    // The sub-folder makes the removal fail. The checks after it show that index.htm is gone all
    // the same and that the sub-folder is untouched.
    mkdir((Host(f2) + "/sub").c_str(), 0700);
    EXPECT_FALSE(RemovePageFolder(f2));
    EXPECT_NE(stat((Host(f2) + "/index.htm").c_str(), &st), 0);
    EXPECT_EQ(stat((Host(f2) + "/sub").c_str(), &st), 0);
    EXPECT_FALSE(RemovePageFolder(temp + "\\missing"));
}

TEST(PageFolders, PublishingHandsOverBeforeTheEventAndStartsTheViewWithoutIt) {
    MakeKey(HKEY_LOCAL_MACHINE, kPocketKey);
    WriteRegDword(kPocketKey, "IsEmpty", 1);
    const std::string log = plat::SuiteRoot() + "/explorer.log";
    // Lines from an earlier run would otherwise be counted as views started by this one.
    unlink(log.c_str());

    // Without the pocket store's event: one view per publishing.
    PublishPageFolder("C:\\TEMP\\one");
    PublishPageFolder("C:\\TEMP\\two");
    // PublishPageFolder does not wait for the process it starts, so the test polls until both
    // lines are in the log.
    ASSERT_TRUE(qs::test::Eventually([&] {
        std::ifstream in(log);
        std::string a, b;
        return std::getline(in, a) && std::getline(in, b);
    }));
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "::{DC949600-3905-11d1-9015-00C0F010229D}");

    // With it: the value and IsEmpty are there when the event fires.
    WriteRegDword(kPocketKey, "IsEmpty", 1);
    // The event must exist before the publishing call, which only tries to open it. It resets
    // itself after one waiter and starts unsignalled, so the thread wakes only through
    // PublishPageFolder.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kPocketEvent);
    ASSERT_NE(event, nullptr);
    // 99 tells a wait that timed out apart from a real reading of 0 or 1.
    DWORD seen = 99;
    std::thread store([&] {
        // IsEmpty was set back to 1 above, so reading 0 right after the signal shows that the
        // value was written before the event was set.
        if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ReadRegDword(kPocketKey, "IsEmpty", &seen);
    });
    PublishPageFolder("C:\\TEMP\\page");
    // The thread writes seen, so it must have ended before the value is compared.
    store.join();
    EXPECT_EQ(seen, 0u);
    CloseHandle(event);
    // The data is an empty text, so the variable starts with another one to show that it was
    // really read.
    CString value = "unset";
    EXPECT_EQ(ReadRegString(kInternetFoldersKey, "C:\\TEMP\\page", value, 10), 0);
    EXPECT_EQ(value, "");
}

// The fuzz targets' seeds, made by the add-on's own writers: items as the
// browser's echoes and questions carry them, replies, proxy settings and
// positions. With QS_WRITE_FUZZ_SEEDS naming a folder they are written
// there (fuzz/corpus/clippanel_dde_item and fuzz/corpus/clippanel_proxy).
TEST(FuzzSeeds, MadeByTheWriters) {
    std::map<std::string, std::string> items, proxies;
    CString url = "http://h/a,b?q=\"x\"", mime = "text/html", ref = "http://r/", empty;
    DWORD id = 4294967295u, zero = 0;
    WORD yes = 1;
    // Each item starts with one extra byte in front of the text. It is built with a count because
    // a literal holding only a zero would add nothing.
    items["echo"] = std::string(1, '\0') + BuildItemString("QCS,QCS,DW,QCS", {&url, &mime, &id, &ref});
    items["echo_empty"] = std::string(1, '\0') + BuildItemString("QCS,QCS,DW,QCS", {&empty, &empty, &zero, &empty});
    items["alert"] = std::string(1, '\1') + BuildItemString("QCS,DW,DW", {&url, &zero, &id});
    items["window_change"] = std::string(1, '\3') + BuildItemString("DW,DW,DW,DW,DW,DW", {&id, &zero, &id, &zero, &id, &zero});
    // XX is an unknown code, so this item ends after the first field.
    items["flag"] = std::string(1, '\4') + BuildItemString("BL,XX,DW", {&yes, &id});
    items["reply_dw"] = std::string(1, '\6') + BuildReplyData("DW", {&id});
    items["reply_text"] = std::string(1, '\5') + BuildReplyData("QCS", {&url});
    // Each seed is named after the text before its first '=' or ':', so "https=d:443" is called
    // https and "c:8080" is called c. The position has neither character and gets its name from
    // the test for a leading 1.
    for (const char* p : {"http=a:80;ftp=b:21", "https=d:443", "c:8080", "ftp=b:21;gopher=g:70", "10,20,300,400"})
        proxies[p[0] == '1' ? "position" : std::string(p).substr(0, std::string(p).find_first_of("=:"))] = p;
    for (const auto& [name, bytes] : items) {
        CString u, m, r;
        DWORD n = 0;
        // The first byte is taken off before parsing. No values are compared; the loop only runs
        // the parser over each item, the replies included.
        ParseItemArguments(bytes.substr(1), "QCS,QCS,DW,QCS", {&u, &m, &n, &r});  // the seeds are well-formed
    }
    // Without the variable the test writes no files. The files are opened as binary because the
    // seeds contain zero bytes and must be stored unchanged.
    if (const char* dir = std::getenv("QS_WRITE_FUZZ_SEEDS")) {
        for (auto [sub, seeds] : {std::pair{"/clippanel_dde_item/", &items}, std::pair{"/clippanel_proxy/", &proxies}}) {
            std::filesystem::create_directories(std::string(dir) + sub);
            for (const auto& [name, bytes] : *seeds) std::ofstream(std::string(dir) + sub + name, std::ios::binary) << bytes;
        }
    }
    // A second seed with the same name would replace the first in the map; the counts would show
    // that.
    EXPECT_EQ(items.size(), 7u);
    EXPECT_EQ(proxies.size(), 5u);
}
