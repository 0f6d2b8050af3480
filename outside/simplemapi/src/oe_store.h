// The Outlook Express side of the Simple MAPI stand-in: with a version-4
// store root in the registry, the inbox index "<root>\Mail\Inbox.idx"
// follows the store, as the mail program keeps it. Mails it saves get the
// program's defaults (unread, received now); their read state and date are
// read back from the index, so that what others write into it shows.
#pragma once

#include <string>
#include <vector>

#include "simplemapi.h"
#include "simplemapi_store.h"

namespace simplemapi::oe {

// "<store root>\Mail\Inbox.idx", or empty without a store root.
std::string IndexPath();
// The mails of the store, kept beside the index in a file of the
// stand-in's own ("Inbox.qsm"): false without one (or one that does not
// read), else the mails and the next id.
bool LoadMails(std::vector<Mail>& mails, unsigned long& nextId);
bool SaveMails(const std::vector<Mail>& mails, unsigned long nextId);
// Removes the store's files.
void RemoveStoreFiles();
// Takes each mail's read state and date from its record in the index.
void ReadIndexInto(std::vector<Mail>& mails);
// Writes the index of these mails; false when it cannot be written.
bool WriteIndex(const std::vector<Mail>& mails);
// What a mail saved by the program looks like: unread, received now.
void ApplyProgramDefaults(Mail& mail);
// The "SMTP Email Address" of the default mail account now.
std::string AccountAddress();

}  // namespace simplemapi::oe
