/*
 * Drives a mail program's Simple MAPI library, loaded at run time, and holds one current message
 * with its id and body text. The calls go LoadMapi, LogOn, then moving, reading, saving or
 * deleting, then LogOff and FreeMapi. A successful search leaves its id in m_szMessageId, which
 * ReadEnvelope, MoveNext and DeleteMail work from, and the last library result stays in
 * m_ulResult. A message comes either from the library, which frees it, or from the caller, who
 * frees it through FreeMapiBuffer; m_bMapiOwned tells which kind is current.
 */
#include "mailclient/mapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "mailclient/kconv.h"
#include "qsutil/log.h"
#include "win/files.h"
#include "win/module.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/time.h"

namespace {


constexpr FLAGS kFindFlags = MAPI_LONG_MSGID | MAPI_GUARANTEE_FIFO;

template <class... A>
void Trace(const char* format, A... args) {
    if (g_bEnableLog) g_pfnLog.load()(1, format, args...);
}

const char* WithoutSmtp(const char* address) {
    if (address && std::strncmp(address, "SMTP:", 5) == 0) return address + 5;
    return address;
}

char* NewText(const std::string& s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Takes an id the library wrote into buffer: one that fills the buffer to
// its last byte is refused rather than kept without its final zero.
win::ULONG TakeId(char (&buffer)[520], char (&id)[520]) {
    if (std::memchr(buffer, 0, MAPI_MESSAGE_ID_SIZE) == nullptr) return MAPI_E_FAILURE;
    std::memcpy(id, buffer, sizeof id);
    return SUCCESS_SUCCESS;
}

}  // namespace

CMapi::CMapi(const char* libraryName, MapiFlavour flavour)
    : m_flavour(flavour), m_library(libraryName ? libraryName : "") {}

CMapi::~CMapi() { ReleaseCurrent(); }

int CMapi::IsMapiInstalled() {
    win::OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!win::GetVersionEx(&version)) return 0;
    if (version.dwMajorVersion < 4 && !(version.dwMajorVersion == 3 && version.dwMinorVersion > 51))
        return static_cast<int>(win::GetProfileInt("Mail", "MAPI", 0));
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows Messaging Subsystem", 0,
                          win::KEY_READ, &key) != 0)
        return 0;
    // The buffer starts zeroed and rc is an error for longer data, so the test holds just for the
    // text "1".
    char value[8] = {};
    win::DWORD size = sizeof value;
    win::DWORD type = 0;
    win::LONG rc = win::RegQueryValueEx(key, "MAPI", nullptr, &type, reinterpret_cast<win::BYTE*>(value), &size);
    win::RegCloseKey(key);
    return rc == 0 && type == win::REG_SZ && std::strncmp(value, "1", sizeof value) == 0;
}

int CMapi::LoadMapi() {
    // One reference on the library for the client, however often it asks.
    if (m_hLib) return m_mapi.logon && m_mapi.resolveName ? 1 : 0;
    if (!IsMapiInstalled()) {
        m_ulResult = MAPI_NOT_INSTALLED;
        return 0;
    }
    m_hLib = win::LoadLibrary(m_library.c_str());
    if (!m_hLib) {
        m_ulResult = MAPI_NOT_LOADABLE;
        return 0;
    }
    auto bind = [this](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(win::GetProcAddress(m_hLib, name));
        return entry != nullptr;
    };
    // Binding stops at the first missing entry and MAPIResolveName comes last, so a later call can
    // tell from its pointer that the rest were found.
    return bind(m_mapi.logon, "MAPILogon") && bind(m_mapi.logoff, "MAPILogoff") &&
           bind(m_mapi.sendMail, "MAPISendMail") && bind(m_mapi.sendDocuments, "MAPISendDocuments") &&
           bind(m_mapi.findNext, "MAPIFindNext") && bind(m_mapi.readMail, "MAPIReadMail") &&
           bind(m_mapi.saveMail, "MAPISaveMail") && bind(m_mapi.deleteMail, "MAPIDeleteMail") &&
           bind(m_mapi.freeBuffer, "MAPIFreeBuffer") && bind(m_mapi.address, "MAPIAddress") &&
           bind(m_mapi.details, "MAPIDetails") && bind(m_mapi.resolveName, "MAPIResolveName");
}

