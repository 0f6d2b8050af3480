// Time zones from the tz database (TZif files) and from POSIX TZ rules.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "civil.h"
#include "plat/clock.h"

namespace plat {

namespace {

// One date of a POSIX rule: Jn (1..365, February 29 never counted),
// n (0..365) or Mm.w.d, with a local time of day.
struct RuleDate {
    enum Kind { kJulian1, kJulian0, kMonthWeekDay } kind = kMonthWeekDay;
    int day = 0;  // Jn and n
    int month = 0, week = 0, weekday = 0;
    // 7200 is 02:00, which Date() also sets when a rule names no time. The value may be negative
    // or exceed a day, since Date() takes up to 167 hours either way.
    int32_t time = 7200;
};

// Offsets have the opposite sign of the rule text: "EST5EDT" becomes stdOffset -18000 and
// dstOffset -14400.
struct PosixRule {
    std::string stdName, dstName;
    int32_t stdOffset = 0;  // seconds east of UTC
    int32_t dstOffset = 0;
    bool hasDst = false;
    RuleDate start, end;
};

// The day (days since 1970-01-01) a rule date falls on in a year.
int64_t RuleDay(const RuleDate& r, int64_t year) {
    const int64_t jan1 = civil::DaysFromCivil(year, 1, 1);
    switch (r.kind) {
    case RuleDate::kJulian1:
        // J60 must be March 1 in leap years too. January 1 plus 59 days is February 29 there, so
        // days from 60 on move one further.
        return jan1 + r.day - 1 + ((civil::IsLeap(year) && r.day >= 60) ? 1 : 0);
    case RuleDate::kJulian0:
        // Counts from zero and includes the leap day: 59 is February 29 in a leap year, March 1
        // otherwise.
        return jan1 + r.day;
    case RuleDate::kMonthWeekDay:
        break;
    }
    return civil::DaysFromCivil(year, r.month, civil::NthWeekdayOfMonth(year, r.month, r.weekday, r.week));
}

// Reads once from left to right, with pos_ as the cursor. A helper that fails may leave the cursor
// moved, so Parse gives up at the first failure. The parser holds a view, so the text must outlive
// it.
class RuleParser {
public:
    explicit RuleParser(std::string_view text) : s_(text) {}

    // "CET-1CEST,M3.5.0,M10.5.0/3" gives offsets 3600 and 7200, a start at 02:00 and an end at
    // 03:00.
    std::optional<PosixRule> Parse() {
        PosixRule rule;
        int32_t west = 0;
        if (!Name(rule.stdName) || !Offset(west, 24)) return std::nullopt;
        // The text counts west of UTC as positive, while this program counts east, hence the sign
        // change here and for dstOffset.
        rule.stdOffset = -west;
        if (AtEnd()) return rule;
        if (!Name(rule.dstName)) return std::nullopt;
        rule.hasDst = true;
        // Daylight time is one hour ahead unless an offset follows its name. A comma at this point
        // means that the dates come next.
        rule.dstOffset = rule.stdOffset + 3600;
        if (!AtEnd() && Peek() != ',') {
            if (!Offset(west, 24)) return std::nullopt;
            rule.dstOffset = -west;
        }
        if (AtEnd()) {
            // No dates: the rule the C library assumes.
            rule.start = {RuleDate::kMonthWeekDay, 0, 3, 2, 0, 7200};
            // The two dates are the second Sunday of March and the first Sunday of November, both
            // at 02:00.
            rule.end = {RuleDate::kMonthWeekDay, 0, 11, 1, 0, 7200};
            return rule;
        }
        // Leftover text fails the whole parse. Load depends on this strictness to tell a rule from
        // a mistyped zone name.
        if (!Eat(',') || !Date(rule.start) || !Eat(',') || !Date(rule.end) || !AtEnd()) return std::nullopt;
        return rule;
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    // The null character at the end is neither letter nor digit, so the loops in Name and Number
    // stop there without a bounds check.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    bool Eat(char c) {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }

    bool Name(std::string& out) {
        if (Eat('<')) {
            const size_t close = s_.find('>', pos_);
            // The bracketed form admits digits and signs: "<+03>-3" yields the name "+03". Both
            // forms need at least three characters, and the brackets are not kept.
            if (close == std::string_view::npos || close - pos_ < 3) return false;
            out = std::string(s_.substr(pos_, close - pos_));
            pos_ = close + 1;
            return true;
        }
        const size_t begin = pos_;
        while (std::isalpha(static_cast<unsigned char>(Peek()))) ++pos_;
        if (pos_ - begin < 3) return false;
        out = std::string(s_.substr(begin, pos_ - begin));
        return true;
    }

    bool Number(int& value, int max) {
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
        value = 0;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + (s_[pos_++] - '0');
            // Checking after each digit keeps the value from overflowing, however many digits
            // follow.
            if (value > max) return false;
        }
        return true;
    }

