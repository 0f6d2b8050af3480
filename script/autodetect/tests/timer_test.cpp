/*
 * Exercises the one-shot timer in its two modes, with 60000 the longest delay used for the first
 * and 60001 the shortest for the second. In the first mode a running timer refuses another start
 * with 2 and counts as expired once stopped; in the second it can be started again at once and a
 * stop does not make it expired.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "autodetect/timer.h"
#include "qs_test/test_main.h"

TEST(Timer, OneShot) {
    COneShotTimer timer;
    EXPECT_FALSE(timer.IsExpired());
    ASSERT_EQ(timer.Start(20), 0);
    EXPECT_EQ(timer.Start(20), 2) << "still running";
    EXPECT_TRUE(qs::test::Eventually([&] { return timer.IsExpired(); }));
    timer.Stop();
    ASSERT_EQ(timer.Start(60000), 0) << "stopped timers start again";
    COneShotTimer other;
    ASSERT_EQ(other.Start(60000), 0) << "two at once";
    EXPECT_FALSE(timer.IsExpired());
    timer.Stop();
    EXPECT_TRUE(timer.IsExpired()) << "a stopped timer counts as expired";
    EXPECT_FALSE(other.IsExpired());
}

TEST(Timer, LongDelaysUseTheTickCount) {
    COneShotTimer timer;
    EXPECT_EQ(timer.Start(60001), 0);
    EXPECT_EQ(timer.Start(60001), 0) << "nothing runs in this mode";
    EXPECT_FALSE(timer.IsExpired());
    timer.Stop();
    EXPECT_FALSE(timer.IsExpired());

    // A system timer still running when a long delay starts is stopped
    // with its object: it never fires into a destroyed timer.
    auto running = std::make_unique<COneShotTimer>();
    ASSERT_EQ(running->Start(20), 0);
    ASSERT_EQ(running->Start(60001), 0);
    running.reset();
    // Longer than the 20 given to the destroyed timer, so a callback left behind would fire during
    // this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    COneShotTimer next;
    EXPECT_EQ(next.Start(20), 0);
    EXPECT_TRUE(qs::test::Eventually([&] { return next.IsExpired(); }));
}
