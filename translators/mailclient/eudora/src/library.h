// The Eudora translator library qstEUD: its library-wide object (the Eudora
// program folder, the default nickname file, the language module, the
// message queues and the Simple MAPI client) and the product base that its
// translator objects share.
#pragma once

#include "mailclient/mapi.h"
#include "mailclient/optionsdlg.h"
#include "mailclient/transbase.h"
#include "mailclient/transutil.h"
#include "qssync/translator.h"
#include "qstdask/fielddef.h"

class CEudoraTransUtil : public CMailTransUtil {
public:
    // Message ids of the language module.
    enum : win::UINT {
        kMsgCannotOpen = 1,
        kMsgFieldMemory = 4,
        kMsgNoNicknameFile = 5,
        kMsgReadNickname = 13,
        kMsgMailMemory = 20,
        kMsgFieldFrom = 41,
        kMsgAttachOpen = 62,
        kMsgAttachSize = 63,
        kMsgMapiOther = 40,
        kMsgReadField = 58,
        kMsgDeleteRecord = 60,
        kMsgReadStatus = 65,
        kMsgSettingsFile = 66,
        kMsgNotInstalled = 71,
        kMsgNotMailProgram = 72,
        kMsgMapiLoad = 73,
        kMsgMapiLogon = 74,
        kMsgInvalidDate = 75,
        kMsgNoMessage = 76,
        kMsgAttachLabel = 77,
        kMsgMailboxName = 79,
        kMsgEmptyFrom = 80,
        kMsgAngleBrackets = 81,
        kMsgNicknameComma = 82,
        kMsgNicknameLong = 83,
        kMsgNoName = 84,
    };

    CEudoraTransUtil();
    ~CEudoraTransUtil() override;

    static const MailOptionsLayout& OptionsLayout() { return kEudoraMailOptions; }

    // The App Paths entry of "Eudora.exe": its "path" value into the Eudora
    // folder, its default value into program. 1 when the program file
    // exists.
    int FindEudoraProgram(CString& program);
    // The first "<program folder>\NickName\*.txt", else
    // "<program folder>\nndbase.txt".
    void FindNickNameFile(const CString& program);
    // 0 Eudora handles mailto links; 1 not installed; 2 another program does.
    int CheckEudoraProperty();

    // The message of a failed Simple MAPI call: its code plus 15 for codes
    // 1 to 6 and 8 to 25 (5, too little memory, is the memory message 20),
    // else 40.
    static win::UINT MapiMessageId(win::ULONG code);
    void AddMapiError(win::ULONG code);

    CString m_csNickNameFile;
    CString m_csEudoraFolder;
    CMapi m_Mapi;
};

// The one library-wide object.
CEudoraTransUtil& EudoraUtil();

// The product base of the library's translator objects.
class CREudoraTransBase : public CRMailTransBase<CEudoraTransUtil> {
public:
    using CRMailTransBase::CRMailTransBase;

    // Writes "RecCntFlag" (1: the connection translator writes nothing).
    static void SetBoxFileOpenFlagRegistry(win::DWORD value) { mailclient::SetRecCntFlag(value); }

protected:
    // An emptied store silences the connection translator until Close.
    void OnStoreEmptied() override { SetBoxFileOpenFlagRegistry(1); }
};
