/*
 * Prepares contact records for the device and checks them before they are written. The constructor
 * installs the contact field tables and creates the record cache. VerifyFields then finds fields
 * by tag in m_PCFieldMap, reads them with PCValue and puts replacements back with StorePCValue, so
 * it changes the record as well as judging it. A missing name or an unusable birthday gives a
 * warning, and an oversized record gives an error. The size check comes last, after the name and
 * the readings have been replaced.
 */
#include "vtrans/contacts.h"

#include "qsutil/messages.h"
#include "qsutil/sjis.h"
#include "vtrans/pages.h"
#include "vtrans/vdate.h"

#include "trace.h"

namespace {

// Used both as the limit of the size check and as the number shown in its error text, so the two
// agree.
constexpr int kMaxContactBytes = 1230;
// A reading longer than this many bytes is cut to the device's 16.
constexpr int kReadingKept = 8;
constexpr int kReadingMax = 16;
// "The birthday %s is outside the dates the Vorlen keeps ..."
constexpr win::UINT kBirthdayNotKept = 0x693D;

}  // namespace

CVContacts::CVContacts() {
    InstallTables(vtables::kContacts);
    CreateCache(1, "CVContacts::CVContacts  Error occurred while initializing TRANDB\n");
    m_dwDbId = dbid::kContacts;
    LoadQuenString(20802, m_strReadingText);
    // The fixed text stands in when the string table yields nothing, so the progress display is
    // not left without a caption.
    if (m_strReadingText.IsEmpty()) m_strReadingText = "Reading Contacts Records --";
}

CVContacts::~CVContacts() { ReleaseCache("CVContacts::~CVContacts Error occurred while releasing TRANDB\n"); }

int CVContacts::IsOkToSetRecord(int, FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                                int& bFatal) {
    return CheckEngineRecord(readField, errors, warnings, bFatal, "CVContacts");
}

// Runs the full check with its own lists and turns the outcome into a code: 2 when at least one
// error was collected, otherwise 0. Warnings do not affect the result.
int CVContacts::VerifyFields() {
    VTRACE(4, "Entry CVContacts::VerifyFields() for Update wrapper\n");
    CStringArray errors, warnings;
    VerifyFields(errors, warnings, 0);
    VTRACE(1, "CVContacts::VerifyFields Errors found during verification for Update\n");
    for (int i = 0; i < errors.GetSize(); ++i) VTRACE(1, "CVContacts::VerifyFields Error : %s\n", errors[i].GetString());
    VTRACE(4, "Exit CVContacts::VerifyFields() for Update wrapper\n");
    return errors.GetSize() > 0 ? 2 : 0;
}

// The return value is 0 even when errors were added, so callers must look at the errors list, as
// the wrapper above does.
int CVContacts::VerifyFields(CStringArray& errors, CStringArray& warnings, int) {
    VTRACE(4, "Entry CVContacts::VerifyFields() \n");
    auto name = m_PCFieldMap.find("NAME");
    if (name == m_PCFieldMap.end()) {
        VTRACE(1, "CVContacts::VerifyFields() Field id NAME not found in the Contact fields list \n");
    } else {
        const tagRTYPEDFIELD* value = PCValue(name->second);
        // The type is tested before pszVal is read, and the pointer before the character it points
        // to.
        if (!value || value->type != RFT_STRING || !value->value.pszVal || !*value->value.pszVal) {
            VTRACE(3, "Entry CVContacts::VerifyFields() Zero length contact name found. Default value will be used\n");
            CString none, warning;
            LoadQuenString(20779, none);
            tagRTYPEDFIELD* made = nullptr;
            // StorePCValue is reached only after a successful allocation, so a failed one leaves
            // the old value in place.
            if (AllocRTypedField(made, none.GetString()) == RRET_SUCCESS) StorePCValue(name->second, made);
            LoadQuenString(26880, warning);
            warnings.Add(warning);
        }
    }
    for (const char* tag : {"NYOM", "OYOM"}) {
        auto reading = m_PCFieldMap.find(tag);
        if (reading == m_PCFieldMap.end()) {
            VTRACE(1, "CVContacts::VerifyFields() Field id %s not found in the Contact fields list \n", tag);
            continue;
        }
        const tagRTYPEDFIELD* value = PCValue(reading->second);
        if (!value || value->type != RFT_STRING || !value->value.pszVal || !*value->value.pszVal) continue;
        CString wide;
        // Ten half-width characters that each become a double-byte one give 20 bytes, of which the
        // cut below keeps 16, or eight characters.
        ApplyT5Conversion(value->value.pszVal, wide);
        // The device keeps 16 bytes of a reading; a double-byte character
        // is never split.
        if (wide.GetLength() > kReadingKept) wide = TruncateMbcs(wide.GetString(), kReadingMax);
        tagRTYPEDFIELD* made = nullptr;
        if (AllocRTypedField(made, wide.GetString()) == RRET_SUCCESS) StorePCValue(reading->second, made);
    }
    // A birthday the device cannot keep is not written: its packed date
    // would hold another day, or none.
    if (auto birthday = m_PCFieldMap.find("BRTH"); birthday != m_PCFieldMap.end()) {
        const tagRTYPEDFIELD* value = PCValue(birthday->second);
        // VDATE_NONE means that no birthday was given, which needs no warning. The value itself is
        // left as it is here.
        if (value && value->value.date != VDATE_NONE && !VorlenKeepsDate(value->value.date, VDATE_FIRST_YEAR)) {
            CString pattern, text;
            LoadQuenString(kBirthdayNotKept, pattern);
            text.Format(pattern.GetString(), DayText(value->value.date).GetString());
            warnings.Add(text);
        }
    }
    if (CheckRecordSize(kMaxContactBytes) == 2) {
        CString pattern, text;
        LoadQuenString(26881, pattern);
        text.Format(pattern.GetString(), kMaxContactBytes);
        errors.Add(text);
    }
    VTRACE(4, "Exit CVContacts::VerifyFields() \n");
    return 0;
}
