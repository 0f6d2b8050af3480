#include "startup_windows.h"

#include <algorithm>

namespace {

// The fonts' average character widths and line height, in pixels; dialog
// units are a quarter of the width and an eighth of the height.
constexpr int kSplashCharWidth = 6, kPleaseWaitCharWidth = 7, kLineHeight = 13;
constexpr int kTextId = 100;

std::unique_ptr<plat::ui::Dialog> ShowTextWindow(int templateId, const char* text, WindowSize size, int charWidth,
                                                 win::HWND owner) {
    plat::ui::DialogTemplate t;
    t.id = templateId;
    t.cx = size.cx * 4 / charWidth;
    t.cy = size.cy * 8 / kLineHeight;
    t.controls.push_back({plat::ui::ControlKind::Static, kTextId, text ? text : "", {0, t.cy / 2 - 4, t.cx, 10},
                          plat::ui::kCenter});
    auto window = std::make_unique<plat::ui::Dialog>(t);
    if (!window->Create(owner)) return nullptr;
    plat::ui::PumpEvents();
    return window;
}

}  // namespace

WindowSize SplashTextSize(int textLength, int averageCharWidth, bool withIcon) {
    const int n = std::max(textLength, 25);
    return {n * averageCharWidth + (withIcon ? 42 : 0), 60};
}

WindowSize PleaseWaitSize(int textLength, int averageCharWidth) {
    return {std::max(textLength, 25) * averageCharWidth + 10, 50};
}

win::POINT SplashTextPosition(int clientRight, int clientBottom) { return {(clientRight + 20) / 2, clientBottom / 2 + 5}; }

win::POINT SplashIconPosition(int clientBottom) { return {10, clientBottom / 2 - 16}; }

CSplashWnd::CSplashWnd(win::UINT, win::HWND) {}

CSplashWnd::CSplashWnd(const char* text, win::UINT iconId, win::HWND owner) {
    const CString t = text;
    m_size = SplashTextSize(t.GetLength(), kSplashCharWidth, iconId != 0);
    m_window = ShowTextWindow(0, text, m_size, kSplashCharWidth, owner);
}

CSplashWnd::~CSplashWnd() {
    if (m_window) m_window->Destroy();
}

CPleaseWaitWnd::CPleaseWaitWnd(win::HWND owner, const char* text) { Create(owner, text); }

CPleaseWaitWnd::~CPleaseWaitWnd() { Destroy(); }

bool CPleaseWaitWnd::Create(win::HWND owner, const char* text) {
    if (m_window) return true;
    m_strText = text;
    m_size = PleaseWaitSize(m_strText.GetLength(), kPleaseWaitCharWidth);
    m_window = ShowTextWindow(0, text, m_size, kPleaseWaitCharWidth, owner);
    return static_cast<bool>(m_window);
}

bool CPleaseWaitWnd::Destroy() {
    if (m_window) m_window->Destroy();
    m_window.reset();
    return true;
}
