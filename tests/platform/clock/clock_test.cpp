#include "platform/clock/clock.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace platform;

TEST(Clock, TestClockIsInstalledAndWraps) {
    TestClock clock(0xFFFFFFF0u);
    Clock* previous = SetCurrentClock(&clock);
    clock.Advance(0x20);
    EXPECT_EQ(Milliseconds(), 0x10u);
    EXPECT_EQ(static_cast<std::int32_t>(Milliseconds() - 0xFFFFFFF0u), 0x20);
    SetCurrentClock(previous);
    EXPECT_NE(&CurrentClock(), &clock);
}

TEST(Clock, PeriodicTimerRunsAndStopsCleanly) {
    std::atomic<int> calls{0};
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(
        2, [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }, &calls));
    EXPECT_FALSE(timer.Start(
        2, [](void*) {}, nullptr));
    while (calls.load() < 3)
        SleepMs(1);
    timer.Stop();
    int after = calls.load();
    SleepMs(10);
    EXPECT_EQ(calls.load(), after);
    EXPECT_FALSE(timer.Running());
}
