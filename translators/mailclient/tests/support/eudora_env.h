// What the Eudora translator tests share: an Eudora installation in the
// suite root (its App Paths entry, its program file, the synchronisation
// key), and engine runs that pair a qstEUD application with an application
// of the engine's test translator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "fakestore/fakestore.h"
#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "win/filehandles.h"
#include "win/registry.h"
#include "win/window.h"

namespace eudora_test {

// A fresh script of the UI service, and clock as the suite's clock, in
// UTC, at 2026-12-16 12:00.
inline void UseTestClock(const std::shared_ptr<plat::FakeClock>& clock) {
    plat::ui::script::Reset();
    plat::SetClock(clock);
    clock->SetZone("UTC");
    clock->SetNowUtc(2026, 12, 16, 12, 0, 0);
}

inline void SetRegistryText(const char* key, const char* name, const std::string& text) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &h,
                                  nullptr),
              0);
    win::RegSetValueEx(h, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

inline std::string HostFile(const std::string& windowsPath) { return plat::HostPath(windowsPath); }

inline std::string ReadFile(const std::string& windowsPath) {
    std::ifstream in(HostFile(windowsPath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::string& windowsPath, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(HostFile(windowsPath)).parent_path());
    std::ofstream(HostFile(windowsPath), std::ios::binary) << bytes;
}

// Eudora in folder (a Windows path), registered as App Paths says.
inline void InstallEudora(const std::string& folder = "C:\\Program Files\\Eudora") {
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe";
    SetRegistryText(key, "path", folder);
    SetRegistryText(key, nullptr, folder + "\\Eudora.exe");
    WriteFile(folder + "\\Eudora.exe", "");
    win::HKEY h = nullptr;
    win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva", 0, nullptr, 0,
                        win::KEY_ALL_ACCESS, nullptr, &h, nullptr);
    win::RegCloseKey(h);
}

// Eudora's mail as an installation leaves it: Simple MAPI on, Eudora the
// mailto handler by its short path, its Simple MAPI library (the suite's
// stand-in) in its folder.
inline void InstallEudoraMail(const std::string& folder) {
    InstallEudora(folder);
    SetRegistryText("SOFTWARE\\Microsoft\\Windows Messaging Subsystem", "MAPI", "1");
    char shortPath[260];
    ASSERT_GT(win::GetShortPathName((folder + "\\Eudora.exe").c_str(), shortPath, sizeof shortPath), 0u);
    SetRegistryText("SOFTWARE\\Classes\\mailto\\shell\\open\\command", nullptr, std::string(shortPath) + " /M %1");
    const std::string library = HostFile(folder + "\\EUMAPI32.so");
    std::filesystem::remove(library);
    std::filesystem::create_symlink(qs::test::BinDir() + "/EUMAPI32.so", library);
}

// A window of Eudora's main class on this thread while it lives: Eudora
// runs already, so nothing is started.
class RunningEudora {
public:
    RunningEudora() {
        win::WNDCLASS wc{};
        wc.lpfnWndProc = &Quiet;
        wc.lpszClassName = "EudoraMainWindow";
        win::RegisterClass(&wc);
        window_ = win::CreateWindow("EudoraMainWindow", "Eudora", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    ~RunningEudora() { Close(); }
    // Eudora ends.
    void Close() {
        if (window_) win::DestroyWindow(window_);
        window_ = nullptr;
    }
    RunningEudora(const RunningEudora&) = delete;
    RunningEudora& operator=(const RunningEudora&) = delete;
    win::HWND get() const { return window_; }

private:
    static win::LRESULT Quiet(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
        return win::DefWindowProc(h, m, w, l);
    }
    win::HWND window_ = nullptr;
};

// One engine pair: application "E" of a mail-client library (qstEUD unless
// named; type appType) and application "B" of the test translator with the
// given fields, the same number in the same order.
class EnginePair {
public:
    EnginePair(uint32_t appType, std::vector<fakestore::Field> fieldsB, const char* library = "qstEUD",
               const char* name = "Eudora") {
        data_ = qs::test::MakeTempDir("data");
        temp_ = qs::test::MakeTempDir("temp");
        EXPECT_EQ(CreateQuenSyncTables(data_.c_str(), 0), RRET_SUCCESS);
        fakestore::GetStore("B").fields = std::move(fieldsB);
        fakestore::GetStore("B").idPrefix = "B";
        Begin();
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        int eudora = 0, fake = 0;
        EXPECT_EQ(translators->AddTranslator(0, name, (qs::test::BinDir() + "/" + library + ".dll").c_str(), eudora),
                  RRET_SUCCESS);
        EXPECT_EQ(translators->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), fake),
                  RRET_SUCCESS);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        EXPECT_EQ(apps->AddApplication(eudora, appType, "E", name, a), RRET_SUCCESS);
        EXPECT_EQ(apps->AddApplication(fake, 1, "B", "Fake", b), RRET_SUCCESS);
        UninitQuenSyncEnv(1);
    }

    struct Result {
        RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
        int conflicts = 0, deletes = 0, errorLogged = 0;
        int writesB = 0;
    };

    // One two-way synchronisation, as the sync server runs it.
    // decide runs between SyncConvert and SyncUpdate, as the host's
    // decisions would.
    Result Sync(const std::function<void()>& decide = {}) {
        Result r;
        fakestore::ClearCalls();
        Begin();
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        engine->SetMiscAppInfo(a, 0, RACCESSMODE{}, RUPDATEMODE{});
        engine->SetMiscAppInfo(b, 0, RACCESSMODE{}, RUPDATEMODE{});
        r.status = engine->GetSyncStatus(a, b, r.conflicts, r.deletes);
        if (!r.status) r.convert = engine->SyncConvert(a, b, r.errorLogged);
        if (decide) decide();
        if (!r.status && !r.convert) r.update = engine->SyncUpdate(a, b);
        if (!r.status && !r.convert && !r.update) engine->SaveSettings(a, b, 1);
        UninitQuenSyncEnv(1);
        for (const char* op : {"UpdateRecord", "DeleteRecord"}) r.writesB += fakestore::CountCalls(op);
        return r;
    }

    int a = 0, b = 0;

private:
    void Begin() {
        ASSERT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data_.c_str(),
                                  temp_.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
    }
    std::string data_, temp_;
};

}  // namespace eudora_test

