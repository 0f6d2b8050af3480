/*
 * Gives a synchronising engine access to the people in a Windows Address Book file, one entry at a
 * time. GetAppInfo settles which file a profile uses, Open opens it through the CWABAccess held by
 * the util object, and MoveFirst, MoveNext or GoToRecord choose the current entry. Field reads and
 * writes act on that entry; changes start with AddNewRecord or EditRecord and are stored by
 * UpdateRecord. Failures are mostly queued as messages in the util object. The list of
 * synchronised ids, begun in Open, lets walks keep entries that the filters would otherwise
 * reject.
 */
#include "contact.h"

#include <cstdlib>
#include <optional>

#include "mailclient/mailrecord.h"
#include "plat/ui.h"
#include "qsutil/fields.h"
#include "win/files.h"

namespace {

constexpr win::DWORD kText = 0x40000000;

struct ContactField {
    // The tag does double duty: written in decimal, it is also the field id by which GetField and
    // SetField name the property.
    win::DWORD tag;
    win::DWORD nameId;
    win::DWORD code;
    const char* name;
};

const ContactField kContactFields[] = {
    {0x3A06001E, 44, 301, "First Name"},       {0x3A44001E, 45, 346, "Middle Name"},
    {0x3A11001E, 46, 302, "Last Name"},        {0x3A4F001E, 47, 348, "Nick Name"},
    {0x3A16001E, 48, 309, "Company"},          {0x3A17001E, 49, 308, "Job Position"},
    {0x3A18001E, 50, 311, "Department"},       {0x3A29001E, 51, 312, "Business Street"},
    {0x3A2A001E, 53, 316, "Business Zip"},     {0x3A27001E, 54, 314, "Business City"},
    {0x3A28001E, 55, 315, "Business State"},   {0x3A26001E, 56, 317, "Business Country"},
    {0x3A24001E, 57, 321, "Business Fax"},     {0x3A51001E, 58, 340, "Business Home Page"},
    {0x3003001E, 59, 323, "Email"},            {0x3A08001E, 60, 319, "Business Phone"},
    {0x3A1B001E, 61, 322, "Business Phone2"},  {0x3A21001E, 62, 338, "Pager"},
    {0x3A1C001E, 63, 339, "Cellular"},         {0x3A19001E, 64, 101, "Office"},
    {0x3A59001E, 70, 328, "Home City"},        {0x3A5A001E, 66, 331, "Home Country"},
    {0x3A5B001E, 68, 330, "Home Zip"},         {0x3A5C001E, 69, 329, "Home State"},
    {0x3A5D001E, 65, 326, "Home Street"},      {0x3A25001E, 71, 335, "Home Fax"},
    {0x3A09001E, 72, 333, "Home Phone"},       {0x3A2F001E, 73, 336, "Home Phone2"},
    {0x3A50001E, 74, 341, "Home Web Page"},    {0x3004001E, 75, 21, "Notes"},
};

// Reverses the std::to_string of LoadFields: the tag 0x3A06001E of the first name travels as
// 973471774. A null id, or one that does not start with a number, gives 0.
win::ULONG TagOf(const char* fieldId) { return fieldId ? static_cast<win::ULONG>(std::strtoul(fieldId, nullptr, 10)) : 0; }

}  // namespace

CROETransContact::CROETransContact(COETransUtil* util) : CROETransBase(util) { LoadFields(); }

RRETURNCODE CROETransContact::LoadFields() {
    m_Fields.RemoveAll();
    for (const ContactField& f : kContactFields) {
        const CString id = std::to_string(f.tag).c_str();
        AddFieldDef(id, f.tag, f.nameId, f.code + kText, RFT_STRING, f.name);
    }
    return RRET_SUCCESS;
}

// Loads the profile's settings, or has them chosen in the dialog, and returns the book's file as
// display name. A file name still missing afterwards is taken from the address book and stored at
// once, so the profile goes on naming the same book. m_csSelection is set only on success, and
// SaveSettings depends on it.
RRETURNCODE CROETransContact::GetAppInfo(int bChange, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection,
                                         CString&, CString& displayName, void* context) {
    TakeContext(context);
    m_pUtil->ClearMessages();
    CWABAccess& wab = m_pUtil->m_Wab;
    // The book's file is the profile's: chosen in the dialog, it is kept
    // in the settings file when the dialog closes with OK.
    if (RRETURNCODE rc = mailclient::LoadProfileSettings(
            m_AppInfo, m_Fields, *m_pUtil, selection, bChange,
            [&] {
                if (m_AppInfo.m_csFile.IsEmpty()) m_AppInfo.m_csFile = wab.FileName();
                return ShowSettingsDialog();
            },
            COETransUtil::kMsgSettingsFile))
        return rc;
    if (m_AppInfo.m_csFile.IsEmpty()) {
        m_AppInfo.m_csFile = wab.FileName();
        if (!m_AppInfo.m_csFile.IsEmpty() && !m_AppInfo.Save(selection)) {
            m_pUtil->AddError(COETransUtil::kMsgSettingsFile);
            return RRET_FAILURE;
        }
    }
    m_csSelection = selection;
    displayName = m_AppInfo.m_csFile;
    return RRET_SUCCESS;
}