    // [+-]hh[:mm[:ss]], in seconds.
    bool Offset(int32_t& out, int maxHours) {
        int sign = 1;
        if (Eat('-')) sign = -1;
        else Eat('+');
        int h = 0, m = 0, sec = 0;
        if (!Number(h, maxHours)) return false;
        if (Eat(':') && !Number(m, 59)) return false;
        if (Peek() == ':' && (!Eat(':') || !Number(sec, 59))) return false;
        // The sign covers minutes and seconds too: "-3:30" is -12600, not -9000.
        out = sign * (h * 3600 + m * 60 + sec);
        return true;
    }

    bool Date(RuleDate& d) {
        if (Eat('J')) {
            d.kind = RuleDate::kJulian1;
            if (!Number(d.day, 365) || d.day < 1) return false;
        } else if (Eat('M')) {
            d.kind = RuleDate::kMonthWeekDay;
            if (!Number(d.month, 12) || d.month < 1 || !Eat('.') || !Number(d.week, 5) || d.week < 1 || !Eat('.') ||
                !Number(d.weekday, 6))
                return false;
        } else {
            d.kind = RuleDate::kJulian0;
            if (!Number(d.day, 365)) return false;
        }
        d.time = 7200;
        // Rule times reach past the day itself: "/26" is 02:00 on the next day and "/-1" is 23:00
        // on the day before.
        if (Eat('/') && !Offset(d.time, 167)) return false;
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

struct LocalType {
    int32_t offset;
    bool dst;
    std::string abbreviation;
};

}  // namespace

// At relies on three things: types is not empty, typeIndex is as long as transitions, and its
// values are valid positions in types. ReadTzif, Load and Utc each build data that way.
struct TimeZone::Data {
    std::string name;
    std::vector<int64_t> transitions;  // UTC moments, ascending
    std::vector<uint8_t> typeIndex;    // per transition
    std::vector<LocalType> types;
    std::optional<PosixRule> rule;  // for moments after the last transition
};

namespace {

TimeZone::Info FromRule(const PosixRule& rule, int64_t utc) {
    if (rule.hasDst) {
        const int64_t year = civil::CivilFromDays(civil::FloorDiv(utc + rule.stdOffset, civil::kSecondsPerDay)).year;
        // The start is read on the standard clock and the end on the daylight clock, so each
        // subtracts its own offset. For New York in 2024 the start is March 10, 07:00 UTC and the
        // end November 3, 06:00 UTC.
        const int64_t start = RuleDay(rule.start, year) * civil::kSecondsPerDay + rule.start.time - rule.stdOffset;
        const int64_t end = RuleDay(rule.end, year) * civil::kSecondsPerDay + rule.end.time - rule.dstOffset;
        // South of the equator the start falls later in the year than the end. Daylight time is
        // then what lies outside the span from end to start, so January counts and July does not.
        const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
        if (dst) return {rule.dstOffset, true, rule.dstName};
    }
    return {rule.stdOffset, false, rule.stdName};
}

uint32_t Be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
int64_t Be64(const unsigned char* p) { return static_cast<int64_t>((uint64_t{Be32(p)} << 32) | Be32(p + 4)); }

// Reads a TZif file (RFC 8536). Uses the 64-bit block and the footer rule
// when the file has them.
std::optional<TimeZone::Data> ReadTzif(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > (4u << 20)) return std::nullopt;

