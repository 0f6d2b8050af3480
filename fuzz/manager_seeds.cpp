// Writes the seeds of the manager's text target with the writers that make
// those texts: manager-seeds <fuzz/corpus>. Command lines as shortcuts and
// the options program start the manager, settings texts and selection lists
// as the manager stores them, and the byte layouts its writer checks read.
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline.h"
#include "records.h"
#include "seed_files.h"
#include "vvxopt/autotransfer.h"
#include "win/process.h"

using seeds::Save;

namespace {

std::string Int(int v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string Text(const std::string& s) { return static_cast<char>(s.size()) + s; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "manager_texts";
    int n = 0;
    auto save = [&](char mode, const std::string& rest) { Save(folder, "w" + std::to_string(n++), mode + rest); };

    // 0: command lines. The main job's shortcut, the options program's lines
    // and the other switches, long and short, quoted and by type.
    save(0, "/S /AN TlvDask /PN MSOl /sel |1|2|3| /N");
    for (auto [wizard, id, selection] : {std::tuple{true, "MSOl", 1u | 4u}, {false, "MSOe", 2u}, {true, "X", 15u}})
        save(0, std::string(win::CommandLineTail(
                    vvxopt::SyncManagerCommandLine("C:\\Program Files\\Sorvana\\Sorvana98.exe", wizard, id, selection))));
    save(0, "-Import -AnchorType 12 -PartnerType \"  7\" -AllowPims -FullSync |2|");
    save(0, "/e /an \"Tlv Dask\" /pn \"\x83\x65\x83\x58\" /DisplayPleaseWait /Setting");
    save(0, "/ad /s /Selection |1| /NoWizard/ap");
    save(0, "/a");
    // 1: shortcut parts: flags and selection, translator id, program folder.
    save(1, std::string(1, static_cast<char>(0x1e)) + Text("MSOl") + Text("Quen Software"));
    save(1, std::string(1, static_cast<char>(0x05)) + Text("DefSvnaPartnerTrans") + Text("Sorvana 98"));

    // 2: settings texts as the manager writes them, whole and partial.
    CProfileSettings settings;
    save(2, settings.ToText().GetString());
    settings.SetMode(2);
    settings.SetAnchorId(17);
    settings.SetPartnerId(-4);
    settings.SetAutomatic(1);
    settings.SetBothModified(1);
    save(2, settings.ToText().GetString());
    save(2, "3|5");
    // 3: seven values written, seven kept, a cut.
    std::string values;
    for (int v : {1, 10, 11, 1, 8, 4, 2, 0, 0, 0, 0, 0, 0, 0}) values += Int(v);
    save(3, values + "\x03");

    // 4: selection lists as the manager stores them, and type lists.
    std::string selection;
    for (int id : {1, 10, 1000, 10000, -3}) selection += SelectionEntry(id).GetString();
    save(4, selection);
    save(4, "|1|2|3|20|");
    // 5: contract ids, two bytes or four.
    save(5, std::string("\x04\x00\x00\x01\x00\x03\xe8\x01", 8) + Int(10000) + std::string("\x00\x00\x0a", 3));

    // 6: filters: contract, enabled kinds, weeks from and to, recurring
    // only, the yes/no value, the three field ids and the text.
    save(6, std::string("\x01\x07", 2) + Int(2) + Int(8) + Int(1) + Int(1) + Text("Due") + Text("Category") +
                Text("Private") + Text("Business"));
    save(6, std::string("\x02\x02", 2) + Int(0) + Int(0) + Int(0) + Int(0) + Text("") + Text("Name") + Text("") +
                Text(std::string(120, 'x')));

    // 7: "/w" addresses.
    save(7, "www.example.com/sync");
    save(7, "  https://example.com/a b");
    return 0;
}
