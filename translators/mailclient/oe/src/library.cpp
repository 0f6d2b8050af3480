/*
 * Finds the mail program through the registry and guards the default mail account while mails are
 * stored under other senders' addresses. The account's key, address and display name are first
 * written to Login.dat, and only then is the registry changed. While that file exists it counts as
 * the one record of the account's own values, so it is not overwritten, and it is deleted only
 * after both values are back in the registry. The account key in memory is shared by saving,
 * restoring and changing the address.
 */
#include "library.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "mfc/archive.h"
#include "plat/paths.h"
#include "qsutil/registry.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace {

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe";
constexpr char kMailtoKey[] = "SOFTWARE\\Classes\\mailto\\shell\\open\\command";
constexpr char kAccountManager[] = "SOFTWARE\\Microsoft\\Internet Account Manager";
constexpr char kAddressValue[] = "SMTP Email Address";
constexpr char kNameValue[] = "SMTP Display Name";
constexpr size_t kMaxLoginFile = 64 * 1024;

// Whether key names one account of the account manager: a plain name
// under its "Accounts" key, and nothing else of the registry.
bool IsAccountKey(const CString& key) {
    const CString accounts = CString(kAccountManager) + "\\Accounts\\";
    const int n = accounts.GetLength();
    // The length test refuses the bare "Accounts\" prefix. With "...\Accounts\00000001" the prefix
    // matches in any letter case and "00000001" is the part tested as a plain name.
    return key.GetLength() > n && key.Left(n).CompareNoCase(accounts) == 0 &&
           plat::IsPlainName(key.Mid(n).GetString());
}

