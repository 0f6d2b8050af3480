// Reading and writing events and to-dos (entries.h).
#include "entries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dates.h"
#include "values.h"
#include "vcard.h"
#include "zones.h"

namespace organiser::detail {

const char* KindName(uint32_t appType) { return appType == kSchedule ? "VEVENT" : "VTODO"; }

namespace {

std::string CalText(const doc::Line& l) { return vcard::Text(l.value); }

// Sets a date or date-and-time property in the form it had (a zone kept,
// UTC kept): a date when the reading has no time.
void PutWhen(doc::Document& d, size_t component, long line, const char* name, When form, const Parts& local) {
    // A bare date names no zone, so a time added to it can only be written as floating.
    if (local.hasTime && form.form == When::kDate) form.form = When::kFloating;
    const std::string value = WhenText(d, form, local);
    size_t at;
    if (line >= 0) {
        at = static_cast<size_t>(line);
    } else {
        at = d.Add(component, "", name, {}, "");
    }
    // Taken only after Add, which inserts into lines and would leave an earlier reference
    // dangling.
    doc::Line& l = d.lines[at];
    std::vector<doc::Param> params;
    // VALUE is always dropped and set anew below for a date alone, and TZID goes when no zoned
    // time is left; other parameters keep their order. A DTSTART with a TZID that becomes all-day
    // ends up with VALUE=DATE and no TZID.
    for (const doc::Param& p : l.params)
        if (p.name != "VALUE" && !(p.name == "TZID" && (!local.hasTime || form.form != When::kZoned))) params.push_back(p);
    // A new property in a zone names it, as the one it follows does.
    if (line < 0 && local.hasTime && form.form == When::kZoned) params.push_back({"TZID", {form.tzid}, false, {}});
    if (!local.hasTime) params.push_back({"VALUE", {"DATE"}, false, {}});
    l.params = params;
    l.value = value;
    l.edited = true;
}

// An iCalendar duration in seconds; false when it is not one.
bool ParseDuration(std::string_view v, int64_t* seconds, bool* days) {
    bool negative = false;
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    if (i >= v.size() || v[i++] != 'P') return false;
    int64_t total = 0, number = 0;
    bool time = false, any = false;
    *days = true;
    // "-P1DT2H" gives 86400 + 7200 = 93600, returned as -93600 with days false. days stays true
    // only while weeks and days are the only units.
    for (; i < v.size(); ++i) {
        const char c = v[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            number = number * 10 + (c - '0');
            continue;
        }
        switch (c) {
        // T is no unit: it skips the lines that set any, so "PT" alone is refused. Before T an M
        // is refused as well, since iCalendar durations have no months.
        case 'T': time = true; continue;
        case 'W': total += number * 7 * 86400; break;
        case 'D': total += number * 86400; break;
        case 'H': total += number * 3600; *days = false; break;
        case 'M': if (!time) return false; total += number * 60; *days = false; break;
        case 'S': total += number; *days = false; break;
        default: return false;
        }
        number = 0;
        any = true;
    }
    if (!any) return false;
    *seconds = negative ? -total : total;
    return true;
}

std::string DurationText(int64_t seconds) {
    std::string out = seconds < 0 ? "-P" : "P";
    seconds = std::llabs(seconds);
    // 93600 gives one day and 26 % 24 = 2 hours, so "P1DT2H". Zero gives "PT0S", as a duration
    // needs at least one unit. Weeks that were read come back as days.
    const int64_t days = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
    if (days) out += std::to_string(days) + "D";
    if (h || m || s || !days) {
        out += "T";
        if (h) out += std::to_string(h) + "H";
        if (m) out += std::to_string(m) + "M";
        if (s || (!h && !m)) out += std::to_string(s) + "S";
    }
    return out;
}

void SetDayAndTime(const Parts& local, double* date, double* time) {
    *date = OleDay(local.y, local.m, local.d);
    // To-dos hold days only and pass null. For an event, QS_NO_DATE as the time marks an all-day
    // reading, and LocalDayTime takes it back that way.
    if (time) *time = local.hasTime ? OleTime(local.h, local.mi, local.s) : QS_NO_DATE;
}

// The entry's dates and times, each with its property's line. When one is
// in a zone nobody knows, all are read and written as they are written
// (zones.h); its zones are noted.
struct Times {
    std::map<std::string, When> when;
    std::vector<std::string> unknown;
};
Times TimesOf(const doc::Document& d, const std::map<std::string, size_t>& lines) {
    Times t;
    for (const char* name : {"DTSTART", "DTEND", "DUE", "COMPLETED"}) {
        auto it = lines.find(name);
        When w;
        // A property that is there but does not read is left out, so ReadEntry can tell a missing
        // DTSTART from a bad one.
        if (it == lines.end() || !ParseWhen(d.lines[it->second], &w)) continue;
        if (!ZoneKnown(d, w) && std::find(t.unknown.begin(), t.unknown.end(), w.tzid) == t.unknown.end())
            t.unknown.push_back(w.tzid);
        t.when.emplace(name, w);
    }
    // One unknown zone switches every time of the entry; otherwise start and end would be read on
    // different clocks and the length between them would be wrong.
    if (!t.unknown.empty())
        for (auto& [name, w] : t.when) w.asWritten = true;
    return t;
}

}  // namespace

// Reads an event or to-do; false with the reason it cannot cross.
bool ReadEntry(uint32_t appType, const doc::Document& d, size_t component, Entry* e, std::vector<std::string>* lost,
               std::string* problem) {
    e->component = component;
    e->values = EmptyValues(appType);
    e->left = d.Unreadable(component);
    Values& v = e->values;
    // emplace keeps the first line when a name repeats, so later ones are neither read nor
    // written.
    for (size_t i : d.Properties(component)) e->line.emplace(d.lines[i].name, i);
    auto has = [&](const char* name) { return e->line.count(name) != 0; };
    auto line = [&](const char* name) -> const doc::Line& { return d.lines[e->line.at(name)]; };
    for (const auto& [field, name] : {std::pair{"Summary", "SUMMARY"}, std::pair{"Description", "DESCRIPTION"},
                                      std::pair{"Location", "LOCATION"}}) {
        if (appType == kToDo && std::strcmp(field, "Location") == 0) continue;
        if (!has(name)) continue;
        // The file's own text is kept beside the converted one, so that WriteEntry can compare the
        // two when the field has changed.
        e->utf8[field] = CalText(line(name));
        v[field].text = In(e->utf8[field], lost);
    }
    if (has("CLASS")) {
        const std::string c = Upper(CalText(line("CLASS")));
        // CONFIDENTIAL also counts as private. WriteEntry touches CLASS only when Private changes,
        // so the word survives until then.
        v["Private"].number = c == "PRIVATE" || c == "CONFIDENTIAL" ? 1 : 0;
    }
    const Times times = TimesOf(d, e->line);
    e->unknownZones = times.unknown;
    auto when = [&](const char* name, When* w) {
        auto it = times.when.find(name);
        if (it == times.when.end()) return false;
        *w = it->second;
        return true;
    };
    When start;
    const bool hasStart = when("DTSTART", &start);
    if (appType == kSchedule) {
        if (!has("DTSTART")) {
            *problem = "the event has no start (DTSTART)";
            return false;
        }
        if (!hasStart) {
            *problem = "the event's start (DTSTART) is not a date";
            return false;
        }
        const Parts s = LocalOfWhen(d, start);
        SetDayAndTime(s, &v["StartDate"].date, &v["StartTime"].date);
        When end;
        int64_t length = 0;
        bool days = false;
        if (when("DTEND", &end)) {
            Parts local = LocalOfWhen(d, end);
            if (!local.hasTime) {  // the end of an all-day event is the day after it
                // DTEND is exclusive: a start on 5 May with DTEND 6 May ends on 5 May. DTEND on 5
                // May would give 4 May, so the end is held at the start. Clearing hasTime keeps
                // the end time at QS_NO_DATE.
                local = FromSeconds(std::max(Seconds(local) - 86400, Seconds(s)));
                local.hasTime = false;
            }
            SetDayAndTime(local, &v["EndDate"].date, &v["EndTime"].date);
        } else if (has("DURATION") && ParseDuration(CalText(line("DURATION")), &length, &days)) {
            Parts local;
            if (!s.hasTime) {
                // A day is taken off here too: P3D from 5 May ends on 7 May, and anything up to
                // P1D ends on the start day.
                local = FromSeconds(Seconds(s) + std::max<int64_t>(length - 86400, 0));
                local.hasTime = false;
            } else if (start.form == When::kDate || start.form == When::kFloating || start.asWritten) {
                // With no known zone the length is added to the clock reading itself.
                local = FromSeconds(Seconds(s) + length);
            } else {
                // Goes through the moment, so a clock change in between counts: eight hours from
                // 23:00, in a night when clocks go forward an hour, end at 08:00, not 07:00.
                local = LocalOf(MomentOfLocal(s) + length);
            }
            SetDayAndTime(local, &v["EndDate"].date, &v["EndTime"].date);
        }
        return true;
    }
    // Only the day crosses for a to-do; PutDay takes the time of day from the property again when
    // it writes.
    if (hasStart) SetDayAndTime(LocalOfWhen(d, start), &v["StartDate"].date, nullptr);
    When w;
    if (when("DUE", &w)) SetDayAndTime(LocalOfWhen(d, w), &v["DueDate"].date, nullptr);
    if (when("COMPLETED", &w))
        SetDayAndTime(LocalOfWhen(d, w), &v["CompletedDate"].date, nullptr);
    const std::string status = has("STATUS") ? Upper(CalText(line("STATUS"))) : std::string();
    // STATUS decides when it has a value: IN-PROCESS beside a COMPLETED date is not completed.
    // Only without it do COMPLETED or 100 percent count.
    v["Completed"].number = status == "COMPLETED" || (status.empty() && (has("COMPLETED") ||
                                                                          (has("PERCENT-COMPLETE") && CalText(line("PERCENT-COMPLETE")) == "100")))
                                ? 1
                                : 0;
    // Text that is no number reads as 0, which WriteEntry takes as no priority.
    if (has("PRIORITY")) v["Priority"].number = std::atoi(CalText(line("PRIORITY")).c_str());
    return true;
}

namespace {

long LineOf(const Entry& e, const char* name) {
    auto it = e.line.find(name);
    return it == e.line.end() ? -1 : static_cast<long>(it->second);
}

void PutCal(doc::Document& d, Entry& e, const char* name, const std::string& value) {
    const long at = LineOf(e, name);
    if (at >= 0) {
        // An empty value removes the line. Its name is forgotten as well, so a later LineOf gives
        // -1 instead of pointing at the removed line.
        if (value.empty()) {
            d.lines[static_cast<size_t>(at)].removed = true;
            e.line.erase(name);
            return;
        }
        d.lines[static_cast<size_t>(at)].value = value;
        d.lines[static_cast<size_t>(at)].edited = true;
        return;
    }
    if (value.empty()) return;
    // Add inserts at the component's END, after every line e.line points to, so the indexes
    // already in the map stay right. The value goes in as given; free text must be escaped
    // beforehand.
    e.line[name] = d.Add(e.component, "", name, {}, value);
}

Parts LocalDayTime(double date, double time) {
    Parts p = PartsOf(date);
    p.h = p.mi = p.s = 0;
    p.hasTime = time != QS_NO_DATE;
    if (p.hasTime) {
        // Only the fraction of the day counts: 0.75 gives 64800 seconds, 18:00:00. Rounding
        // matters, since a double just below a whole second would otherwise lose that second.
        const long seconds = std::lround(std::fmod(time, 1.0) * 86400.0);
        p.h = static_cast<int>(seconds / 3600);
        p.mi = static_cast<int>(seconds / 60 % 60);
        p.s = static_cast<int>(seconds % 60);
    }
    return p;
}

// A to-do's date into a property: the date the device holds at the time of
// day the property had.
void PutDay(doc::Document& d, Entry& e, const char* name, double date, bool utc, bool asWritten) {
    const long at = LineOf(e, name);
    if (date == QS_NO_DATE) {
        PutCal(d, e, name, "");
        return;
    }
    When form;
    // The form for a property that is not there yet: a plain date, or UTC for COMPLETED, which
    // iCalendar wants in UTC. An existing line that reads replaces it.
    form.form = utc ? When::kUtc : When::kDate;
    Parts local = LocalDayTime(date, QS_NO_DATE);
    if (at >= 0 && ParseWhen(d.lines[static_cast<size_t>(at)], &form) && form.form != When::kDate) {
        form.asWritten = asWritten;
        // The old time of day is read on the same clock it will be written on: a DUE of 5 May
        // 17:00 moved to 8 May becomes 8 May 17:00.
        const Parts old = LocalOfWhen(d, form);
        local.h = old.h, local.mi = old.mi, local.s = old.s;
        local.hasTime = true;
    } else if (utc) {
        local.hasTime = true;
    }
    PutWhen(d, e.component, at, name, form, local);
}

}  // namespace

void WriteEntry(uint32_t appType, doc::Document& d, Entry& e, const Values& want) {
    const Values& now = e.values;
    // Times are written as they were read.
    const bool asWritten = !TimesOf(d, e.line).unknown.empty();
    for (const auto& [field, name] : {std::pair{"Summary", "SUMMARY"}, std::pair{"Description", "DESCRIPTION"},
                                      std::pair{"Location", "LOCATION"}}) {
        if (appType == kToDo && std::strcmp(field, "Location") == 0) continue;
        if (!Differs(now, want, {field})) continue;
        std::string text = Out(TextOf(want, field));
        // When the file already held this field, TextToWrite settles the text. If it refuses, the
        // line is left alone and the field is listed in unclear.
        if (auto it = e.utf8.find(field); it != e.utf8.end() && !TextToWrite(it->second, TextOf(want, field), &text)) {
            e.unclear.push_back(field);
            continue;
        }
        PutCal(d, e, name, vcard::Escape(text));
    }
    if (Differs(now, want, {"Private"})) {
        const bool on = NumberOf(want, "Private") != 0;
        // An entry without CLASS is already read as not private, so PUBLIC is written only over an
        // existing line.
        if (on || LineOf(e, "CLASS") >= 0) PutCal(d, e, "CLASS", on ? "PRIVATE" : "PUBLIC");
    }
    if (appType == kSchedule) {
        When start;
        const long startLine = LineOf(e, "DTSTART");
        if (startLine < 0 || !ParseWhen(d.lines[static_cast<size_t>(startLine)], &start)) start.form = When::kFloating;
        start.asWritten = asWritten;
        // Worked out even if the start did not change, because the end and the duration below are
        // reckoned from it.
        const Parts newStart = LocalDayTime(DateOf(want, "StartDate"), DateOf(want, "StartTime"));
        const bool startChanged = Differs(now, want, {"StartDate", "StartTime"});
        const bool endChanged = Differs(now, want, {"EndDate", "EndTime"});
        if (startChanged && DateOf(want, "StartDate") != QS_NO_DATE)
            PutWhen(d, e.component, startLine, "DTSTART", start, newStart);
        const double endDate = DateOf(want, "EndDate");
        const long durationLine = LineOf(e, "DURATION");
        // DTEND stands by itself, but a DURATION hangs on the start. Moving the start from 10:00
        // to 10:30 with the end kept at 11:00 must turn PT1H into PT30M.
        if (!endChanged && !(startChanged && durationLine >= 0)) return;
        Parts newEnd;
        if (endDate != QS_NO_DATE) {
            newEnd = LocalDayTime(endDate, DateOf(want, "EndTime"));
            // An end day without a time is the last day included, so both cases go a day on: 5 May
            // becomes 6 May 00:00 beside a timed start, and the date 6 May for an all-day event.
            // This undoes the day ReadEntry takes off.
            if (!newEnd.hasTime && newStart.hasTime) {
                newEnd = FromSeconds(Seconds(newEnd) + 86400);  // the next midnight
            } else if (!newEnd.hasTime) {
                newEnd = FromSeconds(Seconds(newEnd) + 86400), newEnd.hasTime = false;  // the end is exclusive
            }
        }
        if (durationLine >= 0) {
            if (endDate == QS_NO_DATE) {
                PutCal(d, e, "DURATION", "");
                return;
            }
            int64_t length = Seconds(newEnd) - Seconds(newStart);
            // Mirrors ReadEntry: a start in UTC or a known zone is measured between moments, so a
            // clock change counts, and any other by the clock readings.
            if (newStart.hasTime && start.form != When::kFloating && start.form != When::kDate && !asWritten)
                length = MomentOfLocal(newEnd) - MomentOfLocal(newStart);
            PutCal(d, e, "DURATION", DurationText(length));
            return;
        }
        const long endLine = LineOf(e, "DTEND");
        if (endDate == QS_NO_DATE) {
            PutCal(d, e, "DTEND", "");
            return;
        }
        // A new DTEND takes the start's form and zone. An existing one is parsed over it and keeps
        // its own, so asWritten is set again afterwards.
        When endForm = start;
        if (endLine >= 0 && ParseWhen(d.lines[static_cast<size_t>(endLine)], &endForm)) endForm.asWritten = asWritten;
        PutWhen(d, e.component, endLine, "DTEND", endForm, newEnd);
        return;
    }
    if (Differs(now, want, {"StartDate"})) PutDay(d, e, "DTSTART", DateOf(want, "StartDate"), false, asWritten);
    if (Differs(now, want, {"DueDate"})) PutDay(d, e, "DUE", DateOf(want, "DueDate"), false, asWritten);
    if (Differs(now, want, {"CompletedDate"}))
        PutDay(d, e, "COMPLETED", DateOf(want, "CompletedDate"), true, asWritten);
    if (Differs(now, want, {"Completed"})) {
        const bool done = NumberOf(want, "Completed") != 0;
        // ReadEntry takes a COMPLETED line without STATUS as done, so clearing the mark needs
        // NEEDS-ACTION to overrule it. With neither line there, nothing is added.
        if (done || LineOf(e, "STATUS") >= 0 || LineOf(e, "COMPLETED") >= 0)
            PutCal(d, e, "STATUS", done ? "COMPLETED" : "NEEDS-ACTION");
    }
    if (Differs(now, want, {"Priority"})) {
        const int32_t p = NumberOf(want, "Priority");
        // Zero stands for no priority and removes the line, as PutCal does with an empty value.
        PutCal(d, e, "PRIORITY", p ? std::to_string(p) : std::string());
    }
}

}  // namespace organiser::detail
