// Values and their text forms.
#include "qsutil/convert.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "mfc/collections.h"
#include "qsutil/locale.h"
#include "qsutil/text.h"
#include "win/locale.h"

namespace {

using qsutil::Trace;

// isspace accepts only values of unsigned char, and a plain char above 127 may be negative, hence
// the cast.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A decimal integer as "%d" reads it: leading blanks, a sign, digits; the
// rest ignored. False when there are no digits or the number does not fit
// 32 bits.
bool ReadInt(const char* text, int& value) {
    if (!text) return false;
    while (IsBlank(*text)) ++text;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise spoil a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    // No digits leaves end at the start. The limits are tested separately, because a long long
    // holds numbers far beyond an int: 3000000000 reads without error but is refused here.
    if (end == text || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

RRETURNCODE InvalidId() {
    Trace("ConvertFromStringId : Invalid Id\n");
    return qsutil::Fail(QERR_INVALID_STRUCT_ID);
}

// Clears the buffer, then writes the text when it fits with its zero; an id
// that cannot be printed whole is refused as an invalid id.
RRETURNCODE IdIntoBuffer(const CString& text, char* buffer, int size) {
    // Done before the checks, so a refused id leaves an empty string in the buffer and not old
    // content.
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    if (!buffer || text.GetLength() >= size) {
        Trace("ConvertToStringId : Invalid Id\n");
        return qsutil::Fail(QERR_INVALID_STRUCT_ID);
    }
    // Copies the characters only; the terminating zero comes from clearing the buffer. That is why
    // the length must be below the size: "12345" needs 6 bytes.
    std::memcpy(buffer, text.GetString(), static_cast<size_t>(text.GetLength()));
    return RRET_SUCCESS;
}

}  // namespace

// ---- ids

RRETURNCODE ConvertToStringId(win::LONG id, CString& text) {
    text.Format("%d", static_cast<int>(id));
    return RRET_SUCCESS;
}

// Writes the form that ConvertFromStringId splits again: 12 and 34 become "12,34".
RRETURNCODE ConvertToStringId(const tagRSTRUCTID& id, CString& text) {
    text.Format("%d%s%d", static_cast<int>(id.first), ",", static_cast<int>(id.second));
    return RRET_SUCCESS;
}

RRETURNCODE ConvertToStringId(win::LONG id, char* buffer, int size) {
    CString text;
    ConvertToStringId(id, text);
    return IdIntoBuffer(text, buffer, size);
}

RRETURNCODE ConvertToStringId(const tagRSTRUCTID& id, char* buffer, int size) {
    CString text;
    ConvertToStringId(id, text);
    return IdIntoBuffer(text, buffer, size);
}

// Text after the digits is ignored, so "12abc" gives 12; qsatoi is the strict form. On failure the
// id is not changed.
RRETURNCODE ConvertFromStringId(const char* text, win::LONG& id) {
    int value = 0;
    if (!text || !*text || !ReadInt(text, value)) return InvalidId();
    id = value;
    return RRET_SUCCESS;
}

RRETURNCODE ConvertFromStringId(const char* text, tagRSTRUCTID& id) {
    if (!text || !*text) return InvalidId();
    CUIntArray numbers;
    // A parse error is passed on with its own code, whereas a wrong count of numbers is reported
    // as an invalid id.
    if (RRETURNCODE rc = ParseString(text, ",", numbers)) return rc;
    if (numbers.GetSize() != 2) return InvalidId();
    // The array holds unsigned numbers; the cast gives a negative id its sign back, 4294967295
    // becoming -1.
    id.first = static_cast<win::LONG>(numbers[0]);
    id.second = static_cast<win::LONG>(numbers[1]);
    return RRET_SUCCESS;
}

// ---- numbers

RRETURNCODE qsatoi(const char* text, int& value) {
    // Accepts only text that is the number and nothing else. ReadInt finds the number, and
    // printing it again at the same length exposes whatever ReadInt skipped.
    int n = 0;
    if (!ReadInt(text, n)) {
        Trace("qsatoi : Unable to convert string to integer\n");
        return qsutil::Fail(QERR_NOT_INTEGER);
    }
    // Assigned before the strict comparison, so after a refusal such as "12x" the value is already
    // 12. Use it only on success.
    value = n;
    // Written back zero-padded to the text's length, it must be the text.
    const int length = static_cast<int>(std::strlen(text));
    CString format, printed;
    // For "007" this builds "%03d", which prints "007" and matches. " 7" prints as "07" and "12x"
    // as "012", so both are refused.
    format.Format("%%0%dd", length);
    printed.Format(format, n);
    if (printed.Compare(text) != 0) {
        Trace("qsatoi : Unable to convert string to integer\n");
        return qsutil::Fail(QERR_NOT_INTEGER);
    }
    return RRET_SUCCESS;
}

RRETURNCODE qsitoa(int value, CString& text) {
    text.Format("%d", value);
    return RRET_SUCCESS;
}

RRETURNCODE qsatof(const char* text, double& value) {
    // "%lf" in the C locale's number syntax whatever locale the process
    // runs in: leading blanks, a sign, decimal or hexadecimal digits,
    // "inf" and "nan"; a number too large to hold reads as infinity.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // Null is read as an empty text and fails below, as it has no digits.
    const char* p = text ? text : "";
    char* end = nullptr;
    const double n = c ? strtod_l(p, &end, c) : 0.0;
    // Only a text without a leading number is refused; what follows the number is ignored, so
    // "1.5kg" gives 1.5.
    if (!c || end == p) {
        Trace("qsatof : Unable to convert string to float\n");
        return qsutil::Fail(QERR_NOT_NUMBER);
    }
    value = n;
    return RRET_SUCCESS;
}

RRETURNCODE qsftoa(double value, CString& text) {
    char buffer[400];
    // Writes six decimals with a point in any locale. The largest double needs 309 digits, a sign,
    // a point and the decimals, 317 characters, which fits; the byte held back is for the
    // terminating zero.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, 6);
    *(ec == std::errc() ? end : buffer) = '\0';
    text = buffer;
    return RRET_SUCCESS;
}

// ---- booleans

RRETURNCODE qsStrToBool(const char* text, win::BOOL& value, const char* trueText, const char* falseText) {
    const CString given(text);
    int result = -1;
    // As soon as one custom text is given, the built-in words no longer count, and a text matching
    // neither custom one is an error. The comparison ignores case but does not trim.
    if (trueText || falseText) {
        if (trueText && given.CompareNoCase(trueText) == 0)
            result = win::TRUE;
        else if (falseText && given.CompareNoCase(falseText) == 0)
            result = win::FALSE;
    } else {
        CString word(given);
        word.MakeLower();
        word.Trim();
        // The bars limit the search to whole words: "es" becomes "|es|", which is not part of
        // "|yes|". An empty or blank text becomes "||", which begins the second list and so means
        // false.
        const CString enclosed = "|" + word + "|";
        if (std::strstr("|1|y|yes|t|true|", enclosed))
            result = win::TRUE;
        else if (std::strstr("||0|n|no|f|false|", enclosed))
            result = win::FALSE;
    }
    // The value is assigned only after this test, so a failure leaves the caller's value alone.
    if (result < 0) {
        Trace("qsStrToBool : Unable to convert string to bool\n");
        return qsutil::Fail(QERR_NOT_BOOLEAN);
    }
    value = result;
    return RRET_SUCCESS;
}

RRETURNCODE qsBoolToStr(win::BOOL value, CString& text, const char* trueText, const char* falseText) {
    if (value)
        text = trueText ? trueText : "1";
    else
        text = falseText ? falseText : "0";
    return RRET_SUCCESS;
}

// ---- dates

namespace {

// A date can have a valid status and still no calendar fields, in which case its year reads as -1.
bool HasFields(const COleDateTime& date) { return date.GetStatus() == COleDateTime::valid && date.GetYear() != -1; }

}  // namespace

// The date is input as well as output: whatever part the flags do not read is kept from it. An
// empty text gives the no-date value before the flags are looked at.
RRETURNCODE qsStrToDate(const char* text, COleDateTime& date, win::DWORD flags) {
    if (!text || !*text) {
        date = COleDateTime(QS_NO_DATE);
        return RRET_SUCCESS;
    }
    if (flags != QS_DATE_ONLY && flags != QS_TIME_ONLY && flags != QS_DATE_TIME) {
        Trace("qsStrToDate : Invalid flags for date, time conversion\n");
        return qsutil::Fail(QERR_DATE_FLAGS);
    }
    const win::DWORD parseFlags =
        flags == QS_DATE_ONLY ? VAR_DATEVALUEONLY : (flags == QS_TIME_ONLY ? VAR_TIMEVALUEONLY : 0);
    COleDateTime parsed;
    if (!parsed.ParseDateTime(text, parseFlags, win::LOCALE_USER_DEFAULT) || !HasFields(parsed)) {
        Trace("qsStrToDate : Unable to convert string to date,time\n");
        return qsutil::Fail(QERR_NOT_DATE);
    }
    int year = parsed.GetYear();
    // Time values are excluded because their day lies in 1899, which would otherwise be taken for
    // a short year.
    if (flags != QS_TIME_ONLY && year < 1930) {
        // A two-digit year read as 19yy means 20yy.
        char digits[16];
        // The text shows whether the century was typed. "5/1/25" read as 1925 does not contain
        // "1925" and becomes 2025, while "5/1/1925" stays as it is.
        std::snprintf(digits, sizeof digits, "%d", year);
        if (!std::strstr(text, digits)) year += 100;
    }
    // What the part not read keeps from the date argument; a date argument
    // without calendar fields (the no-date value) gives midnight or the
    // day of time values, 1899-12-30.
    const bool keep = HasFields(date);
    COleDateTime result;
    // With a date of 2024-05-06 08:00, the text "17:30" gives 2024-05-06 17:30.
    if (flags == QS_TIME_ONLY) {
        result = keep ? COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), parsed.GetHour(),
                                     parsed.GetMinute(), parsed.GetSecond())
                      : parsed;
    } else if (flags == QS_DATE_ONLY) {
        result = COleDateTime(year, parsed.GetMonth(), parsed.GetDay(), keep ? date.GetHour() : 0,
                              keep ? date.GetMinute() : 0, keep ? date.GetSecond() : 0);
    } else {
        result = COleDateTime(year, parsed.GetMonth(), parsed.GetDay(), parsed.GetHour(), parsed.GetMinute(),
                              parsed.GetSecond());
    }
    if (result.GetStatus() != COleDateTime::valid) {
        Trace("qsStrToDate : Unable to convert string to date,time\n");
        return qsutil::Fail(QERR_NOT_DATE);
    }
    // The only assignment for a text that is not empty, made after all checks, so a failed call
    // leaves the date unchanged.
    date = result;
    return RRET_SUCCESS;
}

