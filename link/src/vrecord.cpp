// The conversion tables of the loaded database: the device field list,
// the conversion table and the PC field list built from the two.
//
// Invariant: the three tables and the database id change together. A
// load builds the new tables beside the old ones and swaps them in only
// when all are made, so a failure leaves the loaded database as it was;
// m_dwCnvCount always counts the entries of m_pCnvInfo.
#include "stethix/vrecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "recinfoconv/recinfoconv.h"
#include "win/heap.h"


using win::BYTE;
using win::DWORD;
using win::HANDLE;

CVRecord::~CVRecord() {
    ReleaseTables();
    m_dwDbId = 0;
}

void CVRecord::ReleaseTables() {
    if (m_pDBInfo) std::free(m_pDBInfo->pFields);
    std::free(m_pDBInfo);
    if (m_pPCDBInfo) std::free(m_pPCDBInfo->pFields);
    std::free(m_pPCDBInfo);
    std::free(m_pCnvInfo);
    m_pDBInfo = nullptr;
    m_pPCDBInfo = nullptr;
    m_pCnvInfo = nullptr;
    m_dwCnvCount = 0;
}

STXRETCODE CVRecord::LoadDBTables(DWORD dbId) {
    if (dbId != 0 && dbId == m_dwDbId && m_pDBInfo && m_pPCDBInfo && m_pCnvInfo) return STX_SUCCESS;

    const HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return STX_NO_MEMORY;
    struct HeapGuard {
        HANDLE h;
        ~HeapGuard() { win::HeapDestroy(h); }
    } guard{heap};

    _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
    if (NTXCGetDBInfo(dbId, heap, &info) != 1) return STX_LINK_FAILED;
    _tagS_TXCFCNVERTINFO* table = nullptr;
    DWORD count = 0;
    if (const int rc = GetRecordAllInfo(dbId, &table, &count)) return static_cast<STXRETCODE>(rc);

    // Build the new tables beside the old ones, so that a failure keeps
    // the loaded database.
    auto* dbInfo = static_cast<_tagTXCDBINFO*>(std::calloc(1, sizeof(_tagTXCDBINFO)));
    auto* fields = static_cast<_tagTXCDBFIELDINFO*>(
        std::calloc(info.dwFieldCount ? info.dwFieldCount : 1, sizeof(_tagTXCDBFIELDINFO)));
    auto* cnv = static_cast<_tagS_TXCFCNVERTINFO*>(std::calloc(count ? count : 1, sizeof(_tagS_TXCFCNVERTINFO)));
    auto* pcInfo = static_cast<_tagS_TXCDBINFO*>(std::calloc(1, sizeof(_tagS_TXCDBINFO)));
    // The PC field count: every sub-entry of the first entry matching each
    // device field.
    DWORD pcCount = 0;
    auto entryOf = [&](const _tagTXCDBFIELDINFO& f) -> const _tagS_TXCFCNVERTINFO* {
        for (DWORD i = 0; i < count; ++i) {
            if (std::memcmp(table[i].achTag, f.achTag, 4) == 0) return &table[i];
        }
        return nullptr;
    };
    for (DWORD i = 0; i < info.dwFieldCount; ++i) {
        if (const auto* e = entryOf(info.pFields[i])) pcCount += static_cast<DWORD>(std::clamp<int>(e->nCount, 0, 4));
    }
    auto* pcFields = static_cast<_tagS_TXCDBFIELDINFO*>(std::calloc(pcCount ? pcCount : 1, sizeof(_tagS_TXCDBFIELDINFO)));
    if (!dbInfo || !fields || !cnv || !pcInfo || !pcFields) {
        std::free(dbInfo), std::free(fields), std::free(cnv), std::free(pcInfo), std::free(pcFields);
        return STX_NO_MEMORY;
    }

    *dbInfo = info;
    if (info.dwFieldCount) std::memcpy(fields, info.pFields, info.dwFieldCount * sizeof(_tagTXCDBFIELDINFO));
    dbInfo->pFields = fields;
    if (count) std::memcpy(cnv, table, count * sizeof(_tagS_TXCFCNVERTINFO));
    pcInfo->dwSize = S_TXCDBINFO_SIZE;
    pcInfo->dwReserved = 0;
    pcInfo->pFields = pcFields;
    DWORD n = 0;
    for (DWORD i = 0; i < info.dwFieldCount; ++i) {
        const auto* e = entryOf(info.pFields[i]);
        if (!e) continue;
        for (int s = 0; s < std::clamp<int>(e->nCount, 0, 4); ++s) {
            _tagS_TXCDBFIELDINFO& pf = pcFields[n++];
            pf.dwSize = sizeof(_tagS_TXCDBFIELDINFO);
            std::memcpy(pf.szName, e->aSub[s].szName, sizeof e->aSub[s].szName);
            pf.szName[sizeof e->aSub[s].szName - 1] = 0;
            pf.dwType = static_cast<DWORD>(static_cast<int32_t>(e->aSub[s].nType));
        }
    }
    pcInfo->dwFieldCount = n;

    ReleaseTables();
    m_pDBInfo = dbInfo;
    m_pCnvInfo = cnv;
    m_dwCnvCount = count;
    m_pPCDBInfo = pcInfo;
    m_dwDbId = dbId;
    return STX_SUCCESS;
}

STXRETCODE CVRecord::GetpDBInfo(DWORD dbId, _tagTXCDBINFO** out) {
    if (!out) return STX_MISSING;
    *out = nullptr;
    if (m_dwDbId == 0 || !m_pDBInfo) {
        if (const STXRETCODE rc = LoadDBTables(dbId)) return rc;
    }
    *out = m_pDBInfo;
    return STX_SUCCESS;
}

STXRETCODE CVRecord::GetPCDBInfo(DWORD dbId, HANDLE heap, _tagS_TXCDBINFO* out) {
    if (!out || dbId != m_dwDbId || !m_pPCDBInfo) return STX_MISSING;
    const DWORD n = m_pPCDBInfo->dwFieldCount;
    auto* fields = static_cast<_tagS_TXCDBFIELDINFO*>(
        win::HeapAlloc(heap, 0, (n ? n : 1) * sizeof(_tagS_TXCDBFIELDINFO)));
    if (!fields) return STX_NO_MEMORY;
    if (n) std::memcpy(fields, m_pPCDBInfo->pFields, n * sizeof(_tagS_TXCDBFIELDINFO));
    *out = *m_pPCDBInfo;
    out->pFields = fields;
    return STX_SUCCESS;
}

int CVRecord::FindDeviceField(const char* tag) const {
    if (!m_pDBInfo) return -1;
    for (DWORD i = 0; i < m_pDBInfo->dwFieldCount; ++i) {
        if (std::memcmp(m_pDBInfo->pFields[i].achTag, tag, 4) == 0) return static_cast<int>(i);
    }
    return -1;
}

int CVRecord::FindPCField(const char* name) const {
    if (!m_pPCDBInfo) return -1;
    for (DWORD i = 0; i < m_pPCDBInfo->dwFieldCount; ++i) {
        if (std::strncmp(m_pPCDBInfo->pFields[i].szName, name, 31) == 0) return static_cast<int>(i);
    }
    return -1;
}