RRETURNCODE CROETransContact::SaveSettings(uintptr_t, uintptr_t appInfo, uintptr_t) {
    const auto* info = reinterpret_cast<const tagRAPPINFO*>(appInfo);
    // Only the profile last fetched by GetAppInfo can be saved, since m_AppInfo holds its
    // settings. Under another name, compared without regard to case, they would end up in the
    // wrong profile's file.
    if (!info || !info->Selection || m_csSelection.IsEmpty() || m_csSelection.CompareNoCase(info->Selection) != 0) {
        mailclient::Trace(1, "ERROR: CROETransContact::SaveSettings, (appInfo.pszSelection != m_csSelection) (%s != %s)\n",
                          info && info->Selection ? info->Selection : "", m_csSelection.GetString());
        return RRET_FAILURE;
    }
    if (!m_AppInfo.Save(m_csSelection)) {
        mailclient::Trace(1, "Unable to store AppInfo to file\n");
        m_pUtil->AddError(COETransUtil::kMsgSettingsFile);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CROETransContact::ShowSettingsDialog() {
    plat::ui::FileDialogRequest request;
    request.fileName = m_AppInfo.m_csFile.GetString();
    request.filter = "Windows Address Book(*.wab)|*.wab||";
    request.defaultExt = "WAB";
    request.flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT;
    // A name that is no file is told, and the dialog stays open.
    request.check = [this](const std::string& path) {
        // An empty string accepts the name; any other text is the message for the user.
        if (win::GetFileAttributes(path.c_str()) != win::INVALID_FILE_ATTRIBUTES) return std::string();
        const CString text = m_pUtil->FormatString(COETransUtil::kMsgWabFile, {path.c_str()});
        mailclient::Trace(1, "%s", text.GetString());
        return std::string(text.GetString());
    };
    const std::optional<std::string> path = plat::ui::ShowFileDialog(request);
    if (!path) {
        mailclient::Trace(5, "User Canceled the operation\n");
        return RRET_UNCHANGED;
    }
    m_AppInfo.m_csFile = path->c_str();
    return RRET_SUCCESS;
}

RRETURNCODE CROETransContact::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                                   tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                   PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    TakeContext(context);
    // The record methods test this pointer and fail while it is null, so Open has to come before
    // them.
    m_pWab = &m_pUtil->m_Wab;
    if (RRETURNCODE rc = CROETransBase::Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords,
                                             statusProc, aviModeProc, abortProc, context))
        return rc;
    // A book already open under this name is reused. An empty name is refused without an attempt
    // to open it, and is reported like a file that cannot be opened.
    if (!m_pWab->IsOpen(m_AppInfo.m_csFile) &&
        (m_AppInfo.m_csFile.IsEmpty() || m_pWab->OpenAddressBook(m_AppInfo.m_csFile) != win::S_OK)) {
        const CString text = m_pUtil->FormatString(COETransUtil::kMsgWabFile, {m_AppInfo.m_csFile.GetString()});
        mailclient::Trace(1, "%s", text.GetString());
        m_pUtil->AddErrorText(text);
        return RRET_FAILURE;
    }
    BeginSynced(mode, m_AppInfo.m_csFile);
    return RRET_SUCCESS;
}

// Turns the result of a step into a return code. The HRESULT is tested first, because the end of
// the book is worth asking about only after a step that worked.
RRETURNCODE CROETransContact::Moved(win::HRESULT hr) {
    if (hr != win::S_OK) {
        mailclient::Trace(1, "Error in CROETransContact::MoveFirst\n");
        m_pUtil->AddError(COETransUtil::kMsgWabRead);
        return RRET_FAILURE;
    }
    return m_pWab->AtEnd() ? RRET_END_OF_RECORDS : RRET_SUCCESS;
}

