// libs: brevolt_core
// UpdateCrc32 throughput against Boost.CRC set up with the same parameters (0x04C11DB7, MSB
// first, no reflection, no inversion, zero start).
#include "engine/core/crc32.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>
#include <cstdint>
#include <vector>

namespace {

using BoostCrc = boost::crc_optimal<32, 0x04C11DB7, 0, 0, false, false>;

// Fills the buffer from a fixed seed, so both benchmarks hash identical bytes in each run. The low
// bits of such a generator repeat quickly, hence the shift: the first step gives x = 1103527590,
// and its bits 16 to 23 make the byte 198.
std::vector<std::uint8_t> Data(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    std::uint32_t x = 1;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    return d;
}

void BM_UpdateCrc32(benchmark::State& state) {
    auto data = Data(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCrc32(0, data.data(), std::int32_t(data.size())));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_BoostCrc(benchmark::State& state) {
    auto data = Data(std::size_t(state.range(0)));
    // The two results are compared once before timing, since a speed ratio means nothing if the
    // checksums differ.
    BoostCrc check;
    check.process_bytes(data.data(), data.size());
    if (check.checksum() != UpdateCrc32(0, data.data(), std::int32_t(data.size())))
        state.SkipWithError("Boost.CRC and UpdateCrc32 disagree");
    for (auto _ : state) {
        // A new object each time starts again from zero, matching the 0 passed to UpdateCrc32.
        BoostCrc crc;
        crc.process_bytes(data.data(), data.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_UpdateCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_BoostCrc)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
