// The Eudora translator library qstEUD: its library-wide object (the Eudora
// program folder, the default nickname file, the language module, the
// message queues and the Simple MAPI client) and the product base that its
// translator objects share.
#pragma once

#include "mailclient/mapi.h"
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
        kMsgMapiOther = 40,
        kMsgReadField = 58,
        kMsgDeleteRecord = 60,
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
    // 1 to 4, 6 and 8 to 24, else 40 (queued with the code), so that no code
    // reads as one of the library's own messages.
    static win::UINT MapiMessageId(win::ULONG code);
    void AddMapiError(win::ULONG code);

    CString m_csNickNameFile;
    CString m_csEudoraFolder;
    CMapi m_Mapi;
};

// The one library-wide object.
CEudoraTransUtil& EudoraUtil();

// What the translator objects of the library share: the field list, the
// message queues, the text filters handed in by the engine, and "RecCntFlag".
class CREudoraTransBase : public CRTransForwarders<CRRecTranslator> {
public:
    using Base = CRTransForwarders<CRRecTranslator>;
    using Base::DeleteRecord;
    using Base::EditRecord;
    using Base::GetAppInfo;
    using Base::Open;

    explicit CREudoraTransBase(CEudoraTransUtil* util);
    ~CREudoraTransBase() override;

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override;
    RRETURNCODE GetNextErrorMessage(CString& text) override;
    RRETURNCODE GetFirstWarningMessage(CString& text) override;
    RRETURNCODE GetNextWarningMessage(CString& text) override;
    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override;
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override;
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override;
    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override;
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override;
    // The bare base has no records: every walk ends at once.
    RRETURNCODE MoveFirst() override { return RRET_END_OF_RECORDS; }
    RRETURNCODE MoveNext() override { return RRET_END_OF_RECORDS; }
    RRETURNCODE GoToRecord(const char*) override { return RRET_NOTHING_DONE; }
    RRETURNCODE AddNewRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE EditRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE UpdateRecord(CString&, CString&) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE DeleteRecord(const char*) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetField(const char*, RFIELDTYPE&, tagRFIELD&) override { return RRET_NOT_SUPPORTED; }
    RRETURNCODE SetField(const char*, RFIELDTYPE, const tagRFIELD*) override { return RRET_NOT_SUPPORTED; }
    // The engine checks records here before it writes them: the checks of
    // IsOkToSetRecord run on the engine's record, and a refusal is the
    // record's, not the run's.
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override;

    // Writes "RecCntFlag" (1: the connection translator writes nothing).
    static void SetBoxFileOpenFlagRegistry(win::DWORD value);

protected:
    virtual RRETURNCODE LoadFields();
    void AddFieldDef(const char* id, win::DWORD number, win::DWORD nameId, win::DWORD attributes,
                     RFIELDTYPE type = RFT_STRING, const char* name = "");
    void FreeFilters();
    // The text of field number `nameId` for messages and the field list.
    CString FieldName(const CREudoraField& field) const;

    CEudoraTransUtil* m_pUtil;
    CREudoraFieldArray m_Fields;
    int m_nFieldCursor = 0;
    tagRTEXTFILTER* m_pTextFilters = nullptr;
    int m_nTextFilters = 0;
    tagRDATEFILTER* m_pDateFilters = nullptr;
    int m_nDateFilters = 0;
    tagRBOOLFILTER* m_pBoolFilters = nullptr;
    int m_nBoolFilters = 0;
};
