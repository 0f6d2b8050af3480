/*
 * Checks and repairs the dates, times, alarm and description of a schedule record held in the
 * cache. The long form of VerifyFields reads the fields by tag through ValueOf, settles them in
 * local variables, and writes them back through StoreValue, StoreFlag and StoreText before it
 * checks the record's size. What it can mend becomes a warning; an end before the start, a date
 * the device does not keep and an oversized record become errors. The extended schedule reuses the
 * same constructor and destructor with its own tables and database id.
 */
#include "vtrans/schedule.h"

#include <atomic>
#include <cmath>

#include "qsutil/messages.h"
#include "vtrans/vdate.h"

#include "trace.h"

namespace {

constexpr int kMaxScheduleBytes = 1024;
// Date values count in days, so a minute is 1/1440.
constexpr double kMinute = 1.0 / 1440.0;
// Negative because alarm minutes are counted from the start time: -99 is 99 minutes before it.
constexpr int kEarliestAlarmMinutes = -99;
// "The date %s is outside the dates the Vorlen keeps ..."
constexpr win::UINT kDateNotKept = 0x693C;

// Zero means that no day is pinned and the system clock decides.
std::atomic<double> g_today{0.0};

double Today() {
    const double pinned = g_today.load();
    if (pinned != 0) return std::floor(pinned);
    return std::floor(static_cast<double>(COleDateTime::GetCurrentTime()));
}

// The comparison is exact, so a value has to be tested before it is floored or added to;
// afterwards an unset date would pass as a real one.
bool IsSet(double date) { return date != VDATE_NONE; }

// The time of day of a date-time value.
double TimeOf(double date) { return date - std::floor(date); }

void Append(CStringArray& queue, win::UINT id) {
    CString text;
    LoadQuenString(id, text);
    queue.Add(text);
}

}  // namespace

// The pinned day applies to every schedule object in the process; passing 0 goes back to the
// clock.
void CVSchedule1::SetToday(double date) { g_today.store(date); }

CVSchedule1::CVSchedule1()
    : CVSchedule1(vtables::kSchedule, dbid::kSchedule, 20803, "Reading Normal Schedule Records --") {}

CVSchedule1::CVSchedule1(const VFieldTables& tables, win::DWORD dbId, win::UINT readingTextId,
                         const char* readingText) {
    InstallTables(tables);
    CreateCache(dbId, dbId == dbid::kSchedule ? "CVSchedule1::CVSchedule1  Error occurred while initializing TRANDB\n"
                                              : "CVScheduleEx::CVScheduleEx  Error occurred while initializing TRANDB\n");
    m_dwDbId = dbId;
    LoadQuenString(readingTextId, m_strReadingText);
    // The built-in text stands in when the string resource gives nothing.
    if (m_strReadingText.IsEmpty()) m_strReadingText = readingText;
}

CVSchedule1::~CVSchedule1() {
    // The stored id picks the wording, because the derived part of a CVScheduleEx is already gone
    // when this destructor runs.
    ReleaseCache(m_dwDbId == dbid::kSchedule ? "CVSchedule1::~CVSchedule1 Error occurred while releasing TRANDB\n"
                                             : "CVScheduleEx::~CVScheduleEx Error occurred while releasing TRANDB\n");
}

// Gives null for an unknown tag and also passes on a null from PCValue, so callers test the result
// before using it.
const tagRTYPEDFIELD* CVSchedule1::ValueOf(const char* tag) const {
    auto found = m_PCFieldMap.find(tag);
    if (found == m_PCFieldMap.end()) {
        VTRACE(1, "CVSchedule1::VerifyFields()  %s not found in the lookup table\n", tag);
        return nullptr;
    }
    return PCValue(found->second);
}

