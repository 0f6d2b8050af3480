// Dynamic data exchange over the window layer: instances with hidden
// windows, the per-root service directory, conversations and synchronous
// transactions carried by WM_COPYDATA.
//
// A request is answered in two sends: the server's callback runs inside
// the client's send, sends the data back to the client's window with its
// own WM_COPYDATA (the client serves it while it waits), then answers the
// first send. So nothing crosses but copied bytes, and a client that gave
// up waiting simply drops data that comes late.
#include "win/dde.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "plat/root.h"
#include "win/errors.h"
#include "win/thread.h"
#include "win/window.h"

namespace win {
namespace {

using plat::dde::Frame;
using plat::dde::Op;

// FindServers compares this name with the class of a window listed in the directory, so
// registration and lookup must share the one constant.
constexpr const char* kWindowClass = "QsDdeInstance";
// Bounds connect and disconnect sends. DdeConnect waits this long for each server it tries, so
// several unresponsive ones add up.
constexpr UINT kConnectTimeoutMs = 5000;
// Bounds the server's nested send of request data back to the client, separately from the timeout
// the client chose for its transaction.
constexpr UINT kReplyTimeoutMs = 10000;

// Lowers ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale. String handles and service names are both matched on this form.
std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text keeps the spelling of its first creation; refs counts creations plus
// DdeKeepStringHandle calls, and the entry goes when it reaches zero.
struct StringEntry {
    std::string text;
    int refs = 0;
};

// The address of this object is the handle value given to callers. It counts as a handle only
// while State::data contains it.
struct DataHandle {
    std::string bytes;
    UINT fmt = 0;
    // Keeps Serve from freeing the handle after a request, so a server can return the same one
    // again.
    bool appOwned = false;
};

// One end of a conversation. Each end has its own number, and a frame carries the number of the
// receiving end, which is why partnerConv is kept. An instance that connects to itself has both
// ends in the same table under different numbers.
struct Conversation {
    uint32_t id = 0;
    DWORD instance = 0;
    HWND partner = nullptr;
    uint32_t partnerConv = 0;
    bool client = false;
    std::string topic;
};

struct Instance {
    DWORD id = 0;
    PFNCALLBACK callback = nullptr;
    DWORD flags = 0;
    HWND hwnd = nullptr;
    DWORD thread = 0;
    UINT lastError = DMLERR_NO_ERROR;
    std::vector<std::string> services;  // as registered
};

// The slot where a waiting request receives its data. It is created before the send and removed
// after it, and arrived distinguishes an empty answer from none.
struct Pending {
    bool arrived = false;
    std::string bytes;
    UINT fmt = 0;
};

// Everything the instances of this process share, guarded by the one mutex m. The mutex is not
// recursive, and callbacks and nested frames come back into these functions, so it must be
// released before a callback runs or a frame is sent.
struct State {
    std::mutex m;
    std::map<uintptr_t, StringEntry> strings;          // handle value -> entry
    std::unordered_map<std::string, uintptr_t> byText;  // folded text -> handle value
    // Starts at 1 so that no string gets the null handle; nextInstance and nextConv start at 1
    // too, because zero means no instance and a refused connect.
    uintptr_t nextString = 1;
    std::set<DataHandle*> data;
    std::map<DWORD, std::unique_ptr<Instance>> instances;
    DWORD nextInstance = 1;
    std::map<uint32_t, Conversation> convs;
    uint32_t nextConv = 1;
    std::map<uint32_t, Pending> pending;  // by transaction
    uint32_t nextTxn = 1;
};

State& S() {
    static State* s = new State;  // outlives every static destructor that may still call in
    return *s;
}

// Window handles travel as 32-bit numbers in directory file names; WindowOf turns such a number
// back into a handle.
uint32_t HandleNumber(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }
HWND WindowOf(uint32_t n) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(n)); }

// An unknown instance is ignored, so callers can report an error without checking the instance
// first.
void SetError(DWORD instance, UINT error) {
    std::lock_guard lk(S().m);
    auto it = S().instances.find(instance);
    if (it != S().instances.end()) it->second->lastError = error;
}

// ---- string handles ----

