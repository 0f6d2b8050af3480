// Eudora's mailbox synchronised by the engine with the engine's test
// translator: received mail from the PC to the other side and back,
// outgoing mail sent through Simple MAPI, status changes and deletions on
// each side over runs in a row; first use under the engine; the options.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>

#include "library.h"
#include "mail.h"
#include "mailbox.h"
#include "mailclient/mailrecord.h"
#include "plat/clock.h"
#include "plat/file_faults.h"
#include "plat/root.h"
#include "plat/ui.h"
#include "qsutil/settings.h"
#include "support/eudora_env.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/filehandles.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/window.h"

using namespace eudora_test;
using fakestore::Value;

namespace {

constexpr char kFolder[] = "C:\\Program Files\\Eudora";

class EudoraMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestore::Reset();
        UseTestClock(clock_);
        InstallEudoraMail(kFolder);
        ASSERT_NE(eudora_.get(), nullptr);
        WriteFirstMailbox(kFolder);
    }
    void TearDown() override { plat::SetClock(nullptr); }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
    RunningEudora eudora_;
};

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
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:1"}));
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
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"2:1", "8:0"}));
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

// A mail from the other side that Eudora's mailbox cannot take when the
// run writes it (another program holds the mailbox and lets no writer in;
// the disk is full) fails the run, and stays on the other side; the next
// run stores it once, and the run after that writes nothing. The failure
// comes after the run has read both sides, as the writes begin.
TEST_F(EudoraMailTest, AMailTheMailboxCannotTakeIsStoredByTheNextRun) {
    struct Case {
        const char* what;
        std::function<std::function<void()>()> fail;  // arranges the failure, gives its end
    } cases[] = {
        {"mailbox held",
         [] {
             win::HANDLE held = win::CreateFile((std::string(kFolder) + "\\In.mbx").c_str(), win::GENERIC_READ,
                                                win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
             EXPECT_NE(held, win::INVALID_HANDLE_VALUE);
             return std::function<void()>([held] { win::CloseHandle(held); });
         }},
        {"disk full",
         [] {
             plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL, 0, 1000000);
             return std::function<void()>([] { plat::ClearFileFaults(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakestore::Reset();
        WriteFirstMailbox(kFolder);
        fakestore::Store& b = fakestore::GetStore("B");
        EnginePair pair(20, MailFieldsB());
        b.Add(DeviceMail("From device", 0x20001, "me@x.org", "dev-1@d.org"));
        const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        std::function<void()> end;
        auto failing = pair.Sync([&] { end = c.fail(); });
        if (end) end();
        ASSERT_EQ(failing.status, RRET_SUCCESS);
        ASSERT_EQ(failing.convert, RRET_SUCCESS);
        EXPECT_NE(failing.update, RRET_SUCCESS) << "a mail not stored is no success";
        EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
        EXPECT_NE(IdOfB("From device"), "");

        auto next = pair.Sync();
        ASSERT_EQ(next.status, RRET_SUCCESS);
        ASSERT_EQ(next.convert, RRET_SUCCESS);
        ASSERT_EQ(next.update, RRET_SUCCESS);
        EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"First|131073", "From device|131073", "Second|1",
                                                        "Third|131073"}));
        EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:1"}));
        const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
        const std::string id = "Message-ID: <dev-1@d.org>\r\n";
        EXPECT_NE(mbx.find(id), std::string::npos);
        EXPECT_EQ(mbx.find(id), mbx.rfind(id));

        const std::string stored = ReadFile(std::string(kFolder) + "\\In.toc");
        auto quiet = pair.Sync();
        ASSERT_EQ(quiet.update, RRET_SUCCESS);
        EXPECT_EQ(quiet.writesB, 0);
        EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), stored);
        EXPECT_EQ(MailsOfB().size(), 4u);
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    }
}