// An unset date is written too, as VDATE_NONE, so that a time dropped by the check replaces the
// old one. An unknown tag or a failed allocation leaves the field as it was.
void CVSchedule1::StoreValue(const char* tag, double date) {
    auto found = m_PCFieldMap.find(tag);
    if (found == m_PCFieldMap.end()) return;
    const tagRTYPEDFIELD* held = PCValue(found->second);
    // The value is kept whole (a time keeps its day), under the type the
    // record gave the field, or the row's.
    const RFIELDTYPE type = held ? held->type : m_Tables.pc[found->second].eType;
    tagRTYPEDFIELD* made = nullptr;
    if (AllocRTypedField(made, type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME ? RFT_DATETIME : type) !=
            RRET_SUCCESS ||
        !made)
        return;
    // The three date types are all allocated as RFT_DATETIME, so the field's own type is put back
    // here: an RFT_TIME field stays RFT_TIME while holding day and time.
    made->type = type;
    made->value.date = date;
    StorePCValue(found->second, made);
}

void CVSchedule1::StoreFlag(const char* tag, bool on) {
    auto found = m_PCFieldMap.find(tag);
    if (found == m_PCFieldMap.end()) return;
    tagRTYPEDFIELD* made = nullptr;
    if (AllocRTypedField(made, static_cast<unsigned char>(on ? 1 : 0)) != RRET_SUCCESS || !made) return;
    StorePCValue(found->second, made);
}

void CVSchedule1::StoreText(const char* tag, const char* text) {
    auto found = m_PCFieldMap.find(tag);
    if (found == m_PCFieldMap.end()) return;
    tagRTYPEDFIELD* made = nullptr;
    if (AllocRTypedField(made, text) != RRET_SUCCESS || !made) return;
    StorePCValue(found->second, made);
}

int CVSchedule1::IsOkToSetRecord(int, FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                                 int& bFatal) {
    return CheckEngineRecord(readField, errors, warnings, bFatal, "CVSchedule1");
}

int CVSchedule1::VerifyFields() {
    VTRACE(4, "Entry CVSchedule1::VerifyFields() for Update wrapper\n");
    CStringArray errors, warnings;
    // The long form returns 0 even when it finds errors, so the result below comes from the size
    // of the error list. The warnings are dropped here, but the repairs behind them stay in the
    // cache.
    VerifyFields(errors, warnings, 0);
    for (int i = 0; i < errors.GetSize(); ++i)
        VTRACE(1, "CVSchedule1::VerifyFields Error : %s\n", errors[i].GetString());
    VTRACE(4, "Exit CVSchedule1::VerifyFields() for Update wrapper\n");
    return errors.GetSize() > 0 ? 2 : 0;
}

