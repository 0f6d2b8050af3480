// Message boxes and help of the manager: every box is captioned with the
// application's name and owned by its main window, as the framework does.
#pragma once

#include <functional>

#include "plat/ui.h"
#include "win/types.h"

void SetMessageCaption(const char* caption);
void SetMessageOwner(win::HWND owner);
int ShowMessage(const char* text, win::UINT style = win::MB_OK);

// The application's help operation (data, command); every request opens
// the help file's contents.
void SetHelpHandler(std::function<void(win::DWORD, win::UINT)> handler);
void AppWinHelp(win::DWORD data, win::UINT command);
