// The link error codes of the command library.
#pragma once

#include "win/types.h"

namespace txcmnd::err {

using win::DWORD;

constexpr DWORD kNone = 0;
constexpr DWORD kAborted = 0x10000001;
constexpr DWORD kTimeout = 0x10000002;
constexpr DWORD kHungUp = 0x10000003;
constexpr DWORD kNoMemory = 0x10000004;
constexpr DWORD kNotSupported = 0x10000005;
constexpr DWORD kWrongPassword = 0x10000006;
constexpr DWORD kBadContext = 0x10000007;
constexpr DWORD kBadParameter = 0x10000008;
constexpr DWORD kGeneral = 0x1000000A;
constexpr DWORD kPortInUse = 0x10000012;
constexpr DWORD kCannotOpen = 0x10000013;
constexpr DWORD kUnexpectedAnswer = 0x10000016;
constexpr DWORD kShortAnswer = 0x10000017;
constexpr DWORD kPcFileWrite = 0x10000018;
constexpr DWORD kPcFileRead = 0x10000019;
constexpr DWORD kPcFileOpen = 0x1000001A;
constexpr DWORD kBadSpeed = 0x1000001C;
constexpr DWORD kCancelled = 0x1000001D;
constexpr DWORD kLineError = 0x1000001E;
constexpr DWORD kNotConnected = 0x1000002D;

// The last error of a context that is not open.
constexpr DWORD kInvalid = 0xFFFFFFFF;

// The link error for a packet driver error.
DWORD FromDriver(DWORD driverCode);

// The link error for a device error number ("ANG", or a record-write status).
DWORD FromDevice(uint8_t deviceNumber);

}  // namespace txcmnd::err
