// The browser link: the program's own DDE server ("NSTEST" and a number)
// that the browser pokes URL echoes to, the two questions it asks the
// browser (service "NETSCAPE"), the argument encoding of items and
// replies, and the queue of echoed pages that the main dialog drains.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mfc/cstring.h"
#include "win/dde.h"

namespace clip {

// The DDEML instance of the process (0 when it could not be made).
extern win::DWORD g_ddeInstance;
// The callback DdeInitialize installs.
win::HDDEDATA DdeCallback(win::UINT type, win::UINT fmt, win::HCONV conv, win::HSZ hsz1, win::HSZ hsz2,
                          win::HDDEDATA data, win::ULONG_PTR data1, win::ULONG_PTR data2);

// The topics, by index.
enum Topic : int {
    kActivate, kAlert, kBeginProgress, kCancelProgress, kEndProgress, kExit, kGetWindowInfo, kGetFrameParent,
    kListWindows, kMakingProgress, kOpenURL, kParseAnchor, kQueryURLFile, kQueryViewer, kRegisterProtocol,
    kRegisterURLEcho, kRegisterViewer, kRegisterWindowChange, kSetProgressRange, kShowFile, kUnRegisterProtocol,
    kUnRegisterURLEcho, kUnRegisterViewer, kUnRegisterWindowChange, kURLEcho, kVersion, kViewDocFile,
    kWindowChange, kTopicCount
};
extern const char* const kTopicNames[kTopicCount];

// ---- Argument encoding ("DW", "QCS", "CS", "BL" separated by commas) ----

// One pointer per kind: DW a win::DWORD, QCS and CS a CString, BL a
// win::WORD flag. A null pointer gives an empty argument; an unknown kind
// ends the text.
std::string BuildItemString(const char* format, std::initializer_list<const void*> args);
// Reads the n-th argument for the n-th kind (an unknown kind is skipped
// without using a pointer); a missing or empty argument reads as 0 or "".
void ParseItemArguments(std::string_view item, const char* format, std::initializer_list<void*> args);
// The bytes of a reply: a single DW as 4 bytes little-endian, a single BL
// as 2, anything else the text with its NUL; empty for an empty text.
std::string BuildReplyData(const char* format, std::initializer_list<const void*> args);
// The reverse; a single DW or BL needs its 4 or 2 bytes (fewer leave the
// pointer untouched).
void ParseReplyData(std::string_view bytes, const char* format, std::initializer_list<void*> args);

// ---- URL echoes ----

struct UrlEchoRecord {
    CString url;
    CString mime;
    win::DWORD windowId = 0;
    CString referrer;
};

// Echoes of HTML pages, oldest first. Only taken while enabled (the
// browser setting names the DDE browser), and at most kCapacity: the
// oldest goes when a new one comes to a full queue. One lock, recursive,
// for this process: a poke served while the drain holds it (the drain's
// own frame question pumps messages) goes in at once.
class UrlEchoQueue {
public:
    static constexpr size_t kCapacity = 32;
    static UrlEchoQueue& Instance();
    std::recursive_mutex& Lock() { return m_; }
    void SetEnabled(bool enabled);
    // Queues "text/html" and "internal/parser" (any letter case); false for others.
    bool Offer(const UrlEchoRecord& record);
    std::optional<UrlEchoRecord> Front();
    void PopFront();
    size_t Size();
    void Clear();

private:
    std::recursive_mutex m_;
    std::deque<UrlEchoRecord> q_;
    bool enabled_ = false;
};

class CNstestDoc;
class CDDEObject;

class CDDEConversation {
public:
    CDDEConversation(CDDEObject* owner, win::HCONV conv);
    ~CDDEConversation();
    win::HCONV Handle() const { return conv_; }
    CDDEObject* Owner() const { return owner_; }

private:
    CDDEObject* owner_;
    win::HCONV conv_;
};

class CDDEObject {
public:
    // Registers the service "NSTEST<n>" (n counts the objects of the process).
    explicit CDDEObject(CNstestDoc* owner = nullptr);
    // Ends its conversations and withdraws the service.
    ~CDDEObject();
    CDDEObject(const CDDEObject&) = delete;
    CDDEObject& operator=(const CDDEObject&) = delete;

    const CString& ServiceName() const { return service_; }
    CNstestDoc* Owner() const { return owner_; }
    // Asks the browser to poke URL echoes to the service; false when no
    // conversation with the browser opens.
    bool RegisterUrlEcho(const CString& service);
    // The parent of a browser window; 0xFFFFFFFF for a top-level window or
    // when the browser gives no answer.
    win::DWORD QueryFrameParent(win::DWORD windowId);

    // For the callback.
    static CDDEObject* FindByService(win::HSZ service);
    static CDDEConversation* FindConversation(win::HCONV conv);
    void Adopt(win::HCONV conv);
    void Forget(CDDEConversation* conversation);
    win::HSZ ServiceHandle() const { return hszService_; }

private:
    win::HCONV Open(int topic);
    // Ends a conversation of this object; one the partner has ended in the
    // meantime is gone already.
    void Close(win::HCONV conv);

    CString service_;
    win::HSZ hszService_ = nullptr;
    CNstestDoc* owner_;
    std::list<CDDEConversation*> conversations_;
};

// The topic index of a string handle, or -1.
int TopicIndex(win::HSZ topic);

}  // namespace clip
