/*
 * Moves contacts, to-dos, schedule events and mails between the PC's sync engine and the device's
 * databases. A common class opens the databases, loads the sync state and looks after the contract
 * on the device; four classes derived from it add a field table, database numbers and the checks
 * of their records. ValidateRecord tells the user what the device will not keep, and
 * PrepareForUpdate changes the current record, m_pRecord, to match. For to-dos and events both
 * work from the same plan function, so the messages and the written values agree. A PC date left
 * out or moved is noted in the record's m_PcValues. Open must come first, as it sets m_pUtil,
 * which carries the link, the messages and the texts.
 */
#include "qstdask/devicetrans.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "qstdask/regutil.h"
#include "plat/ui.h"
#include "qsutil/messages.h"
#include "stethix/vrecord.h"
#include "trace.h"
#include "win/files.h"
#include "win/heap.h"

using qstdask::Trace;

// m_RemovalOrder copies the member and not the parameter, which has been moved from by then.
// Members are set up in the order of their declaration, so m_Databases has to be declared before
// m_RemovalOrder.
CRTlvDaskDeviceTrans::CRTlvDaskDeviceTrans(const char* appName, std::vector<win::DWORD> databases,
                                           win::UINT appStringId, const tagTLVFIELDROW* rows, size_t rowCount)
    : m_Databases(std::move(databases)), m_RemovalOrder(m_Databases), m_nAppStringId(appStringId), m_pRows(rows), m_nRows(rowCount) {
    m_csAppName = appName;
}

// The parameter object is kept only while the base Open runs, because RebuildStateInFull may have
// to ask it for a full synchronisation; afterwards the pointer is dropped, as the object belongs
// to the caller. Without a parameter, or when it gives no transfer mode, m_eTransferMode stays as
// it was.
RRETURNCODE CRTlvDaskDeviceTrans::Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) {
    RTRANSFERMODE transfer{};
    if (param && param->GetTransferMode(transfer) == RRET_SUCCESS) m_eTransferMode = static_cast<win::DWORD>(transfer);
    m_pOpenParam = param;
    const RRETURNCODE rc = CRTlvDaskTransBase::Open(mode, appInfo, maxRecords, param);
    m_pOpenParam = nullptr;
    return rc;
}

// The context has to be the translator's CTlvDaskTransUtil: it is cast without a test of its type,
// and only null is refused. The engine's other arguments are not used here; the callbacks for
// progress and abort come from the utility object.
RRETURNCODE CRTlvDaskDeviceTrans::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                                       tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                       PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    m_pUtil = static_cast<CTlvDaskTransUtil*>(context);
    m_AccessMode = accessMode;
    (void)updateMode, (void)firstRecordInfo, (void)appInfo, (void)maxRecords, (void)statusProc, (void)aviModeProc,
        (void)abortProc;
    if (!m_pUtil) return RRET_FAILURE;
    m_pUtil->ClearErrors();
    // The list is rebuilt in the order of m_Databases. The schedule and mail classes rely on this:
    // their m_nCurrentApp of 0 or 1 is a position in m_Apps and so means the first or second
    // database.
    if (mode == 2 || mode == 3 || mode == 4) {
        m_dwTempId = 0xF0000000;
        m_Apps.clear();
        for (win::DWORD db : m_Databases) {
            auto app = std::make_unique<CVorlenRecApp>();
            if (m_eTransferMode == 1)
                app->InitializeForSync(db, m_pUtil->AbortedProc(), m_pUtil->UpdateStatusProc());
            else
                app->Initialize(db, m_pUtil->AbortedProc(), m_pUtil->UpdateStatusProc());
            app->SetFolder(m_pUtil->TranslatorFolder());
            app->SetLink(&m_pUtil->Link());
            m_Apps.push_back(std::move(app));
        }
    }
    LoadFieldList();
    if (m_eTransferMode == 1 && (mode == 3 || mode == 4)) {
        // The flag has to be set before LoadStatus runs and must agree with its argument: mode 3
        // gives 1 and true, mode 4 gives 0 and false. RebuildStateInFull later switches both over
        // when mode 4 has to start afresh.
        m_pUtil->SetSyncModeFlag(mode == 3 ? 1 : 0);
        if (m_pUtil->CheckVorlenConnection() != 0) return RRET_FAILURE;
        // In mode 3 a failed load ends the opening. In mode 4 there is one way on: when the load
        // has named a state file it could not read, the user may have it rebuilt. A failure
        // without such a file name ends the opening too.
        if (!LoadStatus(mode == 3) && (mode == 3 || m_csUnreadableStateFile.IsEmpty() || !RebuildStateInFull()))
            return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// Asks the user whether to start again with a full synchronisation after the state file could not
// be read. It returns true only when the user agrees, the engine accepts the request and the state
// then loads in full mode.
bool CRTlvDaskDeviceTrans::RebuildStateInFull() {
    const CString error = UnreadableStateFileText();
    const CString question = error + "\n\n" + Filled(tlvmsg::SYNCHRONISE_IN_FULL, m_pUtil->GetString(m_nAppStringId));
    if (DisplayMessage(question, m_pUtil->GetString(tlvmsg::PRODUCT), nullptr, win::MB_YESNO | win::MB_ICONQUESTION) !=
        win::IDYES)
        return false;
    // The engine is asked before anything is changed here. If it cannot do a full run, the errors
    // and the sync flag stay as they are, and the opening fails with the first error still there
    // to show.
    if (!m_pOpenParam || m_pOpenParam->ForceFullSync() != RRET_SUCCESS) {
        Trace(1, "CRTlvDaskDeviceTrans::Open  the engine cannot be asked for a full synchronisation\n");
        return false;
    }
    Trace(1, "CRTlvDaskDeviceTrans::Open  %s rebuilt by a full synchronisation\n",
          static_cast<const char*>(m_csUnreadableStateFile));
    // The read error is settled by the user's answer, so it is cleared; from here on the
    // translator behaves as if it had been opened in mode 3.
    m_pUtil->ClearErrors();
    m_pUtil->SetSyncModeFlag(1);
    return LoadStatus(true);
}

RRETURNCODE CRTlvDaskDeviceTrans::LoadTlvDaskFields() {
    // The list is emptied first, so loading it again does not double the rows.
    m_AppInfo.m_Fields.RemoveAll();
    for (size_t i = 0; i < m_nRows; ++i) {
        const tagTLVFIELDROW& r = m_pRows[i];
        CRTlvDaskField f;
        f.Set(r.id, r.deviceField, r.nameId, r.name, r.type, r.attributes, r.special);
        m_AppInfo.m_Fields.Add(f);
    }
    return RRET_SUCCESS;
}

// Compares the sync partner noted on the device with this PC. Success means that the contract is
// this PC's, or that a new one may be added; "nothing done" leaves a message that
// AskToReplaceContract can show as its question; failure means the device could not be asked. Only
// the first database is looked at, and it stands for all of the translator's databases.
RRETURNCODE CRTlvDaskDeviceTrans::CheckVorlenContract(int adding) {
    if (!m_pUtil || m_pUtil->CheckVorlenConnection() != 0) return RRET_FAILURE;
    CVorlenLink& link = m_pUtil->Link();
    const win::DWORD db = m_Databases.front();
    CString target;
    if (link.GetTergetMacId(target) != 0) return RRET_FAILURE;
    win::BYTE mode = 0;
    // A partner id of fewer than 3 characters counts as no partner, and the database's mode is not
    // asked for then. The test below relies on that: mode is still 0 in this case.
    if (target.GetLength() >= 3 && link.GetDBSyncMode(db, mode) != 0) return RRET_FAILURE;
    if (target.GetLength() < 3 || mode == 0) {
        // No partner is just what adding needs, while checking an existing contract reports it as
        // missing.
        if (adding) return RRET_SUCCESS;
        m_pUtil->AddError(tlvmsg::NOT_CONTRACTED);
        return RRET_NOTHING_DONE;
    }
    const CString other = Filled(tlvmsg::OTHER_PC, m_pUtil->GetString(m_nAppStringId));
    // Another PC holds the device. This is "nothing done" for adding as well, so the user is asked
    // before the other contract is replaced.
    if (target.CompareNoCase(CVorlenLink::GetPCMachineId()) != 0) {
        m_pUtil->AddErrorText(other);
        return RRET_NOTHING_DONE;
    }
    // A state that cannot be read is a failure, never an unset value.
    win::DWORD state = 0;
    if (win::DWORD rc = link.ReadRegistrySyncState(db, state)) {
        m_pUtil->AddVorlenRecAppError(rc);
        return RRET_FAILURE;
    }
    // The partner is this PC. A state of 0, which DeleteContract stores, means the contract is no
    // longer in force; that matters only when checking, since adding is about to make a new one.
    if (state != 0 || adding) return RRET_SUCCESS;
    m_pUtil->AddErrorText(other);
    return RRET_NOTHING_DONE;
}

// Works from the device towards the PC: the databases first, in removal order, then the stored
// sync state, last the PC's registry value. The first error stops it, so the PC does not forget a
// contract that the device may still hold.
RRETURNCODE CRTlvDaskDeviceTrans::DeleteContract(const char* contract) {
    if (!m_pUtil || m_pUtil->CheckVorlenConnection() != 0) return RRET_FAILURE;
    for (win::DWORD db : m_RemovalOrder) {
        if (win::DWORD rc = m_pUtil->Link().RemoveSyncContract(db)) return Fail("DeleteContract", rc);
    }
    if (win::DWORD rc = m_pUtil->Link().StoreRegistrySyncState(m_Databases.front(), 0))
        return Fail("DeleteContract", rc);
    return CRTlvDaskTransBase::DeleteContract(contract);
}

RRETURNCODE CRTlvDaskDeviceTrans::DeleteAllContracts() {
    if (!m_pUtil || m_pUtil->CheckVorlenConnection() != 0) return RRET_FAILURE;
    // The PC's own value is cleared only after the device has let go of the first database in
    // removal order, which for mail is 16 and not 15.
    if (win::DWORD rc = m_pUtil->Link().RemoveSyncContract(m_RemovalOrder.front()))
        return Fail("DeleteAllContracts", rc);
    if (m_RemovalOrder.size() > 1) m_pUtil->Link().RemoveSyncContract(m_RemovalOrder[1]);
    return CRTlvDaskTransBase::DeleteAllContracts();
}

// Copies a text field and gives the engine's string back, so callers have nothing to free. On
// failure the caller's text is left alone. The read goes through GetField, so a placeholder
// arrives as an empty text.
bool CRTlvDaskDeviceTrans::ReadText(const char* fieldId, std::string& text) {
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD v{};
    if (GetField(fieldId, type, v) != RRET_SUCCESS) return false;
    text = v.pszVal ? v.pszVal : "";
    FreeQuenString(v.pszVal);
    return true;
}

// The fallback covers a missing utility object as well as an empty string resource, so a required
// text is never written empty for want of a translation.
CString CRTlvDaskDeviceTrans::Placeholder(win::UINT messageId, const char* fallback) const {
    CString text = m_pUtil ? m_pUtil->GetString(messageId) : CString();
    return text.IsEmpty() ? CString(fallback) : text;
}

// Hides the placeholders that PrepareForUpdate writes into empty texts. Without this the PC would
// receive "<No Name>" as a real name after a contact without one has gone to the device and back.
RRETURNCODE CRTlvDaskDeviceTrans::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    const RRETURNCODE rc = CRTlvDaskTransBase::GetField(fieldId, type, value);
    if (rc != RRET_SUCCESS || type != RFT_STRING || !value.pszVal || !fieldId) return rc;
    CString placeholder;
    if (std::strcmp(fieldId, "S_NAME") == 0)
        placeholder = Placeholder(tlvmsg::NO_NAME, "<No Name>");
    else if (std::strcmp(fieldId, "S_DESCRIPTION3") == 0 || std::strcmp(fieldId, "S_DESCRIPTION4") == 0)
        placeholder = Placeholder(tlvmsg::NO_TEXT, "<No Text>");
    // The text is cut short in place and not replaced, so the caller still owns and frees the same
    // string. The whole text has to match: "<No Name> 2" stays as it is.
    if (!placeholder.IsEmpty() && placeholder == value.pszVal) value.pszVal[0] = '\0';
    return rc;
}

