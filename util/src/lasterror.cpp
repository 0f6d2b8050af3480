// The process-wide last error. Number and custom text are read and written
// under one lock, so threads that record errors at the same time never see
// a half-written text.
#include <mutex>

#include "internal.h"
#include "qsutil/messages.h"

namespace {

std::mutex g_mutex;
win::UINT g_number = 0;
// This text counts only while g_number is QERR_CUSTOM_TEXT; recording another number hides it
// without erasing it.
CString g_customText;

}  // namespace

win::UINT GetLastQuenError() {
    std::lock_guard lock(g_mutex);
    return g_number;
}

RRETURNCODE SetLastQuenError(win::UINT number) {
    std::lock_guard lock(g_mutex);
    g_number = number;
    return RRET_SUCCESS;
}

void ClearLastQuenError() {
    std::lock_guard lock(g_mutex);
    g_number = 0;
}

RRETURNCODE GetLastQuenErrorString(CString& text) {
    text.Empty();
    win::UINT number;
    // Number and text are copied together under the lock, and the table lookup runs after its
    // release, because a lookup can load the string libraries and call into them.
    CString custom;
    {
        std::lock_guard lock(g_mutex);
        number = g_number;
        if (number == QERR_CUSTOM_TEXT) custom = g_customText;
    }
    if (number == QERR_CUSTOM_TEXT) {
        text = custom;
    } else if (number != 0) {
        CString loaded;
        LoadQuenErrorString(number, loaded);
        text = loaded;
    }
    return RRET_SUCCESS;
}

RRETURNCODE SetLastQuenErrorString(const char* text) {
    // Copying first keeps the allocation out of the locked section, where the move leaves little
    // to do.
    CString copy(text);
    std::lock_guard lock(g_mutex);
    g_customText = std::move(copy);
    g_number = QERR_CUSTOM_TEXT;
    return RRET_SUCCESS;
}

RRETURNCODE SetLastQuenErrorString(win::UINT id) {
    CString text;
    // The lookup and the failure path run before the lock is taken: Fail calls SetLastQuenError,
    // which locks the same non-recursive mutex and would block on itself.
    if (!LoadQuenErrorString(id, text)) {
        qsutil::Trace("SetLastQuenErrorString : Invalid error code - %d\n", id);
        return qsutil::Fail(QERR_INVALID_ERROR_CODE);
    }
    std::lock_guard lock(g_mutex);
    g_customText = std::move(text);
    g_number = QERR_CUSTOM_TEXT;
    return RRET_SUCCESS;
}

void ClearLastQuenErrorString() {
    std::lock_guard lock(g_mutex);
    g_customText.Empty();
}
