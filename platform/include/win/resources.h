// Resources of a module: its string table and its dialog templates.
//
// A program or library declares its resources once, at namespace scope in
// one of its sources:
//
//   const plat::StringResource kStrings[] = {{146, "Cannot create the window."}, ...};
//   const plat::DialogResource kDialogs[] = {{150, &MakeAboutTemplate}, ...};
//   QS_RESOURCES(kStrings, kDialogs);        // or QS_STRING_RESOURCES(kStrings)
//
// and the calls below find them through the module's handle (a library
// loaded with LoadLibrary, or GetModuleHandle(nullptr) for the program,
// which must then export its symbols). A language module is such a library
// holding only strings.
//
// The resource handle of the process is the module whose resources are
// current: the running program until AfxSetResourceHandle names another.
#pragma once

#include <cstddef>

#include "plat/ui.h"
#include "win/types.h"

namespace plat {

struct StringResource {
    win::UINT id;
    const char* text;  // suite text (code page bytes)
};

struct DialogResource {
    int id;
    ui::DialogTemplate (*make)();
};

struct ResourceTable {
    const StringResource* strings;
    size_t stringCount;
    const DialogResource* dialogs;
    size_t dialogCount;
};

// The dialog template `id` of a module (null: the current resource
// handle); false when the module declares none of that id.
bool LoadDialogTemplate(win::HINSTANCE instance, int id, ui::DialogTemplate* out);

}  // namespace plat

namespace win {

// Copies string `id` of the module (null: the current resource handle)
// into buffer, cut to bufferMax - 1 bytes and terminated. Returns the
// bytes copied, without the terminator; 0 when the module has no such
// string, declares no resources, or the buffer has no room.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);

HINSTANCE AfxGetResourceHandle();
// Null gives the running program back.
void AfxSetResourceHandle(HINSTANCE instance);

}  // namespace win

#define QS_RESOURCES(strings, dialogs)                                                            \
    extern "C" __attribute__((visibility("default"))) const ::plat::ResourceTable qsResourceTable = { \
        strings, sizeof(strings) / sizeof((strings)[0]), dialogs, sizeof(dialogs) / sizeof((dialogs)[0])}

#define QS_STRING_RESOURCES(strings)                                                              \
    extern "C" __attribute__((visibility("default"))) const ::plat::ResourceTable qsResourceTable = { \
        strings, sizeof(strings) / sizeof((strings)[0]), nullptr, 0}
