/*
 * Reads and writes the mails of the store through Simple MAPI, one current message at a time. Open
 * scans the store once into maps from mail id to known id and to received date; SetField then
 * fills a new message piece by piece, and PrepareForUpdate sends it or saves it in the store.
 * Close writes the id map to disk, carries collected read states into the mail index and gives the
 * account its own values back. The MAPI session and the account values belong to the library
 * object and are shared with other translators, so changes to the account are followed by a new
 * logon.
 */
#include "mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailclient/mailrecord.h"
#include "mailclient/optionsdlg.h"
#include "mailclient/winfile.h"
#include "mfc/archive.h"
#include "mfc/oledatetime.h"
#include "qsutil/fields.h"
#include "qsutil/settings.h"
#include "storeindex.h"
#include "win/files.h"

namespace {

constexpr size_t kMaxRecordIdFile = 64 * 1024 * 1024;
// The folder under the suite's temporary folder for the device's attachments.
constexpr char kAttachFolder[] = "qstOE";

// The MAPI flags of a device status word: read or unread received mail, or
// a sent one.
win::ULONG FlagsOfStatus(win::ULONG status) {
    // The low word tells the kind of mail, and bit 0x20000 marks a received one as read: 0x20001
    // gives 0, 0x00001 gives MAPI_UNREAD, and 4 gives MAPI_SENT with or without the bit.
    switch (status & 0xFFFF) {
    case 1: return (status & 0x20000) ? 0 : MAPI_UNREAD;
    case 4: return MAPI_SENT;
    default: return 0;
    }
}

}  // namespace

CROETransMail::CROETransMail(COETransUtil* util) : Translator(util) { LoadFields(); }

CROETransMail::~CROETransMail() {
    InitLocalVars();
}

// Runs at the first GetAppInfo or Open, whichever comes first. The flag is set only at the end, so
// a call after a failure goes through the steps again; a session that is already open is then
// reused.
bool CROETransMail::SetUp() {
    if (m_bSetUp) return true;
    switch (m_pUtil->CheckOEProperty()) {
    case 1:
        mailclient::Trace(1, "Outlook Express doesn't exist in your machine\n");
        m_pUtil->AddError(COETransUtil::kMsgNotInstalled);
        return false;
    case 2:
        mailclient::Trace(1, "Outlook Express is not your default email client\n");
        m_pUtil->AddError(COETransUtil::kMsgNotMailProgram);
        return false;
    default: mailclient::Trace(5, "OE_SUCCESS"); break;
    }
    CMapi& mapi = m_pUtil->m_Mapi;
    if (!mapi.LoadMapi()) {
        mailclient::Trace(1, "Fail to load MAPI libaray CROETransMail::GetAppInfo\n");
        m_pUtil->AddError(COETransUtil::kMsgMapiLoad);
        return false;
    }
    // Another profile of the library may have the session open already.
    if (!mapi.LoggedOn() && !mapi.LogOn()) {
        mailclient::Trace(1, "MAPI logon Process failed CROETransMail::GetAppInfo\n");
        m_pUtil->AddError(COETransUtil::kMsgMapiLogon);
        return false;
    }
    // The result is not needed here: SetAccountAddress makes sure the values are kept before it
    // changes the account.
    m_pUtil->SaveLoginInfo();
    if (!oe::FindStoreRoot(m_csStoreRoot, m_nStoreVersion)) return false;
    m_bSetUp = true;
    return true;
}

RRETURNCODE CROETransMail::GetAppInfo(int bChange, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                                      CString& displayName, void* context) {
    TakeContext(context);
    // The queue is emptied before SetUp, so that the messages of a failed set-up are still there
    // for the caller.
    m_pUtil->ClearMessages();
    // First use: the engine reaches only this form.
    if (!SetUp()) return RRET_FAILURE;
    if (RRETURNCODE rc = LoadSettings(bChange, selection, displayName)) return rc;
    return RRET_SUCCESS;
}

