/*
 * Keeps dates as OLE day numbers, a count of days from 1899-12-30 with the time as the fraction,
 * and converts them to and from calendar fields, text and spans. Join checks fields and builds the
 * number; Split takes it apart, and the getters and formatting go through it. Arithmetic and
 * ordering work on a linear scale that Linear and FromLinear convert to and from. Parsing runs
 * through DateReader, which cuts text into tokens, groups them and hands the fields to Join. A
 * status travels beside each value, and results combine the statuses of their operands.
 */
#include "mfc/oledatetime.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "civil.h"
#include "plat/clock.h"
#include "win/locale.h"
#include "win/time.h"

using namespace plat::civil;
using win::DWORD;
using win::LCID;

namespace {

constexpr int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

// OLE dates count the time of day forward even before the epoch, so they
// are not a linear scale: -1.25 (06:00 the day before) comes before -1.75
// (18:00). Arithmetic and ordering work on the linear form.
double Linear(double dt) {
    if (dt >= 0) return dt;
    // The whole part is the day and the fraction counts forward from it: -1.25 gives -1 + 0.25 =
    // -0.75. Between -1 and 0 the day is 0, so -0.5 and 0.5 are both noon of day zero.
    const double whole = std::ceil(dt);
    return whole + (whole - dt);
}

double FromLinear(double linear) {
    if (linear >= 0) return linear;
    const double day = std::floor(linear);
    const double time = linear - day;
    return time == 0 ? day : day - time;
}

struct Fields {
    int year, month, day, hour, minute, second;
    int weekday;    // 0 Sunday
    int dayOfYear;  // 1 for January 1st
    int64_t days;   // since 1899-12-30
    int64_t seconds;  // of the day
};

// A date to its fields, to the nearest second; false outside 0100..9999.
bool Split(double dt, Fields& f) {
    // Day -657434 is 0100-01-01 and its times run down towards -657435, so that bound is left out;
    // 2958465 is 9999-12-31.
    if (!(dt > -657435.0 && dt < 2958466.0)) return false;  // also refuses NaN
    // Rounding the total before dividing lets a carry reach the date: a time just short of
    // midnight becomes 00:00:00 of the next day, not 24:00:00.
    const int64_t total = std::llround(Linear(dt) * 86400.0);
    // The quotient must round down so that the seconds stay in 0..86399 before the epoch. For
    // -1.25 the total is -64800, which gives day -1 and 21600 seconds, 06:00.
    f.days = FloorDiv(total, kSecondsPerDay);
    f.seconds = total - f.days * kSecondsPerDay;
    const Date date = CivilFromDays(f.days + kOleEpoch);
    // Needed after the range test above, because rounding can push the last half second of 9999
    // into the year 10000.
    if (date.year < 100 || date.year > 9999) return false;
    f.year = static_cast<int>(date.year);
    f.month = date.month;
    f.day = date.day;
    f.hour = static_cast<int>(f.seconds / 3600);
    f.minute = static_cast<int>(f.seconds / 60 % 60);
    f.second = static_cast<int>(f.seconds % 60);
    f.weekday = Weekday(f.days + kOleEpoch);
    f.dayOfYear = DayOfYear(date.year, date.month, date.day);
    return true;
}

bool Join(int year, int month, int day, int hour, int minute, int second, double& out) {
    // The month is tested before DaysInMonth is asked, so that call sees a month of 1 to 12. On
    // failure out is left as it was.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    const int64_t days = DaysFromCivil(year, month, day) - kOleEpoch;
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before the epoch the time is subtracted from the day, as the format wants: 06:00 on
    // 1899-12-29 is -1 - 0.25 = -1.25.
    out = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
    return true;
}

// The status of a result made from two operands.
template <typename A, typename B>
int Combined(A a, B b) {
    // A 2 on either side wins over a 1, and a 1 over a 0. Date and span statuses are mixed here
    // and the result is cast to either enum, so both must use the same numbers.
    if (a == 2 || b == 2) return 2;
    if (a == 1 || b == 1) return 1;
    return 0;
}

std::string LocaleItem(LCID locale, win::LCTYPE type) {
    char buf[128];
    // An item that cannot be read becomes an empty string; SameWord never matches one and atoi
    // turns it into 0.
    return win::GetLocaleInfo(locale, type, buf, sizeof buf) > 0 ? buf : "";
}

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

void AppendNumber(std::string& out, long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", width, value);
    out += buf;
}

void FormatFields(const Fields& f, const char* format, std::string& out) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        // Remembered so that an unknown code, with its # if it has one, can be copied to the
        // output unchanged.
        const char* start = p;
        bool alternate = false;
        if (*++p == '#') {
            alternate = true;
            // The format ends right after %#; leaving the loop here keeps its ++p from stepping
            // past the terminator.
            if (!*++p) {
                out.append(start, p);
                break;
            }
        }
        const int pad = alternate ? 0 : 2;
        const int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
        const int yday = f.dayOfYear - 1;
        switch (*p) {
        case 'a': out.append(kDayNames[f.weekday], 3); break;
        case 'A': out += kDayNames[f.weekday]; break;
        case 'b': out.append(kMonthNames[f.month - 1], 3); break;
        case 'B': out += kMonthNames[f.month - 1]; break;
        // The expansions of c, x and X use none of these three codes themselves, so the recursion
        // goes one level deep.
        case 'c': FormatFields(f, alternate ? "%A, %B %#d, %Y %H:%M:%S" : "%m/%d/%y %H:%M:%S", out); break;
        case 'x': FormatFields(f, alternate ? "%A, %B %#d, %Y" : "%m/%d/%y", out); break;
        case 'X': FormatFields(f, "%H:%M:%S", out); break;
        case 'd': AppendNumber(out, f.day, pad); break;
        case 'H': AppendNumber(out, f.hour, pad); break;
        case 'I': AppendNumber(out, hour12, pad); break;
        case 'j': AppendNumber(out, f.dayOfYear, alternate ? 0 : 3); break;
        case 'm': AppendNumber(out, f.month, pad); break;
        case 'M': AppendNumber(out, f.minute, pad); break;
        case 'p': out += f.hour < 12 ? "AM" : "PM"; break;
        case 'S': AppendNumber(out, f.second, pad); break;
        // Weeks begin on Sunday and days before the first Sunday are week 0. If January 1st is a
        // Monday, it gives (0 + 7 - 1) / 7 = 0, and Sunday the 7th gives (6 + 7 - 0) / 7 = 1.
        case 'U': AppendNumber(out, (yday + 7 - f.weekday) / 7, pad); break;
        case 'w': AppendNumber(out, f.weekday, 0); break;
        // The same with weeks from Monday: (weekday + 6) % 7 makes Monday 0 and Sunday 6. A
        // January 1st on a Sunday gives (0 + 7 - 6) / 7 = 0.
        case 'W': AppendNumber(out, (yday + 7 - (f.weekday + 6) % 7) / 7, pad); break;
        case 'y': AppendNumber(out, f.year % 100, pad); break;
        case 'Y': AppendNumber(out, f.year, alternate ? 0 : 4); break;
        case '%': out += '%'; break;
        default: out.append(start, p + 1); break;
        }
    }
}

