// Calendar dates and times of day as the records' files write them and as
// the engine holds them (OLE dates in the machine's local time). Parts is a
// reading on a wall clock, with no zone of its own: Seconds() and
// FromSeconds() count it as if it were UTC, LocalOf() and MomentOfLocal()
// turn a moment into the machine's local reading and back.
#pragma once

#include <cstdint>

namespace organiser::detail {

double OleDay(int y, int m, int d);
double OleTime(int h, int mi, int s);

struct Parts {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    bool hasTime = false;
};

Parts PartsOf(double ole);

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int* y, int* m, int* d);
// A reading counted as if it were UTC, and back.
int64_t Seconds(const Parts& p);
Parts FromSeconds(int64_t s);

// The machine's local reading of a moment, and the moment of a reading.
Parts LocalOf(int64_t utc);
int64_t MomentOfLocal(const Parts& p);

}  // namespace organiser::detail
