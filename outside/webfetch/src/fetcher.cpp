// The download component: fetches a page over HTTP/1.0 and the files its
// "src" attributes name, into one folder.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/paths.h"
#include "win/codepage.h"
#include "webfetch/webfetch.h"

namespace webfetch {
namespace {

using namespace win;
using Clock = std::chrono::steady_clock;

// Counts the whole answer, status line and headers included, since Exchange compares it with all
// the bytes read before Get splits off the body. 16u << 20 is 16777216 bytes, kept in memory for
// one answer at a time.
constexpr size_t kMaxResponse = 16u << 20;
// Counts attempts, failed ones too, so one page leads to at most 65 calls of Get: the page and 64
// files. References past the limit stay in the page as written and are not listed as errors.
constexpr int kMaxFiles = 64;
// WaitFor starts this time anew on each call, so it bounds one wait for the socket.
constexpr auto kRequestLimit = std::chrono::seconds(30);

// A null BSTR reads as an empty text. The length comes from the BSTR itself, not from a
// terminator. The argument stays the caller's to free.
std::string Text(BSTR s) { return s ? plat::FromWide(std::u16string_view(s, SysStringLen(s))) : std::string(); }

// The result belongs to whoever receives it and is released with SysFreeString.
BSTR MakeBstr(const std::string& s) {
    const std::u16string w = plat::ToWide(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Changes ASCII letters only, byte for byte, whatever the locale. The length stays the same, and
// Fetch depends on that: it uses positions found in the lowered copy on the page itself.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Read afresh on every call, so a change of the environment takes effect at the next check, even
// between two downloads of one object. Unset gives "", which matches none of the modes.
std::string Mode() {
    const char* m = std::getenv("QS_WEBFETCH_MODE");
    return m ? m : "";
}

// The parts of an address that a request needs. The path keeps its query; user, password and
// fragment are not kept.
struct Url {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

// "http://[user[:password]@]host[:port][/path]"; the fragment is dropped.
bool ParseUrl(std::string url, Url* out) {
    if (auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    // An address shorter than seven characters gives a shorter substring and fails here too, so
    // the substr(7) below cannot throw.
    if (Lower(url.substr(0, 7)) != "http://") return false;
    std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out->path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        out->port = authority.substr(colon + 1);
        authority.resize(colon);
        if (out->port.empty() || out->port.find_first_not_of("0123456789") != std::string::npos) return false;
    }
    out->host = authority;
    return !out->host.empty();
}

// A path with its "." and ".." segments taken out, as browsers do.
std::string Normalise(const std::string& path) {
    // The query is set aside first, so slashes and dots inside it are left as they are.
    const size_t q = path.find('?');
    const std::string tail = q == std::string::npos ? "" : path.substr(q);
    std::vector<std::string> segments;
    std::string seg;
    const std::string p = path.substr(0, q);
    // Starts at 1 because the path begins with '/'. The extra round at i == p.size() closes the
    // last segment, which has no slash after it. "/dir/../../../evil/.profile" comes out as
    // "/evil/.profile".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            if (seg == "..") {
                // A ".." with nothing left to remove is dropped, so a path cannot climb above the
                // root.
                if (!segments.empty()) segments.pop_back();
            } else if (seg != ".") {
                segments.push_back(seg);
            }
            seg.clear();
        } else {
            seg += p[i];
        }
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    // A path ending in a dot segment names a folder and needs its slash back: "/a/b/.." leaves
    // "/a" and becomes "/a/". For "/a/" the empty last segment has already supplied the slash.
    if (out.empty() || (!p.empty() && (p.back() == '/' || p.ends_with("/.") || p.ends_with("/..")) && out.back() != '/'))
        out += "/";
    return out + tail;
}

// Where a reference in the page leads, or "" for what is not fetched.
std::string Resolve(const Url& base, const std::string& ref) {
    if (Lower(ref.substr(0, 7)) == "http://") return ref;
    // A colon anywhere rules the reference out, which covers "https:" and "data:" and also a
    // relative name with a colon in its query.
    if (ref.empty() || ref.find(':') != std::string::npos) return "";
    const std::string origin = "http://" + base.host + ":" + base.port;
    // "//host/x" names another host without a scheme and is not fetched.
    if (ref[0] == '/') return ref.size() > 1 && ref[1] == '/' ? "" : origin + Normalise(ref);
    // The query goes first because it may hold slashes. With the base "/dir/page.htm?x=a/b" the
    // folder is "/dir/", and "pic.gif" leads to "/dir/pic.gif".
    std::string dir = base.path.substr(0, base.path.find('?'));
    dir.resize(dir.rfind('/') + 1);
    return origin + Normalise(dir + ref);
}

// Downloads run to their end on the calling thread; the idle callback is the caller's chance to
// act meanwhile. Proxy settings and callback stay from one download to the next, while Download
// resets the error text and the cancel flag.
class WebFetcher final : public plat::ComObject<IWebFetcher> {
public:
    // There is no type information and no late binding: callers use the methods of IWebFetcher
    // directly.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, DWORD, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, const IID&, DWORD, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }

    HRESULT get_TempFolder(BSTR* v) override { return Out(v, temp_); }
    HRESULT put_TempFolder(BSTR v) override { return temp_ = Text(v), S_OK; }
    HRESULT get_ErrorText(BSTR* v) override { return Out(v, error_); }
    HRESULT get_Cancel(LONG* v) override { return v ? (*v = cancel_ ? 1 : 0, S_OK) : E_POINTER; }
    // Takes effect at the next check, in WaitFor or in the slow mode's loop. Download clears the
    // flag when it starts, so it has to be set while a download runs. Any nonzero value reads back
    // as 1.
    HRESULT put_Cancel(LONG v) override { return cancel_ = v != 0, S_OK; }
    HRESULT get_ProxyAddress(BSTR* v) override { return Out(v, proxy_); }
    HRESULT put_ProxyAddress(BSTR v) override { return proxy_ = Text(v), S_OK; }
    HRESULT get_ProxyPort(LONG* v) override { return v ? (*v = proxyPort_, S_OK) : E_POINTER; }
    HRESULT put_ProxyPort(LONG v) override { return proxyPort_ = v, S_OK; }
    HRESULT get_UseProxy(LONG* v) override { return v ? (*v = useProxy_, S_OK) : E_POINTER; }
    HRESULT put_UseProxy(LONG v) override { return useProxy_ = v, S_OK; }
    HRESULT SetIdleCallback(IdleCallback cb) override { return idle_ = cb, S_OK; }

    // Differs from DownloadPageEx only in the mode "fail", which stops this call and lets the
    // other through; "failall" stops both. These failures come before Download, so the folder is
    // not touched.
    HRESULT DownloadPage(BSTR url, BSTR folder) override {
        if (Mode() == "fail" || Mode() == "failall") return Fail("the page could not be fetched");
        return Download(Text(url), Text(folder));
    }
    HRESULT DownloadPageEx(BSTR url, BSTR folder) override {
        if (Mode() == "failall") return Fail("the page could not be fetched");
        return Download(Text(url), Text(folder));
    }

private:
    HRESULT Out(BSTR* v, const std::string& s) {
        if (!v) return E_POINTER;
        *v = MakeBstr(s);
        return S_OK;
    }
    // Returns E_FAIL so that a caller can store the text and leave in one statement.
    HRESULT Fail(std::string why) {
        error_ = std::move(why);
        return E_FAIL;
    }
    void Idle() {
        if (idle_) idle_();
    }

    // The address is checked before the folder is opened. The folder is then held as a descriptor
    // and files are created relative to it, so a later rename of the folder does not redirect
    // them. O_NOFOLLOW refuses a path whose last part is a symbolic link.
    HRESULT Download(const std::string& url, const std::string& folder) {
        cancel_ = false;
        error_.clear();
        Url u;
        if (!ParseUrl(url, &u)) return Fail("not an http address");
        const std::string host = plat::HostPath(folder);
        const int dir = host.empty() ? -1 : open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) return Fail("the folder cannot be opened");
        const HRESULT hr = Fetch(u, url, dir);
        close(dir);
        return hr;
    }

    // Nothing here closes dir: Download does so after every way out of this method. A failed page
    // ends the download, a failed file is only noted, and index.htm is written after the files
    // because it holds their local names.
    HRESULT Fetch(const Url& u, const std::string& url, int dir) {
        if (Mode() == "slow") {
            const auto end = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < end) {
                Idle();
                if (cancel_) return Fail("cancelled");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::string page;
        // A cancel during the connect leaves "no connection to ..." behind, which is replaced
        // here. Other failures keep the text that Get left.
        if (!Get(u, url, &page)) return cancel_ ? Fail("cancelled") : E_FAIL;
        if (Mode() == "empty") page.clear();

        // The files the page names, each fetched once under a name of our own.
        std::vector<std::string> errors;
        // The names already given out, in lower case as LocalName compares them. The first two are
        // reserved for the page and the error list, so a fetched file cannot take their place.
        std::set<std::string> used = {"index.htm", "index.ini"};
        std::string out;
        size_t pos = 0;
        int files = 0;
        for (;;) {
            // A plain text search that accepts SRC=" in any case but only with double quotes.
            const size_t at = Lower(page).find("src=\"", pos);
            if (at == std::string::npos) break;
            const size_t start = at + 5, end = page.find('"', start);
            if (end == std::string::npos) break;
            const std::string ref = page.substr(start, end - start);
            // Copies up to and including the opening quote; the closing one stays for the next
            // slice. In <img src="pic.gif"> at is 5, start 10 and end 17: ten characters are
            // copied, the name follows, and pos 17 is the closing quote.
            out += page.substr(pos, start - pos);
            pos = end;
            const std::string target = Resolve(u, ref);
            Url tu;
            std::string body;
            if (target.empty() || files >= kMaxFiles || !ParseUrl(target, &tu)) {
                out += ref;
                continue;
            }
            ++files;
            if (!Get(tu, target, &body)) {
                // Has to come before the error is noted, or a cancel would count as one more
                // failed file. index.htm is not written then, but files already stored remain.
                if (cancel_) return Fail("cancelled");
                errors.push_back(target);
                out += ref;
                continue;
            }
            const std::string name = LocalName(tu.path, &used);
            if (!WriteFile(dir, name, body)) {
                errors.push_back(target);
                out += ref;
                continue;
            }
            out += name;
        }
        out += page.substr(pos);
        if (Mode() == "errors" && errors.empty()) errors.push_back(url);
        if (!WriteFile(dir, "index.htm", page.empty() ? std::string() : out)) return Fail("index.htm cannot be written");
        // Failed files do not change the result: the call still gives S_OK, and the caller learns
        // of them from index.ini, numbered from 1.
        if (!errors.empty()) {
            std::string ini = "[Errors]\r\n";
            for (size_t i = 0; i < errors.size(); ++i) ini += std::to_string(i + 1) + "=" + errors[i] + "\r\n";
            WriteFile(dir, "index.ini", ini);
        }
        return S_OK;
    }

    // A plain file name inside the folder: the last segment of the path,
    // letters, digits, '-', '_' and inner dots only, never one in use.
    static std::string LocalName(const std::string& path, std::set<std::string>* used) {
        // Without its query, "/a.gif?p=x/y" gives "a.gif" and not "y".
        std::string p = path.substr(0, path.find('?'));
        std::string name = p.substr(p.rfind('/') + 1);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
        // A path ending in '/' gives "_" and ".profile" gives "_.profile". This also rules out "."
        // and "..".
        if (name.empty() || name[0] == '.') name = "_" + name;
        if (name.size() > 100) name.resize(100);
        std::string candidate = name;
        // Compared without case, so "Pic.gif" and "pic.gif" do not share a name. A second
        // "pic.gif" becomes "1_pic.gif", a third "2_pic.gif".
        for (int n = 1; used->count(Lower(candidate)); ++n) candidate = std::to_string(n) + "_" + name;
        used->insert(Lower(candidate));
        return candidate;
    }

    // Replaces an existing file but refuses a symbolic link of that name. After a failed write the
    // part already written stays in the folder and the result is false.
    static bool WriteFile(int dir, const std::string& name, const std::string& bytes) {
        if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
        const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        return done == bytes.size();
    }

    // One GET; the body of a 200 answer.
    bool Get(const Url& u, const std::string& url, std::string* body) {
        // The flag alone is not enough: with an empty proxy address the request goes straight to
        // the host.
        const bool viaProxy = useProxy_ && !proxy_.empty();
        const std::string host = viaProxy ? proxy_ : u.host;
        const std::string port = viaProxy ? std::to_string(static_cast<DWORD>(proxyPort_)) : u.port;
        const int fd = Connect(host, port);
        if (fd < 0) {
            error_ = "no connection to " + host;
            return false;
        }
        std::string absolute = url.substr(0, url.find('#'));
        absolute.replace(0, 7, "http://");  // the scheme written as proxies expect it
        // The Host line names the page's host even when a proxy is used. HTTP/1.0 with a closed
        // connection lets Exchange take the end of the stream as the end of the body.
        const std::string request = "GET " + (viaProxy ? absolute : u.path) + " HTTP/1.0\r\nHost: " + u.host +
                                    (u.port == "80" ? "" : ":" + u.port) + "\r\nConnection: close\r\n\r\n";
        std::string response;
        const bool ok = Exchange(fd, request, &response);
        close(fd);
        if (!ok) return false;
        const size_t head = response.find("\r\n\r\n");
        if (head == std::string::npos || response.compare(0, 5, "HTTP/") != 0) {
            error_ = "not an HTTP answer";
            return false;
        }
        // Only a status that begins with 200 counts, so redirects fail as well. "HTTP/1.0 404 Not
        // Found" leaves the error "answer HTTP/1.0 404 Not Found".
        const size_t sp = response.find(' ');
        if (sp == std::string::npos || response.compare(sp + 1, 3, "200") != 0) {
            error_ = "answer " + response.substr(0, response.find("\r\n"));
            return false;
        }
        *body = response.substr(head + 4);
        return true;
    }

    // Tries the host's addresses in turn and returns a non-blocking socket, which the caller
    // closes, or -1. After each failure fd must go back to -1, since the loop continues only while
    // it is negative.
    int Connect(const std::string& host, const std::string& port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
        int fd = -1;
        for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            // EINPROGRESS is the normal result on a non-blocking socket: the connection is still
            // being made.
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                close(fd);
                fd = -1;
                continue;
            }
            if (!WaitFor(fd, POLLOUT)) {
                close(fd);
                fd = -1;
                continue;
            }
            // The socket becomes writable when the connect has ended, well or badly; SO_ERROR
            // tells which.
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                close(fd);
                fd = -1;
            }
        }
        freeaddrinfo(res);
        return fd;
    }

