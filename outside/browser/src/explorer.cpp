// Stand-in for the shell's folder view ("explorer.exe"): records each start
// with its arguments, one line in "<suite root>\explorer.log", and ends.
#include <fstream>
#include <string>

#include "plat/root.h"

int main(int argc, char** argv) {
    std::ofstream out(plat::SuiteRoot() + "/explorer.log", std::ios::app);
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    out << line << '\n';
    return out ? 0 : 1;
}
