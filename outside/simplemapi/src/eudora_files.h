// The Eudora flavour of the Simple MAPI stand-in: its store is the mail
// program's own "In" mailbox beside the library ("In.mbx" with the mail
// texts, "In.toc" with a 104-byte header and a 218-byte entry per mail);
// sent mails are appended to "Out.mbx".
#pragma once

#include <string>
#include <vector>

#include "simplemapi_store.h"

namespace simplemapi::eudora {

// The folder the library was loaded from (host form).
std::string LibraryFolder();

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
