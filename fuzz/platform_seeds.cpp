// Writes the seeds of the platform's fuzz targets with the platform's own
// writers: platform-seeds <fuzz/corpus>. Settings files as the settings
// layer writes them, DDE frames as an instance window sends them, and
// compressed files as the suite's SZDD writer makes them; the icon file the
// suite ships.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../util/tests/support/szdd_writer.h"
#include "plat/paths.h"
#include "seed_files.h"
#include "win/dde.h"
#include "win/profile.h"

using seeds::Save;
using seeds::Slurp;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];
    const seeds::ScratchRoot root;
    if (!root.Made()) return 1;
    const std::string& scratch = root.Path();

    // Settings files: the suite's own, written key by key, and one the
    // settings layer edits (a key deleted, a section removed).
    struct Value {
        const char *section, *key, *value;
    };
    const std::pair<const char*, std::vector<Value>> files[] = {
        {"vapps", {{"VApplications", "Contacts", "1"}, {"VApplications", "Schedule", "0x1"},
                   {"VApplications", "InkNote", "-1"}, {"VApplications", "21", "0b101"}}},
        {"txprtcl", {{"PORTS", "COM1", "/dev/ttyS0"}, {"OPTIONS", "MaxMessageKiB", "64"}, {"TXCMND", "Retry", "3"}}},
        {"index", {{"Errors", "page1.htm", "\"404 Not Found\""}, {"Errors", "img.gif", " timed out "}, {"Pages", "1", ""}}},
        {"parsename", {{"Names", "\x83\x5c\x83\x74\x83\x67", "\x95\x5c"}, {"Titles", "Dr.", "1"}}},
    };
    for (const auto& [name, values] : files) {
        const std::string host = std::string(scratch) + "/" + name + ".ini";
        const std::string ini = plat::WindowsPath(host);
        for (const Value& v : values) win::WritePrivateProfileString(v.section, v.key, v.value, ini.c_str());
        Save(corpus / "platform_profile", name, Slurp(host));
    }
    {
        const std::string host = std::string(scratch) + "/edited.ini";
        const std::string ini = plat::WindowsPath(host);
        std::ofstream(host, std::ios::binary) << "; comment\r\n[a]\r\nk=v\r\nno value line\r\n[ B ]\r\n key = \" q \" \r\n[a]\r\nk=second\r\n";
        win::WritePrivateProfileString("b", "key", "new", ini.c_str());
        win::WritePrivateProfileString("a", "k", nullptr, ini.c_str());
        win::WritePrivateProfileString("c", "x", "1", ini.c_str());
        Save(corpus / "platform_profile", "edited", Slurp(host));
    }

    // DDE frames, every kind.
    using plat::dde::Frame;
    using plat::dde::Op;
    const std::pair<const char*, Frame> frames[] = {
        {"connect", {Op::Connect, 7, 0, 0, "ClipPanel", "WWW_OpenURL", ""}},
        {"request", {Op::Request, 3, 11, 1, "\"http://x/\",,0xFFFFFFFF,0x0", "", ""}},
        {"data", {Op::Data, 3, 11, 1, "WWW_GetWindowInfo", "", std::string("\"http://a/\",\"Title\"\0", 21)}},
        {"poke", {Op::Poke, 9, 12, 1, "item", "", "value"}},
        {"disconnect", {Op::Disconnect, 9, 0, 0, "", "", ""}},
    };
    for (const auto& [name, frame] : frames) Save(corpus / "dde_frame", name, plat::dde::EncodeFrame(frame));

    // Compressed files of text, runs and every byte value.
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes += static_cast<char>(i * 7);
    const std::pair<const char*, std::string> plain[] = {
        {"text", "The quick brown fox jumps over the lazy dog. The quick brown fox.\r\n"},
        {"runs", std::string(300, 'a') + std::string(40, ' ') + "abcabcabcabc"},
        {"binary", bytes},
        {"empty", ""},
    };
    for (const auto& [name, data] : plain) Save(corpus / "qsutil_szdd", name, qsutil_test::SzddCompress(data));

    // The suite's own icon file, read at each size the icon target asks for.
    const std::string icon = Slurp(QS_SOURCE_DIR "/manager/res/Default.ico");
    if (!icon.empty())
        for (char size = 0; size < 4; ++size) Save(corpus / "icon_file", "default_" + std::to_string(int(size)), size + icon);
    return 0;
}
