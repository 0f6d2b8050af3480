// The packet driver: opens a line to the device, frames requests and
// answers, and times and retries the packets (see txprtcl/frame.h for the
// line format).
//
// Port names:
//   "COMn" or "COMn:options"  mapped through the port table: [PORTS] of
//                             "txprtcl.ini" in the Windows folder, e.g.
//                             "COM4=unix:/path/to/socket" or
//                             "COM4=/dev/pts/7"; the environment variable
//                             TXPRTCL_PORTS ("COM4=...;COM9=...") overrides
//                             entries of the file. An option "baud=N" sets
//                             the line speed at open.
//   "unix:/path"              a Unix stream socket
//   "/dev/..."                a terminal line (tty or pty), put in raw mode
//                             at every open
#pragma once

#include <cstdint>

#include "win/types.h"

// The driver's configuration record (36 bytes).
struct TXPCONFIG {
    win::DWORD dwSize;            // 36
    win::DWORD dwPacketInterval;  // pause between packets, ms
    win::DWORD dwCharTimeout;     // wait for a packet's acknowledgement and longest gap inside a frame, ms
    win::DWORD dwPacketTimeout;   // longest silence of the device in an exchange, ms; 0xFFFFFFFF: none
    win::DWORD dwPacketSize;      // data bytes per packet, 1..65535
    win::DWORD dwRetryCount;      // times a packet is sent again
    win::DWORD dwRetryInterval;   // pause before a packet is sent again, ms
    win::DWORD dwDriverValue;     // the line speed (read only)
    win::DWORD dwOwner;           // kept for the caller
};
static_assert(sizeof(TXPCONFIG) == 36);

// The driver's error numbers (TXPGetLastError).
namespace txp {
constexpr win::DWORD kBroken = 0x10000001;          // exchange broken off by TXPBreakComm
constexpr win::DWORD kHungUp = 0x10000002;          // the device hung up during an exchange
constexpr win::DWORD kCancelled = 0x10000003;       // the device abandoned the exchange
constexpr win::DWORD kBusy = 0x10000004;            // the device is not ready
constexpr win::DWORD kNoMemory = 0x10000101;
constexpr win::DWORD kBadArgument = 0x10000103;
constexpr win::DWORD kUnknownHandle = 0x10000104;
constexpr win::DWORD kHandleClosed = 0x10000105;
constexpr win::DWORD kExchangeRunning = 0x10000106;
constexpr win::DWORD kAnswerTooLarge = 0x10000107;
constexpr win::DWORD kAnswerMemory = 0x10000108;
constexpr win::DWORD kBadPortName = 0x10000109;
constexpr win::DWORD kTimeout = 0x1000010A;         // nothing heard within the packet time-out
constexpr win::DWORD kRetries = 0x1000010B;         // packets refused or garbled too often
constexpr win::DWORD kCannotOpen = 0x1000010C;
constexpr win::DWORD kPortInUse = 0x1000010D;       // already open in this process
constexpr win::DWORD kBadSpeed = 0x10000201;
constexpr win::DWORD kBadConfig = 0x10000202;
constexpr win::DWORD kWriteError = 0x10000203;
constexpr win::DWORD kReadError = 0x10000204;
constexpr win::DWORD kPortLocked = 0x10000205;      // open in another process
constexpr win::DWORD kLineSetup = 0x10000206;
constexpr win::DWORD kProtocol = 0x10000207;        // a frame that breaks the line protocol
}  // namespace txp

extern "C" {

// A handle of an open port, 0 on failure.
win::DWORD TXPOpenPort(const char* name);
win::BOOL TXPClosePort(win::DWORD port);

// Sends the request (three letters and a zero byte, then payload bytes) and
// waits for the device's answer. Nonzero when an answer arrived, whatever
// its code: answerCode gets its three letters and a zero byte, *answer a
// moveable global memory block with its data (null when there is none) that
// the caller frees, *answerLength its size.
win::BOOL TXPExchangeCommand(win::DWORD port, const char* request, const void* payload, win::DWORD payloadLength,
                             char* answerCode, win::HGLOBAL* answer, win::DWORD* answerLength);

// The error of the last failed call on the port; port 0: of the last call
// of this thread that named no open port.
win::DWORD TXPGetLastError(win::DWORD port);

// 9600, 19200, 38400, 57600 or 115200 bit/s.
win::BOOL TXPSetBaudRate(win::DWORD port, win::DWORD bitsPerSecond);

// Discards what is pending on the line and sets it up again.
win::BOOL TXPPortInitialize(win::DWORD port);

win::BOOL TXPGetConfig(win::DWORD port, TXPCONFIG* config);
win::BOOL TXPSetConfig(win::DWORD port, const TXPCONFIG* config);

// Makes a running TXPExchangeCommand on the port give up at once.
win::BOOL TXPBreakComm(win::DWORD port);

// The number of installed drivers (1).
win::DWORD TXPGetDriverCount(void);

// kind 1: the driver version (0x0100); kind 2: nonzero when value names an
// open port. Other kinds fail with kBadArgument.
win::DWORD TXPInformation(win::DWORD kind, win::DWORD value, win::DWORD reserved);

// Line speed used when "COMn" (n = port, 1..9) is next opened without a
// baud option; the line is always raw with 8 data bits, so the last two
// values are not used. Fails with kBadArgument for other port numbers,
// kBadSpeed for other speeds.
win::BOOL TXPPortConfig(win::DWORD port, win::DWORD bitsPerSecond, win::DWORD unused1, win::DWORD unused2);

}  // extern "C"
