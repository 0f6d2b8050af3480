// Simple MAPI stand-in: one store per process, shared by every session.
#include "simplemapi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simplemapi_store.h"
#ifdef SIMPLEMAPI_EUDORA
#include "eudora_files.h"
#else
#include "oe_store.h"
#endif
#include "plat/paths.h"
#include "win/files.h"

namespace simplemapi {
namespace {

// What MAPIReadMail hands out: the message record first, then the storage
// its pointers refer to.
struct ReadBuffer {
    // Its address is both what the client receives and the key under which Store::buffers finds
    // this object again.
    MapiMessage message{};
    // A copy of the store's mail, so a later refresh or deletion does not disturb the strings the
    // client points at.
    Mail mail;
    MapiRecipDesc originator{};
    std::vector<MapiRecipDesc> recips;
    std::vector<MapiFileDesc> files;
    std::vector<std::string> paths;
    std::vector<std::string> names;
};

// The state shared by the functions below. Public functions take the lock and then call the
// helpers that accept a Store&, which do not lock. The mutex is not recursive, so code that holds
// it must not call a public function such as Mails().
struct Store {
    std::mutex lock;
    std::vector<Mail> mails;
    std::vector<Mail> outbox;
    // The next id to give out. It must stay above the ids in use, as LoadMails refuses a file
    // where it does not.
    unsigned long nextId = 1;
    // Only the presence of a handle counts; the value is not looked at.
    std::map<LHANDLE, bool> sessions;
    // Starts at 1, so 0 is not a valid handle. Reset does not rewind it, which keeps a handle from
    // before a Reset invalid instead of letting it name a new session.
    LHANDLE nextSession = 1;
    // The code to return and how many more calls will get it, by entry point name.
    std::map<std::string, std::pair<win::ULONG, int>> injected;
    std::map<std::string, int> injectedAfter;  // calls that succeed before the injected ones
    int nullMessages = 0;
    // Owns the records handed out until they are freed. Reset leaves them alone, so pointers a
    // client still holds stay good and LiveBuffers keeps counting them.
    std::map<void*, std::unique_ptr<ReadBuffer>> buffers;
    std::map<std::string, int> calls;
    size_t idWidth = 0;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the order of
// static initialisation.
Store& TheStore() {
    static Store store;
    return store;
}

// An injected result for this call, or SUCCESS_SUCCESS; counts the call.
win::ULONG Injected(Store& s, const char* entry) {
    // Counted before the outcome is known, so Calls includes calls that end with an injected
    // result or an invalid session.
    ++s.calls[entry];
    auto it = s.injected.find(entry);
    if (it == s.injected.end() || it->second.second <= 0) return SUCCESS_SUCCESS;
    // With count 2 and after 1, the first call uses up the skip and succeeds, the second and third
    // return the code, and the fourth succeeds again.
    if (int& skip = s.injectedAfter[entry]; skip > 0) {
        --skip;
        return SUCCESS_SUCCESS;
    }
    --it->second.second;
    return it->second.first;
}

// Clients may leave pointers null, and building a std::string from null is undefined, so null
// becomes an empty text here.
std::string Text(const char* p) { return p ? p : ""; }

Recipient RecipientOf(const MapiRecipDesc& r) { return {r.ulRecipClass, Text(r.lpszName), Text(r.lpszAddress)}; }

// The mail a client hands in; attachment contents are read from their files.
Mail MailOf(const MapiMessage& m) {
    Mail mail;
    mail.subject = Text(m.lpszSubject);
    mail.body = Text(m.lpszNoteText);
    mail.dateReceived = Text(m.lpszDateReceived);
    mail.flags = m.flFlags;
    if (m.lpOriginator) mail.originator = RecipientOf(*m.lpOriginator);
    // A null array counts as empty even when the count is not zero.
    for (win::ULONG i = 0; m.lpRecips && i < m.nRecipCount; ++i) mail.recipients.push_back(RecipientOf(m.lpRecips[i]));
    for (win::ULONG i = 0; m.lpFiles && i < m.nFileCount; ++i) {
        Attachment a;
        a.fileName = Text(m.lpFiles[i].lpszFileName);
        if (m.lpFiles[i].lpszPathName) {
            // The content is copied during the call, so the client may remove its file afterwards.
            // A file that cannot be opened leaves the content empty.
            std::ifstream in(plat::HostPath(m.lpFiles[i].lpszPathName), std::ios::binary);
            a.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        mail.attachments.push_back(std::move(a));
    }
    return mail;
}

// The result points into s.mails and is good only until the list is next changed or refreshed; a
// null id finds nothing.
Mail* Find(Store& s, const char* id) {
    if (!id) return nullptr;
    for (auto& m : s.mails)
        if (m.id == id) return &m;
    return nullptr;
}

bool SessionOpen(Store& s, LHANDLE session) { return s.sessions.count(session) != 0; }

// The Eudora flavour reads its store from the mailbox files at every call.
void Refresh(Store& s) {
#ifdef SIMPLEMAPI_EUDORA
    // Replaces the whole list, so pointers and iterators into s.mails taken before a Refresh are
    // no longer valid.
    s.mails = eudora::ReadMailbox(eudora::MailFolder());
#else
    // The mails live in the store's folder; the index has their states.
    oe::LoadMails(s.mails, s.nextId);
    // Must follow the load, which would otherwise put the states from the mails file over the
    // newer ones in the index. When the load returns false, the list in memory stays and is used
    // as it is.
    oe::ReadIndexInto(s.mails);
#endif
}

// The Outlook Express index follows every change of the store.
bool Changed(Store& s) {
#ifdef SIMPLEMAPI_EUDORA
    (void)s;
    return true;
#else
    // The index is written only after the mails were saved. Without a store root both report
    // success, so a store held in memory counts as saved.
    return oe::SaveMails(s.mails, s.nextId) && oe::WriteIndex(s.mails);
#endif
}

// Writes an id into a caller's buffer of MAPI_MESSAGE_ID_SIZE bytes; one
// too long for it fills the buffer without its final zero.
void CopyId(const std::string& id, char* out) {
    // The size + 1 takes the final zero along: "12" copies 3 bytes.
    std::memcpy(out, id.c_str(), std::min(id.size() + 1, MAPI_MESSAGE_ID_SIZE));
}

// Call it after Refresh, which may replace nextId with the value another process has saved.
std::string NewId(Store& s) {
    std::string id = std::to_string(s.nextId++);
    // With a width of 6, id 7 becomes "000007"; an id already that long is left as it is.
    if (id.size() < s.idWidth) id.insert(0, s.idWidth - id.size(), '0');
    return id;
}

// A fresh temporary file holding an attachment, in the Windows form of its
// path; empty when it cannot be written.
std::string WriteTempFile(const std::string& content) {
    char folder[win::MAX_PATH] = {};
    char path[win::MAX_PATH] = {};
    // With 0 as its number argument GetTempFileName picks an unused name and creates the file, so
    // the name is taken before the content is written.
    if (!win::GetTempPath(sizeof folder, folder) || !win::GetTempFileName(folder, "map", 0, path)) return "";
    std::ofstream out(plat::HostPath(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing before the test brings errors of the last buffered bytes into the stream's state;
    // the incomplete file is then removed.
    out.close();
    if (!out) {
        win::DeleteFile(path);
        return "";
    }
    return path;
}

}  // namespace

void Reset() {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    s.mails.clear();
    s.outbox.clear();
    s.nextId = 1;
    s.sessions.clear();
    s.injected.clear();
    s.injectedAfter.clear();
    s.nullMessages = 0;
    s.calls.clear();
    s.idWidth = 0;
#ifndef SIMPLEMAPI_EUDORA
    // Needed as well as clearing the list, because the next Refresh would load the old mails again
    // from their file.
    oe::RemoveStoreFiles();
#endif
}

int Calls(const std::string& entry) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    auto it = s.calls.find(entry);
    return it == s.calls.end() ? 0 : it->second;
}

void SetIdWidth(size_t width) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    s.idWidth = width;
}

std::string AddMail(const Mail& mail) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    Mail m = mail;
    // Comes before NewId and the append, so that the new mail joins the list as it is on disk now
    // and gets an id no other process has used.
    Refresh(s);
    m.id = NewId(s);
    s.mails.push_back(m);
    Changed(s);
    return m.id;
}

std::vector<Mail> Mails() {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    Refresh(s);
    return s.mails;
}

bool RemoveMail(const std::string& id) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    Refresh(s);
    for (auto it = s.mails.begin(); it != s.mails.end(); ++it)
        if (it->id == id) {
            // Erasing invalidates the iterator, so the function returns at once instead of going
            // on with the loop.
            s.mails.erase(it);
            return Changed(s);
        }
    return false;
}

std::vector<Mail> Outbox() {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    // Sent mails are kept in this process only, so no refresh is needed here.
    return s.outbox;
}

void InjectResult(const std::string& entry, win::ULONG code, int count, int after) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    // Replaces an earlier injection for the same entry point; the two do not add up.
    s.injected[entry] = {code, count};
    s.injectedAfter[entry] = after;
}

