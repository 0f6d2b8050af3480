// Prints and byte copies of records in link form, for a database's object
// (recapp*.cpp). A print is a digest that tells one record's content from
// another's; a copy is a record's bytes, read back as the record it was.
// The sending time of an outgoing mail (database 15) is never part of a
// print: the link library stamps a mail that has none at each reading.
#pragma once

#include <string_view>
#include <vector>

#include "qstdask/statefile.h"
#include "stethix/records.h"

namespace qstdask::detail {

// The position of the named field in the database's field list; the field
// count when it has none.
win::DWORD SlotNamed(const _tagS_TXCDBINFO& fields, std::string_view name);

// The print of a record in link form: a digest of its fields, each its
// length and its bytes.
CVorlenSyncStateFile::Print PrintOfLink(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names);

// The fields of a record in link form that hold something, by position.
std::vector<win::DWORD> GivenFields(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names);

// The print of the given fields of a record in link form, alike for a
// record as it is written and as the device gives it back.
CVorlenSyncStateFile::Print ContentPrintOfLink(const _tagTXCDBREC& link, const std::vector<win::DWORD>& given);

// A record in link form as bytes: its field count, then per field its
// length and, when it is given, its bytes.
std::vector<win::BYTE> RecordBytes(const _tagTXCDBREC& link);

// A record in link form read back from RecordBytes; the record points into
// the object.
class LinkRecord {
public:
    // False when the bytes are not one whole record.
    bool Read(const std::vector<win::BYTE>& bytes, win::DWORD id);
    const _tagTXCDBREC& Get() const { return m_Record; }

private:
    std::vector<_tagTXCDBFIELD> m_Slots;
    std::vector<std::vector<win::BYTE>> m_Data;
    _tagTXCDBREC m_Record{};
};

}  // namespace qstdask::detail