// Adds to both lists without clearing them. The repaired values are stored even when an error was
// found.
int CVSchedule1::VerifyFields(CStringArray& errors, CStringArray& warnings, int) {
    auto dateOf = [&](const char* tag) {
        const tagRTYPEDFIELD* value = ValueOf(tag);
        return value ? value->value.date : VDATE_NONE;
    };
    // 1-3: the start and end days, with their times.
    double start = dateOf("STDT");
    if (IsSet(start)) {
        // Only the day is kept; the time comes from STTI.
        start = std::floor(start);
    } else {
        start = Today();
        VTRACE(4, "CVSchedule1::VerifyFields() start date empty\n");
        Append(warnings, 26892);
    }
    double startTime = VDATE_NONE;
    // The day inside STTI is ignored: start 45000 with STTI 36526.375 gives 45000.375, nine
    // o'clock on the start day.
    if (const double t = dateOf("STTI"); IsSet(t)) startTime = start + TimeOf(t);
    double end = dateOf("ENDT");
    // Without an end day the schedule ends on the day it starts.
    end = IsSet(end) ? std::floor(end) : start;
    double endTime = VDATE_NONE;
    if (const double t = dateOf("ENTI"); IsSet(t)) {
        if (!IsSet(end))
            Append(warnings, 26894);
        else
            endTime = end + TimeOf(t);
    }
    // 5-7: the alarm.
    const double alarmDate = dateOf("ALDT");
    double alarmTime = VDATE_NONE;
    // An alarm time needs its own alarm date; without one it is dropped with a warning.
    if (const double t = dateOf("ALTI"); IsSet(t)) {
        if (!IsSet(alarmDate))
            Append(warnings, 26893);
        else
            alarmTime = std::floor(alarmDate) + TimeOf(t);
    }
    const tagRTYPEDFIELD* on = ValueOf("ALON");
    // flagGiven keeps what the record said, while flag follows the repairs.
    const bool flagGiven = TruthOf(on);
    bool flag = flagGiven;

    if (start > end) {
        Append(errors, 26895);
    } else {
        // An end time needs a start time no later than itself. With 14:00 to 13:00, or with no
        // start time, the start becomes 13:00. This comes before the alarm checks, which measure
        // from the repaired start.
        if (IsSet(endTime) && (!IsSet(startTime) || startTime > endTime)) {
            Append(warnings, 26896);
            startTime = endTime;
        }
        // Only a schedule within one day can keep an alarm. The first two checks make flag and
        // alarm time agree: afterwards both are set or neither is, so the subtraction below never
        // meets an unset alarm time.
        if (start == end) {
            if (flag && !IsSet(alarmTime)) {
                Append(warnings, 26897);
                flag = false;
            }
            if (!flagGiven && IsSet(alarmTime)) {
                Append(warnings, 26898);
                alarmTime = VDATE_NONE;
            }
            if (!IsSet(startTime)) {
                if (flag) {
                    Append(warnings, 26899);
                    alarmTime = VDATE_NONE;
                    flag = false;
                }
            } else if (flag) {
                // Whole minutes, rounded: an alarm 99 minutes and some
                // seconds early is still 99 minutes early.
                const long long minutes = std::llround((alarmTime - startTime) / kMinute);
                // An alarm after the start moves to the start: 9:05 for a 9:00 start gives 5 and
                // becomes 9:00.
                if (minutes > 0) {
                    Append(warnings, 26900);
                    alarmTime = startTime;
                } else if (minutes < kEarliestAlarmMinutes) {
                    // An alarm too early moves to the limit: 7:00 for a 9:00 start gives -120 and
                    // becomes 7:21.
                    Append(warnings, 26901);
                    alarmTime = startTime + kEarliestAlarmMinutes * kMinute;
                }
            }
        } else if (flag || IsSet(alarmTime)) {
            Append(warnings, 26902);
            alarmTime = VDATE_NONE;
            flag = false;
        }
    }
    // The days the device keeps (the link library writes the schedules):
    // a date outside them would reach the device as another date.
    m_strDateNotKept.Empty();
    // The start and end times lie on days already in this list. The alarm time is listed itself,
    // since the repairs above may have moved it to another day than the alarm date. Only the first
    // date that fails is reported.
    for (const double date : {start, end, alarmDate, alarmTime}) {
        if (!IsSet(date) || VorlenKeepsDate(date, VDATE_FIRST_LINK_YEAR)) continue;
        CString pattern;
        LoadQuenString(kDateNotKept, pattern);
        m_strDateNotKept.Format(pattern.GetString(), DayText(date).GetString());
        errors.Add(m_strDateNotKept);
        break;
    }
    // 10: the description.
    const tagRTYPEDFIELD* memo = ValueOf("MEMO");
    // A missing, empty or non-string description is replaced by a standard text.
    if (!memo || memo->type != RFT_STRING || !memo->value.pszVal || !*memo->value.pszVal) {
        CString none;
        LoadQuenString(26883, none);
        StoreText("MEMO", none.GetString());
        Append(warnings, 26884);
    }
    // 11: the repaired values.
    StoreValue("STDT", start);
    StoreValue("STTI", startTime);
    StoreValue("ENDT", end);
    StoreValue("ENTI", endTime);
    StoreValue("ALDT", alarmDate);
    StoreValue("ALTI", alarmTime);
    StoreFlag("ALON", flag);
    // 12: the size.
    if (CheckRecordSize(kMaxScheduleBytes) == 2) {
        CString pattern, text;
        LoadQuenString(26881, pattern);
        text.Format(pattern.GetString(), kMaxScheduleBytes);
        errors.Add(text);
    }
    return 0;
}

CVScheduleEx::CVScheduleEx()
    : CVSchedule1(vtables::kScheduleEx, dbid::kExtendedSchedule, 20804, "Reading Extended Schedule Records --") {}

// Accepts every record: both lists are emptied and the fatal flag stays as the caller set it.
int CVScheduleEx::IsOkToSetRecord(int, FieldReadProc, CStringArray& errors, CStringArray& warnings, int&) {
    errors.RemoveAll();
    warnings.RemoveAll();
    return 0;
}
