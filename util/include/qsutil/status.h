// The transfer status dialog: one per process, on a thread of its own, so
// that it stays responsive while the caller works. It shows a title, an
// optional list of selections (one row per application or file), an
// optional animation of the transfer's direction, three status lines, a
// progress bar and a Cancel button.
//
// The caller hands it texts with UpdateStatusInfo, which only copies them:
// the dialog shows them at its next refresh, at most 500 ms later. The
// caller polls IsTranferAborted for Cancel. The waiting calls handle the
// calling thread's pending window messages meanwhile.
//
// Functions that need a running dialog record 0x36A0 and return 2 when none
// runs. The animation functions return 1 and do nothing when the last
// successful start showed no animation; the selection functions likewise
// without a selection list.
#pragma once

#include <cstdint>

#include "qsutil/result.h"

struct tagRPROGRESSINFO {
    int total;    // 0 or less hides the bar
    int current;  // the bar shows current * 100 / total percent
};

enum RAVIDIRECTION : uint32_t {
    RAVI_LEFT_TO_RIGHT = 1,  // PC to device
    RAVI_RIGHT_TO_LEFT = 2,  // device to PC
    RAVI_BIDIRECTIONAL = 3,
};

enum RAVIMODE : uint32_t {
    RAVI_PLAY = 1,             // repeatedly
    RAVI_STOP = 2,
    RAVI_STOP_FIRST_FRAME = 3, // stop and show the first frame
};

// A phase passed with a selection's update; its values are the caller's
// and the dialog does not use them.
enum RSTATUSDLGPHASE : uint32_t {};

// Starts the dialog and returns once it is shown (0 at once when one runs
// already). Empty column titles and a null title stay empty. The default
// animations "PC2VorlenTransfer.avi" (left to right) and
// "Vorlen2PCTransfer.avi" (right to left) are looked for in the application
// folder: without a valid application folder the dialog runs but 2 is
// returned with the folder's error, and EndStatusDlg must still be called.
// 0x36A1 when the dialog cannot be created.
RRETURNCODE StartStatusDlg(const char* title, win::BOOL showAnimation, win::BOOL showSelectionList,
                           const char* columnTitle1, const char* columnTitle2, const char* columnTitle3);
// The same with a Cancel caption (empty: "Cancel") and the text line 2
// shows after Cancel (empty: "Cancel acknowledged, Please wait..."), and
// without default animation files.
RRETURNCODE StartStatusDlgEx(const char* title, const char* cancelCaption, const char* cancelAcknowledged,
                             win::BOOL showAnimation, win::BOOL showSelectionList, const char* columnTitle1,
                             const char* columnTitle2, const char* columnTitle3);
// Closes the dialog and waits for its thread; 0, also when none runs.
RRETURNCODE EndStatusDlg();
// Shows or hides the dialog's window.
RRETURNCODE ShowStatusDlg(win::BOOL show);

// Non-zero while a dialog with a window exists.
int IsStatusDialogActive();
// Non-zero from the user's Cancel until the dialog is closed.
int IsTranferAborted();

// Copies each non-null line (at most 99 bytes, never ending in half a
// double-byte character) and the progress (when given) for the next
// refresh. After Cancel nothing changes, so the cancel texts stay. Always 0.
RRETURNCODE UpdateStatusInfo(const char* line1, const char* line2, const char* line3, tagRPROGRESSINFO* progress);
RRETURNCODE EnableCancelButton(win::BOOL enable);

// The animation. A direction opens its file (0x36A3 when it cannot be
// read); the mode plays or stops it. A file name without a folder is taken
// from the application folder.
RRETURNCODE SetAVIDirection(RAVIDIRECTION direction);
RRETURNCODE GetAVIDirection(RAVIDIRECTION& direction);
RRETURNCODE SetAVIMode(RAVIMODE mode);
RRETURNCODE GetAVIMode(RAVIMODE& mode);
// Sets each non-null file, in order; 2 at the first refusal.
RRETURNCODE SetAVIFiles(const char* leftToRight, const char* rightToLeft, const char* bidirectional);
// Each path must be shorter than its buffer, else 0x3453 (the earlier
// buffers are filled already).
RRETURNCODE GetAVIFiles(char* leftToRight, char* rightToLeft, char* bidirectional, int size1, int size2, int size3);

// The selection list: a new row with the first two columns (its index
// stored in index); the third column of a row (0x36A5 for a row that does
// not exist); the selected row.
RRETURNCODE AddSelection(const char* firstColumn, const char* secondColumn, int& index);
RRETURNCODE UpdateSelection(int index, const char* text, RSTATUSDLGPHASE phase);
RRETURNCODE SetActiveSelection(int index);
