// Eudora's mailbox and summary files: the bytes of a new summary, of
// appended mails and their entries, reading numbers and message ids, mail
// dates in the zone of their day, read states, and files refused or put
// back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "library.h"
#include "mailbox.h"
#include "mailclient/mailrecord.h"
#include "plat/clock.h"
#include "plat/file_faults.h"
#include "support/eudora_env.h"
#include "win/errors.h"

using namespace eudora;
using namespace eudora_test;

namespace {

// The id line comes before To, the place where ReadSummary accepts it. The form argument swaps the
// header's spelling, so a test can check that "Message-Id" is read like "Message-ID".
std::string MailWithId(const std::string& id, const char* form = "Message-ID") {
    return "From ???@??? Mon Dec 14 18:48:27 2026\r\n" + std::string(form) + ": <" + id +
           ">\r\nTo: a@b\r\nSubject: s\r\n\r\nbody\r\n";
}

// Each test gets its own util_, box_ and clock, but the installed clock and the injected file
// faults reach beyond the object, so TearDown has to undo both.
class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetClock(clock_);
        clock_->SetZone("Europe/Berlin");
        std::filesystem::create_directories(HostFile("C:\\Eudora"));
        // The environment receives a bare pointer into this string. As a member, app_ keeps those
        // characters in place after SetUp returns.
        app_ = qs::test::BinDir();
        tagRENVSETTINGS env{app_.data(), nullptr, nullptr};
        util_.SetEnvironment(&env);
        // The tests compare whole English error texts, so without the language they would fail for
        // the wrong reason. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(util_.LoadLanguage("EN"));
        box_.SetPaths("C:\\Eudora", "In");
        texts_.attachment = "Attachment Converted:";
    }
    // This also runs when an ASSERT leaves a test early, for instance between injecting a fault
    // and clearing it, so the next test starts without the fault and without this clock.
    void TearDown() override {
        plat::ClearFileFaults();
        plat::SetClock(nullptr);
    }
    // A mailbox of the given mails with the given numbers.
    void Fixture(const std::vector<std::pair<std::string, uint32_t>>& mails, uint16_t last = 0) {
        std::string mbx, entries;
        for (const auto& [text, id] : mails) {
            // The entry is built before its mail is added, because the mailbox size so far is the
            // mail's offset: the first entry gets 0, the second the length of the first mail.
            entries += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(text.size()), id);
            mbx += text;
        }
        WriteFile("C:\\Eudora\\In.mbx", mbx);
        // The header's last number is taken as given and not worked out from the entries. With the
        // default 0, a reader can learn the numbers from the entries and their count alone.
        WriteFile("C:\\Eudora\\In.toc", TocHeaderBytes(last, static_cast<uint16_t>(mails.size())) + entries);
    }
    // A result other than 0 from PopError becomes an empty string, so a test that expects a
    // message fails when none can be fetched.
    std::string NextError() {
        CString text;
        return util_.PopError(text) == 0 ? text.GetString() : "";
    }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
    std::string app_;
    CEudoraTransUtil util_;
    // It takes the address of util_, so util_ has to stay declared above it: members are built in
    // order of declaration and destroyed in reverse.
    CEudoraMailbox box_{&util_};
    MailTexts texts_;
};

// The second round puts "x" and "y" in place, neither of which is a summary or a mail. Success
// with both unchanged shows that a file's existence is enough and its content is not judged here.
TEST_F(MailboxTest, CreatesOnlyMissingFiles) {
    ASSERT_EQ(box_.CreateMailboxFiles(), RRET_SUCCESS);
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), TocHeaderBytes(0, 0));
    EXPECT_EQ(TocHeader(), TocHeaderBytes(0, 0));
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), "");
    WriteFile("C:\\Eudora\\In.mbx", "x");
    WriteFile("C:\\Eudora\\In.toc", "y");
    ASSERT_EQ(box_.CreateMailboxFiles(), RRET_SUCCESS);
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), "x");
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), "y");
}

