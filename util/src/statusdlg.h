// The transfer status dialog itself: dialog 129 of the UI service, and the
// messages through which the worker's calls reach it.
//
// Invariant: the dialog's controls are touched only on the dialog's own
// thread (the status thread, or with the toolkit the toolkit's GUI
// thread), from its handlers. Other threads reach it only by sending it
// the messages below, or through the shown lines and progress, which the
// worker writes and the dialog's refresh reads, both under their lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "plat/ui.h"
#include "qsutil/status.h"
#include "win/types.h"

namespace qsutil::status {

// Messages the dialog handles; -1 is the answer of a refusal.
constexpr win::UINT kConfigure = 0x401;
constexpr win::UINT kSetDirection = 0x402;
constexpr win::UINT kSetMode = 0x403;
constexpr win::UINT kGetDirection = 0x404;
constexpr win::UINT kGetMode = 0x405;
constexpr win::UINT kAddSelection = 0x406;
constexpr win::UINT kUpdateSelection = 0x407;
constexpr win::UINT kSetActiveSelection = 0x408;
constexpr win::UINT kEnableCancel = 0x409;
constexpr win::UINT kSetFile = 0x40A;  // + 0 left to right, 1 right to left, 2 both
constexpr win::UINT kGetFile = 0x40D;  // the same order
constexpr win::LRESULT kRefused = -1;

constexpr char kDefaultLeftToRight[] = "PC2VorlenTransfer.avi";
constexpr char kDefaultRightToLeft[] = "Vorlen2PCTransfer.avi";

// The record of message 0x401.
struct Configuration {
    std::string title;
    bool showAnimation = false;
    bool showSelection = false;
    std::string columns[3];
    std::string cancelCaption;       // empty: string 0x1001
    std::string cancelAcknowledged;  // empty: string 0x2010
};

// What the worker hands the dialog: written by UpdateStatusInfo and by
// Cancel, read by the refresh.
struct Shown {
    std::mutex mutex;
    std::string lines[3];
    tagRPROGRESSINFO progress{0, 0};
};
Shown& TheShown();

// Replaces the three shown lines.
void SetLines(const std::string& line1, const std::string& line2, const std::string& line3);

// The dialog. The status thread creates it; its handlers run on the
// dialog's own thread.
class CRStatusDlg : public plat::ui::Dialog {
public:
    explicit CRStatusDlg(win::HANDLE startEvent);
    ~CRStatusDlg() override;

    int Cancelled() const { return cancel_.load(); }
    // Set by EndStatusDlg before it closes the dialog: a close from
    // anywhere else (the window's close box) is taken as Cancel.
    void AllowClose() { closing_ = true; }

protected:
    bool OnInitDialog() override;
    bool OnMessage(win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) override;
    void OnTimer(unsigned id) override;
    void OnCancel() override;
    void OnClose() override;

private:
    bool HasAnimation(const char* function);
    void StopTimer();
    void FreeImages();

    // Moves a control up (negative: down) by dy dialog units.
    void MoveUp(int id, int dy);

    // Shows or hides the progress bar; the Cancel button and the dialog's
    // bottom follow.
    void ShowBar(bool show);

    // The messages' handlers; kRefused after a trace line and an error
    // number.
    win::LRESULT OnConfigure(const Configuration* c);
    win::LRESULT OnSetAVIDirection(RAVIDIRECTION direction);
    win::LRESULT OnSetAVIMode(RAVIMODE mode);
    win::LRESULT OnAddSelection(const char* first, const char* second);
    win::LRESULT OnUpdateSelection(int index, const char* text);
    win::LRESULT OnSetActiveSelection(int index);
    win::LRESULT OnSetAVIFile(int which, const char* name);

    const win::HANDLE startEvent_;
    unsigned timer_ = 0;
    std::atomic<int> cancel_{0};
    std::atomic<bool> closing_{false};
    std::string cancelAcknowledged_;
    win::HWND savedWindow_ = nullptr;
    RAVIDIRECTION direction_ = RAVI_LEFT_TO_RIGHT;
    RAVIMODE mode_ = RAVI_STOP_FIRST_FRAME;
    std::string files_[3];
    bool animation_ = false;  // the animation control is made
    bool waitCursor_ = false;
    win::HIMAGELIST images_ = nullptr;   // the selection list's small images
};

}  // namespace qsutil::status