// Eudora installed in another folder while its Simple MAPI library is
// still loaded from the first one (as an earlier test of the same process
// leaves it): the mails are read from, and sent into, the folder Eudora's
// settings name now.
TEST_F(EudoraMailTest, MailFollowsTheFolderEudoraIsInstalledIn) {
    win::HMODULE loaded = win::LoadLibrary((std::string(kFolder) + "\\EUMAPI32.DLL").c_str());
    ASSERT_NE(loaded, nullptr);
    const std::string folder = "C:\\Mail\\Eudora";
    InstallEudoraMail(folder);
    WriteFirstMailbox(folder);
    WriteMailbox(kFolder, {});
    const size_t sentBefore = ReadFile(std::string(kFolder) + "\\Out.mbx").size();

    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(20, MailFieldsB());
    b.Add(DeviceMail("Outgoing", 2, "friend@f.org", ""));
    auto run = pair.Sync();
    win::FreeLibrary(loaded);
    ASSERT_EQ(run.status, RRET_SUCCESS);
    ASSERT_EQ(run.convert, RRET_SUCCESS);
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"First|131073", "Outgoing|2", "Second|1", "Third|131073"}));
    EXPECT_NE(ReadFile(folder + "\\Out.mbx").find("To: friend@f.org\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Out.mbx").size(), sentBefore);
}

}  // namespace

namespace {

// One mail translator object of a library of its own, as the engine would
// set it up.
class MailObject : public EudoraMailTest {
protected:
    void SetUp() override {
        EudoraMailTest::SetUp();
        data_ = qs::test::MakeTempDir("maildata");
        app_ = qs::test::BinDir();
        tagRENVSETTINGS env{app_.data(), data_.data(), nullptr};
        util_.SetEnvironment(&env);
        ASSERT_TRUE(util_.LoadLanguage("EN"));
        CString program;
        ASSERT_EQ(util_.FindEudoraProgram(program), 1);
    }
    void TearDown() override {
        util_.m_Mapi.LogOff();
        util_.m_Mapi.FreeMapi();
        EudoraMailTest::TearDown();
    }
    RRETURNCODE Info(CREudoraMail& mail, int bChange, CString& selection) {
        CString sub, display;
        const RRETURNCODE rc = mail.GetAppInfo(bChange, 20, {}, {}, selection, sub, display, &util_);
        display_ = display.GetString();
        return rc;
    }
    RRETURNCODE OpenAll(CREudoraMail& mail) {
        return mail.Open(ROPEN_ALL_RECORDS, {}, {}, 0, nullptr, -1, nullptr, nullptr, nullptr, &util_);
    }
    // mail over the whole mailbox, with a new received mail from
    // "dev@d.org" begun in it.
    void StartReceivedMail(CREudoraMail& mail) {
        CString selection;
        ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
        ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(BeginReceivedMail(mail));
    }
    // A new received mail from "dev@d.org" begun in mail.
    static void BeginReceivedMail(CREudoraMail& mail) {
        ASSERT_EQ(mail.AddNewRecord(nullptr), RRET_SUCCESS);
        tagRFIELD v{};
        v.lVal = 0x20001;
        mail.SetField("10", RFT_INTEGER, &v);
        char from[] = "dev@d.org";
        v.pszVal = from;
        mail.SetField("1", RFT_STRING, &v);
    }
    std::vector<std::string> Subjects(CREudoraMail& mail) {
        std::vector<std::string> subjects;
        for (RRETURNCODE rc = mail.MoveFirst(); rc == RRET_SUCCESS; rc = mail.MoveNext()) {
            RFIELDTYPE type = RFT_STRING;
            tagRFIELD value{};
            mail.GetField("5", type, value);
            subjects.push_back(value.pszVal ? value.pszVal : "");
            FreeQuenString(value.pszVal);
        }
        return subjects;
    }
    std::string Text(CREudoraMail& mail, const char* field) {
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD value{};
        if (mail.GetField(field, type, value) != RRET_SUCCESS) return "<failed>";
        std::string text = value.pszVal ? value.pszVal : "<null>";
        FreeQuenString(value.pszVal);
        return text;
    }
    static win::DWORD Flag() {
        win::HKEY key = nullptr;
        win::DWORD value = 99, size = sizeof value;
        win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva", 0, win::KEY_READ, &key);
        win::RegQueryValueEx(key, "RecCntFlag", nullptr, nullptr, reinterpret_cast<win::BYTE*>(&value), &size);
        win::RegCloseKey(key);
        return value;
    }

