// The Eudora flavour of the Simple MAPI stand-in: its store is the mail
// program's own "In" mailbox in Eudora's folder ("In.mbx" with the mail
// texts, "In.toc" with a 104-byte header and a 218-byte entry per mail);
// sent mails are appended to "Out.mbx" there.
#pragma once

#include <string>
#include <vector>

#include "simplemapi_store.h"

namespace simplemapi::eudora {

// Eudora's folder (host form) as its settings name it at the time of the
// call (the "path" of its App Paths entry), so that a library that stays
// loaded follows Eudora to another folder; the folder the library was
// loaded from when Eudora has no such entry.
std::string MailFolder();

// The mails of the mailbox in summary order: id "0x%08X" of the entry's
// number, the sender's name as its From line has it, recipients by their
// header, the body with bare LF line ends, unread from the entry's read
// state, and the files its attachment lines name. Entries that do not fit
// the files are left out.
std::vector<Mail> ReadMailbox(const std::string& folder);
// Removes the entry of a mail from the summary; false when there is none.
bool DeleteMail(const std::string& folder, const std::string& id);
// Appends a sent mail to the out mailbox.
bool AppendSent(const std::string& folder, const Mail& mail);

}  // namespace simplemapi::eudora