bool CRTlvDaskDeviceTrans::ReadValue(const char* fieldId, RFIELDTYPE type, tagRFIELD& value) {
    // GetField takes the type by reference and may change it, so it works on a copy. Nothing is
    // freed here, which is why the callers use this for dates and flags and leave texts to
    // ReadText.
    RFIELDTYPE asked = type;
    return GetField(fieldId, asked, value) == RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskDeviceTrans::WriteValue(const char* fieldId, RFIELDTYPE type, const tagRFIELD& value) {
    return SetField(fieldId, type, &value);
}

RRETURNCODE CRTlvDaskDeviceTrans::WriteText(const char* fieldId, const char* text) {
    tagRFIELD v{};
    // The record value has a pointer that is not const, hence the cast. Callers may pass a
    // temporary text, as it lives until this call has returned.
    v.pszVal = const_cast<char*>(text);
    return SetField(fieldId, RFT_STRING, &v);
}

// Writes a value that differs from the PC's and notes the PC's own under the field's device
// number, so that the difference is on record as intended. The record must exist; the callers have
// tested m_pRecord.
RRETURNCODE CRTlvDaskDeviceTrans::WriteKept(const char* fieldId, RFIELDTYPE type, double written, double pc) {
    tagRFIELD v{};
    v.date = written;
    if (RRETURNCODE rc = WriteValue(fieldId, type, v)) return rc;
    const CRTlvDaskField* field = FindField(fieldId, "WriteKept");
    if (!field) return RRET_FAILURE;
    // This comes after the write, so a field that could not be written leaves no PC value behind.
    m_pRecord->m_PcValues[static_cast<int>(field->m_dwDeviceFieldId)] = pc;
    return RRET_SUCCESS;
}

CString CRTlvDaskDeviceTrans::Told(win::UINT messageId, const std::string& name, const std::string& value) const {
    const CString text = m_pUtil ? m_pUtil->GetString(messageId) : CString();
    // Messages that name no date, such as an end time standing alone, get only the record's name
    // as their argument.
    return value.empty() ? FormatText(text, {name.c_str()}) : FormatText(text, {name.c_str(), value.c_str()});
}

// ---- Contacts

namespace {

// The ids are the names by which the code below asks for fields, letter for letter. An id changed
// here alone would make those reads and writes miss their field.
const tagTLVFIELDROW kContactFields[] = {
    {"S_NAME", 5, 1, "Name", RFT_STRING, 0xE0000130, false},
    {"S_YOMI_NAME", 22, 2, "Yomi Name", RFT_STRING, 0x40000133, false},
    {"S_COMPANY", 11, 3, "Company Name", RFT_STRING, 0x40000135, false},
    {"S_YOMI_COMPANY", 29, 4, "Yomi Company Name", RFT_STRING, 0x40000136, false},
    {"S_BUSINESS_PHONE", 24, 5, "Business Telephone", RFT_STRING, 0x4000013F, false},
    {"S_BUSINESS_PHONE2", 78, 6, "Business Telephone2", RFT_STRING, 0x40000142, false},
    {"S_HOME_PHONE", 23, 7, "Home Telephone", RFT_STRING, 0x4000014D, false},
    {"S_HOME_PHONE2", 77, 8, "Home Telephone2", RFT_STRING, 0x40000150, false},
    {"S_PHONE_PAGER", 25, 9, "Pager", RFT_STRING, 0x40000152, false},
    {"S_PHONE_MOBILE", 26, 10, "Mobile Telephone", RFT_STRING, 0x40000153, false},
    {"S_BUSINESS_FAX", 27, 11, "Business Fax", RFT_STRING, 0x40000141, false},
    {"S_HOME_FAX", 28, 12, "Home Fax", RFT_STRING, 0x4000014F, false},
    {"S_HOME_ADDRESS", 9, 13, "Home Address", RFT_STRING, 0x4000014C, false},
    {"S_HOME_ZIP", 8, 18, "Home Zip Code", RFT_STRING, 0x4000014A, false},
    {"S_BUSINESS_EMAIL", 10, 25, "Business Email (Email1)", RFT_STRING, 0x40000143, false},
    {"S_HOME_EMAIL", 79, 26, "Home Email (Email2)", RFT_STRING, 0x40000151, false},
    {"S_OTHER_EMAIL", 80, 27, "Other Email (Email3)", RFT_STRING, 0x40000170, false},
    {"S_BUSINESS_ADDRESS", 13, 19, "Business Address", RFT_STRING, 0x4000013E, false},
    {"S_BUSINESS_ZIP", 12, 24, "Business Zip Code", RFT_STRING, 0x4000013C, false},
    {"S_DEPARTMENT", 14, 28, "Section", RFT_STRING, 0x40000137, false},
    {"S_JOB_POSITION", 15, 29, "Position", RFT_STRING, 0x40000134, false},
    {"S_CONFIDENTIAL1", 1, 33, "Secret", RFT_BOOL, 0x00000001, false},
    {"S_NOTE1", 17, 30, "Remark", RFT_STRING, 0x40000015, false},
    {"S_BIRTHDAY", 16, 32, "Birth date", RFT_DATE, 0x0000015D, false},
    {"S_ATTACHMENT2", 52, 31, "Contact Photo", RFT_STRING, 0x0800001F, false},
};

// Whether the device keeps the date in its records: the years its packed
// date holds; the link library writes a date of another year as none.
bool LinkKeeps(double date) {
    // The status is tested first because the year of an invalid date means nothing. The no-date
    // value has to be sorted out by the caller, as ValidDate does, for this test is only about
    // real dates.
    const COleDateTime day(date);
    return day.GetStatus() == COleDateTime::valid && day.GetYear() >= VORLEN_FIRST_YEAR &&
           day.GetYear() <= VORLEN_LAST_YEAR;
}

// A value of the engine's record, read through its field-read callback;
// the no-date value, no text or 0 when the record has none.
const tagRFIELD* EngineValue(FieldReadProc read, const char* fieldId, RFIELDTYPE type) {
    const tagRFIELD* value = nullptr;
    int found = 0;
    // Three things must hold: a callback, a successful read and the found mark. Even then the
    // pointer can be null, so each of the helpers below tests it again before using it.
    if (!read || read(fieldId, value, type, found) != RRET_SUCCESS || !found) return nullptr;
    return value;
}
double EngineDate(FieldReadProc read, const char* fieldId) {
    const tagRFIELD* v = EngineValue(read, fieldId, RFT_DATE);
    return v ? v->date : QS_NO_DATE;
}
std::string EngineText(FieldReadProc read, const char* fieldId) {
    const tagRFIELD* v = EngineValue(read, fieldId, RFT_STRING);
    // The text is copied out of the engine's record, and nothing is freed, as the value is only
    // lent.
    return v && v->pszVal ? v->pszVal : "";
}
int32_t EngineFlag(FieldReadProc read, const char* fieldId) {
    const tagRFIELD* v = EngineValue(read, fieldId, RFT_BOOL);
    return v ? v->lVal : 0;
}

// A date the record checks pass: none, or one the device keeps.
bool ValidDate(double date) { return date == QS_NO_DATE || LinkKeeps(date); }

std::string DayText(double date) { return static_cast<const char*>(COleDateTime(date).Format("%Y-%m-%d")); }
// The result is meant for messages and has no seconds: 0.5625 of a day gives "13:30".
std::string TimeText(double time) { return static_cast<const char*>(COleDateTime(time).Format("%H:%M")); }

// The texts that share the contact's common length limit in IsOkToSetRecord. The two Yomi texts,
// the photo, the birthday and the secret flag are in the field table but do not count.
const char* const kCountedContactTexts[] = {
    "S_NAME",         "S_HOME_PHONE",   "S_HOME_PHONE2", "S_BUSINESS_PHONE",   "S_BUSINESS_PHONE2",
    "S_PHONE_PAGER",  "S_PHONE_MOBILE", "S_HOME_ZIP",    "S_HOME_ADDRESS",     "S_BUSINESS_FAX",
    "S_HOME_FAX",     "S_COMPANY",      "S_BUSINESS_ZIP", "S_BUSINESS_ADDRESS", "S_DEPARTMENT",
    "S_JOB_POSITION", "S_NOTE1",        "S_HOME_EMAIL",  "S_BUSINESS_EMAIL",   "S_OTHER_EMAIL",
};

}  // namespace

CRTlvDaskTransContact::CRTlvDaskTransContact()
    : CRTlvDaskDeviceTrans("Contacts", {7}, tlvmsg::CONTACTS, kContactFields, std::size(kContactFields)) {}

// Makes the current contact fit for the device just before it is written. Every change goes into
// m_pRecord, and an error code stops the contact; without a record there is nothing to do.
RRETURNCODE CRTlvDaskTransContact::PrepareForUpdate() {
    if (!m_pRecord) return RRET_SUCCESS;
    m_pRecord->DbId = 7;
    std::string name;
    if (!ReadText("S_NAME", name)) return RRET_FAILURE;
    // ReadText shows a placeholder as empty, so a contact that already carries one has it written
    // again here and not lost.
    if (name.empty())
        if (RRETURNCODE rc = WriteText("S_NAME", Placeholder(tlvmsg::NO_NAME, "<No Name>"))) return rc;
    std::string photo;
    // A photo that cannot be read is replaced by an empty one, and the contact goes on; a photo
    // alone is no reason to stop it.
    if (!ReadText("S_ATTACHMENT2", photo)) WriteText("S_ATTACHMENT2", "");
    // A birthday the link library would move to another year is left out
    // (the record check tells it); the PC keeps its own.
    tagRFIELD birthday{};
    if (!ReadValue("S_BIRTHDAY", RFT_DATE, birthday)) return RRET_FAILURE;
    if (birthday.date != QS_NO_DATE && !LinkKeeps(birthday.date))
        if (RRETURNCODE rc = WriteKept("S_BIRTHDAY", RFT_DATE, QS_NO_DATE, birthday.date)) return rc;
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransContact::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                                        tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                        PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    // The photo warning is shown once per opening, so its mark is reset here and not for each
    // record.
    m_bPhotoLossTold = false;
    return CRTlvDaskDeviceTrans::Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords, statusProc,
                                      aviModeProc, abortProc, context);
}

