// The manager's command line: a tokenizer that splits it into switches
// and values, and the command line object that reads the switches.
#pragma once

#include <vector>

#include "mfc/cstring.h"

class CCmdLineTokenizer {
public:
    virtual ~CCmdLineTokenizer() = default;
    // Appends the entries of the text; false only for a null text.
    bool Tokenize(const char* text);
    int GetCount() const { return static_cast<int>(m_names.size()); }
    bool GetSwitch(int index, CString& name, CString& value) const;

private:
    std::vector<CString> m_names, m_values;
};

class CSyncCommandLine {
public:
    virtual ~CSyncCommandLine() = default;
    // True when the line is valid: a mode, an anchor, and a partner or
    // AutoDetect.
    bool Parse(const char* text);
    // Clears the mode, the flags, the anchor and the partner.
    void Reset();

    int GetMode() const { return m_nMode; }
    bool IsNoWizard() const { return m_bNoWizard; }
    const CString& GetAnchor() const { return m_strAnchor; }
    const CString& GetPartner() const { return m_strPartner; }
    const CString& GetSelection() const { return m_strSelection; }
    const CString& GetFullSync() const { return m_strFullSync; }
    bool IsAllowPims() const { return m_bAllowPims; }
    bool IsAnchorByType() const { return m_bAnchorByType; }
    bool IsPartnerByType() const { return m_bPartnerByType; }
    bool IsAutoDetect() const { return m_bAutoDetect; }
    bool IsDisplayPleaseWait() const { return m_bDisplayPleaseWait; }
    bool IsSetting() const { return m_bSetting; }
    // The side's type number when given by type, else 0.
    int GetAnchorType() const;
    int GetPartnerType() const;

private:
    bool m_bAutoDetect = false;
    CString m_strPartner;
    CString m_strAnchor;
    int m_nMode = 0;
    bool m_bNoWizard = false, m_bPartnerByType = false, m_bAnchorByType = false, m_bAllowPims = false;
    bool m_bDisplayPleaseWait = false, m_bSetting = false;
    CString m_strFullSync, m_strSelection;
    CCmdLineTokenizer m_tokenizer;
};

// A type number as the command line gives it: leading blanks skipped,
// then decimal digits. A value without digits gives -1, a number no
// translator has (so the run reports the value as an unknown type).
int ReadTypeNumber(const char* text);
