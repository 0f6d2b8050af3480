// The answers to the handheld's requests, built from the reply files of
// the current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "autodetect/server.h"
#include "qs_test/test_main.h"

namespace {

class Replies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(qs::test::MakeTempDir("replies").c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    static void Write(const char* name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    std::string Ask(const std::string& text) { return server.AnswerDeviceRequest(text.data(), static_cast<win::DWORD>(text.size())); }
    bool Ready() const { return (server.Flags() & CAutoDetectServer::kDeviceReady) != 0; }

    CAutoDetectServer server;
    char old_[4096];
};

// The length line carries the size of the reply without the length's
// digits (31 + type line + 14 + body + 6), and a tenth more.
std::string Reply(const char* type, const std::string& body) {
    const std::string typeLine = "Content-Type: " + std::string(type) + "\r\n";
    const size_t t = 31 + typeLine.size() + 14 + body.size() + 6;
    return "HTTP/1.0 200 Document follows\r\n" + typeLine + "Content-Length: " + std::to_string(t + t / 10) +
           "\r\n\r\n" + body;
}

}  // namespace

TEST_F(Replies, UnknownRequestsGetAFixedPage) {
    const std::string reply = Ask("GET /other");
    EXPECT_EQ(reply,
              "HTTP/1.0 200 Document follows\r\n"
              "Content-Type: text/html\r\n"
              "Content-Length: 100\r\n"
              "\r\n"
              "Invalid request");
    EXPECT_EQ(reply.size(), 94u);
    EXPECT_FALSE(Ready());
}

TEST_F(Replies, KeywordsInAnyCaseAndTheirOrder) {
    const std::string gif("GIF89a\0\0\x01\0", 10);
    Write("default", "<html>home</html>");
    Write("linknow.gif", gif);
    EXPECT_EQ(Ask("is_pdaready"), "NO") << "no header before the device is ready";
    EXPECT_EQ(Ask("GET /LinkNow.gif"), Reply("image/gif", gif)) << "zero bytes sent whole";
    EXPECT_FALSE(Ready());
    EXPECT_EQ(Ask("linknow.gif?default"), Reply("text/html", "<html>home</html>")) << "DEFAULT decides first";
    EXPECT_TRUE(Ready());
    EXPECT_EQ(Ask("IS_PDAREADY"), "YES");
    // The text ends at its first zero byte.
    EXPECT_EQ(Ask(std::string("x\0DEFAULT", 9)), Reply("text/html", "Invalid request"));
}

TEST_F(Replies, MissingFilesAnswerWithTheErrorText) {
    const std::string reply = Ask("DEFAULT");
    EXPECT_TRUE(Ready()) << "the device is ready all the same";
    const std::string head = "HTTP/1.0 200 Document follows\r\nContent-Type: text/html\r\n";
    ASSERT_EQ(reply.compare(0, head.size(), head), 0);
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_FALSE(body.empty());
    EXPECT_LE(body.size(), 259u);
    EXPECT_EQ(reply, Reply("text/html", body));
    Write("linknow.gif", "");
    EXPECT_EQ(Ask("LINKNOW.GIF"), Reply("image/gif", "")) << "an empty file gives an empty body";
}