void InjectNullMessage(int count) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    s.nullMessages = count;
}

int LiveBuffers() {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    return static_cast<int>(s.buffers.size());
}

int OpenSessions() {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    return static_cast<int>(s.sessions.size());
}

}  // namespace simplemapi

using namespace simplemapi;
using win::LPSTR;
using win::LPVOID;
using win::ULONG;
using win::ULONG_PTR;

extern "C" {

QS_EXPORT ULONG MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LHANDLE* session) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    // Tested before Injected, so a call without a place for the handle is neither counted nor uses
    // up an injected result.
    if (!session) return MAPI_E_FAILURE;
    // SUCCESS_SUCCESS is 0, so the branch is taken for a failure code only. An injected failure
    // opens no session.
    if (ULONG rc = Injected(s, "MAPILogon")) return rc;
    *session = s.nextSession++;
    s.sessions[*session] = true;
    return SUCCESS_SUCCESS;
}

QS_EXPORT ULONG MAPILogoff(LHANDLE session, ULONG_PTR, FLAGS, ULONG) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPILogoff")) return rc;
    // erase returns the number of entries removed, so logging off twice gives
    // MAPI_E_INVALID_SESSION the second time. An injected failure above leaves the session open.
    return s.sessions.erase(session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

QS_EXPORT ULONG MAPISendMail(LHANDLE session, ULONG_PTR, MapiMessage* message, FLAGS, ULONG) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPISendMail")) return rc;
    if (!SessionOpen(s, session)) return MAPI_E_INVALID_SESSION;
    if (!message) return MAPI_E_FAILURE;
    // Stores a deep copy with the attachments' contents, so the client's record and files are not
    // needed after the call.
    s.outbox.push_back(MailOf(*message));
#ifndef SIMPLEMAPI_EUDORA
    // Looked up at the moment of sending, so a later change of the default account does not alter
    // mails already sent.
    s.outbox.back().account = oe::AccountAddress();
#endif
#ifdef SIMPLEMAPI_EUDORA
    if (!eudora::AppendSent(eudora::MailFolder(), s.outbox.back())) return MAPI_E_FAILURE;
#endif
    return SUCCESS_SUCCESS;
}

