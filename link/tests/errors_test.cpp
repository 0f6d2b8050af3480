// The link codes the link object reports, from the device's refusals and
// from its own failures.
#include <functional>
#include <string>

#include "fixture.h"
#include "qs_test/test_main.h"

using devsim::Fault;
using Action = devsim::Fault::Action;
using win::DWORD;
namespace deverr = devsim::deverr;

namespace {

using Errors = stethix::test::Connected;

// Each case arms one fault on the request its call sends, then expects the call to return 0 and
// the device's refusal to read back as a link code. RRL and RPT appear twice with different device
// numbers (wrong password and locked, full and already there), so the code has to come from the
// number in the answer and not from the request that was refused.
TEST_F(Errors, DeviceRefusalsReadBack) {
    _tagTXCDRIVEINFO drive{sizeof drive, 0, 0};
    char date[15] = {};
    DWORD* ids = nullptr;
    DWORD count = 0;
    const struct Case {
        const char* request;
        Action action;
        uint8_t number;
        std::function<int()> call;
        DWORD code;
    } cases[] = {
        {"RRL", Action::Refuse, deverr::kWrongPassword, [&] { return link.S_TXCUnlockTerm("pw", 2); },
         linkerr::kWrongPassword},
        {"RRL", Action::Refuse, deverr::kLocked, [&] { return link.S_TXCUnlockTerm("pw", 2); }, linkerr::kLocked},
        {"RLR", Action::Refuse, deverr::kAbsent,
         [&] { return link.S_TXCGetRecordList(dbid::kContacts, heap, &ids, &count); }, linkerr::kNoDatabase},
        {"RDF", Action::Refuse, deverr::kNoCard, [&] { return link.S_TXCGetDriveInfo(DRIVE_CARD, &drive); },
         linkerr::kNoCard},
        {"RPT", Action::Refuse, deverr::kFull, [&] { return link.NTXCPutFile("F0:A.TXT", 0, "a", 1); },
         linkerr::kDeviceFull},
        {"RRM", Action::Refuse, deverr::kNotFound, [&] { return link.S_TXCDeleteFile("F0:README.TXT"); },
         linkerr::kNotFound},
        {"RPT", Action::Refuse, deverr::kExists, [&] { return link.NTXCPutFile("F0:A.TXT", 0, "a", 1); },
         linkerr::kExists},
        {"RDD", Action::Refuse, deverr::kStorage, [&] { return link.S_TXCDeleteAllRecordData(dbid::kContacts); },
         linkerr::kStorage},
        {"RGT", Action::NotSupported, 0, [&] { return link.S_TXCGetDate(date, sizeof date); }, 0x10000005},
        {"RIG", Action::Refuse, deverr::kNotConnected, [&] { return link.S_TXCGetLinkVersion(nullptr); },
         linkerr::kNotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim->Inject(Fault(c.request, c.action, c.number));
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(link.S_TXCGetLastError(), c.code);
        // A fault still armed here could hit the date request below, and its error would look like
        // one left over from the refused call.
        sim->ClearFaults();
        // The next operation starts afresh.
        EXPECT_EQ(link.S_TXCGetDate(date, sizeof date), 1);
        EXPECT_EQ(link.S_TXCGetLastError(), 0u);
    }
}

TEST_F(Errors, OwnFailures) {
    DWORD* ids = nullptr;
    DWORD count = 0;
    _tagS_TXCDBIDIF* list = nullptr;
    int notAHeap = 0;
    const struct Case {
        const char* what;
        std::function<int()> call;
        DWORD code;
    } cases[] = {
        {"absent database", [&] { return link.S_TXCGetRecordList(3, heap, &ids, &count); }, linkerr::kNoDatabase},
        {"no memory", [&] { return link.S_TXCGetDBIDList(&list, &count, &notAHeap); }, linkerr::kNoMemory},
        {"no ids", [&] { return link.S_TXCDeleteRecordDataEx(dbid::kContacts, nullptr, 2); }, linkerr::kBadParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(link.S_TXCGetLastError(), c.code);
        // Reading the code consumes it: the second read gives 0. A caller that needs the code
        // twice has to keep the first result.
        EXPECT_EQ(link.S_TXCGetLastError(), 0u);
    }

    // An earlier failure of the link class does not stand in for a later
    // operation's own failure.
    EXPECT_EQ(link.S_TXCDeleteFile("F0:NONE.TXT"), 0);
    // The code of the failed delete must stay unread up to this point. Reading it would clear it,
    // and the check below could no longer tell a stale code from a fresh one.
    EXPECT_EQ(link.S_TXCGetRecordList(3, heap, &ids, &count), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
}

// A link class whose device read fails without saying why.
class Mute : public CStethixApp {
public:
    // Returning 0 after clearing the error leaves a failure with no code behind it.
    int NTXCGetSystemInfo(_tagTXCSYSINFO*) override {
        ClearLinkError();
        return 0;
    }
};

// A caller that saw the call fail and then read 0 would take the failure for success, so kGeneral
// has to fill the gap.
TEST(ErrorsWithoutCode, AFailureNeverReadsAsSuccess) {
    Mute link;
    TERMTYPE version = 0;
    EXPECT_EQ(link.S_TXCGetLinkVersion(&version), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kGeneral);
}

}  // namespace
