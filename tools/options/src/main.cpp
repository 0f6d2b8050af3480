// VVXOpt: the options and guidance program of the device suite.
#include "vvxopt/app.h"
#include "win/process.h"

int main() {
    vvxopt::COptionsApp app;
    app.InitInstance(win::CommandLineTail(win::GetCommandLine()));
    return 0;
}