// The last number is the larger of the biggest entry number and the count, and at least 1. Numbers
// 1, 2, 2 give 3 because there are three mails; 5, 6, 7 give 7; no mails give 1 with empty set.
TEST_F(MailboxTest, ReadsNumbersAndMessageIds) {
    struct Case {
        std::vector<std::pair<std::string, uint32_t>> mails;
        uint32_t last;
        bool empty;
    } cases[] = {
        {{}, 1, true},
        {{{MailWithId("a"), 5}, {MailWithId("b"), 6}, {MailWithId("c"), 7}}, 7, false},
        {{{MailWithId("a"), 1}, {MailWithId("b"), 2}, {MailWithId("c"), 2}}, 3, false},
        // Numbers out of order: the largest counts, not the last.
        {{{MailWithId("a"), 9}, {MailWithId("b"), 4}}, 9, false},
    };
    for (const Case& c : cases) {
        Fixture(c.mails);
        Summary summary;
        ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS);
        EXPECT_EQ(summary.lastNumber, c.last);
        EXPECT_EQ(summary.empty, c.empty);
    }
    // An id counts only if it stands before a To line. The second mail has it after To and the
    // third has no To at all, so both fall back to their index id, "0x" and eight hex digits. The
    // maps are filled in both directions.
    Fixture({{MailWithId("x1", "Message-Id"), 1},
             {"From ???@???\r\nTo: a@b\r\nMessage-ID: <late>\r\n\r\n", 2},
             {"From ???@???\r\nMessage-ID: <noto>\r\n\r\n", 3}});
    Summary summary;
    ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS);
    EXPECT_EQ(summary.msgIdByIndexId["0x00000001"], "x1");
    EXPECT_EQ(summary.indexIdByMsgId["x1"], "0x00000001");
    EXPECT_EQ(summary.msgIdByIndexId["0x00000002"], "0x00000002");
    EXPECT_EQ(summary.msgIdByIndexId["0x00000003"], "0x00000003");
}

// The cases break the bounds one at a time: a header of 60 bytes instead of 104, a count of 3 with
// one entry, an offset at the mailbox's end, and a length one byte too long. In the last case
// offset 4 plus 0xFFFFFFFF wraps to 3 in 32 bits, so a check that adds them in that width would
// let it pass.
TEST_F(MailboxTest, BadSummariesAreRefusedAndUntouched) {
    const std::string mbx = MailWithId("a");
    const uint32_t len = static_cast<uint32_t>(mbx.size());
    struct Case {
        const char* what;
        std::string toc;
    } cases[] = {
        {"truncated header", TocHeaderBytes(0, 1).substr(0, 60)},
        {"count past the end", TocHeaderBytes(0, 3) + TocEntryBytes(0, len, 1)},
        {"offset past the mailbox", TocHeaderBytes(0, 1) + TocEntryBytes(len, 10, 1)},
        {"length past the mailbox", TocHeaderBytes(0, 1) + TocEntryBytes(0, len + 1, 1)},
        {"huge length", TocHeaderBytes(0, 1) + TocEntryBytes(4, 0xFFFFFFFF, 1)},
    };
    for (const Case& c : cases) {
        WriteFile("C:\\Eudora\\In.mbx", mbx);
        WriteFile("C:\\Eudora\\In.toc", c.toc);
        // Messages left from the case before would otherwise be what NextError returns, and a case
        // that reports nothing could still pass.
        util_.ClearMessages();
        Summary summary;
        EXPECT_EQ(box_.ReadSummary(summary), RRET_FAILURE) << c.what;
        EXPECT_EQ(NextError(), "The summary file C:\\Eudora\\In.toc is damaged.") << c.what;
        EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), c.toc) << c.what;
        EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), mbx) << c.what;
    }
}

