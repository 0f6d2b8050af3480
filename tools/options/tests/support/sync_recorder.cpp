// Stands in for the synchronisation manager: writes the command line it was
// started with to "cmdline.txt" beside itself and ends.
#include <fstream>
#include <filesystem>

#include "win/process.h"

int main() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::ofstream(self.parent_path() / "cmdline.txt.part") << win::GetCommandLine();
    std::filesystem::rename(self.parent_path() / "cmdline.txt.part", self.parent_path() / "cmdline.txt");
    return 0;
}
