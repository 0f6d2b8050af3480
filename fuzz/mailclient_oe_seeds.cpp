// Writes the seeds of the Outlook Express index fuzz target with the
// writers of the code: the index as the Simple MAPI stand-in keeps it, and
// the same after the translator put its changes in.
// mailclient-oe-seeds <fuzz/corpus>
#include <filesystem>
#include <fstream>
#include <string>

#include "simplemapi.h"
#include "simplemapi_store.h"
#include "storeindex.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "mailclient_oe_index";
    std::filesystem::create_directories(folder);
    auto save = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    std::vector<simplemapi::Mail> mails(3);
    const char* ids[] = {"3", "17", "5"};
    for (int i = 0; i < 3; ++i) {
        mails[i].id = ids[i];
        mails[i].flags = i == 1 ? 0 : MAPI_UNREAD;
        mails[i].dateReceived = "2026/12/01 09:30";
    }
    const std::string written = simplemapi::IndexBytes(mails);
    save("written", written);
    save("empty", simplemapi::IndexBytes({}));
    std::vector<oe::IndexRecord> records;
    std::string problem;
    if (!oe::ReadIndex(written, records, problem)) return 1;
    std::string changed = written;
    oe::IndexChange read{true, false, {}};
    if (!oe::MailDateToFileTime("2026/12/24 18:30", read.date)) return 1;
    read.hasDate = true;
    oe::ApplyIndexChanges(changed, records, {{17, read}, {5, {false, false, {}}}});
    save("changed", changed);
    return 0;
}
