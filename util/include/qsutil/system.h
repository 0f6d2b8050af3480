// Identity and system helpers: unique ids, the system version, starting
// programs, the help program, the web browser and window classes.
#pragma once

#include "mfc/cstring.h"
#include "qsutil/result.h"
#include "win/shell.h"

// A new GUID as "{" + 32 upper-case hexadecimal digits + "}" (34
// characters): the 32-bit part, the two 16-bit parts and the eight bytes,
// each at its full width.
RRETURNCODE GenerateUniqueString(CString& text);

// platform: 1 the Windows 95 family, 2 the Windows NT family, 3 Win32s.
RRETURNCODE GetOSVersion(int& platform, win::DWORD& major, win::DWORD& minor);

// Asks the system to restart (on the NT family after enabling the shutdown
// privilege of the process). 0x3452 when the system refuses.
RRETURNCODE RestartWindows();

// Starts the program of a Windows command line (never through a shell);
// ExecuteAndWait then waits until it has ended. 0x3454 when it cannot be
// started; the program's own exit code is not looked at.
RRETURNCODE Execute(const char* commandLine);
RRETURNCODE ExecuteAndWait(const char* commandLine);

// Opens a help file (or the Windows help file) with "WinHlp32.exe"; the
// file is passed as one argument.
RRETURNCODE InvokeHelp(const char* helpFile);
RRETURNCODE InvokeWindowsHelp();

// Opens the address with the program registered for ".htm" documents. The
// address is passed as one argument (in place of "%1" when the registered
// command has one); an address that begins with "-" or holds control
// characters is refused with 1.
RRETURNCODE WebBrowse(const char* address);

// Opens a web address (http:, https: or mailto:) as the desktop would,
// without a shell. 0 on success, else the shell's result (32 or less); an
// address of another kind is refused with 5 (access denied), since it
// could name a program to run.
win::DWORD OpenURL(const char* address);

// Gives the desktop's item of a registered object (its name is the default
// value of HKEY_CLASSES_ROOT "CLSID\<class id>") the icon of the file: the
// system image list's image of the item is replaced and the shell told,
// and the file becomes the class's "DefaultIcon" (the key must exist).
// 0x3458 when the class id is not registered (or would name another key),
// 0x3457 when the desktop cannot be walked; 0 also when no item matches.
RRETURNCODE ChangeDesktopIcon(const char* classId, const char* iconFile);

// The display name of a folder's item (SHGDN flags) in the active code
// page. 0x3456 when the folder refuses the item; 1 for a kind of answer
// that is no text.
RRETURNCODE GetDisplayName(win::IShellFolder* folder, win::LPITEMIDLIST item, win::WORD flags, CString& name);

// Registers a window class (application-global, redrawn on resizing) whose
// procedure leaves everything to the default one. The class atom, or 0.
int RRegisterClass(const char* className, win::HINSTANCE instance, win::HICON icon, win::HICON smallIcon);
