// qsDaskAD: the auto-detect program.
#include "autodetect/app.h"
#include "win/process.h"

int main() {
    CDaskLanguage language;
    CAutoDetectApp app(language);
    // The exit status carries the low byte of the 32-bit exit code.
    return static_cast<int>(app.Run(win::CommandLineTail(win::GetCommandLine())) & 0xFF);
}