// Both pass over the people the engine's filters reject, unless a
// synchronisation listed or wrote them before.
RRETURNCODE CROETransContact::MoveFirst() {
    if (!m_pWab) return RRET_FAILURE;
    // The result of OpenContents is itself the first candidate; the first lambda fetches the next
    // one whenever a person is passed over. CurrentId supplies the id by which a rejected entry
    // can still be recognised as synchronised.
    return SkipFilteredOut(true, Moved(m_pWab->OpenContents()), [this] { return Moved(m_pWab->ReadNextMailUser()); },
                           [this] { return CurrentId(); });
}
RRETURNCODE CROETransContact::MoveNext() {
    if (!m_pWab) return RRET_FAILURE;
    return SkipFilteredOut(false, Moved(m_pWab->ReadNextMailUser()),
                           [this] { return Moved(m_pWab->ReadNextMailUser()); }, [this] { return CurrentId(); });
}

// Unlike GetRecordID, this queues no error: a missing id comes back as an empty string, which
// CSyncedRecords does not store.
std::string CROETransContact::CurrentId() const {
    CString id;
    return m_pWab && m_pWab->GetEntryIdText(id) ? std::string(id.GetString()) : std::string();
}

RRETURNCODE CROETransContact::GetRecordID(CString& id) {
    if (m_pWab && m_pWab->GetEntryIdText(id)) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgEntryId);
    return RRET_FAILURE;
}

RRETURNCODE CROETransContact::GoToRecord(const char* recordId) {
    if (m_pWab && m_pWab->GoToEntry(recordId) == win::S_OK) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgInvalidId);
    return RRET_FAILURE;
}

// Only begins the entry; UpdateRecord stores it through SaveEntry. The argument is ignored.
RRETURNCODE CROETransContact::AddNewRecord(const char*) {
    if (m_pWab && m_pWab->NewEntry() == win::S_OK) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgNewEntry);
    return RRET_FAILURE;
}

RRETURNCODE CROETransContact::EditRecord() {
    if (m_pWab && m_pWab->EditEntry() == win::S_OK) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgEditEntry);
    return RRET_FAILURE;
}

RRETURNCODE CROETransContact::EditRecord(const char* recordId) {
    if (RRETURNCODE rc = GoToRecord(recordId)) return rc;
    return EditRecord();
}

// The order matters: the entry is saved, its id is read, the id is noted in the synchronised list,
// and the time stamp comes last. If only the stamp fails, the call reports failure although the
// entry is stored and listed.
RRETURNCODE CROETransContact::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    if (!m_pWab || m_pWab->SaveEntry() != win::S_OK) {
        m_pUtil->AddError(COETransUtil::kMsgSaveEntry);
        return RRET_FAILURE;
    }
    if (RRETURNCODE rc = GetRecordID(recordId)) return rc;
    m_Synced.Written(recordId.GetString());
    return GetModifiedInfo(modifiedInfo);
}

// The synchronised list is not told: a deleted id stays in it until a complete walk rebuilds the
// list.
RRETURNCODE CROETransContact::DeleteRecord() {
    if (m_pWab && m_pWab->DeleteEntry() == win::S_OK) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgDeleteRecord);
    return RRET_FAILURE;
}

RRETURNCODE CROETransContact::DeleteRecord(const char* recordId) {
    if (RRETURNCODE rc = GoToRecord(recordId)) return rc;
    return DeleteRecord();
}

RRETURNCODE CROETransContact::GetModifiedInfo(CString& stamp) {
    if (m_pWab && m_pWab->GetModTime(stamp)) return RRET_SUCCESS;
    mailclient::Trace(1, "Unable to get last modified information in CROETransContact::GetModifiedInfo \n");
    m_pUtil->AddError(COETransUtil::kMsgReadField);
    return RRET_FAILURE;
}

// A property without a value gives RRET_SUCCESS and a null pszVal, so success alone does not
// promise a text. A text that is found is copied by AllocQuenString. The former pszVal is
// overwritten, not freed, and the field type is left as passed in.
RRETURNCODE CROETransContact::GetField(const char* fieldId, RFIELDTYPE&, tagRFIELD& value) {
    value.pszVal = nullptr;
    std::optional<std::string> text;
    if (!m_pWab || !m_pWab->GetStringProp(TagOf(fieldId), text)) {
        m_pUtil->AddError(COETransUtil::kMsgNotString);
        return RRET_FAILURE;
    }
    if (text && AllocQuenString(value.pszVal, text->c_str()) != RRET_SUCCESS) {
        m_pUtil->AddError(COETransUtil::kMsgMemory);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CROETransContact::SetField(const char* fieldId, RFIELDTYPE, const tagRFIELD* value) {
    // A missing value is handed on as a null pointer, not as an empty text.
    if (m_pWab && m_pWab->SetStringProp(TagOf(fieldId), value ? value->pszVal : nullptr)) return RRET_SUCCESS;
    m_pUtil->AddError(COETransUtil::kMsgNotString);
    return RRET_FAILURE;
}
