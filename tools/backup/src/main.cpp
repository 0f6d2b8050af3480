// VBackRest: one backup or one restore of the handheld's memory.
#include "vbackrest/app.h"
#include "win/process.h"

int main() {
    CBackupRestoreApp app;
    return app.InitInstance(win::CommandLineTail(win::GetCommandLine()));
}
