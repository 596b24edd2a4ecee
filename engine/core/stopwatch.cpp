/*
 * Times the interval between a start and a stop, by performance counter in mode 1 and by
 * millisecond clock otherwise. The first start in mode 0 calibrates, setting the mode, frequency
 * and overhead that later stopwatches share. The mode must not change between start and stop,
 * because the stored start value is in that mode's units.
 */
#include "engine/core/stopwatch.h"

#include "platform/clock/clock.h"

namespace {

int g_mode = 0;
std::int64_t g_overhead = 0;
std::int64_t g_frequency = 0;
int g_nesting = 0;
bool g_counterAvailable = true;

// An empty call whose cost the calibration measures along with the two reads.
[[gnu::noinline]] void EmptyCall() {
    asm volatile("");
}

} // namespace

int GetStopwatchMode() {
    return g_mode;
}
void SetStopwatchMode(int mode) {
    g_mode = mode;
}
int GetStopwatchNesting() {
    return g_nesting;
}
void SetStopwatchCounterAvailable(bool available) {
    g_counterAvailable = available;
}

void CalibrateStopwatch(CStopwatch* sw) {
    // Set before the availability test, so the early return leaves the millisecond clock selected.
    g_mode = 2;
    if (!g_counterAvailable)
        return;
    platform::Clock& clock = platform::CurrentClock();
    g_frequency = sw->frequency = clock.CounterFrequency();
    g_mode = 1;
    // The smallest of 20 readings is kept, since interruptions only lengthen one; the overhead
    // never exceeds 200 counts.
    std::int64_t best = 200;
    for (int i = 0; i < 20; ++i) {
        std::int64_t a = clock.Counter();
        EmptyCall();
        std::int64_t d = clock.Counter() - a;
        if (d >= 0 && d < best)
            best = d;
    }
    g_overhead = best;
}

void StopwatchStart(CStopwatch* sw) {
    if (g_mode == 0)
        CalibrateStopwatch(sw);
    ++g_nesting;
    // A stopwatch that did not trigger the calibration still needs the frequency, or it
    // would measure every interval as zero.
    if (g_mode == 1 && sw->frequency == 0)
        sw->frequency = g_frequency;
    if (g_mode == 1)
        sw->start = platform::CurrentClock().Counter();
    else
        sw->start = platform::CurrentClock().Milliseconds();
}

double StopwatchStop(CStopwatch* sw) {
    double seconds;
    if (g_mode == 1) {
        std::int64_t counts = platform::CurrentClock().Counter() - sw->start - g_overhead;
        seconds = sw->frequency > 0 ? static_cast<double>(counts) / static_cast<double>(sw->frequency) : 0.0;
    } else {
        std::uint32_t now = platform::CurrentClock().Milliseconds();
        // Unsigned subtraction survives the 32-bit clock wrapping: from 0xFFFFFFF0 to 0x10 is 32
        // ms, or 0.032 s.
        seconds = static_cast<std::int32_t>(now - static_cast<std::uint32_t>(sw->start)) * 0.001;
    }
    --g_nesting;
    return seconds;
}
