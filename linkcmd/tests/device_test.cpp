// The connection and the device's information, end to end against the
// simulated device: the journal shows what went out, the caller's records
// what came back.
#include <cstring>

#include "../src/codes.h"
#include "fixture.h"

using namespace txcmnd;
using namespace txcmnd::test;
using devsim::Fault;
using Action = devsim::Fault::Action;

namespace {

// Runs the connection, clock, system, drive, battery and application calls against the simulated
// device. A test makes a call through port, compares the request in the journal with the expected
// bytes, and compares the caller's record with what the device holds. OnDevice reaches into the
// simulator to read that state or to change it, and injected faults replace its answers where a
// refusal or a malformed answer is wanted. Steps build on what earlier steps left on the device
// and in the journal, so their order within a test matters.
class DeviceInfo : public Connected {};

}  // namespace

TEST_P(DeviceInfo, ConnectionSpeedAndPassword) {
    // The 7 goes out as the single byte 1, so this argument travels as a flag and not as a number.
    ASSERT_TRUE(TXCCloseConnection(port, 7, "bye"));
    ExpectSent("RQT", Join({{1}, Text("bye")}));
    EXPECT_FALSE(OnDevice([](devsim::Device& d) { return d.InSession(); }));
    Connect();

    ASSERT_TRUE(TXCSetBaudRate(port, 115200)) << std::hex << Error();
    // 115200 is 0x0001C200, sent as four bytes with the lowest first: 00 C2 01 00.
    ExpectSent("RBS", {0x00, 0xC2, 0x01, 0x00});
    _tagTXCCONF conf{};
    ASSERT_TRUE(TXCGetConfig(port, &conf));
    EXPECT_EQ(conf.dwDriverValue, 115200u);
    // A speed the device refuses leaves the line as it was.
    EXPECT_FALSE(TXCSetBaudRate(port, 300));
    EXPECT_EQ(Error(), err::kBadParameter);
    ASSERT_TRUE(TXCGetConfig(port, &conf));
    EXPECT_EQ(conf.dwDriverValue, 115200u);
    // A speed the device takes and the line cannot run.
    Fault takes("RBS", Action::Replace);
    // With AEX forced as the answer, the device seems to accept 300, so the failure has to come
    // from the PC's side of the line. That is why the error is kBadSpeed here and kBadParameter
    // above.
    takes.answerCode = "AEX";
    sim->Inject(takes);
    EXPECT_FALSE(TXCSetBaudRate(port, 300));
    EXPECT_EQ(Error(), err::kBadSpeed);

    // A device with a password is locked from the next connection on.
    ASSERT_TRUE(OnDevice([](devsim::Device& d) { return d.SetPassword("s3cret"); }));
    Connect();
    char date[15];
    EXPECT_FALSE(TXCGetDate(port, date, sizeof date));
    EXPECT_EQ(Error(), 0x10000015u);
    EXPECT_FALSE(TXCUnlockTerm(port, "wrong", 5));
    EXPECT_EQ(Error(), 0x10000006u);
    ASSERT_TRUE(TXCUnlockTerm(port, "s3cret", 6));
    const auto sent = Sent();
    // The refused date query, the wrong password and the right one, in that order; index 2 is the
    // unlock that succeeded.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].first, "RRL");
    EXPECT_TRUE(sent[2].second.empty());   // the password is kept out of the journal
    // The same call failed before the unlock. It now succeeds in the same session, without a new
    // connection.
    EXPECT_TRUE(TXCGetDate(port, date, sizeof date));
    const std::string tooLong(256, 'p');
    EXPECT_FALSE(TXCUnlockTerm(port, tooLong.c_str(), 256));
    EXPECT_EQ(Error(), err::kBadParameter);
}