// Warns when the device has a photo that did not come over with the contact. The tests run from
// cheap to costly: the mark, the record's own entry, the folder on the PC, and only then a query
// to the device. In the usual case of a contact without a photo and a working folder, the device
// is not asked.
RRETURNCODE CRTlvDaskTransContact::OnRecordRead() {
    RecordHook();
    if (m_bPhotoLossTold || !m_pRecord || !m_pUtil) return RRET_SUCCESS;
    const tagVRECFIELD* photo = m_pRecord->FindEntry(vfield::CONTACT_PHOTO);
    if (photo && photo->type == RFT_STRING && photo->value.pszVal && *photo->value.pszVal) return RRET_SUCCESS;
    // The link library writes a photo as a file in its data folder's
    // "temp" folder, and gives no photo when it cannot.
    CString data;
    const bool folderSet =
        ReadRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, data, 260) == 0 && !data.IsEmpty();
    if (folderSet) {
        const CString temp = data + "\\temp";
        // The result is not looked at, since the call also fails when the folder is already there.
        // The attributes read next decide whether a folder, and not a file of that name, exists.
        win::CreateDirectory(temp, nullptr);
        const win::DWORD attributes = win::GetFileAttributes(temp);
        if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return RRET_SUCCESS;
    }
    if (!DeviceHoldsPhoto(m_pRecord->GetIdUINT())) return RRET_SUCCESS;
    // The mark is set before the message box opens, so later contacts stay silent even though each
    // of them may have lost its photo.
    m_bPhotoLossTold = true;
    const CString text = Filled(tlvmsg::PHOTO_NOT_CARRIED, data);
    Trace(1, "CRTlvDaskTransContact::OnRecordRead  %s\n", static_cast<const char*>(text));
    m_pUtil->AddWarningText(text);
    DisplayMessage(text, m_pUtil->GetString(tlvmsg::PRODUCT), nullptr, win::MB_OK | win::MB_ICONEXCLAMATION);
    return RRET_SUCCESS;
}

