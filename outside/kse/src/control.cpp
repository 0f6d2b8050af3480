/*
 * Talks over a Unix stream socket in the runtime directory, sending one line per command and
 * reading one line back. Escape and ToHex keep separators out of the words they encode, so lines
 * can be cut at spaces, colons, semicolons and bars before decoding. Connect must succeed before
 * Command can do anything, and DeviceRequest and Log both go through Command. The socket and any
 * bytes read past the last answer stay in the object between calls until Close drops both.
 */
#include "kse/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "plat/root.h"
#include "win/window.h"

namespace kse {

std::string ControlPath() { return plat::RuntimeDir() + "/kse1.control"; }

namespace {

// The range test already rules out zero, which strchr would otherwise match as the end of its
// list.
bool Plain(unsigned char c) { return c > 0x20 && c < 0x7F && !std::strchr("%;|:", c); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A trailing separator adds no empty part: "a:b:" gives two parts, "a::b" three, and empty text
// none, so callers check the size before indexing.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

}  // namespace

// A space becomes "%20", so an escaped word holds no blank or newline. The loop variable is
// unsigned so that bytes from 0x80 up give digit indexes within 0 to 15.
std::string Escape(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (Plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
    }
    return out.empty() ? "%" : out;  // a lone '%' stands for the empty text
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. A '%' without two hex digits after it is kept as it
// stands.
std::string Unescape(const std::string& text) {
    if (text == "%") return {};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Stops at the first bad pair and keeps the bytes before it; an odd last digit is ignored, so
// "4a4" gives the single byte 0x4A.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

Control::~Control() { Close(); }

void Control::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Half an answer from the old connection must not be taken for the start of one on the next.
    pending_.clear();
}

// Drops any earlier connection first, then tries every 20 ms until the deadline. The clock is read
// only after a failed try, so a timeout of 0 still makes one attempt.
bool Control::Connect(int timeoutMs) {
    Close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ControlPath();
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each try takes a fresh socket, as POSIX leaves a socket's state unspecified after a
        // failed connect.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            return true;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Empty text means not connected, a broken connection or no answer in time.
std::string Control::Command(const std::string& line, int timeoutMs) {
    if (fd_ < 0) return {};
    const std::string out = line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            Close();
            return {};
        }
        sent += static_cast<size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        // A window of this thread may be the one that must answer first.
        plat::PumpMessages();
        // Watching the message queue as well lets a window message end the wait, so that the next
        // round pumps it.
        pollfd p[2] = {{fd_, POLLIN, 0}, {plat::MessageQueueWakeFd(), POLLIN, 0}};
        const int ready = poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        // A timeout, a signal or a mere window message goes round again, where the deadline is
        // checked. A hang-up passes on to recv, which then reports the end.
        if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            Close();
            return {};
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

DeviceAnswer Control::DeviceRequest(const std::string& server, const std::string& text, int timeoutMs) {
    DeviceAnswer answer;
    const std::string line = Command("device-request " + Escape(server) + " " +
                                         ToHex(std::vector<uint8_t>(text.begin(), text.end())) + " " +
                                         std::to_string(timeoutMs),
                                     timeoutMs + 5000);
    const std::vector<std::string> words = Split(line, ' ');
    if (words.size() >= 2 && words[0] == "OK" && words[1] == "REPLY") {
        answer.kind = DeviceAnswer::Reply;
        for (size_t i = 2; i < words.size(); ++i) {
            // A word such as "Name:1:4a4b" gives type 1 and the bytes 0x4A 0x4B; missing parts
            // become empty or 0.
            const std::vector<std::string> f = Split(words[i], ':');
            Attribute a;
            a.name = f.size() > 0 ? Unescape(f[0]) : std::string();
            a.type = f.size() > 1 ? static_cast<uint8_t>(std::stoi(f[1])) : 0;
            a.value = f.size() > 2 ? FromHex(f[2]) : std::vector<uint8_t>();
            answer.attributes.push_back(std::move(a));
        }
    } else if (words.size() >= 3 && words[0] == "OK" && words[1] == "NAK") {
        answer.kind = DeviceAnswer::Nak;
        answer.error = words[2];
    } else {
        // "ERR timeout" leaves "timeout" as the error, while the empty line of a failed Command
        // leaves "no answer".
        answer.error = words.size() >= 2 ? words[1] : "no answer";
    }
    return answer;
}

std::vector<std::string> Control::Log() {
    const std::string line = Command("log");
    if (line.rfind("OK", 0) != 0) return {};
    std::vector<std::string> entries;
    // Cutting comes before unescaping, so an escaped ';' or '|' inside a field doesn't split it:
    // "OK a%20b|c;d" gives "a b|c" and "d".
    for (const std::string& e : Split(line.size() > 3 ? line.substr(3) : std::string(), ';')) {
        std::string plain;
        for (const std::string& f : Split(e, '|')) plain += (plain.empty() ? "" : "|") + Unescape(f);
        // Keep empty fields visible: "A|b||" has four fields.
        if (!e.empty() && e.back() == '|') plain += "|";
        entries.push_back(plain);
    }
    return entries;
}

}  // namespace kse
