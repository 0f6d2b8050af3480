/*
 * Carries both directions of the DDE link with the browser. Incoming transactions reach
 * DdeCallback, which finds the conversation by its handle, turns the topic into an index and
 * passes the item text to ServeRequest or ServePoke; echoed pages end up in UrlEchoQueue. Outgoing
 * questions open a conversation, send one item and close it again. Both share the comma-separated
 * argument encoding and the process-wide lists and topic handles, which exist only while at least
 * one CDDEObject lives. DdeInitialize must have set g_ddeInstance before the first object is made.
 */
#include "dde_link.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "win/files.h"

namespace clip {

using namespace win;

DWORD g_ddeInstance = 0;

// The order must match enum Topic: handles are created by position here and looked up by
// enumerator in Open and the switches.
const char* const kTopicNames[kTopicCount] = {
    "WWW_Activate", "WWW_Alert", "WWW_BeginProgress", "WWW_CancelProgress", "WWW_EndProgress", "WWW_Exit",
    "WWW_GetWindowInfo", "WWW_GetFrameParent", "WWW_ListWindows", "WWW_MakingProgress", "WWW_OpenURL",
    "WWW_ParseAnchor", "WWW_QueryURLFile", "WWW_QueryViewer", "WWW_RegisterProtocol", "WWW_RegisterURLEcho",
    "WWW_RegisterViewer", "WWW_RegisterWindowChange", "WWW_SetProgressRange", "WWW_ShowFile",
    "WWW_UnRegisterProtocol", "WWW_UnRegisterURLEcho", "WWW_UnRegisterViewer", "WWW_UnRegisterWindowChange",
    "WWW_URLEcho", "WWW_Version", "WWW_ViewDocFile", "WWW_WindowChange"};

namespace {

// One minute, as the limit for each client transaction. A finite timeout also makes the
// transaction synchronous.
constexpr DWORD kTimeoutMs = 60000;

// Process-wide: the objects, the conversations, the topic table and the
// browser's service name, the counter of service names.
std::list<CDDEObject*> g_objects;
// Holds the conversations of all objects for lookup by handle. It does not own them; the list in
// each CDDEObject does.
std::list<CDDEConversation*> g_conversations;
// Filled by the first CDDEObject and freed by the last. Null entries mean that no object exists.
HSZ g_topics[kTopicCount] = {};
HSZ g_hszNetscape = nullptr;
int g_serviceCounter = 0;

enum class Kind { DW, QCS, CS, BL, Unknown };

// Splits a format at its commas: "QCS,DW" gives QCS and DW. Names must match exactly, so a blank
// or lower case gives Unknown. A null or empty format gives no kinds.
std::vector<Kind> Kinds(const char* format) {
    std::vector<Kind> out;
    std::string_view f = format ? format : "";
    while (!f.empty()) {
        const size_t comma = f.find(',');
        const std::string_view k = f.substr(0, comma);
        out.push_back(k == "DW" ? Kind::DW : k == "QCS" ? Kind::QCS : k == "CS" ? Kind::CS : k == "BL" ? Kind::BL
                                                                                                      : Kind::Unknown);
        if (comma == std::string_view::npos) break;
        f.remove_prefix(comma + 1);
    }
    return out;
}

// The raw arguments of an item: commas inside quotes do not split, and a
// backslash before a quote inside quotes does not end them.
std::vector<std::string> SplitArguments(std::string_view item) {
    // Starts with one entry, so an empty item still yields one empty argument. The quotes stay in
    // the pieces for Unquote to remove: "a,b",5 splits into "a,b" with its quotes, and 5.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < item.size(); ++i) {
        const char c = item[i];
        if (c == '\\' && quoted && i + 1 < item.size() && item[i + 1] == '"') {
            out.back() += "\\\"";
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            out.back() += c;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Removes the outer quotes, then each backslash that stands before a quote; other backslashes
// stay. A closing quote preceded by a backslash counts as text and is not stripped. For example
// "a\"b" becomes a"b.
std::string Unquote(std::string raw) {
    if (!raw.empty() && raw.front() == '"') raw.erase(0, 1);
    if (!raw.empty() && raw.back() == '"' && !(raw.size() >= 2 && raw[raw.size() - 2] == '\\')) raw.pop_back();
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') continue;
        out += raw[i];
    }
    return out;
}

// Reads leading digits only: "12abc" gives 12, and text without a number gives 0.
DWORD ScanNumber(const std::string& raw) {
    unsigned long v = 0;
    if (std::sscanf(raw.c_str(), "%lu", &v) != 1) return 0;
    return static_cast<DWORD>(v);
}

// An empty reply becomes a null handle, which tells DDEML that there is no data.
// DdeCreateDataHandle copies the bytes, so the string may go out of scope afterwards.
HDDEDATA Reply(const CDDEObject* object, const std::string& bytes) {
    if (bytes.empty()) return nullptr;
    return DdeCreateDataHandle(g_ddeInstance, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                               static_cast<DWORD>(bytes.size()), 0, object->ServiceHandle(), CF_TEXT, 0);
}

// The first call returns the length without the NUL. The second is given n + 1 so that the last
// character is not cut off; its NUL lands on the string's own terminator.
std::string ItemText(HSZ item) {
    const DWORD n = DdeQueryString(g_ddeInstance, item, nullptr, 0, CP_WINANSI);
    std::string s(n, '\0');
    if (n) DdeQueryString(g_ddeInstance, item, s.data(), n + 1, CP_WINANSI);
    return s;
}

// Topics without a case, including -1 for an unknown one, get a null reply.
HDDEDATA ServeRequest(CDDEObject* object, int topic, const std::string& item) {
    switch (topic) {
    case kAlert: {
        CString text;
        DWORD a = 0, b = 0, zero = 0;
        ParseItemArguments(item, "QCS,DW,DW", {&text, &a, &b});
        return Reply(object, BuildReplyData("DW", {&zero}));
    }
    case kBeginProgress:
    case kOpenURL: {
        DWORD id = static_cast<DWORD>(std::time(nullptr));
        return Reply(object, BuildReplyData("DW", {&id}));
    }
    case kMakingProgress: {
        // Stays 0, so the reply is the two zero bytes of a false flag.
        WORD cancel = 0;
        return Reply(object, BuildReplyData("BL", {&cancel}));
    }
    case kQueryViewer: {
        // A file made for the viewer, never a name someone else can take first.
        char folder[MAX_PATH];
        char name[MAX_PATH];
        const DWORD n = GetTempPath(MAX_PATH, folder);
        // A length of MAX_PATH or more means the folder did not fit the buffer. With 0 as the
        // unique number, GetTempFileName creates the file itself.
        if (n == 0 || n >= MAX_PATH || !GetTempFileName(folder, "nst", 0, name)) return nullptr;
        CString path = name;
        return Reply(object, BuildReplyData("QCS", {&path}));
    }
    }
    return nullptr;
}

// The arguments of a poke are taken from the item text, not from the data handle. An echo is
// acknowledged even when the queue does not take it, so the partner cannot tell whether it was
// kept.
HDDEDATA ServePoke(int topic, const std::string& item) {
    switch (topic) {
    case kURLEcho: {
        UrlEchoRecord r;
        ParseItemArguments(item, "QCS,QCS,DW,QCS", {&r.url, &r.mime, &r.windowId, &r.referrer});
        UrlEchoQueue::Instance().Offer(r);
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    }
    case kEndProgress:
    case kSetProgressRange:
    case kViewDocFile:
    case kWindowChange:
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    }
    return nullptr;
}

}  // namespace

// ---- encoding ----

std::string BuildItemString(const char* format, std::initializer_list<const void*> args) {
    std::string out;
    const std::vector<Kind> kinds = Kinds(format);
    auto arg = args.begin();
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == Kind::Unknown) break;
        // The comma is written before the pointer is checked, so a null argument keeps its place:
        // "DW,DW" with null and 5 gives ",5".
        if (i) out += ',';
        const void* p = arg != args.end() ? *arg++ : nullptr;
        if (!p) continue;
        switch (kinds[i]) {
        case Kind::DW: out += std::to_string(*static_cast<const DWORD*>(p)); break;
        case Kind::QCS: {
            out += '"';
            for (char c : std::string_view(*static_cast<const CString*>(p))) {
                // Escapes quotes inside the text so that SplitArguments does not end the argument
                // there; Unquote drops the backslash again.
                if (c == '"') out += '\\';
                out += c;
            }
            out += '"';
            break;
        }
        // Written without quotes, so a comma in the text would split it when it is read back.
        case Kind::CS: out += static_cast<const CString*>(p)->GetString(); break;
        case Kind::BL: out += *static_cast<const WORD*>(p) ? "TRUE" : "FALSE"; break;
        case Kind::Unknown: break;
        }
    }
    return out;
}

