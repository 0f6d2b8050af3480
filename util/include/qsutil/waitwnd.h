// A small popup that shows an icon and a one-line message such as "Please
// wait..." while the calling thread does a long piece of work. It is not
// modal and has no thread of its own: it is drawn when it is made and when
// its message changes.
//
// Geometry, in pixels: width max(n, 25) x a + 62, n being the message's
// length and a the average character width of the 10-point default GUI
// font; height 60; the icon at (10, 14). A message shorter than 25
// characters is centred between x = 20 and the right edge, a longer one
// starts at x = 52.
#pragma once

#include <memory>

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "qsutil/result.h"

class CRWaitWnd {
public:
    CRWaitWnd() = default;
    CRWaitWnd(win::HICON icon, win::HWND owner, const char* text);
    CRWaitWnd(const char* iconFile, win::HWND owner, const char* text);
    CRWaitWnd(const CRWaitWnd&) = delete;
    CRWaitWnd& operator=(const CRWaitWnd&) = delete;
    virtual ~CRWaitWnd();

    // Shows the window (0), or nothing when it is shown already (0). Without
    // an icon (or with an icon file that does not load) the system's
    // IDI_ASTERISK icon; without a text string 4233 ("Please wait...").
    // A null owner means the current window. 2 after a trace line when the
    // window cannot be made.
    RRETURNCODE Create(win::HICON icon, win::HWND owner, const char* text);
    RRETURNCODE Create(const char* iconFile, win::HWND owner, const char* text);
    // A new message (null or empty: none); the window keeps its place and
    // takes the width of the new message, and is drawn again at once.
    void UpdateDisplayMsg(const char* text);
    // Closes the window when there is one. 0.
    RRETURNCODE Destroy();

    win::HWND GetSafeHwnd() const;

    // Control ids of the window's icon and message.
    static constexpr int kIconId = 100;
    static constexpr int kTextId = 101;

private:
    RRETURNCODE CreateWaitWnd(win::HWND owner);
    // Sizes the window for the message and places the message.
    void Arrange();

    win::HICON icon_ = nullptr;  // not owned
    CString text_;
    int shortText_ = 1;  // the message has fewer than 25 characters
    std::unique_ptr<plat::ui::Dialog> window_;
};