TEST_P(DeviceInfo, ClockAndSystem) {
    char date[15] = {};
    ASSERT_TRUE(TXCGetDate(port, date, sizeof date));
    ExpectSent("RGT", {});
    EXPECT_STREQ(date, "20240506090000");
    // A buffer that cannot take 14 digits and a zero: nothing is sent.
    char small[14];
    EXPECT_FALSE(TXCGetDate(port, small, sizeof small));
    EXPECT_EQ(Error(), err::kBadParameter);
    ExpectNothingSent();

    ASSERT_TRUE(TXCSetDate(port, "20251231235958"));
    ExpectSent("RST", Ascii("20251231235958"));
    // One second on the clock moves the device's date from 58 to 59 seconds, so a date that was
    // set runs on from there.
    clock->Advance(1000);
    ASSERT_TRUE(TXCGetDate(port, date, sizeof date));
    EXPECT_STREQ(date, "20251231235959");
    EXPECT_FALSE(TXCSetDate(port, "20251332000000"));   // no 13th month
    EXPECT_EQ(Error(), err::kBadParameter);
    // Thirteen digits instead of fourteen fail before anything goes out, whereas month 13 was sent
    // and refused by the device. The newest RST in the journal is therefore still the one with
    // month 13.
    EXPECT_FALSE(TXCSetDate(port, "2025123123595"));
    ExpectSent("RST", Ascii("20251332000000"));

    _tagTXCSYSINFO sys;
    // Filled with 0xEE so that a field the call leaves alone cannot pass by chance; the padding in
    // particular has to come back as zeros.
    std::memset(&sys, 0xEE, sizeof sys);
    ASSERT_TRUE(TXCGetSystemInfo(port, &sys));
    ExpectSent("RIG", {});
    EXPECT_EQ(sys.dwSize, 104u);
    EXPECT_STREQ(sys.szIdent, "VORLEN KQWM");
    EXPECT_EQ(sys.dwLinkVersion, 2u);
    EXPECT_EQ(sys.dwValue3, 1u);   // a card is in
    EXPECT_EQ(std::memcmp(sys.abRaw, "QVL2\0", 5), 0);
    EXPECT_EQ(std::memcmp(sys.abPad, "\0\0\0", 3), 0);
    // Changes the device under the open connection. The next call must report the new ident and
    // link version 1, so these values have to come from the fresh answer and not from something
    // remembered since connecting.
    OnDevice([](devsim::Device& d) {
        d.MakeDefault(1);
        return 0;
    });
    ASSERT_TRUE(TXCGetSystemInfo(port, &sys));
    EXPECT_EQ(sys.dwLinkVersion, 1u);
    EXPECT_STREQ(sys.szIdent, "VORLEN HOB7");
}

TEST_P(DeviceInfo, DrivesAndBattery) {
    char list[32];
    ASSERT_TRUE(TXCGetDriveList(port, list, sizeof list));
    ExpectSent("RDV", {});
    EXPECT_STREQ(list, "F0:|F1:");
    char four[4];
    // The whole list "F0:|F1:" needs 8 bytes with its zero. Four bytes take "F0:" and the zero,
    // and the call still succeeds, so the return value does not tell a caller that the list was
    // cut.
    ASSERT_TRUE(TXCGetDriveList(port, four, sizeof four));
    EXPECT_STREQ(four, "F0:");
    EXPECT_TRUE(TXCGetDriveList(port, nullptr, 0));

    _tagTXCDRIVEINFO drive{};
    ASSERT_TRUE(TXCGetDriveInfo(port, "F0:", &drive));
    ExpectSent("RDF", {'F', '0', ':', 0});
    EXPECT_EQ(drive.dwSize, 12u);
    EXPECT_EQ(drive.dwFirst, 4194304u);
    // dwFirst is the drive's capacity, 4 MiB, and dwSecond what is left of it. The used part is
    // asked of the simulator, so the check does not depend on a fixed amount of content.
    const uint64_t used = OnDevice([](devsim::Device& d) { return devsim::UsedBytes(d.content().drives[devsim::kMain]); });
    EXPECT_EQ(drive.dwSecond, 4194304u - used);

    OnDevice([](devsim::Device& d) { return d.hardware().cardInserted = false; });
    ASSERT_TRUE(TXCGetDriveList(port, list, sizeof list));
    EXPECT_STREQ(list, "F0:");
    EXPECT_FALSE(TXCGetDriveInfo(port, "F1:", &drive));
    EXPECT_EQ(Error(), 0x1000000Bu);
    // The successful call above left 12 here. A failed call sets it back to 0, which marks the
    // record as not filled.
    EXPECT_EQ(drive.dwSize, 0u);

    struct Case {
        const char* text;
        win::WORD level, power;
    };
    // The device's text is three decimal digits for the level and two characters for the supply.
    // "080AC" gives 80 and 1, "100xx" gives 100 and 0 because only "AC" counts as external power
    // here, and "005AC" gives 5 despite its leading zeros.
    for (const Case& c : {Case{"080AC", 80, 1}, Case{"100xx", 100, 0}, Case{"005AC", 5, 1}}) {
        SCOPED_TRACE(c.text);
        OnDevice([&](devsim::Device& d) { return d.hardware().battery = c.text; });
        _tagTXCBATTERYINFO battery{};
        ASSERT_TRUE(TXCGetBatteryInfo(port, &battery));
        ExpectSent("RBT", {});
        EXPECT_EQ(battery.dwSize, 8u);
        EXPECT_EQ(battery.wLevel, c.level);
        EXPECT_EQ(battery.wExternalPower, c.power);
    }
}

