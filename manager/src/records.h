// The manager's picture of what the sync server knows (translators and
// their applications, the profiles of the current transfer mode and their
// contracts, the filters of each contract), the profile settings record,
// and the small registry operations the whole program uses.
#pragma once

#include <memory>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "win/registry.h"
#include "win/types.h"

// Registry keys of the manager (HKEY_LOCAL_MACHINE).
inline constexpr const char* kProductKey = "SOFTWARE\\Quen Software\\Sorvana 98";
inline constexpr const char* kPreferencesKey = "SOFTWARE\\Quen Software\\Sorvana 98\\Preferences";
inline constexpr const char* kTranslatorTypesKey = "SOFTWARE\\Quen Software\\Sorvana 98\\TranslatorTypes";
inline constexpr const char* kProfilesKey = "SOFTWARE\\Quen Software\\Sorvana 98\\Profiles";
inline constexpr const char* kAutoDetectKey = "SOFTWARE\\Quen Software\\Sorvana 98\\AutoDetect";
inline constexpr const char* kContractsKey = "SOFTWARE\\Quen Software\\Sorvana 98\\Contracts";
inline constexpr const char* kServerKey = "SOFTWARE\\Quen Software\\Quensync";
inline constexpr const char* kServerTranslatorsKey = "SOFTWARE\\Quen Software\\Quensync\\Translators";

// ---- Registry operations: 0 done, 2 failure; nothing is shown or traced.
// Only CFilterSet::Write creates a key.

int RegKeyPresent(const char* subKey, win::HKEY root);
// kind 1: a number (at most 4 bytes); 4 text and 9 raw bytes, of any size.
// Any other kind: 0.
int RegValuePresent(const char* subKey, const char* name, int kind, win::HKEY root);
int RegRemoveValue(const char* subKey, const char* name, win::HKEY root);
// Into a buffer of `size` bytes; a longer value fails.
int RegGetText(const char* subKey, const char* name, char* buffer, win::DWORD size, win::HKEY root);
// At most maxLength bytes, the terminator included; a value that cannot be
// read leaves text as it was (the caller's default).
int RegGetText(const char* subKey, const char* name, CString& text, int maxLength, win::HKEY root);
int RegSetText(const char* subKey, const char* name, const char* text, win::HKEY root);
// On failure the number keeps its value (callers preset the default).
int RegGetNumber(const char* subKey, const char* name, int& number, win::HKEY root);
int RegSetNumber(const char* subKey, const char* name, int number, win::HKEY root);
// A value of the product key (kProductKey, HKEY_LOCAL_MACHINE): a text of
// at most maxLength bytes, the terminator included, or a number; empty or 0
// when it cannot be read.
CString ProductText(const char* name, int maxLength);
int ProductNumber(const char* name);

// ---- Records

// A list that owns its records, in the order they were added.
template <class T>
class CRecordList {
public:
    CRecordList() = default;
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;
    virtual ~CRecordList() = default;

