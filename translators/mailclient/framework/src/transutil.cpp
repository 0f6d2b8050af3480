/*
 * Gives the mail translators their folders, language texts, message queues and the names of their
 * settings and synchronised-list files. BeginInit clears the messages, fixes the folders and then
 * loads the language from them, an order the loading depends on. Errors and warnings wait in two
 * separate queues and are popped oldest first. File names are built from the stems given to the
 * constructor, and the deleting methods find the files by patterns of the same shape.
 */
#include "mailclient/transutil.h"

#include <algorithm>
#include <cstring>

#include "qssync/translator.h"
#include "qssync/types.h"
#include "qsutil/lasterror.h"
#include "win/files.h"

namespace {

// An empty folder is caught first, because the test of the last character needs at least one.
CString JoinPath(const CString& folder, const CString& name) {
    if (folder.IsEmpty()) return name;
    CString path = folder;
    if (path[path.GetLength() - 1] != '\\' && path[path.GetLength() - 1] != '/') path += '\\';
    path += name;
    return path;
}

bool Exists(const CString& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

}  // namespace

CMailTransUtil::CMailTransUtil(const char* settingsStem, const char* languageStem, const char* listStem)
    : m_csSettingsStem(settingsStem), m_csLanguageStem(languageStem), m_csListStem(listStem) {}

CMailTransUtil::~CMailTransUtil() = default;

bool CMailTransUtil::BeginInit(const tagRENVSETTINGS* environment, const char* translatorFolder, const char* code,
                               tagRTRANSINFO* info, const char* alternative) {
    if (info) info->dwInfo = 0;
    ClearMessages();
    SetEnvironment(environment, translatorFolder);
    if (LoadLanguage(code, alternative)) return true;
    SetLastQuenErrorString("Unable to locate any resource DLL.");
    return false;
}

// The data folder becomes the first of translatorFolder, dataPath and appPath that is not empty;
// it stays empty only when none is given.
void CMailTransUtil::SetEnvironment(const tagRENVSETTINGS* environment, const char* translatorFolder) {
    m_csAppFolder = environment && environment->appPath ? environment->appPath : "";
    m_csDataFolder = translatorFolder ? translatorFolder : "";
    if (m_csDataFolder.IsEmpty() && environment && environment->dataPath) m_csDataFolder = environment->dataPath;
    if (m_csDataFolder.IsEmpty()) m_csDataFolder = m_csAppFolder;
}

bool CMailTransUtil::LoadLanguage(const char* code, const char* alternative) {
    const char* requested = code && *code ? code : "EN";
    const char* fallback = alternative && *alternative ? alternative : "EN";
    for (const CString& folder : {m_csDataFolder, m_csAppFolder}) {
        if (folder.IsEmpty()) continue;
        if (m_language.Load(m_csLanguageStem, folder, requested, fallback, false)) {
            m_csLanguageId = m_language.CurrentCode();
            return true;
        }
    }
    mailclient::Trace(1, "ERROR: Language bundle load failed Base=%s, Path=%s, LangId=%s\n",
                      m_csLanguageStem.GetString(), m_csAppFolder.GetString(), requested);
    return false;
}

CString CMailTransUtil::GetString(win::UINT id) const {
    CString text;
    if (!m_language.LoadString(id, text))
        mailclient::Trace(1, "WARNING: String for ID %ld not found.(CMailTransUtil::GetString)",
                          static_cast<long>(id));
    return text;
}

CString CMailTransUtil::FormatString(win::UINT id, std::initializer_list<FormatArg> args) const {
    return FormatText(GetString(id), args);
}

void CMailTransUtil::AddError(win::UINT id) { AddErrorText(GetString(id)); }

void CMailTransUtil::AddError(win::UINT id, const char* argument) {
    AddErrorText(FormatString(id, {argument ? argument : ""}));
}

void CMailTransUtil::AddErrorText(const char* text) { m_errors.emplace_back(text ? text : ""); }

void CMailTransUtil::AddWarningText(const char* text) { m_warnings.emplace_back(text ? text : ""); }

// Returns 0 with the oldest message, or 1 with text untouched when the queue is empty.
int CMailTransUtil::PopError(CString& text) {
    if (m_errors.empty()) return 1;
    text = m_errors.front();
    m_errors.pop_front();
    return 0;
}

int CMailTransUtil::PopWarning(CString& text) {
    if (m_warnings.empty()) return 1;
    text = m_warnings.front();
    m_warnings.pop_front();
    return 0;
}

CString CMailTransUtil::FormatAppInfoFileName(win::UINT number) const {
    CString name;
    // The number takes at least four upper-case hex digits, so 26 gives the stem and 001A.cfg. The
    // four question marks in DeleteAppInfoFiles rely on this width.
    name.Format("%s%.4X.cfg", m_csSettingsStem.GetString(), number);
    return JoinPath(m_csDataFolder, name);
}

// Returns the lowest number without a file, so gaps are reused: with 0001 and 0003 present it
// gives 0002. The file is not created, so a second call before it is saved returns the same name.
// The result is empty when all 65534 numbers are taken.
CString CMailTransUtil::GetFreeAppInfoFileName() const {
    for (win::UINT number = 1; number <= 0xFFFE; ++number) {
        CString path = FormatAppInfoFileName(number);
        if (!Exists(path)) return path;
    }
    return CString();
}

// Every matching name goes, not only those before the first gap: files left
// behind by a deleted profile would otherwise outlive the library.
void CMailTransUtil::DeleteAppInfoFiles() const { DeleteMatching(m_csSettingsStem + "????.cfg"); }

// Book names that differ only in case share one list, as they are upper-cased before hashing. Two
// different books can still hash to the same name, which is why CSyncedRecords::Begin compares the
// book's name in the file.
CString CMailTransUtil::SyncedListFileName(const CString& book) const {
    CString key = book;
    key.MakeUpper();
    uint32_t hash = 2166136261u;
    for (int i = 0; i < key.GetLength(); ++i) hash = (hash ^ static_cast<uint8_t>(key[i])) * 16777619u;
    CString name;
    name.Format("%s%.8X.ids", m_csListStem.GetString(), static_cast<unsigned>(hash));
    return JoinPath(m_csDataFolder, name);
}

void CMailTransUtil::DeleteSyncedLists() const { DeleteMatching(m_csListStem + "????????.ids"); }

void CMailTransUtil::DeleteMatching(const CString& pattern) const {
    win::WIN32_FIND_DATA found{};
    win::HANDLE find = win::FindFirstFile(JoinPath(m_csDataFolder, pattern), &found);
    if (find == win::INVALID_HANDLE_VALUE) return;
    do {
        // cFileName holds no folder, so it is joined to the data folder again; a directory that
        // matches is left alone.
        if (!(found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY))
            win::DeleteFile(JoinPath(m_csDataFolder, found.cFileName));
    } while (win::FindNextFile(find, &found));
    win::FindClose(find);
}

void CMailTransUtil::CopyFirstError(char* buffer, int size) {
    CString text;
    // The queue is empty when the language module failed: the last error
    // text says why.
    if (PopError(text) != 0) GetLastQuenErrorString(text);
    if (!buffer || size <= 0) return;
    // One byte is kept for the closing zero: a size of 5 turns Failed into Fail.
    const size_t n = std::min(static_cast<size_t>(size - 1), static_cast<size_t>(text.GetLength()));
    std::memcpy(buffer, text.GetString(), n);
    buffer[n] = 0;
}
