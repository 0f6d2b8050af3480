// A loopback HTTP/1.0 server for tests of the download component and its
// callers: it serves fixed bodies by path on 127.0.0.1 (a free port) from a
// thread of its own, and counts the requests it saw.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webfetch {

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // A body served with 200 at path ("/a/b.htm"); other paths get 404.
    void Serve(const std::string& path, const std::string& body);
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string Origin() const;
    // The request lines seen ("GET /x HTTP/1.0").
    std::vector<std::string> Requests() const;

private:
    void Run();
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex m_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> requests_;
};

}  // namespace webfetch