TEST_P(DeviceInfo, Applications) {
    _tagTXCAPPINFO info{};
    ASSERT_TRUE(TXCGetApplicationInfo(port, "Calculator", &info));
    ExpectSent("RMI", {'C', 'a', 'l', 'c', 'u', 'l', 'a', 't', 'o', 'r', 0});
    EXPECT_EQ(info.dwSize, 68u);
    EXPECT_STREQ(info.szInfo, "Calculator");   // the first field of "name|version|size|state"

    // The lower-case name goes out as the caller wrote it and still finds "Calculator", so the
    // device does the matching and ignores case.
    ASSERT_TRUE(TXCExtractApplication(port, "calculator"));
    ExpectSent("RME", {'c', 'a', 'l', 'c', 'u', 'l', 'a', 't', 'o', 'r', 0});
    EXPECT_TRUE(OnDevice([](devsim::Device& d) { return d.content().applications.back().extracted; }));

    ASSERT_TRUE(TXCDeleteApplication(port, "Calculator"));
    ExpectSent("RMR", {'C', 'a', 'l', 'c', 'u', 'l', 'a', 't', 'o', 'r', 0});
    EXPECT_FALSE(TXCGetApplicationInfo(port, "Calculator", &info));
    EXPECT_EQ(Error(), 0x10000014u);
    EXPECT_FALSE(TXCExtractApplication(port, "Calculator"));
    EXPECT_EQ(Error(), 0x10000014u);
}

// Every operation of this family, refused by the device in each way it can
// refuse, and given answers that are cut short.
TEST_P(DeviceInfo, RefusalsAndBrokenAnswers) {
    char date[15], list[16];
    _tagTXCSYSINFO sys{};
    _tagTXCDRIVEINFO drive{};
    _tagTXCBATTERYINFO battery{};
    _tagTXCAPPINFO app{};
    struct Op {
        const char* request;
        const char* answer;     // expected answer code; empty: "AEX"
        std::function<win::BOOL()> call;
        win::DWORD shortError;  // for one byte of data; 0: the operation reads none
    };
    // The lambdas hold references to the records declared above. The battery call is the exception
    // for one byte of data: it reports kBadParameter where the other reading calls report
    // kShortAnswer.
    const Op ops[] = {
        {"RQT", "", [&] { return TXCCloseConnection(port, 0, ""); }, 0},
        {"RBS", "", [&] { return TXCSetBaudRate(port, 9600); }, 0},
        {"RRL", "", [&] { return TXCUnlockTerm(port, "x", 1); }, 0},
        {"RGT", "AGT", [&] { return TXCGetDate(port, date, sizeof date); }, err::kShortAnswer},
        {"RST", "", [&] { return TXCSetDate(port, "20240101000000"); }, 0},
        {"RIG", "AIG", [&] { return TXCGetSystemInfo(port, &sys); }, err::kShortAnswer},
        {"RDV", "ADV", [&] { return TXCGetDriveList(port, list, sizeof list); }, err::kShortAnswer},
        {"RDF", "ADF", [&] { return TXCGetDriveInfo(port, "F0:", &drive); }, err::kShortAnswer},
        {"RBT", "ABT", [&] { return TXCGetBatteryInfo(port, &battery); }, err::kBadParameter},
        {"RME", "", [&] { return TXCExtractApplication(port, "Mail"); }, 0},
        {"RMR", "", [&] { return TXCDeleteApplication(port, "Mail"); }, 0},
        {"RMI", "AMI", [&] { return TXCGetApplicationInfo(port, "Mail", &app); }, err::kShortAnswer},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.request);
        // Each case pairs a fault with the error the caller must see. Refusal number 162 has to
        // arrive as 0x1000000B and number 1 as kNotSupported.
        const auto cases = AnswerFaults(op.request, op.answer, {{162, 0x1000000B}, {1, err::kNotSupported}},
                                        op.shortError, {'7'});
        for (const FaultCase& c : cases) {
            sim->Inject(c.fault);
            EXPECT_FALSE(op.call());
            EXPECT_EQ(Error(), c.error) << std::hex << Error();
        }
        // A fault that no call used up must not reach the next operation in the table.
        sim->ClearFaults();
    }
}

QS_TRANSPORTS(DeviceInfo);