namespace eudora_test {

// The mail fields of the test translator's side, in the order of the
// mail translators' fields.
inline std::vector<fakestore::Field> MailFieldsB() {
    return {{"From", "From", RFT_STRING, 0, 1},      {"To", "To", RFT_STRING, 0, 2},
            {"Cc", "Cc", RFT_STRING, 0, 3},          {"Bcc", "Bcc", RFT_STRING, 0, 4},
            {"Subject", "Subject", RFT_STRING, 0, 5}, {"Date", "Date", RFT_DATETIME, 0, 6},
            {"Body", "Body", RFT_STRING, 0, 7},      {"Status", "Status", RFT_INTEGER, 0, 8},
            {"MsgId", "MsgId", RFT_STRING, 0, 9},    {"Size", "Size", RFT_INTEGER, 0, 10},
            {"Attach", "Attach", RFT_STRING, 0, 11}};
}

// A mail of B as the device gives it: from "dev@d.org" to to, with a
// fixed date and a two-line body.
inline std::map<std::string, fakestore::Value> DeviceMail(const std::string& subject, int status,
                                                          const std::string& to, const std::string& msgId) {
    using fakestore::Value;
    return {{"From", Value::Text("dev@d.org")},
            {"To", Value::Text(to)},
            {"Subject", Value::Text(subject)},
            {"Date", Value::Real(RFT_DATETIME, COleDateTime(2026, 12, 16, 9, 30, 0).m_dt)},
            {"Body", Value::Text("Line one\r\nLine two")},
            {"Status", Value::Int(status)},
            {"MsgId", Value::Text(msgId)}};
}

// "subject|status" of every mail of B, sorted.
inline std::vector<std::string> MailsOfB() {
    std::vector<std::string> rows;
    for (const auto& [id, r] : fakestore::GetStore("B").records) {
        auto text = [&](const char* f) { return r.values.count(f) ? r.values.at(f).bytes : std::string(); };
        const int status = r.values.count("Status") ? r.values.at("Status").number : -1;
        rows.push_back(text("Subject") + "|" + std::to_string(status));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The id in B of the record whose field holds text.
inline std::string IdOfB(const std::string& text, const char* field = "Subject") {
    for (const auto& [id, r] : fakestore::GetStore("B").records)
        if (r.values.count(field) && r.values.at(field).bytes == text) return id;
    return {};
}

// The summary and mail bytes, written from the byte tables by the tests.
inline std::string U32(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}
inline std::string U16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string Padded(const std::string& s, size_t room) {
    std::string out = s.substr(0, room - 1);
    out.resize(room, '\0');
    return out;
}
inline std::string TocHeaderBytes(uint16_t last, uint16_t count) {
    return U32(0x00910030) + U32(0xA7C) + "In" + std::string(34, '\0') + U32(0x00500000) + U32(0x02350050) +
           U32(0xFFFF019F) + std::string(12, '\xFF') + U32(0x0002FFFF) + U16(last) + std::string(10, '\0') +
           U32(0x8C) + std::string(14, '\0') + U16(count);
}
inline std::string TocEntryBytes(uint32_t off, uint32_t len, uint32_t id, uint32_t t = 0, uint16_t read = 1,
                                 bool att = false, const std::string& date = "", const std::string& orig = "",
                                 const std::string& subj = "") {
    return U32(off) + U32(len) + U32(t) + U16(read) + std::string(1, att ? '\0' : '\xBE') +
           std::string(1, att ? '\x80' : '\x01') + U16(3) + Padded(date, 32) + Padded(orig, 64) + Padded(subj, 64) +
           std::string(8, '\xFF') + std::string(6, '\0') + U32(id) + U32(0x10000) + U32(0xFE5C0000) + U16(0) +
           U32(0x10000) + std::string(8, '\0');
}

// A mail of Eudora's mailbox.
struct FixtureMail {
    uint32_t number;
    bool read;
    std::string messageId, date, from, to, subject, body;
    std::string Text() const {
        return "From ???@??? Mon Dec 14 18:48:27 2026\r\nMessage-ID: <" + messageId + ">\r\nDate: " + date +
               "\r\nTo: " + to + "\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
    }
};

inline void WriteMailbox(const std::string& folder, const std::vector<FixtureMail>& mails);

// "number:read" of every entry of the inbox summary, in file order.
inline std::vector<std::string> SummaryRows(const std::string& folder) {
    const std::string toc = ReadFile(folder + "\\In.toc");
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

// The inbox the mail runs start from: "First" (1, read), "Second" (2,
// unread) and "Third" (7, read).
inline void WriteFirstMailbox(const std::string& folder) {
    WriteMailbox(folder, {{1, true, "a@x", "Mon, 14 Dec 2026 18:48:27 +0000", "Ann <ann@x.org>", "me@x.org", "First",
                           "Hello\r\nthere"},
                          {2, false, "b@x", "Tue, 15 Dec 2026 08:00:00 +0000", "bob@y.org", "me@x.org", "Second",
                           "Unread"},
                          {7, true, "c@x", "Tue, 15 Dec 2026 09:00:00 +0000", "cid@z.org", "me@x.org", "Third",
                           "Old"}});
}

inline void WriteMailbox(const std::string& folder, const std::vector<FixtureMail>& mails) {
    std::string mbx, entries;
    uint32_t last = 0;
    for (const FixtureMail& m : mails) {
        const std::string text = m.Text();
        entries += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(text.size()), m.number, 0,
                                 m.read ? 1 : 0, false, "", m.from, m.subject);
        mbx += text;
        last = std::max(last, m.number);
    }
    WriteFile(folder + "\\In.mbx", mbx);
    WriteFile(folder + "\\In.toc", TocHeaderBytes(static_cast<uint16_t>(last), static_cast<uint16_t>(mails.size())) +
                                       entries);
}

// A mail that arrives in the inbox as Eudora adds it: appended to the
// mailbox, its entry to the summary, the header's count brought up to
// date. The header's last number is the translator's own: Eudora leaves it.
inline void AppendToMailbox(const std::string& folder, const FixtureMail& m) {
    std::string mbx = ReadFile(folder + "\\In.mbx"), toc = ReadFile(folder + "\\In.toc");
    ASSERT_GE(toc.size(), 104u);
    const std::string text = m.Text();
    toc += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(text.size()), m.number, 0,
                         m.read ? 1 : 0, false, "", m.from, m.subject);
    mbx += text;
    const auto count = static_cast<uint16_t>((toc.size() - 104) / 218);
    toc.replace(102, 2, U16(count));
    WriteFile(folder + "\\In.mbx", mbx);
    WriteFile(folder + "\\In.toc", toc);
}

}  // namespace eudora_test
