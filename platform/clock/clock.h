#pragma once
// Time: a wrapping millisecond clock, a high-resolution counter, and a test clock that
// tests advance by hand. The whole program reads time through the current Clock.

#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; wraps at 2^32. Differences are taken as
    // signed 32-bit values.
    virtual std::uint32_t Milliseconds() = 0;
    // High-resolution counter and its frequency (counts per second).
    virtual std::int64_t Counter() = 0;
    virtual std::int64_t CounterFrequency() = 0;
};

// The monotonic system clock.
class SystemClock final : public Clock {
public:
    std::uint32_t Milliseconds() override;
    std::int64_t Counter() override;
    std::int64_t CounterFrequency() override { return 1'000'000'000; }
};

// A clock that only moves when told to. The counter runs in microseconds.
class TestClock final : public Clock {
public:
    explicit TestClock(std::uint32_t startMs = 0) : m_ms(startMs) {}
    std::uint32_t Milliseconds() override { return m_ms; }
    std::int64_t Counter() override { return m_counter; }
    std::int64_t CounterFrequency() override { return 1'000'000; }

    void Advance(std::uint32_t ms) {
        m_ms += ms;
        m_counter += static_cast<std::int64_t>(ms) * 1000;
    }
    void AdvanceCounter(std::int64_t counts) { m_counter += counts; }
    void Set(std::uint32_t ms) { m_ms = ms; }

private:
    std::uint32_t m_ms;
    std::int64_t m_counter = 0;
};

// The clock everything reads. Defaults to the system clock.
Clock& CurrentClock();
// Installs a clock (null restores the system clock); returns the previous one.
Clock* SetCurrentClock(Clock* clock);

inline std::uint32_t Milliseconds() {
    return CurrentClock().Milliseconds();
}

// Gives the processor to another thread for a moment (long builds on the main thread).
void YieldThread();
// Sleeps the calling thread.
void SleepMs(std::uint32_t ms);

// A periodic timer that calls a function on a thread of its own. Stop() returns only when
// no call is running or will run.
class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    using Callback = void (*)(void* context);
    bool Start(std::uint32_t periodMs, Callback callback, void* context);
    void Stop();
    bool Running() const;

private:
    struct Impl;
    Impl* m_impl = nullptr;
};

} // namespace platform
