/*
 * Presents a Eudora nickname text file to the synchronisation engine as records with seven text
 * fields, identified by nickname. GetAppInfo settles which file is used, Open loads it into m_AB,
 * and the walking, editing and field calls then work on the current record of m_AB. Updates and
 * deletions by id are queued in two lists, which BatchUpdate reports to the engine once the file
 * has been saved. The text filters and m_Synced together decide which records a walk shows. Errors
 * gather in the shared m_pUtil, which many calls clear on entry, so messages must be read before
 * the next call.
 */
#include "addressbook.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/ui.h"
#include "qsutil/fields.h"
#include "qsutil/settings.h"
#include "qsutil/text.h"
#include "win/files.h"

namespace {

// One high bit, ORed into the last argument of each AddFieldDef call below; the small numbers it
// joins lie far beneath it, so neither disturbs the other.
constexpr win::DWORD kText = 0x40000000;

// Takes its argument by value, so the caller's string keeps its case.
CString Upper(CString text) {
    text.MakeUpper();
    return text;
}

// The file dialog of the address book: a choice is taken only when the
// file exists; otherwise the user is told and the dialog stays open.
bool ChooseNicknameFile(const CString& initial, CString& chosen) {
    plat::ui::FileDialogRequest request;
    request.fileName = initial.GetString();
    request.filter = "Eudora Address Book (*.txt)|*.txt||";
    request.defaultExt = "txt";
    request.flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT;
    request.check = [](const std::string& path) {
        return win::GetFileAttributes(path.c_str()) != win::INVALID_FILE_ATTRIBUTES ? std::string()
                                                                                     : "Invalid File Name";
    };
    const std::optional<std::string> path = plat::ui::ShowFileDialog(request);
    // A cancelled dialog leaves chosen untouched.
    if (!path) return false;
    chosen = path->c_str();
    return true;
}

}  // namespace

CREudora4::CREudora4(CEudoraTransUtil* util) : CREudoraTransBase(util), m_AB(util) { LoadFields(); }

