/*
 * Keeps a list of field definitions with an index by id, and moves that list and a settings date
 * through a CArchive. Storing and loading share one Serialize method per type, so the write order
 * is the archive format and the read order has to match it. Loading passes each field through Add,
 * which rebuilds the index, because the index itself is not stored.
 */
#include "qstdask/fielddef.h"

namespace {

// The smallest archive form of one field: two empty texts and five numbers.
constexpr size_t kSmallestField = 2 + 5 * 4;

}  // namespace

void CRTlvDaskField::Set(const char* id, win::DWORD deviceFieldId, win::DWORD nameStringId, const char* name,
                         RFIELDTYPE type, win::DWORD attributes, bool special) {
    m_csId = id;
    m_dwDeviceFieldId = deviceFieldId;
    m_dwNameStringId = nameStringId;
    m_csName = name;
    m_Type = type;
    m_dwAttributes = attributes;
    m_bSpecial = special;
}

void CRTlvDaskField::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // Type and flag go out as 32-bit numbers, which makes up the five numbers that
        // kSmallestField counts.
        ar << m_csId << m_dwDeviceFieldId << m_dwNameStringId << m_csName << static_cast<win::DWORD>(m_Type)
           << m_dwAttributes << static_cast<win::DWORD>(m_bSpecial ? 1 : 0);
        return;
    }
    win::DWORD type = 0, special = 0;
    ar >> m_csId >> m_dwDeviceFieldId >> m_dwNameStringId >> m_csName >> type >> m_dwAttributes >> special;
    m_Type = static_cast<RFIELDTYPE>(type);
    m_bSpecial = special != 0;
}

int CRTlvDaskFieldArray::Add(const CRTlvDaskField& field) {
    m_Fields.push_back(field);
    const int position = GetSize() - 1;
    // A repeated id keeps both fields in m_Fields, but the index then points to the later one, so
    // Find returns that position.
    m_Index[std::string(static_cast<const char*>(field.m_csId))] = position;
    return position;
}

int CRTlvDaskFieldArray::Find(const char* id) const {
    if (!id) return -1;
    const auto it = m_Index.find(id);
    return it == m_Index.end() ? -1 : it->second;
}

void CRTlvDaskFieldArray::RemoveAll() {
    m_Fields.clear();
    m_Fields.shrink_to_fit();
    m_Index.clear();
}

void CRTlvDaskFieldArray::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<win::DWORD>(m_Fields.size());
        for (CRTlvDaskField& field : m_Fields) field.Serialize(ar);
        return;
    }
    RemoveAll();
    win::DWORD count = 0;
    ar >> count;
    // The count is checked against the bytes left before the loop relies on it: with 100 bytes
    // remaining, 100 / 22 allows 4 fields, and a count of 5 is refused.
    if (ar.Failed() || count > ar.GetRemaining() / kSmallestField) {
        // Mark the archive failed: read past its end.
        win::BYTE rest = 0;
        while (!ar.Failed()) ar >> rest;
        return;
    }
    for (win::DWORD i = 0; i < count; ++i) {
        CRTlvDaskField field;
        field.Serialize(ar);
        if (ar.Failed()) {
            RemoveAll();
            return;
        }
        Add(field);
    }
}

void SerializeSettingsDate(CArchive& ar, COleDateTime& date) {
    if (ar.IsStoring()) {
        ar << static_cast<win::DWORD>(date.GetStatus()) << date.m_dt;
        return;
    }
    win::DWORD status = 0;
    double value = 0;
    ar >> status >> value;
    // The status is set after the value so that the stored status is the one that stands; a number
    // above null becomes invalid.
    date = value;
    date.SetStatus(status <= COleDateTime::null ? static_cast<COleDateTime::DateTimeStatus>(status)
                                                : COleDateTime::invalid);
}

void CTlvDaskAppInfo::Serialize(CArchive& ar) {
    SerializeSettingsDate(ar, m_Date);
    m_Fields.Serialize(ar);
}
