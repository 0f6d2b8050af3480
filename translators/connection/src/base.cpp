#include "qstdask/base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qslang/language.h"
#include "stethix/textconv.h"
#include "trace.h"

using qstdask::Trace;

namespace {

constexpr RRETURNCODE kFailed = RRET_FAILURE;
// The reference the engine keeps for this translator: the device's own
// change lists.
constexpr const char* kChangeListsReference = "device change lists";

win::DWORD IdOf(const char* text) {
    int id = 0;
    if (!text || std::sscanf(text, "%d", &id) != 1) return 0;
    return static_cast<win::DWORD>(id);
}

bool IsDateKind(RFIELDTYPE t) { return t == RFT_DATE || t == RFT_TIME || t == RFT_DATETIME; }

}  // namespace

CRTlvDaskTransBase::CRTlvDaskTransBase() { Trace(5, "$$$$$ CRTlvDaskTransBase Constructed!! $$$$$\n"); }

CRTlvDaskTransBase::~CRTlvDaskTransBase() {
    ReleaseFilters();
    Trace(5, "$$$$$ CRTlvDaskTransBase Destructed!! $$$$$\n");
}

RRETURNCODE CRTlvDaskTransBase::GetAppProperties(uint32_t& flags) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::GetAppProperties\n");
    flags = 0x80070006;
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::GetAppInfo(int, uint32_t, RACCESSMODE accessMode, RUPDATEMODE, CString&, CString&,
                                           CString&, void* context) {
    m_pUtil = static_cast<CTlvDaskTransUtil*>(context);
    m_AccessMode = accessMode;
    if (m_pUtil) m_pUtil->ClearMessages();
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::Open(int, RACCESSMODE accessMode, RUPDATEMODE, int, tagRAPPINFO*, int,
                                     PFNUPDATESTATUSINFO, PFNSETAVIMODE, PFNISTRANFERABORTED, void* context) {
    m_pUtil = static_cast<CTlvDaskTransUtil*>(context);
    m_AccessMode = accessMode;
    if (m_pUtil) m_pUtil->ClearErrors();
    return LoadFieldList();
}

RRETURNCODE CRTlvDaskTransBase::Close(int) {
    m_Apps.clear();
    m_pRecord.reset();
    m_nCurrentApp = 0;
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::PopError(CString& text) {
    return m_pUtil && m_pUtil->PopErrorMessage(text) == 0 ? RRET_SUCCESS : RRET_NOTHING_DONE;
}

RRETURNCODE CRTlvDaskTransBase::PopWarning(CString& text) {
    return m_pUtil && m_pUtil->PopWarningMessage(text) == 0 ? RRET_SUCCESS : RRET_NOTHING_DONE;
}

RRETURNCODE CRTlvDaskTransBase::Fail(const char* operation, win::DWORD error) {
    // An operation named with its own trace line (it holds "%d") writes it.
    if (std::strstr(operation, "%d"))
        Trace(1, operation, static_cast<int>(error), static_cast<int>(m_nCurrentApp));
    else
        Trace(1, "CRTlvDaskTransBase::%s returned error %d\n", operation, static_cast<int>(error));
    if (m_pUtil) m_pUtil->AddVorlenRecAppError(error);
    return kFailed;
}

bool CRTlvDaskTransBase::Connected() { return m_pUtil && m_pUtil->CheckVorlenConnection() == 0; }

CVorlenRecord& CRTlvDaskTransBase::FreshRecord() {
    m_pRecord = std::make_unique<CVorlenRecord>();
    return *m_pRecord;
}

// ---- Fields

RRETURNCODE CRTlvDaskTransBase::GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                  unsigned short& order) {
    m_nFieldCursor = 0;
    return GetNextFieldInfo(id, name, type, flags, order);
}

RRETURNCODE CRTlvDaskTransBase::GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                                 unsigned short& order) {
    if (m_nFieldCursor >= m_AppInfo.m_Fields.GetSize()) return RRET_NOTHING_DONE;
    const CRTlvDaskField& f = m_AppInfo.m_Fields[m_nFieldCursor];
    id = f.m_csId;
    name = m_pUtil ? m_pUtil->GetString(f.m_dwNameStringId) : CString();
    type = f.m_Type;
    flags = f.m_dwAttributes;
    order = static_cast<unsigned short>(++m_nFieldCursor);
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::GetFieldCount(int& count) {
    count = m_AppInfo.m_Fields.GetSize();
    return RRET_SUCCESS;
}

const CRTlvDaskField* CRTlvDaskTransBase::FindField(const char* fieldId, const char* operation) {
    const int at = m_AppInfo.m_Fields.Find(fieldId);
    if (at >= 0) return &m_AppInfo.m_Fields[at];
    Trace(5, "\t=== Exit Error === CRTlvDaskTransBase::%s - FieldId '%s' is not found in the list\n", operation,
          fieldId ? fieldId : "");
    if (m_pUtil) m_pUtil->AddError(tlvmsg::UNKNOWN_FIELD);
    return nullptr;
}

RRETURNCODE CRTlvDaskTransBase::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    const CRTlvDaskField* found = FindField(fieldId, "GetField");
    if (!found) return kFailed;
    const CRTlvDaskField& def = *found;
    if (def.m_bSpecial) {
        int handled = 0;
        const RRETURNCODE rc = GetSpecialField(def, value, handled);
        if (handled) return RRET_SUCCESS;
        if (rc != RRET_SUCCESS) return rc;
    }
    const tagVRECFIELD* e = m_pRecord ? m_pRecord->FindEntry(static_cast<int>(def.m_dwDeviceFieldId)) : nullptr;
    auto mismatch = [&](const char* kind) {
        Trace(1, "CRTlvDaskTransBase::GetField (%s). Field type mismatch. Field type in data %d\n", kind,
              static_cast<int>(e->type));
        if (m_pUtil) m_pUtil->AddError(tlvmsg::NOT_NOW);
        return kFailed;
    };
    switch (type) {
    case RFT_INTEGER:
        if (e && e->type != RFT_INTEGER) return mismatch("long");
        value.lVal = e ? e->value.lVal : 0;
        return RRET_SUCCESS;
    case RFT_BOOL:
        if (e && e->type != RFT_INTEGER && e->type != RFT_BOOL) return mismatch("bool");
        value.lVal = e && e->value.lVal != 0 ? 1 : 0;
        return RRET_SUCCESS;
    case RFT_STRING: {
        if (e && e->type != RFT_STRING) return mismatch("string");
        const char* text = e && e->value.pszVal ? e->value.pszVal : "";
        char* copy = nullptr;
        if (AllocQuenString(copy, text) != 0 || !copy) {
            Trace(1, "\t=== Exit Error === CRTlvDaskTransBase::GetField - Insufficient memory\n");
            if (m_pUtil) m_pUtil->AddError(tlvmsg::LINK_MEMORY);
            return kFailed;
        }
        value.pszVal = copy;
        return RRET_SUCCESS;
    }
    case RFT_DATE:
    case RFT_TIME:
    case RFT_DATETIME:
        if (e && e->type != RFT_DATE && e->type != RFT_TIME && e->type != RFT_DATETIME) return mismatch("date");
        value.date = e ? e->value.date : QS_NO_DATE;
        return RRET_SUCCESS;
    default:
        Trace(5, "\t=== Exit Error === CRTlvDaskTransBase::GetField - Unsupported field type\n");
        if (m_pUtil) m_pUtil->AddError(tlvmsg::BAD_FIELD_TYPE);
        return kFailed;
    }
}