// Like the other unsupported entry points, it does not touch the store: its calls are not counted
// and an injected result has no effect.
QS_EXPORT ULONG MAPISendDocuments(ULONG_PTR, LPSTR, LPSTR, LPSTR, ULONG) { return MAPI_E_NOT_SUPPORTED; }

// Finds the mail behind the seed by its position in the list, so no cursor is kept between calls.
// With ids 1, 2 and 3, seed "2" is at index 1 and gives "3"; seed "3" gives MAPI_E_NO_MESSAGES. A
// null or empty seed starts at the first mail.
QS_EXPORT ULONG MAPIFindNext(LHANDLE session, ULONG_PTR, LPSTR, LPSTR seed, FLAGS, ULONG, LPSTR messageId) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPIFindNext")) return rc;
    if (!SessionOpen(s, session)) return MAPI_E_INVALID_SESSION;
    if (!messageId) return MAPI_E_FAILURE;
    Refresh(s);
    size_t next = 0;
    if (seed && *seed) {
        size_t i = 0;
        while (i < s.mails.size() && s.mails[i].id != seed) ++i;
        // A seed that has been deleted has no place in the list any more, so a client that deletes
        // while walking must fetch the next id first.
        if (i == s.mails.size()) return MAPI_E_INVALID_MESSAGE;
        next = i + 1;
    }
    if (next >= s.mails.size()) return MAPI_E_NO_MESSAGES;
    CopyId(s.mails[next].id, messageId);
    return SUCCESS_SUCCESS;
}

