/*
 * Runs the panel that receives a browser's page address and downloads that page into a folder. An
 * address comes either in a WM_COPYDATA message or through the echo queue that DrainQueue empties;
 * both routes store it in address_ and enable the Download button. Download then makes a page
 * folder, lets the fetcher fill it, checks the result and publishes it. busy_ spans that whole
 * call, and the other handlers test it so that nothing closes the dialog or starts new work
 * meanwhile. Options edits a copy of the settings, which replaces the application's own only on
 * OK.
 */
#include "dialogs.h"

#include "app.h"
#include "page_folder.h"
#include "plat/paths.h"
#include "qstdask/regutil.h"
#include "win/errors.h"
#include "win/controls.h"
#include "win/files.h"

namespace clip {

using namespace win;
using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;

// ---- automation document ----

bool CNstestDoc::OnNewDocument() {
    // The old server object is destroyed before the new one is built. With the assignment alone,
    // the new object would be constructed while the old one still existed.
    dde_.reset();
    dde_ = std::make_unique<CDDEObject>(this);
    return true;
}

// ---- main dialog ----

CClipPanelDlg::CClipPanelDlg(CClipPanelApp& app) : Dialog(Template()), app_(app) {}

// The captions here are placeholders that OnInitDialog replaces with the application's texts.
// kClose has the value 1, the same as IDOK, which is why the Close button's work sits in OnOK.
DialogTemplate CClipPanelDlg::Template() {
    DialogTemplate t;
    t.id = kTemplate;
    t.caption = "VPC Web AddOn";
    t.cx = 262;
    t.cy = 66;
    t.controls = {
        {ControlKind::Static, kUrlLabel, "URL :", {7, 9, 24, 8}},
        {ControlKind::Edit, kUrl, "", {34, 7, 221, 12}, plat::ui::kReadOnly},
        {ControlKind::DefaultButton, kDownload, "&Download", {7, 26, 56, 14}},
        {ControlKind::Button, kOptions, "&Options", {68, 26, 56, 14}},
        {ControlKind::Button, kHelp, "&Help", {129, 26, 56, 14}},
        {ControlKind::Button, kClose, "&Close", {199, 26, 56, 14}},
        {ControlKind::Static, kHint, "click Download to clip the latest page of browser screen", {7, 48, 248, 10}},
    };
    return t;
}

bool CClipPanelDlg::OnInitDialog() {
    SetItemText(kUrlLabel, app_.Str(104));
    SetItemText(kHelp, app_.Str(111));
    SetItemText(kOptions, app_.Str(113));
    SetItemText(kDownload, app_.Str(105));
    SetItemText(kClose, app_.Str(114));
    SetCaption(app_.Str(118));
    SetItemText(kHint, app_.Str(119));
    // The timer drains the echo queue once a second, so queued addresses show up even when no
    // WM_USER + 1 message asks for it.
    SetTimer(kTimerId, kTimerMs);
    const DWORD handle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(Handle()));
    WriteRegDword(app_.SettingsKey(), "WindowHandle", handle);
    app_.Settings().WindowHandle = Handle();
    // DdeObject() is null until OnNewDocument has run, so this must come before the registration
    // on the next line.
    doc_.OnNewDocument();
    const bool registered = doc_.DdeObject()->RegisterUrlEcho(doc_.DdeObject()->ServiceName());
    // The dialog ends here only when DDE is the chosen source, the registration failed and the
    // user answers OK. Cancel keeps the panel open without the registration. In the other modes a
    // failed registration goes unmentioned.
    if (app_.Settings().BrowserType == kBrowserDde && !registered &&
        MessageBox(Handle(), app_.Text(132), app_.Title(), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
        EndDialog(IDOK);
        return true;
    }
    busyLabel_ = app_.Text(124);
    busyText_ = app_.Text(125);
    // Download stays disabled until a first address arrives by message or echo.
    EnableItem(kDownload, false);
    const WindowRect& place = app_.Position();
    // The stored place holds edges while MoveWindow wants a width and height: left 20 and right
    // 400 give a width of 380. An empty rectangle leaves the window where the system put it.
    if (!place.IsEmpty()) MoveWindow(Handle(), place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    return true;
}

bool CClipPanelDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // A message counts only if it carries 1 to 4096 bytes and its dwData equals the current
        // BrowserType, so addresses meant for another browser setting are dropped. The sender gets
        // the result 0 in either case.
        if (cds && cds->cbData != 0 && cds->lpData && cds->cbData <= kMaxAddress &&
            cds->dwData == static_cast<ULONG_PTR>(app_.Settings().BrowserType)) {
            // The length comes from cbData because the sent bytes need not end with a zero.
            address_ = CString(static_cast<const char*>(cds->lpData), static_cast<int>(cds->cbData));
            SetItemText(kUrl, address_.GetString());
            EnableItem(kDownload, true);
        }
        *result = 0;
        return true;
    }
    if (msg == WM_USER + 1) {
        DrainQueue();
        *result = 0;
        return true;
    }
    // Windows uses the low four bits of a WM_SYSCOMMAND wParam itself, so the one menu command 16
    // can arrive as any value from 16 to 31.
    if (msg == WM_SYSCOMMAND && wParam >= 16 && wParam <= 31) {
        CClipAboutDlg about(app_);
        about.DoModal(Handle());
        *result = 0;
        return true;
    }
    return Dialog::OnMessage(msg, wParam, lParam, result);
}