HSZ MakeString(std::string_view text) {
    auto& s = S();
    std::lock_guard lk(s.m);
    const std::string key = Fold(text);
    auto it = s.byText.find(key);
    if (it != s.byText.end()) {
        ++s.strings[it->second].refs;
        return reinterpret_cast<HSZ>(it->second);
    }
    const uintptr_t h = s.nextString++;
    s.strings[h] = StringEntry{std::string(text), 1};
    s.byText[key] = h;
    return reinterpret_cast<HSZ>(h);
}

bool StringText(HSZ hsz, std::string* out) {
    auto& s = S();
    std::lock_guard lk(s.m);
    auto it = s.strings.find(reinterpret_cast<uintptr_t>(hsz));
    if (it == s.strings.end()) return false;
    *out = it->second.text;
    return true;
}

// Drops one reference. Numbers are not handed out again, so a released handle does not come to
// mean another string.
bool ReleaseString(HSZ hsz) {
    auto& s = S();
    std::lock_guard lk(s.m);
    auto it = s.strings.find(reinterpret_cast<uintptr_t>(hsz));
    if (it == s.strings.end()) return false;
    if (--it->second.refs <= 0) {
        // The key is computed from the entry's text, so this must come before the entry itself is
        // erased.
        s.byText.erase(Fold(it->second.text));
        s.strings.erase(it);
    }
    return true;
}

// ---- data handles ----

HDDEDATA MakeData(std::string bytes, UINT fmt, bool appOwned) {
    auto* d = new DataHandle{std::move(bytes), fmt, appOwned};
    std::lock_guard lk(S().m);
    S().data.insert(d);
    return reinterpret_cast<HDDEDATA>(d);
}

// Checks membership by address alone, so an unknown handle is not dereferenced. The lock is gone
// on return, so the caller must make sure nobody frees the handle while it uses the pointer.
DataHandle* FindData(HDDEDATA h) {
    auto* d = reinterpret_cast<DataHandle*>(h);
    std::lock_guard lk(S().m);
    return S().data.count(d) ? d : nullptr;
}

// Copies the bytes out under the lock and leaves the handle registered; freeing it remains the
// caller's decision, based on appOwned.
bool TakeData(HDDEDATA h, std::string* bytes, bool* appOwned) {
    auto* d = reinterpret_cast<DataHandle*>(h);
    std::lock_guard lk(S().m);
    if (!S().data.count(d)) return false;
    *bytes = d->bytes;
    *appOwned = d->appOwned;
    return true;
}

void FreeData(HDDEDATA h) {
    auto* d = reinterpret_cast<DataHandle*>(h);
    {
        std::lock_guard lk(S().m);
        // Whoever erases the address from the set does the delete, so a second call with the same
        // handle returns here.
        if (!S().data.erase(d)) return;
    }
    delete d;
}

// ---- the service directory ----

std::string ServiceDir() {
    std::string dir = plat::RuntimeDir() + "/dde";
    plat::EnsureDirectory(dir, 0700);
    return dir;
}

// Eight upper-case hex digits, for example 0000002A for window number 0x2A. FindServers accepts
// names of exactly this form.
std::string EntryName(HWND hwnd) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", HandleNumber(hwnd));
    return name;
}

// Replaces the whole entry of a window with one service per line, or removes it when no service is
// left.
void WriteDirectoryEntry(HWND hwnd, const std::vector<std::string>& services) {
    const std::string path = ServiceDir() + "/" + EntryName(hwnd);
    if (services.empty()) {
        unlink(path.c_str());
        return;
    }
    // The text is written under a second name and renamed into place, so a reader finds either the
    // old entry or the new one. FindServers passes over a name like 0000002A.new because it is not
    // eight characters long.
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
        for (const auto& s : services) out << s << '\n';
        if (!out) return;
    }
    chmod(tmp.c_str(), 0600);
    rename(tmp.c_str(), path.c_str());
}

// The windows of the instances that list the service, stale entries removed.
std::vector<HWND> FindServers(std::string_view service) {
    std::vector<HWND> out;
    const std::string dir = ServiceDir();
    const std::string want = Fold(service);
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != 8 || name.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
        const HWND hwnd = WindowOf(static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 16)));
        char cls[64] = {};
        // A window number may have been taken over by an unrelated window since the entry was
        // written, so existence is not enough and the class must match as well.
        if (!IsWindow(hwnd) || !GetClassName(hwnd, cls, sizeof cls) || std::strcmp(cls, kWindowClass) != 0) {
            unlink((dir + "/" + name).c_str());  // left by an instance that is gone
            continue;
        }
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (Fold(line) == want) {
                out.push_back(hwnd);
                // One match is enough; reading on could list the same window twice.
                break;
            }
        }
    }
    closedir(d);
    return out;
}