// Puts the library name together: "C:\Mail" gives "C:\Mail\EUMAPI32.DLL", and no folder leaves the
// bare name to the system's search. Once a library is loaded, a new name has no effect until
// FreeMapi.
int CMapi::LoadMapi(const char* folder) {
    m_library = folder ? folder : "";
    if (!m_library.empty() && m_library.back() != '\\') m_library += '\\';
    m_library += "EUMAPI32.DLL";
    return LoadMapi();
}

// 0 also comes back when a session is open already; m_ulResult is then left alone.
int CMapi::LogOn() {
    if (m_hSession || !m_mapi.logon) return 0;
    m_ulResult = m_mapi.logon(0, nullptr, nullptr, MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &m_hSession);
    if (m_ulResult != SUCCESS_SUCCESS) {
        m_hSession = 0;
        return 0;
    }
    return 1;
}

void CMapi::LogOff() {
    if (!m_hSession) return;
    ReleaseCurrent();
    if (m_mapi.logoff) m_mapi.logoff(m_hSession, 0, 0, 0);
    m_hSession = 0;
}

// ReleaseCurrent needs the library's free function, so it comes before FreeLibrary. Emptying the
// table sends later calls into their null checks rather than into unloaded code. The session is
// not ended here, so LogOff has to come before.
void CMapi::FreeMapi() {
    ReleaseCurrent();
    if (m_hLib) win::FreeLibrary(m_hLib);
    m_hLib = nullptr;
    m_mapi = {};
}

// Forgets the current message, freeing it when Simple MAPI owns it.
void CMapi::ReleaseCurrent() {
    // MAPIReadMail leaves attachments as temporary files that MAPIFreeBuffer does not delete;
    // their paths lie in the message, so the files go first. A message taken over by UpdateMail is
    // only forgotten and still needs its FreeMapiBuffer call.
    if (m_pMessage && m_bMapiOwned) {
        DeleteAttachments(m_pMessage);
        if (!m_mapi.freeBuffer || m_mapi.freeBuffer(m_pMessage) != SUCCESS_SUCCESS) Trace("Cannot Free MAPI Memory!\n");
    }
    m_pMessage = nullptr;
    m_bMapiOwned = false;
}

// The message after seed (the first for null) into the current id.
bool CMapi::FindNext(const char* seed) {
    if (!m_mapi.findNext) {
        m_ulResult = MAPI_E_FAILURE;
        return false;
    }
    // The library writes to found, so m_szMessageId, which seed may point to, keeps the old
    // position when the search fails.
    char found[sizeof m_szMessageId] = {};
    char seedCopy[sizeof m_szMessageId] = {};
    if (seed) std::strncpy(seedCopy, seed, sizeof seedCopy - 1);
    // Eudora's library answers 2 now and then while it is busy.
    const int attempts = IsEudora() ? 10 : 1;
    for (int i = 0; i < attempts; ++i) {
        m_ulResult = m_mapi.findNext(m_hSession, 0, nullptr, seed ? seedCopy : nullptr, kFindFlags, 0, found);
        Trace("              -%d- MAPIFindNext(%s)\n", i, seed ? seedCopy : "");
        if (m_ulResult != MAPI_E_FAILURE) break;
        Trace("                   Error = %d\n", static_cast<int>(m_ulResult));
    }
    if (m_ulResult == SUCCESS_SUCCESS) m_ulResult = TakeId(found, m_szMessageId);
    return m_ulResult == SUCCESS_SUCCESS;
}

// Returns 1 with a message read, 0 when there is none and a negative value on failure. Dropping
// the remembered position makes the next GoToEmail start from the first mail.
int CMapi::MoveFirst() {
    m_bSeek = false;
    FindNext(nullptr);
    Trace("MAPIFindFirst RetCode=%d\n", static_cast<int>(m_ulResult));
    if (m_ulResult == SUCCESS_SUCCESS) return ReadEnvelope();
    return m_ulResult == MAPI_E_NO_MESSAGES ? 0 : -1;
}

