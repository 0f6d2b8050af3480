/*
 * Maps two outside sets of error numbers, those of the packet driver and those of the device, onto
 * the link error codes. Both functions are plain lookups without state, and numbers that are not
 * listed fall to a default, so every input gives a result.
 */
#include <cstdint>

#include "codes.h"

namespace txcmnd::err {

// Driver codes look like link codes but differ in meaning, so they must not be passed on
// untranslated: driver 0x10000002 becomes kHungUp (0x10000003), while 0x10000002 as a link code is
// kTimeout.
DWORD FromDriver(DWORD driverCode) {
    switch (driverCode) {
        case 0: return kNone;
        case 0x10000001: return kAborted;
        case 0x10000002: return kHungUp;
        case 0x10000003: return kCancelled;
        case 0x10000101:
        case 0x10000107:
        case 0x10000108: return kNoMemory;
        case 0x10000103:
        case 0x10000202: return kBadParameter;
        case 0x10000104:
        case 0x10000105:
        case 0x10000106:
        case 0x10000109: return kBadContext;
        case 0x1000010A: return kTimeout;
        case 0x1000010C: return kCannotOpen;
        case 0x1000010D:
        case 0x10000205: return kPortInUse;
        case 0x10000201: return kBadSpeed;
        case 0x10000203:
        case 0x10000204:
        case 0x10000206:
        case 0x10000207: return kLineError;
        default: return kGeneral;
    }
}

// Never returns 0: even number 0 gets the default, which equals kNotSupported. Callers must
// therefore test for success first, as ReadPutResult does.
DWORD FromDevice(uint8_t number) {
    switch (number) {
        case 10: return 0x1000002D;
        case 128: return 0x10000006;
        case 129: return 0x10000020;
        case 130: return 0x10000021;
        case 131: return 0x10000022;
        case 132: return 0x10000023;
        case 133: return 0x10000008;
        case 134: return 0x10000024;
        case 135: return 0x10000015;
        case 144: return 0x10000014;
        case 160: return 0x10000026;
        case 161: return 0x1000000D;
        case 162: return 0x1000000B;
        case 163: return 0x1000000C;
        case 165: return 0x10000027;
        case 166: return 0x10000028;
        case 167: return 0x1000000E;
        case 176: return 0x10000029;
        case 177: return 0x1000002A;
        case 178: return 0x1000002B;
        case 179: return 0x1000002C;
        case 180: return 0x10000010;
        case 181: return 0x10000011;
        case 224: return 0x10000009;
        case 225: return 0x10000004;
        default: return 0x10000005;
    }
}

}  // namespace txcmnd::err