// ---------------------------------------------------------------------------
// Reading dates and times

struct Token {
    enum Kind { kNumber, kDateSep, kTimeSep, kWord } kind;
    explicit Token(Kind k) : kind(k) {}
    int value = 0;
    // Digits as written, leading zeros included; the year rules depend on this count and not just
    // on the value.
    int digits = 0;
    std::string word;
};

bool SameWord(const std::string& a, const std::string& b) {
    // Empty strings never match, because locale names that could not be read are stored as empty
    // ones.
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

class DateReader {
public:
    explicit DateReader(LCID locale) {
        doubleByte_ = LocaleItem(locale, win::LOCALE_IDEFAULTANSICODEPAGE) == "932";
        // 0 is month-day-year, 1 day-month-year and 2 year-month-day; a missing item counts as 0.
        order_ = std::atoi(LocaleItem(locale, win::LOCALE_IDATE).c_str());
        dateSep_ = LocaleItem(locale, win::LOCALE_SDATE);
        timeSep_ = LocaleItem(locale, win::LOCALE_STIME);
        for (int i = 0; i < 12; ++i) {
            months_.push_back({LocaleItem(locale, win::LOCALE_SMONTHNAME1 + i), i + 1});
            months_.push_back({LocaleItem(locale, win::LOCALE_SABBREVMONTHNAME1 + i), i + 1});
            months_.push_back({kMonthNames[i], i + 1});
            months_.push_back({std::string(kMonthNames[i], 3), i + 1});
        }
        for (int i = 0; i < 7; ++i) {
            weekdays_.push_back(LocaleItem(locale, win::LOCALE_SDAYNAME1 + i));
            weekdays_.push_back(LocaleItem(locale, win::LOCALE_SABBREVDAYNAME1 + i));
            weekdays_.push_back(kDayNames[i]);
            weekdays_.push_back(std::string(kDayNames[i], 3));
        }
        am_ = {LocaleItem(locale, win::LOCALE_S1159), "AM", "A"};
        pm_ = {LocaleItem(locale, win::LOCALE_S2359), "PM", "P"};
    }

    // The date value of the text, or false.
    bool Read(const char* text, DWORD flags, double& out) {
        std::vector<Token> tokens;
        if (!text || !Tokenize(text, tokens)) return false;

        std::vector<std::vector<Token>> dateGroups, timeGroups;
        std::vector<Token> loose;
        int month = 0;   // from a month name
        int marker = 0;  // 1 AM, 2 PM
        // First pass: numbers joined by separators become date or time groups, single numbers go
        // to loose, and words set the month or the AM/PM marker. What the loose numbers mean is
        // settled afterwards, when it is known whether a month name occurred.
        for (size_t i = 0; i < tokens.size();) {
            const Token& t = tokens[i];
            if (t.kind == Token::kWord) {
                if (!Word(t.word, month, marker)) return false;
                ++i;
                continue;
            }
            if (t.kind != Token::kNumber) return false;
            std::vector<Token> group{t};
            // kWord stands for no separator seen yet. The first separator fixes the kind for the
            // whole group, so 1/2:3 stops at the colon and is refused below.
            Token::Kind sep = Token::kWord;
            size_t j = i + 1;
            while (j + 1 < tokens.size() && (tokens[j].kind == Token::kDateSep || tokens[j].kind == Token::kTimeSep) &&
                   (sep == Token::kWord || tokens[j].kind == sep) && tokens[j + 1].kind == Token::kNumber) {
                sep = tokens[j].kind;
                group.push_back(tokens[j + 1]);
                j += 2;
            }
            // "2. Januar": a day number closed by a dot before the month.
            if (group.size() == 1 && j + 1 < tokens.size() && tokens[j].kind == Token::kDateSep &&
                tokens[j + 1].kind == Token::kWord)
                ++j;
            if (j < tokens.size() && (tokens[j].kind == Token::kDateSep || tokens[j].kind == Token::kTimeSep)) return false;
            if (group.size() == 1) loose.push_back(t);
            else if (group.size() > 3) return false;
            else (sep == Token::kTimeSep ? timeGroups : dateGroups).push_back(group);
            i = j;
        }
        if (dateGroups.size() + (month ? 1 : 0) > 1 || timeGroups.size() > 1) return false;

        // Day zero is the default, so a text with just a time yields a bare fraction: 06:00 gives
        // 0.25.
        int year = 1899, mon = 12, day = 30, hour = 0, minute = 0, second = 0;
        bool haveDate = false, haveTime = false;
        size_t looseUsed = 0;
        if (!dateGroups.empty()) {
            const auto& g = dateGroups.front();
            haveDate = true;
            if (g.size() == 3) {
                // A first number of three or more digits is taken as the year, whatever the
                // locale: 2020-03-04 is March 4th.
                int order = g[0].digits >= 3 ? 2 : order_;
                const Token* y = &g[2];
                const Token* m = &g[0];
                const Token* d = &g[1];
                // The pointers start as month-day-year. 3/4/2020 is March 4th under order 0 and
                // April 3rd under order 1.
                if (order == 1) std::swap(m, d);
                else if (order == 2) y = &g[0], m = &g[1], d = &g[2];
                year = Year(*y);
                mon = m->value;
                day = d->value;
            } else {
                year = CurrentYear();
                mon = order_ == 1 ? g[1].value : g[0].value;
                day = order_ == 1 ? g[0].value : g[1].value;
            }
        } else if (month) {
            haveDate = true;
            mon = month;
            // A value above 31 cannot be a day, so March 45 is read as March 1st, 1945.
            auto isYear = [](const Token& t) { return t.digits >= 3 || t.value > 31; };
            if (loose.size() >= 2) {
                const bool yearFirst = isYear(loose[0]);
                // The year may stand before or after the day: March 5 2020 and 2020 March 5 give
                // the same date. A third loose number is left for the hour.
                day = loose[yearFirst ? 1 : 0].value;
                year = Year(loose[yearFirst ? 0 : 1]);
                looseUsed = 2;
            } else if (loose.size() == 1) {
                if (isYear(loose[0])) year = Year(loose[0]), day = 1;
                else year = CurrentYear(), day = loose[0].value;
                looseUsed = 1;
            } else {
                return false;
            }
        }
        if (!timeGroups.empty()) {
            const auto& g = timeGroups.front();
            haveTime = true;
            hour = g[0].value;
            minute = g[1].value;
            second = g.size() == 3 ? g[2].value : 0;
        } else if (marker && loose.size() == looseUsed + 1) {
            // A bare number counts as the hour when AM or PM is present and exactly one number is
            // left: March 5 2020 3 PM gives 15:00.
            haveTime = true;
            hour = loose[looseUsed++].value;
        }
        if (loose.size() != looseUsed || (!haveDate && !haveTime) || (marker && !haveTime)) return false;
        if (marker) {
            if (hour > 12) return false;
            // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
            if (marker == 2 && hour < 12) hour += 12;
            if (marker == 1 && hour == 12) hour = 0;
        }

        // The unwanted half is overwritten before Join, so it must parse but is not range-checked.
        if (flags & VAR_TIMEVALUEONLY) year = 1899, mon = 12, day = 30;
        if (flags & VAR_DATEVALUEONLY) hour = minute = second = 0;
        return Join(year, mon, day, hour, minute, second, out);
    }

private:
    bool IsLead(unsigned char c) const { return doubleByte_ && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)); }

    bool Tokenize(const char* text, std::vector<Token>& tokens) const {
        const std::string s(text);
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
                ++i;
            } else if (std::isdigit(c)) {
                Token t(Token::kNumber);
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    // The limit keeps the value below 10000 and refuses run-together dates such as
                    // 20200304.
                    if (++t.digits > 4) return false;
                    t.value = t.value * 10 + (s[i++] - '0');
                }
                tokens.push_back(t);
            } else if (c == ':' || (timeSep_.size() == 1 && s[i] == timeSep_[0] && !std::isalnum(c))) {
                // Time separators are tested before date separators, so with a locale whose time
                // separator is a dot, 12.30 is a time.
                tokens.emplace_back(Token::kTimeSep);
                ++i;
            } else if (c == '/' || c == '-' || c == '.' || (dateSep_.size() == 1 && s[i] == dateSep_[0] && !std::isalnum(c))) {
                tokens.emplace_back(Token::kDateSep);
                ++i;
            } else if (std::isalpha(c) || c >= 0x80) {
                Token t(Token::kWord);
                while (i < s.size()) {
                    const unsigned char b = static_cast<unsigned char>(s[i]);
                    // The second byte is taken along unseen: it may be a value such as 0x5C, which
                    // would otherwise end the word in the middle of a character.
                    if (IsLead(b) && i + 1 < s.size()) {
                        t.word.append(s, i, 2);
                        i += 2;
                    } else if (std::isalpha(b) || b >= 0x80) {
                        t.word += s[i++];
                    } else {
                        break;
                    }
                }
                tokens.push_back(t);
            } else {
                return false;
            }
        }
        return true;
    }

    // Sorts a word into marker, month or weekday, in that order. The assignments double as the
    // result: a value not yet set is stored and yields true, a second month or marker yields
    // false. Weekdays are accepted but not compared with the date.
    bool Word(const std::string& word, int& month, int& marker) const {
        for (const std::string& name : am_)
            if (SameWord(word, name)) return !marker && (marker = 1);
        for (const std::string& name : pm_)
            if (SameWord(word, name)) return !marker && (marker = 2);
        for (const auto& [name, number] : months_)
            if (SameWord(word, name)) return !month && (month = number);
        for (const std::string& name : weekdays_)
            if (SameWord(word, name)) return true;
        return false;
    }

    // Decided by digits, not by value: 20 becomes 1920, while 0020 stays 20, which Join then
    // refuses.
    static int Year(const Token& t) { return t.digits <= 2 ? 1900 + t.value : t.value; }

    static int CurrentYear() { return COleDateTime::GetCurrentTime().GetYear(); }

    bool doubleByte_ = false;
    int order_ = 0;
    std::string dateSep_, timeSep_;
    std::vector<std::pair<std::string, int>> months_;
    std::vector<std::string> weekdays_;
    std::vector<std::string> am_, pm_;
};

}  // namespace

