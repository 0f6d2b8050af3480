// Record filters and the sync contracts of the connection translators.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "qstdask/base.h"
#include "qstdask/regkeys.h"
#include "qstdask/regutil.h"
#include "qsutil/messages.h"
#include "plat/ui.h"
#include "win/codepage.h"
#include "trace.h"

using qstdask::Trace;

namespace {

constexpr const char* kContractsKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask\\Contracts";

// The characters of a text in the machine's code page, ASCII letters in
// upper case; a double-byte character stays as it is.
std::vector<std::string> UpperUnits(const char* text) {
    std::vector<std::string> units;
    std::string_view rest = text ? text : "";
    // Each turn takes one whole character off the front, so the loop ends only because
    // CharUnitLength gives at least 1 while text is left. In a code page where 0x83 leads a pair,
    // the bytes 0x83 0x61 stay one unit and the second byte is not raised as if it were the letter
    // a.
    while (!rest.empty()) {
        const size_t n = plat::CharUnitLength(rest);
        std::string unit(rest.substr(0, n));
        if (n == 1 && unit[0] >= 'a' && unit[0] <= 'z') unit[0] = static_cast<char>(unit[0] - 'a' + 'A');
        units.push_back(std::move(unit));
        rest.remove_prefix(n);
    }
    return units;
}

// Whether the field's text holds the value, character by character.
bool HoldsText(const char* field, const char* value) {
    const std::vector<std::string> text = UpperUnits(field), part = UpperUnits(value);
    // Whole characters are compared, not bytes, so the second byte of a double-byte character
    // cannot match a plain letter. An empty value would be found in any text that is not empty;
    // the text filter skips empty values before it gets here.
    return std::search(text.begin(), text.end(), part.begin(), part.end()) != text.end();
}

bool IsDateType(RFIELDTYPE t) { return t == RFT_DATE || t == RFT_TIME || t == RFT_DATETIME; }

// A bound that fails here leaves its side of the range open: with only dtTo valid, a date filter
// tests the upper end alone.
bool ValidBound(double d) {
    if (d == QS_NO_DATE) return false;
    const COleDateTime date(d);
    return date.GetStatus() == COleDateTime::valid && date.GetYear() >= 100;
}

}  // namespace

// ---- Filters

void CRTlvDaskTransBase::ReleaseFilters() {
    SetDateFilter(nullptr, 0);
    SetTextFilter(nullptr, 0);
    SetBoolFilter(nullptr, 0);
}

RRETURNCODE CRTlvDaskTransBase::SetDateFilter(tagRDATEFILTER* filters, int count) {
    return TakeHandedFilters(m_pDateFilters, m_nDateFilters, filters, count);
}

RRETURNCODE CRTlvDaskTransBase::SetTextFilter(tagRTEXTFILTER* filters, int count) {
    return TakeHandedFilters(m_pTextFilters, m_nTextFilters, filters, count);
}

RRETURNCODE CRTlvDaskTransBase::SetBoolFilter(tagRBOOLFILTER* filters, int count) {
    return TakeHandedFilters(m_pBoolFilters, m_nBoolFilters, filters, count);
}

// A record must pass all three kinds. The dates come first, and && stops at the first kind that
// rejects, so the later fields are not read then. A kind without filters passes.
int CRTlvDaskTransBase::IsRecordPassedFilter() {
    return IsRecordPassedDateFilter() && IsRecordPassedTextFilter() && IsRecordPassedBoolFilter() ? 1 : 0;
}

int CRTlvDaskTransBase::IsRecordPassedDateFilter() {
    for (int i = 0; i < m_nDateFilters; ++i) {
        const tagRDATEFILTER& f = m_pDateFilters[i];
        const bool lower = ValidBound(f.dtFrom), upper = ValidBound(f.dtTo);
        // A filter that cannot be applied is skipped and never rejects the record: no valid bound,
        // a flag set, a field that is missing or not a date, a failed read, or a record without a
        // date.
        if ((!lower && !upper) || f.nFlag != 0) continue;
        const int at = m_AppInfo.m_Fields.Find(f.pszFieldId);
        if (at < 0 || !IsDateType(m_AppInfo.m_Fields[at].m_Type)) continue;
        RFIELDTYPE type = m_AppInfo.m_Fields[at].m_Type;
        tagRFIELD v{};
        if (GetField(f.pszFieldId, type, v) != RRET_SUCCESS || v.date == QS_NO_DATE) continue;
        // Both ends belong to the range: with 45292 to 45296, a date of 45296 passes and 45297
        // rejects the record.
        if ((lower && f.dtFrom > v.date) || (upper && f.dtTo < v.date)) return 0;
    }
    return 1;
}