void CClipPanelDlg::OnTimer(unsigned id) {
    if (id == kTimerId) DrainQueue();
}

void CClipPanelDlg::DrainQueue() {
    // Tested before the lock is taken: a call that arrives while a drain is still asking the
    // browser returns at once instead of starting a second drain over the same front record.
    if (draining_) return;
    draining_ = true;
    UrlEchoQueue& queue = UrlEchoQueue::Instance();
    std::lock_guard lk(queue.Lock());
    if (app_.Settings().BrowserType == kBrowserDde && doc_.DdeObject()) {
        // Each record is asked about once; echoes that come while the
        // browser is asked stay for the next rounds (bounded by the cap).
        for (size_t round = 0; round < 2 * UrlEchoQueue::kCapacity; ++round) {
            auto front = queue.Front();
            if (!front) break;
            // Only the answer 0xFFFFFFFF lets an echo become the page address; with any other
            // answer the record is just removed. When several records pass, the last one stays in
            // the address field.
            if (doc_.DdeObject()->QueryFrameParent(front->windowId) == 0xFFFFFFFF) {
                address_ = front->url;
                SetItemText(kUrl, address_.GetString());
                EnableItem(kDownload, true);
            }
            queue.PopFront();
        }
    }
    draining_ = false;
}

// Download is passed on even while busy, because the same button then serves as the stop button.
// Options and Help need their own busy_ test: after a stop request they look enabled although the
// download has not returned yet.
bool CClipPanelDlg::OnCommand(int id, int code) {
    switch (id) {
    case kDownload:
        Download();
        return true;
    case kOptions:
        if (!busy_) Options();
        return true;
    case kHelp:
        if (!busy_) app_.Help(kTemplate);
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// Only this way out stores the window's place; OnCancel leaves the earlier one. Both end with
// IDCANCEL, so the caller cannot tell them apart by the result.
void CClipPanelDlg::OnOK() {
    if (busy_) return;
    // Close: the place on the screen is remembered.
    RECT rc{};
    if (GetWindowRect(Handle(), &rc)) app_.Position() = WindowRect{rc.left, rc.top, rc.right, rc.bottom};
    EndDialog(IDCANCEL);
}

void CClipPanelDlg::OnCancel() {
    if (busy_) return;  // Escape and the close box wait for the download
    EndDialog(IDCANCEL);
}

// Takes back what OnInitDialog set up, so that neither the registry nor the settings keep the
// handle of a window that is gone.
void CClipPanelDlg::OnDestroy() {
    WriteRegDword(app_.SettingsKey(), "WindowHandle", 0);
    app_.Settings().WindowHandle = nullptr;
    KillTimer(kTimerId);
}

// The real end of a download. ShowIdle alone changes only the controls and leaves busy_ set, which
// a stop request relies on to keep a second download from starting.
void CClipPanelDlg::SetIdle() {
    busy_ = false;
    ShowIdle();
}

void CClipPanelDlg::ShowIdle() {
    for (int id : {kDownload, kOptions, kHelp, kClose}) EnableItem(id, true);
    SetItemText(kDownload, app_.Str(105));
    // The field held the busy text during the download; address_ still has the page address, or a
    // newer one that arrived meanwhile.
    SetItemText(kUrl, address_.GetString());
}

// Runs the download inside the button's handler, start to finish. A press during that time comes
// back into this method and takes the stop branch below.
void CClipPanelDlg::Download() {
    if (busy_) {
        // The stop request: the dialog looks idle at once. The stopped
        // download's own call returns soon after; until then presses
        // start nothing new.
        if (SUCCEEDED(app_.Fetcher()->put_Cancel(1))) ShowIdle();
        return;
    }
    if (!IsInternetLibrarySelected()) {
        app_.Message(128);
        return;
    }
    // The address is read from the field, so this has to happen before the busy text replaces it
    // further down. An address of another scheme, such as https, ends the call without a message.
    const CString address = GetItemText(kUrl).c_str();
    if (!IsHttpAddress(address)) return;
    const CString& temp = app_.Settings().TempFolder;
    CString folder;
    if (!MakePageFolder(temp, address, folder)) {
        char name[MAX_PATH];
        // Second choice when no folder can be named after the host. With 0 as the number,
        // GetTempFileName creates a file with a unique name, so the folder needs a different one:
        // cutting the last four characters turns C:\TEMP\Vpc1A2B.TMP into C:\TEMP\Vpc1A2B.
        if (!GetTempFileName(temp, "Vpc", 0, name)) {
            app_.Message(126);
            return;
        }
        folder = name;
        folder.TrimRight();
        folder = folder.Left(folder.GetLength() - 4);
        CreateDirectory(folder, nullptr);
    }
    // Set before the fetcher is called, so that a press arriving during the call is taken as a
    // stop. From here on each path reaches SetIdle at the end.
    busy_ = true;
    SetItemText(kUrl, busyText_.GetString());
    for (int id : {kDownload, kOptions, kHelp, kClose}) EnableItem(id, false);
    // Download is enabled again right after the loop because it is now the stop button, with its
    // own caption.
    EnableItem(kDownload, true);
    SetItemText(kDownload, busyLabel_.GetString());

    webfetch::IWebFetcher* fetcher = app_.Fetcher();
    fetcher->AddRef();  // the dialog may not outlive a call into it, but the component must
    BSTR url = plat::BstrFromText(address.GetString());
    BSTR dir = plat::BstrFromText(folder.GetString());
    bool ok = SUCCEEDED(fetcher->DownloadPage(url, dir));
    if (!ok) {
        RemovePageFolder(folder);
        CreateDirectory(folder, nullptr);
        if (app_.Settings().BrowserType == kBrowserDde) {
            // Only DDE mode has this second attempt. It gets a folder whose files from the first
            // attempt were deleted, so the two results do not mix.
            ok = SUCCEEDED(fetcher->DownloadPageEx(url, dir));
            if (!ok) RemovePageFolder(folder);
        }
    }
    // Both strings may be used by two calls, so they are freed only after the second.
    SysFreeString(url);
    SysFreeString(dir);
    fetcher->Release();
    // Success of the call is not enough: a folder without a filled index.htm is removed and
    // reported like a failure. A page whose index.ini lists errors is still published, after
    // message 127.
    if (!ok) {
        app_.Message(126);
    } else if (!HasIndexPage(folder)) {
        RemovePageFolder(folder);
        app_.Message(126);
    } else {
        if (IndexListsErrors(folder)) app_.Message(127);
        PublishPageFolder(folder);
    }
    SetIdle();
}

void CClipPanelDlg::Options() {
    CClipOptionsDlg dlg(app_, app_.Settings());
    if (dlg.DoModal(Handle()) != IDOK) return;
    const LONG before = app_.Settings().BrowserType;
    // The message belongs to the change from 0 to DDE, so the old value has to be read before the
    // assignment below overwrites it.
    if (before == 0 && dlg.Settings().BrowserType == kBrowserDde) app_.Message(131);
    // The whole record is copied back. Fields the dialog does not show, such as TempFolder and
    // WindowHandle, survive because the dialog started from a copy of the same record.
    app_.Settings() = dlg.Settings();
    UrlEchoQueue::Instance().SetEnabled(app_.Settings().BrowserType == kBrowserDde);
    app_.SaveSettings();
}

// ---- options ----

CClipOptionsDlg::CClipOptionsDlg(CClipPanelApp& app, const WebAddOnSettings& settings)
    : Dialog(Template()), app_(app), s_(settings) {}

// The bare numbers 1014, 1017, 1019 and 1020 appear again in the text table of OnInitDialog; a
// changed number must be changed in both places.
DialogTemplate CClipOptionsDlg::Template() {
    DialogTemplate t;
    t.id = kTemplate;
    t.caption = "VPC Web AddOn Options";
    t.cx = 244;
    t.cy = 150;
    t.controls = {
        {ControlKind::GroupBox, 1014, "Current Browser", {7, 7, 230, 54}},
        {ControlKind::Radio, kIE, "&Internet Explorer", {15, 19, 120, 10}, plat::ui::kGroup},
        {ControlKind::Radio, kNS, "&Netscape Navigator", {15, 31, 120, 10}},
        {ControlKind::CheckBox, kAutoStart, "Start Web AddOn automatically when the browser starts.",
         {15, 45, 219, 10}},
        {ControlKind::GroupBox, 1017, "Proxy Settings", {7, 66, 230, 56}},
        {ControlKind::CheckBox, kUseProxy, "&Use Proxy Server", {15, 78, 120, 10}},
        {ControlKind::Static, 1019, "&Address:", {15, 94, 34, 8}},
        {ControlKind::Edit, kAddress, "", {52, 92, 178, 12}},
        {ControlKind::Static, 1020, "&Port:", {15, 108, 34, 8}},
        {ControlKind::Edit, kPort, "", {52, 106, 50, 12}},
        {ControlKind::DefaultButton, IDOK, "OK", {131, 129, 50, 14}},
        {ControlKind::Button, IDCANCEL, "Cancel", {187, 129, 50, 14}},
    };
    return t;
}

// Switching off blanks the two fields but leaves s_ alone, so switching on again brings the stored
// address and port back.
void CClipOptionsDlg::FillProxy(bool on) {
    SetCheck(kUseProxy, on ? BST_CHECKED : BST_UNCHECKED);
    EnableItem(kAddress, on);
    EnableItem(kPort, on);
    if (on) {
        SetItemText(kAddress, s_.ProxyAddress.GetString());
        SetItemText(kPort, std::to_string(s_.ProxyPort));
    } else {
        SetItemText(kAddress, "");
        SetItemText(kPort, "");
    }
}

bool CClipOptionsDlg::OnInitDialog() {
    // Automatic start is offered only for BrowserType 0; for any other value the box is cleared
    // and disabled, and the second radio button is selected.
    if (s_.BrowserType != 0) {
        SetCheck(kAutoStart, BST_UNCHECKED);
        EnableItem(kAutoStart, false);
    } else {
        SetCheck(kAutoStart, s_.AutoStart ? BST_CHECKED : BST_UNCHECKED);
    }
    SetCheck(s_.BrowserType == 0 ? kIE : kNS, BST_CHECKED);
    FillProxy(s_.UseProxy != 0);
    const std::pair<int, UINT> texts[] = {{1014, 112}, {kIE, 116}, {kNS, 107}, {kAutoStart, 102}, {IDOK, 115},
                                          {1017, 120}, {1019, 121}, {1020, 122}, {kUseProxy, 123}, {IDCANCEL, 108}};
    for (auto [id, text] : texts) SetItemText(id, app_.Str(text));
    SetCaption(app_.Str(103));
    return true;
}

bool CClipOptionsDlg::OnCommand(int id, int code) {
    switch (id) {
    case kIE:
        s_.BrowserType = 0;
        EnableItem(kAutoStart, true);
        // s_.AutoStart still holds the earlier choice, as selecting kNS clears only the box. Going
        // to kNS and back therefore restores the check mark.
        SetCheck(kAutoStart, s_.AutoStart ? BST_CHECKED : BST_UNCHECKED);
        return true;
    case kNS:
        s_.BrowserType = kBrowserDde;
        SetCheck(kAutoStart, BST_UNCHECKED);
        EnableItem(kAutoStart, false);
        return true;
    case kUseProxy:
        FillProxy(GetCheck(kUseProxy) == BST_CHECKED);
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void CClipOptionsDlg::OnOK() {
    s_.AutoStart = GetCheck(kAutoStart) == BST_CHECKED ? 1 : 0;
    s_.UseProxy = GetCheck(kUseProxy) == BST_CHECKED ? 1 : 0;
    // With the proxy off the fields are blank, so reading them would wipe the stored address and
    // port; they are kept for later. A port text such as "80a" is stored as 0.
    if (s_.UseProxy) {
        s_.ProxyAddress = GetItemText(kAddress).c_str();
        s_.ProxyPort = ParsePort(GetItemText(kPort));
    }
    EndDialog(IDOK);
}

// ---- About ----

CClipAboutDlg::CClipAboutDlg(CClipPanelApp& app) : Dialog(Template()), app_(app) {}

DialogTemplate CClipAboutDlg::Template() {
    DialogTemplate t;
    t.id = kTemplate;
    t.caption = "About ClipPanel";
    t.cx = 200;
    t.cy = 60;
    t.controls = {
        {ControlKind::Static, 1023, "VPC ClipPanel Version 1.0", {40, 10, 150, 8}},
        {ControlKind::Static, 1024, "", {40, 24, 150, 8}},
        {ControlKind::DefaultButton, IDOK, "OK", {143, 40, 50, 14}},
    };
    return t;
}

bool CClipAboutDlg::OnInitDialog() {
    // Text 118 is also the main dialog's caption; it replaces the template's version line here and
    // serves as this dialog's caption too.
    SetItemText(1023, app_.Str(118));
    SetItemText(IDOK, app_.Str(115));
    SetCaption(app_.Str(118));
    return true;
}

}  // namespace clip
