// The whole road with a run that loses the hand-held while it writes: the
// next run ends exactly where a clean run ends.
#include "road_fixture.h"

namespace {

using namespace road_test;

// A broken run must leave the next run ending exactly where a clean run
// ends: each side's changes once, no record of either side lost or doubled.
TEST_F(Road, ARunAfterABreakEndsWhereACleanRunEnds) {
    const auto contacts = DeviceContacts();
    ASSERT_TRUE(Synchronise()) << said;
    ChangeBothSides();
    sim->Inject({"RDW", devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Synchronise());
    sim->ClearFaults();
    ASSERT_TRUE(Synchronise()) << said;
    auto want = contacts;
    want.erase(want.find("Alice Martin|03-1234-5678"));
    want.erase(want.find("Eva Lindqvist|"));
    for (const char* c : {"Alice Martin|03-0000-1111", "Frank Ito|080-3333-4444", "Grace Hopper|06-7777-8888"})
        want.insert(c);
    EXPECT_EQ(DeviceContacts(), want);
    EXPECT_EQ(PcContacts(), want);
    ExpectInStep();
}

}  // namespace
