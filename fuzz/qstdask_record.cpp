// Fuzz target: a device record as the connection translator parses it.
// The first byte picks the database (schedule, to-do, contacts, outgoing
// or incoming mail); then, for each field of that database's list, a length
// byte (0xFF: the field is not given, 0xFE: the rest of the input) and the
// field's bytes, each in a block of exactly its length so that reading
// past it is caught. Oracle: no sanitizer report; the parsed record is
// formatted back for the same list, or refused, without harm.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qstdask/record.h"

namespace {

struct Database {
    win::DWORD id;
    std::vector<const char*> fields;
};

const std::vector<Database>& Databases() {
    static const std::vector<Database> dbs = {
        {1, {"S_CONFIDENTIAL1", "S_START_DATE", "S_START_TIME", "S_END_DATE", "S_END_TIME", "S_DESCRIPTION4"}},
        {6, {"S_CONFIDENTIAL1", "S_START_DATE", "S_END_DATE", "S_COMPLETION_DATE", "S_COMPLETED", "S_PRIORITY",
             "S_DESCRIPTION3"}},
        {7, {"S_CONFIDENTIAL1", "S_NAME", "S_HOME_PHONE", "S_HOME_ZIP", "S_BIRTHDAY", "S_NOTE1", "S_ATTACHMENT2",
             "S_YOMI_NAME", "S_UNKNOWN"}},
        {15, {"S_CONFIDENTIAL1", "S_TO", "S_SUBJECT", "S_MAILINFO", "S_MAILID", "S_SEND_DATE", "S_BODY",
              "S_ATTACHMENT1"}},
        {16, {"S_CONFIDENTIAL1", "S_TO", "S_FROM", "S_SUBJECT", "S_RECEIVED_DATE", "S_MAILINFO", "S_MAILID", "S_CC",
              "S_SEND_DATE", "S_BODY", "S_ATTACHMENT1", "S_OTHER"}},
    };
    return dbs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Database& db = Databases()[data[0] % Databases().size()];
    size_t at = 1;
    std::vector<_tagS_TXCDBFIELDINFO> names(db.fields.size());
    std::vector<_tagTXCDBFIELD> slots(db.fields.size());
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (size_t i = 0; i < db.fields.size(); ++i) {
        names[i].dwSize = sizeof names[i];
        std::strncpy(names[i].szName, db.fields[i], sizeof names[i].szName - 1);
        names[i].dwType = 0;
        slots[i] = {12, TXCFIELD_NOT_GIVEN, nullptr};
        if (at >= size) continue;
        const uint8_t mark = data[at++];
        if (mark == 0xFF) continue;
        const size_t length = mark == 0xFE ? size - at : std::min<size_t>(mark, size - at);
        blocks.emplace_back(new uint8_t[length ? length : 1]);
        std::memcpy(blocks.back().get(), data + at, length);
        slots[i] = {12, static_cast<win::DWORD>(length), length ? blocks.back().get() : nullptr};
        at += length;
    }
    _tagS_TXCDBINFO list{sizeof(_tagS_TXCDBINFO), 0, static_cast<win::DWORD>(names.size()), names.data()};
    _tagTXCDBREC record{16, static_cast<win::DWORD>(slots.size()), 42, slots.data()};
    CVorlenRecord parsed;
    parsed.m_csRecordId = "42";
    parsed.SetFormattedRecord(db.id, &record, &list);
    parsed.GetFormattedRecord(&list, 0xFFFFFFFF);
    parsed.HeapClear();
    return 0;
}