void ParseItemArguments(std::string_view item, const char* format, std::initializer_list<void*> args) {
    const std::vector<Kind> kinds = Kinds(format);
    const std::vector<std::string> raw = SplitArguments(item);
    auto arg = args.begin();
    for (size_t i = 0; i < kinds.size(); ++i) {
        // The skipped kind still uses up its position in the item: "DW,XX,DW" on "1,2,3" stores 1
        // and 3 through two pointers.
        if (kinds[i] == Kind::Unknown) continue;
        void* p = arg != args.end() ? *arg++ : nullptr;
        if (!p) continue;
        const std::string value = i < raw.size() ? raw[i] : std::string();
        switch (kinds[i]) {
        case Kind::DW: *static_cast<DWORD*>(p) = value.empty() ? 0 : ScanNumber(value); break;
        case Kind::QCS: *static_cast<CString*>(p) = value.empty() ? "" : Unquote(value).c_str(); break;
        case Kind::CS: *static_cast<CString*>(p) = value.c_str(); break;
        case Kind::BL: *static_cast<WORD*>(p) = CString(value.c_str()).CompareNoCase("TRUE") == 0 ? 1 : 0; break;
        case Kind::Unknown: break;
        }
    }
}

std::string BuildReplyData(const char* format, std::initializer_list<const void*> args) {
    const std::string text = BuildItemString(format, args);
    if (text.empty()) return {};
    const std::string_view f = format;
    if (f == "DW") {
        // The number is read back from its decimal text and sent lowest byte first: 258 gives the
        // bytes 2, 1, 0, 0.
        const DWORD v = ScanNumber(text);
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    }
    if (f == "BL") return std::string{static_cast<char>(text == "TRUE" ? 1 : 0), '\0'};
    return text + '\0';
}