    std::string data_, app_, display_;
    CEudoraTransUtil util_;
};

const char kDefaultSummary[] = "\x8d\xc5\x8b\xdf\x82\xcc" "7\x93\xfa\x8a\xd4, \x8d\xc5\x91\xe5: 32KB, \x93Y\x95t: No";

TEST_F(MailObject, OptionsAreKeptWhenTheDialogEndsWithOk) {
    CREudoraMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    EXPECT_EQ(display_, kDefaultSummary);
    EXPECT_NE(std::string(selection).find("EudoraAppInfo0001.cfg"), std::string::npos);
    const std::string stored = ReadFile(selection.GetString());

    std::vector<std::string> seen;
    plat::ui::script::OnDialog(129, [&](plat::ui::Dialog& d) {
        seen.push_back(d.GetCaption());
        EXPECT_EQ(d.GetItemText(1000), "Only mails of the last");
        EXPECT_EQ(d.GetItemText(1004), "7");
        EXPECT_EQ(d.GetItemText(1013), "KB");
        EXPECT_EQ(d.GetCheck(1000), 1);
        EXPECT_EQ(d.GetCheck(1002), 0);
        EXPECT_TRUE(d.IsItemEnabled(1004));
        EXPECT_FALSE(d.IsItemEnabled(1003));  // attachments off
        EXPECT_FALSE(d.IsItemEnabled(1006));
        d.Click(1002);
        EXPECT_TRUE(d.IsItemEnabled(1003));
        EXPECT_TRUE(d.IsItemEnabled(1006));
        d.Click(1003);  // no attachment limit
        EXPECT_FALSE(d.IsItemEnabled(1006));
        d.Type(1004, "1x");
        d.Click(1);
        EXPECT_TRUE(d.IsOpen());  // a number to mend first
        d.Type(1004, "14");
        d.Type(1005, " 12000 ");  // a whole number past the arrows' range
        d.Click(1);
    });
    ASSERT_EQ(Info(mail, 1, selection), RRET_SUCCESS);
    EXPECT_EQ(seen, std::vector<std::string>{"Mail Options"});
    CMailAppInfo onDisk;
    ASSERT_TRUE(onDisk.Load(selection));
    EXPECT_EQ(onDisk.m_nDays, 14);
    EXPECT_EQ(onDisk.m_nSizeKB, 12000);
    EXPECT_EQ(onDisk.m_bAttach, 1u);
    EXPECT_EQ(onDisk.m_bAttachLimit, 0u);
    EXPECT_EQ(onDisk.m_Fields.GetSize(), 11);
    EXPECT_NE(display_.find("Yes"), std::string::npos);
    EXPECT_NE(ReadFile(selection.GetString()), stored);

    // Cancel keeps the file as it is.
    const std::string kept = ReadFile(selection.GetString());
    plat::ui::script::PressInDialog(129, 2);
    EXPECT_EQ(Info(mail, 1, selection), RRET_UNCHANGED);
    EXPECT_EQ(ReadFile(selection.GetString()), kept);

    // A new profile cancelled leaves no file behind.
    util_.m_Mapi.LogOff();
    CREudoraMail fresh(&util_);
    CString none;
    plat::ui::script::PressInDialog(129, 2);
    EXPECT_EQ(Info(fresh, 1, none), RRET_UNCHANGED);
    EXPECT_FALSE(std::filesystem::exists(HostFile(std::string(util_.FormatAppInfoFileName(2)))));

    // A settings file that is not one: the defaults, and the user is told.
    WriteFile(selection.GetString(), std::string(40, '\x07'));
    util_.m_Mapi.LogOff();
    plat::ui::ClearCalls();
    CREudoraMail damaged(&util_);
    ASSERT_EQ(Info(damaged, 0, selection), RRET_SUCCESS);
    EXPECT_EQ(display_, kDefaultSummary);
    ASSERT_FALSE(plat::ui::Calls().empty());
    EXPECT_EQ(plat::ui::Calls()[0].text, "Unable to read the config file.  Loading default settings.");
}

TEST(MailSettingsFile, ADamagedDateStatusReadsAsInvalid) {
    const char* path = "C:\\mail settings.dat";
    CMailAppInfo written;
    written.m_dtValue = COleDateTime(46370.5);
    ASSERT_TRUE(written.Save(path));
    for (const win::BYTE status : {0, 1, 2, 3, 7, 0xFF}) {
        std::string bytes = ReadFile(path);
        bytes[0] = static_cast<char>(status);  // the status word comes first
        WriteFile(path, bytes);
        CMailAppInfo read;
        ASSERT_TRUE(read.Load(path)) << int(status);
        EXPECT_EQ(read.m_dtValue.GetStatus(), status <= 2 ? status : static_cast<int>(COleDateTime::invalid)) << int(status);
        EXPECT_EQ(read.m_dtValue.m_dt, 46370.5);
    }
}

// The mail options' limits: a size above the kilobytes, and a date whose
// whole day lies before now minus the days (now: 2026-12-16 12:00), so a
// mail of seven days ago is left out at any time of that day.
TEST(MailOptions, TheLimitsCountBytesAndWholeDays) {
    auto clock = std::make_shared<plat::FakeClock>();
    UseTestClock(clock);
    struct Case {
        bool sizeLimit, dateLimit;
        long size;
        double date;
        bool passes;
    } cases[] = {
        {false, true, 0, COleDateTime(2026, 12, 9, 15, 0, 0).m_dt, false},  // later in the day than now
        {false, true, 0, COleDateTime(2026, 12, 9, 10, 0, 0).m_dt, false},
        {false, true, 0, COleDateTime(2026, 12, 10, 0, 0, 0).m_dt, true},
        {false, true, 0, COleDateTime(2026, 12, 10, 23, 59, 0).m_dt, true},
        {false, true, 0, QS_NO_DATE, true},
        {false, false, 0, COleDateTime(2020, 1, 1, 0, 0, 0).m_dt, true},
        {true, false, 40000, QS_NO_DATE, false},
        {true, false, 32768, QS_NO_DATE, true},
        {false, false, 40000, QS_NO_DATE, true},
    };
    for (const Case& c : cases) {
        CMailAppInfo options;
        options.m_bSizeLimit = c.sizeLimit;
        options.m_bDateLimit = c.dateLimit;
        EXPECT_EQ(mailclient::PassesMailOptions(options, c.size, c.date), c.passes)
            << c.size << " " << c.date;
    }
    plat::SetClock(nullptr);
}

// A failed Simple MAPI call queues the message of its code: codes 1 to 6
// and 8 to 25 the code plus 15 (5, too little memory, the memory message),
// every other code message 40, as the module gives them.
TEST_F(MailObject, SimpleMapiFailuresQueueTheMessageOfTheirCode) {
    const std::pair<win::ULONG, win::UINT> cases[] = {{1, 16}, {5, 20}, {6, 21},  {7, 40},
                                                      {8, 23}, {25, 40}, {26, 40}, {0, 40}};
    for (auto [code, id] : cases) {
        EXPECT_EQ(CEudoraTransUtil::MapiMessageId(code), id) << code;
        util_.ClearErrors();
        util_.AddMapiError(code);
        CString text;
        ASSERT_EQ(util_.PopError(text), 0);
        EXPECT_STREQ(text.GetString(), util_.GetString(id).GetString()) << code;
    }
}

TEST_F(MailObject, ReadingMailsAsTheyCome) {
    const std::string attach = "\r\n\r\nAttachment Converted: \"C:\\Program Files\\Eudora\\Attach\\a.txt\"";
    WriteFile(std::string(kFolder) + "\\Attach\\a.txt", "A");
    WriteMailbox(kFolder, {{1, true, "flow@x", "Tue, 15 Dec 2026 08:00:00 +0000", "Ann <ann@x.org>", "me@x.org",
                            "Flowed", "<x-flowed>One\r\nTwo</x-flowed>\r\nThree" + attach + attach},
                           {2, false, "big@x", "Tue, 15 Dec 2026 08:00:00 +0000", "b@x", "me@x.org", "Big",
                            std::string(40000, 'b')},
                           {3, true, "old@x", "Wed, 09 Dec 2026 10:00:00 +0000", "c@x", "me@x.org", "Seven days",
                            "x"},
                           {4, true, "new@x", "Thu, 10 Dec 2026 10:00:00 +0000", "d@x", "me@x.org", "Six days",
                            "y"}});
    // A mail whose header has no "To: " line.
    {
        std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
        std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        const std::string odd = "From ???@??? x\r\nDate: Tue, 15 Dec 2026 08:00:00 +0000\r\nSubject: No To\r\n\r\nz\r\n";
        toc += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(odd.size()), 9);
        toc[102] = 5;
        WriteFile(std::string(kFolder) + "\\In.mbx", mbx + odd);
        WriteFile(std::string(kFolder) + "\\In.toc", toc);
    }
    CREudoraMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    // Too big and too old are left out; six days old comes.
    EXPECT_EQ(Subjects(mail), (std::vector<std::string>{"Flowed", "Six days", "No To"}));
    ASSERT_EQ(mail.GoToRecord("0x00000001"), RRET_SUCCESS);
    EXPECT_EQ(Text(mail, "7"), "One\r\nTwo\r\nThree");
    EXPECT_EQ(Text(mail, "1"), "ann@x.org");
    EXPECT_EQ(Text(mail, "11"), "flow@x");
    ASSERT_EQ(mail.GoToRecord("0x00000009"), RRET_SUCCESS);
    EXPECT_EQ(Text(mail, "11"), "0x00000009");
    EXPECT_EQ(mail.Close(3), RRET_SUCCESS);
}

