// The mail translator against the simulated device (a part of the device
// translators' test program).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "devicetrans_fixture.h"
#include "fixture.h"
#include "plat/paths.h"
#include "qsutil/attachment.h"
#include "stethix/stethix.h"
#include "win/files.h"
#include "plat/ui.h"
#include "devsim/device.h"
#include "devsim/store.h"
#include "qstdask/devicetrans.h"

namespace {

using namespace devicetrans_test;

using Mail = Translator<CRTlvDaskTransMail, 20>;

TEST_F(Mail, MailStatusChoosesTheBox) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    for (int status : {1, 0}) {
        ASSERT_EQ(t->AddNewRecord(""), 0);
        tagRFIELD v{};
        v.lVal = status;
        ASSERT_EQ(t->SetField("S_MAILINFO", RFT_INTEGER, &v), 0);
        v.pszVal = const_cast<char*>("Subject");
        ASSERT_EQ(t->SetField("S_SUBJECT", RFT_STRING, &v), 0);
        CString id, info;
        ASSERT_EQ(t->UpdateRecord(id, info), 0);
    }
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 2u);
    std::vector<bool> incoming;
    for (const auto& [batch, id] : reg.updated) incoming.push_back(std::stoul(id) >= 0x10000000u);
    std::sort(incoming.begin(), incoming.end());
    EXPECT_EQ(incoming, (std::vector<bool>{false, true})) << "one outgoing, one incoming with the id offset";

    int handled = 5;
    tagRFIELD v{};
    CRTlvDaskField subject;
    subject.Set("S_SUBJECT", 68, 52, "Subject", RFT_STRING, 0x14, false);
    EXPECT_EQ(t->GetSpecialField(subject, v, handled), 0);
    EXPECT_EQ(handled, 0);
}

// An incoming mail keeps its status word; its mail id is its record id.
TEST_F(Mail, IncomingMailKeepsItsStatusAndId) {
    const std::map<std::string, std::string> back =
        RoundTrip(*t, context,
                  {{"S_MAILINFO", Number(1)}, {"S_SUBJECT", Text("Hello")}, {"S_FROM", Text("ann@example.org")},
                   {"S_MAILID", Text("<1234@example.org>")}});
    ASSERT_TRUE(back.count("id"));
    EXPECT_GE(std::stoul(back.at("id")), 0x10000000u);
    EXPECT_EQ(back.at("S_MAILINFO"), "1");
    EXPECT_EQ(back.at("S_MAILID"), back.at("id"));
    EXPECT_EQ(back.at("S_SUBJECT"), "Hello");
}

TEST_F(Mail, CloseEmptiesOnlyTheLinkLibrarysTemporaryFolder) {
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    const std::string data = qs::test::MakeTempDir("data");
    ASSERT_EQ(mkdir((data + "/temp").c_str(), 0700), 0);
    std::ofstream(data + "/temp/QST1.tmp") << "x";
    std::ofstream(data + "/keep.txt") << "x";
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, ""), 0);
    EXPECT_EQ(t->Close(3), 0);
    EXPECT_EQ(access((data + "/temp/QST1.tmp").c_str(), F_OK), 0) << "no folder named: nothing deleted";
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, data.c_str()), 0);
    EXPECT_EQ(t->Close(3), 0);
    EXPECT_NE(access((data + "/temp/QST1.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(access((data + "/keep.txt").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// A mail the device keeps without its information word reads as what its
// box holds: received in the incoming box, sent in the outgoing box; a
// word the device keeps is handed out as it is.
TEST_F(Mail, AMailWithoutItsInformationWordIsWhatItsBoxHolds) {
    OnDevice([](devsim::Device& d) {
        auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
        d.AddRecord(15, {{"SUBJ", text("Draft")}});
        d.AddRecord(16, {{"SUBJ", text("Arrived")}});
        d.AddRecord(16, {{"SUBJ", text("Read")}, {"MINF", {0x01, 0x00, 0x02, 0x00}}});
        return 0;
    });
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    std::map<std::string, int32_t> status;
    for (RRETURNCODE rc = t->MoveFirst(); rc == 0; rc = t->MoveNext()) {
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD v{};
        ASSERT_EQ(t->GetField("S_SUBJECT", type, v), 0);
        const std::string subject = v.pszVal ? v.pszVal : "";
        FreeQuenString(v.pszVal);
        type = RFT_INTEGER;
        v = {};
        ASSERT_EQ(t->GetField("S_MAILINFO", type, v), 0);
        status[subject] = v.lVal;
    }
    EXPECT_EQ(status.at("Draft"), 4);
    EXPECT_EQ(status.at("Arrived"), 1);
    EXPECT_EQ(status.at("Read"), 0x20001);
}

}  // namespace

namespace {

// Asked for every record after a run that broke (an empty reference, opened
// for changes), the mail translator lists the mails the engine knows: also
// one the device has deleted since (the device never tells of its mail's
// deletions, so the engine must not take it as deleted and delete it on the
// PC), and not one the mail rules kept from the PC (incoming mail while the
// first mail client is the chosen one). A full synchronisation keeps the
// rule and lists no incoming mail.
TEST_F(Mail, AfterABrokenRunTheKnownMailIsListed) {
    const auto incoming = [&] {
        std::set<std::string> ids;
        OnDevice([&](devsim::Device& d) {
            devsim::Database box;
            d.ReadDatabase(16, box);
            for (const devsim::Record& r : box.records)
                if (!r.Deleted()) ids.insert(std::to_string(r.id + 0x10000000u));
            return 0;
        });
        return ids;
    };
    const auto listed = [&](int mode) {
        std::set<std::string> ids;
        EXPECT_EQ(t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        CString id;
        for (RRETURNCODE rc = t->GetFirstNewId("", id); rc == 0; rc = t->GetNextNewId("", id))
            if (std::stoul(std::string(id)) >= 0x10000000u) ids.insert(std::string(id));
        CString ref;
        EXPECT_EQ(t->UpdateSyncInfo(ref), 0);
        t->Close(mode);
        return ids;
    };
    // Another mail client: the full synchronisation takes the incoming mail.
    ASSERT_EQ(WriteRegString(TLV_AUTODETECT_KEY, "MailTransrator", "Other"), 0);
    const std::set<std::string> known = incoming();
    ASSERT_GE(known.size(), 2u);
    EXPECT_EQ(listed(3), known);
    // The device deletes one and receives one; the first mail client is
    // chosen now.
    OnDevice([&](devsim::Device& d) {
        d.RemoveRecord(16, static_cast<uint32_t>(std::stoul(*known.begin()) - 0x10000000u));
        d.AddRecord(16, {{"SUBJ", {'N', 'e', 'w'}}});
        return 0;
    });
    ASSERT_EQ(WriteRegString(TLV_AUTODETECT_KEY, "MailTransrator", "QcEud"), 0);
    ASSERT_EQ(incoming().size(), known.size());
    EXPECT_EQ(listed(4), known);
    EXPECT_EQ(listed(3), std::set<std::string>{});
}

}  // namespace