int CMapi::MoveNext() {
    if (m_ulResult == MAPI_E_NO_MESSAGES) return 0;
    FindNext(m_szMessageId);
    win::Sleep(0);
    Trace("MAPIFincNext RetCode=%d\n", static_cast<int>(m_ulResult));
    if (m_ulResult == SUCCESS_SUCCESS) return ReadEnvelope();
    return m_ulResult == MAPI_E_NO_MESSAGES ? 0 : -1;
}

int CMapi::ReadEnvelope() {
    ReleaseCurrent();
    if (!m_mapi.readMail) return -1;
    MapiMessage* message = nullptr;
    const int attempts = IsEudora() ? 10 : 1;
    for (int i = 0; i < attempts; ++i) {
        // MAPI_PEEK keeps the library from marking the mail as read.
        m_ulResult = m_mapi.readMail(m_hSession, 0, m_szMessageId, MAPI_PEEK, 0, &message);
        if (m_ulResult != MAPI_E_FAILURE) break;
        if (IsEudora()) win::Sleep(0);
    }
    if (IsEudora()) win::Sleep(0);
    if (m_ulResult != SUCCESS_SUCCESS) return -1;
    if (!message) {
        Trace("MAPI returns SUCCESS_SUCCESS but Message is NULL!\n");
        return -2;
    }
    m_pMessage = message;
    m_bMapiOwned = true;
    // Eudora's text is kept as it comes; other programs' text may be JIS or EUC and goes through
    // KConv.
    if (IsEudora())
        m_body = message->lpszNoteText ? message->lpszNoteText : "";
    else
        KConv(message->lpszNoteText);
    return 1;
}

// Walks the store id by id until id turns up, starting after the last place such a walk reached.
// id must be the caller's own copy and not the m_szMessageId pointer that GetMessageField(11)
// gives, because the first search writes over that buffer.
int CMapi::GoToEmail(const char* id) {
    if (!id || !FindNext(nullptr)) return -1;
    char seed[sizeof m_szMessageId];
    if (m_bSeek) {
        Trace("              * Seek First = %s\n", m_szSeekId);
        std::memcpy(seed, m_szSeekId, sizeof seed);
    } else {
        std::memcpy(seed, m_szMessageId, sizeof seed);
    }
    auto walk = [&] {
        while (std::strcmp(m_szMessageId, id) != 0) {
            if (!FindNext(seed)) return false;
            std::memcpy(m_szSeekId, m_szMessageId, sizeof m_szSeekId);
            m_bSeek = true;
            std::memcpy(seed, m_szMessageId, sizeof seed);
            win::Sleep(0);
        }
        return true;
    };
    // Noted before walk, which sets m_bSeek itself.
    const bool seeded = m_bSeek;
    if (walk()) return ReadEnvelope();
    // A search from a remembered position that the store no longer knows
    // starts again from the first mail, as one that ran off the end does.
    if (m_ulResult != MAPI_E_NO_MESSAGES && !seeded) return -1;
    // A mail before the remembered place is found here: with A, B, C, D and the place at C, a
    // search for B reaches D and the end, then starts over and finds B.
    Trace("              * Fail GoToEmail -> Retry!!\n");
    m_bSeek = false;
    if (!FindNext(nullptr)) return -1;
    std::memcpy(seed, m_szMessageId, sizeof seed);
    return walk() ? ReadEnvelope() : -1;
}

int CMapi::DeleteMail(const char* id) {
    // Null takes the mail of the current id. A result of -2 goes on, since the mail was found and
    // its id is set; only the message was not delivered.
    if (id && GoToEmail(id) == -1) return -1;
    if (!m_mapi.deleteMail) return -1;
    m_ulResult = m_mapi.deleteMail(m_hSession, 0, m_szMessageId, 0, 0);
    if (m_ulResult != SUCCESS_SUCCESS) return -1;
    // The position of the next search cannot stand on a mail that is gone.
    if (m_bSeek && std::strcmp(m_szSeekId, m_szMessageId) == 0) m_bSeek = false;
    return 1;
}