QS_EXPORT ULONG MAPIReadMail(LHANDLE session, ULONG_PTR, LPSTR messageId, FLAGS flags, ULONG, MapiMessage** message) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    // Without a place for the result the call ends uncounted. Past this test the result is set to
    // null, so a failure leaves the client no stale pointer.
    if (!message) return MAPI_E_FAILURE;
    *message = nullptr;
    if (ULONG rc = Injected(s, "MAPIReadMail")) return rc;
    if (!SessionOpen(s, session)) return MAPI_E_INVALID_SESSION;
    Refresh(s);
    Mail* mail = Find(s, messageId);
    if (!mail) return MAPI_E_INVALID_MESSAGE;
    // Tested after the lookup, so an unknown id does not use up one of the injected empty reads.
    if (s.nullMessages > 0) {
        --s.nullMessages;
        return SUCCESS_SUCCESS;
    }
    // Done before the copy is made, so the flags the client receives already show the mail as
    // read.
    if (!(flags & MAPI_PEEK)) mail->flags &= ~MAPI_UNREAD;

    auto b = std::make_unique<ReadBuffer>();
    b->mail = *mail;
    Mail& m = b->mail;
    // The pointers refer to strings in the buffer's own copy. The buffer lives on the heap and
    // does not move when its unique_ptr does, so they stay good.
    b->originator = {0, m.originator.recipClass, m.originator.name.data(), m.originator.address.data(), 0, nullptr};
    for (auto& r : m.recipients) b->recips.push_back({0, r.recipClass, r.name.data(), r.address.data(), 0, nullptr});
    // The records keep pointers into the path strings. If the vector grew while being filled, it
    // would move the strings, and short ones keep their characters inside the object; reserving
    // first prevents that.
    b->paths.reserve(m.attachments.size());
    for (auto& a : m.attachments) {
        b->paths.push_back(WriteTempFile(a.content));
        b->files.push_back({0, 0, static_cast<ULONG>(-1), b->paths.back().data(), a.fileName.data(), nullptr});
    }
    MapiMessage& msg = b->message;
    msg.lpszSubject = m.subject.data();
    msg.lpszNoteText = m.body.data();
    msg.lpszDateReceived = m.dateReceived.data();
    msg.flFlags = m.flags;
    msg.lpOriginator = &b->originator;
    msg.nRecipCount = static_cast<ULONG>(b->recips.size());
    msg.lpRecips = b->recips.empty() ? nullptr : b->recips.data();
    msg.nFileCount = static_cast<ULONG>(b->files.size());
    msg.lpFiles = b->files.empty() ? nullptr : b->files.data();
    *message = &msg;
    // From here on the store owns the buffer. The client holds only the address and must give it
    // to MAPIFreeBuffer.
    s.buffers[&msg] = std::move(b);
    return SUCCESS_SUCCESS;
}

