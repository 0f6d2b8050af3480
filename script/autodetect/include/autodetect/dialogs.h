// The device-link settings dialogs: passwords and user name, the
// communication settings. Their texts come from a text source, so that
// another program can show them with its own texts.
#pragma once

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "win/types.h"

namespace autodetect {

// WM_USER+9, posted to the outside auto-detect program after a change.
constexpr win::UINT WM_AUTODETECT_SETTINGSCHANGED = 0x400 + 9;
constexpr const char* kAutoDetectProgramClass = "Quen VVX AutoDetect";
constexpr const char* kPelkKey = "SOFTWARE\\Quen Software\\Pelk\\3.0";

// Tells the outside auto-detect program that the settings changed, when
// its window exists.
void NotifySettingsChanged();

}  // namespace autodetect

// Where the dialogs take their texts.
class CDaskTextSource {
public:
    virtual ~CDaskTextSource() = default;
    // True with the text of id when the source has one that is not empty.
    virtual bool LoadText(win::UINT id, CString& text) const = 0;
    // The caption of the dialogs' messages.
    virtual CString AppTitle() const = 0;
    // The text of id, else the fallback (null: empty).
    CString Text(win::UINT id, const char* fallback) const;
};

// Dialog 129: changes the connection password (mode 0, a digest in value
// "1") or the device's secret password (mode 1, as typed in value "2", for
// the device is unlocked with it).
class CChangePasswordDlg : public plat::ui::Dialog {
public:
    enum { IDD = 129, kOld = 1010, kNew = 1011, kConfirm = 1012 };
    explicit CChangePasswordDlg(const CDaskTextSource& texts, int mode = 0);

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    CString Stored() const;
    void Message(win::UINT id, win::UINT icon);
    const CDaskTextSource& m_texts;
    int m_mode;
};

// Dialog 154: the device's secret password as the user types it.
class CSecretPasswordDlg : public plat::ui::Dialog {
public:
    enum { IDD = 154, kPassword = 1152 };
    explicit CSecretPasswordDlg(const CDaskTextSource& texts);

    // How the user's first edit of the field starts a new password: its
    // first run of characters other than "*" (the auto-detect program), or
    // every character but the asterisks, in order (the options program).
    enum class MaskEdit { FirstRun, DropAsterisks };
    void SetMaskEdit(MaskEdit edit) { m_maskEdit = edit; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    const CDaskTextSource& m_texts;
    int m_changes = 0;
    MaskEdit m_maskEdit = MaskEdit::FirstRun;
};

// Dialog 182: the user name, and the way to both password changes.
class COptionsMainDlg : public plat::ui::Dialog {
public:
    enum { IDD = 182, kUserName = 1001, kChangeConnection = 1009, kChangeSecret = 1010 };
    explicit COptionsMainDlg(const CDaskTextSource& texts);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;

private:
    const CDaskTextSource& m_texts;
    bool m_passwordChanged = false;
};

#include <functional>

#include "autodetect/link_settings.h"

// Dialog 180: the cable's speed.
class CLinkDetailDlg : public plat::ui::Dialog {
public:
    enum { IDD = 180, kSpeed = 1058 };
    explicit CLinkDetailDlg(const CDaskTextSource& texts);
    int m_speed = 3;  // in and out

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    const CDaskTextSource& m_texts;
};

// Dialog 155: the communication settings of the "Settings" start.
class CCommSettingDlg : public plat::ui::Dialog {
public:
    enum {
        IDD = 155, kPort = 1003, kInfrared = 1005, kCable = 1006, kSpeedLabel = 1047, kSpeed = 1058,
        kSkipWarning = 1158, kSecretPassword = 1159, kHelp = 1157
    };
    static constexpr const char* kDefaultParams = "baud=115200 parity=N data=8 stop=1";
    explicit CCommSettingDlg(const CDaskTextSource& texts);
    // What the Help button opens.
    void SetHelp(std::function<void()> show) { m_help = std::move(show); }
    // How the secret password dialog it opens treats the mask.
    void SetSecretMaskEdit(CSecretPasswordDlg::MaskEdit edit) { m_maskEdit = edit; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void EnableSpeed(bool cable);
    const CDaskTextSource& m_texts;
    autodetect::LinkSettings m_settings;
    std::function<void()> m_help;
    bool m_changed = false;
    CSecretPasswordDlg::MaskEdit m_maskEdit = CSecretPasswordDlg::MaskEdit::FirstRun;
};

// Dialog 179: the link settings, summarised, with the cable's speed in
// dialog 180 and the passwords in dialog 182.
class CLinkSettingDlg : public plat::ui::Dialog {
public:
    enum { IDD = 179, kPort = 1003, kInfrared = 1005, kCable = 1006, kSummary = 1138, kDetails = 1139, kPasswords = 1001 };
    static constexpr const char* kDefaultParams = "baud=19200 parity=N data=8 stop=1";
    explicit CLinkSettingDlg(const CDaskTextSource& texts);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void Refresh();
    const CDaskTextSource& m_texts;
    autodetect::LinkSettings m_settings;
};
