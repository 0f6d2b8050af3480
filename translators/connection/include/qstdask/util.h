// The connection translator's library-wide object: the language module,
// the folders and callbacks handed over by the sync server, the queues of
// error and warning texts, and the one device access object over which
// every translator reaches the device. One static instance, handed to the
// server as the translator context.
#pragma once

#include <deque>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qssync/translator.h"
#include "qslang/language.h"
#include "qstdask/link.h"

// Language module message ids.
namespace tlvmsg {
constexpr win::UINT NO_NAME = 100, NO_TEXT = 101, PRODUCT = 129, CONTACTS = 130, SCHEDULE = 131, TODO = 132,
                    MAIL = 133, UNKNOWN_FIELD = 501, BAD_FIELD_TYPE = 503, NO_START = 504, START_NOT_KEPT = 505,
                    END_NOT_KEPT = 506, END_BEFORE_START = 507, END_TIME_ALONE = 508, END_TIME_BEFORE_START = 509,
                    TODO_START_NOT_KEPT = 513, DUE_NOT_KEPT = 514, COMPLETION_NOT_KEPT = 515,
                    COMPLETION_NOT_DONE = 516,
                    CONTRACT_KEPT = 523, NOT_CONTRACTED = 524, OTHER_PC = 525, NOT_NOW = 527, DATABASE_ERROR = 530,
                    WAITING = 553, CONNECT_DEVICE = 556, LINK_MEMORY = 573, LINK_FAILED = 575,
                    PASSWORD = 574, NOT_CONNECTED = 576, CANCELLED = 577, PORT = 578, EXPLORER = 579,
                    NO_MAIL_TEXT = 589, STATE_FILE_UNREADABLE = 590, SYNCHRONISE_IN_FULL = 591,
                    BIRTHDAY_NOT_KEPT = 592, PHOTO_NOT_CARRIED = 593,
                    NO_DEVICE_FORM = 594, READING_NOT_KEPT = 595, MAIL_DATE_NOT_KEPT = 596,
                    DEVICE_FULL = 597, NOT_STORED = 598;
}

// Procedures the server hands in settings words 4 to 6.
using PFNTLVSTATUSACTIVE = int (*)();
using PFNTLVABORTED = int (*)();
using PFNTLVUPDATESTATUS = RRETURNCODE (*)(const char*, const char*, const char*, tagRPROGRESSINFO*);

// How long a connection is waited for while the status dialog shows.
constexpr uint64_t kConnectionWaitMs = 120000;

class CTlvDaskTransUtil {
public:
    CTlvDaskTransUtil();
    ~CTlvDaskTransUtil();
    CTlvDaskTransUtil(const CTlvDaskTransUtil&) = delete;
    CTlvDaskTransUtil& operator=(const CTlvDaskTransUtil&) = delete;

    static CTlvDaskTransUtil& Instance();

    // Steps of InitTranslatorEx; false when no language module loads.
    bool Init(const tagRENVSETTINGS* environment, const tagRTRANSSETTINGS* settings, const char* languageId);
    void SetTranslatorFolder(const char* folder);

    CString GetString(win::UINT id) const;
    int PopErrorMessage(CString& text);
    int PopWarningMessage(CString& text);
    void AddError(win::UINT id) { AddErrorText(GetString(id)); }
    void AddErrorText(const char* text) { m_Errors.push_back(text); }
    void AddWarning(win::UINT id) { AddWarningText(GetString(id)); }
    void AddWarningText(const char* text) { m_Warnings.push_back(text); }
    void ClearErrors() { m_Errors.clear(); }
    void ClearWarnings() { m_Warnings.clear(); }
    void ClearMessages() {
        ClearErrors();
        ClearWarnings();
    }
    // Queues the message of a device, link or server error number.
    void AddVorlenRecAppError(win::DWORD error);
    // 0 when the device is connected and unlocked; 2 with messages queued.
    RRETURNCODE CheckVorlenConnection();
    win::DWORD StartAndInitializeCommunication();
    void SetSyncModeFlag(win::DWORD flag) { m_Link.L_SetSyncModeFlag(flag); }
    static int IsValidDate(const COleDateTime& date);
    int GetCfgFileName(CString& name, int n) const;
    int DeleteCfgFiles() const;

    CVorlenLink& Link() { return m_Link; }
    const CString& TranslatorFolder() const { return m_csTransFolder; }
    const CString& AppFolder() const { return m_csAppFolder; }
    const CString& DataFolder() const { return m_csDataFolder; }
    PFNTLVSTATUSACTIVE StatusActiveProc() const { return reinterpret_cast<PFNTLVSTATUSACTIVE>(m_Callbacks[0]); }
    PFNTLVABORTED AbortedProc() const { return reinterpret_cast<PFNTLVABORTED>(m_Callbacks[1]); }
    PFNTLVUPDATESTATUS UpdateStatusProc() const { return reinterpret_cast<PFNTLVUPDATESTATUS>(m_Callbacks[2]); }

private:
    win::DWORD Unlock();

    CLanguageModule m_Language;
    CString m_csLanguage, m_csDefaultLanguage;
    CString m_csAppFolder, m_csDataFolder;
    CString m_csTransFolder, m_csTransKey;
    std::deque<CString> m_Errors, m_Warnings;
    uintptr_t m_Callbacks[9] = {};
    CVorlenLink m_Link;
};

// The translator object of an application type (1 contacts, 2 schedule,
// 3 to-do, 20 mail); null for any other type and when memory runs out.
CRTranslator* CreateTlvDaskTranslator(uint32_t appType);

// Exports of the library besides those of the translator interface.
QS_TRANSLATOR_ENTRY RRETURNCODE TranslatorSettings();
QS_TRANSLATOR_ENTRY RRETURNCODE EnumerateAppInfo();
QS_TRANSLATOR_ENTRY int Diagnose();
QS_TRANSLATOR_ENTRY void CheckSyncCondition(int condition);
QS_TRANSLATOR_ENTRY RRETURNCODE GetMachineInfo(void* reserved, char* machineId, char* modelName, int machineIdSize,
                                               int modelNameSize, char* errorText, int errorTextSize);
