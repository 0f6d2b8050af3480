/*
 * Converts dates between the device's five packed bytes, digit text in the order year, month, day,
 * hour, minute, second, and date values counted in days. Text is the middle form: unpacking
 * produces it, packing reads it, and two readers turn it into date values. Readers report unusable
 * text as VDATE_NONE, while packing returns false. The functions share no state.
 */
#include "vtrans/vdate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Apart from day 0, each mark has all the bits of its packed field set, such as 31 in the five
// bits of the hour.
constexpr int kNoYear = 255, kNoMonth = 15, kNoDay = 0, kNoHour = 31, kNoMinute = 63, kNoSecond = 63;

// The number of `count` characters at `at`, read as atoi reads them.
int Group(const char* text, size_t length, size_t at, size_t count) {
    // -1 tells a group missing from the text from one that reads as 0.
    if (at + count > length) return -1;
    return std::atoi(std::string(text + at, count).c_str());
}

}  // namespace

void UnpackVorlenDate(const win::BYTE packed[5], CString& text) {
    const int second = packed[0] & 0x3F;
    const int minute = packed[1] & 0x3F;
    // The hour straddles two bytes: 9 is held as 2 in the low bits of byte 2 and 1 in the top bits
    // of byte 1, and (2 << 2) | 1 gives 9 again.
    const int hour = ((packed[2] & 0x07) << 2) | (packed[1] >> 6);
    const int day = packed[2] >> 3;
    const int month = packed[3] & 0x0F;
    const int year = (packed[4] << 4) | (packed[3] >> 4);
    char buffer[32];
    std::string out;
    if (year == kNoYear) {
        out += "0000";
    } else {
        std::snprintf(buffer, sizeof(buffer), "%04d", year + 1900);
        out += buffer;
    }
    auto two = [&](int value) {
        std::snprintf(buffer, sizeof(buffer), "%02d", value);
        out += buffer;
    };
    // Unset months and days keep their two digits, so that later groups stay in place; unset time
    // groups are left out.
    if (month == kNoMonth) out += "00"; else two(month);
    if (day == kNoDay) out += "00"; else two(day);
    if (hour < kNoHour) two(hour);
    if (minute < kNoMinute) two(minute);
    if (second < kNoSecond) two(second);
    text = out.c_str();
}

// Needs at least the eight digits of the day. On false, packed has not been touched.
bool PackVorlenDate(const char* text, win::BYTE packed[5]) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length < 8) return false;
    const int year = Group(text, length, 0, 4) - 1900;
    // 255 is the device's "no year": 2155 would come back as any year.
    if (year < 0 || year >= kNoYear) return false;
    const int month = Group(text, length, 4, 2) & 0x0F;
    const int day = Group(text, length, 6, 2) & 0x1F;
    // Groups past the end of the text are not set.
    int hour = Group(text, length, 8, 2);
    int minute = Group(text, length, 10, 2);
    int second = Group(text, length, 12, 2);
    // The masks keep a value from spilling into its neighbour's bits; they do not check that it is
    // a real time.
    hour = hour < 0 ? kNoHour : hour & 0x1F;
    minute = minute < 0 ? kNoMinute : minute & 0x3F;
    second = second < 0 ? kNoSecond : second & 0x3F;
    // 2023-03-15 09:30:00 has year 123, or 0x7B, and packs from byte 4 down to byte 0 as 0x07,
    // 0xB3, 0x7A, 0x5E, 0x00.
    packed[4] = static_cast<win::BYTE>((year >> 4) & 0x0F);
    packed[3] = static_cast<win::BYTE>(((year & 0x0F) << 4) + month);
    packed[2] = static_cast<win::BYTE>((day << 3) + (hour >> 2));
    packed[1] = static_cast<win::BYTE>(((hour & 3) << 6) + minute);
    packed[0] = static_cast<win::BYTE>(second);
    return true;
}

double VorlenDateToDate(const char* text, int offset) {
    const size_t length = text ? std::strlen(text) : 0;
    if (offset < 0 || length < static_cast<size_t>(offset) + 8) return VDATE_NONE;
    // The zeros matter: sscanf leaves them where it finds no number, so an unreadable month or day
    // ends as VDATE_NONE and an unreadable year counts as missing.
    int year = 0, month = 0, day = 0;
    std::sscanf(std::string(text + offset, 4).c_str(), "%d", &year);
    std::sscanf(std::string(text + offset + 4, 2).c_str(), "%d", &month);
    std::sscanf(std::string(text + offset + 6, 2).c_str(), "%d", &day);
    if (month == 0 || day == 0) return VDATE_NONE;
    if (year == 0) {
        year = COleDateTime::GetCurrentTime().GetYear();
        // A date without a year is kept valid in every year.
        if (month == 2 && day == 29) day = 28;
    }
    COleDateTime date;
    if (date.SetDateTime(year, month, day, 0, 0, 0) != 0 || date.GetStatus() != COleDateTime::valid)
        return VDATE_NONE;
    return date;
}

double VorlenStampToDate(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length < 8) return VDATE_NONE;
    // The time counts only when all 14 characters are there; a 12-character stamp gives midnight.
    const int hour = length >= 14 ? Group(text, length, 8, 2) : 0;
    const int minute = length >= 14 ? Group(text, length, 10, 2) : 0;
    const int second = length >= 14 ? Group(text, length, 12, 2) : 0;
    COleDateTime date;
    if (date.SetDateTime(Group(text, length, 0, 4), Group(text, length, 4, 2), Group(text, length, 6, 2), hour,
                         minute, second) != 0)
        return VDATE_NONE;
    return date;
}

// Both year limits are inclusive, and the caller chooses the lower one.
bool VorlenKeepsDate(double date, int firstYear) {
    const COleDateTime day(date);
    return date != VDATE_NONE && day.GetStatus() == COleDateTime::valid && day.GetYear() >= firstYear &&
           day.GetYear() <= VDATE_LAST_YEAR;
}

CString DayText(double date) { return COleDateTime(date).Format("%Y-%m-%d"); }

CString VorlenStampNow() { return COleDateTime::GetCurrentTime().Format("%Y%m%d%H%M%S"); }
