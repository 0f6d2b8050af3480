// The web clip's dialogs: the main dialog (template 102) with its address,
// echo-queue drain and download; the options (129) and About (100)
// dialogs; and the automation document that owns the DDE server.
#pragma once

#include <memory>

#include "dde_link.h"
#include "plat/ui.h"
#include "settings.h"

namespace clip {

class CClipPanelApp;

// Owns the program's DDE server object.
class CNstestDoc {
public:
    CNstestDoc() = default;
    ~CNstestDoc() = default;
    // Replaces the DDE server object with a new one; always true.
    bool OnNewDocument();
    CDDEObject* DdeObject() const { return dde_.get(); }

private:
    std::unique_ptr<CDDEObject> dde_;
};

class CClipPanelDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 102;
    enum : int { kUrl = 1000, kDownload = 1004, kOptions = 1002, kHelp = 1003, kClose = 1, kHint = 1016, kUrlLabel = 1001 };
    static constexpr unsigned kTimerId = 10;
    static constexpr unsigned kTimerMs = 1000;
    static constexpr size_t kMaxAddress = 4096;  // longer addresses by WM_COPYDATA are ignored

    explicit CClipPanelDlg(CClipPanelApp& app);
    static plat::ui::DialogTemplate Template();

    const CString& PageAddress() const { return address_; }
    bool Busy() const { return busy_; }
    CNstestDoc& Document() { return doc_; }
    // Drains the URL-echo queue (timer and WM_USER+1).
    void DrainQueue();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(unsigned id) override;
    void OnDestroy() override;
    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) override;

private:
    void Download();
    void SetIdle();
    void ShowIdle();  // the controls of the idle state
    void Options();

    CClipPanelApp& app_;
    CNstestDoc doc_;
    CString address_;
    CString busyLabel_;  // text 124
    CString busyText_;   // text 125
    bool busy_ = false;
    bool draining_ = false;
};

class CClipOptionsDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 129;
    enum : int { kIE = 1007, kNS = 1008, kAutoStart = 1009, kUseProxy = 1022, kAddress = 1018, kPort = 1021 };
    CClipOptionsDlg(CClipPanelApp& app, const WebAddOnSettings& settings);
    static plat::ui::DialogTemplate Template();
    const WebAddOnSettings& Settings() const { return s_; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void FillProxy(bool on);
    CClipPanelApp& app_;
    WebAddOnSettings s_;
};

class CClipAboutDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 100;
    explicit CClipAboutDlg(CClipPanelApp& app);
    static plat::ui::DialogTemplate Template();

protected:
    bool OnInitDialog() override;

private:
    CClipPanelApp& app_;
};

}  // namespace clip