// A new mail goes into the mailbox as the engine writes it. One the
// mailbox cannot take fails its write, gets no id and leaves both files as
// they were; written again, it is stored once.
TEST_F(MailObject, ANewMailThatCannotBeStoredFailsItsWrite) {
    CREudoraMail mail(&util_);
    ASSERT_NO_FATAL_FAILURE(StartReceivedMail(mail));
    auto finish = [&](CString& recordId, CString& stamp) {
        tagRFIELD v{};
        char subject[] = "Kept", id[] = "";
        v.pszVal = subject;
        mail.SetField("5", RFT_STRING, &v);
        v.pszVal = id;
        mail.SetField("11", RFT_STRING, &v);
        return mail.UpdateRecord(recordId, stamp);
    };
    const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    CString recordId, stamp;
    util_.ClearMessages();
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL, 0, 1000);
    EXPECT_EQ(finish(recordId, stamp), RRET_FAILURE);
    plat::ClearFileFaults();
    EXPECT_STREQ(recordId, "");
    CString error;
    ASSERT_EQ(util_.PopError(error), 0);
    EXPECT_STREQ(error, "The file C:\\Program Files\\Eudora\\In.mbx could not be opened or created.");
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.mbx"), mbx);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    // The mailbox is not written after the failed write, nor at Close.
    EXPECT_EQ(mail.GetRecordID(recordId), RRET_SUCCESS);
    EXPECT_STREQ(recordId, "");
    EXPECT_EQ(mail.Close(3), RRET_SUCCESS);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);

    ASSERT_NO_FATAL_FAILURE(StartReceivedMail(mail));
    ASSERT_EQ(finish(recordId, stamp), RRET_SUCCESS);
    EXPECT_STREQ(recordId, "0x00000008");
    EXPECT_STREQ(stamp, "131073");
    // In the mailbox already, before Close.
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:1"}));
    EXPECT_EQ(mail.Close(3), RRET_SUCCESS);
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:1"}));
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(mail.GoToRecord("0x00000008"), RRET_SUCCESS);
    EXPECT_EQ(Text(mail, "11"), "0x00000008");
    EXPECT_EQ(Text(mail, "5"), "Kept");
    mail.Close(3);
}