    size_t pos = 0;
    struct Counts {
        uint32_t isut, isstd, leap, time, type, chars;
    };
    // Checks the 44-byte header at pos and steps past it. The limits keep the size sums small, and
    // at least one type is required because At reads the first one.
    auto header = [&](Counts& c, char& version) {
        if (bytes.size() < pos + 44 || std::string_view(reinterpret_cast<const char*>(&bytes[pos]), 4) != "TZif")
            return false;
        version = static_cast<char>(bytes[pos + 4]);
        const unsigned char* p = &bytes[pos + 20];
        c = {Be32(p), Be32(p + 4), Be32(p + 8), Be32(p + 12), Be32(p + 16), Be32(p + 20)};
        pos += 44;
        return c.type >= 1 && c.type <= 256 && c.time <= 100000 && c.chars <= 4096 && c.leap <= 10000 &&
               c.isut <= 256 && c.isstd <= 256;
    };
    // With 8-byte times, 2 transitions, 2 types, 8 name characters and nothing else, the block
    // takes 16 + 2 + 12 + 8 = 38 bytes.
    auto blockSize = [](const Counts& c, size_t timeSize) {
        return c.time * timeSize + c.time + c.type * 6u + c.chars + c.leap * (timeSize + 4) + c.isstd + c.isut;
    };

    Counts c{};
    char version = 0;
    if (!header(c, version)) return std::nullopt;
    size_t timeSize = 4;
    // From version 2 on, the 32-bit block is followed by a second header and the same kind of
    // block with 64-bit times. The first block is skipped by its computed size.
    if (version >= '2') {
        pos += blockSize(c, 4);
        if (!header(c, version)) return std::nullopt;
        timeSize = 8;
    }
    // This one check covers the whole block, so the reads below index bytes without further tests.
    if (bytes.size() < pos + blockSize(c, timeSize)) return std::nullopt;

    TimeZone::Data zone;
    // Four-byte times go through int32_t so that moments before 1970 stay negative when widened.
    for (uint32_t i = 0; i < c.time; ++i, pos += timeSize)
        zone.transitions.push_back(timeSize == 8 ? Be64(&bytes[pos]) : static_cast<int32_t>(Be32(&bytes[pos])));
    for (uint32_t i = 0; i < c.time; ++i) {
        if (bytes[pos] >= c.type) return std::nullopt;
        zone.typeIndex.push_back(bytes[pos++]);
    }
    const size_t typesAt = pos;
    const size_t charsAt = typesAt + c.type * 6u;
    for (uint32_t i = 0; i < c.type; ++i) {
        const unsigned char* p = &bytes[typesAt + i * 6u];
        const uint8_t abbr = p[5];
        if (abbr >= c.chars && c.chars > 0) return std::nullopt;
        std::string abbreviation;
        // Names share one character table and end at a null: index 4 in "LMT", null, "EST", null
        // gives "EST". The table's end also stops the loop.
        for (size_t k = charsAt + abbr; c.chars > 0 && k < charsAt + c.chars && bytes[k] != 0; ++k)
            abbreviation.push_back(static_cast<char>(bytes[k]));
        const int32_t offset = static_cast<int32_t>(Be32(p));
        if (offset < -25 * 3600 || offset > 26 * 3600) return std::nullopt;
        zone.types.push_back({offset, p[4] != 0, abbreviation});
    }
    // At searches the transitions by bisection, which needs them in order.
    if (!std::is_sorted(zone.transitions.begin(), zone.transitions.end())) return std::nullopt;
    // The times and their indexes are already behind pos, so their share is taken off the block
    // size. In the 38-byte example 20 bytes remain.
    pos += blockSize(c, timeSize) - c.time * (timeSize + 1);

