// Running the engine's environment in tests: folders made by the setup, and
// the trace log captured in memory.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "qssync/engine.h"
#include "qsutil/log.h"
#include "sync_test.h"

namespace qssync_test {

struct LogLine {
    int level;
    std::string text;
};

inline std::vector<LogLine>& CapturedLog() {
    static std::vector<LogLine> lines;
    return lines;
}

inline void CaptureLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    CapturedLog().push_back({level, text.GetString()});
}

// Every trace line goes to CapturedLog() from now on.
inline void CaptureLog() {
    CapturedLog().clear();
    g_pfnLog = &CaptureLine;
    g_bEnableLog = 1;
}

inline bool Logged(const std::string& text) {
    for (const LogLine& line : CapturedLog())
        if (line.text == text) return true;
    return false;
}

// The folders of one engine run. The application folder holds the suite's
// libraries, the string table among them.
struct Folders {
    std::string app = qs::test::BinDir();
    std::string data = MakeDataFolder("data");
    std::string temp = qs::test::MakeTempDir("temp");

    RRETURNCODE Init(int mode) {
        return InitQuenSyncEnv(static_cast<RTRANSFERMODE>(mode), nullptr, app.c_str(), data.c_str(), temp.c_str(), 0,
                               nullptr, nullptr);
    }
};

}  // namespace qssync_test
