/*
 * Shows small popup windows without a message loop of their own: constructing an object creates
 * the window and destroying it takes the window down. Text windows get their size from the text
 * length and the font's average character width, then pass through ShowTextWindow to ShowWindow. A
 * null m_window means that nothing is shown, and the callers learn of a failure only through that.
 */
#include "startup_windows.h"

#include <algorithm>

#include "images.h"

namespace {

// The fonts' point sizes and average character widths (in pixels, when
// nothing shows them); the text line's height in pixels.
constexpr int kSplashPoints = 8, kPleaseWaitPoints = 10;
constexpr int kSplashCharWidth = 6, kPleaseWaitCharWidth = 7, kLineHeight = 20;
constexpr int kTextId = 100, kPictureId = 101;

int CharWidth(int points, int fallback) {
    const int width = plat::ui::AverageCharWidth(points);
    return width > 0 ? width : fallback;
}

// A window of its own, in pixels, without a caption bar, centred on its owner.
std::unique_ptr<plat::ui::Dialog> ShowWindow(plat::ui::DialogTemplate t, win::HWND owner) {
    t.pixels = true;
    t.popup = true;
    auto window = std::make_unique<plat::ui::Dialog>(t);
    if (!window->Create(owner)) return nullptr;
    // The window is not modal, so pending events are handled once here to let it appear while the
    // caller goes on working.
    plat::ui::PumpEvents();
    return window;
}

// A line of text in the middle of the window, after the icon when there is one.
std::unique_ptr<plat::ui::Dialog> ShowTextWindow(int templateId, const char* text, WindowSize size, win::HICON icon,
                                                 win::HWND owner) {
    plat::ui::DialogTemplate t;
    t.id = templateId;
    t.cx = size.cx;
    t.cy = size.cy;
    // 42 is the icon's left edge at 10 plus its width of 32, the same amount SplashTextSize adds
    // for an icon.
    const int left = icon ? 42 : 0;
    t.controls.push_back({plat::ui::ControlKind::Static, kTextId, text ? text : "",
                          {left, (size.cy - kLineHeight) / 2, size.cx - left, kLineHeight}, plat::ui::kCenter});
    if (icon) {
        const win::POINT at = SplashIconPosition(size.cy);
        t.controls.push_back({plat::ui::ControlKind::Icon, kPictureId, "", {at.x, at.y, 32, 32}});
    }
    auto window = ShowWindow(t, owner);
    if (window && icon) window->SetItemIcon(kPictureId, icon);
    return window;
}

}  // namespace

WindowSize SplashTextSize(int textLength, int averageCharWidth, bool withIcon) {
    // Ten characters at 7 pixels count as 25, giving 175 pixels, or 217 with an icon.
    const int n = std::max(textLength, 25);
    return {n * averageCharWidth + (withIcon ? 42 : 0), 60};
}

WindowSize PleaseWaitSize(int textLength, int averageCharWidth) {
    return {std::max(textLength, 25) * averageCharWidth + 10, 50};
}

win::POINT SplashTextPosition(int clientRight, int clientBottom) { return {(clientRight + 20) / 2, clientBottom / 2 + 5}; }

win::POINT SplashIconPosition(int clientBottom) { return {10, clientBottom / 2 - 16}; }

CSplashWnd::CSplashWnd(win::UINT bitmapId, win::HWND owner) {
    // A picture that cannot be had gives no window.
    const plat::Image picture = ManagerImage(static_cast<int>(bitmapId));
    const win::HICON icon = ManagerIcon(static_cast<int>(bitmapId));
    // Leaving here keeps m_window null and m_size at its initial 2 by 2.
    if (picture.width <= 0 || !icon) return;
    // One pixel of frame on each side, which is why the picture is placed at 1, 1.
    m_size = {picture.width + 2, picture.height + 2};
    plat::ui::DialogTemplate t;
    t.cx = m_size.cx;
    t.cy = m_size.cy;
    t.controls.push_back({plat::ui::ControlKind::Icon, kPictureId, "", {1, 1, picture.width, picture.height}});
    m_window = ShowWindow(t, owner);
    if (m_window) m_window->SetItemIcon(kPictureId, icon);
}

CSplashWnd::CSplashWnd(const char* text, win::UINT iconId, win::HWND owner) {
    const CString t = text;
    // The width depends on the icon id, not on whether ManagerIcon finds an icon for it.
    m_size = SplashTextSize(t.GetLength(), CharWidth(kSplashPoints, kSplashCharWidth), iconId != 0);
    m_window = ShowTextWindow(0, text, m_size, iconId ? ManagerIcon(static_cast<int>(iconId)) : nullptr, owner);
}

CSplashWnd::~CSplashWnd() {
    if (m_window) m_window->Destroy();
}

CPleaseWaitWnd::CPleaseWaitWnd(win::HWND owner, const char* text) { Create(owner, text); }

CPleaseWaitWnd::~CPleaseWaitWnd() { Destroy(); }

bool CPleaseWaitWnd::Create(win::HWND owner, const char* text) {
    // Returns before the text and size are stored, so Text() and Size() keep describing the window
    // on show.
    if (m_window) return true;
    m_strText = text;
    m_size = PleaseWaitSize(m_strText.GetLength(), CharWidth(kPleaseWaitPoints, kPleaseWaitCharWidth));
    m_window = ShowTextWindow(0, text, m_size, nullptr, owner);
    return static_cast<bool>(m_window);
}

bool CPleaseWaitWnd::Destroy() {
    if (m_window) m_window->Destroy();
    // Dropping the pointer makes IsShown false and lets Create build a new window. A repeated
    // Destroy does nothing more and still returns true.
    m_window.reset();
    return true;
}
