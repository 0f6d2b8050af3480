// The whole road with a run killed while it writes to the hand-held: the
// next run starts as usual and finishes the work, and nothing either side
// held is lost.
#include "road_fixture.h"

namespace {

using namespace road_test;

TEST_F(Road, ARunKilledWhileWritingIsFinishedByTheNext) {
    ASSERT_TRUE(Synchronise()) << said;
    ChangeBothSides();

    // The device holds its answer to the first record write; the manager
    // is killed while it waits.
    ASSERT_NO_FATAL_FAILURE(SynchroniseKilledAt("RDW"));

    // Nothing either side held is lost.
    EXPECT_EQ(DeviceContacts().count("Alice Martin|03-0000-1111"), 1u);
    EXPECT_EQ(PcContacts().count("Grace Hopper|06-7777-8888"), 1u);
    EXPECT_EQ(PcSchedule().count("Dentist"), 1u);

    // The next run starts (no instance of the killed one is left in its
    // way) and finishes the work.
    ASSERT_TRUE(Synchronise()) << said;
    ExpectEveryChangeOnBothSides();
}

}  // namespace