// Asks the device directly whether the contact has photo data, without going through the record
// reader. Any failure counts as no photo, so an error here does not raise a false warning.
bool CRTlvDaskTransContact::DeviceHoldsPhoto(win::DWORD id) {
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return false;
    CVorlenLinkSession& session = m_pUtil->Link().Session();
    // The position of the photo field is looked up once and kept for later contacts. While it is
    // still negative, because the query failed or no field has the tag, each call tries again.
    if (m_nPhotoField < 0) {
        _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
        if (session.NTXCGetDBInfo(7, heap, &info) == 1)
            for (win::DWORD i = 0; i < info.dwFieldCount && info.pFields; ++i)
                if (std::memcmp(info.pFields[i].achTag, "ATCH", 4) == 0) m_nPhotoField = static_cast<int>(i);
    }
    _tagTXCDBREC record{TXCDBREC_SIZE, 0, id, nullptr};
    const win::DWORD field = static_cast<win::DWORD>(m_nPhotoField);
    // The order of the tests protects the access: the negative position, which turns into a huge
    // number when cast, is ruled out first, then the call's result and the pointer, then the
    // range, and only then is the entry read.
    const bool held = m_nPhotoField >= 0 && session.NTXCGetRecordData(7, &record, heap) == 1 && record.pFields &&
                      field < record.dwFieldCount && record.pFields[field].dwLength != 0 &&
                      record.pFields[field].dwLength != TXCFIELD_NOT_GIVEN;
    // The query's memory goes with the heap, so the answer had to be worked out before this line;
    // record.pFields must not be used after it.
    win::HeapDestroy(heap);
    return held;
}

// The base's text checks run first, and their result stands when the birthday is missing or can be
// kept. Otherwise the user is told the name and the day, and the contact still crosses: fatal is 0
// and the answer is a warning.
RRETURNCODE CRTlvDaskTransContact::ValidateRecord(const char* recordId, FieldReadProc read, int& fatal) {
    const RRETURNCODE texts = CRTlvDaskTransBase::ValidateRecord(recordId, read, fatal);
    const double birthday = EngineDate(read, "S_BIRTHDAY");
    if (birthday == QS_NO_DATE || LinkKeeps(birthday)) return texts;
    fatal = 0;
    if (m_pUtil) m_pUtil->AddWarningText(Told(tlvmsg::BIRTHDAY_NOT_KEPT, EngineText(read, "S_NAME"), DayText(birthday)));
    return RRET_RECORD_WARNING;
}

// Adds up the lengths of the counted texts, because the limit is on their sum and not on each one.
// A text that cannot be read, is not mapped or is null adds nothing.
RRETURNCODE CRTlvDaskTransContact::IsOkToSetRecord(const char*, pfnGetFieldDataExt read, void* param, int& ok) {
    ok = 0;
    size_t total = 0;
    for (const char* id : kCountedContactTexts) {
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type = RFT_STRING;
        int mapped = 0;
        if (!read || read(param, id, value, type, mapped) != RRET_SUCCESS || !mapped || !value || !value->pszVal)
            continue;
        // The length is in bytes, so a double-byte character counts as 2.
        total += std::strlen(value->pszVal);
    }
    // A total equal to the limit still passes; one byte more gives a warning and leaves ok at 0.
    if (total <= kTextLimit) {
        ok = 1;
        return RRET_SUCCESS;
    }
    if (m_pUtil) m_pUtil->AddWarningText(Filled(519, std::to_string(kTextLimit).c_str()));
    return RRET_RECORD_WARNING;
}

// ---- To-do

namespace {

const tagTLVFIELDROW kTaskFields[] = {
    {"S_START_DATE", 36, 39, "Start Date", RFT_DATE, 0xE0000008, false},
    {"S_END_DATE", 37, 40, "Due Date", RFT_DATE, 0x4000000B, false},
    {"S_COMPLETION_DATE", 38, 41, "Completed Date", RFT_DATE, 0x400000C9, false},
    {"S_COMPLETED", 33, 42, "Completed Flag", RFT_BOOL, 0x000000CD, false},
    {"S_PRIORITY", 34, 43, "Priority", RFT_INTEGER, 0x000000CC, false},
    {"S_DESCRIPTION3", 35, 44, "Memo", RFT_STRING, 0x00000014, false},
    {"S_CONFIDENTIAL1", 1, 33, "Secret", RFT_BOOL, 0x00000001, false},
    // The to-do's note, which the device keeps beside its title.
    {"S_NOTE1", 17, 30, "Remark", RFT_STRING, 0x40000015, false},
};

// A to-do's dates as the PC gives them and as the device is written, and
// how the two differ: each a message with the date it names. A date the
// device cannot keep is left out (the PC keeps its own); so is the
// completion date of a to-do that is not done. A done to-do stays done.
struct TaskDates {
    double start = QS_NO_DATE, due = QS_NO_DATE, completion = QS_NO_DATE;
    bool done = false;
};
struct TaskPlan {
    TaskDates device;
    std::vector<std::pair<win::UINT, std::string>> told;
};

// The plan starts as a copy of the PC's dates and only takes dates away. Each message uses the
// date from pc, so it shows what the user entered and not what is left of it. Both ValidateRecord
// and PrepareForUpdate call this, so a rule changed here changes the message and the written value
// together.
TaskPlan PlanTask(const TaskDates& pc) {
    TaskPlan plan{pc, {}};
    TaskDates& d = plan.device;
    if (d.start != QS_NO_DATE && !LinkKeeps(d.start)) {
        plan.told.emplace_back(tlvmsg::TODO_START_NOT_KEPT, DayText(pc.start));
        d.start = QS_NO_DATE;
    }
    if (d.due != QS_NO_DATE && !LinkKeeps(d.due)) {
        plan.told.emplace_back(tlvmsg::DUE_NOT_KEPT, DayText(pc.due));
        d.due = QS_NO_DATE;
    }
    // For a to-do that is not done, with a completion date of 45292, the message is
    // COMPLETION_NOT_DONE and the date is dropped, though the device could hold it. For a done one
    // the date is dropped only when its year does not fit, and the done flag stays.
    if (d.completion != QS_NO_DATE && (!d.done || !LinkKeeps(d.completion))) {
        plan.told.emplace_back(d.done ? tlvmsg::COMPLETION_NOT_KEPT : tlvmsg::COMPLETION_NOT_DONE,
                               DayText(pc.completion));
        d.completion = QS_NO_DATE;
    }
    return plan;
}

}  // namespace