// The date arrives as local time without a zone. The date line keeps that time and adds the offset
// in force on that day, while the summary shows the time in UTC beside the same offset: 14:37 in
// Kolkata is 09:07 with +0530. Berlin has +0100 in December and +0200 in July, so the offset
// cannot be taken from today.
TEST_F(MailboxTest, MailDatesFollowTheZoneOfTheirDay) {
    struct Case {
        const char* tz;
        COleDateTime date;
        const char* dateLine;
        const char* summary;
    } cases[] = {
        {"Europe/Berlin", COleDateTime(2026, 12, 14, 18, 48, 27), "Date: Mon, 14 Dec 2026 18:48:27 +0100",
         "05:48 PM 12/14/2026 +0100"},
        {"Europe/Berlin", COleDateTime(2026, 7, 14, 12, 0, 0), "Date: Tue, 14 Jul 2026 12:00:00 +0200",
         "10:00 AM 7/14/2026 +0200"},
        {"America/New_York", COleDateTime(2026, 1, 5, 8, 7, 0), "Date: Mon, 5 Jan 2026 08:07:00 -0500",
         "01:07 PM 1/5/2026 -0500"},
        {"UTC", COleDateTime(2026, 3, 1, 12, 30, 0), "Date: Sun, 1 Mar 2026 12:30:00 +0000",
         "12:30 AM 3/1/2026 +0000"},
        {"UTC", COleDateTime(2026, 3, 1, 0, 5, 0), "Date: Sun, 1 Mar 2026 00:05:00 +0000", "00:05 AM 3/1/2026 +0000"},
        {"Asia/Kolkata", COleDateTime(2026, 3, 1, 14, 37, 0), "Date: Sun, 1 Mar 2026 14:37:00 +0530",
         "09:07 AM 3/1/2026 +0530"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(clock_->SetZone(c.tz));
        char text[64];
        // Six decimals of a day are steps of 0.0864 seconds, so the text is slightly off the exact
        // second. 18:48:27 is 0.783645833 of a day and is written as 0.783646, about 0.014 seconds
        // late; the reader must still arrive at 27.
        std::snprintf(text, sizeof text, "%f", c.date.m_dt);
        std::string dateLine, separator, summary;
        FormatMailDate(text, "EN", dateLine, separator, summary);
        EXPECT_EQ(dateLine, c.dateLine) << c.tz;
        EXPECT_EQ(summary, c.summary) << c.tz;
    }
    clock_->SetZone("UTC");
    char text[64];
    std::snprintf(text, sizeof text, "%f", COleDateTime(2026, 12, 14, 18, 48, 27).m_dt);
    std::string dateLine, separator, summary;
    // With "JP" the summary has 24-hour time with seconds. The result is the time in seconds since
    // 1970 in UTC: 20801 days of 86400 seconds plus 67707 seconds for 18:48:27 make 1797274107.
    const uint32_t t = FormatMailDate(text, "JP", dateLine, separator, summary);
    EXPECT_EQ(separator, "Mon Dec 14 18:48:27 2026");
    EXPECT_EQ(summary, "18:48:27 12/14/2026 +0000");
    EXPECT_EQ(t, 1797274107u);

    // A date no calendar holds (from a damaged record) is dated now, like a
    // mail without a date, rather than read as a month that is none.
    std::snprintf(text, sizeof text, "%f", mailclient::NowOle());
    std::string nowLine, nowSeparator, nowSummary;
    FormatMailDate(text, "EN", nowLine, nowSeparator, nowSummary);
    // The first two lie outside the OLE date range, which runs from the year 100 to 9999. 1e300
    // does not fit an integer day count, and nan compares false with any bound, so a check that
    // only asks "too small or too large" would miss it.
    for (const char* bad : {"3000000.0", "-700000.0", "1e300", "nan"}) {
        FormatMailDate(bad, "EN", dateLine, separator, summary);
        EXPECT_EQ(dateLine, nowLine) << bad;
        EXPECT_EQ(summary, nowSummary) << bad;
    }
}

TEST_F(MailboxTest, AppendsMailsWithTheirEntries) {
    clock_->SetZone("UTC");
    Fixture({{MailWithId("old"), 3}}, 3);
    const std::string before = ReadFile("C:\\Eudora\\In.mbx");
    char date[64];
    std::snprintf(date, sizeof date, "%f", COleDateTime(2026, 12, 14, 18, 48, 27).m_dt);
    MapiRecipDesc from{0, 0xFFFFFFFF, nullptr, const_cast<char*>("me@x.org"), 0, nullptr};
    // One recipient may carry several addresses in a single string; the list goes into the To line
    // as it stands.
    MapiRecipDesc to[] = {{0, 1, nullptr, const_cast<char*>("a@b.org, c@d.org"), 0, nullptr},
                          {0, 3, nullptr, const_cast<char*>("hidden@e.org"), 0, nullptr}};
    MapiFileDesc files[] = {{0, 0, 0, const_cast<char*>("C:\\Eudora\\Attach\\a.txt"), nullptr, nullptr},
                            {0, 0, 0, const_cast<char*>("C:\\Eudora\\Attach\\b.txt"), nullptr, nullptr}};
    // The mail text keeps all 80 characters, while a summary entry has a fixed size whatever its
    // subject.
    const std::string longSubject(80, 's');
    // Carriage return and line feed in the subject each become a space. Otherwise the text after
    // them would start a header line of its own, here a Bcc.
    MapiMessage first{0, const_cast<char*>("Hello\r\nBcc: injected"), const_cast<char*>("Line 1\r\nLine 2"),
                      nullptr, date, const_cast<char*>("0x00000004"), 0x20000, &from, 2, to, 0, nullptr};
    MapiMessage second{0, const_cast<char*>(longSubject.c_str()), const_cast<char*>("With files"), nullptr, date,
                       const_cast<char*>("0x00000005"), 0, &from, 1, to, 2, files};
    // Numbered after the largest number the files know; without a message
    // id of its own a mail carries its index id.
    uint32_t number = 0;
    ASSERT_EQ(box_.AppendMail(first, "id4@x", false, 0, texts_, number), RRET_SUCCESS);
    EXPECT_EQ(number, 4u);
    ASSERT_EQ(box_.AppendMail(second, "", true, 0, texts_, number), RRET_SUCCESS);
    EXPECT_EQ(number, 5u);

    const std::string mail1 =
        "From ???@??? Mon Dec 14 18:48:27 2026\r\n"
        "Message-ID: <id4@x>\r\n"
        "Date: Mon, 14 Dec 2026 18:48:27 +0000\r\n"
        "To: a@b.org, c@d.org\r\n"
        "Cc: hidden@e.org\r\n"
        "From: me@x.org\r\n"
        "Subject: Hello  Bcc: injected\r\n"
        "\r\n"
        "Line 1\r\nLine 2\r\n";
    // Each attachment follows the body after an empty line, as the label from texts_ and the full
    // path in quotes. The empty id passed in turns into the index id of number 5.
    const std::string mail2 =
        "From ???@??? Mon Dec 14 18:48:27 2026\r\n"
        "Message-ID: <0x00000005>\r\n"
        "Date: Mon, 14 Dec 2026 18:48:27 +0000\r\n"
        "To: a@b.org, c@d.org\r\n"
        "From: me@x.org\r\n"
        "Subject: " + longSubject + "\r\n"
        "\r\n"
        "With files"
        "\r\n\r\nAttachment Converted: \"C:\\Eudora\\Attach\\a.txt\""
        "\r\n\r\nAttachment Converted: \"C:\\Eudora\\Attach\\b.txt\"\r\n";
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), before + mail1 + mail2);
    // Entry offsets count from the start of the whole mailbox file, so the first new mail begins
    // where the old content ended and the second right after the first.
    const uint32_t off1 = static_cast<uint32_t>(before.size());
    const uint32_t off2 = off1 + static_cast<uint32_t>(mail1.size());
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"),
              TocHeaderBytes(5, 3) + TocEntryBytes(0, off1, 3) +
                  TocEntryBytes(off1, static_cast<uint32_t>(mail1.size()), 4, 1797274107u, 0, false,
                        "06:48 PM 12/14/2026 +0000", "me@x.org", "Hello  Bcc: injected") +
                  TocEntryBytes(off2, static_cast<uint32_t>(mail2.size()), 5, 1797274107u, 1, true,
                        "06:48 PM 12/14/2026 +0000", "me@x.org", longSubject));

    // What was appended reads back.
    Summary summary;
    ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS);
    EXPECT_EQ(summary.msgIdByIndexId["0x00000004"], "id4@x");
    EXPECT_EQ(summary.lastNumber, 5u);
}

