// The browser link: the program's own DDE server as a peer sees it, and
// the registration and frame questions against the browser stand-in.
#include <gtest/gtest.h>

#include "dde_link.h"
#include "support/browser.h"

using namespace clip;
using namespace win;

namespace {

// Gives each test a running DDE server instance and a fresh link object. The instance is opened
// before the object is made and closed after the object is gone, so the object does not outlive
// it.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DdeInitialize(&g_ddeInstance, &DdeCallback, 0, 0), DMLERR_NO_ERROR);
        UrlEchoQueue::Instance().SetEnabled(true);
        object_ = std::make_unique<CDDEObject>();
    }
    void TearDown() override {
        object_.reset();
        UrlEchoQueue::Instance().SetEnabled(false);
        DdeUninitialize(g_ddeInstance);
        // DdeInitialize takes a nonzero id as a request to change an existing instance, so the id
        // has to be 0 again before the next SetUp.
        g_ddeInstance = 0;
    }
    // A second instance on this thread plays the browser's side.
    struct Peer {
        // This side only asks, so its callback answers null to everything. DDEML allows several
        // instances on one thread, each with its own id.
        Peer() { DdeInitialize(&inst, [](UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) -> HDDEDATA { return nullptr; }, 0, 0); }
        ~Peer() { DdeUninitialize(inst); }
        // Yields null when no server takes the service and topic. The string handles serve only
        // the connecting and are freed at once; a conversation that comes back is the caller's to
        // disconnect.
        HCONV Connect(const char* service, const char* topic) {
            HSZ s = DdeCreateStringHandle(inst, service, CP_WINANSI), t = DdeCreateStringHandle(inst, topic, CP_WINANSI);
            HCONV c = DdeConnect(inst, s, t, nullptr);
            DdeFreeStringHandle(inst, s);
            DdeFreeStringHandle(inst, t);
            return c;
        }
        // Request: the reply's bytes, or "<none>".
        std::string Request(HCONV c, const char* item) {
            HSZ i = DdeCreateStringHandle(inst, item, CP_WINANSI);
            // A synchronous transaction runs a message loop while it waits, here for 5000 ms at
            // most, and that lets a server on this same thread answer.
            HDDEDATA d = DdeClientTransaction(nullptr, 0, c, i, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
            DdeFreeStringHandle(inst, i);
            if (!d) return "<none>";
            DWORD n = 0;
            LPBYTE p = DdeAccessData(d, &n);
            // Copied with the counted length, because replies contain zero bytes, and before the
            // data handle is freed, which ends the pointer's life.
            std::string out(reinterpret_cast<char*>(p), n);
            DdeFreeDataHandle(d);
            return out;
        }
        // Passes no data block: the arguments travel in the item name. The result is the
        // transaction's status, which stays 0 when nothing acknowledges the poke.
        DWORD Poke(HCONV c, const char* item) {
            HSZ i = DdeCreateStringHandle(inst, item, CP_WINANSI);
            DWORD r = 0;
            DdeClientTransaction(nullptr, 0, c, i, CF_TEXT, XTYP_POKE, 5000, &r);
            DdeFreeStringHandle(inst, i);
            return r;
        }
        DWORD inst = 0;
    };
    std::unique_ptr<CDDEObject> object_;
};

}  // namespace

TEST_F(Link, TheServerAsAPeerSeesIt) {
    Peer peer;
    EXPECT_EQ(peer.Connect("NoSuchService", "WWW_Alert"), nullptr);
    // DDE string handles ignore case, so the lower-cased name must still find the server.
    std::string lower = object_->ServiceName().GetString();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    HCONV any = peer.Connect(lower.c_str(), "WWW_NotATopic");
    ASSERT_NE(any, nullptr);  // any topic of our own service
    EXPECT_EQ(peer.Request(any, "1"), "<none>");
    DdeDisconnect(any);

    // Zero bytes need an explicit length, since a plain literal would end at the first one. The
    // comparison then checks the reply's size as well.
    struct Reply {
        const char* topic;
        const char* item;
        std::string bytes;
    } replies[] = {
        {"WWW_MakingProgress", "1,\"x\",5", std::string("\0\0", 2)},
        {"WWW_Alert", "\"text\",1,2", std::string("\0\0\0\0", 4)},
        {"WWW_Version", "1", "<none>"},
        {"WWW_Exit", "", "<none>"},
    };
    for (const auto& r : replies) {
        HCONV c = peer.Connect(object_->ServiceName(), r.topic);
        ASSERT_NE(c, nullptr) << r.topic;
        EXPECT_EQ(peer.Request(c, r.item), r.bytes) << r.topic;
        DdeDisconnect(c);
    }
    HCONV progress = peer.Connect(object_->ServiceName(), "WWW_BeginProgress");
    EXPECT_EQ(peer.Request(progress, "1,\"loading\"").size(), 4u);
    DdeDisconnect(progress);
    HCONV viewer = peer.Connect(object_->ServiceName(), "WWW_QueryViewer");
    const std::string file = peer.Request(viewer, "\"http://h/x\",\"text/plain\"");
    DdeDisconnect(viewer);
    EXPECT_EQ(file.front(), '"');
    EXPECT_NE(file.find("nst"), std::string::npos);  // a file made for the viewer

    HCONV version = peer.Connect(object_->ServiceName(), "WWW_Version");
    EXPECT_EQ(peer.Poke(version, "1"), 0u);
    DdeDisconnect(version);

    UrlEchoQueue::Instance().Clear();
    HCONV echo = peer.Connect(object_->ServiceName(), "WWW_URLEcho");
    // The comma inside the quotes stays part of the address, the type counts in capitals too, and
    // the last field is a lone opening quote.
    EXPECT_EQ(peer.Poke(echo, "\"http://a/,b\",\"TEXT/HTML\",7,\"\""), DDE_FACK);
    // Acknowledged like its neighbours but not queued: three pokes leave two entries.
    EXPECT_EQ(peer.Poke(echo, "\"http://a/x.gif\",\"image/gif\",7,\"\""), DDE_FACK);
    EXPECT_EQ(peer.Poke(echo, "\"http://a/\\\"q\\\"\",\"internal/parser\",8,\"r\""), DDE_FACK);
    DdeDisconnect(echo);
    ASSERT_EQ(UrlEchoQueue::Instance().Size(), 2u);
    EXPECT_EQ(UrlEchoQueue::Instance().Front()->url, "http://a/,b");
    UrlEchoQueue::Instance().PopFront();
    EXPECT_EQ(UrlEchoQueue::Instance().Front()->url, "http://a/\"q\"");
    EXPECT_EQ(UrlEchoQueue::Instance().Front()->windowId, 8u);
}

