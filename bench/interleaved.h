// Two cycles timed frame by frame in turn inside one benchmark, so that a change in the
// machine's load between two separate runs does not enter their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

// Runs `first` then `second` once per iteration, each timed alone; the iteration time is the
// sum (use with UseManualTime). Reports "<firstName>_ms", "<secondName>_ms" and `rateName`:
// the rate of `first` over that of `second` (above 1 when `first` is the faster).
template <typename First, typename Second>
void Interleave(benchmark::State& state, const std::string& firstName, First&& first, const std::string& secondName,
                Second&& second, const std::string& rateName = "rate") {
    using Clock = std::chrono::steady_clock;
    Clock::duration a{}, b{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        first();
        const auto t1 = Clock::now();
        second();
        const auto t2 = Clock::now();
        a += t1 - t0;
        b += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters[firstName + "_ms"] = std::chrono::duration<double, std::milli>(a).count() / n;
    state.counters[secondName + "_ms"] = std::chrono::duration<double, std::milli>(b).count() / n;
    state.counters[rateName] = a.count() > 0 ? double(b.count()) / double(a.count()) : 0;
}

} // namespace bench
