// A language module for the tests: a few texts of the connection
// translator, with the ids marked so that tests can tell them apart.
#include "win/resources.h"

namespace {

const plat::StringResource kStrings[] = {
    {100, "<No Name>"},
    {101, "<No Text>"},
    {129, "Vorlen"},
    {130, "Contacts"},
    {501, "#501 The field is not known."},
    {503, "#503 The field type is not supported."},
    {505, "#505 The start date is not kept."},
    {523, "#523 The contract stays."},
    {524, "#524 Not contracted."},
    {525, "#525 Contracted with another PC."},
    {527, "#527 Not possible now."},
    {530, "#530 Device database error."},
    {553, "#553 Waiting for the device."},
    {556, "#556 Connect the device."},
    {573, "#573 Link failure."},
    {574, "#574 Wrong password."},
    {575, "#575 Link error."},
    {576, "#576 Not connected."},
    {577, "#577 Cancelled."},
    {578, "#578 The port does not open."},
    {579, "#579 Device explorer runs."},
    {589, "<No Text>"},
    {590, "#590 The state file %s cannot be read."},
    {591, "#591 Full synchronisation of %s?"},
    {592, "#592 Birthday %s not kept."},
    {593, "#593 Photos not carried (%s)."},
    {594, "#594 No device form for %s."},
};

}  // namespace

QS_STRING_RESOURCES(kStrings);
