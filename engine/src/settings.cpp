// Per-application settings of a run, and what the engine reads of a pair's
// selections and a translator's name.

#include <new>

#include "qssync/errors.h"
#include "qsutil/lasterror.h"
#include "trace.h"
#include "working.h"

namespace {

// The settings word keeps the first-record value in bits 16 to 23, the access mode in bits 8 to 15
// and the update mode in bits 0 to 7. Values 1, 2 and 3 are stored as 0x010203; shifting that
// right by 8 and masking with 0xFF gives back the 2.
constexpr int kFirstRecordShift = 16;
constexpr int kAccessModeShift = 8;
constexpr uint32_t kSettingMask = 0xFF;

// Takes 64 bits so that the test sees the value before it is narrowed: cast to uint32_t, -1 would
// become 0xFFFFFFFF and fill the whole word. True for 0 to 255.
bool InRange(int64_t value) { return value >= 0 && value <= static_cast<int64_t>(kSettingMask); }

}  // namespace

// Replaces all three settings of an application at once. Values out of range return
// RRET_NOTHING_DONE and leave an earlier entry as it was.
RRETURNCODE CRSyncEngine::SetMiscAppInfo(int appId, int firstRecordInfo, RACCESSMODE accessMode,
                                         RUPDATEMODE updateMode) {
    QS_TRACE(2, "Enter CRSyncEngine::SetMiscAppInfo - Input : AppId - %d\n", appId);
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (rc) return rc;
    // Each value has eight bits of the word: a larger one would change its
    // neighbour.
    if (!InRange(firstRecordInfo) || !InRange(accessMode) || !InRange(updateMode)) {
        QS_TRACE(1, "CRSyncEngine::SetMiscAppInfo : Settings out of range for application %d\n", appId);
        return RRET_NOTHING_DONE;
    }
    // The subscript allocates an entry for an id not yet in the map, and that can throw; the
    // exception is turned into an error code here.
    try {
        m_mapAppSettings[appId] = static_cast<uint32_t>(firstRecordInfo) << kFirstRecordShift |
                                  static_cast<uint32_t>(accessMode) << kAccessModeShift |
                                  static_cast<uint32_t>(updateMode);
    } catch (const std::bad_alloc&) {
        QS_TRACE(1, "CRSyncEngine::SetMiscAppInfo : Low memory. Unable to allocate required memory\n");
        SetLastQuenError(QERR_LOW_MEMORY);
        return RRET_FAILURE;
    }
    QS_TRACE(2, "Exit CRSyncEngine::SetMiscAppInfo\n");
    return RRET_SUCCESS;
}

