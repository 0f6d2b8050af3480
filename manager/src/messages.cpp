/*
 * Holds a message caption, an owner window and a help handler behind one mutex, and wraps the
 * calls that use them. The setters replace a value under the lock, while ShowMessage and
 * AppWinHelp copy what they need and release it before calling out. The other helpers touch none
 * of this state and only build templates or fill control texts.
 */
#include "messages.h"

#include <mutex>
#include <string>

#include "language.h"

namespace {
std::mutex g_m;
std::string g_caption;
win::HWND g_owner = nullptr;
std::function<void(win::DWORD, win::UINT)> g_help;
}  // namespace

void SetMessageCaption(const char* caption) {
    std::lock_guard lock(g_m);
    g_caption = caption ? caption : "";
}

void SetMessageOwner(win::HWND owner) {
    std::lock_guard lock(g_m);
    g_owner = owner;
}

int ShowMessage(const char* text, win::UINT style) {
    std::string caption;
    win::HWND owner;
    {
        // MessageBox blocks until the user answers, so holding the lock across it would stall the
        // setters.
        std::lock_guard lock(g_m);
        caption = g_caption;
        owner = g_owner;
    }
    return win::MessageBox(owner, text ? text : "", caption.c_str(), style);
}

void SetHelpHandler(std::function<void(win::DWORD, win::UINT)> handler) {
    std::lock_guard lock(g_m);
    g_help = std::move(handler);
}

void AppWinHelp(win::DWORD data, win::UINT command) {
    std::function<void(win::DWORD, win::UINT)> help;
    {
        std::lock_guard lock(g_m);
        help = g_help;
    }
    // Without a handler the request does nothing. The call runs unlocked because std::mutex is not
    // recursive and a handler may itself call ShowMessage.
    if (help) help(data, command);
}

plat::ui::DialogTemplate MakeTemplate(int id, int cx, int cy, std::vector<plat::ui::ControlTemplate> controls) {
    plat::ui::DialogTemplate t;
    t.id = id;
    t.cx = cx;
    t.cy = cy;
    t.controls = std::move(controls);
    return t;
}

void SetLanguageText(plat::ui::Dialog& dialog, int control, win::UINT textId) {
    dialog.SetItemText(control, LanguageString(textId).GetString());
}

void SetLanguageTexts(plat::ui::Dialog& dialog, std::initializer_list<std::pair<int, win::UINT>> texts) {
    for (auto [control, textId] : texts) SetLanguageText(dialog, control, textId);
}