// Eudora files a mail of its own while the run goes on: a new mail from
// the device takes the number after it, not the same one.
TEST_F(MailObject, ANewMailIsNumberedAfterTheMailsOfTheMailboxAsItIsNow) {
    CREudoraMail mail(&util_);
    ASSERT_NO_FATAL_FAILURE(StartReceivedMail(mail));
    AppendToMailbox(kFolder, {8, false, "e@x", "Wed, 16 Dec 2026 10:00:00 +0000", "eve@y.org", "me@x.org",
                              "Eudora's own", "Arrived"});
    CString recordId, stamp;
    ASSERT_EQ(mail.UpdateRecord(recordId, stamp), RRET_SUCCESS);
    EXPECT_STREQ(recordId, "0x00000009");
    EXPECT_EQ(mail.Close(3), RRET_SUCCESS);
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "8:0", "9:1"}));
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(mail.GoToRecord("0x00000008"), RRET_SUCCESS);
    EXPECT_EQ(Text(mail, "5"), "Eudora's own");
    ASSERT_EQ(mail.GoToRecord("0x00000009"), RRET_SUCCESS);
    EXPECT_EQ(Text(mail, "1"), "dev@d.org");
    mail.Close(3);
}

TEST_F(MailObject, EmptyingTheMailboxSilencesTheDeviceSideOnlyUntilClose) {
    CREudoraMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    EXPECT_EQ(Flag(), 0u);
    ASSERT_EQ(mail.DeleteAllRecords(), RRET_SUCCESS);
    EXPECT_EQ(Flag(), 1u);
    EXPECT_EQ(SummaryRows(kFolder), std::vector<std::string>{});
    mail.Close(3);
    EXPECT_EQ(Flag(), 0u);
    // The next opening reads the summary again and finds the mailbox
    // empty; the one after that opens every record of an empty mailbox.
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    mail.Close(3);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    EXPECT_EQ(Flag(), 1u);
    mail.Close(3);
    EXPECT_EQ(Flag(), 0u);
}

