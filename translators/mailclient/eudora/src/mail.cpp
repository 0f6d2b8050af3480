/*
 * Presents the mails of one Eudora mailbox as records. Reading, moving and deleting go through the
 * Simple MAPI client, while new mails are appended to the mailbox by m_Box. Open loads two maps
 * between index ids and message ids, which later writes and deletions keep in step. A new mail is
 * gathered by SetField and then sent or appended by PrepareForUpdate; status changes to existing
 * mails wait in m_StatusById until Close. The message memory changes owner on the way, tracked by
 * m_bMsgOwned and m_WrittenMails.
 */
#include "mail.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailclient/mailrecord.h"
#include "mailclient/optionsdlg.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qsutil/attachment.h"
#include "qsutil/fields.h"
#include "qsutil/settings.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

// "a;b" as "a, b": the pieces keep their blanks.
std::string JoinedAddresses(const std::string& text) {
    // Blanks after a semicolon survive beside the added one, so "a; b" becomes "a,  b" with two
    // blanks. A text without a semicolon comes back unchanged, and an empty one stays empty.
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t semi = text.find(';', start);
        out += text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (semi == std::string::npos) return out;
        out += ", ";
        start = semi + 1;
    }
}

}  // namespace

using mailclient::NowOle;

CREudoraMail::CREudoraMail(CEudoraTransUtil* util) : Translator(util), m_Box(util) { LoadFields(); }

// InitLocalVars frees a message still owned through m_pMapiMsg. Appended messages are no longer
// owned that way and are released from m_WrittenMails instead.
CREudoraMail::~CREudoraMail() {
    InitLocalVars();
    if (m_pMapiMsg && m_bMsgOwned && m_pUtil) m_pUtil->m_Mapi.FreeMapiBuffer(m_pMapiMsg);
    ReleaseWrittenMails();
}

void CREudoraMail::ReleaseWrittenMails() {
    // The mailbox names their attachment files: the files stay.
    for (MapiMessage* m : m_WrittenMails) m_pUtil->m_Mapi.FreeMapiBuffer(m, false);
    // Close and the destructor both release this list; emptying it keeps the second call from
    // freeing the same messages again.
    m_WrittenMails.clear();
}

// Starts Eudora unless its main window is already there. A failed start is only traced, and SetUp
// goes on to load MAPI all the same.
void CREudoraMail::RunEudoraPro() {
    if (win::FindWindow("EudoraMainWindow", nullptr)) return;
    // The program path goes alone: no command line is formed from it.
    const CString program = m_pUtil->m_csEudoraFolder + "\\Eudora.exe";
    win::STARTUPINFO startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    if (!win::CreateProcess(program, nullptr, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &startup, &process)) {
        mailclient::Trace(1, "Create Process failed in CREudoraMail::RunEudoraPro\n");
        return;
    }
    // This waits for the process to end, not to become ready, so a running Eudora uses up the full
    // 5 seconds. With the sleep that follows, a start takes about 9.5 seconds.
    win::WaitForSingleObject(process.hProcess, 5000);
    plat::GetClock()->Sleep(4500);
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
}