TEST_F(Link, WithoutTheBrowser) {
    EXPECT_FALSE(object_->RegisterUrlEcho(object_->ServiceName()));
    EXPECT_EQ(object_->QueryFrameParent(1), 0xFFFFFFFFu);
}

TEST_F(Link, RegistrationFrameQuestionsAndEchoesWithTheBrowser) {
    cliptest::Browser browser({"--frame", "5=3"});
    ASSERT_TRUE(browser.Running());
    EXPECT_TRUE(object_->RegisterUrlEcho(object_->ServiceName()));
    EXPECT_NE(browser.Log().find("poke WWW_RegisterURLEcho \"" + std::string(object_->ServiceName()) + "\""),
              std::string::npos);
    EXPECT_EQ(object_->QueryFrameParent(5), 3u);
    EXPECT_EQ(object_->QueryFrameParent(9), 0xFFFFFFFFu);

    UrlEchoQueue::Instance().Clear();
    // The comma and the quotes in this address must survive the sender's quoting and the server's
    // parsing.
    EXPECT_EQ(browser.Load("http://h/a,\"b\"", "text/html", 9, "http://ref/"), 1);
    ASSERT_EQ(UrlEchoQueue::Instance().Size(), 1u);
    EXPECT_EQ(UrlEchoQueue::Instance().Front()->url, "http://h/a,\"b\"");
    EXPECT_EQ(UrlEchoQueue::Instance().Front()->referrer, "http://ref/");
}

TEST_F(Link, ABrowserThatRefusesOrKeepsSilent) {
    {
        cliptest::Browser refusing({"--mode", "refuse"});
        EXPECT_FALSE(object_->RegisterUrlEcho(object_->ServiceName()));
        EXPECT_EQ(object_->QueryFrameParent(5), 0xFFFFFFFFu);
    }
    // Frame 5 is known here, so the 0xFFFFFFFF below comes from the silence and not from an
    // unknown window.
    cliptest::Browser silent({"--mode", "silent", "--frame", "5=3"});
    EXPECT_TRUE(object_->RegisterUrlEcho(object_->ServiceName()));  // the poke's answer is not looked at
    EXPECT_EQ(object_->QueryFrameParent(5), 0xFFFFFFFFu);
}

// A browser that ends the conversation while it answers.
TEST_F(Link, ABrowserThatHangsUpWhileAnswering) {
    // Static, because the callback is a plain function pointer: its lambda can capture nothing but
    // still needs the id to create the reply.
    static DWORD inst = 0;
    ASSERT_EQ(DdeInitialize(&inst,
                            [](UINT type, UINT, HCONV conv, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) -> HDDEDATA {
                                // Any nonzero result accepts the connection.
                                if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
                                if (type != XTYP_REQUEST && type != XTYP_POKE) return nullptr;
                                DdeDisconnect(conv);
                                if (type == XTYP_POKE) return reinterpret_cast<HDDEDATA>(DDE_FACK);
                                // The parent id as a little-endian DWORD: 3, 0, 0, 0 reads back as
                                // 3.
                                BYTE parent[4] = {3, 0, 0, 0};
                                return DdeCreateDataHandle(inst, parent, 4, 0, nullptr, CF_TEXT, 0);
                            },
                            0, 0),
              DMLERR_NO_ERROR);
    HSZ name = DdeCreateStringHandle(inst, "NETSCAPE", CP_WINANSI);
    DdeNameService(inst, name, nullptr, DNS_REGISTER);
    // The second round shows that a conversation cut off in the first does not block a new one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(object_->RegisterUrlEcho(object_->ServiceName()));
        const DWORD parent = object_->QueryFrameParent(5);
        // The hang-up may overtake the reply, so either the parent or 0xFFFFFFFF is right; any
        // other value would be garbage.
        EXPECT_TRUE(parent == 3u || parent == 0xFFFFFFFFu) << parent;
    }
    DdeNameService(inst, name, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(inst, name);
    DdeUninitialize(inst);
    // Cleared so that a repeated run in the same process opens a new instance.
    inst = 0;
}