int CRTlvDaskTransBase::IsRecordPassedTextFilter() {
    for (int i = 0; i < m_nTextFilters; ++i) {
        const tagRTEXTFILTER& f = m_pTextFilters[i];
        if (!f.pszText || !*f.pszText) continue;
        const int at = m_AppInfo.m_Fields.Find(f.pszFieldId);
        if (at < 0 || m_AppInfo.m_Fields[at].m_Type != RFT_STRING) continue;
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD v{};
        if (GetField(f.pszFieldId, type, v) != RRET_SUCCESS) continue;
        const std::string text = v.pszVal ? v.pszVal : "";
        // The field's text is copied first and given back at once, so no way out of the loop below
        // this line leaves it allocated.
        FreeQuenString(v.pszVal);
        // A flag other than 0 asks for the value anywhere in the text, a flag of 0 for the whole
        // text. Both ignore the case of ASCII letters only: "ann" is held by "Joanna" but does not
        // equal it.
        const bool hit = f.nFlag != 0 ? HoldsText(text.c_str(), f.pszText)
                                      : UpperUnits(text.c_str()) == UpperUnits(f.pszText);
        if (!hit) return 0;
    }
    return 1;
}

int CRTlvDaskTransBase::IsRecordPassedBoolFilter() {
    for (int i = 0; i < m_nBoolFilters; ++i) {
        const tagRBOOLFILTER& f = m_pBoolFilters[i];
        const int at = m_AppInfo.m_Fields.Find(f.pszFieldId);
        if (at < 0 || m_AppInfo.m_Fields[at].m_Type != RFT_BOOL) continue;
        RFIELDTYPE type = RFT_BOOL;
        tagRFIELD v{};
        if (GetField(f.pszFieldId, type, v) != RRET_SUCCESS) continue;
        // The values are compared as numbers, so the first field whose number differs from the
        // filter's rejects the record.
        if (v.lVal != f.nValue) return 0;
    }
    return 1;
}

// ---- Contracts

RRETURNCODE CRTlvDaskTransBase::GetRemoteMachineId(CString& id) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::GetRemoteMachineId\n");
    // The stand-by id is set before the connection is tested, so a caller that gets a failure
    // still holds a well-formed id.
    id = "0000000000000001";
    if (!Connected()) return RRET_FAILURE;
    return m_pUtil->Link().GetTermMacId(id) == 0 ? RRET_SUCCESS : RRET_FAILURE;
}

