// Sorvana98: the synchronisation manager. One run per start.
#include "app.h"
#include "win/process.h"

int main() {
    std::string line(win::CommandLineTail(win::GetCommandLine()));
    CSyncManagerApp app;
    app.InitInstance(line.c_str());
    return 0;
}