void ParseReplyData(std::string_view bytes, const char* format, std::initializer_list<void*> args) {
    const std::string_view f = format ? format : "";
    void* p = args.size() ? *args.begin() : nullptr;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (f == "DW") {
        // Too few bytes leave the target as it was, and QueryFrameParent relies on this to keep
        // its default answer. The top byte is widened to DWORD before the shift because shifting
        // it as an int could reach the sign bit.
        if (p && bytes.size() >= 4)
            *static_cast<DWORD*>(p) = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
        return;
    }
    if (f == "BL") {
        if (p && bytes.size() >= 2) *static_cast<WORD*>(p) = static_cast<WORD>(b[0] | (b[1] << 8));
        return;
    }
    // Text after the first NUL is ignored; without a NUL the whole reply is parsed.
    ParseItemArguments(bytes.substr(0, bytes.find('\0')), format, args);
}

// ---- the queue ----

UrlEchoQueue& UrlEchoQueue::Instance() {
    static UrlEchoQueue q;
    return q;
}

void UrlEchoQueue::SetEnabled(bool enabled) {
    std::lock_guard lk(m_);
    enabled_ = enabled;
    // Echoes already waiting are dropped, so none is handled after the setting is turned off.
    if (!enabled) q_.clear();
}

bool UrlEchoQueue::Offer(const UrlEchoRecord& r) {
    if (r.mime.CompareNoCase("text/html") != 0 && r.mime.CompareNoCase("internal/parser") != 0) return false;
    std::lock_guard lk(m_);
    if (!enabled_) return false;
    if (q_.size() >= kCapacity) q_.pop_front();
    q_.push_back(r);
    return true;
}