CRTlvDaskTransTask::CRTlvDaskTransTask()
    : CRTlvDaskDeviceTrans("ToDo", {6}, tlvmsg::TODO, kTaskFields, std::size(kTaskFields)) {}

// All the fields are read before the first one is written, so a failed read leaves the record as
// it was.
RRETURNCODE CRTlvDaskTransTask::PrepareForUpdate() {
    if (!m_pRecord) return RRET_SUCCESS;
    m_pRecord->DbId = 6;
    tagRFIELD done{}, start{}, due{}, completion{};
    std::string memo;
    if (!ReadValue("S_COMPLETED", RFT_BOOL, done) || !ReadValue("S_START_DATE", RFT_DATE, start) ||
        !ReadValue("S_END_DATE", RFT_DATE, due) || !ReadValue("S_COMPLETION_DATE", RFT_DATE, completion) ||
        !ReadText("S_DESCRIPTION3", memo))
        return RRET_FAILURE;
    // A to-do without a start date keeps none (the device's own to-dos
    // have none); what the device cannot keep is left out (the record
    // check tells it), the PC keeping its own.
    const TaskDates pc{start.date, due.date, completion.date, done.lVal != 0};
    const TaskDates device = PlanTask(pc).device;
    const std::tuple<const char*, double, double> dates[] = {{"S_START_DATE", pc.start, device.start},
                                                              {"S_END_DATE", pc.due, device.due},
                                                              {"S_COMPLETION_DATE", pc.completion, device.completion}};
    // Only the dates that the plan changed are written again. WriteKept notes the PC's value for
    // those alone; an unchanged date gets no such note.
    for (const auto& [field, given, written] : dates)
        if (written != given)
            if (RRETURNCODE rc = WriteKept(field, RFT_DATE, written, given)) return rc;
    if (memo.empty())
        if (RRETURNCODE rc = WriteText("S_DESCRIPTION3", Placeholder(tlvmsg::NO_TEXT, "<No Text>"))) return rc;
    return RRET_SUCCESS;
}

// Runs the plan on the engine's values only to tell the differences; nothing is written here. With
// no difference the base's result stands, and otherwise each message is added and the to-do
// crosses with a warning.
RRETURNCODE CRTlvDaskTransTask::ValidateRecord(const char* recordId, FieldReadProc read, int& fatal) {
    const RRETURNCODE texts = CRTlvDaskTransBase::ValidateRecord(recordId, read, fatal);
    const TaskPlan plan =
        PlanTask({EngineDate(read, "S_START_DATE"), EngineDate(read, "S_END_DATE"),
                  EngineDate(read, "S_COMPLETION_DATE"), EngineFlag(read, "S_COMPLETED") != 0});
    if (plan.told.empty()) return texts;
    fatal = 0;
    const std::string name = EngineText(read, "S_DESCRIPTION3");
    for (const auto& [message, value] : plan.told)
        if (m_pUtil) m_pUtil->AddWarningText(Told(message, name, value));
    return RRET_RECORD_WARNING;
}

// Reads all the fields first and judges them afterwards. The checks do not stop at the first
// finding, so the user gets every warning about the to-do at once. The order of the list matters,
// as the values are picked out by position below.
RRETURNCODE CRTlvDaskTransTask::IsOkToSetRecord(const char*, pfnGetFieldDataExt read, void* param, int& ok) {
    ok = 1;
    struct Read {
        const char* id;
        RFIELDTYPE type;
        tagRFIELD value;
    } fields[] = {{"S_COMPLETED", RFT_BOOL, {}},  {"S_START_DATE", RFT_DATE, {}}, {"S_END_DATE", RFT_DATE, {}},
                  {"S_COMPLETION_DATE", RFT_DATE, {}}, {"S_PRIORITY", RFT_INTEGER, {}}, {"S_DESCRIPTION3", RFT_STRING, {}}};
    for (Read& f : fields) {
        const tagRFIELD* value = nullptr;
        int mapped = 0;
        const RRETURNCODE rc = read ? read(param, f.id, value, f.type, mapped) : RRET_FAILURE;
        if (rc != RRET_SUCCESS) return rc;
        // A zeroed value would be a real date, 30 December 1899, so a field that is not mapped has
        // to be set to the no-date value by hand.
        if (f.type == RFT_DATE) f.value.date = QS_NO_DATE;
        if (mapped && value) f.value = *value;
    }
    // From here on the answer is no until every check has passed; only the last lines set it back
    // to 1.
    ok = 0;
    const bool done = fields[0].value.lVal != 0;
    const double start = fields[1].value.date, due = fields[2].value.date, completion = fields[3].value.date;
    const char* memo = fields[5].value.pszVal ? fields[5].value.pszVal : "";
    bool warned = false;
    auto warn = [&](win::UINT id) {
        if (m_pUtil) m_pUtil->AddWarning(id);
        warned = true;
    };
    if (start == QS_NO_DATE)
        warn(512);
    else if (!ValidDate(start))
        warn(513);
    if (!ValidDate(due)) warn(514);
    // The first test accepts a done to-do without a completion date, since ValidDate lets the
    // no-date value pass. The second one objects to any completion date on an open to-do, even a
    // valid one.
    if (done && !ValidDate(completion)) warn(515);
    if (!done && completion != QS_NO_DATE) warn(516);
    if (std::strlen(memo) > kMemoLimit) {
        if (m_pUtil) m_pUtil->AddWarningText(Filled(517, std::to_string(kMemoLimit).c_str()));
        warned = true;
    }
    if (!*memo) {
        warn(518);
        return RRET_RECORD_WARNING;
    }
    if (warned) return RRET_RECORD_WARNING;
    ok = 1;
    return RRET_SUCCESS;
}

// ---- Schedule

