// The connection translator's English language module ("qslDaskEN.dll"):
// the names of its applications and the texts of its errors and warnings.
// Texts with "%s" or "%d" take one value.
#include "qstdask/language.h"

namespace {

const tagTLVSTRINGENTRY kStrings[] = {
    {100, "<No Name>"},
    {101, "<No Text>"},
    {129, "Vorlen"},
    {130, "Contacts"},
    {131, "Schedule"},
    {132, "To Do"},
    {133, "Mail"},
    {501, "The field is not known to the hand-held."},
    {503, "The field's type is not supported."},
    {510, "The memo is longer than %d characters; the rest is left out."},
    {512, "The task has no start date."},
    {513, "The task's start date is outside 1901 to 2099."},
    {514, "The task's due date is outside 1901 to 2099."},
    {515, "The task is completed but has no valid completion date."},
    {516, "The task is not completed but has a completion date."},
    {517, "The memo is longer than %d characters; the rest is left out."},
    {518, "The task has no memo."},
    {519, "The contact's texts are longer than %d characters together."},
    {523, "The hand-held keeps its contract with this PC."},
    {524, "This application of the hand-held is not contracted with this PC."},
    {525, "The hand-held's %s are contracted with another PC."},
    {527, "The hand-held cannot do this now."},
    {530, "The hand-held's database or the translator's state file cannot be used."},
    {553, "Waiting for the hand-held..."},
    {556, "Connect the hand-held, then press OK."},
    {573, "The link has run out of memory or cannot convert the data."},
    {574, "The hand-held's password is not correct."},
    {575, "The link to the hand-held failed."},
    {576, "The hand-held is not connected."},
    {577, "Cancelled."},
    {578, "The communication port cannot be opened."},
    {579, "The device explorer is running: close it first."},
    {589, "<No Text>"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tagTLVRESOURCETABLE qsResourceTable = {
    kStrings, sizeof kStrings / sizeof kStrings[0], nullptr, 0};
