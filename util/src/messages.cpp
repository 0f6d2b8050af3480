// Message boxes with texts by number.
#include "qsutil/messages.h"

#include "internal.h"
#include "plat/ui.h"
#include "qsutil/settings.h"

namespace {

using qsutil::Trace;

// Returned in place of a button id when a text could not be loaded. No box was shown then, and
// message boxes answer with 0 or a positive number, so callers can tell the two apart.
constexpr int kRefused = -1;

// Loads a text or title id; false after recording 0x3408.
bool LoadId(win::UINT id, CString& text, const char* failureLine) {
    if (LoadQuenString(id, text)) return true;
    Trace(failureLine);
    SetLastQuenError(QERR_INVALID_STRING_ID);
    return false;
}

bool LoadText(win::UINT id, CString& text) {
    return LoadId(id, text, "DisplayMessage : Message string Id is invalid\n");
}

bool LoadTitle(win::UINT id, CString& text) {
    return LoadId(id, text, "DisplayMessage : Title string Id is invalid\n");
}

// The text of an error number; false after recording 0x3403.
bool LoadError(win::UINT error, CString& text, const char* failureLine) {
    // This number stands for a text kept with the last error, not for a fixed one. It has to be
    // caught before the lookup by number, and the text shown is whatever is recorded at the moment
    // of the call.
    if (error == QERR_CUSTOM_TEXT) {
        GetLastQuenErrorString(text);
        return true;
    }
    if (LoadQuenErrorString(error, text)) return true;
    Trace(failureLine);
    SetLastQuenError(QERR_INVALID_ERROR_CODE);
    return false;
}

int Show(const char* text, const char* title, win::HWND owner, win::UINT style) {
    // A null owner falls back to the current window, so the box still gets an owner when the
    // caller has none at hand.
    return win::MessageBox(owner ? owner : GetCurrentWindow(), text, title, style);
}

}  // namespace

namespace qsutil {

// Uses a literal text and loads nothing, so it leaves the last error as it was.
void InvalidLogMessage() { win::MessageBox(GetCurrentWindow(), "Invalid log message", nullptr, win::MB_OK); }

}  // namespace qsutil

int DisplayMessage(const char* text, const char* title, win::HWND owner, win::UINT style) {
    return Show(text, title, owner, style);
}

int DisplayMessage(const char* text, win::UINT titleId, win::HWND owner, win::UINT style) {
    CString title;
    if (!LoadTitle(titleId, title)) return kRefused;
    return Show(text, title, owner, style);
}

int DisplayMessage(win::UINT textId, const char* title, win::HWND owner, win::UINT style) {
    CString text;
    if (!LoadText(textId, text)) return kRefused;
    return Show(text, title, owner, style);
}

int DisplayMessage(win::UINT textId, win::UINT titleId, win::HWND owner, win::UINT style) {
    CString text, title;
    // The text is loaded first and a failure stops there, so one trace line and one error number
    // describe the refusal.
    if (!LoadText(textId, text) || !LoadTitle(titleId, title)) return kRefused;
    return Show(text, title, owner, style);
}

int DisplayErrorMessage(win::UINT error, const char* title, win::HWND owner, win::UINT style) {
    CString text;
    if (!LoadError(error, text, "DisplayMessage : Error code is invalid\n")) return kRefused;
    return Show(text, title, owner, style);
}

int DisplayErrorMessage(win::UINT error, win::UINT titleId, win::HWND owner, win::UINT style) {
    CString text, title;
    if (!LoadError(error, text, "DisplayMessage : Error code is invalid\n") || !LoadTitle(titleId, title))
        return kRefused;
    return Show(text, title, owner, style);
}

int DisplayLastQuenErrMessage(const char* title, win::HWND owner, win::UINT style) {
    CString text;
    // The number is read before LoadError can record its own. After a refusal the last error is
    // QERR_INVALID_ERROR_CODE, and the number that was to be shown is gone.
    if (!LoadError(GetLastQuenError(), text, "DisplayMessage : Last error code is invalid\n")) return kRefused;
    return Show(text, title, owner, style);
}

int DisplayLastQuenErrMessage(win::UINT titleId, win::HWND owner, win::UINT style) {
    CString text, title;
    // A title that fails to load also overwrites the last error, here with the invalid string id.
    // Callers who need the original number must keep it before calling.
    if (!LoadError(GetLastQuenError(), text, "DisplayMessage : Last error code is invalid\n") ||
        !LoadTitle(titleId, title))
        return kRefused;
    return Show(text, title, owner, style);
}