// Gives the registry key of the connected device and creates it when it is not there. An id with
// any character that is not a hexadecimal digit is replaced as a whole, because a backslash in it
// would add a level to the key path. The caller must look at rc first: the key is empty on
// failure.
CString CRTlvDaskTransBase::ContractKey(RRETURNCODE& rc) {
    CString id;
    rc = GetRemoteMachineId(id);
    if (rc != RRET_SUCCESS) return CString();
    // The device's id is hexadecimal text; anything else never names a key.
    for (int i = 0; i < id.GetLength(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) id = "0000000000000001";
    if (id.IsEmpty()) id = "0000000000000001";
    CString key = kContractsKey;
    // The keys are the translator's own: made at their first use.
    if (!RegKeyExists(key + "\\" + id) && CreateRegKeyPath(key + "\\" + id) != 0) {
        if (m_pUtil) m_pUtil->AddVorlenRecAppError(TLV_REGISTRY_FAILED);
        rc = RRET_FAILURE;
        return CString();
    }
    return key + "\\" + id;
}

RRETURNCODE CRTlvDaskTransBase::AskToReplaceContract(const char* contract) {
    CString question;
    if (m_pUtil) {
        // The question is the message the contract check has just left, so it has to be taken out
        // before ClearMessages empties the list.
        m_pUtil->PopErrorMessage(question);
        m_pUtil->ClearMessages();
    }
    const int answer = DisplayMessage(question, m_pUtil ? m_pUtil->GetString(tlvmsg::PRODUCT) : CString(), nullptr,
                                      win::MB_YESNO | win::MB_ICONEXCLAMATION);
    if (answer != win::IDYES) {
        if (m_pUtil) m_pUtil->AddError(tlvmsg::CONTRACT_KEPT);
        return RRET_FAILURE;
    }
    return DeleteContract(contract);
}

// Writes the contract under the translator's name in the device's key, which holds one contract
// per translator. When the user agrees to replace a contract found by the check,
// AskToReplaceContract has emptied the old value, so the test of held below lets the new one in.
RRETURNCODE CRTlvDaskTransBase::AddContract(const char* contract, int& alreadyHeld) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::AddContract\n");
    const RRETURNCODE check = CheckVorlenContract(1);
    if (check == RRET_FAILURE) return RRET_FAILURE;
    if (check == RRET_NOTHING_DONE)
        if (RRETURNCODE rc = AskToReplaceContract(contract)) return rc;
    RRETURNCODE rc{};
    const CString key = ContractKey(rc);
    if (rc != RRET_SUCCESS) return rc;
    CString held;
    // The read's result is not needed: a missing value leaves held empty, which means no contract.
    ReadRegString(key, m_csAppName, held, 260);
    if (!held.IsEmpty()) {
        // The method only ever sets this to 1, so the caller has to clear it before the call.
        alreadyHeld = 1;
        return RRET_FAILURE;
    }
    if (WriteRegString(key, m_csAppName, contract ? contract : "") != 0) return RRET_FAILURE;
    Trace(5, "\t=== Exit Success === CRTlvDaskTransBase::AddContract\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::VerifyContract(const char* contract) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::VerifyContract\n");
    const RRETURNCODE check = CheckVorlenContract(0);
    if (check == RRET_FAILURE) return RRET_FAILURE;
    if (check == RRET_NOTHING_DONE) {
        if (RRETURNCODE rc = AskToReplaceContract(contract)) return rc;
        // Agreeing to the replacement only deletes the old contract. None is in force now, so the
        // answer is "nothing done" and not success.
        return RRET_NOTHING_DONE;
    }
    CString id;
    if (RRETURNCODE rc = GetRemoteMachineId(id)) return rc;
    // The path is built here and not by ContractKey, so that a mere check does not create a key.
    const CString key = CString(kContractsKey) + "\\" + id;
    CString held;
    if (RegKeyExists(key) && ReadRegString(key, m_csAppName, held, 260) == 0 && held == (contract ? contract : "")) {
        Trace(5, "\t===\tExit Success === CRTlvDaskTransBase::VerifyContract\n");
        return RRET_SUCCESS;
    }
    return RRET_NOTHING_DONE;
}

// The contract's name is not needed, as the key holds one value per translator. Writing an empty
// text is the deletion: AddContract and GetFirstContract take an empty value for no contract.
RRETURNCODE CRTlvDaskTransBase::DeleteContract(const char*) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::DeleteContract\n");
    RRETURNCODE rc{};
    const CString key = ContractKey(rc);
    if (rc != RRET_SUCCESS) return rc;
    if (WriteRegString(key, m_csAppName, "") != 0) return RRET_FAILURE;
    Trace(5, "\t=== Exit Success === CRTlvDaskTransBase::DeleteContract\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::DeleteAllContracts() {
    Trace(5, "=== Enter === CRTlvDaskTransBase::DeleteAllContracts\n");
    RRETURNCODE rc{};
    const CString key = ContractKey(rc);
    if (rc != RRET_SUCCESS) return rc;
    if (WriteRegString(key, m_csAppName, "") != 0) return RRET_FAILURE;
    Trace(5, "\t=== Exit Success === CRTlvDaskTransBase::DeleteAllContracts\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::GetFirstContract(CString& contract) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::GetFirstContract\n");
    contract.Empty();
    CString id;
    if (RRETURNCODE rc = GetRemoteMachineId(id)) return rc;
    const CString key = CString(kContractsKey) + "\\" + id;
    // A failed read leaves the text empty, as it was set above, and so ends as "nothing done" like
    // a missing key.
    if (RegKeyExists(key)) ReadRegString(key, m_csAppName, contract, 260);
    if (contract.IsEmpty()) return RRET_NOTHING_DONE;
    Trace(5, "\t=== Exit Success === CRTlvDaskTransBase::GetFirstContract\n");
    return RRET_SUCCESS;
}

// GetFirstContract has already given the one contract a translator can hold, so there is never a
// next one.
RRETURNCODE CRTlvDaskTransBase::GetNextContract(CString&) { return RRET_NOTHING_DONE; }
