/*
 * Carries numbers and text between the registry and the manager's records. The registry functions
 * open a key for one operation and close it before returning, so no handle outlives a call. A
 * contract's filters live under a key of their own, where the presence of a filter's id value
 * tells the reader that this filter was stored. Profile settings are packed into one text whose
 * field order the packing and unpacking code must share. The remaining functions order a profile's
 * contracts and build and search the texts that name selected contracts or types.
 */
#include "records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mfc/oledatetime.h"

namespace {

// Holds one open key for the length of a scope. A failed open leaves the handle null, which
// callers test before use and the destructor skips. Copying is forbidden because two owners would
// close the same handle twice.
class OpenKey {
public:
    OpenKey(win::HKEY root, const char* subKey, win::REGSAM access) {
        if (win::RegOpenKeyEx(root, subKey, 0, access, &h_) != 0) h_ = nullptr;
    }
    ~OpenKey() {
        if (h_) win::RegCloseKey(h_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    win::HKEY get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    win::HKEY h_ = nullptr;
};

CString ContractKey(int contractId) {
    CString key;
    key.Format("%s\\%d", kContractsKey, contractId);
    return key;
}

}  // namespace

int RegKeyPresent(const char* subKey, win::HKEY root) { return OpenKey(root, subKey, win::KEY_READ) ? 1 : 0; }

int RegValuePresent(const char* subKey, const char* name, int kind, win::HKEY root) {
    if (kind != 1 && kind != 4 && kind != 9) return 0;
    OpenKey key(root, subKey, win::KEY_READ);
    win::DWORD size = 0;
    // With no data buffer the query reports only the size, so a value of any length can be tested
    // without reading it. The stored type is not asked for.
    if (!key || win::RegQueryValueEx(key.get(), name, nullptr, nullptr, nullptr, &size) != 0) return 0;
    return kind == 1 && size > 4 ? 0 : 1;
}

int RegRemoveValue(const char* subKey, const char* name, win::HKEY root) {
    OpenKey key(root, subKey, win::KEY_ALL_ACCESS);
    // A value that was not there also gives 2. CFilterSet::Write ignores the result, so it can
    // remove values whether or not they exist.
    return key && win::RegDeleteValue(key.get(), name) == 0 ? 0 : 2;
}

int RegGetText(const char* subKey, const char* name, char* buffer, win::DWORD size, win::HKEY root) {
    OpenKey key(root, subKey, win::KEY_READ);
    if (!key || !buffer || size == 0) return 2;
    win::DWORD got = size;
    if (win::RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buffer), &got) != 0)
        return 2;
    // The registry may hold text without a terminator, so one is put in here. With size 100, a
    // value of 5 bytes is ended at index 5, while one that fills all 100 bytes loses its last byte
    // to the terminator at index 99.
    buffer[got < size ? got : size - 1] = '\0';
    return 0;
}

int RegGetText(const char* subKey, const char* name, CString& text, int maxLength, win::HKEY root) {
    if (maxLength <= 0) return 2;
    // A value that cannot be read leaves the caller's text (its default) as it was.
    std::string buffer(static_cast<size_t>(maxLength), '\0');
    const int rc = RegGetText(subKey, name, buffer.data(), static_cast<win::DWORD>(maxLength), root);
    // Assigning from c_str() stops at the first terminator, so the unused rest of the buffer does
    // not enter the text.
    if (rc == 0) text = buffer.c_str();
    return rc;
}

int RegSetText(const char* subKey, const char* name, const char* text, win::HKEY root) {
    OpenKey key(root, subKey, win::KEY_ALL_ACCESS);
    if (!key || !text) return 2;
    return win::RegSetValueEx(key.get(), name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                              static_cast<win::DWORD>(std::strlen(text) + 1)) == 0
               ? 0
               : 2;
}

int RegGetNumber(const char* subKey, const char* name, int& number, win::HKEY root) {
    OpenKey key(root, subKey, win::KEY_READ);
    win::DWORD value = 0, size = sizeof value;
    // A value longer than four bytes fails the query and a shorter one fails the size test. The
    // caller's number is written only after both, which is what keeps its preset default intact.
    if (!key || win::RegQueryValueEx(key.get(), name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(&value), &size) != 0 ||
        size != sizeof value)
        return 2;
    number = static_cast<int>(value);
    return 0;
}

int RegSetNumber(const char* subKey, const char* name, int number, win::HKEY root) {
    OpenKey key(root, subKey, win::KEY_ALL_ACCESS);
    // The cast keeps the bit pattern, so a negative number comes back unchanged when RegGetNumber
    // casts the other way.
    const win::DWORD value = static_cast<win::DWORD>(number);
    return key && win::RegSetValueEx(key.get(), name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                                     sizeof value) == 0
               ? 0
               : 2;
}