// ---------------------------------------------------------------------------
// COleDateTime

COleDateTime COleDateTime::GetCurrentTime() { return COleDateTime(static_cast<std::time_t>(plat::UnixTime())); }

COleDateTime::COleDateTime() : m_dt(0), m_status(valid) {}

COleDateTime::COleDateTime(double date) : m_dt(date), m_status(valid) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) : COleDateTime() {
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime::COleDateTime(const win::SYSTEMTIME& st) : COleDateTime() { *this = st; }

COleDateTime::COleDateTime(const win::FILETIME& utc) : COleDateTime() { *this = utc; }

COleDateTime::COleDateTime(std::time_t t) : COleDateTime() { *this = t; }

COleDateTime& COleDateTime::operator=(double date) {
    m_dt = date;
    m_status = valid;
    return *this;
}

COleDateTime& COleDateTime::operator=(const win::SYSTEMTIME& st) {
    SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return *this;
}

COleDateTime& COleDateTime::operator=(const win::FILETIME& utc) {
    win::FILETIME local;
    win::SYSTEMTIME st;
    if (win::FileTimeToLocalFileTime(&utc, &local) && win::FileTimeToSystemTime(&local, &st)) *this = st;
    else m_status = invalid;
    return *this;
}

COleDateTime& COleDateTime::operator=(std::time_t t) {
    std::tm tm;
    if (plat::LocalTime(t, tm)) SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else m_status = invalid;
    return *this;
}

bool COleDateTime::GetAsSystemTime(win::SYSTEMTIME& st) const {
    Fields f;
    if (m_status != valid || !Split(m_dt, f)) return false;
    st.wYear = static_cast<win::WORD>(f.year);
    st.wMonth = static_cast<win::WORD>(f.month);
    st.wDayOfWeek = static_cast<win::WORD>(f.weekday);
    st.wDay = static_cast<win::WORD>(f.day);
    st.wHour = static_cast<win::WORD>(f.hour);
    st.wMinute = static_cast<win::WORD>(f.minute);
    st.wSecond = static_cast<win::WORD>(f.second);
    st.wMilliseconds = 0;
    return true;
}

namespace {

// One calendar field of a date; -1 when it has none.
template <typename Pick>
int FieldOf(const COleDateTime& date, Pick pick) {
    Fields f;
    if (date.m_status != COleDateTime::valid || !Split(date.m_dt, f)) return -1;
    return pick(f);
}

}  // namespace

int COleDateTime::GetYear() const { return FieldOf(*this, [](const Fields& f) { return f.year; }); }
int COleDateTime::GetMonth() const { return FieldOf(*this, [](const Fields& f) { return f.month; }); }
int COleDateTime::GetDay() const { return FieldOf(*this, [](const Fields& f) { return f.day; }); }
int COleDateTime::GetHour() const { return FieldOf(*this, [](const Fields& f) { return f.hour; }); }
int COleDateTime::GetMinute() const { return FieldOf(*this, [](const Fields& f) { return f.minute; }); }
int COleDateTime::GetSecond() const { return FieldOf(*this, [](const Fields& f) { return f.second; }); }
int COleDateTime::GetDayOfWeek() const { return FieldOf(*this, [](const Fields& f) { return f.weekday + 1; }); }
int COleDateTime::GetDayOfYear() const { return FieldOf(*this, [](const Fields& f) { return f.dayOfYear; }); }

// Returns 0 on success and 1 on failure. Refused fields change the status but keep the earlier
// value in m_dt.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    double value;
    if (Join(year, month, day, hour, minute, second, value)) {
        m_dt = value;
        m_status = valid;
    } else {
        m_status = invalid;
    }
    return m_status == valid ? 0 : 1;
}