QS_EXPORT ULONG MAPISaveMail(LHANDLE session, ULONG_PTR, MapiMessage* message, FLAGS, ULONG, LPSTR messageId) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPISaveMail")) return rc;
    if (!SessionOpen(s, session)) return MAPI_E_INVALID_SESSION;
    if (!message || !messageId) return MAPI_E_FAILURE;
#ifdef SIMPLEMAPI_EUDORA
    return MAPI_E_NOT_SUPPORTED;  // Eudora saves through its mailbox files only
#endif
    Refresh(s);
    Mail mail = MailOf(*message);
#ifndef SIMPLEMAPI_EUDORA
    // The mail program files a saved mail its own way: unread, received now.
    if (!oe::IndexPath().empty()) oe::ApplyProgramDefaults(mail);
#endif
    // An empty id in the buffer asks for a new mail, whose id is written back there; any other id
    // must name an existing mail, which is replaced and keeps its place and id.
    if (*messageId) {
        Mail* old = Find(s, messageId);
        if (!old) return MAPI_E_INVALID_MESSAGE;
        mail.id = old->id;
        *old = mail;
    } else {
        mail.id = NewId(s);
        s.mails.push_back(mail);
        CopyId(mail.id, messageId);
    }
    return Changed(s) ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

QS_EXPORT ULONG MAPIDeleteMail(LHANDLE session, ULONG_PTR, LPSTR messageId, FLAGS, ULONG) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPIDeleteMail")) return rc;
    if (!SessionOpen(s, session)) return MAPI_E_INVALID_SESSION;
#ifdef SIMPLEMAPI_EUDORA
    // Works on the files directly: they are read again at the next Refresh, so the list in memory
    // needs no change.
    return messageId && eudora::DeleteMail(eudora::MailFolder(), messageId) ? SUCCESS_SUCCESS
                                                                              : MAPI_E_INVALID_MESSAGE;
#endif
    Refresh(s);
    for (auto it = s.mails.begin(); it != s.mails.end(); ++it)
        if (messageId && it->id == messageId) {
            s.mails.erase(it);
            return Changed(s) ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
        }
    return MAPI_E_INVALID_MESSAGE;
}

QS_EXPORT ULONG MAPIFreeBuffer(LPVOID memory) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    if (ULONG rc = Injected(s, "MAPIFreeBuffer")) return rc;
    // Only an address MAPIReadMail handed out is found, so a second free or a foreign pointer
    // gives MAPI_E_FAILURE. This releases memory alone; the temporary attachment files stay on
    // disk.
    return s.buffers.erase(memory) ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

QS_EXPORT ULONG MAPIAddress(LHANDLE, ULONG_PTR, LPSTR, ULONG, LPSTR, ULONG, MapiRecipDesc*, FLAGS, ULONG, ULONG*,
                  MapiRecipDesc**) {
    return MAPI_E_NOT_SUPPORTED;
}

QS_EXPORT ULONG MAPIDetails(LHANDLE, ULONG_PTR, MapiRecipDesc*, FLAGS, ULONG) { return MAPI_E_NOT_SUPPORTED; }

QS_EXPORT ULONG MAPIResolveName(LHANDLE, ULONG_PTR, LPSTR, FLAGS, ULONG, MapiRecipDesc**) { return MAPI_E_NOT_SUPPORTED; }

}  // extern "C"

// This library's own store: a call of InjectResult could reach another
// copy of it (the other flavour, loaded by the program first).
extern "C" void SimpleMapiInjectResult(const char* entry, win::ULONG code, int count, int after) {
    Store& s = TheStore();
    std::lock_guard g(s.lock);
    // Fills the same tables as InjectResult, but accepts a plain C string, where null is filed
    // under the empty name.
    s.injected[entry ? entry : ""] = {code, count};
    s.injectedAfter[entry ? entry : ""] = after;
}
