// A received mail from the device written into the first mail client's
// mailbox by its mail translator (AddNewRecord, the fields, UpdateRecord,
// as the engine writes it), into a mailbox of 1,000 mails and into one of
// 20,000; beside each, the floor: the same bytes appended plainly (the
// mail text to the mailbox, its entry to the summary, the summary's header
// written again; open, write and close), in the same run. Several rounds;
// each figure is the median of its rounds.
//
// Target: a mail's write into 20,000 mails at most 2 times its write into
// 1,000.
//
// qs-bench-mail [--quick]   (--quick: 100 and 2,000 mails, one round)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mail.h"
#include "mailbox.h"
#include "library.h"
#include "mfc/oledatetime.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "win/registry.h"
#include "win/window.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr char kFolder[] = "C:\\Program Files\\Eudora";

bool WriteAll(const std::string& hostPath, const std::string& bytes) {
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// A mail as the mail program keeps it.
std::string MailText(int i) {
    return "From ???@??? Mon Dec 14 18:48:27 2026\r\nMessage-ID: <m" + std::to_string(i) +
           "@x.org>\r\nDate: Mon, 14 Dec 2026 18:48:27 +0000\r\nTo: me@x.org\r\nFrom: friend@y.org\r\n"
           "Subject: Mail number " + std::to_string(i) + "\r\n\r\nHello, this is mail " + std::to_string(i) + ".\r\n";
}

// The mailbox of count mails, as its two files' bytes.
struct Mailbox {
    std::string mbx, toc;
};
Mailbox MakeMailbox(int count) {
    Mailbox box;
    std::string entries;
    for (int i = 1; i <= count; ++i) {
        const std::string text = MailText(i);
        eudora::TocEntry e;
        e.offset = static_cast<uint32_t>(box.mbx.size());
        e.length = static_cast<uint32_t>(text.size());
        e.originator = "friend@y.org";
        e.subject = "Mail number " + std::to_string(i);
        e.msgId = static_cast<uint32_t>(i);
        entries += e.Bytes();
        box.mbx += text;
    }
    box.toc = eudora::TocHeader(static_cast<uint16_t>(count), static_cast<uint16_t>(count)) + entries;
    return box;
}

bool PutMailbox(const Mailbox& box) {
    return WriteAll(plat::HostPath(std::string(kFolder) + "\\In.mbx"), box.mbx) &&
           WriteAll(plat::HostPath(std::string(kFolder) + "\\In.toc"), box.toc);
}

// The translator's write of `mails` received mails into the mailbox as it
// is, in microseconds a mail; negative when a write fails.
double TranslatorWrites(CEudoraTransUtil& util, int mails) {
    CREudoraMail mail(&util);
    CString selection, sub, display;
    if (mail.GetAppInfo(0, 20, {}, {}, selection, sub, display, &util) != RRET_SUCCESS ||
        mail.Open(ROPEN_ALL_RECORDS, {}, {}, 0, nullptr, -1, nullptr, nullptr, nullptr, &util) != RRET_SUCCESS) {
        CString text;
        mail.GetFirstErrorMessage(text);
        std::fprintf(stderr, "qs-bench-mail: the mail translator does not open: %s\n", text.GetString());
        return -1;
    }
    const double date = COleDateTime(2026, 12, 16, 9, 30, 0).m_dt;
    const auto start = Clock::now();
    for (int i = 0; i < mails; ++i) {
        if (mail.AddNewRecord(nullptr) != RRET_SUCCESS) return -1;
        tagRFIELD v{};
        v.lVal = 0x20001;
        mail.SetField("10", RFT_INTEGER, &v);
        char from[] = "dev@d.org", to[] = "me@x.org", subject[] = "From the device", body[] = "Line one\nLine two";
        const std::string id = "dev" + std::to_string(i) + "@d.org";
        for (auto [field, text] : {std::pair{"1", from}, std::pair{"2", to}, std::pair{"5", subject},
                                   std::pair{"7", body}, std::pair{"11", const_cast<char*>(id.c_str())}}) {
            v.pszVal = text;
            mail.SetField(field, RFT_STRING, &v);
        }
        v.date = date;
        mail.SetField("6", RFT_DATETIME, &v);
        CString recordId, stamp;
        if (mail.UpdateRecord(recordId, stamp) != RRET_SUCCESS) return -1;
    }
    const double us = Us(Clock::now() - start) / mails;
    mail.Close(3);
    // The session ends with the translator's use, so that the next
    // object logs on afresh.
    util.m_Mapi.LogOff();
    util.m_Mapi.FreeMapi();
    return us;
}

// The floor: the same bytes appended plainly.
double PlainWrites(int mails) {
    const std::string mbxPath = plat::HostPath(std::string(kFolder) + "\\In.mbx");
    const std::string tocPath = plat::HostPath(std::string(kFolder) + "\\In.toc");
    const std::string header = eudora::TocHeader(1, 1);
    eudora::TocEntry entry;
    entry.originator = "dev@d.org";
    entry.subject = "From the device";
    const auto start = Clock::now();
    for (int i = 0; i < mails; ++i) {
        const std::string text = MailText(i);
        const int mbx = ::open(mbxPath.c_str(), O_RDWR);
        const int toc = ::open(tocPath.c_str(), O_RDWR);
        if (mbx < 0 || toc < 0) return -1;
        const off_t end = ::lseek(mbx, 0, SEEK_END);
        entry.offset = static_cast<uint32_t>(end);
        entry.length = static_cast<uint32_t>(text.size());
        const std::string bytes = entry.Bytes();
        const off_t tocEnd = ::lseek(toc, 0, SEEK_END);
        bool ok = ::pwrite(mbx, text.data(), text.size(), end) == static_cast<ssize_t>(text.size());
        ok = ::pwrite(toc, bytes.data(), bytes.size(), tocEnd) == static_cast<ssize_t>(bytes.size()) && ok;
        ok = ::pwrite(toc, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) && ok;
        ::close(mbx);
        ::close(toc);
        if (!ok) return -1;
    }
    return Us(Clock::now() - start) / mails;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<int> sizes = quick ? std::vector<int>{100, 2000} : std::vector<int>{1000, 20000};
    const int rounds = quick ? 1 : 7;
    const int mails = quick ? 20 : 200;

    std::string root = (fs::temp_directory_path() / "qs-bench-mail-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("QS_ROOT", (root + "/suite").c_str(), 1);
    plat::ui::SelectBackend("headless");

    // Eudora installed and running, with its Simple MAPI library.
    const std::string programs = bench::ProgramFolder();
    const char* appPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe";
    bench::SetRegistryText(appPaths, "path", kFolder);
    bench::SetRegistryText(appPaths, nullptr, std::string(kFolder) + "\\Eudora.exe");
    bench::SetRegistryText("SOFTWARE\\Microsoft\\Windows Messaging Subsystem", "MAPI", "1");
    win::HKEY tolva = nullptr;  // where the translator tells the connection translator of its runs
    win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva", 0, nullptr, 0,
                        win::KEY_ALL_ACCESS, nullptr, &tolva, nullptr);
    if (tolva) win::RegCloseKey(tolva);
    const std::string folder = plat::HostPath(kFolder);
    fs::create_directories(folder);
    WriteAll(folder + "/Eudora.exe", "");
    std::error_code ec;
    fs::create_symlink(programs + "/EUMAPI32.so", folder + "/EUMAPI32.so", ec);
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &win::DefWindowProc;
    wc.lpszClassName = "EudoraMainWindow";
    win::RegisterClass(&wc);
    win::CreateWindow("EudoraMainWindow", "Eudora", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);

    std::string data = root + "/data";
    fs::create_directories(data);
    std::string app = programs;
    CEudoraTransUtil util;
    tagRENVSETTINGS env{app.data(), data.data(), nullptr};
    util.SetEnvironment(&env);
    CString program;
    if (!util.LoadLanguage("EN") || !util.FindEudoraProgram(program)) {
        std::fprintf(stderr, "qs-bench-mail: the mail translator cannot be set up\n");
        return 1;
    }

    std::vector<Mailbox> boxes;
    for (int size : sizes) boxes.push_back(MakeMailbox(size));
    std::vector<std::vector<double>> writes(sizes.size()), floors(sizes.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < sizes.size(); ++s) {
            if (!PutMailbox(boxes[s])) return 1;
            const double w = TranslatorWrites(util, mails);
            if (!PutMailbox(boxes[s])) return 1;
            const double f = PlainWrites(mails);
            if (w < 0 || f < 0) {
                std::fprintf(stderr, "qs-bench-mail: a write failed\n");
                return 1;
            }
            writes[s].push_back(w);
            floors[s].push_back(f);
        }
    }

    std::printf("Received mails written into the mailbox (%d mails a round, %d rounds, medians)\n", mails, rounds);
    std::printf("| mailbox | one mail's write (us) | plain append, the floor (us) | write / floor |\n");
    std::printf("|---:|---:|---:|---:|\n");
    for (size_t s = 0; s < sizes.size(); ++s)
        std::printf("| %d mails | %.1f | %.1f | %.2f |\n", sizes[s], Median(writes[s]), Median(floors[s]),
                    Median(writes[s]) / Median(floors[s]));
    const double growth = Median(writes.back()) / Median(writes.front());
    const double floorGrowth = Median(floors.back()) / Median(floors.front());
    const bool met = growth <= 2.0;
    std::printf("\nwrite into %d / write into %d: %.2f (the floor's: %.2f); target at most 2: %s\n", sizes.back(),
                sizes.front(), growth, floorGrowth, met ? "met" : "NOT MET");
    fs::remove_all(root, ec);
    return met || quick ? 0 : 1;
}