RRETURNCODE CROETransMail::Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                                tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                                PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) {
    if (RRETURNCODE rc = CROETransBase::Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords,
                                             statusProc, aviModeProc, abortProc, context))
        return rc;
    if (!SetUp()) return RRET_FAILURE;
    // A second Open of the same object keeps the maps it has and does not scan the store again.
    if (m_bOpened) return RRET_SUCCESS;
    const RRETURNCODE rc = MessageDate();
    // The scan has entered each mail under its own id; the pairs from the file now replace those
    // entries with the device's ids. The ids are loaded even when the scan failed, and its code is
    // returned afterwards.
    LoadRecordIds();
    m_bOpened = true;
    return rc;
}

// Every mail of the store becomes a known record, with its received date.
RRETURNCODE CROETransMail::MessageDate() {
    CMapi& mapi = m_pUtil->m_Mapi;
    int rc = mapi.MoveFirst();
    // The moves return 1 while there is a mail and 0 at the end of the store; other values are
    // errors, with -2 handled apart below.
    while (rc == 1) {
        void* date = nullptr;
        mapi.GetMessageField(6, &date);
        const std::string id = mapi.MessageId();
        m_DateById[id] = mailclient::TextOrEmpty(static_cast<const char*>(date));
        // emplace leaves an entry that is already there alone, so a device id known for this mail
        // is not replaced by the mail's own id.
        m_RecordIds.emplace(id, id);
        mailclient::Trace(5, "MsgID=%s,ReceivedDate=%s", id.c_str(), m_DateById[id].c_str());
        rc = mapi.MoveNext();
    }
    if (rc == -2) {
        mailclient::Trace(1, "Mapi returned NULL durling Read");
        m_pUtil->AddErrorText(
            "\x8e\xf3\x90\x4d\x83\x67\x83\x8c\x83\x43\x82\xcc\x92\x86\x82\xc9\x81\x41\x93\x5d\x91\x97\x82\xc5\x82\xab"
            "\x82\xc8\x82\xa2\x83\x81\x81\x5b\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb5\x82\xbd"
            "\x81\x42\r\n\x83\x81\x81\x5b\x83\x8b\x82\xcc\x91\xce\x8f\xdb\x8a\xfa\x8a\xd4\x82\xf0\x8f\xad\x82\xc8\x82"
            "\xad\x90\xdd\x92\xe8\x82\xb7\x82\xe9\x82\xc8\x82\xc7\x81\x41\x93\x5d\x91\x97\x82\xb7\x82\xe9\x83\x81\x81"
            "\x5b\x83\x8b\x90\x94\x82\xf0\x8f\xad\x82\xc8\x82\xad\x82\xb5\x82\xc4\x82\xa9\x82\xe7\x8d\xc4\x93\x78\x8e"
            "\xc0\x8d\x73\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42");
        mapi.MoveFirst();
        return RRET_FAILURE;
    }
    if (rc != 0) return MapiError();
    // The scan has moved the cursor to the end, so it is put back on the first mail. An empty
    // store gives 0 here, which is a success.
    return mapi.MoveFirst() < 0 ? MapiError() : RRET_SUCCESS;
}

RRETURNCODE CROETransMail::Close(int) {
    mailclient::Trace(5, "Enter - CROETransMail::Close");
    // This comes before the current message is released, because m_pMapiMsg may point at that very
    // message; the pointer is dropped here and only an owned message is freed.
    InitLocalVars();
    m_pUtil->m_Mapi.ReleaseCurrentMessage();
    SaveRecordIds();
    // Needs the status and date maps as they stand at the end of the session, since
    // PrepareForUpdate only collects the changes and the index is written once, here.
    UpdateMailStatus();
    mailclient::DeleteAttachmentCopies(m_AttachmentCopies);
    // The account has its own values again whatever was written in it.
    m_pUtil->RestoreLoginInfo(true);
    return RRET_SUCCESS;
}

RRETURNCODE CROETransMail::Send() {
    // Mails go out under the account's own values.
    if (m_pUtil->RestoreLoginInfo(true)) {
        m_pUtil->m_Mapi.LogOff();
        m_pUtil->m_Mapi.LogOn();
    }
    return SendNewMail();
}

