// The answers to the handheld's requests, built from the reply files of
// the current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "autodetect/server.h"
#include "qs_test/test_main.h"

namespace {

// Each test runs inside its own temporary folder, because the server looks for its reply files in
// the current one. The server member is built before SetUp changes the folder, so the answers
// depend on the folder at the time of the request.
class Replies : public ::testing::Test {
protected:
    void SetUp() override {
        // The old folder must be read before the change, since TearDown returns to it.
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(qs::test::MakeTempDir("replies").c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    static void Write(const char* name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the next Ask. Opening it also truncates, so a second Write replaces the content.
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // The length is passed beside the pointer, so a zero byte inside the text does not shorten
    // what is handed over.
    std::string Ask(const std::string& text) { return server.AnswerDeviceRequest(text.data(), static_cast<win::DWORD>(text.size())); }
    bool Ready() const { return (server.Flags() & CAutoDetectServer::kDeviceReady) != 0; }

    CAutoDetectServer server;
    char old_[4096];
};

std::string Reply(const char* type, const std::string& body) {
    return "HTTP/1.0 200 Document follows\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What a reader of the header takes from a reply: the length it declares
// and the bytes that follow the header.
struct Received {
    long declared = -1;
    size_t sent = 0;
};
// The 18 skipped characters are the line break and "Content-Length: ", the 4 are the blank line.
// For the fixed page, at is 54 and end is 74, which leaves two digits, "15", and 93 - 74 - 4 = 15
// bytes sent. A header without either mark keeps declared at -1.
Received Read(const std::string& reply) {
    Received r;
    const size_t end = reply.find("\r\n\r\n");
    const size_t at = reply.find("\r\nContent-Length: ");
    if (end == std::string::npos || at == std::string::npos || at > end) return r;
    r.declared = std::stol(reply.substr(at + 18, end - at - 18));
    r.sent = reply.size() - end - 4;
    return r;
}

}  // namespace

TEST_F(Replies, UnknownRequestsGetAFixedPage) {
    const std::string reply = Ask("GET /other");
    EXPECT_EQ(reply,
              "HTTP/1.0 200 Document follows\r\n"
              "Content-Type: text/html\r\n"
              "Content-Length: 15\r\n"
              "\r\n"
              "Invalid request");
    // 78 header bytes and 15 body bytes.
    EXPECT_EQ(reply.size(), 93u);
    EXPECT_FALSE(Ready());
}

TEST_F(Replies, KeywordsInAnyCaseAndTheirOrder) {
    // The explicit size keeps all 10 bytes; without it the string would end after the sixth, at
    // the first zero.
    const std::string gif("GIF89a\0\0\x01\0", 10);
    Write("default", "<html>home</html>");
    Write("linknow.gif", gif);
    // This has to come before the request with DEFAULT, which sets the ready flag for the rest of
    // the test.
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
    // The wording of the error is left open: the body is cut out, and the whole reply is then
    // rebuilt around it to check type and length.
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_FALSE(body.empty());
    EXPECT_LE(body.size(), 259u);
    EXPECT_EQ(reply, Reply("text/html", body));
    Write("linknow.gif", "");
    EXPECT_EQ(Ask("LINKNOW.GIF"), Reply("image/gif", "")) << "an empty file gives an empty body";
}

// Every reply with a header declares exactly the bytes that follow it.
TEST_F(Replies, EachReplyDeclaresTheBytesItSends) {
    std::string big(70000, 'x');
    // Bytes 0, 7, 14 and so on become zero, so a length measured as a C string would be 0. The
    // 70000 bytes also exceed what 16 bits can count.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = '\0';
    const struct {
        const char* what;
        const char* request;
        std::string file;  // "default" and "linknow.gif" hold it
    } cases[] = {
        {"unknown request", "GET /other", ""},
        {"page", "DEFAULT", "<html>home</html>"},
        {"empty picture", "LINKNOW.GIF", ""},
        {"picture with zero bytes", "LINKNOW.GIF", std::string("GIF89a\0\0\x01\0", 10)},
        {"large picture", "LINKNOW.GIF", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files get the same content, so a case need not say which one its request reads.
        Write("default", c.file);
        Write("linknow.gif", c.file);
        const Received r = Read(Ask(c.request));
        EXPECT_EQ(r.declared, static_cast<long>(r.sent));
        EXPECT_GT(r.declared, -1);
    }
    // With the files gone, the same folder now serves the error path.
    std::remove("default");
    std::remove("linknow.gif");
    const Received missing = Read(Ask("DEFAULT"));
    EXPECT_EQ(missing.declared, static_cast<long>(missing.sent)) << "the file error's text as the body";
}