bool Exists(const char* path) { return path && *path && win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

bool ReadWhole(const char* path, std::vector<win::BYTE>& bytes) {
    FILE* file = win::OpenCrtFile(path, "rb");
    if (!file) return false;
    win::BYTE buffer[4096];
    size_t n = 0;
    // Reading stops with the first block that passes the limit, so an oversized file costs at most
    // one buffer more. Exactly 65536 bytes are accepted; 65537 make the result false.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= kMaxLoginFile)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes.size() <= kMaxLoginFile;
}

// Writes the archive's bytes as the file, for the user alone.
bool WriteUserFile(const char* path, const CArchive& ar) {
    const std::vector<win::BYTE>& bytes = ar.GetData();
    win::HANDLE file = win::CreateFile(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
    if (file == win::INVALID_HANDLE_VALUE) return false;
    win::DWORD written = 0;
    // A short write counts as a failure, which makes SaveLoginInfo leave the account unchanged.
    const bool ok = win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    win::CloseHandle(file);
    ::chmod(plat::HostPath(path).c_str(), 0600);
    return ok;
}

}  // namespace

COETransUtil::COETransUtil()
    : CMailTransUtil("OEAppInfo", "qslOE", "OESynced"), m_Mapi("MAPI32.DLL", MapiFlavour::Standard) {}

COETransUtil::~COETransUtil() {
    m_Mapi.LogOff();
    m_Mapi.FreeMapi();
}

COETransUtil& OEUtil() {
    // Built at the first call and kept until the program ends, so every entry point and translator
    // object works on the same session, message queue and account key.
    static COETransUtil util;
    return util;
}

CString COETransUtil::LoginFile() const { return DataFolder() + "\\Login.dat"; }
CString COETransUtil::RecordIdFile() const { return DataFolder() + "\\Recid.id"; }

int COETransUtil::FindOEProgram(CString& path) {
    CString value;
    if (ReadStrFromRegistry(kAppPathsKey, nullptr, value, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS) {
        mailclient::Trace(1, "Cannot find key= %s", kAppPathsKey);
        return 0;
    }
    char expanded[win::MAX_PATH + 1] = {};
    const win::DWORD need = win::ExpandEnvironmentStrings(value, expanded, sizeof expanded);
    // The returned size includes the terminating null and is 0 on failure. If the expansion fails
    // or does not fit, the registry text is used unexpanded.
    path = need && need <= sizeof expanded ? CString(expanded) : value;
    return Exists(path) ? 1 : 0;
}

int COETransUtil::CheckOEProperty() {
    CString program;
    if (!FindOEProgram(program)) {
        mailclient::Trace(1, "IsPimInstalled Fail");
        return 1;
    }
    CString command;
    CString expected;
    // The doubled percent sign gives a plain one, so the text compared is "<program>" /mailurl:%1.
    // The whole command must match apart from letter case; one more switch already gives 2.
    expected.Format("\"%s\" /mailurl:%%1", program.GetString());
    if (ReadStrFromRegistry(kMailtoKey, nullptr, command, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS &&
        expected.CompareNoCase(command) == 0)
        return 0;
    mailclient::Trace(1, "Key Fail[%s)", command.GetString());
    return 2;
}

int COETransUtil::SaveLoginInfo() {
    // An existing file holds values kept earlier. Reading the registry again could save an address
    // that was already replaced as if it were the account's own.
    if (Exists(LoginFile())) return RestoreLoginInfo(false);
    CString account;
    if (ReadStrFromRegistry(kAccountManager, "Default Mail Account", account, win::MAX_PATH, win::HKEY_CURRENT_USER) !=
        RRET_SUCCESS)
        return 0;
    const CString key = CString(kAccountManager) + "\\Accounts\\" + account;
    CString address, name;
    if (ReadStrFromRegistry(key, kAddressValue, address, win::MAX_PATH, win::HKEY_CURRENT_USER) != RRET_SUCCESS)
        return 0;
    // A missing display name is no failure: name stays empty and is kept that way. A missing
    // address ends the save above.
    ReadStrFromRegistry(key, kNameValue, name, win::MAX_PATH, win::HKEY_CURRENT_USER);
    // The account is changed only once its values are safe on disk.
    CArchive ar;
    ar << key << address << name;
    if (!WriteUserFile(LoginFile(), ar)) {
        mailclient::Trace(1, "Unable to store Login Information in file %s\n", LoginFile().GetString());
        return 0;
    }
    m_csAccountKey = key;
    StoreStrInRegistry(key, kNameValue, "", win::HKEY_CURRENT_USER);
    mailclient::Trace(5, "%s  %s", name.GetString(), address.GetString());
    return 1;
}

int COETransUtil::RestoreLoginInfo(bool restore) {
    const CString file = LoginFile();
    if (!Exists(file)) return 0;
    std::vector<win::BYTE> bytes;
    CString key, address, name;
    bool ok = ReadWhole(file, bytes);
    if (ok) {
        CArchive ar(bytes);
        ar >> key >> address >> name;
        // The file names the key it is written back under: only an account's.
        ok = !ar.Failed() && ar.GetRemaining() == 0 && IsAccountKey(key);
    }
    if (!ok) {
        // The file is kept: it may be the only copy of the account's values.
        mailclient::Trace(1, "Unable to Read Login Information from file %s\n", file.GetString());
        return 0;
    }
    // The key is remembered even when nothing is restored. SetAccountAddress relies on this when
    // Login.dat was left by an earlier run.
    m_csAccountKey = key;
    if (!restore) return 1;
    // If either value cannot be written the file stays, so a later call can try again.
    const bool written = StoreStrInRegistry(key, kAddressValue, address, win::HKEY_CURRENT_USER) == RRET_SUCCESS &&
                         StoreStrInRegistry(key, kNameValue, name, win::HKEY_CURRENT_USER) == RRET_SUCCESS;
    if (!written) return 0;
    win::DeleteFile(file);
    return 1;
}

bool COETransUtil::SetAccountAddress(const char* address) {
    if (!address) return false;
    size_t n = 0;
    for (const char* p = address; *p; ++p, ++n)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F || n >= win::MAX_PATH) return false;
    if (!Exists(LoginFile()) && !SaveLoginInfo()) return false;
    if (m_csAccountKey.IsEmpty() && !RestoreLoginInfo(false)) return false;
    return StoreStrInRegistry(m_csAccountKey, kAddressValue, address, win::HKEY_CURRENT_USER) == RRET_SUCCESS;
}