CString ProductText(const char* name, int maxLength) {
    CString text;
    RegGetText(kProductKey, name, text, maxLength, win::HKEY_LOCAL_MACHINE);
    return text;
}

int ProductNumber(const char* name) {
    int value = 0;
    RegGetNumber(kProductKey, name, value, win::HKEY_LOCAL_MACHINE);
    return value;
}

// ---- CProfileSettings

int CProfileSettings::FromText(const char* text) {
    // This is the order of the text, not that of the member declarations, and it must stay the
    // same as in ToText.
    int* const order[] = {&m_nMode, &m_nAnchorId, &m_nPartnerId, &m_nAutomatic, &m_nAction5, &m_nAction6, &m_nAction7};
    const char* p = text ? text : "";
    for (int* slot : order) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // Reading stops at the first field that is not a number. From "2|5|x" the mode becomes 2
        // and the anchor id 5, and the other five values stay as they were.
        if (end == p) break;
        *slot = static_cast<int>(v);
        if (*end != '|') break;
        p = end + 1;
    }
    return 1;
}

CString CProfileSettings::ToText() const {
    CString text;
    // Fresh settings give "0|0|0|0|8|4|2", which FromText reads back to the same values.
    text.Format("%d|%d|%d|%d|%d|%d|%d", m_nMode, m_nAnchorId, m_nPartnerId, m_nAutomatic, m_nAction5, m_nAction6,
                m_nAction7);
    return text;
}

// ---- CFilterSet

void CFilterSet::SetEnabled(int kind, int enabled) {
    if (kind == kDateFilter) m_bDateEnabled = enabled;
    if (kind == kTextFilter) m_bTextEnabled = enabled;
    if (kind == kBoolFilter) m_bBoolEnabled = enabled;
}

int CFilterSet::IsEnabled(int kind) const {
    return kind == kDateFilter ? m_bDateEnabled : kind == kTextFilter ? m_bTextEnabled : kind == kBoolFilter ? m_bBoolEnabled : 0;
}

void CFilterSet::SetFilterId(int kind, const char* id) {
    if (kind == kDateFilter) m_strDateId = id;
    if (kind == kTextFilter) m_strTextId = id;
    if (kind == kBoolFilter) m_strBoolId = id;
}

CString CFilterSet::GetFilterId(int kind) const {
    return kind == kDateFilter ? m_strDateId : kind == kTextFilter ? m_strTextId : kind == kBoolFilter ? m_strBoolId : CString();
}

namespace {
COleDateTime Today(int* dayOfWeek) {
    // The clock is read once, so the weekday and the date belong to the same day even when the
    // call falls at midnight.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    *dayOfWeek = now.GetDayOfWeek();
    return COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0);
}
}  // namespace

COleDateTime CFilterSet::GetStartDate() const {
    int d = 1;
    const COleDateTime today = Today(&d);
    // The weekday runs from 1 for Sunday to 7 for Saturday. On a Wednesday (4) with 2 weeks this
    // goes back 14 + 3 = 17 days, to a Sunday.
    return today - COleDateTimeSpan(static_cast<long>(m_nFromWeeks) * 7 + d - 1, 0, 0, 0);
}

COleDateTime CFilterSet::GetEndDate() const {
    int d = 1;
    const COleDateTime today = Today(&d);
    // On a Wednesday (4) with 8 weeks this goes forward 63 - 4 = 59 days: 3 to this week's
    // Saturday and 56 more.
    return today + COleDateTimeSpan((static_cast<long>(m_nToWeeks) + 1) * 7 - d, 0, 0, 0);
}

int CFilterSet::Read(int contractId, int enabled) {
    const CString key = ContractKey(contractId);
    const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
    if (!RegKeyPresent(key, hklm)) return 1;
    // The id value decides whether the whole group is read. Without it the date members and their
    // enabled flag keep what they had; with it, a missing number still keeps its earlier value.
    if (RegValuePresent(key, "DateFilterId", 4, hklm)) {
        RegGetText(key, "DateFilterId", m_strDateId, 100, hklm);
        RegGetNumber(key, "FromWeeks", m_nFromWeeks, hklm);
        RegGetNumber(key, "ToWeeks", m_nToWeeks, hklm);
        RegGetNumber(key, "RecurringOnly", m_nRecurringOnly, hklm);
        m_bDateEnabled = enabled;
    }
    if (RegValuePresent(key, "TextFilterId", 4, hklm)) {
        RegGetText(key, "TextFilterId", m_strTextId, 100, hklm);
        RegGetText(key, "TextFilterData", m_strTextData, 100, hklm);
        m_bTextEnabled = enabled;
    }
    if (RegValuePresent(key, "BoolFilterId", 4, hklm)) {
        RegGetText(key, "BoolFilterId", m_strBoolId, 100, hklm);
        RegGetNumber(key, "BoolFilterData", m_nBoolData, hklm);
        m_bBoolEnabled = enabled;
    }
    return 1;
}