// ---- sending frames ----

enum class SendResult { Ok, Timeout, Gone, Refused };

// Encodes the frame and blocks until the receiver's window procedure answers or the time is up.
// The encoded bytes need to live only for the send, so a local string holds them. On failure
// answer is left untouched.
SendResult SendFrame(HWND from, HWND to, const Frame& f, UINT timeoutMs, LRESULT* answer) {
    const std::string bytes = plat::dde::EncodeFrame(f);
    COPYDATASTRUCT cds{plat::dde::kCopyDataTag, static_cast<DWORD>(bytes.size()),
                       const_cast<char*>(bytes.data())};
    DWORD_PTR r = 0;
    if (!SendMessageTimeout(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from),
                            reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, timeoutMs, &r)) {
        return GetLastError() == ERROR_TIMEOUT ? SendResult::Timeout : SendResult::Gone;
    }
    *answer = static_cast<LRESULT>(r);
    return SendResult::Ok;
}

// ---- serving frames ----

// A callback with temporary string handles that live for the call.
HDDEDATA Call(const Instance& in, UINT type, UINT fmt, uint32_t conv, const std::string* s1,
              const std::string* s2, HDDEDATA data, ULONG_PTR d1, ULONG_PTR d2) {
    HSZ h1 = s1 ? MakeString(*s1) : nullptr;
    HSZ h2 = s2 ? MakeString(*s2) : nullptr;
    HDDEDATA r = in.callback(type, fmt, reinterpret_cast<HCONV>(static_cast<uintptr_t>(conv)), h1, h2,
                             data, d1, d2);
    if (h1) ReleaseString(h1);
    if (h2) ReleaseString(h2);
    return r;
}

// Gives Serve its own copy, which stays usable without the lock even if the callback changes or
// ends the instance.
bool CopyInstance(DWORD id, Instance* out) {
    std::lock_guard lk(S().m);
    auto it = S().instances.find(id);
    if (it == S().instances.end()) return false;
    *out = *it->second;
    return true;
}

// The conversation `conv` of the instance, when sender is its partner.
bool FindPartnerConv(DWORD instance, uint32_t conv, HWND sender, Conversation* out) {
    std::lock_guard lk(S().m);
    auto it = S().convs.find(conv);
    if (it == S().convs.end() || it->second.instance != instance || it->second.partner != sender) return false;
    *out = it->second;
    return true;
}

