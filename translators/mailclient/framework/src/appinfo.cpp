/*
 * Keeps the mail translators' option set in a file and gives a short text of it. Serialize is the
 * one description of the file layout and serves both directions: Save runs it into an archive in
 * memory and writes the bytes out, Load runs it over the bytes read. Load fills a second object
 * and takes it over only once the whole file has parsed.
 */
#include "mailclient/appinfo.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mailclient/winfile.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace {

// A settings file is small; anything larger is no settings file.
constexpr size_t kMaxSettingsFile = 1 << 20;

}  // namespace

// Both branches must name the same members in the same order, since nothing written here labels a
// value. m_bLoaded is left out: it tells the state of the object and is no option.
void CMailAppInfo::Serialize(CArchive& ar) {
    SerializeSettingsDate(ar, m_dtValue);
    m_Fields.Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_bAttach << m_bAttachLimit << m_nAttachKB << m_csFile << m_bSizeLimit << m_bDateLimit << m_nDays
           << m_nSizeKB;
        return;
    }
    ar >> m_bAttach >> m_bAttachLimit >> m_nAttachKB >> m_csFile >> m_bSizeLimit >> m_bDateLimit >> m_nDays >>
        m_nSizeKB;
}

void CMailAppInfo::ResetOptions() {
    m_dtValue = COleDateTime(0.0);
    m_bAttach = 0;
    m_bAttachLimit = 1;
    m_nAttachKB = 5;
    m_csFile.Empty();
    m_bSizeLimit = 1;
    m_bDateLimit = 1;
    m_nDays = 7;
    m_nSizeKB = 32;
}

CString CMailAppInfo::GetSummary() const {
    CString summary, part;
    if (m_bDateLimit) summary.Format("\x8d\xc5\x8b\xdf\x82\xcc%d\x93\xfa\x8a\xd4", static_cast<int>(m_nDays));
    if (m_bSizeLimit) {
        part.Format("\x8d\xc5\x91\xe5: %dKB", static_cast<int>(m_nSizeKB));
        if (!summary.IsEmpty()) summary += ", ";
        summary += part;
    }
    if (m_bAttachLimit && m_bAttach)
        part.Format("\x93Y\x95t: %dKB", static_cast<int>(m_nAttachKB));
    else
        part.Format("\x93Y\x95t: %s", (!m_bAttachLimit && m_bAttach) ? "Yes" : "No");
    if (!summary.IsEmpty()) summary += ", ";
    summary += part;
    return summary;
}

bool CMailAppInfo::Load(const char* path) {
    FILE* file = path ? win::OpenCrtFile(path, "rb") : nullptr;
    if (!file) return false;
    std::vector<win::BYTE> bytes;
    if (!mailclient::ReadWholeFile(file, kMaxSettingsFile, bytes)) return false;
    CArchive ar(bytes);
    CMailAppInfo loaded;
    loaded.Serialize(ar);
    // Bytes left over mean another layout, so such a file is refused even if every member could be
    // read.
    if (ar.Failed() || ar.GetRemaining() != 0) return false;
    loaded.m_bLoaded = m_bLoaded;
    *this = loaded;
    return true;
}

bool CMailAppInfo::Save(const char* path) const {
    if (!path || !*path) return false;
    CArchive ar;
    const_cast<CMailAppInfo*>(this)->Serialize(ar);
    const std::vector<win::BYTE>& bytes = ar.GetData();
    // The new bytes go to a file beside the target and replace it by a move, so a failed write
    // leaves the earlier settings as they were.
    const std::string temp = std::string(path) + ".new";
    win::HANDLE file = win::CreateFile(temp.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
    if (file == win::INVALID_HANDLE_VALUE) return false;
    win::DWORD written = 0;
    const bool ok = win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) != 0;
    win::CloseHandle(file);
    if (ok && win::MoveFileEx(temp.c_str(), path, win::MOVEFILE_REPLACE_EXISTING)) return true;
    win::DeleteFile(temp.c_str());
    return false;
}
