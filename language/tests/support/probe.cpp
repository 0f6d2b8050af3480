// A language module for the loader's test: a few texts, one of them empty.
#include "win/resources.h"

namespace {
const plat::StringResource kStrings[] = {
    {1, "Probe"},
    {2, ""},
    {149, "Name %s?"},
};
}  // namespace

QS_STRING_RESOURCES(kStrings);