namespace {

const tagTLVFIELDROW kScheduleFields[] = {
    {"S_START_DATE", 30, 34, "Start Date", RFT_DATE, 0xE0000008, false},
    {"S_START_TIME", 40, 35, "Start Time", RFT_TIME, 0x40000009, false},
    {"S_END_DATE", 31, 36, "End Date", RFT_DATE, 0x4000000B, false},
    {"S_END_TIME", 42, 37, "End Time", RFT_TIME, 0x4000000C, false},
    {"S_DESCRIPTION4", 35, 38, "Memo", RFT_STRING, 0x00000014, false},
    {"S_CONFIDENTIAL1", 1, 33, "Secret", RFT_BOOL, 0x00000001, false},
};

// An event's dates as the PC gives them and as the device is written, and
// how the two differ. An event without a start, or with one the device
// cannot keep, does not cross (refused: the message). Otherwise each
// difference is a message with the date or time it names: an end the
// device cannot keep is left out with its time; an end before the start
// is moved to it (the day, then on one day the time); an end time without
// a start time or an end date is left out (the link library would put a
// time alone on another day). The PC keeps its own values.
struct EventDates {
    double start = QS_NO_DATE, startTime = QS_NO_DATE, end = QS_NO_DATE, endTime = QS_NO_DATE;
};
struct EventPlan {
    // Not 0 when the event must not cross. It is then the message to show, and told stays empty.
    win::UINT refused = 0;
    EventDates device;
    std::vector<std::pair<win::UINT, std::string>> told;
};

// The whole part of a date is the day and the rest the time: 45292.75 gives 0.75, which is 18:00.
// This lets a time that comes with a day be compared with one that has none.
double TimeOfDay(double t) { return t - std::floor(t); }

// Settles the days first and the times afterwards, as the time rules need the corrected end. Take
// a start on day 45292 at 0.5 and an end on day 45290 at 0.375: the end moves to 45292, both are
// now on one day, and since 0.375 is before 0.5 the end time becomes 0.5. That gives two messages,
// one for the day and one for the time.
EventPlan PlanEvent(const EventDates& pc) {
    EventPlan plan{0, pc, {}};
    EventDates& d = plan.device;
    if (pc.start == QS_NO_DATE) {
        plan.refused = tlvmsg::NO_START;
        return plan;
    }
    if (!LinkKeeps(pc.start)) {
        plan.refused = tlvmsg::START_NOT_KEPT;
        return plan;
    }
    if (d.end != QS_NO_DATE && !LinkKeeps(d.end)) {
        plan.told.emplace_back(tlvmsg::END_NOT_KEPT, DayText(pc.end));
        // The end time is cleared together with its date, so the test below does not add a second
        // message about an end time standing alone.
        d.end = d.endTime = QS_NO_DATE;
    } else if (d.end != QS_NO_DATE && std::floor(d.end) < std::floor(d.start)) {
        plan.told.emplace_back(tlvmsg::END_BEFORE_START, DayText(pc.end));
        d.end = d.start;
    }
    if (d.endTime != QS_NO_DATE && (d.startTime == QS_NO_DATE || d.end == QS_NO_DATE)) {
        plan.told.emplace_back(tlvmsg::END_TIME_ALONE, std::string());
        // The start time is known to be there in the next branch, as this one takes every end time
        // without it. Times that SameDeviceDate regards as the same are left alone, so a tiny
        // rounding difference is not told as an end before the start.
        d.endTime = QS_NO_DATE;
    } else if (d.endTime != QS_NO_DATE && std::floor(d.end) == std::floor(d.start) &&
               TimeOfDay(d.endTime) < TimeOfDay(d.startTime) && !SameDeviceDate(TimeOfDay(d.endTime), TimeOfDay(d.startTime))) {
        plan.told.emplace_back(tlvmsg::END_TIME_BEFORE_START, TimeText(pc.endTime));
        d.endTime = d.startTime;
    }
    return plan;
}

}  // namespace

CRTlvDaskTransCal::CRTlvDaskTransCal()
    : CRTlvDaskDeviceTrans("Schedule", {1, 2}, tlvmsg::SCHEDULE, kScheduleFields, std::size(kScheduleFields)) {}

// Picks the database by the days the event covers: 1 for a single day, 2 for several. A start of
// 45292 with an end of 45293 gives 2. An end before the start is first set to the start, in the
// caller's variable too, and so gives 1.
win::DWORD CRTlvDaskTransCal::DatabaseOf(double start, double& end) {
    if (end != QS_NO_DATE && !LinkKeeps(end)) end = QS_NO_DATE;
    // An event without a start date (the no-date value) keeps no end date.
    if (end != QS_NO_DATE && start > end) end = start;
    return end == QS_NO_DATE || std::floor(end) == std::floor(start) ? 1 : 2;
}

// The record id itself tells the database: ids below 0x10000000 are in database 1, the others in
// database 2. PrepareForUpdate splits the ids at the same value, and the two must stay alike.
bool CRTlvDaskTransCal::SelectCurrentAppForRecId(win::DWORD id) {
    m_nCurrentApp = id < 0x10000000 ? 0 : 1;
    return true;
}

bool CRTlvDaskTransCal::SelectCurrentAppForNewRecord() {
    tagRFIELD start{}, end{};
    if (!ReadValue("S_START_DATE", RFT_DATE, start) || !ReadValue("S_END_DATE", RFT_DATE, end)) return false;
    // The dates are the PC's own and not yet corrected. DatabaseOf corrects the end by the same
    // rules as the plan, so the database chosen here is the one that PrepareForUpdate later writes
    // into DbId.
    m_nCurrentApp = DatabaseOf(start.date, end.date) == 1 ? 0 : 1;
    return m_nCurrentApp < m_Apps.size();
}

