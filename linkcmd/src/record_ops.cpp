// The records of the device's databases and the databases' descriptions.
#include "catalogue.h"
#include "codes.h"
#include "frame.h"

using namespace txcmnd;
using win::BOOL;
using win::DWORD;
using win::HANDLE;

extern "C" {

BOOL TXCGetRecordList(HTXCPORT port, DWORD db, HANDLE heap, DWORD** ids, DWORD* count) {
    return RunCommand(port, [&] { return heap && ids && count ? MakeRecordList(db) : Invalid(); }, "ALR",
                      Reading([&](Reader& r) { return ReadRecordList(r, heap, ids, count); }));
}

// The records array serves twice: the request is built from it, and the answer is read back into
// the same entries.
BOOL TXCGetRecordDataEx(HTXCPORT port, DWORD db, _tagTXCDBREC* records, DWORD count, HANDLE heap, DWORD* read) {
    return RunCommand(port, [&] { return heap && read ? MakeGetRecords(db, records, count) : Invalid(); }, "ADR",
                      Reading([&](Reader& r) { return ReadRecordData(r, heap, records, count, read); }));
}

BOOL TXCGetRecordData(HTXCPORT port, DWORD db, _tagTXCDBREC* record, HANDLE heap) {
    // A record the device does not hold comes back with its first field's
    // length 0xFFFFFFFF, as in the many-record form.
    DWORD read = 0;
    return TXCGetRecordDataEx(port, db, record, 1, heap, &read);
}

BOOL TXCPutRecordDataEx(HTXCPORT port, DWORD db, _tagTXCDBREC* records, DWORD count, DWORD* written) {
    return RunCommand(port, [&] { return written ? MakePutRecords(db, records, count) : Invalid(); }, "ADW",
                      Reading([&](Reader& r) { return ReadPutResult(r, records, count, written); }));
}

BOOL TXCPutRecordData(HTXCPORT port, DWORD db, _tagTXCDBREC* record) {
    DWORD written = 0;
    // The count of written records is dropped here; the caller gets only the result of the
    // command.
    return TXCPutRecordDataEx(port, db, record, 1, &written);
}

BOOL TXCDeleteRecordDataEx(HTXCPORT port, DWORD db, const DWORD* ids, DWORD count) {
    // Count 0 would ask the device to delete every record.
    if (count == 0) {
        // The port is still looked up, so an invalid one fails even with nothing to delete. The
        // last error is cleared as RunCommand would do, and ids is not looked at.
        return WithContext(port, [](TXCPORT& c) -> BOOL {
            c.lastError = 0;
            return 1;
        });
    }
    return RunCommand(port, [&] { return MakeDeleteRecords(db, ids, count); }, "AEX");
}

// The address of the parameter is good for the whole call, since the command finishes before this
// returns. The count of 1 keeps it clear of the delete-all form.
BOOL TXCDeleteRecordData(HTXCPORT port, DWORD db, DWORD id) { return TXCDeleteRecordDataEx(port, db, &id, 1); }

BOOL TXCDeleteAllRecordData(HTXCPORT port, DWORD db) {
    // No ids and a count of 0 form the delete-all request. It is built directly because
    // TXCDeleteRecordDataEx returns on a count of 0 without sending anything.
    return RunCommand(port, [&] { return MakeDeleteRecords(db, nullptr, 0); }, "AEX");
}

BOOL TXCGetDBInfo(HTXCPORT port, DWORD db, HANDLE heap, _tagTXCDBINFO* info) {
    // Done before the port and heap are checked, so a failed call also wipes what the caller had
    // in the record.
    if (info) {
        *info = {};
        info->dwSize = 16;
    }
    return RunCommand(port, [&] { return heap && info ? MakeDBInfo(db) : Invalid(); }, "ADI",
                      Reading([&](Reader& r) { return ReadDBInfo(r, heap, info); }));
}

BOOL TXCGetDBFormat(HTXCPORT port, const DWORD* dbs, DWORD count, DWORD* formats) {
    // A null formats array passes only with a count of 0, and that case still goes on to
    // MakeDBFormat, unlike the empty deletion above.
    return RunCommand(port, [&] { return formats || count == 0 ? MakeDBFormat(dbs, count) : Invalid(); }, "AFT",
                      Reading([&](Reader& r) { return ReadDBFormat(r, formats, count); }));
}

}  // extern "C"