RRETURNCODE CREudora4::GetAppProperties(uint32_t& flags) {
    // This class calls SaveRecords only from BatchUpdate and DeleteAllRecords, so the engine has
    // to finish its edits with a batch update.
    flags = RTRANS_DEFAULT_PROPERTIES | RTRANS_BATCH_UPDATE;
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::LoadFields() {
    // Both the constructor and each successful Open come through here; without emptying the table
    // first, the fields would be listed twice.
    m_Fields.RemoveAll();
    // GetField and IsOkToSetRecord turn these ids back into numbers and treat 1, 2, 3 and 7
    // specially, so a changed id has to be changed there as well.
    AddFieldDef("1", 6, 6, 348 | kText);
    AddFieldDef("2", 7, 7, 304 | kText | 0x80000000);
    AddFieldDef("3", 8, 8, 318 | kText);
    AddFieldDef("4", 9, 9, 319 | kText);
    AddFieldDef("5", 10, 10, 321 | kText);
    AddFieldDef("6", 11, 11, 323 | kText);
    AddFieldDef("7", 12, 12, 21 | kText);
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::GetAppInfo(int bChange, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                                  CString& displayName, void* context) {
    mailclient::Trace(5, "Exnter CREudora4::GetAppInfo\n");
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    m_pUtil->ClearErrors();
    const bool proposed = selection.IsEmpty();
    // An empty selection falls back to the configured nickname file, and the caller gets that name
    // back through the same parameter.
    if (proposed) selection = m_pUtil->m_csNickNameFile;
    m_csFile = selection;
    if (bChange) {
        CString chosen;
        // Only the fallback name is offered in the dialog; when the caller already had a
        // selection, the dialog starts without a name.
        if (!ChooseNicknameFile(proposed ? selection : CString(), chosen)) return RRET_UNCHANGED;
        selection = m_csFile = chosen;
    } else if (win::GetFileAttributes(m_csFile) == win::INVALID_FILE_ATTRIBUTES) {
        mailclient::Trace(1, "Invalid file in CREudora4::GetAppInfo\n");
        m_pUtil->AddError(CEudoraTransUtil::kMsgNoNicknameFile);
        return RRET_FAILURE;
    }
    FormatFilename(selection, -1, displayName);
    mailclient::Trace(5, "Exit CREudora4::GetAppInfo\n");
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::Open(int mode, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO* appInfo, int, PFNUPDATESTATUSINFO,
                            PFNSETAVIMODE, PFNISTRANFERABORTED, void* context) {
    mailclient::Trace(5, "Enter CREudora4::Open\n");
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    m_pUtil->ClearErrors();
    // A file settled by GetAppInfo takes precedence; the engine's stored selection is used only
    // when none has been set on this object.
    if (m_csFile.IsEmpty() && appInfo && appInfo->Selection) m_csFile = appInfo->Selection;
    if (m_AB.Open(m_csFile) == RRET_SUCCESS) {
        BeginSynced(mode, m_csFile);
        return LoadFields();
    }
    // The errors were cleared above, so a count of zero means that opening gave no reason of its
    // own; only then is the general message added.
    if (m_pUtil->ErrorCount() == 0) {
        const CString text = m_pUtil->FormatString(CEudoraTransUtil::kMsgCannotOpen, {m_csFile.GetString()});
        mailclient::Trace(1, "%s\n", text.GetString());
        m_pUtil->AddErrorText(text);
    }
    return RRET_FAILURE;
}

RRETURNCODE CREudora4::Close(int mode) { return CREudoraTransBase::Close(mode); }

// A record has to satisfy all filters: the first one that fails drops it. Matching ignores case
// and looks for the trimmed text anywhere in the field, so " smith " accepts "John SMITH". A
// filter whose field can't be read is skipped, while a field without text is compared as an empty
// string.
bool CREudora4::IsFilteredOut() {
    for (int i = 0; i < m_nTextFilters; ++i) {
        const tagRTEXTFILTER& filter = m_pTextFilters[i];
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD value{};
        if (GetField(filter.pszFieldId, type, value) != RRET_SUCCESS) continue;
        CString wanted = filter.pszText ? filter.pszText : "";
        wanted.Trim();
        const bool fails = Upper(value.pszVal ? value.pszVal : "").Find(Upper(wanted)) < 0;
        // GetField allocated this text, so it is released before either way out of the loop body.
        FreeQuenString(value.pszVal);
        if (fails) return true;
    }
    return false;
}

// The store has moved; records that fail a text filter are passed over,
// unless a synchronisation listed or wrote them before.
RRETURNCODE CREudora4::Walk(RRETURNCODE moved) {
    if (moved == RRET_SUCCESS) {
        // With three records of which only the last is listed, this moves on twice and stops with
        // the third as the current record.
        while (!ListsRecord(m_AB.CurrentNickname().GetString(),
                            [this] { return m_nTextFilters == 0 || !IsFilteredOut(); }))
            if (m_AB.MoveNext() != RRET_SUCCESS) {
                // Whatever code MoveNext failed with, the walk ends as a normal end of records.
                moved = RRET_END_OF_RECORDS;
                break;
            }
    }
    // Reached only when the walk has run to its end; a walk the caller breaks off is not marked as
    // ended.
    if (moved == RRET_END_OF_RECORDS) m_Synced.WalkEnded();
    return moved;
}

RRETURNCODE CREudora4::MoveFirst() {
    // Has to precede the move: with an empty book, Walk may report the end of the walk straight
    // away.
    m_Synced.WalkBegins();
    return Walk(m_AB.MoveFirst());
}
RRETURNCODE CREudora4::MoveNext() { return Walk(m_AB.MoveNext()); }

// Text filters are not applied here, so a record that a walk passes over can still be reached by
// its id.
RRETURNCODE CREudora4::GoToRecord(const char* recordId) {
    if (m_AB.FindRecord(recordId) == RRET_SUCCESS) return RRET_SUCCESS;
    mailclient::Trace(1, "CREudora4::GoToRecord() API failed\n");
    return RRET_NOTHING_DONE;
}

// The proposed id is ignored; the engine learns the real one, the nickname, from UpdateRecord.
RRETURNCODE CREudora4::AddNewRecord(const char*) { return m_AB.NewRecord(); }

RRETURNCODE CREudora4::EditRecord() { return m_AB.EditRecord(); }

RRETURNCODE CREudora4::EditRecord(const char* recordId) {
    if (GoToRecord(recordId) != RRET_SUCCESS) {
        mailclient::Trace(1, "Error in CREudora4::EditRecord(LPCTSTR pszRecId)");
        return RRET_FAILURE;
    }
    return EditRecord();
}

RRETURNCODE CREudora4::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    // No stamp is given yet; BatchUpdate passes it on after the file has been saved.
    modifiedInfo.Empty();
    if (RRETURNCODE rc = m_AB.CommitRecord()) return rc;
    // Read after the commit, so that the id handed back and queued is the nickname as stored.
    recordId = m_AB.CurrentNickname();
    m_UpdatedIds.emplace_back(recordId.GetString());
    m_Synced.Written(recordId.GetString());
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::DeleteRecord() {
    m_AB.RemoveRecord();
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::DeleteRecord(const char* recordId) {
    // An id that can't be removed still answers success, but only removed records are queued for
    // the report.
    if (m_AB.RemoveRecord(recordId) == RRET_SUCCESS) m_DeletedIds.emplace_back(recordId);
    return RRET_SUCCESS;
}

// A failed save is reported: the caller must not believe the file empty.
RRETURNCODE CREudora4::DeleteAllRecords() {
    m_AB.ClearRecords();
    return m_AB.SaveRecords();
}

RRETURNCODE CREudora4::BatchUpdate(CRTransUpdateInfo* info) {
    mailclient::Trace(5, "Enter - CREudora4::BatchUpdate");
    m_pUtil->ClearErrors();
    // When saving fails both lists are kept, so a later call can still report their ids.
    if (m_AB.SaveRecords() != RRET_SUCCESS) {
        mailclient::Trace(1, "Fail to Save Records to file in CREudora4::BatchUpdate");
        return RRET_FAILURE;
    }
    for (const std::string& id : m_UpdatedIds) {
        // A record updated and then deleted is no longer found and is reported only as deleted.
        // The search also makes the record current, which the stamp below relies on.
        if (m_AB.FindRecord(id.c_str()) != RRET_SUCCESS) continue;
        CString stamp;
        m_AB.GetModifiedInfo(stamp);
        if (info) info->RegisterUpdatedRecInfo(id.c_str(), id.c_str(), stamp);
    }
    m_UpdatedIds.clear();
    for (const std::string& id : m_DeletedIds)
        if (info) info->RegisterDelRec(id.c_str());
    m_DeletedIds.clear();
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::GetRecordID(CString& id) {
    id = m_AB.CurrentNickname();
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::GetModifiedInfo(CString& stamp) { return m_AB.GetModifiedInfo(stamp); }

// The type is not set, so callers preset it to RFT_STRING. An id outside 1 to 7, including one
// that isn't a number (atoi gives 0), answers success and leaves value as it was. Returned text
// belongs to the caller, who releases it with FreeQuenString.
RRETURNCODE CREudora4::GetField(const char* fieldId, RFIELDTYPE&, tagRFIELD& value) {
    mailclient::Trace(5, "Enter - CREudora4::GetField\n");
    m_pUtil->ClearErrors();
    const int number = fieldId ? std::atoi(fieldId) : 0;
    if (number < 1 || number > 7) return RRET_SUCCESS;
    value.pszVal = nullptr;
    CString text;
    m_AB.GetField(number, text);
    if (number == 3 || number == 7) {
        // Line breaks, kept as 0x03 in the file, reach the engine as CR LF.
        if (text.IsEmpty()) return RRET_SUCCESS;
        std::string expanded;
        for (char c : std::string(text.GetString())) expanded += c == '\x03' ? std::string("\r\n") : std::string(1, c);
        text = expanded.c_str();
    }
    if (AllocQuenString(value.pszVal, text.GetString()) != RRET_SUCCESS) {
        mailclient::Trace(5, "Fail to allcate Memory for filed [%s] in CREudora4::GetField\n", fieldId);
        m_pUtil->AddError(CEudoraTransUtil::kMsgFieldMemory);
        return RRET_FAILURE;
    }
    mailclient::Trace(4, "%s = %s\n", fieldId, text.GetString());
    return RRET_SUCCESS;
}

RRETURNCODE CREudora4::SetField(const char* fieldId, RFIELDTYPE, const tagRFIELD* value) {
    m_pUtil->ClearErrors();
    return m_AB.SetField(fieldId, value ? value->pszVal : nullptr);
}

// Mode 4 is used for field 1, mode 5 for field 2 and mode 0 for the rest. Empty text gives 64, or
// -1 in mode 5. Otherwise the result adds up bits: 1 comma, 2 '>', 4 '<', 8 CR, 16 LF; in mode 0
// "Smith, <Bob>" gives 7. The early returns of mode 4 yield their code alone.
int CREudora4::CheckFieldText(const char* value, int mode) {
    if (!value || !*value) return mode == 5 ? -1 : 64;
    int result = 0;
    const std::string text = value;
    if (mode == 4) {
        // The comma is tested before the length, so a long nickname with a comma is an error and
        // not just a warning. 27 characters pass, 28 give 32.
        if (text.find(',') != std::string::npos) return 1;
        if (text.size() > 27) return 32;
    }
    if (mode == 5) {
        // Stripping can only shorten the text, so its length plus the terminator is enough. A name
        // made up solely of the listed characters counts as missing.
        std::vector<char> stripped(text.size() + 1);
        StripChars(value, stripped.data(), " .,;-()'\r\n\t~!@#$%^&*_+=<>?/");
        if (stripped[0] == 0) return -1;
    }
    if (text.find('>') != std::string::npos) result |= 2;
    if (text.find('<') != std::string::npos) result |= 4;
    if (text.find(',') != std::string::npos) result |= 1;
    if (text.find('\r') != std::string::npos) result |= 8;
    if (text.find('\n') != std::string::npos) result |= 16;
    return result;
}

RRETURNCODE CREudora4::IsOkToSetRecord(const char*, pfnGetFieldDataExt readField, void* param, int& bOk) {
    RRETURNCODE result = RRET_SUCCESS;
    // Without a callback nothing is checked and the record is accepted.
    for (int i = 0; readField && i < m_Fields.GetSize(); ++i) {
        const CREudoraField& field = m_Fields[i];
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type = RFT_STRING;
        int found = 0;
        readField(param, field.m_csId, value, type, found);
        // A field the engine doesn't supply is not checked, so a missing name is reported only
        // when field 2 is present but blank.
        if (found != 1) continue;
        const int number = std::atoi(field.m_csId);
        // A value that is null or not a string is checked as empty text.
        const char* text = value && type == RFT_STRING ? value->pszVal : nullptr;
        const int check = CheckFieldText(text, number == 2 ? 5 : number == 1 ? 4 : 0);
        const CString name = FieldName(field);
        win::UINT error = 0;
        if (number == 2 && check == -1) error = CEudoraTransUtil::kMsgNoName;
        else if (number == 1 && check == 1) error = CEudoraTransUtil::kMsgNicknameComma;
        else if (number == 1 && check == 32) {
            const CString warning = m_pUtil->FormatString(CEudoraTransUtil::kMsgNicknameLong, {name.GetString(), 27});
            mailclient::Trace(3, "%s\n", warning.GetString());
            m_pUtil->AddWarningText(warning);
            // A warning doesn't stop the loop: a later field can still turn the result into a
            // failure.
            result = RRET_RECORD_WARNING;
            continue;
        } else if (check > 0 && (check & 6)) {
            // The mask 6 picks out the two bracket bits. Line breaks (8 + 16 = 24) and empty text
            // (64) give 0 under it and pass.
            error = CEudoraTransUtil::kMsgAngleBrackets;
        }
        if (error) {
            const CString text2 = m_pUtil->FormatString(error, {name.GetString()});
            mailclient::Trace(1, "%s\n", text2.GetString());
            m_pUtil->AddErrorText(text2);
            bOk = 0;
            return RRET_FAILURE;
        }
    }
    // A warning also leaves bOk at 0; the return code is what tells it from a failure.
    bOk = result == RRET_SUCCESS ? 1 : 0;
    return result;
}
