/*
 * Supplies the program's current time source, thread pauses and a periodic timer. Time is read
 * through an atomic pointer that starts at the system clock and that SetCurrentClock can swap at
 * run time. Each running timer owns one thread, which shares a mutex-guarded stop flag with Stop;
 * m_impl itself has no lock, so Start and Stop on one timer must not overlap.
 */
#include "platform/clock/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

SystemClock g_system;
std::atomic<Clock*> g_current{&g_system};

} // namespace

std::uint32_t SystemClock::Milliseconds() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, which makes the count wrap: 4294967301 ms reads as 5.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::int64_t SystemClock::Counter() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

Clock& CurrentClock() {
    return *g_current.load(std::memory_order_acquire);
}

Clock* SetCurrentClock(Clock* clock) {
    return g_current.exchange(clock ? clock : &g_system, std::memory_order_acq_rel);
}

void YieldThread() {
    std::this_thread::yield();
}

void SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct PeriodicTimer::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

PeriodicTimer::~PeriodicTimer() {
    Stop();
}

bool PeriodicTimer::Start(std::uint32_t periodMs, Callback callback, void* context) {
    if (m_impl || !callback || periodMs == 0)
        return false;
    m_impl = new Impl;
    Impl* impl = m_impl;
    impl->thread = std::thread([impl, periodMs, callback, context] {
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(impl->mutex);
        while (!impl->stop) {
            // Counting from the last deadline keeps the callback's run time from adding drift.
            // With a 10 ms period, a call made at 10 that ends at 35 gives 20, which has passed,
            // so the next deadline becomes 45.
            next += std::chrono::milliseconds(periodMs);
            // After a stall the missed periods are skipped, not fired back to back.
            if (auto now = std::chrono::steady_clock::now(); next < now)
                next = now + std::chrono::milliseconds(periodMs);
            if (impl->wake.wait_until(lock, next, [impl] { return impl->stop; }))
                break;
            // Unlocked during the call, so Stop can set the flag meanwhile.
            lock.unlock();
            callback(context);
            lock.lock();
        }
    });
    return true;
}

void PeriodicTimer::Stop() {
    if (!m_impl)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stop = true;
    }
    m_impl->wake.notify_all();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    delete m_impl;
    m_impl = nullptr;
}

bool PeriodicTimer::Running() const {
    return m_impl != nullptr;
}

} // namespace platform
