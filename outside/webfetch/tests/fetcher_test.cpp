// The download component, created by ProgID after its self-registration,
// fetching from a loopback HTTP server: the page and its files, errors
// listed, names kept inside the folder, the proxy form, the fault modes
// and a cancel from the idle callback.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "webfetch/test_server.h"
#include "webfetch/webfetch.h"
#include "win/module.h"

using namespace win;
using webfetch::IWebFetcher;

namespace {

// A missing file reads as "", so comparing with "" does not show that the file exists.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, so a link counts as present even when its target is missing.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Globals, because the idle callback is a plain function without a context argument. SetUp sets
// them anew for each test.
IWebFetcher* g_fetcher = nullptr;
int g_idleCalls = 0;
int g_cancelAfter = -1;
DWORD Idle() {
    // Cancels on exactly one call. The count starts at 1, so the value -1 means no cancel.
    if (++g_idleCalls == g_cancelAfter) g_fetcher->put_Cancel(1);
    return 0;
}

// Each test gets its own fetcher, folder and server, so files and recorded requests do not carry
// over.
class Fetcher : public ::testing::Test {
protected:
    // Runs once, before the first test: SetUp finds the class by its ProgID, which this
    // registration provides.
    static void SetUpTestSuite() {
        HMODULE lib = LoadLibrary("WebFetch.dll");
        ASSERT_NE(lib, nullptr);
        ASSERT_EQ(reinterpret_cast<DllRegisterServerProc>(GetProcAddress(lib, "DllRegisterServer"))(), S_OK);
    }
    void SetUp() override {
        unsetenv("QS_WEBFETCH_MODE");
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid), S_OK);
        void* none = nullptr;
        // The fetcher is not its own class factory, so asking a new instance for that interface
        // has to fail.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IClassFactory::kIid, &none), E_NOINTERFACE);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IWebFetcher::kIid,
                                   reinterpret_cast<void**>(&g_fetcher)),
                  S_OK);
        g_fetcher->SetIdleCallback(&Idle);
        g_idleCalls = 0;
        g_cancelAfter = -1;
        folder_ = qs::test::MakeTempDir("page");
    }
    void TearDown() override {
        g_fetcher->Release();
        CoUninitialize();
        unsetenv("QS_WEBFETCH_MODE");
    }
    // Passes the folder in its Windows form, as callers of the component do, and frees both
    // strings after the call.
    HRESULT Download(const std::string& url, bool ex = false) {
        BSTR u = plat::BstrFromText(url.c_str());
        BSTR f = plat::BstrFromText(plat::WindowsPath(folder_).c_str());
        const HRESULT hr = ex ? g_fetcher->DownloadPageEx(u, f) : g_fetcher->DownloadPage(u, f);
        SysFreeString(u);
        SysFreeString(f);
        return hr;
    }
    std::string folder_;
    webfetch::TestServer server_;
};

}  // namespace

TEST_F(Fetcher, PageAndFilesStayInsideTheFolder) {
    // One reference for each case: a relative name, a missing file, a path climbing above the
    // root, a name that clashes with the page's own file, and a scheme that is not fetched.
    server_.Serve("/dir/page.htm",
                  "<img src=\"pic.gif\"><img src=\"/missing.gif\"><script src=\"../../../evil/.profile\"></script>"
                  "<img src=\"index.htm\"><img src=\"https://elsewhere/x.gif\">");
    server_.Serve("/dir/pic.gif", "GIF89a");
    server_.Serve("/evil/.profile", "owned");
    server_.Serve("/dir/index.htm", "not the page");
    // The server knows the path without "#top", so this succeeds only if the fragment is not sent.
    ASSERT_EQ(Download(server_.Origin() + "/dir/page.htm#top"), S_OK);
    const std::string page = Read(folder_ + "/index.htm");
    EXPECT_NE(page.find("src=\"pic.gif\""), std::string::npos);
    EXPECT_NE(page.find("src=\"_.profile\""), std::string::npos);
    EXPECT_NE(page.find("src=\"1_index.htm\""), std::string::npos);
    EXPECT_NE(page.find("src=\"https://elsewhere/x.gif\""), std::string::npos);  // not fetched, kept
    EXPECT_EQ(Read(folder_ + "/pic.gif"), "GIF89a");
    EXPECT_EQ(Read(folder_ + "/_.profile"), "owned");
    EXPECT_EQ(Read(folder_ + "/1_index.htm"), "not the page");
    EXPECT_FALSE(Exists(folder_ + "/../evil"));
    // The whole text is compared: the https reference was not tried and must not appear as an
    // error.
    EXPECT_EQ(Read(folder_ + "/index.ini"), "[Errors]\r\n1=" + server_.Origin() + "/missing.gif\r\n");
    EXPECT_GT(g_idleCalls, 0);
}

