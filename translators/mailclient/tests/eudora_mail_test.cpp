// Eudora's mailbox synchronised by the engine with the engine's test
// translator: received mail from the PC to the other side and back,
// outgoing mail sent through Simple MAPI, status changes and deletions on
// each side over runs in a row; first use under the engine; the options.
#include <gtest/gtest.h>

#include <unistd.h>

#include "library.h"
#include "mail.h"
#include "mailbox.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "support/eudora_env.h"
#include "win/filehandles.h"
#include "win/window.h"

using namespace eudora_test;
using fakestore::Value;

namespace {

constexpr char kFolder[] = "C:\\Program Files\\Eudora";

std::vector<fakestore::Field> MailFieldsB() {
    return {{"From", "From", RFT_STRING, 0, 1},      {"To", "To", RFT_STRING, 0, 2},
            {"Cc", "Cc", RFT_STRING, 0, 3},          {"Bcc", "Bcc", RFT_STRING, 0, 4},
            {"Subject", "Subject", RFT_STRING, 0, 5}, {"Date", "Date", RFT_DATETIME, 0, 6},
            {"Body", "Body", RFT_STRING, 0, 7},      {"Status", "Status", RFT_INTEGER, 0, 8},
            {"MsgId", "MsgId", RFT_STRING, 0, 9},    {"Size", "Size", RFT_INTEGER, 0, 10},
            {"Attach", "Attach", RFT_STRING, 0, 11}};
}

// "subject|status" of every mail of B, sorted.
std::vector<std::string> MailsOfB() {
    std::vector<std::string> rows;
    for (const auto& [id, r] : fakestore::GetStore("B").records) {
        auto text = [&](const char* f) { return r.values.count(f) ? r.values.at(f).bytes : std::string(); };
        const int status = r.values.count("Status") ? r.values.at("Status").number : -1;
        rows.push_back(text("Subject") + "|" + std::to_string(status));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string IdOfB(const std::string& subject) {
    for (const auto& [id, r] : fakestore::GetStore("B").records)
        if (r.values.count("Subject") && r.values.at("Subject").bytes == subject) return id;
    return {};
}

// "number:read" of every summary entry, in file order.
std::vector<std::string> Summary() {
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    std::vector<std::string> rows;
    for (size_t at = 104; at + 218 <= toc.size(); at += 218) {
        auto n = [&](size_t o, int b) {
            uint32_t v = 0;
            for (int i = 0; i < b; ++i) v |= uint32_t(uint8_t(toc[at + o + i])) << (8 * i);
            return v;
        };
        rows.push_back(std::to_string(n(192, 4)) + ":" + std::to_string(n(12, 2)));
    }
    return rows;
}

win::LRESULT Quiet(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) { return win::DefWindowProc(h, m, w, l); }

class EudoraMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestore::Reset();
        plat::ui::script::Reset();
        plat::SetClock(clock_);
        clock_->SetZone("UTC");
        clock_->SetNowUtc(2026, 12, 16, 12, 0, 0);
        InstallEudora(kFolder);
        SetRegistryText("SOFTWARE\\Microsoft\\Windows Messaging Subsystem", "MAPI", "1");
        char shortPath[260];
        ASSERT_GT(win::GetShortPathName((std::string(kFolder) + "\\Eudora.exe").c_str(), shortPath, sizeof shortPath),
                  0u);
        SetRegistryText("SOFTWARE\\Classes\\mailto\\shell\\open\\command", nullptr, std::string(shortPath) + " /M %1");
        const std::string library = HostFile(std::string(kFolder) + "\\EUMAPI32.so");
        std::filesystem::remove(library);
        std::filesystem::create_symlink(qs::test::BinDir() + "/EUMAPI32.so", library);
        // Eudora runs already: nothing is started.
        win::WNDCLASS wc{};
        wc.lpfnWndProc = &Quiet;
        wc.lpszClassName = "EudoraMainWindow";
        win::RegisterClass(&wc);
        window_ = win::CreateWindow("EudoraMainWindow", "Eudora", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        WriteMailbox(kFolder, {{1, true, "a@x", "Mon, 14 Dec 2026 18:48:27 +0000", "Ann <ann@x.org>", "me@x.org",
                                "First", "Hello\r\nthere"},
                               {2, false, "b@x", "Tue, 15 Dec 2026 08:00:00 +0000", "bob@y.org", "me@x.org",
                                "Second", "Unread"},
                               {7, true, "c@x", "Tue, 15 Dec 2026 09:00:00 +0000", "cid@z.org", "me@x.org", "Third",
                                "Old"}});
    }
    void TearDown() override {
        win::DestroyWindow(window_);
        plat::SetClock(nullptr);
    }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
    win::HWND window_ = nullptr;
};

std::map<std::string, Value> DeviceMail(const std::string& subject, int status, const std::string& to,
                                        const std::string& msgId) {
    return {{"From", Value::Text("dev@d.org")},
            {"To", Value::Text(to)},
            {"Subject", Value::Text(subject)},
            {"Date", Value::Real(RFT_DATETIME, COleDateTime(2026, 12, 16, 9, 30, 0).m_dt)},
            {"Body", Value::Text("Line one\r\nLine two")},
            {"Status", Value::Int(status)},
            {"MsgId", Value::Text(msgId)}};
}

TEST_F(EudoraMailTest, RunsInARowCarryMailBothWays) {
    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(20, MailFieldsB());
    b.Add(DeviceMail("From device", 0x20001, "me@x.org", "dev-1@d.org"));
    b.Add(DeviceMail("Outgoing", 2, "friend@f.org; other@o.org", ""));

    auto first = pair.Sync();
    ASSERT_EQ(first.status, RRET_SUCCESS);
    ASSERT_EQ(first.convert, RRET_SUCCESS);
    ASSERT_EQ(first.update, RRET_SUCCESS);
    // The PC's mails reached the other side with their statuses.
    EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"First|131073", "From device|131073", "Outgoing|2",
                                                    "Second|1", "Third|131073"}));
    // The received mail was appended with the next number, read.
    EXPECT_EQ(Summary(), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:1"}));
    const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
    EXPECT_NE(mbx.find("Message-ID: <dev-1@d.org>\r\n"), std::string::npos);
    EXPECT_NE(mbx.find("Subject: From device\r\n\r\nLine one\r\nLine two\r\n"), std::string::npos);
    // The outgoing mail was sent, to each recipient.
    const std::string sent = ReadFile(std::string(kFolder) + "\\Out.mbx");
    EXPECT_NE(sent.find("To: friend@f.org\r\nTo: other@o.org\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Subject: Outgoing"), std::string::npos);
    // What was read came through as the PC has it.
    for (const auto& [id, r] : b.records)
        if (r.values.at("Subject").bytes == "First") {
            EXPECT_EQ(r.values.at("From").bytes, "ann@x.org");
            EXPECT_EQ(r.values.at("Body").bytes, "Hello\r\nthere");
            EXPECT_EQ(r.values.at("MsgId").bytes, "a@x");
        }

    // A status change and a deletion on each side.
    {
        std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        toc[104 + 218 + 12] = 1;  // Eudora's user reads "Second"
        toc.erase(104, 218);      // and deletes "First"
        toc[102] = 3;
        WriteFile(std::string(kFolder) + "\\In.toc", toc);
    }
    b.Edit(IdOfB("From device"), "Status", Value::Int(1));
    b.Remove(IdOfB("Third"));
    auto second = pair.Sync();
    ASSERT_EQ(second.update, RRET_SUCCESS);
    EXPECT_EQ(second.conflicts, 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"2:1", "8:0"}));
    EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"From device|1", "Outgoing|2", "Second|131073"}));

    // Nothing changed: nothing is written on either side.
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    const std::string box = ReadFile(std::string(kFolder) + "\\In.mbx");
    auto third = pair.Sync();
    ASSERT_EQ(third.update, RRET_SUCCESS);
    EXPECT_EQ(third.writesB, 0);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.mbx"), box);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

}  // namespace