RRETURNCODE CRTlvDaskTransBase::SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) {
    const CRTlvDaskField* found = FindField(fieldId, "SetField");
    if (!found) return kFailed;
    const CRTlvDaskField& def = *found;
    if (def.m_bSpecial) {
        int handled = 0;
        const RRETURNCODE rc = SetSpecialField(def, value, handled);
        if (handled) return RRET_SUCCESS;
        if (rc != RRET_SUCCESS) return rc;
    }
    const bool supported = type == RFT_INTEGER || type == RFT_BOOL || type == RFT_STRING || IsDateKind(type);
    if (!supported) {
        Trace(1, "\t=== Exit Error === CRTlvDaskTransBase::SetField - Unsupported field type\n");
        if (m_pUtil) m_pUtil->AddError(tlvmsg::BAD_FIELD_TYPE);
        return kFailed;
    }
    // A value of another kind than the field's is refused: the entry would
    // be read as the wrong member when the record is written.
    const bool numeric = [](RFIELDTYPE t) { return t == RFT_INTEGER || t == RFT_BOOL; }(type);
    const bool fieldNumeric = def.m_Type == RFT_INTEGER || def.m_Type == RFT_BOOL;
    const bool same = numeric ? fieldNumeric : type == RFT_STRING ? def.m_Type == RFT_STRING : IsDateKind(def.m_Type);
    if (!same) {
        Trace(1, "CRTlvDaskTransBase::SetField - type %d for field '%s' of type %d\n", static_cast<int>(type),
              fieldId, static_cast<int>(def.m_Type));
        if (m_pUtil) m_pUtil->AddError(tlvmsg::NOT_NOW);
        return kFailed;
    }
    if (!m_pRecord) FreshRecord();
    tagRFIELD v{};
    if (value) v = *value;
    if (type == RFT_BOOL) v.lVal = v.lVal != 0 ? 1 : 0;
    if (type == RFT_STRING && !v.pszVal) v.pszVal = const_cast<char*>("");
    if (!m_pRecord->SetEntry(static_cast<int>(def.m_dwDeviceFieldId), type, v)) {
        if (m_pUtil) m_pUtil->AddError(tlvmsg::LINK_MEMORY);
        return kFailed;
    }
    return RRET_SUCCESS;
}

