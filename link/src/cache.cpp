/*
 * Keeps the most recently stored sync contract, keyed by its list of database ids. Store replaces
 * the contents, Lookup copies them out when the ids match, and Clear returns to the empty state
 * that the destructor also relies on. The two arrays live in a private heap, while the ids and
 * name of fixed size sit in the object itself.
 */
#include <cstring>

#include "stethix/stethix.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;

namespace {

constexpr DWORD kIdSize = 8;
constexpr DWORD kNameSize = 32;

// Zero-fills a caller's buffer of `size` bytes and copies the value in.
void Fill(BYTE* out, DWORD size, const BYTE* value, DWORD valueSize) {
    std::memset(out, 0, size);
    std::memcpy(out, value, valueSize);
}

}  // namespace

CSyncContractCache::CSyncContractCache() = default;

CSyncContractCache::~CSyncContractCache() { Clear(); }

void CSyncContractCache::Clear() {
    // Destroying the heap frees both arrays at once, so they need no HeapFree; their pointers must
    // be dropped along with it.
    if (m_hHeap) win::HeapDestroy(m_hHeap);
    m_hHeap = nullptr;
    m_bValid = 0;
    m_pDbIds = nullptr;
    m_dwCount = 0;
    std::memset(m_abDeviceId, 0, sizeof m_abDeviceId);
    std::memset(m_abPartnerId, 0, sizeof m_abPartnerId);
    std::memset(m_abName, 0, sizeof m_abName);
    m_pStates = nullptr;
}

bool CSyncContractCache::Lookup(const DWORD* dbIds, DWORD count, BYTE* deviceId, DWORD deviceIdSize,
                                BYTE* partnerId, DWORD partnerIdSize, BYTE* name, DWORD nameSize,
                                BYTE* states) const {
    if (!m_bValid || count != m_dwCount || !dbIds || !states) return false;
    // The ids must match in the same order: a cache stored for 1, 2 misses for 2, 1.
    if (std::memcmp(dbIds, m_pDbIds, count * sizeof(DWORD)) != 0) return false;
    if (!deviceId || deviceIdSize < kIdSize || !partnerId || partnerIdSize < kIdSize) return false;
    if (!name || nameSize < kNameSize) return false;
    Fill(deviceId, deviceIdSize, m_abDeviceId, kIdSize);
    Fill(partnerId, partnerIdSize, m_abPartnerId, kIdSize);
    Fill(name, nameSize, m_abName, kNameSize);
    std::memcpy(states, m_pStates, count);
    return true;
}

void CSyncContractCache::Store(const DWORD* dbIds, DWORD count, const BYTE* deviceId, DWORD deviceIdSize,
                               const BYTE* partnerId, DWORD partnerIdSize, const BYTE* name, DWORD nameSize,
                               const BYTE* states) {
    // Clearing first means that a rejected or failed Store leaves the cache empty, not holding the
    // previous contract.
    Clear();
    if (!dbIds || count == 0 || !states || !deviceId || deviceIdSize < kIdSize || !partnerId ||
        partnerIdSize < kIdSize || !name || nameSize < kNameSize) {
        return;
    }
    m_hHeap = win::HeapCreate(0, 1, 0);
    if (!m_hHeap) return;
    m_pDbIds = static_cast<DWORD*>(win::HeapAlloc(m_hHeap, 0, count * sizeof(DWORD)));
    m_pStates = static_cast<BYTE*>(win::HeapAlloc(m_hHeap, 0, count));
    if (!m_pDbIds || !m_pStates) {
        Clear();
        return;
    }
    std::memcpy(m_pDbIds, dbIds, count * sizeof(DWORD));
    std::memcpy(m_pStates, states, count);
    m_dwCount = count;
    std::memcpy(m_abDeviceId, deviceId, kIdSize);
    std::memcpy(m_abPartnerId, partnerId, kIdSize);
    std::memcpy(m_abName, name, kNameSize);
    // Set last, so Lookup never reads arrays that are missing or half filled.
    m_bValid = 1;
}
