// A library with resources, for the resource tests.
#include "win/resources.h"

namespace {

const plat::StringResource kStrings[] = {
    {1, "One"},
    {146, "A rather long text that callers cut to their buffer"},
    {200, ""},
};

// The id set here is repeated as the key in kDialogs, so change both together. The table stores
// the function, and the template is built when that is called.
plat::ui::DialogTemplate MakeProbeDialog() {
    plat::ui::DialogTemplate t;
    t.id = 150;
    t.caption = "Probe";
    t.controls.push_back({plat::ui::ControlKind::DefaultButton, 1, "OK"});
    return t;
}

const plat::DialogResource kDialogs[] = {{150, &MakeProbeDialog}};

}  // namespace

QS_RESOURCES(kStrings, kDialogs);
