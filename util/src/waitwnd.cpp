// The "Please wait..." popup.
#include "qsutil/waitwnd.h"

#include <algorithm>

#include "internal.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "win/icons.h"

namespace {

using plat::ui::ControlKind;

// Shows a small popup with an icon and one line of text while the caller is busy. Both Create
// forms end in CreateWaitWnd, which builds the dialog from WaitTemplate, lets Arrange fit it to
// text_ and then opens it. UpdateDisplayMsg runs Arrange again on the open window. Events are
// pumped after each change so that it is drawn before control returns to the caller.
constexpr int kPointSize = 10;
constexpr int kMinimumLength = 25;
constexpr int kHeight = 60;
constexpr int kIconX = 10;
constexpr int kIconSize = 32;
constexpr int kLongTextX = 52;
constexpr int kShortTextLeft = 20;  // a short text is centred at (width + 20) / 2
constexpr int kTextHeight = 16;
constexpr win::UINT kPleaseWait = 4233;

// Texts under 25 characters share one width. At an average character width of 7, lengths 0 to 25
// give 237 pixels and length 40 gives 342.
int Width(int length) { return std::max(length, kMinimumLength) * plat::ui::AverageCharWidth(kPointSize) + 62; }

plat::ui::DialogTemplate WaitTemplate() {
    plat::ui::DialogTemplate t;
    t.pixels = true;
    t.popup = true;
    t.cx = Width(0);
    t.cy = kHeight;
    t.controls = {
        {ControlKind::Icon, CRWaitWnd::kIconId, "", {kIconX, kHeight / 2 - 16, kIconSize, kIconSize}},
        {ControlKind::Static, CRWaitWnd::kTextId, "", {kShortTextLeft, kHeight / 2 - 8, 0, kTextHeight}},
    };
    return t;
}

}  // namespace

// The result of Create is dropped here; GetSafeHwnd tells whether the window exists.
CRWaitWnd::CRWaitWnd(win::HICON icon, win::HWND owner, const char* text) { Create(icon, owner, text); }

CRWaitWnd::CRWaitWnd(const char* iconFile, win::HWND owner, const char* text) { Create(iconFile, owner, text); }

CRWaitWnd::~CRWaitWnd() { Destroy(); }

win::HWND CRWaitWnd::GetSafeHwnd() const { return window_ ? window_->Handle() : nullptr; }

RRETURNCODE CRWaitWnd::Create(win::HICON icon, win::HWND owner, const char* text) {
    // An open window is kept, and the new icon, owner and text are ignored.
    if (GetSafeHwnd()) return RRET_SUCCESS;
    icon_ = icon ? icon : win::LoadIcon(nullptr, win::IDI_ASTERISK);
    if (text)
        text_ = text;
    else
        LoadQuenString(kPleaseWait, text_);
    return CreateWaitWnd(owner);
}

RRETURNCODE CRWaitWnd::Create(const char* iconFile, win::HWND owner, const char* text) {
    // Tested before the icon file is loaded, so that no file is read for an open window.
    if (GetSafeHwnd()) return RRET_SUCCESS;
    win::HICON icon = nullptr;
    if (iconFile)
        icon = static_cast<win::HICON>(win::LoadImage(nullptr, iconFile, win::IMAGE_ICON, kIconSize, kIconSize,
                                                      win::LR_LOADFROMFILE | win::LR_SHARED));
    // A missing or unreadable file leaves icon null, and the other form then takes the system's
    // asterisk icon.
    return Create(icon, owner, text);
}

// Requires window_ to be set. Every value is derived anew from text_, because an update can turn a
// short text into a long one or back.
void CRWaitWnd::Arrange() {
    const int length = text_.GetLength();
    shortText_ = length < kMinimumLength ? 1 : 0;
    const int width = Width(length);
    window_->SetSize(width, kHeight);
    const int left = shortText_ ? kShortTextLeft : kLongTextX;
    window_->SetItemStyle(kTextId, shortText_ ? plat::ui::kCenter : 0u, shortText_ ? 0u : plat::ui::kCenter);
    window_->MoveItem(kTextId, {left, kHeight / 2 - 8, width - left, kTextHeight});
    window_->SetItemText(kTextId, text_.GetString());
}

RRETURNCODE CRWaitWnd::CreateWaitWnd(win::HWND owner) {
    if (!owner) owner = GetCurrentWindow();
    auto window = std::make_unique<plat::ui::Dialog>(WaitTemplate());
    // Stored before the window is created, since Arrange works through window_.
    window_ = std::move(window);
    window_->SetItemIcon(kIconId, icon_);
    Arrange();
    if (!window_->Create(owner)) {
        // Dropping the dialog lets a later Create try again.
        window_.reset();
        qsutil::Trace("CRWaitWnd::CreateWaitWnd - Unable to create Wait window\n");
        return RRET_FAILURE;
    }
    // Drawn before the caller goes on.
    plat::ui::PumpEvents();
    return RRET_SUCCESS;
}

void CRWaitWnd::UpdateDisplayMsg(const char* text) {
    // Unlike in Create, a null text means an empty line here, not the default message.
    if (text && *text)
        text_ = text;
    else
        text_.Empty();
    if (!window_) return;
    Arrange();
    plat::ui::PumpEvents();
}

RRETURNCODE CRWaitWnd::Destroy() {
    // May be called repeatedly; the destructor relies on this after an explicit Destroy.
    if (window_) {
        window_->Destroy();
        window_.reset();
    }
    return RRET_SUCCESS;
}
