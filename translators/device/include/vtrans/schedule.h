// The device's schedule in its two databases: the normal schedule
// (appointments within one day, with an optional alarm) and the extended
// schedule (periods over several days, without alarm). The normal
// schedule checks and repairs every record the engine is about to write.
#pragma once

#include "qssync/translator.h"
#include "vtrans/application.h"

class CVSchedule1 : public CVApplication {
public:
    CVSchedule1();
    ~CVSchedule1() override;

    // Checks the engine's record (read through the field-read callback):
    // 0, 3 with warnings (the repaired record is written), 2 with errors.
    int IsOkToSetRecord(int unused, FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                        int& bFatal) override;
    // The check before a write: 2 when it finds an error; its repairs stay.
    int VerifyFields() override;
    // The rules on the current PC values: start, end, alarm and description
    // repaired, warnings and errors appended.
    int VerifyFields(CStringArray& errors, CStringArray& warnings, int unused) override;

    // "Today" for the rules (a PC date; 0: the local clock).
    static void SetToday(double date);
    // The error of the last check when the record holds a date the device
    // cannot keep (the link library would write another date); empty when
    // every date is kept. Such a record is not written.
    const CString& DateNotKept() const { return m_strDateNotKept; }

protected:
    CVSchedule1(const VFieldTables& tables, win::DWORD dbId, win::UINT readingTextId, const char* readingText);
    // A PC value of the current record by its tag (null when none).
    const tagRTYPEDFIELD* ValueOf(const char* tag) const;
    // Stores a value under a PC tag with the row's type.
    void StoreValue(const char* tag, double date);
    void StoreFlag(const char* tag, bool on);
    void StoreText(const char* tag, const char* text);

    CString m_strDateNotKept;
};

// The extended schedule checks no record of the engine's (the schedule
// translator checks every record with the normal schedule); a record it
// writes goes through the normal schedule's rules.
class CVScheduleEx : public CVSchedule1 {
public:
    CVScheduleEx();
    int IsOkToSetRecord(int, FieldReadProc, CStringArray& errors, CStringArray& warnings, int&) override;
};