int COleDateTime::SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }

// Puts the time on day zero, so any earlier date is replaced: 06:00 stores 0.25.
int COleDateTime::SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }

bool COleDateTime::operator==(const COleDateTime& other) const {
    return m_status == other.m_status && m_dt == other.m_dt;
}

// Compares on the linear scale, where -1.25 (-0.75) precedes -1.75 (-0.25); the status plays no
// part.
bool COleDateTime::operator<(const COleDateTime& other) const { return Linear(m_dt) < Linear(other.m_dt); }

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
    COleDateTime result;
    result.m_status = static_cast<DateTimeStatus>(Combined(m_status, span.m_status));
    if (result.m_status != valid) return result;
    // For -1.25 plus half a day this runs -0.75 + 0.5 = -0.25 and returns -1.75, 18:00 of the same
    // day.
    result.m_dt = FromLinear(Linear(m_dt) + span.m_span);
    Fields f;
    if (!Split(result.m_dt, f)) result.m_status = invalid;
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return *this + (-span); }

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }

COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
    COleDateTimeSpan span;
    span.m_status = static_cast<COleDateTimeSpan::DateTimeSpanStatus>(Combined(m_status, other.m_status));
    // Subtracting the stored numbers directly would turn the half day from -1.25 to -1.75 into
    // -0.5; the linear form gives 0.5.
    if (span.m_status == COleDateTimeSpan::valid) span.m_span = Linear(m_dt) - Linear(other.m_dt);
    return span;
}

