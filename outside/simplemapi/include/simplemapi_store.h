// The message store behind the Simple MAPI stand-in, for setting it up and
// looking into it: its mails in received order, the mails it has sent, and
// failures to inject into its entry points.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win/types.h"
#include "win/module.h"

namespace simplemapi {

struct Recipient {
    win::ULONG recipClass = 1;
    std::string name;
    std::string address;
};

struct Attachment {
    std::string fileName;
    std::string content;
};

struct Mail {
    std::string id;  // decimal; assigned by the store
    std::string subject;
    std::string body;
    std::string dateReceived;  // "YYYY/MM/DD HH:MM"
    win::ULONG flags = 0;
    Recipient originator{0, "", ""};
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
    std::string account;  // of a sent mail: the account's address then
};

// The Outlook Express inbox index of these mails as the program writes it:
// an 80-byte header, then a 256-byte record per mail (status 0x12 unread or
// 0x10 read, the id, the length, the received date twice in UTC).
std::string IndexBytes(const std::vector<Mail>& mails);

// Empties the store and the outbox, ends every session and clears every
// injected failure. With an Outlook Express store root in the registry the
// store is its folder: the mails and the inbox index there, read at every
// call, so that another process sees the same store; Reset removes them.
void Reset();

// Appends a mail to the store; returns its new id.
std::string AddMail(const Mail& mail);

std::vector<Mail> Mails();
// Deletes a mail as the mail program's user would; false without it.
bool RemoveMail(const std::string& id);
std::vector<Mail> Outbox();

// The next count calls of the named entry point ("MAPILogon"...) return
// code, once the first `after` of them have succeeded.
void InjectResult(const std::string& entry, win::ULONG code, int count, int after = 0);
// The next count reads succeed with no message.
void InjectNullMessage(int count);

// Calls of the named entry point since the last Reset.
int Calls(const std::string& entry);
// New ids are padded with leading zeros to this many digits (0: none).
void SetIdWidth(size_t width);

// Buffers handed out by MAPIReadMail and not yet freed.
int LiveBuffers();
// Sessions open now.
int OpenSessions();

}  // namespace simplemapi

// InjectResult for a test that reaches the library only by loading it (the
// copy a mail program's folder holds): looked up by this plain name.
extern "C" QS_EXPORT void SimpleMapiInjectResult(const char* entry, win::ULONG code, int count, int after);
