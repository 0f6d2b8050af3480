// qsDaskAD: the auto-detect program.
#include "autodetect/app.h"
#include "win/process.h"

int main() {
    CDaskLanguage language;
    CAutoDetectApp app(language);
    // The 32-bit exit code is traced; the exit status carries what it can.
    return CAutoDetectApp::ExitStatus(app.Run(win::CommandLineTail(win::GetCommandLine())));
}