// A new mail's number follows every number the summary holds now: its
// entries' numbers (the mail program keeps no other record of them), the
// header's last number (16 bits, the translator's own), the count and
// what the translator knew. Numbers the mail program gives between two
// appends count as much as those there before.
TEST_F(MailboxTest, ANewMailIsNumberedAfterEveryNumberTheSummaryHolds) {
    char date[] = "46000.5";
    MapiMessage m{0, const_cast<char*>("New"), const_cast<char*>("b"), nullptr, date, nullptr, 0,
                  nullptr, 0, nullptr, 0, nullptr};
    // The expected number is one more than the largest of the four sources. For 0x10005 the header
    // can hold only the low 16 bits, 5, so the entry itself has to be read to reach 0x10006.
    struct Case {
        std::vector<uint32_t> numbers;
        uint16_t last;
        uint32_t floor;
        uint32_t expected;
    } cases[] = {
        {{1, 2, 9}, 2, 0, 10},                // an entry's number above the header's
        {{9, 4}, 0, 0, 10},                   // the largest, not the last
        {{1, 0x10005}, 5, 0, 0x10006},        // beyond what the header's 16 bits keep
        {{3}, 40, 0, 41},                     // the header's
        {{1, 2}, 2, 30, 31},                  // what the translator knew
        {{1, 1, 1, 1}, 1, 0, 5},              // the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::pair<std::string, uint32_t>> mails;
        for (uint32_t n : c.numbers) mails.emplace_back(MailWithId("m" + std::to_string(n)), n);
        Fixture(mails, c.last);
        uint32_t number = 0;
        ASSERT_EQ(box_.AppendMail(m, "", false, c.floor, texts_, number), RRET_SUCCESS);
        EXPECT_EQ(number, c.expected);
    }

    // Between two appends the mail program files mails of its own: a mail
    // appended (the summary grows), then the last one removed and another
    // filed in its place (the summary keeps its size and header).
    Summary summary;
    Fixture({{MailWithId("a"), 1}, {MailWithId("b"), 2}}, 2);
    // Reading first gives the box a chance to remember last number 2. If the later appends relied
    // on that, or on the caller's floor, they would number too low.
    ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS);
    uint32_t number = 0;
    ASSERT_EQ(box_.AppendMail(m, "", false, 2, texts_, number), RRET_SUCCESS);
    EXPECT_EQ(number, 3u);
    std::string mbx = ReadFile("C:\\Eudora\\In.mbx"), toc = ReadFile("C:\\Eudora\\In.toc");
    const std::string theirs = MailWithId("theirs");
    toc += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(theirs.size()), 50);
    // The count fills the last two of the header's 104 bytes, low byte first, so byte 102 is
    // enough for small counts. Two mails, ours and theirs make 4. The header's last number is left
    // alone, so only the entry numbered 50 can lead to 51.
    toc[102] = 4;
    mbx += theirs;
    WriteFile("C:\\Eudora\\In.mbx", mbx);
    WriteFile("C:\\Eudora\\In.toc", toc);
    ASSERT_EQ(box_.AppendMail(m, "", false, 3, texts_, number), RRET_SUCCESS);
    EXPECT_EQ(number, 51u);
    toc = ReadFile("C:\\Eudora\\In.toc");
    // The entry numbered 51 is overwritten by one numbered 60 that points at the text of "theirs",
    // which is already in the mailbox, so its bounds hold. Size, count and last number stay the
    // same; a check of those alone would notice no change.
    toc.replace(toc.size() - kTocEntrySize, kTocEntrySize,
                TocEntryBytes(static_cast<uint32_t>(mbx.size() - theirs.size()), static_cast<uint32_t>(theirs.size()),
                              60));
    WriteFile("C:\\Eudora\\In.toc", toc);
    ASSERT_EQ(box_.AppendMail(m, "", false, 51, texts_, number), RRET_SUCCESS);
    EXPECT_EQ(number, 61u);
}

