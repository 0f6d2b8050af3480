// Field definitions of the translators: which engine field a translator
// offers, the device field that holds it, its name, type and flags; an
// array of them looked up by field id; and the per-application settings
// object that keeps the array in an archive. The mail-client translators
// use the same classes under their own names (aliases at the end).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "mfc/archive.h"
#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qsutil/fields.h"

class CRTlvDaskField : public CObject {
public:
    CRTlvDaskField() = default;
    CRTlvDaskField(const CRTlvDaskField&) = default;
    CRTlvDaskField& operator=(const CRTlvDaskField&) = default;

    void Set(const char* id, win::DWORD deviceFieldId, win::DWORD nameStringId, const char* name, RFIELDTYPE type,
             win::DWORD attributes, bool special);
    void Serialize(CArchive& ar) override;

    CString m_csId;
    win::DWORD m_dwDeviceFieldId = 0;
    win::DWORD m_dwNameStringId = 0;
    CString m_csName;
    RFIELDTYPE m_Type = RFT_STRING;
    win::DWORD m_dwAttributes = 0;
    bool m_bSpecial = false;
};

class CRTlvDaskFieldArray : public CObject {
public:
    // Appends a copy; the id's index entry moves to the new position.
    int Add(const CRTlvDaskField& field);
    // The position of the id (case-sensitive), or -1.
    int Find(const char* id) const;
    CRTlvDaskField GetAt(int position) const { return m_Fields.at(static_cast<size_t>(position)); }
    const CRTlvDaskField& operator[](int position) const { return m_Fields.at(static_cast<size_t>(position)); }
    void RemoveAll();
    int GetSize() const { return static_cast<int>(m_Fields.size()); }
    // Loading fails (the archive's flag set, the array left empty) when the
    // archive is short or its count exceeds what its bytes can hold.
    void Serialize(CArchive& ar) override;

private:
    std::vector<CRTlvDaskField> m_Fields;
    std::unordered_map<std::string, int> m_Index;
};

// The date at the head of a translator's settings file, in the archive:
// its status word, then the date. A status the date does not know (a
// damaged file) reads as invalid.
void SerializeSettingsDate(CArchive& ar, COleDateTime& date);

class CTlvDaskAppInfo : public CObject {
public:
    void Serialize(CArchive& ar) override;

    COleDateTime m_Date{0.0};
    CRTlvDaskFieldArray m_Fields;
    win::DWORD m_dwReserved = 0;
};

// The mail-client translators' names for the same classes.
using CREudoraField = CRTlvDaskField;
using CREudoraFieldArray = CRTlvDaskFieldArray;
using CROEField = CRTlvDaskField;
using CROEFieldArray = CRTlvDaskFieldArray;
