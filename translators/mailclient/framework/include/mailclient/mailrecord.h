// Pieces of a mail record that both mail translators build the same way:
// recipients from the device's texts, the mail options' gate, the profile's
// settings file, and attachments between Simple MAPI's files and the
// engine's attachment lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mailclient/appinfo.h"
#include "mailclient/transutil.h"
#include "qssync/types.h"
#include "simplemapi.h"

namespace mailclient {

// A text that may be null (a field's value, Simple MAPI's): null reads as
// empty.
inline std::string TextOrEmpty(const char* text) { return text ? text : ""; }

// The pieces of "a; b, c", trimmed, empty ones left out.
std::vector<std::string> SplitRecipients(const std::string& text);

// The recipients of the To, Cc and Bcc texts, one (class 1, 2 or 3,
// address) pair a piece, in that order.
std::vector<std::pair<win::ULONG, std::string>> SplitRecipientLists(const std::string& to, const std::string& cc,
                                                                    const std::string& bcc);

// The recipient records of message, one a (class, address) pair; withNames
// gives each its address as its name as well. Nothing is done for no
// recipients; false when the records cannot be allocated.
bool SetRecipients(MapiMessage& message, const std::vector<std::pair<win::ULONG, std::string>>& recipients,
                   bool withNames);

// The current local date and time as an OLE date.
double NowOle();

// A mail date as Simple MAPI gives it, "YYYY/MM/DD HH:MM", as an OLE date
// in date; false when the text is no such date.
bool ReadMapiDate(const char* text, double& date);

// Whether a mail passes the size and age limits of the options: a size
// above the limit or a date (with its time of day dropped) before now
// minus the days is left out. A mail without a date passes.
bool PassesMailOptions(const CMailAppInfo& options, long size, double date);

// The profile's settings on first use: loads the file named by selection
// (a file that does not load, or brings another field list than table,
// shows the box and takes the defaults), or makes a new settings file and
// names it in selection. With change, runs dialog; what OK confirmed is
// stored at once. Results: 0, 4 after Cancel (a file made now is deleted
// again), 2 with settingsMessage queued when the file cannot be written.
RRETURNCODE LoadProfileSettings(CMailAppInfo& settings, const CRTlvDaskFieldArray& table, CMailTransUtil& util,
                                CString& selection, int change, const std::function<RRETURNCODE()>& dialog,
                                win::UINT settingsMessage);

// The attachment list of a message for the engine: each file within the
// options' limit is copied to a new "Svn*.tmp" in the suite's temporary
// folder, and its path added to copies. 0, or the message to queue:
// openMessage when a file cannot be opened or copied, sizeMessage when its
// size cannot be read.
win::UINT AttachmentList(const MapiMessage& message, const CMailAppInfo& options, CString& list,
                         win::UINT openMessage, win::UINT sizeMessage, std::vector<std::string>& copies);

// The name a file takes when name is taken: number 0 gives the name
// itself, any other number goes before its extension ("report.txt",
// "report1.txt", "report2.txt", ...). Whatever the number, the name stays
// within the longest name the host's file systems take: the stem gives
// way, whole characters from its end.
std::string NumberedName(const std::string& name, uint64_t number);

// The files of an attachment list from the device as attachment records
// of a message in folder: each goes there under its own plain name (a name
// with a folder in it is refused), made new: while the name is taken, a
// number goes before its extension (NumberedName), the one after those
// taken one after another, so no file already there is ever written,
// however often its name comes. A data file
// the entry asks to delete is deleted only from the suite's temporary
// folder. False when an entry could not be taken; the records hold those
// that were.
bool TakeAttachments(const char* list, const CString& folder, MapiMessage& message);

// "<the suite's temporary folder>\<name>", a folder of the caller's own
// for files it makes there, created when missing; false without it.
bool OwnTempFolder(const char* name, CString& folder);

// Deletes the copies that AttachmentList made (those still there), and
// nothing else of the temporary folder; copies is emptied.
void DeleteAttachmentCopies(std::vector<std::string>& copies);

}  // namespace mailclient