RRETURNCODE CROETransMail::GoToRecord(const char* recordId) {
    if (!recordId || !*recordId) {
        // An empty id stands for a mail with no place in the store. The flag makes GetRecordID
        // return an empty id until a real id is asked for.
        m_bOutBoxEditFlag = true;
        return RRET_SUCCESS;
    }
    m_bOutBoxEditFlag = false;
    // Only ids from the scan, the id file, a save or an earlier GetRecordID are passed on to MAPI;
    // others are refused with a message of their own.
    if (!m_RecordIds.count(recordId)) {
        m_pUtil->AddError(COETransUtil::kMsgInvalidId);
        return RRET_FAILURE;
    }
    if (m_pUtil->m_Mapi.GoToEmail(recordId) == 1) return RRET_SUCCESS;
    mailclient::Trace(1, "Error Occured in CROETransMail::GoToRecord\n");
    return MapiError();
}

void CROETransMail::InitLocalVars() {
    m_To.clear();
    m_Cc.clear();
    m_Bcc.clear();
    m_DeviceMessageId.clear();
    // The pointer has two kinds of target: a message built for a new mail, which is freed here,
    // and the MAPI client's current message, which is only let go.
    if (m_pMapiMsg && m_bMsgOwned) m_pUtil->m_Mapi.FreeMapiBuffer(m_pMapiMsg);
    m_pMapiMsg = nullptr;
    m_bMsgOwned = false;
    m_bOutBox = false;
    m_nStatus = 0;
}

// Fields are told apart by number, and one without a digit at its start counts as 0 and is
// ignored. Recipients (2 to 4) are only collected until PrepareForUpdate, while the others go
// straight into the message. A null value changes nothing and is a success.
RRETURNCODE CROETransMail::SetField(const char* fieldId, RFIELDTYPE, const tagRFIELD* value) {
    mailclient::Trace(5, "CROETransMail::SetField - %s\n", fieldId ? fieldId : "");
    const int number = fieldId ? std::atoi(fieldId) : 0;
    if (!value) return RRET_SUCCESS;
    CMapi& mapi = m_pUtil->m_Mapi;
    if (number == 10) {
        const win::ULONG status = static_cast<win::ULONG>(value->lVal);
        m_nStatus = status;
        if (m_bAddNewRecord) {
            if (!m_pMapiMsg) return RRET_FAILURE;
            m_pMapiMsg->flFlags = status;
            // For a new mail the status is stored unchanged as the flags. Status 2 or 4 makes it
            // an outgoing mail, while 1 or 0x20001 leaves it a received one to be saved in the
            // store.
            m_bOutBox = (status & (2 | 4)) != 0;
            return RRET_SUCCESS;
        }
        // A mail of the store changes its read state only; it never
        // becomes an outgoing one.
        if (!mapi.GetCurrentMessage(&m_pMapiMsg)) {
            m_pUtil->AddError(COETransUtil::kMsgNoMessage);
            return RRET_FAILURE;
        }
        // The message just fetched belongs to the MAPI client, so InitLocalVars must not free it.
        m_bMsgOwned = false;
        mapi.SetMessageFlags(FlagsOfStatus(status));
        return RRET_SUCCESS;
    }
    // For a mail already in the store all fields but the status are dropped, yet success is
    // returned so that the transfer goes on.
    if (!m_bAddNewRecord || !m_pMapiMsg) {
        mailclient::Trace(5, "m_bAddNewRecord is False There is no actual Modify");
        return RRET_SUCCESS;
    }
    MapiMessage& m = *m_pMapiMsg;
    // Field 6 carries a date and not a text pointer, so pszVal must not be read for it.
    const std::string text = number == 6 ? std::string() : mailclient::TextOrEmpty(value->pszVal);
    switch (number) {
    case 1: {
        if (!m.lpOriginator)
            m.lpOriginator = static_cast<MapiRecipDesc*>(CMapi::AllocArray(1, sizeof(MapiRecipDesc)));
        if (!m.lpOriginator) break;
        // The sender may be set more than once on the same message, so the old strings are freed
        // first. The descriptor itself is allocated once and reused.
        std::free(m.lpOriginator->lpszName);
        std::free(m.lpOriginator->lpszAddress);
        m.lpOriginator->ulRecipClass = 0;
        m.lpOriginator->lpszName = CMapi::AllocText(text.c_str());
        m.lpOriginator->lpszAddress = CMapi::AllocText(("SMTP:" + text).c_str());
        // The account takes the sender's address only when it is a plain
        // one, and only after the account's own values are kept.
        if (m_bOutBox || !m_pUtil->SetAccountAddress(text.c_str())) {
            mailclient::Trace(1, "The account is left as it is for the sender [%s]\n", text.c_str());
            break;
        }
        // The session was opened before the address changed, so it is closed and opened again for
        // the new one.
        mapi.LogOff();
        mapi.LogOn();
        break;
    }
    // An empty text keeps what was collected before instead of clearing it.
    case 2: if (!text.empty()) m_To = text; break;
    case 3: if (!text.empty()) m_Cc = text; break;
    case 4: if (!text.empty()) m_Bcc = text; break;
    case 5:
        std::free(m.lpszSubject);
        m.lpszSubject = CMapi::AllocText(text.c_str());
        break;
    case 6: {
        // QS_NO_DATE means the present time; PrepareForUpdate uses this to date a mail that came
        // without one.
        const double when = value->date != QS_NO_DATE ? value->date : mailclient::NowOle();
        const COleDateTime date(when);
        if (date.GetStatus() != COleDateTime::valid) {
            m_pUtil->AddError(COETransUtil::kMsgInvalidDate);
            return RRET_FAILURE;
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%4d/%2d/%2d;%2d:%2d", date.GetYear(), date.GetMonth(), date.GetDay(),
                      date.GetHour(), date.GetMinute());
        // The padding blanks become zeros, and the semicolon keeps the place of the one real
        // blank. For 5 March 2024, 9:07 the buffer goes from "2024/ 3/ 5; 9: 7" to "2024/03/05
        // 09:07".
        for (char* p = buffer; *p; ++p) *p = *p == ' ' ? '0' : *p == ';' ? ' ' : *p;
        std::free(m.lpszDateReceived);
        m.lpszDateReceived = CMapi::AllocText(buffer);
        break;
    }
    case 7:
        std::free(m.lpszNoteText);
        m.lpszNoteText = CMapi::AllocText(text.c_str());
        break;
    case 8: {
        // The device names the files: they go into a folder of this
        // library's own, never over a file of the suite's temporary folder.
        CString folder;
        if (!mailclient::OwnTempFolder(kAttachFolder, folder) ||
            !mailclient::TakeAttachments(text.c_str(), folder, m)) {
            m_pUtil->AddError(COETransUtil::kMsgAttachOpen);
            return RRET_FAILURE;
        }
        break;
    }
    case 11:
        // The mail is saved under a new id; the device's id is kept here.
        m_DeviceMessageId = text.size() >= 2 && text.front() == '<' ? text.substr(1, text.size() - 2) : text;
        break;
    default: break;
    }
    return RRET_SUCCESS;
}

