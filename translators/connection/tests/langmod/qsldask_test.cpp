// A language module for the tests: a few texts of the connection
// translator, with the ids marked so that tests can tell them apart.
#include "win/resources.h"

namespace {

// Most texts open with their own id, as in "#503", so a test can take the first four characters of
// a message and know which entry it came from. The entries 100, 101, 129, 130 and 589 carry no
// such mark, and 101 and 589 read the same. The number and order of the %s places belong to the
// text: 504 takes one value, 505 takes two.
const plat::StringResource kStrings[] = {
    {100, "<No Name>"},
    {101, "<No Text>"},
    {129, "Vorlen"},
    {130, "Contacts"},
    {501, "#501 The field is not known."},
    {503, "#503 The field type is not supported."},
    {504, "#504 %s has no start."},
    {505, "#505 %s starts %s."},
    {506, "#506 %s ends %s."},
    {507, "#507 %s ends %s, before it starts."},
    {508, "#508 %s has an end time alone."},
    {509, "#509 %s ends at %s, before it starts."},
    {513, "#513 %s starts %s."},
    {514, "#514 %s is due %s."},
    {515, "#515 %s was completed %s."},
    {516, "#516 %s is not done, completed %s."},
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
    {592, "#592 Birthday of %s: %s not kept."},
    {593, "#593 Photos not carried (%s)."},
    {594, "#594 No device form for %s."},
    {596, "#596 Mail %s: %s not kept."},
    {597, "#597 Device full: %s not stored."},
    {598, "#598 %s not stored."},
};

}  // namespace

// Stands outside the unnamed namespace, but has to stay in this source file, because kStrings has
// internal linkage and cannot be named from another one.
QS_STRING_RESOURCES(kStrings);