TEST_F(MailObject, EudoraIsStartedByItsPathAlone) {
    eudora_.Close();
    // The module loader runs "X.exe" as the host program "X"; the path has a
    // blank, and no argument follows it.
    const std::string program = HostFile(std::string(kFolder) + "\\Eudora");
    const std::string marker = HostFile(std::string(kFolder) + "\\started");
    WriteFile(std::string(kFolder) + "\\Eudora", "#!/bin/sh\necho \"$#:$0\" >> '" + marker + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_EQ(win::FindWindow("EudoraMainWindow", nullptr), nullptr);
    CREudoraMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    const std::string started = ReadFile(std::string(kFolder) + "\\started");
    EXPECT_EQ(started, "0:" + program + "\n");
}

TEST_F(MailObject, FirstUseFailures) {
    // A second profile while the first one's session is open.
    CREudoraMail first(&util_), second(&util_);
    CString a, b;
    ASSERT_EQ(Info(first, 0, a), RRET_SUCCESS);
    EXPECT_EQ(Info(second, 0, b), RRET_FAILURE);
    CString text;
    EXPECT_EQ(second.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "Logging on to the mail program failed.");
    util_.m_Mapi.LogOff();
    util_.m_Mapi.FreeMapi();

    // No Simple MAPI library in Eudora's folder.
    std::filesystem::remove(HostFile(std::string(kFolder) + "\\EUMAPI32.so"));
    CREudoraMail third(&util_);
    EXPECT_EQ(Info(third, 0, b), RRET_FAILURE);
    EXPECT_EQ(third.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "The mail program's messaging library could not be loaded.");

    // Eudora gone.
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe");
    CREudoraMail fourth(&util_);
    EXPECT_EQ(Info(fourth, 0, b), RRET_FAILURE);
    EXPECT_EQ(fourth.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "Eudora is not installed.");
}

}  // namespace

