// Calendar properties' dates and times, and the zones they are in (zones.h).
#include "zones.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <unicode/ucal.h>
#include <unicode/uversion.h>

#include "plat/clock.h"
#include "values.h"
#include "vcard.h"

namespace organiser::detail {

// Reads by position: the year, month and day come first, then an optional time from character 8
// on. form and wall are set just before success, but tzid is already stored by then, so a failed
// call can leave w with a new tzid beside its old wall.
bool ParseWhen(const doc::Line& l, When* w) {
    std::string v = l.value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    // Checks the bounds and that the characters are digits before std::stoi runs, so a short or
    // malformed value gives false instead of an exception.
    auto digits = [&](size_t at, size_t n, int* out) {
        if (at + n > v.size()) return false;
        for (size_t i = at; i < at + n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
        *out = std::stoi(v.substr(at, n));
        return true;
    };
    Parts p;
    if (!digits(0, 4, &p.y) || !digits(4, 2, &p.m) || !digits(6, 2, &p.d)) return false;
    if (p.m < 1 || p.m > 12 || p.d < 1 || p.d > 31) return false;
    w->tzid = l.ParamValue("TZID");
    // The length alone decides between a date and a time: eight characters are a date, whatever
    // the line's parameters say.
    if (v.size() == 8) {
        w->form = When::kDate;
        w->wall = p;
        return true;
    }
    // The length test has to come first, because v[8] is read right after it.
    if (v.size() < 15 || v[8] != 'T' || !digits(9, 2, &p.h) || !digits(11, 2, &p.mi) || !digits(13, 2, &p.s))
        return false;
    if (p.h > 23 || p.mi > 59 || p.s > 60) return false;
    // A leap second such as 23:59:60 becomes 23:59:59, which keeps it in its own minute and day.
    p.s = std::min(p.s, 59);
    p.hasTime = true;
    w->wall = p;
    // A trailing Z outranks a TZID, so a value with both is UTC although tzid is filled in.
    w->form = v.size() > 15 && (v[15] == 'Z' || v[15] == 'z') ? When::kUtc : w->tzid.empty() ? When::kFloating : When::kZoned;
    return true;
}

namespace {

// An offset "+hhmm" or "-hhmmss" in seconds east of UTC.
bool ParseOffset(std::string_view v, int32_t* out) {
    // Five characters are the least, a sign and hhmm, so the fixed substrings below are in range.
    // "-0530" gives 5 * 3600 + 30 * 60 = 19800, negated to -19800.
    if (v.size() < 5 || (v[0] != '+' && v[0] != '-')) return false;
    for (size_t i = 1; i < v.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    int32_t s = std::stoi(std::string(v.substr(1, 2))) * 3600 + std::stoi(std::string(v.substr(3, 2))) * 60;
    if (v.size() >= 7) s += std::stoi(std::string(v.substr(5, 2)));
    *out = v[0] == '-' ? -s : s;
    return true;
}

// A file's own zone (VTIMEZONE): its standard and daylight observances,
// each from its DTSTART, again every year by a yearly rule of the common
// form (BYMONTH with BYDAY such as 2SU or -1SU, or BYMONTHDAY).
class FileZone {
public:
    // Takes the direct children of the VTIMEZONE by their parent index and does not look at their
    // names: standard and daylight time differ here just by their offsets.
    bool Load(const doc::Document& d, size_t zone) {
        for (size_t c = 0; c < d.components.size(); ++c) {
            if (d.components[c].parent != static_cast<int>(zone)) continue;
            Observance o;
            bool start = false, from = false, to = false;
            for (size_t i : d.Properties(c)) {
                const doc::Line& l = d.lines[i];
                When w;
                if (l.name == "DTSTART" && ParseWhen(l, &w)) o.start = w.wall, start = true;
                if (l.name == "TZOFFSETFROM") from = ParseOffset(l.value, &o.from);
                if (l.name == "TZOFFSETTO") to = ParseOffset(l.value, &o.to);
                if (l.name == "RRULE") Rule(Upper(l.value), &o);
            }
            // An observance missing its start or either offset is dropped. Load() then fails if
            // none is left, and ToUtc() and OffsetAt() rely on that, as they call front() on the
            // list.
            if (start && from && to) observances_.push_back(o);
        }
        return !observances_.empty();
    }
    // The offset depends on the moment and the moment on the offset, so it is found in two passes.
    // With -0500 as the first observance's offset and daylight time at -0400, 08:00 on 2 July is
    // first taken as 13:00 UTC; the offset there is -0400, which gives 12:00 UTC, and the offset
    // looked up again at that moment confirms it.
    int64_t ToUtc(const Parts& wall) const {
        const int64_t local = Seconds(wall);
        int32_t offset = OffsetAt(local - observances_.front().to);
        offset = OffsetAt(local - offset);
        return local - offset;
    }
    Parts ToWall(int64_t utc) const { return FromSeconds(utc + OffsetAt(utc)); }

private:
    // Offsets are seconds east of UTC. The last line's fields count when yearly is set: weekday
    // runs from 0 for Sunday with -1 for none, a negative week counts from the month's end, and
    // monthDay 0 means none.
    struct Observance {
        Parts start;
        int32_t from = 0, to = 0;
        bool yearly = false;
        int month = 0, week = 0, weekday = -1, monthDay = 0;
    };
    // Expects the rule in upper case, as Load() passes it, since the keys are searched for as
    // plain text.
    static void Rule(const std::string& rule, Observance* o) {
        if (rule.find("FREQ=YEARLY") == std::string::npos) return;
        auto part = [&](const char* key) {
            const size_t at = rule.find(key);
            if (at == std::string::npos) return std::string();
            const size_t from = at + std::strlen(key), end = rule.find(';', from);
            return rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
        };
        // The "=" belongs to each key: without it BYMONTH would also be found in BYMONTHDAY.
        const std::string month = part("BYMONTH="), day = part("BYDAY="), monthDay = part("BYMONTHDAY=");
        o->month = month.empty() ? o->start.m : std::atoi(month.c_str());
        if (!monthDay.empty()) o->monthDay = std::atoi(monthDay.c_str());
        // The last two letters are the weekday and what precedes them is the week: "-1SU" gives
        // weekday 0 and week -1, a bare "SU" week 1.
        if (day.size() >= 2) {
            static const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
            for (int k = 0; k < 7; ++k)
                if (day.substr(day.size() - 2) == kDays[k]) o->weekday = k;
            o->week = day.size() > 2 ? std::atoi(day.substr(0, day.size() - 2).c_str()) : 1;
        }
        o->yearly = o->weekday >= 0 || o->monthDay != 0;
    }
    // When the observance begins in a year, in UTC; false when it does not.
    static bool Onset(const Observance& o, int year, int64_t* utc) {
        Parts p = o.start;
        if (o.yearly) {
            p.y = year;
            p.m = o.month;
            if (o.monthDay) {
                p.d = o.monthDay;
            } else {
                const int64_t first = DaysFromCivil(year, static_cast<unsigned>(o.month), 1);
                const int64_t next = o.month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, static_cast<unsigned>(o.month + 1), 1);
                // Day 0 gives 11 % 7 = 4, a Thursday, as 1 January 1970 was. Adding 11 also keeps
                // the result from going negative for days before it, where days % 7 can be as low
                // as -6.
                const auto weekday = [](int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); };
                int64_t day;
                if (o.week > 0) {
                    // For 2SU in March 2024 the 1st is a Friday (5): (0 - 5 + 7) % 7 = 2 days lead
                    // to Sunday the 3rd, and one more week to the 10th.
                    day = first + (o.weekday - weekday(first) + 7) % 7 + 7 * (o.week - 1);
                } else {
                    // Counts back from the month's last day. For -1SU in October 2024 the 31st is
                    // a Thursday (4), so four days back is the 27th; week -2 would go seven days
                    // further.
                    day = next - 1 - (weekday(next - 1) - o.weekday + 7) % 7 + 7 * (o.week + 1);
                }
                int y, m, dd;
                CivilFromDays(day, &y, &m, &dd);
                p.d = dd;
            }
        } else if (year != o.start.y) {
            return false;
        }
        *utc = Seconds(p) - o.from;
        // A yearly rule has no onset before its own DTSTART. Both sides use the offset in force
        // before the change, because that is the clock an onset's wall time is given in.
        return *utc >= Seconds(o.start) - o.from;
    }
    // Takes the offset of the latest onset at or before the moment. The year before is searched
    // too: in January the onset in force is usually last autumn's.
    int32_t OffsetAt(int64_t utc) const {
        const int year = FromSeconds(utc).y;
        int64_t best = INT64_MIN;
        int32_t offset = observances_.front().from;
        for (const Observance& o : observances_)
            for (int y = year - 1; y <= year; ++y) {
                int64_t onset = 0;
                if (Onset(o, y, &onset) && onset <= utc && onset > best) {
                    best = onset;
                    offset = o.to;
                }
            }
        if (best == INT64_MIN) {
            // Before every onset kept: the last observance's own, the
            // earliest start's offset before it.
            for (const Observance& o : observances_)
                if (!o.yearly && Seconds(o.start) - o.from > utc) offset = o.from;
        }
        return offset;
    }
    std::vector<Observance> observances_;
};

// The zone database's name of the zone a Windows zone id stands for (its
// zone for the world as a whole); empty when it is none.
std::string WindowsZone(const std::string& id) {
    if (id.empty() || id.size() > 128) return {};
    std::u16string windows;
    for (unsigned char c : id) {
        if (c >= 0x80) return {};  // the ids are ASCII
        windows.push_back(c);
    }
    UChar zone[128];
    UErrorCode status = U_ZERO_ERROR;
    // The null region asks ICU for the id's default zone. The result is the name's length, and 0
    // without an error when the id is unknown, hence the test of n beside the status.
    const int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(windows.data()),
                                                     static_cast<int32_t>(windows.size()), nullptr, zone,
                                                     static_cast<int32_t>(std::size(zone)), &status);
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(std::size(zone))) return {};
    std::string name;
    for (int32_t i = 0; i < n; ++i) name.push_back(static_cast<char>(zone[i]));
    return name;
}

