// The device application's notes of the PC's own values (vtrans/kept.h):
// taken at a write, applied when a record is read from the device.
// Invariant: a note is applied only while the device holds the field as
// the write gave it; any other value the device holds is the record's.
#include "vtrans/application.h"

#include <cstdlib>
#include <set>
#include <string>

#include "vtrans/vdate.h"

#include "apptext.h"
#include "conversions.h"
#include "trace.h"

namespace {

bool IsDateType(RFIELDTYPE type) { return type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME; }

// Gives notes the same key however the id is spelled, by the same reduction to a number that
// GoToRecord makes. Null becomes number 0.
std::string NoteId(const char* recordId) { return vapp::IdText(std::atoi(recordId ? recordId : "")).GetString(); }

}  // namespace

// Loads the notes at first use, and again after ClearLocalAppDB has unloaded them. The other
// methods reach the notes through here, not through m_Kept, so that they never work on unloaded
// ones.
CVKeptValues& CVApplication::Kept() {
    if (!m_Kept.Loaded()) m_Kept.Load(LinkDbId());
    return m_Kept;
}

// Decides which PC rows can have a note: flags and dates that the engine uses. Taking, noting and
// applying all ask it, so they agree on the rows.
bool CVApplication::KeepsRow(int pcRow) const {
    if (pcRow <= 0 || pcRow >= m_nPCRows) return false;
    const tagPCFIELDDEF& row = m_Tables.pc[pcRow];
    if (row.dwEngineFlags == 0 || row.nDeviceRow >= m_nDeviceRows) return false;
    if (row.eType != RFT_BOOL && !IsDateType(row.eType)) return false;
    // A field this database does not keep (the extended schedule's alarm)
    // is never the device's.
    if (row.nDeviceRow < 0) return true;
    switch (KindOfField(m_Tables.device[row.nDeviceRow].nFieldId)) {
    case VKind::Flag:
    case VKind::Day:
    case VKind::Span: return true;
    default: return false;   // the stamps are the write's own
    }
}

// The form in which values are compared, as fine as the row's type: 5 March 2024 14:30 is
// "20240305" in a date row, "143000" in a time row and "20240305143000" otherwise. No value or an
// invalid date gives an empty text, a missing flag "0".
std::string CVApplication::KeptText(int pcRow, const tagRTYPEDFIELD* value) const {
    const RFIELDTYPE rowType = m_Tables.pc[pcRow].eType;
    if (rowType == RFT_BOOL) return TruthOf(value) ? "1" : "0";
    double date = VDATE_NONE;
    // Values from the cache are stamp texts, while those of a record read whole are dates; both
    // must give the same text here, or a note would match on one road only.
    if (value && value->type == RFT_STRING)
        date = VorlenStampToDate(value->value.pszVal);
    else if (value && IsDateType(value->type))
        date = value->value.date;
    const COleDateTime day(date);
    if (date == VDATE_NONE || day.GetStatus() != COleDateTime::valid) return {};
    const char* form = rowType == RFT_DATE ? "%Y%m%d" : rowType == RFT_TIME ? "%H%M%S" : "%Y%m%d%H%M%S";
    return day.Format(form).GetString();
}

// Must run before the rules repair the current values, because NoteKept compares this copy with
// what the rows hold afterwards. Only flags and dates are copied; a text would be a pointer into a
// value that ZapPCFldArray lets go.
CVApplication::GivenValues CVApplication::TakeGivenValues() const {
    GivenValues given(static_cast<size_t>(m_nPCRows));
    for (int row = 0; row < m_nPCRows; ++row) {
        const tagRTYPEDFIELD* value = PCValue(row);
        if (!KeepsRow(row) || !value || (value->type != RFT_BOOL && !IsDateType(value->type))) continue;
        given[static_cast<size_t>(row)] = {true, *value};
    }
    return given;
}

