// Small pieces shared by the engine's transfer steps: the cancel check,
// status lines and translator error texts.
#pragma once

#include "mfc/cstring.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/status.h"
#include "nulltext.h"
#include "trace.h"

namespace qssync {

// String ids of the status lines.
constexpr win::UINT kStrReading = 0x2011;         // "Reading %s data"
constexpr win::UINT kStrConverting = 0x2012;      // "Converting %s data"
constexpr win::UINT kStrUpdating = 0x2013;        // "Updating %s data"
constexpr win::UINT kStrRecordsRead = 0x2014;     // "Read %d records"
constexpr win::UINT kStrConvertingOf = 0x2015;    // "Converting %d of %d records"
constexpr win::UINT kStrUpdatingOf = 0x2016;      // "Updating %d of %d records"
constexpr win::UINT kStrGettingStatus = 0x2017;   // "Getting status information from %s"
constexpr win::UINT kStrUpdatedBy = 0x201A;       // "Update performed by %s"

// The modification stamp kept for records of translators that report
// their own changes.
constexpr const char* kNotUsed = "Not Used";

// Put before such a translator's stored reference while the engine writes
// into it: the translator leaves the engine's own writes out of its
// changes, so the rows of writes a broken run made but never recorded can
// only be found by listing every record. The next detection that sees the
// mark does so.
constexpr const char* kWritesInFlight = "~QS-WRITING~";
constexpr int kWritesInFlightLength = 12;

// True, with the user-abort error recorded, when the user cancelled.
inline bool Aborted() {
    if (!IsTranferAborted()) return false;
    QS_TRACE(1, "User abort\n");
    SetLastQuenError(QERR_USER_ABORT);
    return true;
}

inline CString LoadFormat(win::UINT id) {
    CString text;
    LoadQuenString(id, text);
    return text;
}

// The first and second status lines.
inline void ShowLine1(const char* text) { UpdateStatusInfo(text, nullptr, nullptr, nullptr); }
inline void ShowLine2(const char* text) { UpdateStatusInfo(nullptr, text, nullptr, nullptr); }

// A running count on the second status line, its text loaded once for
// the step that shows it.
class CountLine {
public:
    explicit CountLine(win::UINT id) : m_format(LoadFormat(id)) {}
    void Show(int count, int total = 0) const {
        CString text;
        text.Format(m_format, count, total);
        ShowLine2(text);
    }

private:
    CString m_format;
};

}  // namespace qssync
