// The per-profile settings of a mail-client translator: its field list and
// the mail transfer options (attachments, size and age limits), kept in a
// settings file of its own in the archive encoding, with the summary text
// that names the profile.
#pragma once

#include "mfc/archive.h"
#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qstdask/fielddef.h"

class CMailAppInfo : public CObject {
public:
    void Serialize(CArchive& ar) override;
    // "<days>, <size>, <attachments>" in the suite's Japanese texts.
    CString GetSummary() const;
    // Back to the construction values (the field list is left alone).
    void ResetOptions();

    // Reads a settings file; false (and nothing changed) for a file that
    // is missing, short, longer than its contents or malformed.
    bool Load(const char* path);
    // Writes beside and renames; false when it cannot be written.
    bool Save(const char* path) const;

    COleDateTime m_dtValue{0.0};
    CRTlvDaskFieldArray m_Fields;
    win::DWORD m_bAttach = 0;
    win::DWORD m_bAttachLimit = 1;
    win::LONG m_nAttachKB = 5;
    CString m_csFile;
    win::DWORD m_bSizeLimit = 1;
    win::DWORD m_bDateLimit = 1;
    win::LONG m_nDays = 7;
    win::LONG m_nSizeKB = 32;
    bool m_bLoaded = false;
};