// Runs its steps until one pass succeeds: m_bSetUp is set only at the end, so a failed attempt is
// repeated by the next GetAppInfo or Open. CheckEudoraProperty has to come first, because it also
// fills the Eudora folder that the start, the MAPI load and the attachment path use.
bool CREudoraMail::SetUp() {
    if (m_bSetUp) return true;
    switch (m_pUtil->CheckEudoraProperty()) {
    case 1:
        mailclient::Trace(1, "Eudora Pro doesn't exist in your machine\n");
        m_pUtil->AddError(CEudoraTransUtil::kMsgNotInstalled);
        return false;
    case 2:
        mailclient::Trace(1, "Eudora Pro is not your default email client\n");
        // Another default mail program is reported but does not stop the set-up; only a missing
        // Eudora does.
        m_pUtil->AddError(CEudoraTransUtil::kMsgNotMailProgram);
        break;
    default: break;
    }
    RunEudoraPro();
    CMapi& mapi = m_pUtil->m_Mapi;
    if (!mapi.LoadMapi(m_pUtil->m_csEudoraFolder)) {
        mailclient::Trace(1, "Fail to load MAPI libaray CREudoraMail::GetAppInfo\n");
        m_pUtil->AddError(CEudoraTransUtil::kMsgMapiLoad);
        return false;
    }
    if (!mapi.LogOn()) {
        mailclient::Trace(1, "MAPI logon Process failed CREudoraMail::GetAppInfo\n");
        m_pUtil->AddError(CEudoraTransUtil::kMsgMapiLogon);
        return false;
    }
    m_csAttachFolder = m_pUtil->m_csEudoraFolder;
    // The empty test guards the index of the last character. "C:\Eudora" and "C:\Eudora\" both
    // lead to "C:\Eudora\Attach\".
    if (m_csAttachFolder.IsEmpty() || m_csAttachFolder[m_csAttachFolder.GetLength() - 1] != '\\')
        m_csAttachFolder += '\\';
    m_csAttachFolder += "Attach\\";
    if (win::GetFileAttributes(m_csAttachFolder) == win::INVALID_FILE_ATTRIBUTES &&
        !win::CreateDirectory(m_csAttachFolder, nullptr))
        mailclient::Trace(1, "Unable to Create Directory in CREudoraMail::GetAppInfo\n");
    mailclient::Trace(5, "Attachment Folder path = %s\n", m_csAttachFolder.GetString());
    m_bSetUp = true;
    return true;
}