    // Waits for the socket, calling the idle callback every 20 ms.
    bool WaitFor(int fd, short events) {
        const auto end = Clock::now() + kRequestLimit;
        while (Clock::now() < end) {
            Idle();
            if (cancel_) return false;
            pollfd p{fd, events, 0};
            // The short wait lets the callback and the cancel flag have their turn while the
            // socket is silent.
            const int r = poll(&p, 1, 20);
            // An error or hang-up on the socket also counts as ready; the call that follows then
            // reports it.
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        error_ = "no answer in time";
        return false;
    }

    // True only once the server has closed the connection after the whole request was sent.
    bool Exchange(int fd, const std::string& request, std::string* response) {
        size_t sent = 0;
        while (sent < request.size()) {
            if (!WaitFor(fd, POLLOUT)) return false;
            // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
            // SIGPIPE could end the process.
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) return false;
            if (n > 0) sent += static_cast<size_t>(n);
        }
        char buf[8192];
        for (;;) {
            if (!WaitFor(fd, POLLIN)) return false;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            // Checked before the append, so the stored answer never grows past the limit.
            if (response->size() + static_cast<size_t>(n) > kMaxResponse) {
                error_ = "answer too long";
                return false;
            }
            response->append(buf, static_cast<size_t>(n));
        }
    }

    std::string temp_, proxy_, error_;
    LONG proxyPort_ = 0, useProxy_ = 0;
    // Atomic because put_Cancel may come from another thread while a download reads it.
    std::atomic<bool> cancel_{false};
    IdleCallback idle_ = nullptr;
};

}  // namespace
}  // namespace webfetch

extern "C" {

__attribute__((visibility("default"))) win::HRESULT DllGetClassObject(win::REFCLSID clsid, win::REFIID riid,
                                                                       void** object) {
    if (!object) return win::E_POINTER;
    *object = nullptr;
    if (!(clsid == webfetch::kClsid)) return win::CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new plat::ClassFactory<webfetch::WebFetcher>;
    // On success the caller holds a reference of its own. The Release then gives up the one from
    // new, which frees the factory if the interface was refused.
    const win::HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) win::HRESULT DllRegisterServer() {
    return plat::RegisterServer(webfetch::kProgId, webfetch::kClsid, "Web page fetcher",
                                reinterpret_cast<const void*>(&DllRegisterServer));
}

__attribute__((visibility("default"))) win::HRESULT DllUnregisterServer() {
    return plat::UnregisterServer(webfetch::kProgId, webfetch::kClsid);
}

}  // extern "C"