// ---- Cursor

RRETURNCODE CRTlvDaskTransBase::GetRecordCount(int& count) {
    count = 0;
    for (auto& app : m_Apps) {
        if (!Connected()) return kFailed;
        win::DWORD n = 0;
        if (win::DWORD rc = app->GetRecordCount(n)) return Fail("GetRecordCount", rc);
        count += static_cast<int>(n);
    }
    Trace(5, "\t=== Exit Success === CRTlvDaskTransBase::GetRecordCount RecCount(OUT)%d\n", count);
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::FromFirstOf(size_t index) {
    for (m_nCurrentApp = index; m_nCurrentApp < m_Apps.size(); ++m_nCurrentApp) {
        if (!Connected()) return kFailed;
        const win::DWORD rc = CurrentApp()->GetFirstRecord(FreshRecord());
        if (rc == TLV_NO_MORE_RECORDS) continue;
        if (rc) return Fail("CRTlvDaskTransBase::MoveFirst  GetFirstRecord call to VorlenRecApp returned error %d\n", rc);
        return RRET_SUCCESS;
    }
    return RRET_END_OF_RECORDS;
}

RRETURNCODE CRTlvDaskTransBase::Passed(RRETURNCODE found) {
    // Records the filters refuse are passed over.
    while (found == RRET_SUCCESS) {
        Read();
        if (IsRecordPassedFilter()) return RRET_SUCCESS;
        found = Step();
    }
    return found;
}

void CRTlvDaskTransBase::Read() {
    // The dates the PC holds otherwise than the device was written with
    // read as the PC's while the device keeps what it was written.
    if (m_pRecord && CurrentApp()) CurrentApp()->ApplyKept(*m_pRecord);
    OnRecordRead();
}

RRETURNCODE CRTlvDaskTransBase::Step() {
    if (!CurrentApp()) return RRET_END_OF_RECORDS;
    if (!Connected()) return kFailed;
    const win::DWORD rc = CurrentApp()->GetNextRecord(FreshRecord());
    if (rc == TLV_NO_MORE_RECORDS) return FromFirstOf(m_nCurrentApp + 1);
    if (rc) return Fail("CRTlvDaskTransBase::MoveNext  GetFirstRecord/GetNextRecord call to Vorlen Rec App returned error %d\n", rc);
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::MoveFirst() {
    FreshRecord();
    return Passed(FromFirstOf(0));
}

RRETURNCODE CRTlvDaskTransBase::MoveNext() { return Passed(Step()); }

RRETURNCODE CRTlvDaskTransBase::GoToRecord(const char* recordId) {
    CVorlenRecord& record = FreshRecord();
    record.m_csRecordId = recordId ? recordId : "";
    const win::DWORD id = record.GetIdUINT();
    SelectCurrentAppForRecId(id);
    if (!CurrentApp()) return kFailed;
    if (!Connected()) return kFailed;
    if (win::DWORD rc = CurrentApp()->GetRecord(record, id)) return Fail("CRTlvDaskTransBase::GoToRecord  GetRecord call to Vorlen App returned error %d, App Index is %d\n", rc);
    Read();
    return RRET_SUCCESS;
}

bool CRTlvDaskTransBase::SelectCurrentAppForRecId(win::DWORD) {
    m_nCurrentApp = 0;
    return true;
}

// ---- Writes

RRETURNCODE CRTlvDaskTransBase::AddNewRecord(const char*) {
    if (RRETURNCODE rc = PrepareForAddNew()) return rc;
    m_bNewRecord = 1;
    FreshRecord();
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::EditRecord() {
    if (RRETURNCODE rc = PrepareForEdit()) return rc;
    if (!m_pRecord) {
        Trace(1, " CRTlvDaskTransBase::EditRecord()  Error - Record was not positioned before calling EditRecord\n");
        if (m_pUtil) m_pUtil->AddError(tlvmsg::NOT_NOW);
        return kFailed;
    }
    const win::DWORD id = m_pRecord->GetIdUINT();
    FreshRecord().SetIdUINT(id);
    m_bNewRecord = 0;
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::EditRecord(const char* recordId) {
    FreshRecord().m_csRecordId = recordId ? recordId : "";
    m_bNewRecord = 0;
    SelectCurrentAppForRecId(m_pRecord->GetIdUINT());
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    if (RRETURNCODE rc = PrepareForUpdate()) return rc;
    if (!m_pRecord) FreshRecord();
    if (m_bNewRecord) {
        if (!SelectCurrentAppForNewRecord() || !CurrentApp()) return kFailed;
        if (m_eTransferMode == 1) {
            // A record moving to another database is still the engine's
            // record: its write is told under the id the engine knows, so
            // that the engine's row follows it to its new id.
            if (m_pRecord->m_MovedFrom) {
                recordId.Format("%d", static_cast<int>(m_pRecord->m_MovedFrom->id));
            } else {
                ++m_dwTempId;
                recordId.Format("%d", static_cast<int>(m_dwTempId));
            }
            m_pRecord->m_csBatchKey = recordId;
            CurrentApp()->QueueAdd(m_pRecord.release());
            return RRET_SUCCESS;
        }
        if (!Connected()) return kFailed;
        if (win::DWORD rc = CurrentApp()->AddRecord(*m_pRecord)) {
            Trace(5, "\t=== Exit Error === CRTlvDaskTransBase::UpdateRecord\n");
            if (rc != TLV_RECORD_REFUSED) return Fail("UpdateRecord", rc);
            if (m_pUtil) m_pUtil->AddErrorText(RefusalText(m_pRecord->Named(), m_pUtil->Link().LastRefusal()));
            return RRET_RECORD_WARNING;
        }
        recordId = m_pRecord->m_csRecordId;
        modifiedInfo.Empty();
        WarnUncarried(*CurrentApp());
        if (!m_pRecord->m_MovedFrom) return RRET_SUCCESS;
        const CVorlenRecord::MovedFrom moved = *m_pRecord->m_MovedFrom;
        m_pRecord->m_MovedFrom.reset();
        return FinishMoves({moved});
    }
    if (!CurrentApp()) return kFailed;
    // The batch key is the id the caller gives; a caller that gives none
    // (the suite's engine passes the id only to EditRecord) gets the
    // edited record's id as key and back, so that BatchUpdate's
    // registration names the record the caller wrote.
    if (recordId.IsEmpty()) recordId = m_pRecord->m_csRecordId;
    m_pRecord->m_csBatchKey = recordId;
    CurrentApp()->QueueModify(m_pRecord.release());
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::DeleteRecord() {
    if (!m_pRecord || !CurrentApp()) {
        Trace(1, "CRTlvDaskTransBase::DeleteRecord Calling delete record without record positioning???\n");
        if (m_pUtil) m_pUtil->AddError(tlvmsg::NOT_NOW);
        return kFailed;
    }
    if (!Connected()) return kFailed;
    if (win::DWORD rc = CurrentApp()->DeleteRecords({m_pRecord->GetIdUINT()}))
        return Fail("CRTlvDaskTransBase::DeleteRecord  record delete failed with code %d\n", rc);
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::DeleteRecord(const char* recordId) {
    SelectCurrentAppForRecId(IdOf(recordId));
    if (!CurrentApp()) return kFailed;
    CurrentApp()->QueueDelete(IdOf(recordId));
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::DeleteRecordForModify(const char* recordId) {
    SelectCurrentAppForRecId(IdOf(recordId));
    if (!CurrentApp() || !Connected()) return kFailed;
    if (win::DWORD rc = CurrentApp()->DeleteRecords({IdOf(recordId)}))
        return Fail("CRTlvDaskTransBase::DeleteRecordForModify  record delete failed with code %d\n", rc);
    return RRET_SUCCESS;
}

void CRTlvDaskTransBase::MoveOut(const char* recordId) {
    const win::DWORD id = IdOf(recordId);
    SelectCurrentAppForRecId(id);
    if (!m_pRecord) FreshRecord();
    m_pRecord->m_MovedFrom = CVorlenRecord::MovedFrom{m_nCurrentApp, id};
    m_bNewRecord = 1;
}

void CRTlvDaskTransBase::WarnUncarried(CVorlenRecApp& app) {
    for (const std::string& name : app.TakeUncarried()) {
        Trace(1, "CRTlvDaskTransBase: the device keeps no field %s; its values were not written\n", name.c_str());
        if (m_pUtil) m_pUtil->AddWarningText((name + ": the device keeps no such field; its values were not written").c_str());
    }
}

RRETURNCODE CRTlvDaskTransBase::FinishMoves(const std::vector<CVorlenRecord::MovedFrom>& moves) {
    RRETURNCODE result = RRET_SUCCESS;
    for (const CVorlenRecord::MovedFrom& m : moves) {
        if (m.app >= m_Apps.size()) continue;
        if (!Connected()) return kFailed;
        if (win::DWORD rc = m_Apps[m.app]->DeleteRecords({m.id}))
            result = Fail("CRTlvDaskTransBase::DeleteRecordForModify  record delete failed with code %d\n", rc);
    }
    return result;
}

RRETURNCODE CRTlvDaskTransBase::DeleteAllRecords() {
    for (auto& app : m_Apps) {
        if (!Connected()) return kFailed;
        Trace(5, m_eTransferMode == 1 ? "=== Check === CRTlvDaskTransBase::DeleteAllRecords Mode BatchSync\n"
                                      : "=== Check === CRTlvDaskTransBase::DeleteAllRecords Mode NoneSync\n");
        const win::DWORD rc = m_eTransferMode == 1 ? app->DeleteAllRecordsBatch() : app->DeleteAllRecords();
        if (rc) return Fail("CRTlvDaskTransBase::DeleteAllRecords  record delete failed with code %d\n", rc);
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::BatchUpdate(CRTransUpdateInfo* info) {
    // The engine writes only once the rows of its detection are stored.
    for (auto& app : m_Apps) app->DetectionStored();
    // "RecCntFlag" (a mail client's word on its mailbox, left at 1 by a
    // mail run that was killed) never stops the writes: a batch writes its
    // queue or fails.
    if (m_eTransferMode != 1) return RRET_SUCCESS;
    // The records the device refused are told once the batch has gone
    // through: a batch that fails tells its failure first.
    std::vector<CVorlenRecApp::Refusal> refused;
    for (auto& app : m_Apps) {
        app->m_bMakeToVFile = false;
        // Whether the database is empty decides how the queued records are
        // written; with none queued, the device's list is not read.
        if (app->HasQueuedWrites()) {
            win::DWORD count = 0;
            if (win::DWORD rc = app->BatchRecordCount(count)) return Fail("BatchUpdate", rc);
            if (count == 0) {
                Trace(5, "!!!!! Make File Flag Set !!!!!\n");
                app->m_bMakeToVFile = true;
            }
        }
        win::DWORD rc = app->DoBatchDelete(info);
        if (!rc) rc = app->DoBatchModify(info);
        if (!rc) rc = app->DoBatchAdd(info);
        // Records written before a failure have left their old copies.
        const RRETURNCODE moved = FinishMoves(app->TakeWrittenMoves());
        WarnUncarried(*app);
        for (CVorlenRecApp::Refusal& r : app->TakeRefused()) refused.push_back(std::move(r));
        if (rc) return Fail("BatchUpdate", rc);
        if (moved) return moved;
    }
    for (const CVorlenRecApp::Refusal& r : refused)
        if (m_pUtil) m_pUtil->AddErrorText(RefusalText(r.name, r.reason));
    Trace(1, "CRTlvDaskTransBase::BatchUpdate Exit");
    CString text;
    return UpdateSyncInfo2(text);
}

RRETURNCODE CRTlvDaskTransBase::GetRecordID(CString& id) {
    id.Empty();
    if (!m_pRecord) return kFailed;
    id = m_pRecord->m_csRecordId;
    if (m_eTransferMode != 1) id += " (DummyId)";
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::GetModifiedInfo(CString& info) {
    info.Empty();
    Trace(1, "CRTlvDaskTransBase::GetModifiedInfo This translator does not give modified info.");
    if (m_pUtil) m_pUtil->AddError(tlvmsg::NOT_NOW);
    return kFailed;
}

RRETURNCODE CRTlvDaskTransBase::IsOkToSetRecord(const char*, pfnGetFieldDataExt, void*, int& ok) {
    ok = 1;
    return RRET_SUCCESS;
}

CString CRTlvDaskTransBase::RefusalText(const std::string& name, win::DWORD reason) const {
    const CString shown = name.empty() ? m_pUtil->GetString(tlvmsg::NO_TEXT) : CString(name.c_str());
    return Filled(reason == 0x10000009 ? tlvmsg::DEVICE_FULL : tlvmsg::NOT_STORED, shown);
}

CString CRTlvDaskTransBase::Filled(win::UINT messageId, const char* text) const {
    std::string message = static_cast<const char*>(m_pUtil->GetString(messageId));
    size_t at = message.find("%s");
    if (at == std::string::npos) at = message.find("%d");
    if (at != std::string::npos) message.replace(at, 2, text ? text : "");
    return CString(message.c_str());
}

namespace {

// The device fields that hold a reading (the name's and the company's):
// the link keeps a reading in full-width kana, letters and signs, at most
// sixteen bytes.
constexpr win::DWORD kNameReading = 22, kCompanyReading = 29;
constexpr size_t kReadingBytes = 16;

// What the device keeps of a PC reading, in the PC's form, when it cannot
// keep it all; empty when it keeps it whole. The link leaves out what is
// neither ASCII, half-width kana nor a full-width character of the rows
// 0x81 to 0x83 (kanji among them), and cuts the rest at its length.
std::string ReadingKept(const char* text) {
    bool dropped = false;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const bool pair = ((p[0] >= 0x80 && p[0] <= 0x9F) || p[0] >= 0xE0) && p[1] != 0;
        if (pair) dropped = dropped || p[0] < 0x81 || p[0] > 0x83;
        else dropped = dropped || !((p[0] >= 0x20 && p[0] <= 0x7E) || (p[0] >= 0xA1 && p[0] <= 0xDF));
        p += pair ? 2 : 1;
    }
    CVTextConv conv;
    char* device = nullptr;
    int length = 0;
    conv.ToVorlenReading(text, &device, &length);
    std::string held(device ? device : "", static_cast<size_t>(length));
    std::free(device);
    if (!dropped && held.size() <= kReadingBytes) return {};
    // The device's reading is double-byte throughout.
    if (held.size() > kReadingBytes) held.resize(kReadingBytes);
    char* pc = nullptr;
    conv.ToPCReading(held.c_str(), &pc, &length);
    std::string kept(pc ? pc : "", static_cast<size_t>(length));
    std::free(pc);
    return kept.empty() ? std::string("\"\"") : "\"" + kept + "\"";
}

}  // namespace

// A text with characters the device has no form for reaches it with the
// middle dot in their place, and a reading the device cannot keep whole
// reaches it shortened: the record's warnings, which the user sees among
// the run's results. The record is written all the same, and the PC keeps
// its own text.
RRETURNCODE CRTlvDaskTransBase::ValidateRecord(const char*, FieldReadProc read, int& fatal) {
    fatal = 1;
    std::string texts;
    std::vector<std::string> readings;
    for (int i = 0; read && i < m_AppInfo.m_Fields.GetSize(); ++i) {
        const CRTlvDaskField& field = m_AppInfo.m_Fields[i];
        if (field.m_Type != RFT_STRING) continue;
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type = RFT_STRING;
        int found = 0;
        if (read(field.m_csId, value, type, found) != RRET_SUCCESS || !found || type != RFT_STRING || !value ||
            !value->pszVal)
            continue;
        if (field.m_dwDeviceFieldId == kNameReading || field.m_dwDeviceFieldId == kCompanyReading) {
            const std::string kept = ReadingKept(value->pszVal);
            if (kept.empty() || !m_pUtil) continue;
            readings.push_back(
                FormatText(m_pUtil->GetString(tlvmsg::READING_NOT_KEPT), {value->pszVal, kept.c_str()}).GetString());
            continue;
        }
        if (CVTextConv::WithoutDeviceForm(value->pszVal).empty()) continue;
        if (!texts.empty()) texts += ", ";
        texts += std::string("\"") + value->pszVal + "\"";
    }
    if (texts.empty() && readings.empty()) return RRET_SUCCESS;
    fatal = 0;
    if (m_pUtil && !texts.empty()) m_pUtil->AddWarningText(Filled(tlvmsg::NO_DEVICE_FORM, texts.c_str()));
    for (const std::string& r : readings)
        if (m_pUtil) m_pUtil->AddWarningText(r.c_str());
    return RRET_RECORD_WARNING;
}

// ---- Change lists

RRETURNCODE CRTlvDaskTransBase::NextId(const CTlvIdArray& list, size_t& cursor, CString& id, const char* trace) {
    if (cursor >= list.size()) return RRET_NOTHING_DONE;
    id.Format("%d", static_cast<int>(list[cursor++]));
    Trace(5, trace, static_cast<const char*>(id));
    return RRET_SUCCESS;
}

// The device keeps the change state of its records itself; the engine's
// reference only tells an ordinary run (the device's change lists) from a
// question for every record (an empty reference: the first run of a pair,
// or the check after a run that broke while writing, which takes a stored
// record missing from the list as deleted).
RRETURNCODE CRTlvDaskTransBase::GetFirstNewId(const char* ref, CString& id) {
    m_nNewCursor = 0;
    m_bListAll = !ref || !*ref;
    if (m_bListAll && m_bFullSync) {
        // Loading the status of a full synchronisation listed every record
        // as new.
        m_AllIds = m_NewIds;
    } else if (m_bListAll) {
        m_AllIds.clear();
        for (auto& app : m_Apps) {
            if (!Connected()) return kFailed;
            // Opened for changes, an empty reference is the check after a
            // run that broke, which takes a stored record missing from the
            // list as deleted: every record the device holds, and for the
            // mail the mails the engine knows (see ListAll).
            CTlvIdArray ids;
            if (win::DWORD rc = app->ListAll(ids, !m_bFullSync)) return Fail("GetFirstNewId  ListAll", rc);
            m_AllIds.insert(m_AllIds.end(), ids.begin(), ids.end());
        }
    }
    return GetNextNewId(ref, id);
}
RRETURNCODE CRTlvDaskTransBase::GetNextNewId(const char*, CString& id) {
    return NextId(m_bListAll ? m_AllIds : m_NewIds, m_nNewCursor, id,
                  "\t=== Exit === CRTlvDaskTransBase::GetNextNewId NextNewId:%s\n");
}
// Asked for every record, nothing is modified or deleted.
RRETURNCODE CRTlvDaskTransBase::GetFirstModifiedId(const char* ref, CString& id) {
    m_nModifiedCursor = 0;
    return GetNextModifiedId(ref, id);
}
RRETURNCODE CRTlvDaskTransBase::GetNextModifiedId(const char* ref, CString& id) {
    if (!ref || !*ref) return RRET_NOTHING_DONE;
    return NextId(m_ModifiedIds, m_nModifiedCursor, id,
                  "\t=== Exit === CRTlvDaskTransBase::GetNextModifiedId ModifiedId:%s\n");
}
RRETURNCODE CRTlvDaskTransBase::GetFirstDeletedId(const char* ref, CString& id) {
    m_nDeletedCursor = 0;
    return GetNextDeletedId(ref, id);
}
RRETURNCODE CRTlvDaskTransBase::GetNextDeletedId(const char* ref, CString& id) {
    if (!ref || !*ref) return RRET_NOTHING_DONE;
    return NextId(m_DeletedIds, m_nDeletedCursor, id,
                  "\t=== Exit === CRTlvDaskTransBase::GetNextDeletedId DeletedId:%s\n");
}

CString CRTlvDaskTransBase::UnreadableStateFileText() const {
    std::string text = m_pUtil ? static_cast<const char*>(m_pUtil->GetString(tlvmsg::STATE_FILE_UNREADABLE)) : "";
    // A module without the text still names the file.
    const size_t at = text.find("%s");
    if (at == std::string::npos)
        text = std::string(m_csUnreadableStateFile) + (text.empty() ? "" : ": " + text);
    else
        text.replace(at, 2, m_csUnreadableStateFile);
    return CString(text.c_str());
}

void CRTlvDaskTransBase::ForgetChanges() {
    m_NewIds.clear();
    m_ModifiedIds.clear();
    m_DeletedIds.clear();
    m_AllIds.clear();
    m_nNewCursor = m_nModifiedCursor = m_nDeletedCursor = 0;
    m_bListAll = false;
}

bool CRTlvDaskTransBase::LoadStatus(bool fullSync) {
    Trace(5, "=== Enter === CRTlvDaskTransBase::LoadStatus: FullSync(IN)%d\n", fullSync ? 1 : 0);
    m_bFullSync = fullSync;
    m_csUnreadableStateFile.Empty();
    // The lists are this run's alone: an object opened again for another
    // run starts from nothing.
    ForgetChanges();
    for (auto& app : m_Apps) {
        if (fullSync) {
            if (win::DWORD rc = app->ResetForFullSync()) {
                Fail("CRTlvDaskTransBase::LoadStatus  ResetForFullSync of vorlen app returned Non-success error code %d\n", rc);
                return false;
            }
        }
        CTlvIdArray n, m, d;
        if (win::DWORD rc = app->GetStatus(fullSync, n, m, d)) {
            if (app->StateFileUnreadable()) {
                // The PC's own file, not the device: named, with what mends it.
                m_csUnreadableStateFile = app->StateFile().GetFileName();
                Trace(1, "CRTlvDaskTransBase::LoadStatus  the sync-state file %s cannot be read\n",
                      static_cast<const char*>(m_csUnreadableStateFile));
                if (m_pUtil) m_pUtil->AddErrorText(UnreadableStateFileText());
                return false;
            }
            Fail("CRTlvDaskTransBase::LoadStatus  GetStatus of vorlen app returned Non-success error code %d\n", rc);
            return false;
        }
        m_NewIds.insert(m_NewIds.end(), n.begin(), n.end());
        m_ModifiedIds.insert(m_ModifiedIds.end(), m.begin(), m.end());
        m_DeletedIds.insert(m_DeletedIds.end(), d.begin(), d.end());
    }
    Trace(5, "\t=== Exit OK === CRTlvDaskTransBase::LoadStatus\n");
    return true;
}

RRETURNCODE CRTlvDaskTransBase::UpdateSyncInfo(CString& ref) {
    // Each database ends its detection, whether or not another's failed.
    RRETURNCODE result = RRET_SUCCESS;
    for (auto& app : m_Apps) {
        if (!Connected()) return kFailed;
        if (win::DWORD rc = app->SaveStatus(); rc && result == RRET_SUCCESS) result = Fail("UpdateSyncInfo", rc);
    }
    if (result) return result;
    // Never empty once the device's change lists are saved (see GetFirstNewId).
    ref = kChangeListsReference;
    return RRET_SUCCESS;
}

RRETURNCODE CRTlvDaskTransBase::UpdateSyncInfo2(CString&) {
    for (auto& app : m_Apps) {
        if (!Connected()) return kFailed;
        if (win::DWORD rc = app->SaveStatus2()) return Fail("UpdateSyncInfo2", rc);
    }
    return RRET_SUCCESS;
}
