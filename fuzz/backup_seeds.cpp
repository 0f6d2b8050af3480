// Writes the seeds of the backup file target with the backup program's own
// writer: backup-seeds <fuzz/corpus>. Backups of the simulated device's
// files (several, two, none), open and locked, and
// the same files in the older form without a checksum.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "plat/paths.h"
#include "seed_files.h"
#include "vbackrest/backup_file.h"

using seeds::Save;
using seeds::Slurp;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "backup_reader";
    std::filesystem::create_directories(folder);
    const seeds::ScratchRoot root;
    if (!root.Made()) return 1;
    const std::string& scratch = root.Path();
    const std::string host = std::string(scratch) + "/seed.vvx";
    const std::string path = plat::WindowsPath(host);

    const devsim::Device device;
    std::vector<const devsim::File*> files;
    for (const auto& [name, file] : device.content().drives[0])
        if (!file.IsFolder()) files.push_back(&file);
    struct Variant {
        const char* name;
        size_t count;
        const char* password;
    };
    const Variant variants[] = {{"several", 6, ""}, {"two", 2, ""}, {"none", 0, ""}, {"locked", 2, "secret"}};
    for (const Variant& v : variants) {
        BackupFileWriter writer;
        if (!writer.Create(path.c_str())) return 1;
        const size_t count = std::min(v.count, files.size());
        for (size_t i = 0; i < count; ++i)
            if (!writer.AddRecord({"F0:" + files[i]->name, static_cast<uint32_t>(files[i]->data.size()), files[i]->attribute}))
                return 1;
        for (size_t i = 0; i < count; ++i)
            if (!writer.AddData(files[i]->data.data(), files[i]->data.size())) return 1;
        if (!writer.Finish(v.password)) return 1;
        std::string bytes = Slurp(host);
        std::ofstream(folder / v.name, std::ios::binary) << bytes;
        // The older form: no checksum in bytes 176 to 179.
        if (bytes.size() >= kBackupHeaderSize) {
            bytes.replace(176, 4, std::string(4, '\0'));
            std::ofstream(folder / (std::string(v.name) + "_old"), std::ios::binary) << bytes;
        }
    }
    return 0;
}