// A time zone that a TZID names: the zone database's zone of that name,
// else the file's own VTIMEZONE of that TZID, else the zone of a Windows
// zone id.
class Zone {
public:
    // The sources are tried in order and the first that loads wins, so at most one of file_ and
    // database_ is set. A leading '/' is dropped for the database lookup, while a VTIMEZONE has to
    // match the TZID as it was given. A matching VTIMEZONE that does not load lets the search go
    // on.
    Zone(const doc::Document& d, const std::string& tzid) {
        std::string name = tzid;
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        database_ = plat::TimeZone::Load(name);
        for (size_t c = 0; c < d.components.size() && !database_ && !file_; ++c) {
            if (d.components[c].name != "VTIMEZONE") continue;
            bool match = false;
            for (size_t i : d.Properties(c))
                if (d.lines[i].name == "TZID" && vcard::Text(d.lines[i].value) == tzid) match = true;
            if (!match) continue;
            auto zone = std::make_unique<FileZone>();
            if (zone->Load(d, c)) file_ = std::move(zone);
        }
        if (!database_ && !file_)
            if (const std::string windows = WindowsZone(tzid); !windows.empty())
                database_ = plat::TimeZone::Load(windows);
    }
    bool Known() const { return file_ || database_; }
    // Call this and ToWall() only when Known() is true; otherwise both pointers are null.
    int64_t ToUtc(const Parts& wall) const { return file_ ? file_->ToUtc(wall) : database_->ToUtc(Seconds(wall)); }
    Parts ToWall(int64_t utc) const {
        return file_ ? file_->ToWall(utc) : FromSeconds(utc + database_->At(utc).offset);
    }

private:
    std::unique_ptr<FileZone> file_;
    std::shared_ptr<const plat::TimeZone> database_;
};

}  // namespace