    if (timeSize == 8 && pos < bytes.size() && bytes[pos] == '\n') {
        const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos) + 1, bytes.end(), '\n');
        if (end != bytes.end()) {
            const std::string footer(bytes.begin() + static_cast<std::ptrdiff_t>(pos) + 1, end);
            // A footer that does not parse leaves the rule empty but keeps the zone; the last
            // transition's type then holds from there on.
            if (!footer.empty()) zone.rule = RuleParser(footer).Parse();
        }
    }
    return zone;
}

std::string ZoneDirectory() {
    const char* dir = std::getenv("TZDIR");
    return dir && *dir ? dir : "/usr/share/zoneinfo";
}

bool SafeZoneName(std::string_view name) {
    if (name.empty()) return false;
    size_t begin = 0;
    while (begin <= name.size()) {
        size_t slash = name.find('/', begin);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(begin, slash - begin);
        // Whole parts are compared, so "Europe/../x" is refused while a name with dots inside a
        // part passes.
        if (part == ".." || part == ".") return false;
        begin = slash + 1;
    }
    return true;
}

}  // namespace

TimeZone::TimeZone(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

// A database file is tried before the text is read as a rule, so a name that fits both comes from
// the file. The result is null when neither works; an empty name or a lone colon means UTC.
std::shared_ptr<const TimeZone> TimeZone::Load(std::string_view name) {
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    if (name.empty()) return Utc();
    std::optional<Data> data;
    if (name[0] == '/') data = ReadTzif(std::string(name));
    else if (SafeZoneName(name)) data = ReadTzif(ZoneDirectory() + "/" + std::string(name));
    if (!data) {
        auto rule = RuleParser(name).Parse();
        if (!rule) return nullptr;
        data.emplace();
        // The rule answers every lookup here, as there are no transitions. The entry keeps types
        // from being empty.
        data->types.push_back({rule->stdOffset, false, rule->stdName});
        data->rule = std::move(rule);
    }
    data->name = std::string(name);
    return std::make_shared<TimeZone>(std::make_shared<const Data>(std::move(*data)));
}

std::shared_ptr<const TimeZone> TimeZone::Utc() {
    static const std::shared_ptr<const TimeZone> utc = [] {
        Data data;
        data.name = "UTC";
        data.types.push_back({0, false, "UTC"});
        return std::make_shared<TimeZone>(std::make_shared<const Data>(std::move(data)));
    }();
    return utc;
}

std::shared_ptr<const TimeZone> TimeZone::FromEnvironment() {
    const char* tz = std::getenv("TZ");
    // Once TZ is set, the system's zone is not consulted, even when the value cannot be loaded.
    if (tz) {
        auto zone = Load(tz);
        return zone ? zone : Utc();
    }
    auto zone = Load("/etc/localtime");
    if (!zone) return Utc();
    // Name the zone after the database entry the link points to.
    char target[512];
    // readlink adds no terminator, so the string is built from the returned length. It fails when
    // the path is not a link, and the zone then keeps the path as its name.
    const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        const std::string link(target, static_cast<size_t>(n));
        const size_t at = link.find("zoneinfo/");
        if (at != std::string::npos) {
            // The loaded data is shared and constant, so the new name goes into a copy.
            // "../usr/share/zoneinfo/Europe/Paris" is cut to "Europe/Paris".
            auto data = std::make_shared<Data>(*zone->data_);
            data->name = link.substr(at + 9);
            return std::make_shared<TimeZone>(std::move(data));
        }
    }
    return zone;
}

const std::string& TimeZone::Name() const { return data_->name; }

