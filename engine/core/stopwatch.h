#pragma once
// High-resolution stopwatch for the debug timing reports. Calibration measures what one
// counter read costs and subtracts it from every interval.

#include <cstdint>

struct CStopwatch {
    std::int64_t frequency = 0; // counts per second, written by calibration
    std::int64_t start = 0;     // counter value, or clock milliseconds in mode 2
};
static_assert(sizeof(CStopwatch) == 16);

void CalibrateStopwatch(CStopwatch* sw);
void StopwatchStart(CStopwatch* sw);
double StopwatchStop(CStopwatch* sw);

// Process-wide stopwatch state: mode 0 not calibrated, 1 performance counter, 2 millisecond
// clock. A caller with a new stopwatch sets the mode back to 0 so the first start calibrates it.
int GetStopwatchMode();
void SetStopwatchMode(int mode);
int GetStopwatchNesting();
// Tests: pretend the machine has no performance counter.
void SetStopwatchCounterAvailable(bool available);
