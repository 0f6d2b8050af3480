// What the mail translators of both libraries do alike, over the library's
// Simple MAPI client (Util::m_Mapi) and product base (Base): the walk with
// the mail options' gate, the profile's settings and options dialog, the
// record being written, the fields read the same way, and the record check
// before a write. Util names its messages: kMsgMailMemory, kMsgNoMessage,
// kMsgAttachOpen, kMsgAttachSize, kMsgEmptyFrom, kMsgSettingsFile and the
// first field name kMsgFieldFrom, and
// gives its dialog as OptionsLayout().
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "mailclient/appinfo.h"
#include "mailclient/mailrecord.h"
#include "mailclient/mapi.h"
#include "mailclient/optionsdlg.h"
#include "qsutil/fields.h"

template <class Util, class Base>
class CRMailTranslator : public Base {
public:
    using Base::Base;
    using Base::DeleteRecord;
    using Base::EditRecord;

    RRETURNCODE SaveSettings(uintptr_t, uintptr_t appInfo, uintptr_t) override {
        const auto* info = reinterpret_cast<const tagRAPPINFO*>(appInfo);
        if (!info || !info->Selection || m_csSelection.CompareNoCase(info->Selection) != 0) {
            mailclient::Trace(1, "ERROR: SaveSettings, (appInfo.pszSelection != m_csSelection) (%s != %s)\n",
                              info && info->Selection ? info->Selection : "", m_csSelection.GetString());
            return RRET_FAILURE;
        }
        if (!m_AppInfo.Save(m_csSelection)) {
            mailclient::Trace(1, "Unable to store AppInfo to file\n");
            this->m_pUtil->AddError(Util::kMsgSettingsFile);
            return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    }

    RRETURNCODE MoveFirst() override {
        const int rc = Mapi().MoveFirst();
        if (rc == 0) return RRET_END_OF_RECORDS;
        if (rc != 1) return MapiError();
        return Gate();
    }
    RRETURNCODE MoveNext() override {
        CMapi& mapi = Mapi();
        mapi.RememberSeek();
        const int rc = mapi.MoveNext();
        if (rc == 0) return RRET_END_OF_RECORDS;
        if (rc != 1) return MapiError();
        if (RRETURNCODE gate = Gate()) return gate;
        mapi.SetSeekFlag();
        return RRET_SUCCESS;
    }

    RRETURNCODE AddNewRecord(const char*) override {
        m_bAddNewRecord = true;
        InitLocalVars();
        Mapi().ClearMessageId();
        if (!Mapi().AllocMapiBuffer(&m_pMapiMsg)) {
            mailclient::Trace(1, "Failed to Allocate the memory in AddNewRecord\n");
            this->m_pUtil->AddError(Util::kMsgMailMemory);
            return RRET_FAILURE;
        }
        m_bMsgOwned = true;
        return RRET_SUCCESS;
    }
    RRETURNCODE EditRecord() override {
        m_bAddNewRecord = false;
        InitLocalVars();
        return RRET_SUCCESS;
    }
    RRETURNCODE EditRecord(const char* recordId) override {
        if (RRETURNCODE rc = this->GoToRecord(recordId)) return rc;
        return EditRecord();
    }
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override {
        if (RRETURNCODE rc = PrepareForUpdate()) return rc;
        if (RRETURNCODE rc = this->GetRecordID(recordId)) return rc;
        return this->GetModifiedInfo(modifiedInfo);
    }
    RRETURNCODE DeleteRecord(const char* recordId) override {
        if (RRETURNCODE rc = this->GoToRecord(recordId)) return rc;
        return this->DeleteRecord();
    }

    // A received mail from the device needs a sender.
    RRETURNCODE IsOkToSetRecord(const char*, pfnGetFieldDataExt readField, void* param, int& bOk) override {
        bOk = 0;
        if (!readField) return RRET_SUCCESS;
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type = RFT_INTEGER;
        int found = 0;
        if (RRETURNCODE rc = readField(param, "10", value, type, found)) return rc;
        if (found && value && (value->lVal & 1)) {
            type = RFT_STRING;
            found = 0;
            value = nullptr;
            if (RRETURNCODE rc = readField(param, "1", value, type, found)) return rc;
            if (found == 1 && (!value || !value->pszVal || !*value->pszVal)) {
                mailclient::Trace(1, "From Address is Empty in IsOkToSetRecord\n");
                this->m_pUtil->AddError(Util::kMsgEmptyFrom);
                return RRET_FAILURE;
            }
        }
        bOk = 1;
        return RRET_SUCCESS;
    }

    const CMailAppInfo& Settings() const { return m_AppInfo; }
    // The options dialog; 0 after OK with the settings changed, 4 after
    // Cancel. Tests drive it through the UI service's script.
    RRETURNCODE ShowSettingsDialog() override {
        // The dialog edits a copy: Cancel leaves the settings as they were.
        CMailAppInfo edited = m_AppInfo;
        CMailOptionsDlg dialog(Util::OptionsLayout(), *this->m_pUtil, edited);
        if (dialog.DoModal() != win::IDOK) return RRET_UNCHANGED;
        m_AppInfo = edited;
        return RRET_SUCCESS;
    }

protected:
    // The eleven mail fields; the names of the first seven are texts of
    // the language module from Util::kMsgFieldFrom on.
    RRETURNCODE LoadFields() override {
        constexpr win::DWORD kKey = 0x80000000;
        constexpr win::DWORD kHidden = 0x08000000;
        const win::DWORD name = Util::kMsgFieldFrom;
        this->m_Fields.RemoveAll();
        this->AddFieldDef("1", 1, name, 701, RFT_STRING, "From");
        this->AddFieldDef("2", 2, name + 1, 702 | kKey, RFT_STRING, "To");
        this->AddFieldDef("3", 3, name + 2, 703, RFT_STRING, "cc");
        this->AddFieldDef("4", 4, name + 3, 704, RFT_STRING, "bcc");
        this->AddFieldDef("5", 5, name + 4, 20, RFT_STRING, "Subject");
        this->AddFieldDef("6", 6, name + 5, 706 | kKey, RFT_DATETIME, "Date");
        this->AddFieldDef("7", 7, name + 6, 21, RFT_STRING, "Body");
        this->AddFieldDef("10", 10, 0, 710 | kHidden, RFT_INTEGER, "MailStatus");
        this->AddFieldDef("11", 11, 0, 711 | kHidden, RFT_STRING, "MessageId");
        this->AddFieldDef("9", 9, 0, 707 | kHidden, RFT_INTEGER, "Size");
        this->AddFieldDef("8", 8, 0, 31 | kHidden, RFT_STRING, "Attachment");
        return RRET_SUCCESS;
    }

    CMapi& Mapi() { return this->m_pUtil->m_Mapi; }
    // The stamp of the current mail: the decimal text of its status word
    // (field "10"); empty for an outgoing mail and, with receivedOnly, for
    // any mail but a received one. readMessage is queued when the status
    // cannot be read.
    RRETURNCODE StatusStamp(CString& stamp, win::UINT readMessage, bool receivedOnly) {
        stamp.Empty();
        if (m_bOutBox || m_bOutBoxEditFlag) return RRET_SUCCESS;
        RFIELDTYPE type = RFT_INTEGER;
        tagRFIELD value{};
        if (RRETURNCODE rc = this->GetField("10", type, value)) {
            mailclient::Trace(1, "Error while reading the field [%d]\n", 10);
            this->m_pUtil->AddError(readMessage);
            return rc;
        }
        if (!receivedOnly || (value.lVal & 1)) stamp.Format("%d", static_cast<int>(value.lVal));
        return RRET_SUCCESS;
    }
    RRETURNCODE MapiError() {
        this->m_pUtil->AddMapiError(Mapi().LastResult());
        return RRET_FAILURE;
    }
    // Sends the mail being written now, as the engine writes it: a send
    // that fails fails this write, and the engine carries the mail again
    // next run; one sent is recorded as carried with the write, also when
    // the run breaks later (sent at Close, a failure there never reached
    // the run, and the mails after it were dropped).
    RRETURNCODE SendNewMail() {
        MapiMessage* message = m_pMapiMsg;
        m_pMapiMsg = nullptr;
        m_bMsgOwned = false;
        const bool sent = Mapi().UpdateMail(message) == 1;
        Mapi().FreeMapiBuffer(message);
        if (!sent) {
            mailclient::Trace(1, "Sending failed in PrepareForUpdate()\n");
            return MapiError();
        }
        return RRET_SUCCESS;
    }
    virtual void InitLocalVars() = 0;
    virtual RRETURNCODE PrepareForUpdate() = 0;

    // The profile's settings on first use, and its summary as the name.
    RRETURNCODE LoadSettings(int change, CString& selection, CString& displayName) {
        if (RRETURNCODE rc = mailclient::LoadProfileSettings(m_AppInfo, this->m_Fields, *this->m_pUtil, selection,
                                                             change, [this] { return ShowSettingsDialog(); },
                                                             Util::kMsgSettingsFile))
            return rc;
        m_csSelection = selection;
        displayName = m_AppInfo.GetSummary();
        return RRET_SUCCESS;
    }

    // Fields that both read alike: the texts 1 to 5 (and the body when the
    // client gives it as it is, 7), the attachments 8, the size 9 and the
    // status 10. False for other numbers.
    bool ReadCommonField(int number, tagRFIELD& value, RRETURNCODE& rc) {
        CMapi& mapi = Mapi();
        void* raw = nullptr;
        MapiMessage* current = nullptr;
        rc = RRET_SUCCESS;
        switch (number) {
        case 1:
        case 5:
            value.pszVal = nullptr;
            mapi.GetMessageField(number, &raw);
            if (raw) AllocQuenString(value.pszVal, static_cast<const char*>(raw));
            return true;
        case 2:
        case 3:
        case 4:
            value.pszVal = nullptr;
            mapi.GetMessageField(number, &raw);
            if (raw) AllocQuenString(value.pszVal, static_cast<const char*>(raw));
            CMapi::FreeText(raw);
            return true;
        case 8: {
            value.pszVal = nullptr;
            if (!m_AppInfo.m_bAttach) return true;
            if (!mapi.GetCurrentMessage(&current)) {
                this->m_pUtil->AddError(Util::kMsgNoMessage);
                rc = RRET_FAILURE;
                return true;
            }
            CString list;
            if (win::UINT failed = mailclient::AttachmentList(*current, m_AppInfo, list, Util::kMsgAttachOpen,
                                                              Util::kMsgAttachSize, m_AttachmentCopies)) {
                this->m_pUtil->AddError(failed);
                rc = RRET_FAILURE;
                return true;
            }
            if (AllocQuenString(value.pszVal, list.GetString()) != RRET_SUCCESS) {
                this->m_pUtil->AddError(Util::kMsgMailMemory);
                rc = RRET_FAILURE;
            }
            return true;
        }
        case 9:
            mapi.GetMessageField(9, &raw);
            value.lVal = raw ? std::atoi(static_cast<const char*>(raw)) : 0;
            CMapi::FreeText(raw);
            return true;
        case 10: {
            const long flags = mapi.GetMessageFlags();
            if (flags < 0) {
                this->m_pUtil->AddError(Util::kMsgNoMessage);
                rc = RRET_FAILURE;
                return true;
            }
            value.lVal = (flags & MAPI_SENT) ? 4 : (flags & MAPI_UNREAD) ? 1 : 0x20001;
            return true;
        }
        default: return false;
        }
    }

    CMailAppInfo m_AppInfo;
    CString m_csSelection;
    MapiMessage* m_pMapiMsg = nullptr;
    bool m_bMsgOwned = false;  // m_pMapiMsg is this translator's and in no list
    std::string m_To, m_Cc, m_Bcc;
    bool m_bOutBox = false;
    bool m_bOutBoxEditFlag = false;
    bool m_bAddNewRecord = false;
    std::vector<std::string> m_AttachmentCopies;  // made for the engine, deleted at Close

private:
    // Passes over mails the options leave out, one after the other.
    RRETURNCODE Gate() {
        for (;;) {
            RFIELDTYPE type = RFT_INTEGER;
            tagRFIELD size{};
            if (this->GetField("9", type, size) != RRET_SUCCESS) size.lVal = 0;
            type = RFT_DATETIME;
            tagRFIELD date{};
            const size_t errors = this->m_pUtil->ErrorCount();
            if (this->GetField("6", type, date) != RRET_SUCCESS) date.date = QS_NO_DATE;
            // A date that does not read lets the mail through without an error.
            while (this->m_pUtil->ErrorCount() > errors) {
                CString dropped;
                this->m_pUtil->PopError(dropped);
            }
            if (mailclient::PassesMailOptions(m_AppInfo, size.lVal, date.date)) return RRET_SUCCESS;
            const int rc = Mapi().MoveNext();
            if (rc == 0) return RRET_END_OF_RECORDS;
            if (rc != 1) return MapiError();
        }
    }
};
