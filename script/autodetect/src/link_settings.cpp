/*
 * Keeps the link settings in the registry as text and number values. Load fills a LinkSettings
 * object from the CMA, Backup and Transfer keys, with defaults for missing or unusable values;
 * Save writes it out and ends by notifying the running program. SerialParams::Parse and Build are
 * a pair: Build writes the line that Parse reads by position, so the two must change together.
 */
#include "autodetect/link_settings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "autodetect/dialogs.h"
#include "qstdask/regutil.h"

namespace autodetect {

namespace {

const std::string kCma = std::string(kPelkKey) + "\\CMA";
const std::string kBackup = std::string(kPelkKey) + "\\Backup";
const std::string kTransfer = std::string(kPelkKey) + "\\Transfer";
constexpr int kTextLength = 80;
constexpr const char* kRates[kSpeedCount] = {"115200", "57600", "38400", "19200", "9600", "4800", "2400"};

CString ReadText(const std::string& key, const char* value) {
    CString text;
    ReadRegString(key.c_str(), value, text, kTextLength);
    return text;
}

SerialParams ReadParams(const std::string& key, bool infrared, const char* defaultParams) {
    CString text;
    // Save leaves "params" empty for infrared, so the cable's values are then taken from
    // "CableParams", which a switch to infrared does not touch.
    if (!infrared) text = ReadText(key, "params");
    if (text.IsEmpty()) text = ReadText(key, "CableParams");
    if (text.IsEmpty()) text = defaultParams;
    SerialParams p = SerialParams::Parse(text);
    p.eightBits = true;  // seven data bits are never written
    return p;
}

}  // namespace

const char* SpeedText(int speed) { return speed >= 0 && speed < kSpeedCount ? kRates[speed] : "9600"; }

SerialParams SerialParams::Parse(const char* text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* c = text ? text : ""; ; ++c) {
        if (*c == '\0' || *c == '=' || *c == ' ') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*c == '\0') break;
        } else {
            piece += *c;
        }
    }
    // Values are picked by position, not by key: "baud=19200 parity=N data=8 stop=1" splits into
    // eight pieces with the values at 1, 3, 5 and 7. An unknown or missing baud rate gives speed
    // 3, which is 19200. Other missing pieces read as empty text, which means no parity and one
    // stop bit.
    auto value = [&](size_t n) { return n < pieces.size() ? pieces[n] : std::string(); };
    SerialParams p;
    const long baud = std::strtol(value(1).c_str(), nullptr, 10);
    p.speed = 3;
    for (int i = 0; i < kSpeedCount; ++i)
        if (baud == std::strtol(kRates[i], nullptr, 10)) p.speed = i;
    const std::string parity = value(3);
    p.parity = parity.rfind('E', 0) == 0 ? 1 : parity.rfind('O', 0) == 0 ? 2 : 0;
    p.eightBits = value(5).rfind('8', 0) == 0;
    p.twoStops = value(7).rfind('2', 0) == 0;
    return p;
}

CString SerialParams::Build() const {
    CString text;
    text.Format("baud=%s parity=%c data=%c stop=%c", SpeedText(speed), parity == 1 ? 'E' : parity == 2 ? 'O' : 'N',
                eightBits ? '8' : '7', twoStops ? '2' : '1');
    return text;
}

void LinkSettings::Load(const char* defaultParams, bool withSkipWarning) {
    CString name = ReadText(kCma, "name");
    if (name.IsEmpty()) name = "IrDA";
    // Save stores the name "Debug" for the cable; whatever differs from IrDA counts as cable.
    infrared = name.CompareNoCase("IrDA") == 0;
    CString dev = ReadText(kCma, "dev");
    if (dev.IsEmpty()) dev = infrared ? "COM4" : "COM1";
    // Skips the three letters: "COM4" gives 4 - 1 = 3. "COM" alone gives -1 and "COM10" gives 9;
    // both lie outside 0 to 8 and become 0, that is COM1.
    port = dev.GetLength() > 3 ? std::atoi(dev.GetString() + 3) - 1 : -1;
    if (port < 0 || port > 8) port = 0;
    cma = ReadParams(kCma, infrared, defaultParams);
    backup = ReadParams(kBackup, infrared, defaultParams);
    xonXoff = cts = 0;
    ReadRegDword(kBackup.c_str(), "XonXoff", &xonXoff);
    ReadRegDword(kBackup.c_str(), "Cts", &cts);
    if (withSkipWarning) {
        skipWarning = 0;
        ReadRegDword(kTransfer.c_str(), "SkipWarning", &skipWarning);
    }
}

void LinkSettings::Save(bool withSkipWarning) const {
    const char* cmaKey = kCma.c_str();
    const char* backupKey = kBackup.c_str();
    auto both = [&](const char* value, const char* text) {
        WriteRegString(cmaKey, value, text);
        WriteRegString(backupKey, value, text);
    };
    both("name", infrared ? "IrDA" : "Debug");
    both("medium", infrared ? "IRCOM" : "MODEM");
    both("addr", infrared ? "" : "NULLMODEM");
    CString dev;
    dev.Format("COM%d", port + 1);
    both("dev", dev);
    WriteRegString(backupKey, "time", "always");
    WriteRegString(cmaKey, "time", "always");
    if (infrared) {
        both("params", "");
    } else {
        const CString cmaText = cma.Build(), backupText = backup.Build();
        WriteRegString(cmaKey, "params", cmaText);
        WriteRegString(backupKey, "params", backupText);
        WriteRegString(cmaKey, "CableParams", cmaText);
        WriteRegString(backupKey, "CableParams", backupText);
        WriteRegDword(backupKey, "XonXoff", xonXoff);
        WriteRegDword(backupKey, "Cts", cts);
    }
    if (withSkipWarning) WriteRegDword(kTransfer.c_str(), "SkipWarning", skipWarning);
    // Comes after the last write, so that a program reacting at once finds the new values.
    NotifySettingsChanged();
}

}  // namespace autodetect