// Corrects the event's end, fills an empty memo and settles the database. The plan has to come
// before the choice of database, because a corrected end can turn an event of several days into
// one of a single day.
RRETURNCODE CRTlvDaskTransCal::PrepareForUpdate() {
    if (!m_pRecord) return RRET_SUCCESS;
    tagRFIELD start{}, startTime{}, end{}, endTime{};
    std::string memo;
    if (!ReadValue("S_START_DATE", RFT_DATE, start) || !ReadValue("S_START_TIME", RFT_TIME, startTime) ||
        !ReadValue("S_END_DATE", RFT_DATE, end) || !ReadValue("S_END_TIME", RFT_TIME, endTime) ||
        !ReadText("S_DESCRIPTION4", memo))
        return RRET_FAILURE;
    const EventDates pc{start.date, startTime.date, end.date, endTime.date};
    const EventPlan plan = PlanEvent(pc);
    // An event that cannot cross is refused, told by the record check: the
    // link library would move its start to another year.
    if (plan.refused) {
        if (m_pUtil) m_pUtil->AddErrorText(Told(plan.refused, memo, pc.start == QS_NO_DATE ? "" : DayText(pc.start)));
        return RRET_RECORD_WARNING;
    }
    // The start and its time are not in this list: the plan either refuses the event or leaves
    // both as they are.
    const std::tuple<const char*, RFIELDTYPE, double, double> dates[] = {
        {"S_END_DATE", RFT_DATE, pc.end, plan.device.end}, {"S_END_TIME", RFT_TIME, pc.endTime, plan.device.endTime}};
    for (const auto& [field, type, given, written] : dates)
        if (written != given)
            if (RRETURNCODE rc = WriteKept(field, type, written, given)) return rc;
    if (memo.empty())
        if (RRETURNCODE rc = WriteText("S_DESCRIPTION4", Placeholder(tlvmsg::NO_TEXT, "<No Text>"))) return rc;
    // DatabaseOf may change its second argument, so it gets a copy and the plan keeps its value.
    double written = plan.device.end;
    const win::DWORD db = DatabaseOf(plan.device.start, written);
    m_pRecord->DbId = db;
    if (!m_bNewRecord) {
        // A new record has no place on the device to leave, so only an existing one is tested. An
        // event with id 5 is in database 1; when its end moves to the next day, db becomes 2 and
        // the old record has to go.
        const win::DWORD id = m_pRecord->GetIdUINT();
        // The event moves to the other database: written there as a new
        // record, then deleted here.
        if ((id < 0x10000000 ? 1u : 2u) != db) MoveOut(m_pRecord->m_csRecordId);
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransCal::ValidateRecord(const char* recordId, FieldReadProc read, int& fatal) {
    const std::string name = EngineText(read, "S_DESCRIPTION4");
    const EventDates pc{EngineDate(read, "S_START_DATE"), EngineDate(read, "S_START_TIME"),
                        EngineDate(read, "S_END_DATE"), EngineDate(read, "S_END_TIME")};
    const EventPlan plan = PlanEvent(pc);
    // A refused event is told first and skips the base's text checks, as it will not be written at
    // all. The result is a failure, but fatal is 0.
    if (plan.refused) {
        fatal = 0;
        if (m_pUtil) m_pUtil->AddErrorText(Told(plan.refused, name, pc.start == QS_NO_DATE ? "" : DayText(pc.start)));
        return RRET_FAILURE;
    }
    const RRETURNCODE texts = CRTlvDaskTransBase::ValidateRecord(recordId, read, fatal);
    if (plan.told.empty()) return texts;
    fatal = 0;
    for (const auto& [message, value] : plan.told)
        if (m_pUtil) m_pUtil->AddWarningText(Told(message, name, value));
    return RRET_RECORD_WARNING;
}

// Reads all the fields, then returns at once on a bad start and otherwise gathers every warning.
// The corrections below change local copies only: they let the later tests work on sensible values
// and are not handed to the engine.
RRETURNCODE CRTlvDaskTransCal::IsOkToSetRecord(const char*, pfnGetFieldDataExt read, void* param, int& ok) {
    ok = 1;
    struct Read {
        const char* id;
        RFIELDTYPE type;
        tagRFIELD value;
    } fields[] = {{"S_START_DATE", RFT_DATE, {}}, {"S_END_DATE", RFT_DATE, {}}, {"S_START_TIME", RFT_TIME, {}},
                  {"S_END_TIME", RFT_TIME, {}}, {"S_DESCRIPTION4", RFT_STRING, {}}};
    for (Read& f : fields) {
        const tagRFIELD* value = nullptr;
        int mapped = 0;
        const RRETURNCODE rc = read ? read(param, f.id, value, f.type, mapped) : RRET_FAILURE;
        if (rc != RRET_SUCCESS) return rc;
        // The times need the no-date value as well as the dates, because 0 is a real time,
        // midnight.
        if (f.type != RFT_STRING) f.value.date = QS_NO_DATE;
        if (mapped && value) f.value = *value;
    }
    ok = 0;
    const double start = fields[0].value.date;
    double end = fields[1].value.date, startTime = fields[2].value.date, endTime = fields[3].value.date;
    const char* memo = fields[4].value.pszVal ? fields[4].value.pszVal : "";
    // An error ends the check at once, unlike warn below, which only notes the finding and lets
    // the tests go on.
    auto error = [&](win::UINT id) {
        if (m_pUtil) m_pUtil->AddError(id);
        return RRET_FAILURE;
    };
    if (start == QS_NO_DATE) return error(504);
    if (!ValidDate(start)) return error(tlvmsg::START_NOT_KEPT);
    bool warned = false;
    auto warn = [&](win::UINT id) {
        if (m_pUtil) m_pUtil->AddWarning(id);
        warned = true;
    };
    // An event without an end date counts as ending on its start date, so its times are compared
    // below.
    if (end == QS_NO_DATE) end = start;
    if (!ValidDate(end)) {
        warn(506);
        end = QS_NO_DATE;
    }
    // No end date (one that failed the test) counts as the latest date:
    // the times are not compared.
    if (!(end > start)) {
        if (end != QS_NO_DATE && start > end) {
            warn(507);
            end = start;
        }
        // An end time without a start time has nothing to be compared with and gets its own
        // warning. The order of the times is tested only when both are there.
        if (startTime == QS_NO_DATE && endTime != QS_NO_DATE) {
            warn(508);
            endTime = QS_NO_DATE;
        } else if (startTime != QS_NO_DATE && endTime != QS_NO_DATE && startTime > endTime) {
            warn(509);
            endTime = startTime;
        }
    }
    if (std::strlen(memo) > kMemoLimit) {
        if (m_pUtil) m_pUtil->AddWarningText(Filled(510, std::to_string(kMemoLimit).c_str()));
        warned = true;
    }
    // An empty memo is tested last, so the warnings about dates have been added before it ends the
    // check.
    if (!*memo) {
        warn(511);
        return RRET_RECORD_WARNING;
    }
    if (warned) return RRET_RECORD_WARNING;
    ok = 1;
    return RRET_SUCCESS;
}

// ---- Mail

namespace {

// S_MAILINFO is the only row marked special. GetSpecialField and SetSpecialField handle it, as its
// value also has to be kept in m_dwMailStatus, by which the database is chosen.
const tagTLVFIELDROW kMailFields[] = {
    {"S_CONFIDENTIAL1", 1, 33, "Secret", RFT_BOOL, 0x08000001, false},
    {"S_TO", 65, 48, "To", RFT_STRING, 0x000002BE, false},
    {"S_FROM", 64, 49, "From", RFT_STRING, 0x000002BD, false},
    {"S_CC", 66, 50, "cc", RFT_STRING, 0x000002BF, false},
    {"S_BCC", 67, 62, "bcc", RFT_STRING, 0x000002C0, false},
    {"S_SUBJECT", 68, 52, "Subject", RFT_STRING, 0x00000014, false},
    {"S_RECEIVED_DATE", 69, 53, "Received Time", RFT_DATETIME, 0x000002C2, false},
    {"S_SEND_DATE", 75, 54, "Sent Time", RFT_DATETIME, 0x000002C1, false},
    {"S_BODY", 71, 55, "Body", RFT_STRING, 0x00000015, false},
    {"S_ATTACHMENT1", 72, 58, "Attachment", RFT_STRING, 0x0800001F, false},
    {"S_MAILINFO", 88, 56, "MailStatus", RFT_INTEGER, 0x080002C6, true},
    {"S_MAILID", 83, 57, "MessageId", RFT_STRING, 0x080002C7, false},
    {"S_OTHER", 90, 61, "Date Field", RFT_STRING, 0x000003E8, false},
};

// The dates of a mail.
const char* const kMailDates[] = {"S_RECEIVED_DATE", "S_SEND_DATE"};

// A folder path that names a place of its own: a drive, or the root.
bool IsAbsolute(const CString& path) {
    // A drive letter alone is not enough: "C:\\data" passes, while "C:data" depends on the drive's
    // current folder and does not. The tests go from left to right and stop at the closing zero,
    // so a text of one character is not read past its end.
    const char* p = path;
    return (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
           p[0] == '\\' || p[0] == '/';
}

}  // namespace

CRTlvDaskTransMail::CRTlvDaskTransMail()
    : CRTlvDaskDeviceTrans("Mail", {15, 16}, tlvmsg::MAIL, kMailFields, std::size(kMailFields)) {
    // Removal begins with 16, while m_Databases still begins with 15, the database that the
    // contract check asks about.
    m_RemovalOrder = {16, 15};
}

RRETURNCODE CRTlvDaskTransMail::Close(int mode) {
    CString data;
    // Only the link library's own temporary folder is emptied, and only
    // when its data folder is a full path: never a folder relative to
    // wherever the process runs.
    if (ReadRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, data, 260) == 0 && !data.IsEmpty() &&
        IsAbsolute(data)) {
        const CString temp = data + "\\temp\\";
        win::WIN32_FIND_DATA entry{};
        win::HANDLE find = win::FindFirstFile(temp + "*.*", &entry);
        if (find != win::INVALID_HANDLE_VALUE) {
            do {
                // In this kind of loop, continue goes to the condition and so on to the next
                // entry. Folders, "." and ".." among them, are passed over, and the search does
                // not go down into them.
                if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
                win::DeleteFile(temp + entry.cFileName);
            } while (win::FindNextFile(find, &entry));
            win::FindClose(find);
        }
    }
    CRTlvDaskDeviceTrans::Close(mode);
    // The result is success in any case: a temporary file that could not be deleted does not make
    // the closing fail.
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransMail::GetSpecialField(const CRTlvDaskField& field, tagRFIELD& value, int& handled) {
    // For every other field handled stays 0 with a result of success, which means that this method
    // has done nothing with it.
    handled = 0;
    if (field.m_dwDeviceFieldId != vfield::MAIL_INFO) return RRET_SUCCESS;
    const tagVRECFIELD* e = m_pRecord ? m_pRecord->FindEntry(vfield::MAIL_INFO) : nullptr;
    // An information word of another type is an error and not a missing one, so no status is made
    // up for it.
    if (e && e->type != RFT_INTEGER) return RRET_FAILURE;
    // A mail the device keeps without its information word is what its
    // box holds: a received mail in the incoming box, a mail already sent
    // in the outgoing box. A status of 0 would make the PC take a device
    // mail of either box for a received one, and its status written back
    // would then move the mail into the incoming box.
    if (e)
        m_dwMailStatus = static_cast<win::DWORD>(e->value.lVal);
    else
        m_dwMailStatus = m_pRecord && m_pRecord->DbId == 16 ? kMailReceived : kMailSent;
    // The status is handed out and also kept in m_dwMailStatus, so the member follows the mail
    // that was read last.
    value.lVal = static_cast<int32_t>(m_dwMailStatus);
    handled = 1;
    return RRET_SUCCESS;
}

// Keeps the mail's status in the member and in the record. This has to happen before
// SelectCurrentAppForNewRecord and PrepareForUpdate, which pick the database by the member. A null
// value counts as a status of 0.
RRETURNCODE CRTlvDaskTransMail::SetSpecialField(const CRTlvDaskField& field, const tagRFIELD* value, int& handled) {
    handled = 0;
    if (field.m_dwDeviceFieldId != vfield::MAIL_INFO) return RRET_SUCCESS;
    m_dwMailStatus = value ? static_cast<win::DWORD>(value->lVal) : 0;
    // The status may be the first field set on a mail, so the record is made here when there is
    // none yet.
    if (!m_pRecord) FreshRecord();
    tagRFIELD v{};
    v.lVal = static_cast<int32_t>(m_dwMailStatus);
    if (!m_pRecord->SetEntry(vfield::MAIL_INFO, RFT_INTEGER, v)) return RRET_FAILURE;
    handled = 1;
    return RRET_SUCCESS;
}

bool CRTlvDaskTransMail::SelectCurrentAppForRecId(win::DWORD id) {
    m_nCurrentApp = id < 0x10000000 ? 0 : 1;
    return true;
}

bool CRTlvDaskTransMail::SelectCurrentAppForNewRecord() {
    // The lowest bit of the status chooses the database: set gives position 1, which is 16, and
    // clear gives position 0, which is 15. PrepareForUpdate reads the same bit for DbId, so a new
    // mail's application and its DbId agree.
    m_nCurrentApp = (m_dwMailStatus & 1) ? 1 : 0;
    return m_nCurrentApp < m_Apps.size();
}

RRETURNCODE CRTlvDaskTransMail::PrepareForUpdate() {
    if (!m_pRecord) return RRET_SUCCESS;
    m_pRecord->DbId = (m_dwMailStatus & 1) ? 16 : 15;
    std::string body;
    if (!ReadText("S_BODY", body)) return RRET_FAILURE;
    // An empty body gets a text of its own, with the same fallback words as the memo of a to-do or
    // an event but another message id.
    if (body.empty())
        if (RRETURNCODE rc = WriteText("S_BODY", Placeholder(tlvmsg::NO_MAIL_TEXT, "<No Text>"))) return rc;
    if (!m_bNewRecord) {
        const win::DWORD id = m_pRecord->GetIdUINT();
        const bool bit1 = (m_dwMailStatus & 2) != 0;
        if ((id < 0x10000000 && !bit1) || (id >= 0x10000000 && bit1)) MoveOut(m_pRecord->m_csRecordId);
    }
    return RRET_SUCCESS;
}

// A mail's date the device cannot keep reaches it empty (the link library
// leaves out a date of another year; a received mail's date text keeps the
// PC's), and the mail crosses: a warning.
RRETURNCODE CRTlvDaskTransMail::ValidateRecord(const char* recordId, FieldReadProc read, int& fatal) {
    RRETURNCODE result = CRTlvDaskTransBase::ValidateRecord(recordId, read, fatal);
    for (const char* fieldId : kMailDates) {
        const tagRFIELD* value = EngineValue(read, fieldId, RFT_DATETIME);
        // A missing date and one that can be kept are both passed over. Each remaining date gets
        // its own message, so a mail with two such dates gives two warnings under its subject.
        if (!value || value->date == QS_NO_DATE || LinkKeeps(value->date)) continue;
        fatal = 0;
        if (m_pUtil)
            m_pUtil->AddWarningText(Told(tlvmsg::MAIL_DATE_NOT_KEPT, EngineText(read, "S_SUBJECT"), DayText(value->date)));
        result = RRET_RECORD_WARNING;
    }
    return result;
}

// Makes sure only that the engine can deliver each listed field. The values, and whether a field
// is mapped, do not matter, and no length is limited here. The first failed read ends the check
// with its code.
RRETURNCODE CRTlvDaskTransMail::IsOkToSetRecord(const char*, pfnGetFieldDataExt read, void* param, int& ok) {
    ok = 1;
    const std::pair<const char*, RFIELDTYPE> fields[] = {
        {"S_TO", RFT_STRING},          {"S_FROM", RFT_STRING},        {"S_CC", RFT_STRING},
        {"S_SUBJECT", RFT_STRING},     {"S_BODY", RFT_STRING},        {"S_RECEIVED_DATE", RFT_DATETIME},
        {"S_SEND_DATE", RFT_DATETIME}, {"S_MAILINFO", RFT_INTEGER},   {"S_MAILID", RFT_STRING},
        {"S_ATTACHMENT1", RFT_STRING}, {"S_OTHER", RFT_STRING}};
    for (auto [id, type] : fields) {
        const tagRFIELD* value = nullptr;
        int mapped = 0;
        const RRETURNCODE rc = read ? read(param, id, value, type, mapped) : RRET_FAILURE;
        if (rc != RRET_SUCCESS) return rc;
    }
    return RRET_SUCCESS;
}
