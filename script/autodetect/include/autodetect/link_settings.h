// The device-link settings in the registry: port, medium and the cable's
// serial parameters, in the parallel keys CMA (synchronisation) and Backup
// (backup and restore), plus the warning switch of Transfer.
#pragma once

#include "mfc/cstring.h"
#include "win/types.h"

namespace autodetect {

// A serial parameter text "baud=115200 parity=N data=8 stop=1".
struct SerialParams {
    int speed = 3;    // 0 115200, 1 57600, 2 38400, 3 19200, 4 9600, 5 4800, 6 2400
    int parity = 0;   // 0 N, 1 E, 2 O
    bool eightBits = true;
    bool twoStops = false;

    // The values are taken by position, the names unchecked; missing
    // values read as empty.
    static SerialParams Parse(const char* text);
    CString Build() const;
    bool operator==(const SerialParams&) const = default;
};

// The rate of a speed index as the lists show it ("9600" for an index
// outside the table).
const char* SpeedText(int speed);
constexpr int kSpeedCount = 7;

struct LinkSettings {
    bool infrared = true;
    int port = 3;  // 0..8: COM1..COM9
    SerialParams cma, backup;
    win::DWORD xonXoff = 0, cts = 0;
    win::DWORD skipWarning = 0;

    // Reads the keys; defaultParams stands for a missing parameter text.
    void Load(const char* defaultParams, bool withSkipWarning);
    // Writes both keys (values of missing keys are not written) and
    // notifies the outside auto-detect program.
    void Save(bool withSkipWarning) const;
};

}  // namespace autodetect