// Compares each given value with what the write gave the device. If the PC gave a time of 17:00
// and 18:00 was written, the note holds "180000" as written and 17:00 as the PC's value.
void CVApplication::NoteKept(const CString& recordId, const GivenValues& given) {
    const std::string id = NoteId(recordId.GetString());
    for (int row = 0; row < m_nPCRows && static_cast<size_t>(row) < given.size(); ++row) {
        const GivenValue& pc = given[static_cast<size_t>(row)];
        if (!pc.given || !KeepsRow(row)) continue;
        const char* tag = m_Tables.pc[row].szTag;
        const std::string wanted = KeptText(row, &pc.value);
        const tagRTYPEDFIELD* now = PCValue(row);
        // A field that is not written counts as no value, so its note expects an empty date or a
        // flag "0" when the record is read back.
        const bool leftOut = m_Tables.pc[row].nDeviceRow < 0 || WriteLeavesOut(row, now);
        const std::string written = KeptText(row, leftOut ? nullptr : now);
        // A value the PC does not hold (none, or a flag off) given the
        // device by the rules is the device's own: no note.
        const bool pcHolds = pc.value.type == RFT_BOOL ? TruthOf(&pc.value) : !wanted.empty();
        // An earlier note for the field is dropped here too, since it describes a write that this
        // one replaces.
        if (written == wanted || !pcHolds) {
            Kept().Forget(id, tag);
            continue;
        }
        VTRACE(3, "%s::NoteKept record %s field %s written %s, the PC keeps %s\n", TraceName(), id.c_str(), tag,
               written.c_str(), wanted.c_str());
        const double value = pc.value.type == RFT_BOOL ? (TruthOf(&pc.value) ? 1 : 0) : pc.value.value.date;
        Kept().Set(id, tag, {written, pc.value.type, value});
    }
}

// The list must name every record whose notes are to stay. Its ids are brought to the notes' key
// form first, or a different spelling would lose a record's notes.
void CVApplication::ForgetKeptBeyond(const char* idList) {
    std::set<std::string> ids;
    for (const std::string& id : vapp::Split(idList, "()")) ids.insert(NoteId(id.c_str()));
    Kept().KeepOnly(ids);
}

void CVApplication::ForgetKept(const char* recordId) {
    // Null means all records, so it is tested before NoteId, which would turn it into number 0.
    if (recordId)
        Kept().ForgetRecord(NoteId(recordId));
    else
        Kept().ForgetAll();
}

// The result points into the notes themselves, so it must not be held across a call that sets or
// forgets notes.
const CVKeptValues::Notes* CVApplication::KeptOf(const char* recordId) { return Kept().Of(NoteId(recordId)); }

// Runs after the PC values are loaded: it compares them with the notes and replaces those that
// still match.
void CVApplication::ApplyKept() {
    if (!m_pCurrent || Kept().Empty()) return;
    const char* current = nullptr;
    if (m_pCurrent->GetRecordId(current) != RRET_SUCCESS || !current) return;
    const std::string id = NoteId(current);
    const CVKeptValues::Notes* notes = Kept().Of(id);
    if (!notes) return;
    // A copy: a note that goes changes the notes.
    const CVKeptValues::Notes held = *notes;
    for (const auto& [tag, note] : held) {
        auto found = m_PCFieldMap.find(tag);
        if (found == m_PCFieldMap.end() || !KeepsRow(found->second)) continue;
        const int row = found->second;
        const int deviceRow = m_Tables.pc[row].nDeviceRow;
        // A field that was not fetched has no value to compare; without this test it would read as
        // empty or "0" and its note could be dropped wrongly. A row without a device field goes
        // on, as NoteKept recorded it as not written.
        if (m_bPCFieldsLoaded == kLoadedCached && deviceRow >= 0 && !FetchedRow(deviceRow)) continue;
        const std::string read = KeptText(row, PCValue(row));
        if (read != note.written) {
            VTRACE(3, "%s::ApplyKept record %s field %s now holds %s: its note goes\n", TraceName(), id.c_str(),
                   tag.c_str(), read.c_str());
            Kept().Forget(id, tag);
            continue;
        }
        tagRTYPEDFIELD* made = nullptr;
        const RRETURNCODE rc = note.type == RFT_BOOL
                                   ? AllocRTypedField(made, static_cast<unsigned char>(note.value != 0 ? 1 : 0))
                                   : AllocRTypedField(made, COleDateTime(note.value), note.type);
        // Without memory for the new value the device's value stays in the row, and the note is
        // kept for the next read.
        if (rc != RRET_SUCCESS || !made) continue;
        made->type = note.type;
        StorePCValue(row, made);
    }
}