// Returns a copy, which stays valid after the lock is released. Front and PopFront lock
// separately, so a caller that needs both as one step must hold Lock() around them; otherwise an
// Offer to a full queue from another thread could change which record is first.
std::optional<UrlEchoRecord> UrlEchoQueue::Front() {
    std::lock_guard lk(m_);
    if (q_.empty()) return std::nullopt;
    return q_.front();
}

void UrlEchoQueue::PopFront() {
    std::lock_guard lk(m_);
    if (!q_.empty()) q_.pop_front();
}

size_t UrlEchoQueue::Size() {
    std::lock_guard lk(m_);
    return q_.size();
}

void UrlEchoQueue::Clear() {
    std::lock_guard lk(m_);
    q_.clear();
}

// ---- conversations and the server object ----

CDDEConversation::CDDEConversation(CDDEObject* owner, HCONV conv) : owner_(owner), conv_(conv) {
    g_conversations.push_back(this);
}

CDDEConversation::~CDDEConversation() { g_conversations.remove(this); }

// The counter only goes up, so a name is not reused after its object is gone: the first is
// NSTEST1, the next NSTEST2. The object joins g_objects before the service is registered, so the
// callback can find it as soon as a partner connects.
CDDEObject::CDDEObject(CNstestDoc* owner) : owner_(owner) {
    service_.Format("NSTEST%d", ++g_serviceCounter);
    g_objects.push_back(this);
    if (g_objects.size() == 1) {
        for (int i = 0; i < kTopicCount; ++i) g_topics[i] = DdeCreateStringHandle(g_ddeInstance, kTopicNames[i], CP_WINANSI);
        g_hszNetscape = DdeCreateStringHandle(g_ddeInstance, "NETSCAPE", CP_WINANSI);
    }
    hszService_ = DdeCreateStringHandle(g_ddeInstance, service_, CP_WINANSI);
    DdeNameService(g_ddeInstance, hszService_, nullptr, DNS_REGISTER);
}

