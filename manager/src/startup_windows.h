// The windows shown while the manager starts: the splash window (a bitmap,
// or a line of text with an icon) and the please-wait window.
#pragma once

#include <memory>

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "win/types.h"

struct WindowSize {
    int cx = 0, cy = 0;
    bool operator==(const WindowSize&) const = default;
};

// Pixel sizes from the text's length and the font's average character
// width: at least 25 characters wide.
WindowSize SplashTextSize(int textLength, int averageCharWidth, bool withIcon);
WindowSize PleaseWaitSize(int textLength, int averageCharWidth);
// Where the splash window's text baseline centre and icon go in a client
// area of that size.
win::POINT SplashTextPosition(int clientRight, int clientBottom);
win::POINT SplashIconPosition(int clientBottom);

class CSplashWnd {
public:
    // Bitmap mode: the picture of the bitmap id; no window when there is none.
    CSplashWnd(win::UINT bitmapId, win::HWND owner);
    // Text mode; icon id 0 for none.
    CSplashWnd(const char* text, win::UINT iconId, win::HWND owner);
    virtual ~CSplashWnd();
    bool IsShown() const { return static_cast<bool>(m_window); }
    WindowSize Size() const { return m_size; }
    // The window shown, or null.
    const plat::ui::Dialog* Window() const { return m_window.get(); }

private:
    std::unique_ptr<plat::ui::Dialog> m_window;
    WindowSize m_size{2, 2};
};

class CPleaseWaitWnd {
public:
    CPleaseWaitWnd(win::HWND owner, const char* text);
    virtual ~CPleaseWaitWnd();
    // A window that exists already stays as it is (true).
    bool Create(win::HWND owner, const char* text);
    bool Destroy();
    bool IsShown() const { return static_cast<bool>(m_window); }
    const CString& Text() const { return m_strText; }
    WindowSize Size() const { return m_size; }
    const plat::ui::Dialog* Window() const { return m_window.get(); }

private:
    std::unique_ptr<plat::ui::Dialog> m_window;
    CString m_strText;
    WindowSize m_size{4, 4};
};
