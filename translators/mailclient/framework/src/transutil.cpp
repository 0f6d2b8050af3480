#include "mailclient/transutil.h"

#include "qssync/types.h"
#include "win/files.h"
#include "win/module.h"
#include "win/resources.h"

namespace {

CString JoinPath(const CString& folder, const CString& name) {
    if (folder.IsEmpty()) return name;
    CString path = folder;
    if (path[path.GetLength() - 1] != '\\' && path[path.GetLength() - 1] != '/') path += '\\';
    path += name;
    return path;
}

bool Exists(const CString& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

}  // namespace

CMailTransUtil::CMailTransUtil(const char* settingsStem, const char* languageStem)
    : m_csSettingsStem(settingsStem), m_csLanguageStem(languageStem) {}

CMailTransUtil::~CMailTransUtil() { FreeLanguage(); }

void CMailTransUtil::SetEnvironment(const tagRENVSETTINGS* environment, const char* translatorFolder) {
    m_csAppFolder = environment && environment->appPath ? environment->appPath : "";
    m_csDataFolder = translatorFolder ? translatorFolder : "";
    if (m_csDataFolder.IsEmpty() && environment && environment->dataPath) m_csDataFolder = environment->dataPath;
    if (m_csDataFolder.IsEmpty()) m_csDataFolder = m_csAppFolder;
}

bool CMailTransUtil::LoadLanguage(const char* code) {
    FreeLanguage();
    const CString requested = code && *code ? code : "EN";
    for (const CString& folder : {m_csDataFolder, m_csAppFolder}) {
        for (const CString& language : {requested, CString("EN")}) {
            // A language code names a file in the folder, never another folder.
            if (language.Find('\\') >= 0 || language.Find('/') >= 0 || language.Find("..") >= 0) continue;
            const CString path = JoinPath(folder, m_csLanguageStem + language + ".dll");
            if (folder.IsEmpty()) continue;
            if ((m_hLanguage = win::LoadLibrary(path)) != nullptr) {
                m_csLanguageId = language;
                return true;
            }
        }
    }
    mailclient::Trace(1, "ERROR: Language bundle load failed Base=%s, Path=%s, LangId=%s\n",
                      m_csLanguageStem.GetString(), m_csAppFolder.GetString(), requested.GetString());
    return false;
}

void CMailTransUtil::FreeLanguage() {
    if (m_hLanguage) win::FreeLibrary(m_hLanguage);
    m_hLanguage = nullptr;
}

CString CMailTransUtil::GetString(win::UINT id) const {
    char text[1024] = {};
    if (!m_hLanguage || win::LoadString(m_hLanguage, id, text, sizeof text) <= 0) {
        mailclient::Trace(1, "WARNING: String for ID %ld not found.(CEudoraTransUtil::GetString)",
                          static_cast<long>(id));
        return CString();
    }
    return CString(text);
}

void CMailTransUtil::AddError(win::UINT id) { AddErrorText(GetString(id)); }

void CMailTransUtil::AddError(win::UINT id, const char* argument) {
    CString text;
    text.Format(GetString(id), argument ? argument : "");
    AddErrorText(text);
}

void CMailTransUtil::AddErrorText(const char* text) { m_errors.emplace_back(text ? text : ""); }

void CMailTransUtil::AddWarningText(const char* text) { m_warnings.emplace_back(text ? text : ""); }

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
    name.Format("%s%.4X.cfg", m_csSettingsStem.GetString(), number);
    return JoinPath(m_csDataFolder, name);
}

CString CMailTransUtil::GetFreeAppInfoFileName() const {
    for (win::UINT number = 1; number <= 0xFFFE; ++number) {
        CString path = FormatAppInfoFileName(number);
        if (!Exists(path)) return path;
    }
    return CString();
}

// Every matching name goes, not only those before the first gap: files left
// behind by a deleted profile would otherwise outlive the library.
void CMailTransUtil::DeleteAppInfoFiles() const {
    win::WIN32_FIND_DATA found{};
    const CString pattern = JoinPath(m_csDataFolder, m_csSettingsStem + "????.cfg");
    win::HANDLE find = win::FindFirstFile(pattern, &found);
    if (find == win::INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY))
            win::DeleteFile(JoinPath(m_csDataFolder, found.cFileName));
    } while (win::FindNextFile(find, &found));
    win::FindClose(find);
}
