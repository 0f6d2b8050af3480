// The connection and the device's information: speed, password, clock,
// system information, drives, battery and applications.
#include "catalogue.h"
#include "codes.h"
#include "frame.h"
#include "txprtcl/txprtcl.h"
#include "win/time.h"

using namespace txcmnd;
using win::BOOL;
using win::DWORD;

extern "C" {

BOOL TXCCloseConnection(HTXCPORT port, DWORD flag, const char* text) {
    return RunCommand(port, [&] { return MakeQuit(flag, text); }, "AEX");
}

BOOL TXCSetBaudRate(HTXCPORT port, DWORD bitsPerSecond) {
    return WithContext(port, [&](TXCPORT& c) -> BOOL {
        // The device must accept the new speed before the local port changes; if it refuses, the
        // port keeps its old speed.
        if (!RunCommand(c, [&] { return MakeBaudRate(bitsPerSecond); }, "AEX")) return 0;
        const DWORD handle = c.port;
        if (!TXPSetBaudRate(handle, bitsPerSecond)) {
            // This failure arises in the driver after the exchange, so it is stored in the context
            // here.
            c.lastError = DriverFailure(handle);
            return 0;
        }
        win::Sleep(100);
        TXPPortInitialize(handle);
        return 1;
    });
}

BOOL TXCUnlockTerm(HTXCPORT port, const char* password, DWORD length) {
    // The length is passed explicitly, so the password is sent as raw bytes and need not end in a
    // zero.
    return RunCommand(port, [&] { return MakeUnlock(reinterpret_cast<const win::BYTE*>(password), length); }, "AEX");
}

BOOL TXCGetDate(HTXCPORT port, char* buffer, DWORD size) {
    // ReadDate is given no size, so room for the date's 14 characters and terminator is checked
    // here. A bad buffer yields Invalid() in place of the request.
    return RunCommand(port, [&] { return buffer && size >= 15 ? MakeGetDate() : Invalid(); }, "AGT",
                      Reading([&](Reader& r) { return ReadDate(r, buffer); }));
}

BOOL TXCSetDate(HTXCPORT port, const char* date) {
    return RunCommand(port, [&] { return MakeSetDate(date); }, "AEX");
}

BOOL TXCGetSystemInfo(HTXCPORT port, _tagTXCSYSINFO* info) {
    // Cleared before the command runs, so a failure before the answer is read leaves zeros and not
    // old values. A null pointer is tolerated here and turned into Invalid() by the builder below.
    if (info) *info = {};
    return RunCommand(port, [&] { return info ? MakeSystemInfo() : Invalid(); }, "AIG",
                      Reading([&](Reader& r) { return ReadSystemInfo(r, info); }));
}

BOOL TXCGetDriveList(HTXCPORT port, char* buffer, DWORD size) {
    // Unlike its neighbours, this accepts a null or empty buffer: ReadDriveList then checks the
    // answer and copies nothing.
    return RunCommand(port, MakeDriveList, "ADV", Reading([&](Reader& r) { return ReadDriveList(r, buffer, size); }));
}

BOOL TXCGetDriveInfo(HTXCPORT port, const char* drive, _tagTXCDRIVEINFO* info) {
    if (info) *info = {};
    return RunCommand(port, [&] { return info ? MakeDriveInfo(drive) : Invalid(); }, "ADF",
                      Reading([&](Reader& r) { return ReadDriveInfo(r, info); }));
}

BOOL TXCGetBatteryInfo(HTXCPORT port, _tagTXCBATTERYINFO* info) {
    if (info) *info = {};
    return RunCommand(port, [&] { return info ? MakeBatteryInfo() : Invalid(); }, "ABT",
                      Reading([&](Reader& r) { return ReadBatteryInfo(r, info); }));
}

BOOL TXCExtractApplication(HTXCPORT port, const char* name) {
    return RunCommand(port, [&] { return MakeExtractApplication(name); }, "AEX");
}

BOOL TXCDeleteApplication(HTXCPORT port, const char* name) {
    return RunCommand(port, [&] { return MakeDeleteApplication(name); }, "AEX");
}

// The name goes out with the request, while info is touched only by the clearing and the reader,
// so both must stay valid until the call returns.
BOOL TXCGetApplicationInfo(HTXCPORT port, const char* name, _tagTXCAPPINFO* info) {
    if (info) *info = {};
    return RunCommand(port, [&] { return info ? MakeApplicationInfo(name) : Invalid(); }, "AMI",
                      Reading([&](Reader& r) { return ReadApplicationInfo(r, info); }));
}

}  // extern "C"
