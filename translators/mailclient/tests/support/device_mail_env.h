// What the mail runs against the simulated device share: the device on a
// line of its own, reached as an installation reaches it (the connection
// translator started by its host library "TlvDaskHost.dll", its language
// module in its folder, the link's registry keys), and engine runs between
// the device's mail and the mail application of a mail-client library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/store.h"
#include "support/device_run.h"
#include "support/eudora_env.h"

namespace device_mail_test {

using device_test::B;
using device_test::Bytes;
// The device's mail information word, as it keeps it.
inline Bytes Word(uint32_t w) {
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}
inline Bytes Date(int y, int mo, int d, int h, int mi) {
    const auto packed = devsim::PackDate(y, mo, d, h, mi, 0);
    return Bytes(packed.begin(), packed.end());
}

constexpr uint8_t kOutgoingDb = 15, kIncomingDb = 16;

using device_test::InstallConnectionTranslator;

class DeviceMailTest : public device_test::DeviceRunTest {
protected:
    void SetUp() override {
        DeviceRunTest::SetUp();
        InstallConnectionTranslator();
    }

    // The device's mail through the connection translator's host, and the
    // mail application of the library `library`.
    void RegisterPair(CRSyncEngine& engine, const char* library, const char* translatorName) {
        DeviceRunTest::RegisterPair(engine, "TlvDask", "TlvDaskHost.dll", "Mail", library, translatorName,
                                    translatorName, 20,
                                    {{"S_FROM", "1"},
                                     {"S_TO", "2"},
                                     {"S_CC", "3"},
                                     {"S_BCC", "4"},
                                     {"S_SUBJECT", "5"},
                                     {"S_RECEIVED_DATE", "6"},
                                     {"S_BODY", "7"},
                                     {"S_MAILINFO", "10"},
                                     {"S_MAILID", "11"}});
    }

    // The position of the field tag in a record of the database.
    static size_t FieldOf(uint8_t db, const char* tag) {
        const devsim::Schema* schema = devsim::FindSchema(db);
        size_t field = 0;
        while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
        return field;
    }
    // "subject|status word" of the device's mails of a database, sorted.
    std::vector<std::string> DeviceMails(uint8_t db) {
        std::vector<std::string> rows;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database box;
            ASSERT_EQ(d.ReadDatabase(db, box), 0);
            const size_t subject = FieldOf(db, "SUBJ"), info = FieldOf(db, "MINF");
            for (const devsim::Record& r : box.records) {
                if (r.Deleted()) continue;
                uint32_t word = 0;
                const Bytes& w = r.fields.at(info);
                for (size_t i = 0; i < w.size() && i < 4; ++i) word |= uint32_t(w[i]) << (8 * i);
                rows.push_back(std::string(r.fields.at(subject).begin(), r.fields.at(subject).end()) + "|" +
                               std::to_string(word));
            }
        });
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The text of a field of the device's mail with the subject.
    std::string DeviceText(uint8_t db, const std::string& subject, const char* tag) {
        std::string text = "<none>";
        sim->Configure([&](devsim::Device& d) {
            devsim::Database box;
            d.ReadDatabase(db, box);
            for (const devsim::Record& r : box.records)
                if (!r.Deleted() && r.fields.at(FieldOf(db, "SUBJ")) == B(subject)) {
                    const Bytes& v = r.fields.at(FieldOf(db, tag));
                    text.assign(v.begin(), v.end());
                }
        });
        return text;
    }
    uint32_t DeviceIdOf(uint8_t db, const std::string& subject) {
        uint32_t found = 0;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database box;
            d.ReadDatabase(db, box);
            for (const devsim::Record& r : box.records)
                if (!r.Deleted() && r.fields.at(FieldOf(db, "SUBJ")) == B(subject)) found = r.id;
        });
        return found;
    }
    // A mail received on the device from "dev@d.org", with its status word.
    void AddReceivedOnDevice(const std::string& subject, uint32_t status, const std::string& msgId) {
        sim->Configure([&](devsim::Device& d) {
            ASSERT_EQ(d.AddRecord(kIncomingDb, {{"FROM", B("dev@d.org")},
                                                {"TOAD", B("me@x.org")},
                                                {"SUBJ", B(subject)},
                                                {"BODY", B("Line one\rLine two")},
                                                {"RVTM", Date(2026, 12, 16, 9, 30)},
                                                {"MINF", Word(status)},
                                                {"MSID", B(msgId)}}),
                      0);
        });
    }
    // A mail written on the device to be sent.
    void AddOutgoingOnDevice(const std::string& subject, const std::string& to) {
        sim->Configure([&](devsim::Device& d) {
            ASSERT_EQ(d.AddRecord(kOutgoingDb, {{"TOAD", B(to)},
                                                {"SUBJ", B(subject)},
                                                {"BODY", B("Please reply")},
                                                {"MINF", Word(2)}}),
                      0);
        });
    }
    void EditOnDevice(uint8_t db, const std::string& subject, const char* tag, const Bytes& value) {
        const uint32_t id = DeviceIdOf(db, subject);
        ASSERT_NE(id, 0u) << subject;
        sim->Configure([&](devsim::Device& d) { ASSERT_EQ(d.EditRecord(db, id, tag, value), 0); });
    }
    void RemoveOnDevice(uint8_t db, const std::string& subject) {
        const uint32_t id = DeviceIdOf(db, subject);
        ASSERT_NE(id, 0u) << subject;
        sim->Configure([&](devsim::Device& d) { ASSERT_EQ(d.RemoveRecord(db, id), 0); });
    }

    // The first run of the mail tests: the device has received "From
    // device" (read) and has "Outgoing" written to `to`; the PC's three
    // mails reach its incoming box beside its own.
    void ExpectFirstRun(const std::string& to) {
        AddReceivedOnDevice("From device", 0x20001, "dev-1@d.org");
        AddOutgoingOnDevice("Outgoing", to);
        Run first = Sync();
        ASSERT_TRUE(first.ok()) << first.status << "/" << first.convert << "/" << first.update << ": " << first.error;
        EXPECT_EQ(DeviceMails(kIncomingDb), (std::vector<std::string>{"Dinner?|0", "First|131073",
                                                                      "From device|131073", "Second|1",
                                                                      "Third|131073", "Weekly news|0"}));
        EXPECT_EQ(DeviceText(kIncomingDb, "First", "FROM"), "ann@x.org");
    }
    // On the device after it: "Reply" written; "From device" marked unread
    // and (with removeThird) "Third" deleted, which the device keeps to
    // itself.
    void ChangeOnDevice(bool removeThird = true) {
        AddOutgoingOnDevice("Reply", "ann@x.org");
        ASSERT_NO_FATAL_FAILURE(EditOnDevice(kIncomingDb, "From device", "MINF", Word(1)));
        if (removeThird) {
            ASSERT_NO_FATAL_FAILURE(RemoveOnDevice(kIncomingDb, "Third"));
        }
    }

};

}  // namespace device_mail_test