// One value of an application's settings word: bits shift to shift + 7.
RRETURNCODE CRSyncEngine::GetAppSetting(int appId, int shift, win::UINT error, const char* trace,
                                        uint32_t& value) {
    // Looks up with find, not the subscript, which would add a zero entry and make an application
    // without settings look as if it had them.
    auto found = m_mapAppSettings.find(appId);
    if (found == m_mapAppSettings.end()) {
        // The caller's trace text must hold exactly one %d, for appId.
        QS_TRACE(1, trace, appId);
        SetLastQuenError(error);
        return RRET_FAILURE;
    }
    // The shift binds tighter than the mask, so this is (word >> shift) & 0xFF.
    value = found->second >> shift & kSettingMask;
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::GetFirstRecordInfo(int appId, int& info) {
    uint32_t value = 0;
    const RRETURNCODE rc = GetAppSetting(
        appId, kFirstRecordShift, QERR_SYNC_FIRST_RECORD_INFO_NOT_SET,
        "CRSyncEngine::GetFirstRecordInfo : First record information not set for application %d\n", value);
    // On failure info keeps what the caller had in it; the two mode getters below do the same.
    if (!rc) info = static_cast<int>(value);
    return rc;
}

RRETURNCODE CRSyncEngine::GetAccessMode(int appId, RACCESSMODE& mode) {
    uint32_t value = 0;
    const RRETURNCODE rc =
        GetAppSetting(appId, kAccessModeShift, QERR_SYNC_ACCESS_MODE_NOT_SET,
                      "CRSyncEngine::GetAccessMode : Access mode not set for application %d\n", value);
    // The cast restores the mode exactly, because SetMiscAppInfo refuses any value that does not
    // fit in eight bits.
    if (!rc) mode = static_cast<RACCESSMODE>(value);
    return rc;
}

RRETURNCODE CRSyncEngine::GetUpdateMode(int appId, RUPDATEMODE& mode) {
    uint32_t value = 0;
    const RRETURNCODE rc = GetAppSetting(appId, 0, QERR_SYNC_UPDATE_MODE_NOT_SET,
                                         "CRSyncEngine::GetUpdateMode : Update mode not set for application %d\n",
                                         value);
    if (!rc) mode = static_cast<RUPDATEMODE>(value);
    return rc;
}

namespace {

using TextGetter = RRETURNCODE (CRAppTupleDB::*)(CString&);

// The two columns of the side appId is on in the pair's row; empty when
// the pair has no row.
template <class Locate>
RRETURNCODE ReadSide(CRAppTupleDB& tuples, Locate locate, TextGetter srcFirst, TextGetter srcSecond,
                     TextGetter dstFirst, TextGetter dstSecond, CString& first, CString& second) {
    // Emptied before the lookup, so a pair without a row gives success and two empty strings, just
    // like a row whose columns are empty.
    first.Empty();
    second.Empty();
    int bSource = 0;
    // The locator must leave the pair's row current in tuples, since the getters below read from
    // it, and must set bSource to nonzero when appId is the row's source.
    const RRETURNCODE found = locate(bSource);
    if (found == RRET_NOTHING_DONE) return RRET_SUCCESS;
    if (found) return found;
    RRETURNCODE rc = (tuples.*(bSource ? srcFirst : dstFirst))(first);
    if (!rc) rc = (tuples.*(bSource ? srcSecond : dstSecond))(second);
    return rc;
}

}  // namespace

// The lookup is passed as a lambda so that ReadSide runs it after emptying the outputs. It moves
// the current row of m_AppTupleDB.
RRETURNCODE CRSyncEngine::GetSelInfoFromDB(int appId, int linkedAppId, CString& selection, CString& subSelection) {
    return ReadSide(
        m_AppTupleDB, [&](int& bSource) { return LocateAppTupleInDB(appId, linkedAppId, bSource); },
        &CRAppTupleDB::GetSrcSelection, &CRAppTupleDB::GetSrcSubSelection, &CRAppTupleDB::GetDstSelection,
        &CRAppTupleDB::GetDstSubSelection, selection, subSelection);
}

RRETURNCODE CRSyncEngine::GetSyncSelInfoFromDB(int appId, int linkedAppId, CString& selection,
                                               CString& subSelection) {
    return ReadSide(
        m_AppTupleDB, [&](int& bSource) { return LocateAppTupleInDB(appId, linkedAppId, bSource); },
        &CRAppTupleDB::GetSrcSyncSelection, &CRAppTupleDB::GetSrcSyncSubSelection,
        &CRAppTupleDB::GetDstSyncSelection, &CRAppTupleDB::GetDstSyncSubSelection, selection, subSelection);
}

// The index must be chosen before Seek, which searches by it. Unlike the selection getters, this
// one passes a failed lookup on to the caller, and m_TransInfoDB is left on the new index and
// position.
RRETURNCODE CRSyncEngine::GetTransDispName(int transId, CString& name) {
    RRETURNCODE rc = m_TransInfoDB.SetIndex("TransId");
    if (!rc) rc = m_TransInfoDB.Seek(1, transId);
    if (!rc) rc = m_TransInfoDB.GetDisplayName(name);
    return rc;
}