namespace {

TEST_F(MailObject, AttachmentsFromTheDeviceStayInTheAttachFolder) {
    const std::string temp = "C:\\WINDOWS\\TEMP\\qs";
    std::filesystem::create_directories(HostFile(temp));
    SetQuenTempPath(temp.c_str());
    WriteFile(temp + "\\data1", "one");
    WriteFile("C:\\outside.txt", "keep");
    WriteFile(std::string(kFolder) + "\\Attach\\report.txt", "older");
    CREudoraMail mail(&util_);
    ASSERT_NO_FATAL_FAILURE(StartReceivedMail(mail));
    tagRFIELD v{};
    // Two records: a good one whose data file goes, and one whose name
    // would climb out of the folder; the other data file is not the suite's.
    std::string list = "1\x05" "1\x05report.txt\x05report.txt\x05" + temp + "\\data1|1\x05" "1\x05x\x05..\\..\\evil.txt\x05" +
                       "C:\\outside.txt";
    v.pszVal = list.data();
    // The refused one is told: the write fails, whatever was taken.
    util_.ClearErrors();
    EXPECT_EQ(mail.SetField("8", RFT_STRING, &v), RRET_FAILURE);
    CString error;
    ASSERT_EQ(util_.PopError(error), 0);
    EXPECT_STREQ(error.GetString(), "An attachment file could not be opened.");
    CString id, stamp;
    ASSERT_EQ(mail.UpdateRecord(id, stamp), RRET_SUCCESS);
    ASSERT_EQ(mail.Close(3), RRET_SUCCESS);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Attach\\report1.txt"), "one");
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Attach\\report.txt"), "older");
    EXPECT_FALSE(std::filesystem::exists(HostFile(temp + "\\data1")));
    EXPECT_EQ(ReadFile("C:\\outside.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(HostFile("C:\\Program Files\\evil.txt")));
    EXPECT_FALSE(std::filesystem::exists(HostFile("C:\\evil.txt")));
    const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
    EXPECT_NE(mbx.find("\r\n\r\nAttachment Converted: \"C:\\Program Files\\Eudora\\Attach\\report1.txt\"\r\n"),
              std::string::npos);
}

}  // namespace

namespace {

// Mail programs name pasted pictures alike: hundreds of device mails whose
// attachments share one name are each stored, each attachment in a file
// of its own beside the others, and no file already there is written.
TEST_F(MailObject, AttachmentsOfOneNameTakeNumbersWithoutEnd) {
    const std::string temp = "C:\\WINDOWS\\TEMP\\qs";
    const std::string attach = std::string(kFolder) + "\\Attach\\";
    std::filesystem::create_directories(HostFile(temp));
    SetQuenTempPath(temp.c_str());
    WriteFile(attach + "image.png", "the user's own");
    WriteFile(attach + "image7.png", "also the user's");
    auto files = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(HostFile(attach))) ++n;
        return n;
    };
    const size_t before = files();
    CREudoraMail mail(&util_);
    ASSERT_NO_FATAL_FAILURE(StartReceivedMail(mail));
    constexpr int kMails = 400;
    for (int i = 0; i < kMails; ++i) {
        SCOPED_TRACE(i);
        if (i) ASSERT_NO_FATAL_FAILURE(BeginReceivedMail(mail));
        WriteFile(temp + "\\data", "picture " + std::to_string(i));
        std::string list = "1\x05" "1\x05image.png\x05image.png\x05" + temp + "\\data";
        tagRFIELD v{};
        v.pszVal = list.data();
        ASSERT_EQ(mail.SetField("8", RFT_STRING, &v), RRET_SUCCESS);
        CString id, stamp;
        ASSERT_EQ(mail.UpdateRecord(id, stamp), RRET_SUCCESS);
        EXPECT_FALSE(id.IsEmpty());
    }
    ASSERT_EQ(mail.Close(3), RRET_SUCCESS);

    EXPECT_EQ(ReadFile(attach + "image.png"), "the user's own");
    EXPECT_EQ(ReadFile(attach + "image7.png"), "also the user's");
    // Each picture once, in a file the mailbox names, under a short name.
    const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
    std::set<std::string> pictures;
    size_t longest = 0;
    for (size_t at = mbx.find("Attachment Converted: \""); at != std::string::npos;
         at = mbx.find("Attachment Converted: \"", at + 1)) {
        const size_t start = at + 23, end = mbx.find('"', start);
        const std::string path = mbx.substr(start, end - start);
        ASSERT_EQ(path.rfind(attach, 0), 0u) << path;
        longest = std::max(longest, path.size() - attach.size());
        pictures.insert(ReadFile(path));
    }
    EXPECT_EQ(pictures.size(), static_cast<size_t>(kMails));
    EXPECT_EQ(pictures.count("picture 0") + pictures.count("picture 399"), 2u);
    EXPECT_LE(longest, std::string("image401.png").size());
    EXPECT_EQ(files(), before + kMails);
}

// The name of a numbered file: the number before the extension, the
// whole name within the longest name the host takes (255 bytes as UTF-8),
// the stem giving way by whole characters.
TEST(AttachmentNames, NumbersGoBeforeTheExtensionAndNamesStayShort) {
    const std::string longStem(251, 'a');
    struct Case {
        std::string name;
        uint64_t number;
        std::string expected;
    } cases[] = {
        {"report.txt", 0, "report.txt"},
        {"report.txt", 1, "report1.txt"},
        {"report.txt", 12345, "report12345.txt"},
        {"archive.tar.gz", 3, "archive.tar3.gz"},
        {"README", 2, "README2"},
        {longStem + ".txt", 0, longStem + ".txt"},
        {longStem + ".txt", 9999, std::string(247, 'a') + "9999.txt"},
        {longStem + ".txt", uint64_t{1} << 39, std::string(239, 'a') + "549755813888.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mailclient::NumberedName(c.name, c.number), c.expected) << c.name << " " << c.number;
        EXPECT_LE(mailclient::NumberedName(c.name, c.number).size(), 255u);
    }
}

TEST(AttachmentNames, AJapaneseNameLosesWholeCharacters) {
    plat::SetMachineSetting("CodePage", "932");
    // 84 double-byte characters: 168 bytes here, 252 as UTF-8.
    std::string stem;
    for (int i = 0; i < 84; ++i) stem += "\x89\xe6";  // a kanji
    const std::string named = mailclient::NumberedName(stem + ".png", 10);
    EXPECT_EQ(named, stem.substr(0, 2 * 83) + "10.png");
    EXPECT_LE(plat::AcpToUtf8(named).size(), 255u);
    plat::ClearMachineSettingOverrides();
}

}  // namespace