namespace {

// Steps shared by both forms: 0x3706 for a date that is not valid, an empty
// text for the no-date value. True when the date is to be formatted.
bool DateToFormat(const COleDateTime& date, CString& text, RRETURNCODE& rc) {
    rc = RRET_SUCCESS;
    // The no-date value is let through here, since it has no calendar fields either and is not an
    // error.
    if (date.GetStatus() != COleDateTime::valid || (!IsNoDate(date) && date.GetYear() == -1)) {
        Trace("qsDateToStr : Unable to convert date,time to string\n");
        rc = qsutil::Fail(QERR_INVALID_DATE);
        return false;
    }
    if (IsNoDate(date)) {
        text.Empty();
        return false;
    }
    return true;
}

}  // namespace

RRETURNCODE qsDateToStr(const COleDateTime& date, CString& text, win::DWORD flags) {
    RRETURNCODE rc;
    // False covers two cases, and rc tells them apart: an error, or success with the text already
    // emptied for the no-date value.
    if (!DateToFormat(date, text, rc)) return rc;
    CString format;
    // The condition relies on success being zero, so any other code ends the call before the text
    // is changed.
    if (RRETURNCODE built = GetOleDateFormatString(format, flags, win::FALSE, win::LOCALE_USER_DEFAULT)) return built;
    text = date.Format(format);
    return RRET_SUCCESS;
}

