// The pages of the Options sheet: general preferences and the photo
// switch of the server's translators, how the current profile resolves
// conflicts, and the automatic start of the current profile.
#pragma once

#include "mfc/cstring.h"
#include "records.h"
#include "sheet.h"

// The photo switch (PLEnabled) over the server's translators: 0 every
// translator that has it has it off, 1 one has it on, 2 none has it.
int ReadPhotoState();
// Writes PLEnabled to every translator that has it.
void WritePhotoState(bool on);

class CGeneralSettingsPage : public CSessionPage {
public:
    CGeneralSettingsPage();
    void OnPageOK() override;

protected:
    void OnOpen() override;

private:
    int m_nPhotoState = 2;
};

class CConflictsSettingsPage : public CSyncPropertyPage {
public:
    CConflictsSettingsPage();
    void SetSettings(const CProfileSettings& settings) { m_Settings.CopyFrom(settings); }
    const CProfileSettings& GetSettings() const { return m_Settings; }
    void SetNames(const char* anchor, const char* partner) {
        m_strAnchor = anchor;
        m_strPartner = partner;
    }
    void OnPageOK() override;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;

private:
    int SelectedAction(int combo) const;
    CProfileSettings m_Settings;
    CString m_strAnchor = "_Anchor", m_strPartner = "_Partner";
    int m_nAutomatic = 0;
};

class CAutoDetectSettingsPage : public CSessionPage {
public:
    CAutoDetectSettingsPage();
    void OnPageOK() override;

protected:
    void OnOpen() override;

private:
    int m_nOpening = 0;
};