win::BOOL COleDateTime::ParseDateTime(const char* text, DWORD flags, LCID locale) {
    double value = 0;
    // Asking for date only and time only at once cancels out, and the full value is kept.
    if ((flags & VAR_TIMEVALUEONLY) && (flags & VAR_DATEVALUEONLY)) flags = 0;
    if (!DateReader(locale).Read(text, flags, value)) {
        m_dt = 0;
        m_status = invalid;
        return win::FALSE;
    }
    m_dt = value;
    m_status = valid;
    return win::TRUE;
}

CString COleDateTime::Format(DWORD flags, LCID locale) const {
    win::SYSTEMTIME st;
    if (!GetAsSystemTime(st)) return CString();
    Fields f;
    Split(m_dt, f);
    // Day zero hides the date and midnight hides the time, except that day zero at midnight shows
    // the time. 2.0 prints a date, 0.5 a time and 2.5 both.
    bool showDate = f.days != 0, showTime = f.seconds != 0 || f.days == 0;
    const DWORD keep = flags & (VAR_DATEVALUEONLY | VAR_TIMEVALUEONLY);
    if (keep == VAR_DATEVALUEONLY) showDate = true, showTime = false;
    if (keep == VAR_TIMEVALUEONLY) showDate = false, showTime = true;

    const DWORD userOverride = flags & win::LOCALE_NOUSEROVERRIDE;
    std::string text;
    char buf[256];
    if (showDate && win::GetDateFormat(locale, win::DATE_SHORTDATE | userOverride, &st, nullptr, buf, sizeof buf) > 0)
        text = buf;
    if (showTime && win::GetTimeFormat(locale, userOverride, &st, nullptr, buf, sizeof buf) > 0) {
        if (!text.empty()) text += ' ';
        text += buf;
    }
    return CString(text.c_str());
}