int CFilterSet::Write(int contractId) const {
    const CString key = ContractKey(contractId);
    const win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
    // The key must exist before the values are set, because RegSetText and RegSetNumber only open
    // keys.
    if (!RegKeyPresent(key, hklm)) {
        win::HKEY created = nullptr;
        if (win::RegCreateKeyEx(hklm, key, 0, nullptr, win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr,
                                &created, nullptr) == 0)
            win::RegCloseKey(created);
    }
    if (m_bDateEnabled) {
        RegSetText(key, "DateFilterId", m_strDateId, hklm);
        RegSetNumber(key, "FromWeeks", m_nFromWeeks, hklm);
        RegSetNumber(key, "ToWeeks", m_nToWeeks, hklm);
        RegSetNumber(key, "RecurringOnly", m_nRecurringOnly, hklm);
    } else {
        // The values of a disabled filter are removed, the id among them, so that a later Read
        // does not find the filter and enable it.
        for (const char* v : {"DateFilterId", "FromWeeks", "ToWeeks", "RecurringOnly"}) RegRemoveValue(key, v, hklm);
    }
    if (m_bTextEnabled) {
        RegSetText(key, "TextFilterId", m_strTextId, hklm);
        RegSetText(key, "TextFilterData", m_strTextData, hklm);
    } else {
        for (const char* v : {"TextFilterId", "TextFilterData"}) RegRemoveValue(key, v, hklm);
    }
    if (m_bBoolEnabled) {
        RegSetText(key, "BoolFilterId", m_strBoolId, hklm);
        RegSetNumber(key, "BoolFilterData", m_nBoolData, hklm);
    } else {
        for (const char* v : {"BoolFilterId", "BoolFilterData"}) RegRemoveValue(key, v, hklm);
    }
    return 1;
}

int CFilterSet::DeleteStored(int contractId) const {
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, ContractKey(contractId));
    return 1;
}

// ---- Contracts and profiles

void CContractRecord::SaveFilters() const {
    // With every filter off the contract's whole key is deleted, where Write would leave an empty
    // one behind.
    if (m_Filters.IsEnabled(kDateFilter) || m_Filters.IsEnabled(kTextFilter) || m_Filters.IsEnabled(kBoolFilter)) {
        m_Filters.Write(m_nId);
    } else {
        m_Filters.DeleteStored(m_nId);
    }
}

void CProfileRecord::AddContract(CContractRecord* contract) {
    // The list takes ownership of the contract, and the back pointer stays valid only while this
    // profile lives.
    contract->m_pProfile = this;
    m_Contracts.Add(contract);
}

void CProfileRecord::SortContracts() {
    const int n = m_Contracts.GetSize();
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // Both contracts need an anchor application here; LoadContracts drops a profile when
            // one cannot be found. Contracts of equal type may change their relative order, since
            // swaps reach across the list.
            if (m_Contracts.GetAt(i)->m_pAnchorApp->m_nType > m_Contracts.GetAt(j)->m_pAnchorApp->m_nType)
                m_Contracts.Swap(i, j);
        }
    }
}

// ---- Selections

CString SelectionEntry(int contractId) {
    CString entry;
    // The width pads short ids with spaces: 12 becomes "C  12", while 12345 becomes "C12345".
    entry.Format("C%4d", contractId);
    return entry;
}

bool SelectionNames(const char* selection, int contractId) {
    const char* p = selection ? selection : "";
    while ((p = std::strchr(p, 'C')) != nullptr) {
        ++p;
        while (*p == ' ') ++p;
        char* end = nullptr;
        const long id = std::strtol(p, &end, 10);
        // An id counts only when the text ends or another entry begins right after it. In "C
        // 12C1000" the first entry stops at the second C and gives 12.
        if (end != p && (*end == '\0' || *end == 'C') && id == contractId) return true;
        // The search resumes after the digits, or just past the C when no number followed, so the
        // loop moves forward each time.
        p = end != p ? end : p;
    }
    return false;
}

bool TypeListNames(const char* list, int type) {
    if (!list || !*list) return false;
    char needle[24];
    // The bars on both sides keep type 1 from matching inside "|11|", so a list needs its leading
    // and closing bar.
    std::snprintf(needle, sizeof needle, "|%d|", type);
    return std::strstr(list, needle) != nullptr;
}

CString PartnerDescription(const CProfileRecord* profile) {
    return profile && profile->m_pPartner ? profile->m_pPartner->m_strDescription : CString();
}

CString PartnerDescription(const CContractRecord* contract) {
    const CApplicationRecord* partner = contract ? contract->m_pPartnerApp : nullptr;
    return partner && partner->m_pTranslator ? partner->m_pTranslator->m_strDescription : CString();
}
