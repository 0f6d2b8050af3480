// The application texts, English.
#include "qsAppStr.h"

#include <algorithm>
#include <span>

namespace {

struct Row {
    win::UINT id;
    const char* text;
};

// Sorted by id.
constexpr Row kTexts[] = {
    {1, "Vorlen Velmar"},
    {456, "The Vorlen explorer \"%s\" is running.\nClose it and try again."},
    {2050, "Unable to register the window class."},
    {2051, "Unable to create the main window."},
};

bool Load(win::UINT id, CString& text) {
    text.Empty();
    const std::span<const Row> rows(kTexts);
    auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const Row& r, win::UINT v) { return r.id < v; });
    if (it == rows.end() || it->id != id) return false;
    text = it->text;
    return true;
}

}  // namespace

extern "C" int LoadAppString(win::UINT id, CString& text) { return Load(id, text) ? 1 : 0; }

extern "C" int LoadAppErrorString(win::UINT id, CString& text) { return Load(id, text) ? 1 : 0; }