RRETURNCODE CREudoraMail::GetAppInfo(int bChange, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                                     CString& displayName, void* context) {
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    // Messages are cleared ahead of SetUp so that those it adds are still queued when this call
    // returns.
    m_pUtil->ClearMessages();
    // First use: the engine reaches only this form.
    if (!SetUp()) return RRET_FAILURE;
    if (RRETURNCODE rc = LoadSettings(bChange, selection, displayName)) return rc;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::Open(int mode, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO*, int, PFNUPDATESTATUSINFO,
                               PFNSETAVIMODE, PFNISTRANFERABORTED, void* context) {
    if (context) m_pUtil = static_cast<CEudoraTransUtil*>(context);
    mailclient::Trace(5, "CREudoraMail::Open - Flag =  %d Mode = %d\n", m_bEmptyMailbox ? 1 : 0, mode);
    m_pUtil->ClearErrors();
    if (!SetUp()) return RRET_FAILURE;
    SetBoxFileOpenFlagRegistry(0);
    m_bFlagRaised = false;
    // This looks at the value m_bEmptyMailbox had before this call, since the summary is read
    // further down. m_bFlagRaised remembers the raised registry flag for Close.
    if (m_bEmptyMailbox && mode == ROPEN_ALL_RECORDS) {
        SetBoxFileOpenFlagRegistry(1);
        m_bFlagRaised = true;
    }
    m_pMapi = &m_pUtil->m_Mapi;
    // A last number other than 0 means the maps are already loaded and kept current by writes and
    // deletions, so the mailbox is not read again. It is 0 after DeleteAllRecords, which makes the
    // next Open read the summary afresh.
    if (m_nLastMsgNumber != 0) {
        m_bEmptyMailbox = false;
    } else {
        m_csMailboxName = m_pUtil->GetString(CEudoraTransUtil::kMsgMailboxName);
        m_Box.SetPaths(m_pUtil->m_csEudoraFolder, m_csMailboxName);
        eudora::Summary summary;
        if (m_Box.ReadSummary(summary) != RRET_SUCCESS) return RRET_FAILURE;
        m_IndexIdByMsgId = std::move(summary.indexIdByMsgId);
        m_MsgIdByIndexId = std::move(summary.msgIdByIndexId);
        m_nLastMsgNumber = summary.lastNumber;
        m_bEmptyMailbox = summary.empty;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::Close(int) {
    mailclient::Trace(5, "Enter - CREudoraMail::Close");
    CMapi& mapi = m_pUtil->m_Mapi;
    // A message that is not owned may be one of the written mails freed below, so the pointer is
    // dropped first. The client lets go of its current message before that release for the same
    // reason. An owned message stays and is freed by InitLocalVars.
    if (m_pMapiMsg && !m_bMsgOwned) m_pMapiMsg = nullptr;
    mapi.ReleaseCurrentMessage();
    m_pMapi = nullptr;
    ReleaseWrittenMails();
    // Writes the status changes that PrepareForUpdate collected. The map is cleared afterwards so
    // that the next run does not apply them again.
    m_Box.UpdateMailStatus(m_StatusById);
    m_StatusById.clear();
    mailclient::DeleteAttachmentCopies(m_AttachmentCopies);
    // The connection translator must not stay silenced after this run.
    if (m_bFlagRaised) {
        SetBoxFileOpenFlagRegistry(0);
        m_bFlagRaised = false;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::GoToRecord(const char* recordId) {
    mailclient::Trace(5, "- Enter - CREudoraMail::GoToRecord(%s)\n", recordId ? recordId : "");
    // An empty id is no error. It marks the record as one without an id, and GetRecordID then
    // answers with an empty id until a later GoToRecord names a real one.
    if (!recordId || !*recordId) {
        m_bOutBoxEditFlag = true;
        return RRET_SUCCESS;
    }
    m_bOutBoxEditFlag = false;
    if (m_pUtil->m_Mapi.GoToEmail(recordId) == 1) return RRET_SUCCESS;
    MapiError();
    mailclient::Trace(1, "Error Occured in CREudoraMail::GoToRecord\n");
    return RRET_FAILURE;
}

void CREudoraMail::InitLocalVars() {
    m_To.clear();
    m_Cc.clear();
    m_Bcc.clear();
    // Only an owned message is freed here. An appended one belongs to m_WrittenMails, and freeing
    // it here too would release it twice; its pointer is merely forgotten.
    if (m_pMapiMsg && m_bMsgOwned) m_pUtil->m_Mapi.FreeMapiBuffer(m_pMapiMsg);
    m_pMapiMsg = nullptr;
    m_bMsgOwned = false;
    m_bOutBox = false;
    m_NewMessageId.clear();
}

// Field ids are decimal numbers in text form. Only field 10, the status, reaches an existing mail;
// the other fields are accepted without effect unless a new mail is being built. A null value
// leaves the field as it was and counts as success.
RRETURNCODE CREudoraMail::SetField(const char* fieldId, RFIELDTYPE, const tagRFIELD* value) {
    mailclient::Trace(5, "CREudoraMail::SetField-%s\n", fieldId ? fieldId : "");
    const int number = fieldId ? std::atoi(fieldId) : 0;
    if (!value) return RRET_SUCCESS;
    if (number == 10) {
        const win::ULONG status = static_cast<win::ULONG>(value->lVal);
        if (!m_bAddNewRecord) {
            m_pUtil->m_Mapi.SetMessageFlags(status);
        } else if (m_pMapiMsg) {
            m_pMapiMsg->flFlags = status;
            // Bit 2 or 4 in the low byte makes this an outgoing mail, which PrepareForUpdate sends
            // instead of appending. A status of 0x20002 sets the flag; 0x20000 does not.
            m_bOutBox = (status & 0xFF & (2 | 4)) != 0;
        }
        return RRET_SUCCESS;
    }
    if (!m_bAddNewRecord || !m_pMapiMsg) return RRET_SUCCESS;
    MapiMessage& m = *m_pMapiMsg;
    // Field 6 carries its value in date, so pszVal is not read for it.
    const std::string text = number == 6 ? std::string() : mailclient::TextOrEmpty(value->pszVal);
    switch (number) {
    case 1:
        // The originator is allocated once and reused when the field is set again; the earlier
        // address is freed before the new one takes its place.
        if (!m.lpOriginator)
            m.lpOriginator = static_cast<MapiRecipDesc*>(CMapi::AllocArray(1, sizeof(MapiRecipDesc)));
        if (!m.lpOriginator) break;
        std::free(m.lpOriginator->lpszAddress);
        m.lpOriginator->ulRecipClass = 0xFFFFFFFF;
        m.lpOriginator->lpszAddress = CMapi::AllocText(text.c_str());
        break;
    case 2:
        // An empty text does not wipe a list set earlier; the lists are emptied by InitLocalVars
        // and PrepareForUpdate.
        if (!text.empty()) m_To = text;
        break;
    case 3:
        if (!text.empty()) m_Cc = text;
        break;
    case 4:
        if (!text.empty()) m_Bcc = text;
        break;
    case 5:
        std::free(m.lpszSubject);
        m.lpszSubject = CMapi::AllocText(text.c_str());
        break;
    case 6: {
        // A mail without a date of its own is dated now.
        const double date = std::isfinite(value->date) && value->date != QS_NO_DATE ? value->date : NowOle();
        // The message holds the date as text with six decimals: 45000.5 is stored as
        // "45000.500000".
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", date);
        std::free(m.lpszDateReceived);
        m.lpszDateReceived = CMapi::AllocText(buffer);
        break;
    }
    case 7: {
        std::string body;
        // One CR anywhere is taken as a sign that the line ends are already right, and the text
        // passes unchanged. Without any, each LF is widened: "a\nb" becomes "a\r\nb".
        if (text.find('\r') != std::string::npos) {
            body = text;
        } else {
            for (char c : text) body += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        std::free(m.lpszNoteText);
        m.lpszNoteText = CMapi::AllocText(body.c_str());
        break;
    }
    case 8:
        // An attachment that cannot be taken fails the write: the mail is
        // not appended without it as if nothing were missing.
        if (!mailclient::TakeAttachments(text.c_str(), m_csAttachFolder, m)) {
            m_pUtil->AddError(CEudoraTransUtil::kMsgAttachOpen);
            return RRET_FAILURE;
        }
        break;
    case 11:
        // The mail's number is taken when it goes into the mailbox.
        m_NewMessageId = text;
        break;
    default: break;
    }
    return RRET_SUCCESS;
}

// Finishes a record in one of three ways: an existing mail only has its status noted, an outgoing
// mail is sent, and any other new mail is handed to the client and then appended to the mailbox.
RRETURNCODE CREudoraMail::PrepareForUpdate() {
    mailclient::Trace(5, "- Enter - CREudoraMail::PrepareForUpdate m_bOutBox = %d\n", m_bOutBox ? 1 : 0);
    CMapi& mapi = m_pUtil->m_Mapi;
    if (!m_bAddNewRecord) {
        if (m_bOutBox) return RRET_SUCCESS;
        // Keyed by message id, so several updates of one mail leave only the last status for Close
        // to write.
        m_StatusById[mapi.MessageId()] = std::to_string(mapi.GetMessageFlags());
        return RRET_SUCCESS;
    }
    if (!m_pMapiMsg) return RRET_FAILURE;
    MapiMessage& m = *m_pMapiMsg;
    std::vector<std::pair<win::ULONG, std::string>> recipients;
    // A mail for the mailbox gets at most one recipient entry per list, with classes 1, 2 and 3
    // for To, Cc and Bcc: a To of "a;b" gives the single entry (1, "a, b"). An outgoing mail goes
    // through SplitRecipientLists instead.
    if (!m_bOutBox) {
        for (auto [cls, text] : {std::pair{1u, &m_To}, std::pair{2u, &m_Cc}, std::pair{3u, &m_Bcc}})
            if (!text->empty()) recipients.emplace_back(cls, JoinedAddresses(*text));
    } else {
        recipients = mailclient::SplitRecipientLists(m_To, m_Cc, m_Bcc);
    }
    if (!mailclient::SetRecipients(m, recipients, m_bOutBox)) return RRET_FAILURE;
    m_To.clear();
    m_Cc.clear();
    m_Bcc.clear();
    if (m_bOutBox) return SendNewMail();
    if (m.flFlags & 4) return RRET_SUCCESS;
    // A mail the engine gave no date still gets one.
    if (!m.lpszDateReceived) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", NowOle());
        m.lpszDateReceived = CMapi::AllocText(buffer);
    }
    // Taken before UpdateMail receives the message, so the append below works with the status as
    // it stood before that call.
    const long status = static_cast<long>(m.flFlags);
    // After a failure here the message is still owned, and InitLocalVars frees it later.
    if (mapi.UpdateMail(m_pMapiMsg) != 1) {
        MapiError();
        mailclient::Trace(1, "Updatation failed in CREudoraMail::PrepareForUpdate()\n");
        return RRET_FAILURE;
    }
    // The mail goes into the mailbox now, as the engine writes it: the
    // engine records its id only once it is there, and keeps a mail the
    // mailbox would not take to write it again.
    eudora::MailTexts texts;
    texts.from = m_pUtil->GetString(41).GetString();
    texts.attachment = m_pUtil->GetString(CEudoraTransUtil::kMsgAttachLabel).GetString();
    texts.languageId = m_pUtil->LanguageId().GetString();
    uint32_t number = 0;
    if (m_Box.AppendMail(m, m_NewMessageId, (status & 0x20000) != 0, m_nLastMsgNumber, texts, number) !=
        RRET_SUCCESS) {
        mailclient::Trace(1, "The mail could not be written in CREudoraMail::PrepareForUpdate()\n");
        // The mail is undone completely: the client forgets its id, and pointer and ownership are
        // reset so that neither InitLocalVars nor the destructor frees the message again.
        mapi.ClearMessageId();
        mapi.FreeMapiBuffer(m_pMapiMsg);  // with the copies of its attachments
        m_pMapiMsg = nullptr;
        m_bMsgOwned = false;
        return RRET_FAILURE;
    }
    // Advanced only after a successful append, so a failed mail does not move the last number on.
    m_nLastMsgNumber = number;
    const std::string indexId = eudora::IndexId(number);
    // GetRecordID asks the client for the current id, so the new index id has to be set there for
    // the engine to receive it.
    mapi.SetMessageId(indexId.c_str());
    // Without a message id from field 11 the index id serves as both, and the maps then pair it
    // with itself. Both maps must be filled together, as field 11 and DeleteRecord rely on them
    // matching.
    const std::string messageId = m_NewMessageId.empty() ? indexId : m_NewMessageId;
    m_IndexIdByMsgId[messageId] = indexId;
    m_MsgIdByIndexId[indexId] = messageId;
    std::free(m.lpszConversationID);
    m.lpszConversationID = CMapi::AllocText(indexId.c_str());
    mailclient::Trace(5, "CREudoraMail::PrepareForUpdate csIndexID = %s, MailStatus = %ld\n", indexId.c_str(),
                      status);
    // The message stays the client's current one until Close.
    m_WrittenMails.push_back(m_pMapiMsg);
    // Ownership passes to m_WrittenMails, while m_pMapiMsg still points to the message.
    m_bMsgOwned = false;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::DeleteRecord() {
    CMapi& mapi = m_pUtil->m_Mapi;
    // Copied before the deletion, since the maps are searched with it after the client has removed
    // the mail.
    const std::string indexId = mapi.MessageId();
    if (mapi.DeleteMail() != 1) {
        MapiError();
        mailclient::Trace(1, "Error in CREudoraMail::DeleteRecord\n");
        return RRET_FAILURE;
    }
    auto found = m_MsgIdByIndexId.find(indexId);
    if (found != m_MsgIdByIndexId.end()) {
        // The message id is read through the iterator, so the other map is cleaned first; erasing
        // found would invalidate it. An id missing from the maps is no error.
        m_IndexIdByMsgId.erase(found->second);
        m_MsgIdByIndexId.erase(found);
    }
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::DeleteAllRecords() {
    // Reset even if the deletion fails, so the next Open reads the mailbox as it then is.
    m_nLastMsgNumber = 0;
    const RRETURNCODE rc = Translator::DeleteAllRecords();
    if (rc == RRET_SUCCESS) {
        // Lets Close lower the registry flag that OnStoreEmptied raises.
        m_bFlagRaised = true;
        m_IndexIdByMsgId.clear();
        m_MsgIdByIndexId.clear();
    }
    return rc;
}

RRETURNCODE CREudoraMail::GetRecordID(CString& id) {
    const char* current = m_pUtil->m_Mapi.MessageId();
    // Outgoing mails have no place in the mailbox, so they report an empty id, as does a client
    // without a current message.
    if (m_bOutBox || m_bOutBoxEditFlag || !*current)
        id.Empty();
    else
        id = current;
    return RRET_SUCCESS;
}

RRETURNCODE CREudoraMail::GetModifiedInfo(CString& stamp) { return StatusStamp(stamp, CEudoraTransUtil::kMsgReadStatus, false); }

RRETURNCODE CREudoraMail::GetField(const char* fieldId, RFIELDTYPE&, tagRFIELD& value) {
    mailclient::Trace(5, "Enter : CREudoraMail::GetField , Field Name = [%s]\n", fieldId ? fieldId : "");
    CMapi& mapi = m_pUtil->m_Mapi;
    const int number = fieldId ? std::atoi(fieldId) : 0;
    void* raw = nullptr;
    RRETURNCODE common = RRET_SUCCESS;
    // Fields that ReadCommonField handles end here with its result; the switch sees only the rest.
    if (ReadCommonField(number, value, common)) return common;
    switch (number) {
    case 6: {
        value.date = QS_NO_DATE;
        mapi.GetMessageField(6, &raw);
        // A mail without a date is valid and keeps QS_NO_DATE; only a date text that cannot be
        // read fails the field.
        if (!raw) return RRET_SUCCESS;
        if (!mailclient::ReadMapiDate(static_cast<const char*>(raw), value.date)) {
            mailclient::Trace(1, "Invalid Date time in CREudoraMail::GetField\n");
            m_pUtil->AddError(CEudoraTransUtil::kMsgInvalidDate);
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }
    case 7: {
        value.pszVal = nullptr;
        MapiMessage* current = nullptr;
        if (!mapi.GetCurrentMessage(&current)) {
            mailclient::Trace(1, "Invalid Message Pointer in CREudoraMail::GetField\n");
            m_pUtil->AddError(CEudoraTransUtil::kMsgReadField);
            return RRET_FAILURE;
        }
        mapi.GetMessageField(7, &raw);
        // The body is copied before the client's text is freed, and the work below is done on the
        // copy.
        std::string body = mailclient::TextOrEmpty(static_cast<const char*>(raw));
        CMapi::FreeText(raw);
        for (const char* tag : {"<x-flowed>", "</x-flowed>"})
            for (size_t at = body.find(tag); at != std::string::npos; at = body.find(tag, at))
                body.erase(at, std::strlen(tag));
        // Bare LF only: a CR LF stays as it is.
        std::string crlf;
        // Runs before the label search below, because the label begins with CR LF pairs and would
        // not match bare LFs. "a\nb\r\nc" becomes "a\r\nb\r\nc".
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) crlf += '\r';
            crlf += body[i];
        }
        // Eudora appends a line per attachment: they go.
        const std::string label =
            std::string("\r\n\r\n") + m_pUtil->GetString(CEudoraTransUtil::kMsgAttachLabel).GetString();
        // Each pass cuts at the last label and drops everything after it, at most once per
        // attachment. With two attachments and three labels, the first label, part of the mail's
        // own text, remains.
        for (win::ULONG cut = 0; cut < current->nFileCount; ++cut) {
            const size_t at = crlf.rfind(label);
            if (at == std::string::npos) break;
            crlf.resize(at);
        }
        AllocQuenString(value.pszVal, crlf.c_str());
        return RRET_SUCCESS;
    }
    case 11: {
        value.pszVal = nullptr;
        // Translates the client's index id back to the message id the engine knows. A miss fails
        // the field after the whole map has been traced.
        auto found = m_MsgIdByIndexId.find(mapi.MessageId());
        if (found == m_MsgIdByIndexId.end()) {
            for (const auto& [index, id] : m_MsgIdByIndexId)
                mailclient::Trace(1, "- csMessageID = %s, csIndexID = %s\n", id.c_str(), index.c_str());
            mailclient::Trace(1, "Invalid Index Id in  CREudoraMail::GetField\n");
            m_pUtil->AddError(CEudoraTransUtil::kMsgReadField);
            return RRET_FAILURE;
        }
        AllocQuenString(value.pszVal, found->second.c_str());
        return RRET_SUCCESS;
    }
    // An unknown field number is not an error; value stays as the caller passed it.
    default: return RRET_SUCCESS;
    }
}