    int Add(T* record) {
        items_.emplace_back(record);
        return static_cast<int>(items_.size()) - 1;
    }
    T* GetAt(int index) const { return items_[static_cast<size_t>(index)].get(); }
    int GetSize() const { return static_cast<int>(items_.size()); }
    void RemoveAll() { items_.clear(); }
    // Destroys the record and drops it; false when the list does not hold it.
    bool Remove(T* record) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->get() == record) {
                items_.erase(it);
                return true;
            }
        }
        return false;
    }
    void Swap(int i, int j) { std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

class CTranslatorRecord;

class CApplicationRecord {
public:
    virtual ~CApplicationRecord() = default;
    CTranslatorRecord* m_pTranslator = nullptr;
    CString m_strName;
    int m_nType = 0;
    int m_nFlags = 0;
    int m_bWholeRangeDates = 0;
    int m_nId = 0;
    CString m_strIconFile;
};
class CApplicationList : public CRecordList<CApplicationRecord> {};

class CTranslatorRecord {
public:
    virtual ~CTranslatorRecord() = default;
    CString m_strName;
    CApplicationList m_Applications;
    int m_bDevice = 0;
    CString m_strDescription;
    int m_nType = 0;
    int m_nFlags = 0;
    int m_bHasSettings = 0;
    int m_nId = 0;
    CString m_strIconFile;
};
class CTranslatorList : public CRecordList<CTranslatorRecord> {};

// The seven values of a profile's settings.
class CProfileSettings {
public:
    virtual ~CProfileSettings() = default;
    // "%d|%d|%d|%d|%d|%d|%d": mode, anchor id, partner id, automatic, 5, 6, 7.
    // Values the text does not give keep theirs. Always 1.
    int FromText(const char* text);
    CString ToText() const;
    void CopyFrom(const CProfileSettings& other) { *this = other; }

    int GetMode() const { return m_nMode; }
    void SetMode(int v) { m_nMode = v; }
    int GetAutomatic() const { return m_nAutomatic; }
    void SetAutomatic(int v) { m_nAutomatic = v; }
    int GetPartnerId() const { return m_nPartnerId; }
    void SetPartnerId(int v) { m_nPartnerId = v; }
    int GetAnchorId() const { return m_nAnchorId; }
    void SetAnchorId(int v) { m_nAnchorId = v; }
    int GetHandheldModifiedPcDeleted() const { return m_nAction5; }
    void SetHandheldModifiedPcDeleted(int v) { m_nAction5 = v; }
    int GetHandheldDeletedPcModified() const { return m_nAction6; }
    void SetHandheldDeletedPcModified(int v) { m_nAction6 = v; }
    int GetBothModified() const { return m_nAction7; }
    void SetBothModified(int v) { m_nAction7 = v; }

private:
    int m_nMode = 0, m_nAutomatic = 0, m_nPartnerId = 0, m_nAnchorId = 0;
    int m_nAction5 = 8, m_nAction6 = 4, m_nAction7 = 2;
};

// Filter kinds.
constexpr int kDateFilter = 1, kTextFilter = 2, kBoolFilter = 3;

class CFilterSet {
public:
    virtual ~CFilterSet() = default;
    void SetEnabled(int kind, int enabled);
    int IsEnabled(int kind) const;
    void SetFilterId(int kind, const char* id);
    CString GetFilterId(int kind) const;

    int GetFromWeeks() const { return m_nFromWeeks; }
    void SetFromWeeks(int v) { m_nFromWeeks = v; }
    int GetToWeeks() const { return m_nToWeeks; }
    void SetToWeeks(int v) { m_nToWeeks = v; }
    CString GetTextFilterData() const { return m_strTextData; }
    void SetTextFilterData(const char* text) { m_strTextData = text; }
    int GetBoolFilterData() const { return m_nBoolData; }
    void SetBoolFilterData(int v) { m_nBoolData = v; }
    int GetRecurringOnly() const { return m_nRecurringOnly; }
    void SetRecurringOnly(int v) { m_nRecurringOnly = v; }

    // The Sunday 00:00 that begins the week `from weeks` before this one,
    // and the Saturday 00:00 that ends the week `to weeks` after it.
    COleDateTime GetStartDate() const;
    COleDateTime GetEndDate() const;

    // Persistence under Contracts\<id>; each returns 1.
    int Read(int contractId, int enabled);
    int Write(int contractId) const;
    int DeleteStored(int contractId) const;

private:
    int m_nRecurringOnly = 1;
    int m_nBoolData = 0;
    CString m_strBoolId;
    int m_bBoolEnabled = 0;
    CString m_strTextData;
    CString m_strTextId;
    CString m_strDateId;
    int m_bTextEnabled = 0;
    int m_nToWeeks = 8;
    int m_nFromWeeks = 2;
    int m_bDateEnabled = 0;
};

class CProfileRecord;

class CContractRecord {
public:
    virtual ~CContractRecord() = default;
    void LoadFilters(int enabled) { m_Filters.Read(m_nId, enabled); }
    void SaveFilters() const;
    void DeleteFilters() const { m_Filters.DeleteStored(m_nId); }

    CFilterSet m_Filters;
    CProfileRecord* m_pProfile = nullptr;
    CApplicationRecord* m_pAnchorApp = nullptr;
    CApplicationRecord* m_pPartnerApp = nullptr;
    CString m_strAnchorLocation;
    CString m_strPartnerLocation;
    int m_nId = 0;
    int m_bSelected = 0;
};
class CContractList : public CRecordList<CContractRecord> {};

class CProfileRecord {
public:
    virtual ~CProfileRecord() = default;
    void AddContract(CContractRecord* contract);
    // Ascending by the anchor application's type.
    void SortContracts();

    CProfileSettings m_Settings;
    CContractList m_Contracts;
    CString m_strName;
    CTranslatorRecord* m_pAnchor = nullptr;
    CTranslatorRecord* m_pPartner = nullptr;
    int m_nId = 0;
};
class CProfileList : public CRecordList<CProfileRecord> {};

// The description of the partner's translator: a profile's partner, or the
// translator of a contract's partner application; empty without one.
CString PartnerDescription(const CProfileRecord* profile);
CString PartnerDescription(const CContractRecord* contract);

class CTextFilterField {
public:
    virtual ~CTextFilterField() = default;
    int m_nFlags = 0;
    int m_nType = -1;
    CString m_strLabel;
    CString m_strName;
};
class CTextFilterFieldList : public CRecordList<CTextFilterField> {};

// ---- Selections of contracts: "C%4d" for each selected contract id.

CString SelectionEntry(int contractId);
// Whether the selection text names the contract. The text is read as a
// list of ids, so contract 1000 is not taken for contract 10000.
bool SelectionNames(const char* selection, int contractId);
// Whether a type list ("|1|3|") names the type.
bool TypeListNames(const char* list, int type);
