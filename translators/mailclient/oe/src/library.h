// The Outlook Express translator library qstOE: its library-wide object
// (the mail program, the account values kept while mails are stored, the
// language module, the message queues, the Simple MAPI client and the
// address book) and the product base of its translator objects.
#pragma once

#include "mailclient/mapi.h"
#include "mailclient/optionsdlg.h"
#include "mailclient/transbase.h"
#include "mailclient/transutil.h"
#include "wab.h"

class COETransUtil : public CMailTransUtil {
public:
    // Message ids of the language module.
    enum : win::UINT {
        kMsgMemory = 5,
        kMsgMailMemory = 5,
        kMsgFieldFrom = 27,
        kMsgWabFile = 76,
        kMsgNotString = 77,
        kMsgWabRead = 78,
        kMsgWabLoad = 79,
        kMsgDeleteRecord = 80,
        kMsgInvalidId = 81,
        kMsgAttachOpen = 82,
        kMsgAttachSize = 83,
        kMsgReadField = 85,
        kMsgSettingsFile = 86,
        kMsgEntryId = 87,
        kMsgEditEntry = 88,
        kMsgNewEntry = 89,
        kMsgSaveEntry = 90,
        kMsgNotInstalled = 91,
        kMsgNotMailProgram = 92,
        kMsgMapiLoad = 93,
        kMsgMapiLogon = 94,
        kMsgInvalidDate = 95,
        kMsgNoMessage = 96,
        kMsgInboxStem = 97,
        kMsgIndexOpen = 98,
        kMsgEmptyFrom = 99,
    };

    COETransUtil();
    ~COETransUtil() override;

    static const MailOptionsLayout& OptionsLayout() { return kOEMailOptions; }

    // The mail program's file from its App Paths entry; 1 when it exists.
    int FindOEProgram(CString& path);
    // 0 it handles mailto links; 1 not installed; 2 another program does.
    int CheckOEProperty();

    // The default mail account's address and display name are kept in
    // "Login.dat" (user-only) before the account is changed, and the
    // display name is blanked; with the file there already, nothing is
    // read again. 1 when the values are kept.
    int SaveLoginInfo();
    // Puts the kept values back and deletes the file (restore), or only
    // reads them; 0 without the file, or with one that does not read or
    // names a key that is no account of the account manager (kept as it
    // is, and nothing is written).
    int RestoreLoginInfo(bool restore);
    // Makes address the account's "SMTP Email Address", keeping the
    // account's own values first. An address with control characters or
    // longer than 260 characters is refused (false), as is one when the
    // account's values cannot be kept.
    bool SetAccountAddress(const char* address);
    CString LoginFile() const;
    CString RecordIdFile() const;

    // A failed Simple MAPI call: its code is queued as the message id.
    void AddMapiError(win::ULONG code) { AddError(static_cast<win::UINT>(code)); }

    CMapi m_Mapi;
    CWABAccess m_Wab;
    CString m_csAccountKey;
};

// The one library-wide object.
COETransUtil& OEUtil();

// The product base of the library's translator objects: every Open lets
// the connection translator write again.
class CROETransBase : public CRMailTransBase<COETransUtil> {
public:
    using CRMailTransBase::CRMailTransBase;
    using CRMailTransBase::Open;

    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override {
        mailclient::SetRecCntFlag(0);
        return CRMailTransBase::Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords, statusProc,
                                     aviModeProc, abortProc, context);
    }
};