int CMapi::UpdateMail(MapiMessage* message) {
    if (!message || !m_mapi.sendMail || (!IsEudora() && !m_mapi.saveMail)) return -1;
    // flFlags comes in with the kind of mail in its low 16 bits and is rewritten as Simple MAPI
    // flags; status keeps the kind for the tests below. Only kind 2 is sent.
    win::ULONG status = message->flFlags;
    switch (status & 0xFFFF) {
    case 1: message->flFlags = (status & 0x20000) ? 0 : MAPI_UNREAD; break;
    case 2: message->flFlags = 0; break;
    case 4: message->flFlags = MAPI_SENT; break;
    default: break;
    }
    if ((status & 0xFFFF) != 2) {
        // Eudora takes received mails through its mailbox files.
        if ((message->flFlags & MAPI_SENT) || IsEudora())
            m_ulResult = SUCCESS_SUCCESS;
        else {
            char saved[sizeof m_szMessageId] = {};
            // MAPISaveMail replaces the mail an id names, so the current id decides which mail is
            // written. It answers in saved, and TakeId moves the new id over only when it is
            // whole.
            std::memcpy(saved, m_szMessageId, sizeof saved);
            m_ulResult = m_mapi.saveMail(m_hSession, 0, message, MAPI_LONG_MSGID, 0, saved);
            if (m_ulResult == SUCCESS_SUCCESS) m_ulResult = TakeId(saved, m_szMessageId);
        }
    } else {
        ClearMessageId();
        m_ulResult = m_mapi.sendMail(m_hSession, 0, message, 0, 0);
    }
    // Eudora's received mails keep their files: the mailbox names them.
    if (!IsEudora() || (status & 0xFFFF) == 2) DeleteAttachments(message);
    if (m_ulResult != SUCCESS_SUCCESS) return -1;
    // The message Simple MAPI handed out stays its own when it is saved back.
    if (message != m_pMessage) {
        ReleaseCurrent();
        m_pMessage = message;
        m_bMapiOwned = false;
    }
    if (IsEudora()) m_body = message->lpszNoteText ? message->lpszNoteText : "";
    return 1;
}

int CMapi::SetMessageFlags(win::ULONG flags) {
    if (!m_pMessage) return 0;
    m_pMessage->flFlags = flags;
    return 1;
}

long CMapi::GetMessageFlags() const { return m_pMessage ? static_cast<long>(m_pMessage->flFlags) : -1; }

int CMapi::GetCurrentMessage(MapiMessage** message) const {
    if (message) *message = m_pMessage;
    return m_pMessage ? 1 : 0;
}

std::string CMapi::JoinRecipients(win::ULONG recipClass) const {
    std::string joined;
    for (win::ULONG i = 0; m_pMessage->lpRecips && i < m_pMessage->nRecipCount; ++i) {
        const MapiRecipDesc& r = m_pMessage->lpRecips[i];
        if (r.ulRecipClass != recipClass) continue;
        if (!joined.empty()) joined += IsEudora() ? "; " : ";";
        const char* address = WithoutSmtp(r.lpszAddress);
        joined += address ? address : "";
    }
    return joined;
}

// Fields 2, 3, 4, 7, 9 and 10 are new text that the caller gives back with FreeText; 1, 5, 6, 8
// and 11 point into this object or its message and must not be freed. The result is 1 in every
// case, so a null value is what tells that a field is missing.
int CMapi::GetMessageField(int number, void** value) {
    if (!value) return 1;
    *value = nullptr;
    if (number == 11) {
        *value = m_szMessageId;
        return 1;
    }
    MapiMessage* m = m_pMessage;
    if (!m) return 1;
    switch (number) {
    case 1:
        if (!m->lpOriginator) break;
        if (IsEudora()) {
            // Eudora names the sender "Name <address>".
            const std::string name = m->lpOriginator->lpszName ? m->lpOriginator->lpszName : "";
            // "Name <addr>" gives addr; without "<" the text up to a ">" is taken, or all of it.
            // m_from holds the result, so the pointer lasts until field 1 is asked for again.
            const size_t open = name.find('<');
            const size_t close = name.find('>', open == std::string::npos ? 0 : open);
            m_from = open != std::string::npos ? name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                                                   : close - open - 1)
                                               : name.substr(0, name.find('>'));
            *value = m_from.data();
        } else {
            *value = const_cast<char*>(WithoutSmtp(m->lpOriginator->lpszAddress));
        }
        break;
    case 2:
    case 3:
    case 4: {
        bool any = false;
        // Fields 2, 3 and 4 are classes 1, 2 and 3. Without a recipient of the class the value
        // stays null instead of an empty text.
        for (win::ULONG i = 0; m->lpRecips && i < m->nRecipCount; ++i)
            any = any || m->lpRecips[i].ulRecipClass == static_cast<win::ULONG>(number - 1);
        if (any) *value = NewText(JoinRecipients(static_cast<win::ULONG>(number - 1)));
        break;
    }
    case 5: *value = m->lpszSubject; break;
    case 6: *value = m->lpszDateReceived; break;
    case 7: *value = NewText(m_body); break;
    case 8: *value = m; break;
    case 9: *value = NewText(std::to_string(m_body.size())); break;
    case 10: *value = NewText(std::to_string(static_cast<int>(m->flFlags))); break;
    default: break;
    }
    return 1;
}