TEST_F(MailboxTest, FailedAppendPutsBothFilesBack) {
    Fixture({{MailWithId("old"), 1}}, 1);
    const std::string mbx = ReadFile("C:\\Eudora\\In.mbx"), toc = ReadFile("C:\\Eudora\\In.toc");
    char date[] = "46000.5";
    MapiMessage m{0, nullptr, const_cast<char*>("b"), nullptr, date, const_cast<char*>("0x00000002"), 0,
                  nullptr, 0, nullptr, 0, nullptr};
    // The mail text, its entry or the header fails: what was written goes.
    uint32_t number = 0;
    // Skip lets that many writes pass before one fails, so 0, 1 and 2 hit the three writes in
    // turn. A further write in AppendMail needs a further value here.
    for (unsigned skip : {0u, 1u, 2u}) {
        plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL, skip);
        EXPECT_EQ(box_.AppendMail(m, "", false, 0, texts_, number), RRET_FAILURE) << skip;
        plat::ClearFileFaults();
        EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), mbx) << skip;
        EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), toc) << skip;
    }
    ASSERT_EQ(box_.AppendMail(m, "", false, 0, texts_, number), RRET_SUCCESS);
    // The three failed attempts used up no number: the files still hold 1, so this mail gets 2. It
    // also shows that a mail without subject, sender and recipients is accepted.
    EXPECT_EQ(number, 2u);
    Summary summary;
    ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS);

    // A full summary takes nothing more.
    WriteFile("C:\\Eudora\\In.toc", TocHeaderBytes(1, 0xFFFF));
    util_.ClearMessages();
    EXPECT_EQ(box_.AppendMail(m, "", false, 0, texts_, number), RRET_FAILURE);
    EXPECT_EQ(NextError(), "The mailbox C:\\Eudora\\In.mbx is full.");
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), TocHeaderBytes(1, 0xFFFF));
}

