/*
 * Checks that a substituted clock drives the millisecond count across its 32-bit wrap, and that a
 * periodic timer fires repeatedly, refuses a second start while running and stays silent once
 * stopped.
 */
#include "platform/clock/clock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

using namespace platform;

TEST(Clock, TestClockIsInstalledAndWraps) {
    TestClock clock(0xFFFFFFF0u);
    Clock* previous = SetCurrentClock(&clock);
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10, yet the unsigned difference read as signed
    // still gives the 0x20 that elapsed.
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
    // The timer runs on the system clock; a generous deadline keeps a timer that never
    // fires from hanging the suite.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline)
        SleepMs(1);
    ASSERT_GE(calls.load(), 3) << "the timer fired " << calls.load() << " times in 10 s";
    timer.Stop();
    // Taken after Stop() returns, so a callback arriving during the next 10 ms, five periods,
    // would change the count.
    int after = calls.load();
    SleepMs(10);
    EXPECT_EQ(calls.load(), after);
    EXPECT_FALSE(timer.Running());
}