TEST_F(Fetcher, AFolderThatIsALinkIsNotEntered) {
    server_.Serve("/", "page");
    const std::string target = qs::test::MakeTempDir("target");
    // The link is the last part of the path, which is the part the component refuses to follow.
    // The target is a real folder, so the failure comes from the link alone.
    const std::string link = folder_ + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    BSTR u = plat::BstrFromText((server_.Origin() + "/").c_str());
    BSTR f = plat::BstrFromText(plat::WindowsPath(link).c_str());
    EXPECT_LT(g_fetcher->DownloadPage(u, f), 0);
    SysFreeString(u);
    SysFreeString(f);
    EXPECT_FALSE(Exists(target + "/index.htm"));
}

TEST_F(Fetcher, ProxyGetsTheAbsoluteAddress) {
    server_.Serve("/p.htm", "via proxy");
    BSTR proxy = plat::BstrFromText("127.0.0.1");
    g_fetcher->put_ProxyAddress(proxy);
    SysFreeString(proxy);
    g_fetcher->put_ProxyPort(server_.Port());
    g_fetcher->put_UseProxy(1);
    // The far host is not looked up; the request goes to the local server, which stands in for the
    // proxy. The recorded line shows that the proxy gets the full address, user and password
    // included.
    ASSERT_EQ(Download("http://user:pw@far.example:81/p.htm"), S_OK);
    EXPECT_EQ(Read(folder_ + "/index.htm"), "via proxy");
    ASSERT_FALSE(server_.Requests().empty());
    EXPECT_EQ(server_.Requests().back(), "GET http://user:pw@far.example:81/p.htm HTTP/1.0");
}

TEST_F(Fetcher, FaultModes) {
    server_.Serve("/", "<p>page</p>");
    const std::string url = server_.Origin() + "/";
    setenv("QS_WEBFETCH_MODE", "fail", 1);
    EXPECT_LT(Download(url), 0);
    // The same mode lets the other method through. This also leaves an index.htm with content, so
    // the empty one expected below shows that the file was replaced.
    EXPECT_EQ(Download(url, true), S_OK);
    setenv("QS_WEBFETCH_MODE", "failall", 1);
    EXPECT_LT(Download(url, true), 0);
    setenv("QS_WEBFETCH_MODE", "empty", 1);
    EXPECT_EQ(Download(url), S_OK);
    EXPECT_EQ(Read(folder_ + "/index.htm"), "");
    setenv("QS_WEBFETCH_MODE", "errors", 1);
    EXPECT_EQ(Download(url), S_OK);
    // No file failed here; the mode lists the page itself.
    EXPECT_NE(Read(folder_ + "/index.ini").find("[Errors]\r\n1="), std::string::npos);
    unsetenv("QS_WEBFETCH_MODE");
    // With the mode unset, this failure comes from the server's 404. The next one comes from the
    // scheme, before any connection.
    EXPECT_LT(Download(server_.Origin() + "/nothing-here"), 0);
    EXPECT_LT(Download("ftp://127.0.0.1/"), 0);
}

TEST_F(Fetcher, CancelFromTheIdleCallbackStopsASlowDownload) {
    server_.Serve("/", "page");
    setenv("QS_WEBFETCH_MODE", "slow", 1);
    g_cancelAfter = 5;
    EXPECT_LT(Download(server_.Origin() + "/"), 0);
    // The flag is checked right after each callback, so the fifth call is the last. It stays set
    // after the download, as the check below shows.
    EXPECT_EQ(g_idleCalls, 5);
    LONG cancel = 0;
    g_fetcher->get_Cancel(&cancel);
    EXPECT_EQ(cancel, 1);
}
