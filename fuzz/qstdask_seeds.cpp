// Writes the seeds of the connection translator's fuzz targets with its own
// writers: qstdask-seeds <fuzz/corpus>. The settings archive of every
// device application with its field table as the translator loads it, and
// sync-state files as the translator writes them after a run; device
// records of every database with each of its link fields.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "qstdask/devicetrans.h"
#include "qstdask/recapp.h"
#include "qstdask/record.h"
#include "seed_files.h"

namespace {

void Save(const std::filesystem::path& folder, const std::string& name, char chooser, const std::string& bytes) {
    seeds::Save(folder, name, chooser + bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1] / std::filesystem::path("qstdask_files");
    const seeds::ScratchRoot root;
    if (!root.Made()) return 1;
    const std::string& scratch = root.Path();

    // Even first byte: the settings archive.
    std::vector<std::pair<const char*, std::unique_ptr<CRTlvDaskDeviceTrans>>> apps;
    apps.emplace_back("contacts", std::make_unique<CRTlvDaskTransContact>());
    apps.emplace_back("tasks", std::make_unique<CRTlvDaskTransTask>());
    apps.emplace_back("calendar", std::make_unique<CRTlvDaskTransCal>());
    apps.emplace_back("mail", std::make_unique<CRTlvDaskTransMail>());
    for (auto& [name, app] : apps) {
        app->LoadTlvDaskFields();
        app->m_AppInfo.m_Date = COleDateTime(46373.5);
        CArchive out;
        app->m_AppInfo.Serialize(out);
        const std::vector<win::BYTE>& bytes = out.GetData();
        Save(corpus, name, 0, std::string(bytes.begin(), bytes.end()));
    }
    {
        CTlvDaskAppInfo empty;
        empty.m_Date.SetStatus(COleDateTime::null);
        CArchive out;
        empty.Serialize(out);
        Save(corpus, "empty", 2, std::string(out.GetData().begin(), out.GetData().end()));
    }

    // Odd first byte: the sync-state file, empty, after a first run, and
    // after ids came and went.
    const std::string host = std::string(scratch) + "/state.vst";
    CVorlenSyncStateFile state;
    state.SetFileName(plat::WindowsPath(host).c_str());
    const auto written = [&] {
        std::ifstream in(host, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    state.Reset();
    state.Write();
    Save(corpus, "state_empty", 1, written());
    for (win::DWORD id : {0x00010001u, 0x00010002u, 0x00020001u, 0x7FFF0010u}) state.AddId(id);
    state.Write();
    Save(corpus, "state_first_run", 3, written());
    state.RemoveIds({0x00010002u});
    state.AddId(0x00010003u);
    state.Write();
    Save(corpus, "state_changed", 5, written());
    state.Told()[0x00010001u] = {1, 2, 3, 4};
    state.Told()[0x00020001u] = {0xFFFFFFFFu, 0, 0x80000000u, 7};
    state.Write();
    Save(corpus, "state_told", 7, written());
    state.PendingWrites() = {{{5, 6, 7, 8}, {1, 4}, {0, 0, 0, 0}}, {{9, 10, 11, 12}, {}, {}}};
    state.Write();
    Save(corpus, "state_pending", 9, written());

    // Records of every database, every link field given in the device's
    // forms, then with every field missing or empty.
    const win::DWORD databases[] = {1, 2, 6, 7, 15, 16};
    const std::filesystem::path records = argv[1] / std::filesystem::path("qstdask_record");
    for (size_t d = 0; d < std::size(databases); ++d) {
        const std::vector<std::string> names = CVorlenRecord::LinkFieldNames(databases[d]);
        std::string full(1, static_cast<char>(d)), missing = full, empty = full;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            const std::string value = name.find("DATE") != std::string::npos   ? "20261217"
                                      : name.find("TIME") != std::string::npos ? "0930"
                                      : name.find("CONFIDENTIAL") != std::string::npos || name.find("COMPLETED") != std::string::npos
                                          ? std::string(1, '\1')
                                          : "Text of " + name;
            full += static_cast<char>(i);
            full += static_cast<char>(value.size());
            full += value;
            missing += static_cast<char>(i);
            missing += '\xFF';
            empty += static_cast<char>(i);
            empty += '\0';
        }
        const std::string db = std::to_string(databases[d]);
        Save(records, "db" + db, full[0], full.substr(1));
        Save(records, "db" + db + "_missing", missing[0], missing.substr(1));
        Save(records, "db" + db + "_empty", empty[0], empty.substr(1));
    }
    return 0;
}
