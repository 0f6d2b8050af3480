/*
 * Locates Eudora through the machine registry and turns Simple MAPI result codes into message ids.
 * FindEudoraProgram comes first: it stores the Eudora folder and yields the program path from
 * which FindNickNameFile derives the nickname file and CheckEudoraProperty the expected mailto
 * command. The results stay in the one object that EudoraUtil creates on its first call.
 */
#include "library.h"

#include <cstring>

#include "qsutil/fields.h"
#include "qsutil/registry.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/registry.h"

namespace {

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\windows\\CurrentVersion\\App Paths\\Eudora.exe";
constexpr char kMailtoKey[] = "SOFTWARE\\Classes\\mailto\\shell\\open\\command";

bool Exists(const char* path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

}  // namespace

CEudoraTransUtil::CEudoraTransUtil()
    : CMailTransUtil("EudoraAppInfo", "qslEUD", "EudoraSynced"), m_Mapi("EUMAPI32.DLL", MapiFlavour::Eudora) {}

CEudoraTransUtil::~CEudoraTransUtil() {
    m_Mapi.LogOff();
    m_Mapi.FreeMapi();
}

CEudoraTransUtil& EudoraUtil() {
    static CEudoraTransUtil util;
    return util;
}

int CEudoraTransUtil::FindEudoraProgram(CString& program) {
    CString folder;
    // Both values must be readable, or the stored folder keeps its old content. Once they are, the
    // folder is stored even if the program file turns out to be missing.
    if (ReadStrFromRegistry(kAppPathsKey, "path", folder, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS ||
        ReadStrFromRegistry(kAppPathsKey, nullptr, program, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS)
        return 0;
    m_csEudoraFolder = folder;
    mailclient::Trace(5, "Eudora Path = %s\n", folder.GetString());
    mailclient::Trace(5, "The Full Eudora Application path = [%s] \n", program.GetString());
    return Exists(program) ? 1 : 0;
}

void CEudoraTransUtil::FindNickNameFile(const CString& program) {
    const int slash = program.ReverseFind('\\');
    const CString folder = slash >= 0 ? program.Left(slash + 1) : CString();
    const CString pattern = folder + "NickName\\*.txt";
    win::WIN32_FIND_DATA found{};
    win::HANDLE find = win::FindFirstFile(pattern, &found);
    if (find != win::INVALID_HANDLE_VALUE) {
        win::FindClose(find);
        // Dropping the 5 characters of "*.txt" leaves the folder: "C:\Eudora\NickName\*.txt"
        // becomes "C:\Eudora\NickName\" plus the found name. GetShortPathName only tests the path
        // here; the long form is kept.
        const CString path = pattern.Left(pattern.GetLength() - 5) + found.cFileName;
        char shortPath[win::MAX_PATH];
        m_csNickNameFile = win::GetShortPathName(path, shortPath, sizeof shortPath) ? path : CString();
        return;
    }
    m_csNickNameFile = folder + "nndbase.txt";
}

int CEudoraTransUtil::CheckEudoraProperty() {
    CString program;
    if (!FindEudoraProgram(program)) return 1;
    CString command;
    if (ReadStrFromRegistry(kMailtoKey, nullptr, command, win::MAX_PATH, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS) {
        char shortPath[win::MAX_PATH];
        if (win::GetShortPathName(program, shortPath, sizeof shortPath)) {
            // The registered command must equal the short program path plus " /M %1", ignoring
            // case. An unreadable key or a failed short path also ends in 2.
            const CString expected = CString(shortPath) + " /M %1";
            if (expected.CompareNoCase(command) == 0) return 0;
        }
    }
    return 2;
}

win::UINT CEudoraTransUtil::MapiMessageId(win::ULONG code) {
    // Code 7 is left out of the shift and gives 40, not 22; code 25 reaches 40 by the sum itself.
    if ((code >= 1 && code <= 6) || (code >= 8 && code <= 25)) return static_cast<win::UINT>(code + 15);
    return kMsgMapiOther;
}

void CEudoraTransUtil::AddMapiError(win::ULONG code) {
    mailclient::Trace(1, "Simple MAPI result %lu\n", static_cast<unsigned long>(code));
    AddError(MapiMessageId(code));
}