CString COleDateTime::Format(const char* format) const {
    Fields f;
    if (!format || m_status != valid || !Split(m_dt, f)) return CString();
    std::string text;
    FormatFields(f, format, text);
    return CString(text.c_str());
}

// ---------------------------------------------------------------------------
// COleDateTimeSpan

namespace {

// The span in whole seconds, within a range that cannot overflow.
bool SpanSeconds(const COleDateTimeSpan& span, int64_t& total) {
    // Written with a negation so that NaN is refused too. 1e9 days are 8.64e13 seconds, which fits
    // easily in 64 bits.
    if (span.m_status != COleDateTimeSpan::valid || !(std::fabs(span.m_span) < 1e9)) return false;
    // Rounding removes the small errors of sums such as hours / 24.0, which could otherwise show
    // 59 seconds for a full minute.
    total = std::llround(span.m_span * 86400.0);
    return true;
}

}  // namespace

COleDateTimeSpan::COleDateTimeSpan() : m_span(0), m_status(valid) {}

COleDateTimeSpan::COleDateTimeSpan(double days) : m_span(days), m_status(valid) {}

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds) : COleDateTimeSpan() {
    SetDateTimeSpan(days, hours, minutes, seconds);
}

void COleDateTimeSpan::SetDateTimeSpan(long days, int hours, int minutes, int seconds) {
    // The parts have no limits and may be negative: 0 days and 36 hours give 1.5.
    m_span = static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = valid;
}

