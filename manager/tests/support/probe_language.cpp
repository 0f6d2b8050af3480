// A language module for the tests: a few texts, and no verb for imports.
#include "win/resources.h"

namespace {
const plat::StringResource kStrings[] = {
    {1, "Probe"},
    {148, "Type %d?"},
    {149, "Name %s?"},
    {184, "Sync"},
    {186, "Out"},
    {200, "%n%s%s"},
};
}  // namespace

QS_STRING_RESOURCES(kStrings);
