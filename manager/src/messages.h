// Message boxes and help of the manager: every box is captioned with the
// application's name and owned by its main window, as the framework does.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "plat/ui.h"
#include "win/types.h"

void SetMessageCaption(const char* caption);
void SetMessageOwner(win::HWND owner);
int ShowMessage(const char* text, win::UINT style = win::MB_OK);

// The application's help operation (data, command); every request opens
// the help file's contents.
void SetHelpHandler(std::function<void(win::DWORD, win::UINT)> handler);
void AppWinHelp(win::DWORD data, win::UINT command);

// A dialog template of the manager's own.
plat::ui::DialogTemplate MakeTemplate(int id, int cx, int cy, std::vector<plat::ui::ControlTemplate> controls);
// Sets a control's text from the language module; a missing number leaves it empty.
void SetLanguageText(plat::ui::Dialog& dialog, int control, win::UINT textId);
// Sets the texts of several controls: (control, text number) pairs.
void SetLanguageTexts(plat::ui::Dialog& dialog, std::initializer_list<std::pair<int, win::UINT>> texts);
