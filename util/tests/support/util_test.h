// Helpers for the tests of the utility library.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "qsutil/log.h"
#include "qsutil/settings.h"

namespace qsutil_test {

// The machine settings (locale, code page, system version) for one test.
struct MachineScope {
    MachineScope() = default;
    MachineScope(const char* key, const char* value) { Set(key, value); }
    MachineScope& Set(const char* key, const char* value) {
        plat::SetMachineSetting(key, value);
        return *this;
    }
    ~MachineScope() { plat::ClearMachineSettingOverrides(); }
};

inline std::string ReadBytes(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder and its Windows name.
struct Folder {
    explicit Folder(const char* hint = "f") : host(qs::test::MakeTempDir(hint)), windows(plat::WindowsPath(host)) {}
    std::string File(const std::string& name) const { return host + "/" + name; }
    std::string host;
    std::string windows;
};

// Level-1 trace lines written while it lives, readable as plain text: the
// log is opened in a fresh application folder with inversion off.
class TraceCapture {
public:
    TraceCapture() {
        EnableLog();
        EncryptLog(0);
        SetAppPath(folder_.windows.c_str());
        OpenLog("trace.log", nullptr);
    }
    ~TraceCapture() {
        CloseLog();
        DisableLog();
        EncryptLog(1);
        ClearAppPath();
    }
    std::string Text() const { return ReadBytes(folder_.File("trace.log")); }

private:
    Folder folder_{"trace"};
};

}  // namespace qsutil_test