bool ZoneKnown(const doc::Document& d, const When& w) { return w.form != When::kZoned || Zone(d, w.tzid).Known(); }

// Reports ICU's version, because WindowsZone() takes its table from ICU.
std::string ZoneTablesVersion() {
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
}

// A zoned time goes through UTC to the machine's zone. WhenText() is the way back, and both leave
// the digits alone for an unknown zone or asWritten, so an unchanged time keeps its text.
Parts LocalOfWhen(const doc::Document& d, const When& w) {
    if (w.form == When::kDate || w.form == When::kFloating || w.asWritten) return w.wall;
    if (w.form == When::kUtc) return LocalOf(Seconds(w.wall));
    const Zone zone(d, w.tzid);
    return zone.Known() ? LocalOf(zone.ToUtc(w.wall)) : w.wall;
}

// The value text of a local reading in a property's form.
std::string WhenText(const doc::Document& d, const When& form, const Parts& local) {
    char b[32];
    // The local reading decides this, not the form: without a time, a bare date is written even
    // for a form that had one.
    if (!local.hasTime) {
        std::snprintf(b, sizeof b, "%04d%02d%02d", local.y, local.m, local.d);
        return b;
    }
    Parts p = local;
    // Taken before asWritten is looked at, so a UTC time written as it was read keeps its Z while
    // its digits are not converted.
    const bool utc = form.form == When::kUtc;
    if (form.asWritten) {
        // As it was read.
    } else if (utc) {
        p = FromSeconds(MomentOfLocal(local));
    } else if (form.form == When::kZoned) {
        const Zone zone(d, form.tzid);
        if (zone.Known()) p = zone.ToWall(MomentOfLocal(local));
    }
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02d%s", p.y, p.m, p.d, p.h, p.mi, p.s, utc ? "Z" : "");
    return b;
}

}  // namespace organiser::detail
