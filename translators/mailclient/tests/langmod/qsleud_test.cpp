// A language module of the Eudora translator library for the tests:
// English texts of its message ids.
#include "win/resources.h"

namespace {

// Gives the Eudora library's message ids their English texts. The ids belong to this library
// alone: 85 is the taken nickname here and an unreadable field in the Outlook Express table. Ids
// 1, 85 and 86 are compared word for word in eudora_nick_test.cpp with the name filled in, so a
// change of wording there breaks those tests. Placeholders must keep their kind and order; 83
// takes a text and then a number.
const plat::StringResource kStrings[] = {
    {1, "The file %s could not be opened or created."},
    {4, "Not enough memory for a field."},
    {5, "The nickname file of this profile does not exist."},
    {6, "Nickname"},
    {7, "Name"},
    {8, "Address"},
    {9, "Phone"},
    {10, "Fax"},
    {11, "E-mail"},
    {12, "Notes"},
    {13, "The nickname file %s could not be read."},
    {20, "Not enough memory for a mail."},
    {40, "The mail program reported an error."},
    {41, "From"},
    {42, "To"},
    {43, "Cc"},
    {44, "Bcc"},
    {45, "Subject"},
    {46, "Date"},
    {47, "Body"},
    {58, "A mail field could not be read."},
    {60, "A record could not be deleted."},
    {62, "An attachment file could not be opened."},
    {63, "The size of an attachment could not be read."},
    {65, "The status of a mail could not be read."},
    {66, "The settings file could not be stored."},
    {71, "Eudora is not installed."},
    {72, "Eudora is not the default mail program."},
    {73, "The mail program's messaging library could not be loaded."},
    {74, "Logging on to the mail program failed."},
    {75, "A mail has an invalid date."},
    {76, "There is no current mail."},
    {77, "Attachment Converted:"},
    {79, "In"},
    {80, "The sender of a mail is empty."},
    {81, "The field %s contains < or >."},
    {82, "The field %s contains a comma."},
    {83, "The field %s is longer than %d characters and is cut."},
    {84, "The field %s holds no letter or digit."},
    {85, "The nickname %s and all its numbered forms are taken."},
    {86, "The nickname file %s has too many lines."},
    {87, "The mailbox %s is full."},
    {88, "The summary file %s is damaged."},
};

}  // namespace

// Stands after the table and in the same source file because kStrings is in an unnamed namespace
// and can't be reached from elsewhere.
QS_STRING_RESOURCES(kStrings);
