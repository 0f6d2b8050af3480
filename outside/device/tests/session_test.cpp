// The device's session requests, and what its journal keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "txprtcl/txprtcl.h"
#include "win/heap.h"

using devsim::Answer;
using devsim::Device;
using devsim::Request;

// Checks how a device answers session requests and what the simulator's journal records of them.
// The first test calls Device::Handle directly, with no port between: a table gives each request a
// fresh device, then one strict device goes through a whole session, where the order of requests
// matters. The second starts a Simulator, sends requests through its port and compares the
// journal, once with secrets kept and once without.
TEST(Session, OpenConfirmQuit) {
    struct Case {
        const char* what;
        std::function<void(Device&)> setup;
        Request request;
        Answer answer;
        bool inSession;
    };
    const std::vector<uint8_t> confirm = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> badConfirm = confirm;
    badConfirm[13] = 1;
    // The payload of RQT is one byte, a 16-bit text length with the low byte first, then the text.
    // The case cut short announces 3 characters but brings one, and gets 133.
    const Case cases[] = {
        {"open", {}, {"RAY", {}}, {"AAY", {0x00, 0x04, 2, 1, 0, 0, 0, 2, 0, 0, 0}}, true},
        {"open, nine blocks of a small device",
         [](Device& d) {
             // The answer carries this low byte first, as 2 and 1, then the count 9 and nine
             // blocks of four bytes, which make the 36 sevens.
             d.session().packetSize = 0x0102;
             d.session().blocks.assign(9, {7, 7, 7, 7});
         },
         {"RAY", {}},
         {"AAY", [] {
              std::vector<uint8_t> v = {0x02, 0x01, 9};
              v.insert(v.end(), 36, 7);
              return v;
          }()},
         true},
        {"open with a payload", {}, {"RAY", {1}}, {"ANG", {133}}, false},
        {"confirm", {}, {"RVP", confirm}, {"AEX", {}}, false},
        {"confirm, first generation", [](Device& d) { d.session().generation = 1; }, {"RVP", confirm}, {"DER", {}}, false},
        {"confirm, wrong payload", {}, {"RVP", badConfirm}, {"ANG", {133}}, false},
        {"quit", {}, {"RQT", {1, 3, 0, 'b', 'y', 'e'}}, {"AEX", {}}, false},
        {"quit, text cut short", {}, {"RQT", {0, 3, 0, 'b'}}, {"ANG", {133}}, false},
        {"strict, outside a session", [](Device& d) { d.session().strict = true; }, {"RVP", confirm}, {"ANG", {10}}, false},
        {"unknown request", {}, {"RZZ", {}}, {"DER", {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        // Calling an empty std::function throws, so cases without a setup are skipped here.
        if (c.setup) c.setup(d);
        const Answer a = d.Handle(c.request);
        EXPECT_EQ(a.code, c.answer.code);
        EXPECT_EQ(a.data, c.answer.data);
        EXPECT_EQ(d.InSession(), c.inSession);
    }

    // A session opens with "RAY" and ends with "RQT"; strict devices
    // answer inside it.
    Device d;
    d.session().strict = true;
    EXPECT_EQ(d.Handle({"RAY", {}}).code, "AAY");
    EXPECT_EQ(d.Handle({"RVP", confirm}).code, "AEX");
    // A text length of zero makes this three-byte payload complete.
    EXPECT_EQ(d.Handle({"RQT", {0, 0, 0}}).code, "AEX");
    EXPECT_FALSE(d.InSession());
    EXPECT_EQ(d.Handle({"RVP", confirm}).data, std::vector<uint8_t>{10});
}

TEST(Journal, RequestsAnswersAndSecrets) {
    for (bool keepSecrets : {false, true}) {
        SCOPED_TRACE(keepSecrets);
        devsim::Options o;
        o.journalSecrets = keepSecrets;
        devsim::Simulator sim(o);
        ASSERT_TRUE(sim.Start());
        const win::DWORD port = TXPOpenPort(sim.PortName().c_str());
        ASSERT_NE(port, 0u);
        // The first byte is the length of the six letters after it, so 7 bytes are sent, without
        // the terminator. The escape ends at 06 because s is no hexadecimal digit.
        const char password[] = "\x06secret";
        char code[4];
        win::HGLOBAL answer = nullptr;
        win::DWORD length = 0;
        ASSERT_TRUE(TXPExchangeCommand(port, "RRL", password, 7, code, &answer, &length));
        EXPECT_STREQ(code, "AEX");   // a device without a password takes any
        EXPECT_EQ(answer, nullptr);
        ASSERT_TRUE(TXPExchangeCommand(port, "RAY", nullptr, 0, code, &answer, &length));
        win::GlobalFree(answer);
        TXPClosePort(port);
        // The simulator notices the closing in its own time; waiting for the event makes sure the
        // journal is complete before it is read.
        ASSERT_TRUE(sim.WaitFor(devsim::JournalEntry::Type::Event, "line-closed"));

        std::vector<std::string> seen;
        for (const devsim::JournalEntry& e : sim.Journal()) {
            if (e.type != devsim::JournalEntry::Type::Event) seen.push_back(e.code);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"RRL", "AEX", "RAY", "AAY"}));
        const devsim::JournalEntry unlock = sim.Requests()[0];
        EXPECT_EQ(unlock.redacted, !keepSecrets);
        // A redacted entry stays in the journal with its code, but its data is left out entirely,
        // length byte included.
        EXPECT_EQ(unlock.data.size(), keepSecrets ? 7u : 0u);
    }
}
