// The device's packed date and the PC's dates: the 5-byte date's fields,
// and the readings of it that the two directions of the conversion make.
//
// Invariant: a packed field at its top value (hour 31, minute 63, second
// 63, month 15, year 255) holds no value, and day 0 with month 15 and year
// 255 is the empty date; on the PC side any value not below 1e308 (and
// NaN) is "no date" (PC_NO_DATE).
#pragma once

#include <optional>
#include <string>

#include "stethix/vrecord.h"
#include "win/types.h"

namespace stethix::vrec {

bool IsNoDate(double v);

// Fields of a packed date.
struct Unpacked {
    int second, minute, hour, day, month, year;  // year: minus 1900
};
Unpacked Unpack(const win::BYTE* b);
VorlenDate Pack(const Unpacked& u);
bool IsEmptyDate(const Unpacked& u);

// "yyyymmddhhmmss" of the PC's clock now.
std::string NowText();

bool ValidDate(const Unpacked& u);
bool ValidTime(const Unpacked& u);

// The packed date as an OLE date; nothing for an empty one.
std::optional<double> DateOf(const Unpacked& u);
// The packed time as an OLE time; nothing without hours and minutes.
std::optional<double> TimeOf(const Unpacked& u);

// The RFC 822 form of a PC date, with the PC's offset from UTC.
std::string MailDate(double value);

}  // namespace stethix::vrec