// A new mail is sent or saved here, and its ids, status and date are entered in the maps. For a
// mail already in the store only the status is noted, to be written at Close.
RRETURNCODE CROETransMail::PrepareForUpdate() {
    CMapi& mapi = m_pUtil->m_Mapi;
    if (!m_pMapiMsg) return RRET_SUCCESS;
    MapiMessage& m = *m_pMapiMsg;
    if (m_bAddNewRecord) {
        if (!mailclient::SetRecipients(m, mailclient::SplitRecipientLists(m_To, m_Cc, m_Bcc), false)) {
            m_pUtil->AddError(COETransUtil::kMsgMemory);
            return RRET_FAILURE;
        }
        m_To.clear();
        m_Cc.clear();
        m_Bcc.clear();
        // Outgoing mails end here and never reach the store or the maps. Only flag 2 starts the
        // sending.
        if (m_bOutBox) {
            if (m.flFlags & 2) return Send();
            return RRET_SUCCESS;
        }
        if (!m.lpszDateReceived) {
            tagRFIELD now{};
            now.date = QS_NO_DATE;
            // SetField accepts this because the record is new and the message exists, so the
            // default date gets the same format as one from the device.
            SetField("6", RFT_DATETIME, &now);
        }
        const std::string dateText = mailclient::TextOrEmpty(m.lpszDateReceived);
        // A new mail: never the id of a mail already in the store.
        mapi.ClearMessageId();
        if (mapi.UpdateMail(m_pMapiMsg) != 1) {
            mailclient::Trace(1, "Updatation failed in CROETransMail::PrepareForUpdate()\n");
            return MapiError();
        }
        // The save has given the mail a new id, which is the key in all three maps. The value in
        // m_RecordIds is the device's id when it sent one, and GetField returns it as field 11.
        const std::string id = mapi.MessageId();
        m_RecordIds[id] = m_DeviceMessageId.empty() ? id : m_DeviceMessageId;
        m_StatusById[id] = std::to_string(static_cast<long>(m_nStatus));
        // With attachments no date is kept, so GetField reports the one the store gives and the
        // index update leaves the date out.
        if (m.nFileCount)
            m_DateById.erase(id);
        else
            m_DateById[id] = dateText;
        return RRET_SUCCESS;
    }
    // Only received mails, with 1 in the low word, have a read state to carry into the index:
    // 0x20001 is noted, 4 is not.
    if ((m_nStatus & 0xFFFF) != 1) return RRET_SUCCESS;
    m_StatusById[mapi.MessageId()] = std::to_string(static_cast<long>(m_nStatus));
    return RRET_SUCCESS;
}

