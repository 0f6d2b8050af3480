// English texts of the connection translator and of the auto-detect
// program (qsDaskAD), which share the stem "qslDask".
#include "win/resources.h"

namespace {

// A text is known by its id, not by its place: the ids have gaps and do not run in order, and
// equal texts such as 38 and 44 keep separate ids. Texts with %s or %d are format strings, so a
// change must keep the number, type and order of the fields: 505 takes the event's title, then its
// date, while 510 takes one integer. An & marks the access key of a dialog text. Long texts are
// joined from adjacent literals, so the space at the end of a piece is needed. In 594 the space
// after \x45 also ends the hex escape.
const plat::StringResource kStrings[] = {
    // Field names of the device databases.
    {1, "Name"},
    {2, "Name reading"},
    {3, "Company"},
    {4, "Company reading"},
    {5, "Business phone"},
    {6, "Business phone 2"},
    {7, "Home phone"},
    {8, "Home phone 2"},
    {9, "Pager"},
    {10, "Mobile phone"},
    {11, "Business fax"},
    {12, "Home fax"},
    {13, "Home address"},
    {18, "Home postal code"},
    {19, "Business address"},
    {24, "Business postal code"},
    {25, "Business e-mail"},
    {26, "Home e-mail"},
    {27, "Other e-mail"},
    {28, "Department"},
    {29, "Job title"},
    {30, "Note"},
    {31, "Photo"},
    {32, "Birthday"},
    {33, "Secret"},
    {34, "Start date"},
    {35, "Start time"},
    {36, "End date"},
    {37, "End time"},
    {38, "Memo"},
    {39, "Start date"},
    {40, "Due date"},
    {41, "Completion date"},
    {42, "Completed"},
    {43, "Priority"},
    {44, "Memo"},
    {48, "To"},
    {49, "From"},
    {50, "Cc"},
    {52, "Subject"},
    {53, "Received"},
    {54, "Sent"},
    {55, "Body"},
    {56, "Mail status"},
    {57, "Message ID"},
    {58, "Attachments"},
    {61, "Other"},
    {62, "Bcc"},
    // Placeholders and application names.
    {100, "<No Name>"},
    {101, "<No Text>"},
    {129, "Vorlen"},
    {130, "Contacts"},
    {131, "Schedule"},
    {132, "To Do"},
    {133, "Mail"},
    // The link settings dialogs of qsDaskAD.
    {102, "Communication Settings"},
    {103, "Communication Common Settings"},
    {104, "Port"},
    {105, "Medium"},
    {106, "&IrDA"},
    {107, "C&able"},
    {108, "Details (Tethix)"},
    {109, "Set Secret Password"},
    {110, "Cancel"},
    {111, "Set Secret Password"},
    {112, "User name:"},
    {113, "&Change Connection Password"},
    {114, "Change &Secret Password"},
    {115, "Change Secret Password"},
    {116, "Old Password"},
    {117, "New Password"},
    {118, "Confirm New Password"},
    {119, "Change Connection Password"},
    {120, "Details (Tethix)"},
    {121, "Details (Tethix)"},
    {122, "Speed:"},
    {123, "Port:"},
    {124, "Medium:"},
    {125, "Infrared IrDA"},
    {126, "Cable"},
    {127, "Details (Tethix: "},
    {128, "Speed: "},
    // Record checks.
    {501, "The field is not known to the Vorlen."},
    {503, "The field's type does not match the Vorlen field."},
    {504, "The event \"%s\" has no start date: the Vorlen cannot keep it, and it stays as it is on each side."},
    {505, "The event \"%s\" starts on %s, outside the dates the Vorlen keeps (1901 to 2154): it does not cross, "
          "and stays as it is on each side."},
    {506, "The event \"%s\" ends on %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen keeps it "
          "without its end, and the PC keeps its own."},
    {507, "The event \"%s\" ends on %s, before it starts: the Vorlen keeps it ending on its start date, and the PC "
          "keeps its own."},
    {508, "The event \"%s\" has an end time but no start time or end date: the Vorlen keeps it without its end "
          "time, and the PC keeps its own."},
    {509, "The event \"%s\" ends at %s, before it starts: the Vorlen keeps it ending at its start time, and the PC "
          "keeps its own."},
    {510, "The event's memo is longer than %d bytes; the rest is left out."},
    {511, "The event has no memo."},
    {512, "The to-do has no start date; it starts on 1901-01-01."},
    {513, "The to-do \"%s\" starts on %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen keeps it "
          "without its start date, and the PC keeps its own."},
    {514, "The to-do \"%s\" is due on %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen keeps it "
          "without its due date, and the PC keeps its own."},
    {515, "The to-do \"%s\" was completed on %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen "
          "keeps it done without the date, and the PC keeps its own."},
    {516, "The to-do \"%s\" is not done but has a completion date (%s): the Vorlen keeps it without the date, and "
          "the PC keeps its own."},
    {517, "The to-do's memo is longer than %d bytes; the rest is left out."},
    {518, "The to-do has no memo."},
    {519, "The contact's texts are longer than %d bytes in all; the rest is left out."},
    // Passwords.
    {520, "The password has been changed."},
    {521, "The old password is not correct."},
    {522, "The new password and its confirmation differ."},
    // Contracts and the device.
    {523, "The synchronisation contract with the other PC stays."},
    {524, "This PC has no synchronisation contract with the Vorlen."},
    {525, "%s of the Vorlen is synchronised with another PC."},
    {527, "The operation is not possible now."},
    {530, "A database of the Vorlen cannot be read or written."},
    {553, "Waiting for the Vorlen..."},
    {556, "Connect the Vorlen and press OK."},
    // The communication settings dialog of qsDaskAD.
    {557, "Entries only in Vorlen main memory can be synchronized. Entries in Vorlen card memory are unable to be "
          "synchronized."},
    {558, "Communication Settings"},
    {559, "Entries only in Main memory can be synchronized."},
    {560, "Don't Display error message during communication"},
    {561, "Vorlen Secret &password Setting"},
    {562, "Vorlen Secret Password Setting"},
    {563, "Enter the same password as the Vorlen Secret Password."},
    {564, "Vorlen Secret Password"},
    {565, "Port:"},
    {566, "Medium:"},
    {567, "Speed:"},
    {568, "Help"},
    {569, "Cancel"},
    {570, "COM%s"},
    {571, "The secret password has been set."},
    {572, "Vorlen Secret Password"},
    // Link failures.
    {573, "Communication with the Vorlen failed."},
    {574, "The secret password is not correct. Check it in the communication settings."},
    {575, "A link error occurred while communicating with the Vorlen."},
    {576, "The Vorlen is not connected."},
    {577, "The communication was cancelled."},
    {578, "The port cannot be opened. Check the communication settings."},
    {579, "Another program is using the Vorlen link. Quit it and try again."},
    {589, "<No Text>"},
    // The PC's own state of a synchronisation.
    {590, "The synchronisation state file \"%s\" on this PC cannot be read. The next full synchronisation "
          "rebuilds it."},
    {591, "Synchronise %s in full now? Every entry of both sides is compared again."},
    {592, "The contact \"%s\" has the birthday %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen "
          "keeps the contact without it, and the PC keeps its own."},
    {593, "The photos of the Vorlen's contacts cannot be brought to this PC: the link's data folder \"%s\" "
          "is not set or cannot be written. The contacts cross without their photos."},
    {594, "The Vorlen has no form for characters of %s: it shows \x81\x45 in their place, and the PC keeps "
          "its own text."},
    {595, "The Vorlen keeps a reading of at most eight kana, letters or signs: of the reading \"%s\" it keeps %s. "
          "The PC keeps its own reading."},
    {596, "The mail \"%s\" is dated %s, outside the dates the Vorlen keeps (1901 to 2154): the Vorlen keeps the "
          "mail without its date, and the PC keeps its own."},
    // A record the device refused to store.
    {597, "The Vorlen's memory is full: the entry \"%s\" was not stored. Delete what the Vorlen no longer needs; "
          "the entry stays as it is on both sides, and the next synchronisation tries again."},
    {598, "The Vorlen could not store the entry \"%s\". It stays as it is on both sides, and the next "
          "synchronisation tries again."},
};

}  // namespace

// The table sits in an unnamed namespace, so other modules can use the name kStrings for their
// own. This line is its only use here: without it the texts would be reached by nothing. It has to
// follow the table, whose full size is known only once the list is closed.
QS_STRING_RESOURCES(kStrings);