TimeZone::Info TimeZone::At(int64_t utc) const {
    const Data& d = *data_;
    if (d.transitions.empty() || utc < d.transitions.front()) {
        if (d.transitions.empty() && d.rule) return FromRule(*d.rule, utc);
        const LocalType& t = d.types.front();
        return {t.offset, t.dst, t.abbreviation};
    }
    // The rule takes over at the last transition itself, not after it.
    if (utc >= d.transitions.back() && d.rule) return FromRule(*d.rule, utc);
    // The search finds the first transition later than utc, and the one before it is in force.
    // With transitions 100 and 200, utc 100 finds position 1 and uses index 0. The test against
    // the first transition above keeps the subtraction from going below zero.
    const auto it = std::upper_bound(d.transitions.begin(), d.transitions.end(), utc);
    const LocalType& t = d.types[d.typeIndex[static_cast<size_t>(it - d.transitions.begin()) - 1]];
    return {t.offset, t.dst, t.abbreviation};
}

// A negative dst leaves the choice open, zero asks for standard time and a positive value for
// daylight time. In New York, 01:30 on November 3, 2024 is both 05:30 and 06:30 UTC; dst decides,
// and without it the earlier wins.
int64_t TimeZone::ToUtc(int64_t local, int dst) const {
    // A change moves the offset at most once within a day either side.
    const int32_t before = At(local - civil::kSecondsPerDay).offset;
    const int32_t after = At(local + civil::kSecondsPerDay).offset;
    std::array<int64_t, 2> valid{};
    size_t count = 0;
    for (int32_t offset : {before, after}) {
        const int64_t utc = local - offset;
        // A candidate counts only if its offset is really in force at that moment. Away from a
        // change both offsets agree and the second candidate is dropped as a duplicate.
        if (At(utc).offset == offset && (count == 0 || valid[0] != utc)) valid[count++] = utc;
    }
    if (count == 2 && valid[1] < valid[0]) std::swap(valid[0], valid[1]);

    if (dst >= 0) {
        for (size_t i = 0; i < count; ++i)
            if (At(valid[i]).dst == (dst > 0)) return valid[i];
        // Read as the other kind of time than the one in force: use the
        // nearest offset of the kind asked for.
        for (int64_t step = 0; step <= 13; ++step) {
            // Looks in steps of 30 days up to 390 days both ways, the past first. Noon in July in
            // New York asked for as standard time finds -5 hours and gives 17:00 UTC.
            for (int64_t sign : {-1, 1}) {
                const Info info = At(local + sign * step * 30 * civil::kSecondsPerDay);
                if (info.dst == (dst > 0)) return local - info.offset;
            }
        }
    }
    // No candidate means the clock skipped this reading. New York's 02:30 on March 10, 2024 takes
    // the offset from before the change and gives 07:30 UTC, which reads 03:30 there.
    return count > 0 ? valid[0] : local - before;
}

TimeZone::Rule TimeZone::YearlyRule() const {
    const Data& d = *data_;
    Rule out;
    if (d.rule) {
        const PosixRule& r = *d.rule;
        out.standardName = r.stdName;
        out.daylightName = r.dstName;
        out.standardOffset = r.stdOffset;
        out.daylightOffset = r.hasDst ? r.dstOffset : r.stdOffset;
        // The result describes dates by month, week and weekday. A rule with Jn or n dates still
        // reports its names and offsets, but hasDaylight is not set.
        if (r.hasDst && r.start.kind == RuleDate::kMonthWeekDay && r.end.kind == RuleDate::kMonthWeekDay) {
            out.hasDaylight = true;
            out.toDaylight = {r.start.month, r.start.week, r.start.weekday, r.start.time};
            out.toStandard = {r.end.month, r.end.week, r.end.weekday, r.end.time};
        }
        return out;
    }
    // No rule for the future: the last standard time in the data holds.
    const LocalType* last = &d.types.front();
    for (auto it = d.typeIndex.rbegin(); it != d.typeIndex.rend(); ++it) {
        if (!d.types[*it].dst) {
            last = &d.types[*it];
            break;
        }
    }
    out.standardName = out.daylightName = last->abbreviation;
    out.standardOffset = out.daylightOffset = last->offset;
    return out;
}

}  // namespace plat