RRETURNCODE CROETransMail::DeleteRecord() {
    CMapi& mapi = m_pUtil->m_Mapi;
    // The id is taken before the deletion, since it is needed afterwards to remove the mail from
    // the maps.
    const std::string id = mapi.MessageId();
    if (mapi.DeleteMail() != 1) {
        mailclient::Trace(1, "Error in CROETransMail::DeleteRecord\n");
        return MapiError();
    }
    m_RecordIds.erase(id);
    m_DateById.erase(id);
    m_StatusById.erase(id);
    return RRET_SUCCESS;
}

RRETURNCODE CROETransMail::DeleteAllRecords() {
    const RRETURNCODE rc = Translator::DeleteAllRecords();
    // With the map empty, the next Close deletes the id file instead of writing it.
    if (rc == RRET_SUCCESS) m_RecordIds.clear();
    return rc;
}

RRETURNCODE CROETransMail::GetRecordID(CString& id) {
    const char* current = m_pUtil->m_Mapi.MessageId();
    id.Empty();
    // An outgoing mail has no id in the store, so an empty id goes back with success.
    if (m_bOutBox || m_bOutBoxEditFlag || !*current) return RRET_SUCCESS;
    m_RecordIds.emplace(current, current);
    id = current;
    return RRET_SUCCESS;
}

RRETURNCODE CROETransMail::GetModifiedInfo(CString& stamp) {
    return StatusStamp(stamp, COETransUtil::kMsgReadField, true);
}