// Conversations are ended first, while the service is still registered. The service handle is
// freed only after DdeNameService has used it, and the shared handles go with the last object.
CDDEObject::~CDDEObject() {
    while (!conversations_.empty()) Close(conversations_.front()->Handle());
    g_objects.remove(this);
    DdeNameService(g_ddeInstance, hszService_, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(g_ddeInstance, hszService_);
    if (g_objects.empty()) {
        for (HSZ& h : g_topics) {
            DdeFreeStringHandle(g_ddeInstance, h);
            h = nullptr;
        }
        DdeFreeStringHandle(g_ddeInstance, g_hszNetscape);
        g_hszNetscape = nullptr;
    }
}

CDDEObject* CDDEObject::FindByService(HSZ service) {
    for (CDDEObject* o : g_objects)
        if (DdeCmpStringHandles(o->hszService_, service) == 0) return o;
    return nullptr;
}

CDDEConversation* CDDEObject::FindConversation(HCONV conv) {
    for (CDDEConversation* c : g_conversations)
        if (c->Handle() == conv) return c;
    return nullptr;
}

void CDDEObject::Adopt(HCONV conv) { conversations_.push_back(new CDDEConversation(this, conv)); }

// Deletes the conversation, whose destructor also takes it out of the process-wide list. The
// pointer must not be used afterwards.
void CDDEObject::Forget(CDDEConversation* c) {
    conversations_.remove(c);
    delete c;
}

// Returns null when no partner accepts the topic, and then nothing is stored.
HCONV CDDEObject::Open(int topic) {
    HCONV conv = DdeConnect(g_ddeInstance, g_hszNetscape, g_topics[topic], nullptr);
    if (conv) conversations_.push_back(new CDDEConversation(this, conv));
    return conv;
}

void CDDEObject::Close(HCONV conv) {
    for (CDDEConversation* c : conversations_) {
        if (c->Handle() != conv) continue;
        DdeDisconnect(conv);
        Forget(c);
        // Must leave the loop here: Forget has removed the list node that the iterator stands on.
        return;
    }
}

// The service name travels as the quoted item text, so the poke has no data block. The result says
// only that a conversation opened, not that the browser accepted the poke.
bool CDDEObject::RegisterUrlEcho(const CString& service) {
    const HCONV conv = Open(kRegisterURLEcho);
    if (!conv) return false;
    const std::string item = BuildItemString("QCS", {&service});
    HSZ hszItem = DdeCreateStringHandle(g_ddeInstance, item.c_str(), CP_WINANSI);
    DWORD result = 0;
    if (hszItem) {
        DdeClientTransaction(nullptr, 0, conv, hszItem, CF_TEXT, XTYP_POKE, kTimeoutMs, &result);
        DdeFreeStringHandle(g_ddeInstance, hszItem);
    }
    Close(conv);  // the browser may have ended it while it answered
    return true;
}

// The answer starts as 0xFFFFFFFF and is replaced only by a reply of at least 4 bytes. Messages
// are handled during the wait, so the conversation object may already be deleted afterwards; only
// its handle is kept here.
DWORD CDDEObject::QueryFrameParent(DWORD windowId) {
    DWORD answer = 0xFFFFFFFF;
    const HCONV conv = Open(kGetFrameParent);
    if (!conv) return answer;
    const std::string item = BuildItemString("DW", {&windowId});
    HSZ hszItem = DdeCreateStringHandle(g_ddeInstance, item.c_str(), CP_WINANSI);
    if (hszItem) {
        HDDEDATA data =
            DdeClientTransaction(nullptr, 0, conv, hszItem, CF_TEXT, XTYP_REQUEST, kTimeoutMs, nullptr);
        if (data) {
            DWORD size = 0;
            LPBYTE bytes = DdeAccessData(data, &size);
            ParseReplyData(std::string_view(reinterpret_cast<const char*>(bytes), size), "DW", {&answer});
            // Access must end before the handle is freed. The reply of a client transaction
            // belongs to the caller, who has to free it.
            DdeUnaccessData(data);
            DdeFreeDataHandle(data);
        }
        DdeFreeStringHandle(g_ddeInstance, hszItem);
    }
    Close(conv);  // the browser may have ended it while it answered
    return answer;
}

int TopicIndex(HSZ topic) {
    for (int i = 0; i < kTopicCount; ++i)
        if (g_topics[i] && DdeCmpStringHandles(g_topics[i], topic) == 0) return i;
    return -1;
}

// For the connect types hsz1 is the topic and hsz2 the service; for requests and pokes hsz2 is the
// item. A connection is accepted on the service name alone, whatever its topic, and becomes an
// object only at the confirmation. Requests and pokes on a handle that is not in the list get
// null.
HDDEDATA DdeCallback(UINT type, UINT, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    switch (type) {
    case XTYP_CONNECT:
        return reinterpret_cast<HDDEDATA>(CDDEObject::FindByService(hsz2) != nullptr);
    case XTYP_CONNECT_CONFIRM:
        if (CDDEObject* o = CDDEObject::FindByService(hsz2)) o->Adopt(conv);
        return nullptr;
    case XTYP_REQUEST: {
        CDDEConversation* c = CDDEObject::FindConversation(conv);
        return c ? ServeRequest(c->Owner(), TopicIndex(hsz1), ItemText(hsz2)) : nullptr;
    }
    case XTYP_POKE:
        return CDDEObject::FindConversation(conv) ? ServePoke(TopicIndex(hsz1), ItemText(hsz2)) : nullptr;
    case XTYP_DISCONNECT:
        // The partner ended the conversation. Forgetting it here makes a later Close with the same
        // handle find nothing and do nothing.
        if (CDDEConversation* c = CDDEObject::FindConversation(conv)) c->Owner()->Forget(c);
        return nullptr;
    }
    return nullptr;
}

}  // namespace clip
