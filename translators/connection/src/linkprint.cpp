// Prints and byte copies of records in link form: what a database's
// object notes of a record in its state file to know it again.
#include "linkprint.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace qstdask::detail {

namespace {

// A digest of words and bytes, as a print.
class Printer {
public:
    Printer() {
        static const int ready = sodium_init();
        (void)ready;
        crypto_generichash_init(&m_State, nullptr, 0, kBytes);
    }
    void Word(win::DWORD v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        crypto_generichash_update(&m_State, b, sizeof b);
    }
    void Bytes(const win::BYTE* data, win::DWORD length) { crypto_generichash_update(&m_State, data, length); }
    CVorlenSyncStateFile::Print Final() {
        unsigned char digest[kBytes];
        crypto_generichash_final(&m_State, digest, sizeof digest);
        CVorlenSyncStateFile::Print print{};
        for (size_t i = 0; i < print.size(); ++i)
            print[i] = digest[4 * i] | (digest[4 * i + 1] << 8) | (digest[4 * i + 2] << 16) |
                       (static_cast<win::DWORD>(digest[4 * i + 3]) << 24);
        return print;
    }

private:
    static constexpr size_t kBytes = 16;
    crypto_generichash_state m_State;
};

}  // namespace

// The position of the named field in the database's field list; the field
// count when it has none.
win::DWORD SlotNamed(const _tagS_TXCDBINFO& fields, std::string_view name) {
    for (win::DWORD i = 0; fields.pFields && i < fields.dwFieldCount; ++i)
        if (std::string_view(fields.pFields[i].szName, strnlen(fields.pFields[i].szName, sizeof fields.pFields[i].szName)) ==
            name)
            return i;
    return fields.dwFieldCount;
}

// The print of a record in link form: a digest of its fields, each its
// length and its bytes. The sending time of an outgoing mail that has none
// is the time of the reading (the link library's): left out.
CVorlenSyncStateFile::Print PrintOfLink(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names) {
    Printer printer;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    const win::DWORD sent = dbId == 15 ? SlotNamed(names, "S_SEND_DATE") : fields;
    printer.Word(fields);
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        if (i == sent) continue;
        const bool present = field.pData && field.dwLength != 0xFFFFFFFF;
        printer.Word(field.dwLength);
        if (present) printer.Bytes(field.pData, field.dwLength);
    }
    return printer.Final();
}

// The fields of a record in link form that hold something, by position;
// the sending time of an outgoing mail, left out as in PrintOfLink, is not
// one of them.
std::vector<win::DWORD> GivenFields(win::DWORD dbId, const _tagTXCDBREC& link, const _tagS_TXCDBINFO& names) {
    std::vector<win::DWORD> given;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    const win::DWORD sent = dbId == 15 ? SlotNamed(names, "S_SEND_DATE") : fields;
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        if (i != sent && field.pData && field.dwLength != TXCFIELD_NOT_GIVEN && field.dwLength != 0 &&
            std::any_of(field.pData, field.pData + field.dwLength, [](win::BYTE b) { return b != 0; }))
            given.push_back(i);
    }
    return given;
}

// The print of the given fields of a record in link form, alike for a
// record as it is written and as the device gives it back (which may fill
// fields the writer left empty): per field its position, its length and
// its bytes, a text's closing zeros left out.
CVorlenSyncStateFile::Print ContentPrintOfLink(const _tagTXCDBREC& link, const std::vector<win::DWORD>& given) {
    Printer printer;
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    for (win::DWORD i : given) {
        printer.Word(i);
        const _tagTXCDBFIELD* field = i < fields ? &link.pFields[i] : nullptr;
        win::DWORD length = field && field->pData && field->dwLength != TXCFIELD_NOT_GIVEN ? field->dwLength : 0;
        while (length > 0 && field->pData[length - 1] == 0) --length;
        printer.Word(length);
        if (length) printer.Bytes(field->pData, length);
    }
    return printer.Final();
}

// A record in link form as bytes: its field count, then per field its
// length and, when it is given, its bytes.
std::vector<win::BYTE> RecordBytes(const _tagTXCDBREC& link) {
    std::vector<win::BYTE> out;
    const auto word = [&](win::DWORD v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<win::BYTE>(v >> (8 * i)));
    };
    const win::DWORD fields = link.pFields ? link.dwFieldCount : 0;
    word(fields);
    for (win::DWORD i = 0; i < fields; ++i) {
        const _tagTXCDBFIELD& field = link.pFields[i];
        const bool present = field.pData && field.dwLength != TXCFIELD_NOT_GIVEN;
        word(present ? field.dwLength : field.dwLength == TXCFIELD_NOT_GIVEN ? TXCFIELD_NOT_GIVEN : 0);
        if (present) out.insert(out.end(), field.pData, field.pData + field.dwLength);
    }
    return out;
}

bool LinkRecord::Read(const std::vector<win::BYTE>& bytes, win::DWORD id) {
    size_t at = 0;
    const auto word = [&](win::DWORD& v) {
        if (bytes.size() - at < 4) return false;
        v = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
            (static_cast<win::DWORD>(bytes[at + 3]) << 24);
        at += 4;
        return true;
    };
    win::DWORD fields = 0;
    if (!word(fields) || fields > (bytes.size() - at) / 4) return false;
    m_Slots.assign(fields, _tagTXCDBFIELD{TXCDBFIELD_SIZE, 0, nullptr});
    m_Data.assign(fields, {});
    for (win::DWORD i = 0; i < fields; ++i) {
        win::DWORD length = 0;
        if (!word(length)) return false;
        m_Slots[i].dwLength = length;
        if (length == TXCFIELD_NOT_GIVEN || length == 0) continue;
        if (length > bytes.size() - at) return false;
        // A zero follows, as after a text the device gives.
        m_Data[i].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        m_Data[i].push_back(0);
        m_Slots[i].pData = m_Data[i].data();
        at += length;
    }
    m_Record = {TXCDBREC_SIZE, fields, id, m_Slots.empty() ? nullptr : m_Slots.data()};
    return at == bytes.size();
}

}  // namespace qstdask::detail