int CMapi::GetMessageField(const char* number, void** value) {
    return GetMessageField(number ? std::atoi(number) : 0, value);
}

void CMapi::FreeText(void* text) { std::free(text); }

// All pointers start null, so FreeMapiBuffer can take the message however little of it was filled.
int CMapi::AllocMapiBuffer(MapiMessage** message) {
    if (!message) return 0;
    *message = static_cast<MapiMessage*>(std::calloc(1, sizeof(MapiMessage)));
    return *message ? 1 : 0;
}

char* CMapi::AllocText(const char* text) { return NewText(text ? text : ""); }

// A count of 0 still gets one element, so that null means failure alone.
void* CMapi::AllocArray(size_t count, size_t size) { return std::calloc(count ? count : 1, size); }

// Deletes the files on disk and leaves the message's arrays alone. Missing files are passed over,
// so a second run over the same message finds nothing to do.
void CMapi::DeleteAttachments(const MapiMessage* message) {
    if (!message || !message->lpFiles) return;
    for (win::ULONG i = 0; i < message->nFileCount; ++i) {
        const char* path = message->lpFiles[i].lpszPathName;
        if (path && *path && win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFile(path);
    }
}

// Frees a message built with AllocMapiBuffer, AllocText and AllocArray, and returns 0 for a
// current one the library owns. A current message of the caller's is forgotten first, so that
// m_pMessage does not point to freed memory.
int CMapi::FreeMapiBuffer(MapiMessage* message, bool deleteFiles) {
    if (!message) return 0;
    if (message == m_pMessage) {
        if (m_bMapiOwned) return 0;  // Simple MAPI frees its own messages
        m_pMessage = nullptr;
    }
    auto freeRecip = [](MapiRecipDesc& r) {
        std::free(r.lpszName);
        std::free(r.lpszAddress);
        std::free(r.lpEntryID);
    };
    std::free(message->lpszSubject);
    std::free(message->lpszNoteText);
    std::free(message->lpszMessageType);
    std::free(message->lpszConversationID);
    std::free(message->lpszDateReceived);
    if (message->lpOriginator) {
        freeRecip(*message->lpOriginator);
        std::free(message->lpOriginator);
    }
    for (win::ULONG i = 0; message->lpRecips && i < message->nRecipCount; ++i) freeRecip(message->lpRecips[i]);
    std::free(message->lpRecips);
    // Has to run before the loop below frees the paths.
    if (deleteFiles) DeleteAttachments(message);
    for (win::ULONG i = 0; message->lpFiles && i < message->nFileCount; ++i) {
        std::free(message->lpFiles[i].lpszPathName);
        std::free(message->lpFiles[i].lpszFileName);
        std::free(message->lpFiles[i].lpFileType);
    }
    std::free(message->lpFiles);
    std::free(message);
    return 1;
}

// Fills m_body, converting JIS and EUC to Shift-JIS. The return value is the new length after a
// conversion and 0 when the text was taken over as it was.
int CMapi::KConv(const char* text) {
    std::string_view source = text ? text : "";
    switch (mailclient::DetectCode(source)) {
    case mailclient::KC_JIS: m_body = mailclient::JisToSj(source); return static_cast<int>(m_body.size());
    case mailclient::KC_EUC: m_body = mailclient::EucToSj(source); return static_cast<int>(m_body.size());
    default: m_body.assign(source); return 0;
    }
}