long COleDateTimeSpan::GetDays() const {
    int64_t total = 0;
    // Division cuts towards zero, so the parts share the sign of the span: -1.5 days is -129600
    // seconds, read as -1 day and -12 hours. A span that is not valid, or too large, reads as 0.
    return SpanSeconds(*this, total) ? static_cast<long>(total / kSecondsPerDay) : 0;
}

long COleDateTimeSpan::GetHours() const {
    int64_t total = 0;
    return SpanSeconds(*this, total) ? static_cast<long>(total % kSecondsPerDay / 3600) : 0;
}

long COleDateTimeSpan::GetMinutes() const {
    int64_t total = 0;
    return SpanSeconds(*this, total) ? static_cast<long>(total % 3600 / 60) : 0;
}

long COleDateTimeSpan::GetSeconds() const {
    int64_t total = 0;
    return SpanSeconds(*this, total) ? static_cast<long>(total % 60) : 0;
}

bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const {
    return m_status == other.m_status && m_span == other.m_span;
}

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
    COleDateTimeSpan result(m_span + other.m_span);
    // The constructor marks the result valid, so the status of the operands is put in afterwards.
    result.m_status = static_cast<DateTimeSpanStatus>(Combined(m_status, other.m_status));
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const { return *this + (-other); }

COleDateTimeSpan COleDateTimeSpan::operator-() const {
    COleDateTimeSpan result(-m_span);
    // Carried over because subtracting a span is built on this negation and must not lose an
    // invalid status.
    result.m_status = m_status;
    return result;
}

COleDateTimeSpan& COleDateTimeSpan::operator+=(const COleDateTimeSpan& other) { return *this = *this + other; }

COleDateTimeSpan& COleDateTimeSpan::operator-=(const COleDateTimeSpan& other) { return *this = *this - other; }

CString COleDateTimeSpan::Format(const char* format) const {
    int64_t total = 0;
    if (!format || !SpanSeconds(*this, total)) return CString();
    std::string text;
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || !p[1]) {
            text += *p;
            continue;
        }
        switch (*++p) {
        case 'D': AppendNumber(text, static_cast<long>(total / kSecondsPerDay), 0); break;
        case 'H': AppendNumber(text, static_cast<long>(total % kSecondsPerDay / 3600), 2); break;
        case 'M': AppendNumber(text, static_cast<long>(total % 3600 / 60), 2); break;
        case 'S': AppendNumber(text, static_cast<long>(total % 60), 2); break;
        case '%': text += '%'; break;
        default:
            text += '%';
            text += *p;
            break;
        }
    }
    return CString(text.c_str());
}