// Carries out one decoded frame and returns the answer to the sender's SendFrame. Zero means
// refused or unknown; otherwise Connect answers with the new conversation number, Request with 1
// or 2, Data and Disconnect with 1, and Poke with a flag above the callback's result.
LRESULT Serve(DWORD instanceId, HWND self, HWND sender, const Frame& f) {
    Instance in;
    if (!CopyInstance(instanceId, &in) || !in.callback) return 0;
    switch (f.op) {
    case Op::Connect: {
        if (in.flags & APPCMD_CLIENTONLY) return 0;
        const bool listed = std::any_of(in.services.begin(), in.services.end(),
                                        [&](const std::string& s) { return Fold(s) == Fold(f.first); });
        if (!listed) return 0;
        const bool same = sender == self;
        // No conversation exists yet, so the callback sees conversation zero; a zero result from
        // it refuses the client. The last argument tells it whether the instance is connecting to
        // itself.
        if (!Call(in, XTYP_CONNECT, 0, 0, &f.second, &f.first, nullptr, 0, same)) return 0;
        uint32_t id;
        {
            // The conversation is entered before the confirm callback, so that callback already
            // receives a number the other functions can look up.
            std::lock_guard lk(S().m);
            id = S().nextConv++;
            S().convs[id] = Conversation{id, instanceId, sender, f.conv, false, f.second};
        }
        Call(in, XTYP_CONNECT_CONFIRM, 0, id, &f.second, &f.first, nullptr, 0, same);
        return id;
    }
    case Op::Request: {
        Conversation c;
        if (!FindPartnerConv(instanceId, f.conv, sender, &c)) return 0;
        HDDEDATA h = Call(in, XTYP_REQUEST, f.fmt, c.id, &c.topic, &f.first, nullptr, 0, 0);
        // 2 says that the conversation exists but no data came of the request. The client accepts
        // only 1 as success.
        if (!h) return 2;
        std::string bytes;
        bool appOwned = false;
        const bool ok = TakeData(h, &bytes, &appOwned);
        if (ok && !appOwned) FreeData(h);
        // The receiver's DecodeFrame rejects data above this limit, so larger data is not sent at
        // all.
        if (!ok || bytes.size() > kMaxDdeData) return 2;
        // Addressed with the client's own conversation number and carrying the request's
        // transaction number, by which the client finds its waiting slot.
        Frame reply{Op::Data, c.partnerConv, f.txn, f.fmt, f.first, {}, std::move(bytes)};
        LRESULT r = 0;
        return SendFrame(self, sender, reply, kReplyTimeoutMs, &r) == SendResult::Ok && r ? 1 : 2;
    }
    case Op::Data: {
        Conversation c;
        // Only the client end waits for data, so a Data frame sent to the server end is refused.
        if (!FindPartnerConv(instanceId, f.conv, sender, &c) || !c.client) return 0;
        std::lock_guard lk(S().m);
        auto it = S().pending.find(f.txn);
        if (it == S().pending.end() || it->second.arrived) return 0;  // late or unknown: dropped
        it->second.arrived = true;
        it->second.bytes = f.data;
        it->second.fmt = f.fmt;
        return 1;
    }
    case Op::Poke: {
        Conversation c;
        if (!FindPartnerConv(instanceId, f.conv, sender, &c)) return 0;
        // The handle lives only for the callback, which must copy whatever it wants to keep.
        HDDEDATA h = MakeData(f.data, f.fmt, false);
        HDDEDATA r = Call(in, XTYP_POKE, f.fmt, c.id, &c.topic, &f.first, h, 0, 0);
        FreeData(h);
        // The bit above the low 16 marks that the callback was reached, so a result of zero still
        // differs from a refused frame. A callback result of 0x8000 is answered as 0x18000.
        return 0x10000 | (static_cast<LRESULT>(reinterpret_cast<uintptr_t>(r)) & 0xFFFF);
    }
    case Op::Disconnect: {
        Conversation c;
        if (!FindPartnerConv(instanceId, f.conv, sender, &c)) return 0;
        {
            // This end is removed before the callback runs, so the callback is told of a
            // conversation that can no longer be used.
            std::lock_guard lk(S().m);
            S().convs.erase(c.id);
        }
        Call(in, XTYP_DISCONNECT, 0, c.id, nullptr, nullptr, nullptr, 0, 0);
        return 1;
    }
    }
    return 0;
}

// Entry point for frames from other windows and for replies that arrive while this side waits in a
// send. Each check that fails answers zero, which the sending side takes as a refusal.
LRESULT InstanceWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return DefWindowProc(hwnd, msg, wParam, lParam);
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || cds->dwData != plat::dde::kCopyDataTag) return 0;
    // The claimed sender window must belong to the process that sent.
    const HWND sender = reinterpret_cast<HWND>(wParam);
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(sender, &pid) || pid != plat::MessageSenderProcessId()) return 0;
    Frame f;
    if (!plat::dde::DecodeFrame(cds->lpData, cds->cbData, &f)) return 0;
    // Zero until DdeInitialize has stored the id. As ids start at 1, a frame that comes earlier
    // finds no instance and is refused.
    const DWORD instance = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    return Serve(instance, hwnd, sender, f);
}

// The result of the single attempt is kept, so after a failure later calls also report failure
// without trying again.
bool RegisterWindowClassOnce() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = InstanceWndProc;
        wc.lpszClassName = kWindowClass;
        ok = RegisterClass(&wc) != 0;
    });
    return ok;
}

// Returns a copy, so callers can go on to send frames without holding the lock.
bool ConvOf(HCONV h, Conversation* out) {
    std::lock_guard lk(S().m);
    auto it = S().convs.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
    if (it == S().convs.end()) return false;
    *out = it->second;
    return true;
}

