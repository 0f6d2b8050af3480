// The device's synchronisation state: change lists and flags, the time of
// the last synchronisation, the contract and the databases' modes.
#include "catalogue.h"
#include "codes.h"
#include "frame.h"

using namespace txcmnd;
using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HANDLE;

namespace {

// One bit per kind of change, so kinds combine by addition: 1 + 2 + 4 = 7 asks for all three. The
// order new, modified, deleted is also the order of slots 0, 1 and 2 in the SyncLists filled
// below.
constexpr DWORD kNew = 1, kModified = 2, kDeleted = 4, kAllKinds = 7;

}  // namespace

extern "C" {

// The other list calls end here. A caller that wants one kind passes null for the remaining pairs,
// so both the empty-answer branch and the reader have to cope with null slots.
BOOL TXCGetSyncRecordListEx(HTXCPORT port, DWORD db, DWORD kinds, HANDLE heap, DWORD** newIds, DWORD* newCount,
                            DWORD** modifiedIds, DWORD* modifiedCount, DWORD** deletedIds, DWORD* deletedCount) {
    SyncLists out;
    out.ids[0] = newIds, out.ids[1] = modifiedIds, out.ids[2] = deletedIds;
    out.counts[0] = newCount, out.counts[1] = modifiedCount, out.counts[2] = deletedCount;
    return RunCommand(port, [&] { return heap ? MakeSyncList(db, kinds) : Invalid(); }, "ASY",
                      [&](Answer& a) -> DWORD {
                          // The lists run to the end of the answer: none at all is no list.
                          if (!a.HasData()) {
                              // Only the counts are written here. The id pointers keep whatever
                              // the caller had in them, so a caller must look at the count before
                              // using a list.
                              for (DWORD* count : out.counts) {
                                  if (count) *count = 0;
                              }
                              return 0;
                          }
                          return a.Read([&](Reader& r) { return ReadSyncLists(r, heap, out); });
                      });
}

BOOL TXCGetAllSyncRecordList(HTXCPORT port, DWORD db, HANDLE heap, DWORD** newIds, DWORD* newCount,
                             DWORD** modifiedIds, DWORD* modifiedCount, DWORD** deletedIds, DWORD* deletedCount) {
    return TXCGetSyncRecordListEx(port, db, kAllKinds, heap, newIds, newCount, modifiedIds, modifiedCount, deletedIds,
                                  deletedCount);
}

BOOL TXCGetNewSyncRecordList(HTXCPORT port, DWORD db, HANDLE heap, DWORD** ids, DWORD* count) {
    return TXCGetSyncRecordListEx(port, db, kNew, heap, ids, count, nullptr, nullptr, nullptr, nullptr);
}

BOOL TXCGetModifiedSyncRecordList(HTXCPORT port, DWORD db, HANDLE heap, DWORD** ids, DWORD* count) {
    return TXCGetSyncRecordListEx(port, db, kModified, heap, nullptr, nullptr, ids, count, nullptr, nullptr);
}

BOOL TXCGetDeletedSyncRecordList(HTXCPORT port, DWORD db, HANDLE heap, DWORD** ids, DWORD* count) {
    return TXCGetSyncRecordListEx(port, db, kDeleted, heap, nullptr, nullptr, nullptr, nullptr, ids, count);
}

BOOL TXCCleanUpSyncStateEx(HTXCPORT port, DWORD db, DWORD kinds, const DWORD* ids, DWORD count) {
    // Count 0 would ask the device to clean up every record.
    if (count == 0) {
        // Reports success without building a request, but still goes through the port's context so
        // that an error left by an earlier call is cleared.
        return WithContext(port, [](TXCPORT& c) -> BOOL {
            c.lastError = 0;
            return 1;
        });
    }
    return RunCommand(port, [&] { return MakeCleanUpSync(db, kinds, ids, count); }, "AEX");
}

BOOL TXCCleanUpSyncState(HTXCPORT port, DWORD db, DWORD id) {
    // The parameter lives until this call returns, so its address can serve as an array of one id.
    return TXCCleanUpSyncStateEx(port, db, kAllKinds, &id, 1);
}

BOOL TXCCleanUpAllSyncState(HTXCPORT port, DWORD db) {
    // Builds the request directly, because TXCCleanUpSyncStateEx returns early on count 0, and
    // here count 0 with its meaning of every record is what is wanted.
    return RunCommand(port, [&] { return MakeCleanUpSync(db, kAllKinds, nullptr, 0); }, "AEX");
}

BOOL TXCGetSyncTime(HTXCPORT port, char* buffer, DWORD size) {
    // A date takes 14 characters and a terminating zero, so a buffer of 14 is refused. The reader
    // is not given the size, which makes this the place to check it.
    return RunCommand(port, [&] { return buffer && size >= 15 ? MakeGetSyncTime() : Invalid(); }, "ATG",
                      Reading([&](Reader& r) { return ReadDate(r, buffer); }));
}

BOOL TXCSetSyncTime(HTXCPORT port, const char* date) {
    return RunCommand(port, [&] { return MakeSetSyncTime(date); }, "AEX");
}

BOOL TXCGetSyncContractInfo(HTXCPORT port, const DWORD* dbs, DWORD count, BYTE* deviceId, DWORD deviceIdSize,
                            BYTE* targetId, DWORD targetIdSize, BYTE* name, DWORD nameSize, BYTE* modes) {
    // ReadContract receives no buffer sizes, so the 8, 8 and 32 bytes it fills must be checked
    // here. A null modes array is accepted only when no databases are asked about.
    const bool fits = deviceId && targetId && name && deviceIdSize >= 8 && targetIdSize >= 8 && nameSize >= 32 &&
                      (modes || count == 0);
    return RunCommand(port, [&] { return fits ? MakeContractInfo(dbs, count) : Invalid(); }, "AMG",
                      Reading([&](Reader& r) { return ReadContract(r, deviceId, targetId, name, modes, count); }));
}

BOOL TXCSetSyncTargetMacID(HTXCPORT port, const BYTE* id, const BYTE* name) {
    return RunCommand(port, [&] { return MakeSetSyncTarget(id, name); }, "AEX");
}

// Uses the same request code as setting a target, with 40 zero bytes where the 8 bytes of id and
// 32 of name would be.
BOOL TXCRevokeSyncContract(HTXCPORT port) { return RunCommand(port, MakeRevokeContract, "AEX"); }

// One mode applies to the whole list. Mode 5 for databases 1 and 6 is sent as 02 01 01 06 01: the
// count, then each database followed by its mode byte, here 1.
BOOL TXCSetDBSyncMode(HTXCPORT port, DWORD mode, const DWORD* dbs, DWORD count) {
    return RunCommand(port, [&] { return MakeSetDBSyncMode(mode, dbs, count); }, "AEX");
}

}  // extern "C"
