// What the Outlook Express mail runs share: the inbox the runs start from
// ("First" read, "Second" unread, "Third" read), its mails as the tests
// read them, and the index's status byte set as the program's user sets
// it.
#pragma once

#include <string>
#include <vector>

#include "simplemapi.h"
#include "simplemapi_store.h"
#include "support/oe_env.h"

namespace oe_test {

inline simplemapi::Mail PcMail(const std::string& subject, bool unread, const std::string& date) {
    simplemapi::Mail m;
    m.subject = subject;
    m.body = "Body of " + subject;
    m.dateReceived = date;
    m.flags = unread ? MAPI_UNREAD : 0;
    m.originator = {0, "Ann", "SMTP:ann@x.org"};
    m.recipients = {{1, "Me", "SMTP:me@x.org"}};
    return m;
}

// A fresh store with its index and the three mails the runs start from.
inline void WriteFirstInbox() {
    simplemapi::Reset();
    eudora_test::WriteFile(kIndex, simplemapi::IndexBytes({}));
    simplemapi::AddMail(PcMail("First", false, "2026/12/14 18:48"));
    simplemapi::AddMail(PcMail("Second", true, "2026/12/15 08:00"));
    simplemapi::AddMail(PcMail("Third", false, "2026/12/15 09:00"));
}

// "subject|unread|date" of every mail of the PC's inbox, in store order.
inline std::vector<std::string> MailsOfPc() {
    std::vector<std::string> rows;
    for (const auto& m : simplemapi::Mails())
        rows.push_back(m.subject + "|" + ((m.flags & MAPI_UNREAD) ? "unread" : "read") + "|" + m.dateReceived);
    return rows;
}

inline std::string PcId(const std::string& subject) {
    for (const auto& m : simplemapi::Mails())
        if (m.subject == subject) return m.id;
    return {};
}

// The first mail sent, "Outgoing", went out under the account's own
// address to its two recipients, and the account has its own values again.
inline void ExpectOutgoingSentUnderTheAccount() {
    const auto sent = simplemapi::Outbox();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Outgoing");
    EXPECT_EQ(sent[0].account, "me@x.org");
    ASSERT_EQ(sent[0].recipients.size(), 2u);
    EXPECT_EQ(sent[0].recipients[1].address, "other@o.org");
    EXPECT_EQ(UserText(kAccountKey, "SMTP Email Address"), "me@x.org");
    EXPECT_EQ(UserText(kAccountKey, "SMTP Display Name"), "Me");
}

// The index's status byte of a mail set as the mail program's user would.
inline void MarkInIndex(const std::string& id, uint8_t status) {
    std::string idx = eudora_test::ReadFile(kIndex);
    for (size_t at = 80; at + 256 <= idx.size(); at += 256)
        if (static_cast<uint8_t>(idx[at + 8]) == std::stoul(id)) idx[at] = static_cast<char>(status);
    eudora_test::WriteFile(kIndex, idx);
}

}  // namespace oe_test