RRETURNCODE qsDateToStr(const COleDateTime& date, const char* format, CString& text) {
    RRETURNCODE rc;
    if (!DateToFormat(date, text, rc)) return rc;
    text = date.Format(format ? format : "");
    return RRET_SUCCESS;
}

namespace {

// One "0"/"1" setting of the user's default locale.
bool UserSetting(win::LCTYPE item, win::BOOL noUserOverride, bool& on) {
    char buffer[8];
    // The extra bit asks for the locale's standard setting in place of the one the user has
    // changed.
    const win::LCTYPE type = noUserOverride ? (item | win::LOCALE_NOUSEROVERRIDE) : item;
    if (win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, type, buffer, sizeof buffer) <= 0) return false;
    on = std::atoi(buffer) != 0;
    return true;
}

// Joins the locale's order, separators and leading-zero settings into one format. Month first with
// "/", ":", no leading zeros and a 12-hour clock gives "%#m/%#d/%Y %#I:%M:%S %p" for date and
// time.
RRETURNCODE BuildFormat(CString& format, win::DWORD flags, win::BOOL noUserOverride, win::DWORD locale,
                        bool seconds) {
    char dateSep[81], timeSep[81];
    RDATEFORMAT order;
    RTIMEFORMAT clock;
    if (RRETURNCODE rc = GetDateSeparator(dateSep, sizeof dateSep, noUserOverride, locale)) return rc;
    if (RRETURNCODE rc = GetTimeSeparator(timeSep, sizeof timeSep, noUserOverride, locale)) return rc;
    if (RRETURNCODE rc = GetShortDateFormat(order, noUserOverride, locale)) return rc;
    if (RRETURNCODE rc = GetTimeFormatA(clock, noUserOverride, locale)) return rc;

    // The parts are tested as bits, so the combined flag has to contain both of them. The date
    // part replaces the format, while the time part is appended to what it holds; for time alone,
    // pass an empty format.
    if (flags & QS_DATE_ONLY) {
        bool century, monthZero, dayZero;
        // The century setting is read but not used: the year is always "%Y".
        if (!UserSetting(win::LOCALE_ICENTURY, noUserOverride, century) ||
            !UserSetting(win::LOCALE_IMONLZERO, noUserOverride, monthZero) ||
            !UserSetting(win::LOCALE_IDAYLZERO, noUserOverride, dayZero))
            return qsutil::Fail(QERR_LOCALE_QUERY);
        // The "#" drops the leading zero: March prints as "3" and not "03".
        const CString month = monthZero ? "%m" : "%#m";
        const CString day = dayZero ? "%d" : "%#d";
        const CString year = "%Y";
        // Month, day, year is the order when neither test below applies; swapping the first two
        // gives day, month, year.
        const CString* items[3] = {&month, &day, &year};
        if (order == RDF_DAY_MONTH_YEAR) std::swap(items[0], items[1]);
        if (order == RDF_YEAR_MONTH_DAY) items[0] = &year, items[1] = &month, items[2] = &day;
        format = *items[0] + dateSep + *items[1] + dateSep + *items[2];
    }
    if (flags == QS_DATE_TIME) format += " ";
    if (flags & QS_TIME_ONLY) {
        bool hourZero;
        if (!UserSetting(win::LOCALE_ITLZERO, noUserOverride, hourZero)) return qsutil::Fail(QERR_LOCALE_QUERY);
        const bool twelve = clock == RTF_12_HOUR;
        // The hour letter must agree with the " %p" added at the end, as a 12-hour time without
        // its half of the day would be ambiguous.
        format += hourZero ? (twelve ? "%I" : "%H") : (twelve ? "%#I" : "%#H");
        format += timeSep;
        format += "%M";
        if (seconds) {
            format += timeSep;
            format += "%S";
        }
        if (twelve) format += " %p";
    }
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE GetOleDateFormatString(CString& format, win::DWORD flags, win::BOOL noUserOverride, win::DWORD locale) {
    return BuildFormat(format, flags, noUserOverride, locale, true);
}

// Differs from GetOleDateFormatString only in ending the time after the minutes, for example
// "%H:%M".
RRETURNCODE GetDateTimeNoSecFormatString(CString& format, win::DWORD flags, win::BOOL noUserOverride,
                                         win::DWORD locale) {
    return BuildFormat(format, flags, noUserOverride, locale, false);
}
