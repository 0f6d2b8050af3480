// Writes the seeds of the web clip's DDE item target with its own item and
// reply writers: webclip-seeds <fuzz/corpus>. The first byte chooses the
// argument list the target reads besides the URL echo's.
#include <filesystem>
#include <fstream>
#include <string>

#include "dde_link.h"
#include "seed_files.h"

namespace {

void Save(const std::filesystem::path& folder, const std::string& name, char chooser, const std::string& item) {
    seeds::Save(folder, name, chooser + item);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "clippanel_dde_item";
    const CString url("http://example.com/a page?q=\"x\",y"), title("Title, with \"quotes\""), empty;
    const win::DWORD window = 0xFFFFFFFF, flags = 0x10, zero = 0;
    const win::WORD yes = 1;
    Save(folder, "w_echo", 0, clip::BuildItemString("QCS,QCS,DW,QCS", {&url, &title, &window, &empty}));
    Save(folder, "w_open", 1, clip::BuildItemString("QCS,DW,DW", {&url, &window, &flags}));
    Save(folder, "w_activate", 2, clip::BuildItemString("DW,QCS,DW", {&window, &title, &zero}));
    const win::DWORD rect[6] = {1, 2, 640, 480, 0, 7};
    Save(folder, "w_window_change", 3,
         clip::BuildItemString("DW,DW,DW,DW,DW,DW", {&rect[0], &rect[1], &rect[2], &rect[3], &rect[4], &rect[5]}));
    Save(folder, "w_flag", 4, clip::BuildItemString("BL,XX,DW", {&yes, nullptr, &flags}));
    Save(folder, "w_reply_text", 5, clip::BuildReplyData("QCS", {&url}));
    Save(folder, "w_reply_number", 6, clip::BuildReplyData("DW", {&window}));
    Save(folder, "w_nulls", 0, clip::BuildItemString("QCS,QCS,DW,QCS", {nullptr, &url, nullptr, &title}));
    return 0;
}
