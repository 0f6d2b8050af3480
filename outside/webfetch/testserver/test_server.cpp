/*
 * Accepts connections one at a time on a background thread and answers each from a map of bodies,
 * closing the connection after the answer. The test's thread fills the map and reads the request
 * list while the server runs, so one mutex guards both. A pipe, watched together with the
 * listening socket, tells the thread to stop.
 */
#include "webfetch/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webfetch {

TestServer::TestServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads which.
    a.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because Run uses the socket and the pipe. The socket already listens, so a
    // client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Run(); });
}

TestServer::~TestServer() {
    // The byte wakes the poll in Run. The descriptors are closed only after the join, since the
    // thread may still be using them until then.
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
    }
    thread_.join();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

void TestServer::Serve(const std::string& path, const std::string& body) {
    std::lock_guard lk(m_);
    bodies_[path] = body;
}

std::string TestServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestServer::Requests() const {
    std::lock_guard lk(m_);
    return requests_;
}

void TestServer::Run() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // Checked before the listening socket, so a stop wins over a waiting connection.
        if (p[1].revents) return;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string request;
        char buf[4096];
        // Reads to the blank line that ends the headers. 65536 bytes or five seconds of silence
        // also end it, so a stuck client cannot hold the thread for ever.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        std::string target;
        // The text between the first two spaces: in "GET /x HTTP/1.0" they are at 3 and 6, which
        // gives the two characters "/x".
        if (auto s1 = line.find(' '); s1 != std::string::npos) target = line.substr(s1 + 1, line.find(' ', s1 + 1) - s1 - 1);
        std::string path = target;
        if (path.rfind("http://", 0) == 0) {  // a proxy request
            const size_t slash = path.find('/', 7);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        std::string answer;
        {
            std::lock_guard lk(m_);
            // Recorded before the answer is sent, so a client that has its answer finds its
            // request in the list. The answer is a copy, which lets the sending go on without the
            // lock.
            requests_.push_back(line);
            auto it = bodies_.find(path);
            answer = it == bodies_.end()
                         ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                         : "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(it->second.size()) + "\r\n\r\n" + it->second;
        }
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
}

}  // namespace webfetch
