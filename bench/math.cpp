// libs: brevolt_core
// Products per second of the 4x4 matrices and of frame composition.
#include "engine/core/matrix4.h"
#include "engine/core/orientation.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Elements in each array, so one timed pass makes 1024 products; the item counts below multiply
// the iterations by it to give products per second.
constexpr int kCount = 1024;

std::vector<TMatrix4> Matrices() {
    std::vector<TMatrix4> v(kCount);
    // The remainder lies in 0 to 16, so entries run from -1.0 to 1.0 in steps of 0.125: n = 1, i =
    // 2 gives 45 % 17 = 11, hence 0.375. Values this small keep the products far from overflow.
    for (int n = 0; n < kCount; ++n)
        for (int i = 0; i < 16; ++i)
            v[n].m[i / 4][i % 4] = float((n * 31 + i * 7) % 17) * 0.125f - 1.0f;
    return v;
}

std::vector<COrientation> Frames() {
    std::vector<COrientation> v(kCount);
    for (int n = 0; n < kCount; ++n) {
        // Both angles grow with n, so the frames differ from one another; frame 0 stays unrotated.
        v[n].RotateLocalZ(float(n) * 0.01f);
        v[n].RotateLocalY(float(n) * 0.003f);
        v[n].position.Set(float(n), float(n) * 0.5f, 1.0f);
    }
    return v;
}

void BM_Matrix4Multiply(benchmark::State& state) {
    auto a = Matrices();
    auto b = Matrices();
    std::vector<TMatrix4> out(kCount);
    for (auto _ : state) {
        // a and b hold equal values, so b is walked backwards to pair different matrices: a[0]
        // with b[1023]. Results go to out, which leaves the inputs unchanged and the work the same
        // in every pass.
        for (int i = 0; i < kCount; ++i)
            a[i].Multiply(b[kCount - 1 - i], out[i]);
        // Makes the results count as used and the memory as read, or the compiler could drop the
        // stores.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCount);
}

void BM_ComposeOrientations(benchmark::State& state) {
    auto a = Frames();
    auto b = Frames();
    std::vector<COrientation> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            ComposeOrientations(a[i], b[kCount - 1 - i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCount);
}

void BM_InverseTransformOrientation(benchmark::State& state) {
    auto a = Frames();
    auto b = Frames();
    std::vector<COrientation> out(kCount);
    for (auto _ : state) {
        // Same reversed pairing as above, so a frame is not merely taken into its own space.
        for (int i = 0; i < kCount; ++i)
            a[i].InverseTransformOrientation(b[kCount - 1 - i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kCount);
}

} // namespace

BENCHMARK(BM_Matrix4Multiply);
BENCHMARK(BM_ComposeOrientations);
BENCHMARK(BM_InverseTransformOrientation);
BENCHMARK_MAIN();