RRETURNCODE CROETransMail::GetField(const char* fieldId, RFIELDTYPE&, tagRFIELD& value) {
    CMapi& mapi = m_pUtil->m_Mapi;
    const int number = fieldId ? std::atoi(fieldId) : 0;
    void* raw = nullptr;
    MapiMessage* current = nullptr;
    RRETURNCODE common = RRET_SUCCESS;
    // The shared reader takes the fields it knows and leaves its result in common. Field 7 is kept
    // from it because the body is read here, and its text is freed once it has been copied.
    if (number != 7 && ReadCommonField(number, value, common)) return common;
    switch (number) {
    case 7:
        value.pszVal = nullptr;
        mapi.GetMessageField(7, &raw);
        if (raw) AllocQuenString(value.pszVal, static_cast<const char*>(raw));
        CMapi::FreeText(raw);
        return RRET_SUCCESS;
    case 6: {
        value.date = QS_NO_DATE;
        const std::string id = mapi.MessageId();
        mapi.GetMessageField(6, &raw);
        if (id.empty() || !raw) return RRET_SUCCESS;
        if (!mapi.GetCurrentMessage(&current)) {
            mailclient::Trace(1, "Invalid Message Pointer in CROETransMail::GetField\n");
            m_pUtil->AddError(COETransUtil::kMsgNoMessage);
            return RRET_FAILURE;
        }
        std::string text = static_cast<const char*>(raw);
        auto kept = m_DateById.find(id);
        // A mail without attachments reports the date kept in the map, so a mail saved in this
        // session gives back the date it was saved with. Without a kept date the store's own is
        // used.
        if (current->nFileCount == 0 && kept != m_DateById.end() && !kept->second.empty()) text = kept->second;
        if (!mailclient::ReadMapiDate(text.c_str(), value.date)) {
            mailclient::Trace(1, "Invalid Date time in CROETransMail::GetField\n");
            m_pUtil->AddError(COETransUtil::kMsgInvalidDate);
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }
    case 11: {
        value.pszVal = nullptr;
        auto found = m_RecordIds.find(mapi.MessageId());
        if (found != m_RecordIds.end()) AllocQuenString(value.pszVal, found->second.c_str());
        return RRET_SUCCESS;
    }
    default: value.pszVal = nullptr; return RRET_SUCCESS;
    }
}

void CROETransMail::LoadRecordIds() {
    const CString path = m_pUtil->RecordIdFile();
    FILE* file = win::OpenCrtFile(path, "rb");
    if (!file) {
        mailclient::Trace(5, "Unable to Load Record ids from file %s\n", path.GetString());
        return;
    }
    std::vector<win::BYTE> bytes;
    if (!mailclient::ReadWholeFile(file, kMaxRecordIdFile, bytes)) return;
    CArchive ar(bytes);
    const win::DWORD count = ar.ReadCount();
    // Each pair takes at least two bytes: a count beyond that is no map.
    if (ar.Failed() || count > ar.GetRemaining() / 2) return;
    // The pairs are gathered apart and merged only after the last one was read, so a damaged file
    // leaves m_RecordIds as the scan filled it.
    std::map<std::string, std::string> pairs;
    for (win::DWORD i = 0; i < count; ++i) {
        CString key, value;
        ar >> key >> value;
        if (ar.Failed()) return;
        pairs[key.GetString()] = value.GetString();
    }
    for (auto& [key, value] : pairs) m_RecordIds[key] = value;
}

void CROETransMail::SaveRecordIds() {
    const CString path = m_pUtil->RecordIdFile();
    // An empty map leaves no file behind that would name mails long gone.
    if (m_RecordIds.empty()) {
        win::DeleteFile(path);
        return;
    }
    CArchive ar;
    // The layout is the count followed by key and value in turn, which LoadRecordIds reads in the
    // same order; a change here must be made there too.
    ar.WriteCount(static_cast<win::DWORD>(m_RecordIds.size()));
    for (const auto& [key, value] : m_RecordIds) ar << CString(key.c_str()) << CString(value.c_str());
    FILE* file = win::OpenCrtFile(path, "wb");
    const auto& data = ar.GetData();
    if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size())
        mailclient::Trace(1, "Unable to store Record ids into file %s\n", path.GetString());
    if (file) std::fclose(file);
}

void CROETransMail::UpdateMailStatus() {
    if (m_StatusById.empty()) return;
    // Only stores up to version 4 get their index file updated. For later ones the collected
    // states are dropped.
    if (m_nStoreVersion > 4) {
        m_StatusById.clear();
        return;
    }
    std::map<uint32_t, oe::IndexChange> changes;
    for (const auto& [id, status] : m_StatusById) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(id.c_str(), &end, 10);
        // The index is keyed by 32-bit numbers, so an id must be all decimal digits to its end:
        // "123" is used, "12ab" is skipped. Where unsigned long has 64 bits, the range test keeps
        // 4294967296 from turning into 0 in the cast below.
        if (id.empty() || *end || number > 0xFFFFFFFFul) continue;
        oe::IndexChange change;
        // The status was stored as decimal text: 0x20001 is "131073", whose bit 0x20000 marks the
        // mail as read.
        change.read = (std::strtoul(status.c_str(), nullptr, 10) & 0x20000) != 0;
        auto date = m_DateById.find(id);
        change.hasDate = date != m_DateById.end() && oe::MailDateToFileTime(date->second.c_str(), change.date);
        changes[static_cast<uint32_t>(number)] = change;
    }
    // Emptied before the file is touched, so changes that fail to be written are reported once and
    // not tried again at a later Close.
    m_StatusById.clear();
    CString path = m_csStoreRoot + "\\Mail\\";
    const CString stem = m_pUtil->GetString(COETransUtil::kMsgInboxStem);
    if (!stem.IsEmpty()) path += stem + ".idx";
    std::string problem;
    const oe::IndexUpdate result = oe::UpdateIndexFile(path, changes, problem);
    if (result != oe::IndexUpdate::Done) {
        mailclient::Trace(1, "%s in CROETransMail::UpdateMailStatus()\n", problem.c_str());
        m_pUtil->AddError(COETransUtil::kMsgIndexOpen, path.GetString());
    }
}
