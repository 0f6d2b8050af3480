// A language module of the Outlook Express translator library for the
// tests: English texts of its message ids.
#include "win/resources.h"

namespace {

// Gives the Outlook Express library's message ids their English texts, both field and dialog
// labels and error messages. The numbers can't be shared with the Eudora table, even where a text
// is the same: "From" is 27 here and 41 there, and 5 is a lack of memory here but a missing
// nickname file there. Only 76 and 98 hold a placeholder, one %s each, so a new wording of these
// two has to keep exactly one.
const plat::StringResource kStrings[] = {
    {5, "Not enough memory."},
    {27, "From"},
    {28, "To"},
    {29, "Cc"},
    {30, "Bcc"},
    {31, "Subject"},
    {32, "Date"},
    {33, "Body"},
    {34, "Mails to transfer"},
    {35, "Only mails of the last"},
    {36, "Only mails up to"},
    {37, "days"},
    {38, "KB"},
    {39, "With attachments"},
    {40, "Only attachments up to"},
    {41, "OK"},
    {42, "Cancel"},
    {43, "Mail Options"},
    {44, "First Name"},
    {45, "Middle Name"},
    {46, "Last Name"},
    {47, "Nick Name"},
    {59, "Email"},
    {75, "Notes"},
    {76, "The address book %s could not be opened."},
    {77, "The field is not a text."},
    {78, "The address book could not be read."},
    {79, "The address book library could not be loaded."},
    {80, "A record could not be deleted."},
    {81, "There is no record with this id."},
    {82, "An attachment file could not be opened or copied."},
    {83, "The size of an attachment could not be read."},
    {85, "A field could not be read."},
    {86, "The settings file could not be stored."},
    {87, "The entry id could not be read."},
    {88, "The entry could not be opened for a change."},
    {89, "A new entry could not be made."},
    {90, "The entry could not be saved."},
    {91, "Outlook Express is not installed."},
    {92, "Outlook Express is not the default mail program."},
    {93, "The mail program's messaging library could not be loaded."},
    {94, "Logging on to the mail program failed."},
    {95, "A mail has an invalid date."},
    {96, "There is no current mail."},
    {97, "Inbox"},
    {98, "The index %s could not be changed."},
    {99, "The sender of a mail is empty."},
};

}  // namespace

// Needs the array itself in view, so it follows the table; the unnamed namespace also lets both
// language modules use the name kStrings without a clash.
QS_STRING_RESOURCES(kStrings);