HWND InstanceWindow(DWORD id) {
    std::lock_guard lk(S().m);
    auto it = S().instances.find(id);
    return it == S().instances.end() ? nullptr : it->second->hwnd;
}

void DropConv(uint32_t id) {
    std::lock_guard lk(S().m);
    S().convs.erase(id);
}

}  // namespace

// The caller's variable must be zero on entry, so an instance already initialized cannot be
// initialized again through it. The hidden window is created first, and the instance is entered
// only once it has a window to receive frames.
UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD flags, DWORD) {
    if (!instance || *instance != 0 || !callback) return DMLERR_INVALIDPARAMETER;
    if (!RegisterWindowClassOnce()) return DMLERR_SYS_ERROR;
    HWND hwnd = CreateWindowEx(0, kWindowClass, "DDE", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) return DMLERR_SYS_ERROR;
    auto in = std::make_unique<Instance>();
    in->callback = callback;
    in->flags = flags;
    in->hwnd = hwnd;
    in->thread = GetCurrentThreadId();
    {
        std::lock_guard lk(S().m);
        in->id = S().nextInstance++;
        *instance = in->id;
        S().instances[in->id] = std::move(in);
    }
    SetWindowLongPtr(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(*instance));
    return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance) {
    HWND hwnd = InstanceWindow(instance);
    if (!hwnd) return FALSE;
    // The numbers are collected first because DdeDisconnect takes the lock and erases from the
    // table being walked. The instance must still be registered at that point, since DdeDisconnect
    // needs its window to notify the partners.
    std::vector<uint32_t> mine;
    {
        std::lock_guard lk(S().m);
        for (auto& [id, c] : S().convs)
            if (c.instance == instance) mine.push_back(id);
    }
    for (uint32_t id : mine) DdeDisconnect(reinterpret_cast<HCONV>(static_cast<uintptr_t>(id)));
    WriteDirectoryEntry(hwnd, {});
    {
        std::lock_guard lk(S().m);
        // Removed before the window is destroyed, so a frame that arrives in between finds no
        // instance and is refused.
        S().instances.erase(instance);
    }
    DestroyWindow(hwnd);
    return TRUE;
}

// Reading resets the error, so a second call in a row returns DMLERR_NO_ERROR.
UINT DdeGetLastError(DWORD instance) {
    std::lock_guard lk(S().m);
    auto it = S().instances.find(instance);
    if (it == S().instances.end()) return DMLERR_DLL_NOT_INITIALIZED;
    const UINT e = it->second->lastError;
    it->second->lastError = DMLERR_NO_ERROR;
    return e;
}

