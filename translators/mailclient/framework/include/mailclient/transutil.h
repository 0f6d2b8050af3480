// The library-wide object of a mail-client translator library: its folders,
// its language module and the texts it holds, the error and warning queues
// that its translator objects fill and the engine empties, and the names
// of its per-profile settings files.
#pragma once

#include <deque>

#include "mfc/cstring.h"
#include "qslang/language.h"
#include "win/types.h"

struct tagRENVSETTINGS;
struct tagRTRANSINFO;

namespace mailclient {

// Trace lines of the mail-client translators.
template <class... Args>
void Trace(int level, const char* format, Args... args);

}  // namespace mailclient

class CMailTransUtil {
public:
    // stem: the settings-file name stem ("EudoraAppInfo"); languageStem:
    // the language module's ("qslEUD"); listStem: that of the lists of
    // synchronised records ("EudoraSynced").
    CMailTransUtil(const char* settingsStem, const char* languageStem, const char* listStem);
    virtual ~CMailTransUtil();
    CMailTransUtil(const CMailTransUtil&) = delete;
    CMailTransUtil& operator=(const CMailTransUtil&) = delete;

    // Keeps the environment's folders. The data folder of the settings
    // files is the translator settings' folder when given, else the
    // environment's data folder, else the application folder, so that no
    // file name is ever formed from an empty folder.
    void SetEnvironment(const tagRENVSETTINGS* environment, const char* translatorFolder = nullptr);
    // The start that InitTranslator and InitTranslatorEx share: the info
    // word cleared, the queues emptied, the environment kept and the
    // language module of code loaded, with the translator settings'
    // alternative language as the default. False, with the last error text
    // set, when no language module loads.
    bool BeginInit(const tagRENVSETTINGS* environment, const char* translatorFolder, const char* code,
                   tagRTRANSINFO* info, const char* alternative = nullptr);
    // Loads "<folder>\<stem><code>.dll" from the data folder, then the
    // application folder (the language code, then the alternative code, or
    // "EN" without one, then the loader's fallbacks). False when none loads.
    bool LoadLanguage(const char* code, const char* alternative = nullptr);
    void FreeLanguage() { m_language.Free(); }
    bool HasLanguage() const { return m_language.IsLoaded(); }

    // The text of a message id; empty (with a trace) when missing.
    CString GetString(win::UINT id) const;

    // The queues, first in first out.
    void AddError(win::UINT id);
    // The text of id with its placeholders filled (a text whose
    // placeholders do not fit is queued as it is, the arguments after it).
    void AddError(win::UINT id, const char* argument);
    CString FormatString(win::UINT id, std::initializer_list<FormatArg> args) const;
    void AddErrorText(const char* text);
    void AddWarningText(const char* text);
    // 0 with the oldest text; 1 when the queue is empty.
    int PopError(CString& text);
    int PopWarning(CString& text);
    void ClearErrors() { m_errors.clear(); }
    void ClearWarnings() { m_warnings.clear(); }
    void ClearMessages() {
        ClearErrors();
        ClearWarnings();
    }
    size_t ErrorCount() const { return m_errors.size(); }
    size_t WarningCount() const { return m_warnings.size(); }

    // "<data>\<stem>%.4X.cfg" for numbers 1 to 0xFFFE.
    CString FormatAppInfoFileName(win::UINT number) const;
    // The first name whose file does not exist; empty when all are taken.
    CString GetFreeAppInfoFileName() const;
    // Deletes every settings file of the stem in the data folder.
    void DeleteAppInfoFiles() const;

    // "<data>\<list stem>%.8X.ids", the list of the records of the book
    // (a file name) that synchronisations listed or wrote; the number is
    // made from the book's name, whatever its letter case.
    CString SyncedListFileName(const CString& book) const;
    // Deletes every such list in the data folder.
    void DeleteSyncedLists() const;

    // The first queued error, else the last error text, cut to fit a
    // caller's buffer of size bytes with its final zero (the entry point's
    // answer to a failed InitTranslatorEx).
    void CopyFirstError(char* buffer, int size);

    const CString& AppFolder() const { return m_csAppFolder; }
    const CString& DataFolder() const { return m_csDataFolder; }
    const CString& LanguageId() const { return m_csLanguageId; }

private:
    // Deletes the files of the data folder that match pattern.
    void DeleteMatching(const CString& pattern) const;

    CString m_csSettingsStem;
    CString m_csLanguageStem;
    CString m_csListStem;
    CString m_csAppFolder;
    CString m_csDataFolder;
    CString m_csLanguageId;
    CLanguageModule m_language;
    std::deque<CString> m_errors;
    std::deque<CString> m_warnings;
};

#include "qsutil/log.h"

template <class... Args>
void mailclient::Trace(int level, const char* format, Args... args) {
    if (!g_bEnableLog) return;
    if (PFNQSLOG log = g_pfnLog.load()) log(level, format, args...);
}