TEST_F(MailboxTest, WritesReadStates) {
    Fixture({{MailWithId("a"), 1}, {MailWithId("b"), 2}, {MailWithId("c"), 3}, {MailWithId("d"), 4}});
    // The fourth entry lies behind the count, as a broken append leaves it.
    std::string toc = ReadFile("C:\\Eudora\\In.toc") + "tail";
    toc[102] = 3;
    WriteFile("C:\\Eudora\\In.toc", toc);
    // The states are decimal texts: 131073 is 0x20001 and sets the entry's byte to 1, while 1
    // lacks the 0x20000 bit and sets it to 0. Number 4 lies outside the count and number 9 does
    // not exist; both are passed over without an error.
    ASSERT_EQ(box_.UpdateMailStatus({{"0x00000001", "131073"},
                                     {"0x00000003", "1"},
                                     {"0x00000004", "1"},
                                     {"0x00000009", "131073"}}),
              RRET_SUCCESS);
    // The state is byte 12 of an entry, so the first is at 116 and the third at 104 + 436 + 12 =
    // 552. Comparing the whole file shows that the uncounted entry and the stray tail keep their
    // bytes.
    toc[104 + 12] = 1;
    toc[104 + 2 * 218 + 12] = 0;
    EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), toc);
}

// What a broken append leaves behind the counted entries (a whole entry or
// a piece of one, its mail text at the mailbox's end) is no mail: the next
// mail's entry goes where the count ends, and every reader finds it. A
// count that runs past the file is damage, and nothing is written.
TEST_F(MailboxTest, AnAppendGoesWhereTheCountedEntriesEnd) {
    const std::string lost = MailWithId("lost");
    struct Case {
        const char* what;
        size_t behind;  // bytes of the lost mail's entry
        bool refused;
    } cases[] = {
        {"a whole entry", 218, false},
        {"a piece of an entry", 100, false},
        {"nothing", 0, false},
        {"a count past the end", 0, true},
    };
    char date[] = "46000.5";
    // The To line matters here: without a recipient the mail would have none, and ReadSummary
    // would not accept "new@x" as its id.
    MapiRecipDesc to{0, 1, nullptr, const_cast<char*>("me@x.org"), 0, nullptr};
    MapiMessage m{0, const_cast<char*>("New"), const_cast<char*>("b"), nullptr, date, nullptr, 0,
                  nullptr, 1, &to, 0, nullptr};
    for (const Case& c : cases) {
        Fixture({{MailWithId("a"), 1}}, 1);
        std::string mbx = ReadFile("C:\\Eudora\\In.mbx");
        std::string toc = ReadFile("C:\\Eudora\\In.toc");
        if (c.behind) {
            // The lost entry has number 2, yet the new mail is expected to get 2 as well, because
            // entries behind the count do not take part in the numbering.
            toc += TocEntryBytes(static_cast<uint32_t>(mbx.size()), static_cast<uint32_t>(lost.size()), 2)
                       .substr(0, c.behind);
            mbx += lost;
        }
        if (c.refused) toc[102] = 2;
        WriteFile("C:\\Eudora\\In.mbx", mbx);
        WriteFile("C:\\Eudora\\In.toc", toc);
        util_.ClearMessages();
        uint32_t number = 0;
        if (c.refused) {
            EXPECT_EQ(box_.AppendMail(m, "new@x", false, 0, texts_, number), RRET_FAILURE) << c.what;
            EXPECT_EQ(NextError(), "The summary file C:\\Eudora\\In.toc is damaged.") << c.what;
            EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc"), toc) << c.what;
            EXPECT_EQ(ReadFile("C:\\Eudora\\In.mbx"), mbx) << c.what;
            continue;
        }
        ASSERT_EQ(box_.AppendMail(m, "new@x", false, 0, texts_, number), RRET_SUCCESS) << c.what;
        EXPECT_EQ(number, 2u) << c.what;
        // The file must end right after the second entry in all three cases: a whole leftover
        // entry is overwritten, and a piece of 100 bytes leaves nothing behind.
        EXPECT_EQ(ReadFile("C:\\Eudora\\In.toc").size(), 104u + 2 * 218) << c.what;
        EXPECT_EQ(SummaryRows("C:\\Eudora"), (std::vector<std::string>{"1:1", "2:0"})) << c.what;
        Summary summary;
        ASSERT_EQ(box_.ReadSummary(summary), RRET_SUCCESS) << c.what;
        EXPECT_EQ(summary.msgIdByIndexId["0x00000002"], "new@x") << c.what;
        // Looking up with count leaves the map as it is, whereas the brackets would insert the
        // missing id.
        EXPECT_EQ(summary.indexIdByMsgId.count("lost"), 0u) << c.what;
    }
}

}  // namespace