// Applies the same length limit as DecodeFrame, and refuses empty text because a Connect frame
// with an empty name is rejected there.
HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text, int) {
    if (!text || !*text || std::strlen(text) > kMaxDdeString) {
        SetError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    return MakeString(text);
}

BOOL DdeFreeStringHandle(DWORD, HSZ hsz) { return hsz && ReleaseString(hsz) ? TRUE : FALSE; }

// Adds a reference, which has to be balanced by one DdeFreeStringHandle.
BOOL DdeKeepStringHandle(DWORD, HSZ hsz) {
    std::lock_guard lk(S().m);
    auto it = S().strings.find(reinterpret_cast<uintptr_t>(hsz));
    if (it == S().strings.end()) return FALSE;
    ++it->second.refs;
    return TRUE;
}

// Without a buffer it returns the length, not counting the terminator. Otherwise it cuts the text
// to fit: "Prices" with size 4 stores "Pri" and returns 3.
DWORD DdeQueryString(DWORD, HSZ hsz, LPSTR buffer, DWORD size, int) {
    std::string text;
    if (!StringText(hsz, &text)) return 0;
    if (!buffer) return static_cast<DWORD>(text.size());
    if (size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// Equal text, ignoring ASCII case, shares one handle, so comparing values is enough. The order is
// that of creation, not of the alphabet.
int DdeCmpStringHandles(HSZ a, HSZ b) {
    if (a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

HDDEDATA DdeNameService(DWORD instance, HSZ hsz1, HSZ, UINT command) {
    std::string name;
    // Entries hold one service per line, so a name containing a line break would be read back as
    // two.
    if (!StringText(hsz1, &name) || name.find('\n') != std::string::npos) {
        SetError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    HWND hwnd;
    std::vector<std::string> services;
    {
        std::lock_guard lk(S().m);
        auto it = S().instances.find(instance);
        if (it == S().instances.end() || (it->second->flags & APPCMD_CLIENTONLY)) return nullptr;
        auto& list = it->second->services;
        auto same = [&](const std::string& s) { return Fold(s) == Fold(name); };
        if (command & DNS_REGISTER) {
            if (std::none_of(list.begin(), list.end(), same)) list.push_back(name);
        } else if (command & DNS_UNREGISTER) {
            list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
        } else {
            it->second->lastError = DMLERR_INVALIDPARAMETER;
            return nullptr;
        }
        hwnd = it->second->hwnd;
        // The list is copied so that the file is written after the lock is released.
        services = list;
    }
    WriteDirectoryEntry(hwnd, services);
    // Only a non-null marker for success, not a data handle.
    return reinterpret_cast<HDDEDATA>(1);
}

HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT) {
    HWND self = InstanceWindow(instance);
    std::string serviceName, topicName;
    if (!self || !StringText(service, &serviceName) || !StringText(topic, &topicName)) {
        SetError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    uint32_t id;
    {
        std::lock_guard lk(S().m);
        // The number is taken before the send because the server stores it as its partner's
        // number. It enters the table only once a server accepts, and goes unused if none does.
        id = S().nextConv++;
    }
    for (HWND server : FindServers(serviceName)) {
        Frame f{Op::Connect, id, 0, 0, serviceName, topicName, {}};
        LRESULT r = 0;
        // A server that refuses, times out or has gone is passed over and the next one is tried;
        // the first to accept gets the conversation.
        if (SendFrame(self, server, f, kConnectTimeoutMs, &r) != SendResult::Ok || r == 0) continue;
        std::lock_guard lk(S().m);
        S().convs[id] = Conversation{id, instance, server, static_cast<uint32_t>(r), true, topicName};
        return reinterpret_cast<HCONV>(static_cast<uintptr_t>(id));
    }
    SetError(instance, DMLERR_NO_CONV_ESTABLISHED);
    return nullptr;
}

BOOL DdeDisconnect(HCONV conv) {
    Conversation c;
    if (!ConvOf(conv, &c)) return FALSE;
    // This end goes first, so a second call, or a Disconnect from the partner arriving meanwhile,
    // finds nothing to close. The partner is then told if its window still exists, and its answer
    // does not affect the result.
    DropConv(c.id);
    HWND self = InstanceWindow(c.instance);
    if (self && IsWindow(c.partner)) {
        Frame f{Op::Disconnect, c.partnerConv, 0, 0, {}, {}, {}};
        LRESULT r = 0;
        SendFrame(self, c.partner, f, kConnectTimeoutMs, &r);
    }
    return TRUE;
}

// Sends one request or poke from the client end and waits for the outcome. Request data does not
// come back as the answer to the send but through the pending slot, which Serve fills while the
// send is waiting.
HDDEDATA DdeClientTransaction(LPBYTE data, DWORD cbData, HCONV conv, HSZ item, UINT fmt, UINT type,
                              DWORD timeoutMs, DWORD* result) {
    if (result) *result = 0;
    Conversation c;
    if (!ConvOf(conv, &c) || !c.client) return nullptr;
    HWND self = InstanceWindow(c.instance);
    std::string itemName;
    if (!self || !StringText(item, &itemName) || timeoutMs == TIMEOUT_ASYNC ||
        (type != XTYP_REQUEST && type != XTYP_POKE)) {
        SetError(c.instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    Frame f{type == XTYP_REQUEST ? Op::Request : Op::Poke, c.partnerConv, 0, fmt, itemName, {}, {}};
    if (type == XTYP_POKE) {
        // A length of -1 means that data is a data handle rather than a pointer to bytes. Its
        // bytes are copied and the handle stays with the caller.
        if (cbData == static_cast<DWORD>(-1)) {
            DataHandle* d = FindData(reinterpret_cast<HDDEDATA>(data));
            if (!d) {
                SetError(c.instance, DMLERR_INVALIDPARAMETER);
                return nullptr;
            }
            f.data = d->bytes;
        } else if (data && cbData) {
            f.data.assign(reinterpret_cast<const char*>(data), cbData);
        }
        if (f.data.size() > kMaxDdeData) {
            SetError(c.instance, DMLERR_INVALIDPARAMETER);
            return nullptr;
        }
    }
    {
        // The slot must exist before the send, because the server's Data frame arrives while
        // SendFrame is still waiting.
        std::lock_guard lk(S().m);
        f.txn = S().nextTxn++;
        if (type == XTYP_REQUEST) S().pending[f.txn] = Pending{};
    }
    LRESULT r = 0;
    const SendResult sent = SendFrame(self, c.partner, f, timeoutMs, &r);
    Pending got;
    {
        // Taken out whatever the send returned, so data that comes after a timeout finds no slot
        // and is dropped. A poke has no slot.
        std::lock_guard lk(S().m);
        auto it = S().pending.find(f.txn);
        if (it != S().pending.end()) {
            got = std::move(it->second);
            S().pending.erase(it);
        }
    }
    if (sent == SendResult::Timeout) {
        SetError(c.instance, type == XTYP_REQUEST ? DMLERR_DATAACKTIMEOUT : DMLERR_POKEACKTIMEOUT);
        return nullptr;
    }
    if (sent == SendResult::Gone) {
        DropConv(c.id);
        SetError(c.instance, DMLERR_SERVER_DIED);
        return nullptr;
    }
    if (type == XTYP_REQUEST) {
        if (r != 1 || !got.arrived) {
            SetError(c.instance, DMLERR_NOTPROCESSED);
            return nullptr;
        }
        return MakeData(std::move(got.bytes), got.fmt, false);
    }
    const DWORD flags = static_cast<DWORD>(r) & 0xFFFF;
    if (result) *result = flags;
    // Success needs both the mark that the callback was reached and its acknowledge flag. An
    // answer of 0x18000 gives flags 0x8000, which is DDE_FACK, while 0x14000 carries DDE_FBUSY and
    // is reported as busy.
    if (!(r & 0x10000) || !(flags & DDE_FACK)) {
        SetError(c.instance, (flags & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
        return nullptr;
    }
    return reinterpret_cast<HDDEDATA>(1);
}

HDDEDATA DdeCreateDataHandle(DWORD instance, LPBYTE src, DWORD cb, DWORD off, HSZ, UINT fmt, UINT flags) {
    // Added in 64 bits, since off 0xFFFFFFFF plus cb 2 would wrap to 1 in 32 bits and pass the
    // limit.
    if (static_cast<uint64_t>(cb) + off > kMaxDdeData) {
        SetError(instance, DMLERR_MEMORY_ERROR);
        return nullptr;
    }
    // The off bytes before the copied part stay zero, and so does the whole block when src is
    // null.
    std::string bytes(off + cb, '\0');
    if (src && cb) std::memcpy(bytes.data() + off, src, cb);
    return MakeData(std::move(bytes), fmt, (flags & HDATA_APPOWNED) != 0);
}

// Returns how many bytes were copied or, without a destination, how many are available from off.
// The lock is held through the copy, so the handle cannot be freed meanwhile.
DWORD DdeGetData(HDDEDATA data, LPBYTE dst, DWORD size, DWORD off) {
    std::lock_guard lk(S().m);
    auto* d = reinterpret_cast<DataHandle*>(data);
    if (!S().data.count(d) || off > d->bytes.size()) return 0;
    const DWORD avail = static_cast<DWORD>(d->bytes.size()) - off;
    if (!dst) return avail;
    const DWORD n = std::min(avail, size);
    std::memcpy(dst, d->bytes.data() + off, n);
    return n;
}

// Hands out the stored bytes themselves, not a copy, so the pointer ends with the handle.
LPBYTE DdeAccessData(HDDEDATA data, DWORD* size) {
    DataHandle* d = FindData(data);
    if (!d) return nullptr;
    if (size) *size = static_cast<DWORD>(d->bytes.size());
    return reinterpret_cast<LPBYTE>(d->bytes.data());
}

BOOL DdeUnaccessData(HDDEDATA data) { return FindData(data) ? TRUE : FALSE; }

BOOL DdeFreeDataHandle(HDDEDATA data) {
    if (!FindData(data)) return FALSE;
    FreeData(data);
    return TRUE;
}

}  // namespace win
