// Sorvana98: the synchronisation manager. One run per start.
//
// Exit status, for scripts that start it: 0 the transfer was done, 1 it
// failed (the manager said why), 2 no transfer ran (cancelled, or the run
// never started).
#include "app.h"
#include "session.h"
#include "win/process.h"

int main() {
    std::string line(win::CommandLineTail(win::GetCommandLine()));
    CSyncManagerApp app;
    app.InitInstance(line.c_str());
    const int result = app.LastRunResult();
    return result == kSessionOk ? 0 : result == kSessionFailed ? 1 : 2;
}
