/*
 * Tells callers which applications and record databases the connected device has. The CTransUtil
 * queries first ask GetLinkVersion for the link version, because a TERMTYPE_OLDER device is never
 * asked for its database formats: it is taken to have everything. For other versions
 * NTXCGetDBFormat fills in one format per database id, and a format of 0 means the database is
 * absent. Two constant tables support this, one mapping applications to databases and one listing
 * the database ids with a handled flag.
 */
#include <array>

#include "stethix/stethix.h"
#include "trace.h"
#include "win/heap.h"
#include "xferinfo/xferinfo.h"

using win::BOOL;
using win::DWORD;
using namespace stethix;

namespace stethix {

// The database of each application; 0: the application has none.
struct AppDatabase {
    APPLINO application;
    DWORD dbId;
};
// Applications 10 and 22 share database 12. Applications 13 and 14 carry 0, which callers treat
// like an application that is not listed: there is nothing to ask the device, so it counts as
// present.
constexpr AppDatabase kAppDatabases[] = {{1, 7},   {8, 8},   {5, 11}, {10, 12}, {22, 12}, {11, 13},
                                         {9, 21},  {6, 29},  {7, 30}, {13, 0},  {14, 0}};

// The databases 1 to 30 and whether the library handles their records.
constexpr std::array<_tagS_TXCDBIDIF, 30> MakeDbIdList() {
    std::array<_tagS_TXCDBIDIF, 30> list{};
    for (DWORD i = 0; i < list.size(); ++i) {
        const DWORD id = i + 1;
        const bool handled = id == 1 || id == 2 || id == 6 || id == 7 || id == 15 || id == 16;
        list[i] = {sizeof(_tagS_TXCDBIDIF), id, handled ? 1u : 0u};
    }
    return list;
}
constexpr std::array<_tagS_TXCDBIDIF, 30> kDbIdList = MakeDbIdList();

// The database of an application; false for an application not in the table.
bool DatabaseOf(APPLINO application, DWORD& dbId) {
    // On a miss dbId is left untouched, so callers preset it to 0 and may ignore the result.
    for (const AppDatabase& entry : kAppDatabases) {
        if (entry.application == application) {
            dbId = entry.dbId;
            return true;
        }
    }
    return false;
}

}  // namespace stethix

CTransUtil::CTransUtil() = default;

CTransUtil::~CTransUtil() = default;

STXRETCODE CTransUtil::GetLinkVersion(TERMTYPE* version) {
    Trace("--- Enter --- CTransUtil::GetLinkVersion() ");
    _tagTXCSYSINFO info{};
    info.dwSize = sizeof info;
    if (NTXCGetSystemInfo(&info) != 1) return STX_LINK_FAILED;
    // An unknown version is only traced, and the call still succeeds; the callers here then handle
    // it like any version other than TERMTYPE_OLDER.
    if (info.dwLinkVersion != TERMTYPE_OLDER && info.dwLinkVersion != TERMTYPE_NEWER) {
        Trace("---  Warning! CTransUtil::GetLinkVersion()  SysInfo.dwLinkVersion = %x ", info.dwLinkVersion);
    }
    if (version) *version = info.dwLinkVersion;
    return STX_SUCCESS;
}

STXRETCODE CTransUtil::ApplicationChk(DWORD dbId, BOOL* present) {
    Trace("--- Enter --- CTransUtil::ApplicationChk() ");
    *present = 1;
    TERMTYPE version = 0;
    if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;
    if (version != TERMTYPE_OLDER) {
        DWORD format = 0;
        if (NTXCGetDBFormat(&dbId, 1, &format) != 1) return STX_LINK_FAILED;
        *present = format != 0;
    }
    Trace("---  Exit --- CTransUtil::ApplicationChk() nomal ret %d ", *present);
    return STX_SUCCESS;
}

STXRETCODE CTransUtil::ApplicationChk2(APPLINO application, BOOL* present) {
    Trace("--- Enter --- CTransUtil::ApplicationChk2() ");
    *present = 0;
    TERMTYPE version = 0;
    if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;
    DWORD dbId = 0;
    if (version == TERMTYPE_OLDER || !DatabaseOf(application, dbId) || dbId == 0) {
        *present = 1;
    } else {
        DWORD format = 0;
        if (NTXCGetDBFormat(&dbId, 1, &format) != 1) return STX_LINK_FAILED;
        *present = format != 0;
    }
    Trace("---  Exit --- CTransUtil::ApplicationChk() Success!! ");
    return STX_SUCCESS;
}

STXRETCODE CTransUtil::GetApplicationList(CDWordArray& applications) {
    if (const int rc = GetAllApplication(applications)) return static_cast<STXRETCODE>(rc);
    TERMTYPE version = 0;
    if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;
    if (version == TERMTYPE_OLDER || applications.GetSize() == 0) return STX_SUCCESS;

    CDWordArray dbIds;
    for (int i = 0; i < applications.GetSize(); ++i) {
        DWORD dbId = 0;
        // An application without a database still adds a 0, which keeps dbIds, formats and
        // applications aligned by index.
        DatabaseOf(applications[i], dbId);
        dbIds.Add(dbId);
    }
    CDWordArray formats;
    formats.SetSize(dbIds.GetSize());
    if (NTXCGetDBFormat(&dbIds[0], static_cast<DWORD>(dbIds.GetSize()), &formats[0]) != 1) return STX_LINK_FAILED;
    // Runs from the end so that RemoveAt shifts only entries already checked; the indexes still to
    // come keep matching dbIds and formats.
    for (int i = dbIds.GetSize() - 1; i >= 0; --i) {
        if (dbIds[i] != 0 && formats[i] == 0) applications.RemoveAt(i);
    }
    return STX_SUCCESS;
}

STXRETCODE CTransUtil::GetDBIDList(_tagS_TXCDBIDIF** list, DWORD* count, win::HANDLE heap) {
    *list = nullptr;
    *count = 0;
    TERMTYPE version = 0;
    if (const STXRETCODE rc = GetLinkVersion(&version)) return rc;

    std::array<DWORD, kDbIdList.size()> ids{};
    std::array<DWORD, kDbIdList.size()> formats{};
    if (version == TERMTYPE_OLDER) {
        // With every format set to 1, an older device gets the full list of 30 entries.
        formats.fill(1);
    } else {
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = kDbIdList[i].dwDbId;
        if (NTXCGetDBFormat(ids.data(), static_cast<DWORD>(ids.size()), formats.data()) != 1) {
            return STX_LINK_FAILED;
        }
    }
    DWORD n = 0;
    for (DWORD format : formats) n += format != 0;
    if (n == 0) return STX_SUCCESS;
    // Sized by the count above, so the copy loop must keep the same nonzero test. The block comes
    // from the caller's heap and is the caller's to release; with no database present, the list
    // stays null and the count 0.
    auto* out = static_cast<_tagS_TXCDBIDIF*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, n * sizeof(_tagS_TXCDBIDIF)));
    if (!out) return STX_NO_MEMORY;
    DWORD k = 0;
    for (size_t i = 0; i < kDbIdList.size(); ++i) {
        if (formats[i] != 0) out[k++] = kDbIdList[i];
    }
    *list = out;
    *count = n;
    return STX_SUCCESS;
}
