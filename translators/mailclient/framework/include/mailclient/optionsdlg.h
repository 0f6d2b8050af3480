// The mail options dialog: the age limit, the size limit and the
// attachment options of a mail profile. Each library has its own resource
// (ids and caption texts); the behaviour is one: a check box enables what
// belongs to it, numbers are whole numbers from 0 to 9999, OK copies the
// values into the settings, Cancel leaves them as they were.
#pragma once

#include "mailclient/appinfo.h"
#include "mailclient/transutil.h"
#include "plat/ui.h"

struct MailOptionsLayout {
    int dialogId, titleText;
    int group, groupText;
    int dateCheck, dateText, daysEdit, daysUpDown, daysUnit, daysUnitText;
    int sizeCheck, sizeText, sizeEdit, sizeUpDown, sizeUnit, kbText;
    int attachCheck, attachText, attachLimitCheck, attachLimitText, attachEdit, attachUpDown, attachUnit;
    int okText, cancelText;
};

// Resource 129 of qstEUD.
extern const MailOptionsLayout kEudoraMailOptions;
// Resource 141 of qstOE.
extern const MailOptionsLayout kOEMailOptions;

class CMailOptionsDlg : public plat::ui::Dialog {
public:
    CMailOptionsDlg(const MailOptionsLayout& layout, const CMailTransUtil& util, CMailAppInfo& settings);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void ApplyRule(int checkId);

    const MailOptionsLayout& m_layout;
    const CMailTransUtil& m_util;
    CMailAppInfo& m_settings;
};
