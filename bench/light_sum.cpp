// libs: brevolt_mesh
// 10,000 surface points under 64 point lights through the light manager (select all, then
// evaluate and sum at the nodes, in one pass or as two calls) beside a hand-written loop over the
// same lights and formula; every point's colour is checked equal to the bit before timing. The
// same through an octree with shadow rays is reported too.
#include "engine/core/bounded_object.h"
#include "engine/core/octree.h"
#include "engine/mesh/light_manager.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Measures the light manager against HandColour, which must stay in step with the manager's
// arithmetic. Before any timing, main runs CheckEqual, which ends the program at the first point
// where the two disagree. Each benchmark then builds its own Scene from the same seed, so all see
// the same positions, and registers the lights with a manager or loops over them directly.
// ManagerSum and HandSum add up all the colours so that the whole result is used. Only the
// shadowed benchmark hands the manager an octree.
constexpr int kPoints = 10000;
constexpr int kLights = 64;

struct Scene {
    std::vector<std::unique_ptr<CPointLight>> lights;
    std::vector<TVector> points;
    std::vector<std::unique_ptr<CBoundedObject>> blockers;
    // Declared after `blockers` and so destroyed before them, while the objects it was given by
    // raw pointer still exist.
    COctree octree;

    explicit Scene(bool shadows) {
        // The seed is fixed, and `shadows` changes only the light flags, never the number of
        // draws, so shadowed and unshadowed scenes have identical positions.
        std::mt19937 rng(21);
        std::uniform_real_distribution<float> u(0.0f, 100.0f);
        // Blocker centres lie within 0 to 100 and their boxes reach one unit further, so these
        // bounds contain every box.
        octree.Build(TBox(TVector(-10, -10, -10), TVector(110, 110, 110)));
        for (int i = 0; i < kLights; ++i) {
            auto l = std::make_unique<CPointLight>();
            const std::uint32_t flags = kLightOn | kLightExplicitExtent | (shadows ? std::uint32_t{kLightShadows} : 0u);
            l->Setup(TVector(1.0f, 0.8f, 0.6f), TVector(u(rng), u(rng), u(rng)), flags, 400.0f, 20.0f, 2);
            lights.push_back(std::move(l));
        }
        for (int i = 0; i < kPoints; ++i)
            points.emplace_back(u(rng), u(rng), u(rng));
        for (int i = 0; i < 200; ++i) {
            auto b = std::make_unique<CBoundedObject>();
            const TVector c(u(rng), u(rng), u(rng));
            b->box = TBox(c - TVector(1, 1, 1), c + TVector(1, 1, 1));
            b->categoryFlags = 0x400;
            octree.InsertObject(b.get());
            blockers.push_back(std::move(b));
        }
    }
};

// The manager's colour at every point: in one pass per point (evaluate and sum together), or
// the evaluation and the sum as two calls.
std::vector<TVector> ManagerColours(CSceneLightManager& m, const std::vector<TVector>& points, bool onePass) {
    const TVector n(0, 0, 1);
    std::vector<TVector> out(points.size());
    // One selection serves every point. In the two-call form, the sum must directly follow the
    // evaluation for the same point.
    m.SelectAllLights();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TVector& p = points[i];
        if (onePass) {
            m.EvaluateAndSumAtNodes(&out[i], n, p, false, 0x400);
        } else {
            m.EvaluateSelection(&p, false, 0x400);
            m.SumLightColorAtNodes(&out[i], n, p);
        }
    }
    return out;
}

TVector ManagerSum(CSceneLightManager& m, const std::vector<TVector>& points, bool onePass = true) {
    const TVector n(0, 0, 1);
    TVector total;
    // Selecting is repeated on every call, so the timed loops include it once per pass over the
    // points.
    m.SelectAllLights();
    for (const TVector& p : points) {
        TVector c;
        if (onePass) {
            m.EvaluateAndSumAtNodes(&c, n, p, false, 0x400);
        } else {
            m.EvaluateSelection(&p, false, 0x400);
            m.SumLightColorAtNodes(&c, n, p);
        }
        total += c;
    }
    return total;
}

// The same formula written out for point lights: linear fade past the inner radius, falloff 2.
TVector HandColour(const Scene& s, const TVector& p) {
    const TVector n(0, 0, 1);
    TVector c;
    for (const auto& l : s.lights) {
        const TVector L = l->world.position;
        const TVector d = L - p;
        const float d2 = d.LengthSquared();
        // Comparing squared distances leaves the square root to points between the inner and outer
        // radius.
        if (d2 > l->outerSq)
            continue;
        float f = 1.0f;
        // With an inner radius of 20 and a reciprocal of 0.05, say, a point at distance 30 gets 1
        // - 10 * 0.05 = 0.5.
        if (d2 > l->innerSq)
            f *= 1.0f - (std::sqrt(d2) - l->innerRadius) * l->radiusRecip;
        // Written as a negation so that a NaN is skipped too.
        if (!(f > 0.0f))
            continue;
        const TVector e = p - L;
        const float dot = n.Dot(e);
        // `e` runs from the light to the point, so a positive dot with the normal means the light
        // is behind the surface.
        if (dot > 0.0f)
            continue;
        const float e2 = e.LengthSquared();
        // A light 10 units straight above the point has dot -10 and e2 100, giving f * 0.1. The
        // test on e2 avoids 0 / 0 when light and point coincide. Keep the order of operations:
        // regrouping can change the rounding and fail the bit comparison.
        c += l->colourValue * (e2 > 0.0f ? f * -dot / e2 : 0.0f);
    }
    return c;
}

TVector HandSum(const Scene& s) {
    TVector total;
    for (const TVector& p : s.points)
        total += HandColour(s, p);
    return total;
}

// The scene keeps ownership of the lights; callers declare it before the manager, so it outlives
// the manager.
void Register(CSceneLightManager& m, Scene& s) {
    for (auto& l : s.lights)
        m.AddLight(l.get());
}

// Stricter than comparing floats: 0.0 and -0.0 count as different.
bool SameBits(const TVector& a, const TVector& b) {
    return std::memcmp(&a, &b, sizeof(TVector)) == 0;
}

// Both manager paths give the hand loop's colour at every point, to the bit.
void CheckEqual() {
    Scene s(false);
    CSceneLightManager m(nullptr);
    Register(m, s);
    const std::vector<TVector> one = ManagerColours(m, s.points, true), two = ManagerColours(m, s.points, false);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const TVector h = HandColour(s, s.points[i]);
        if (!SameBits(one[i], h) || !SameBits(two[i], h)) {
            // %g prints six significant digits, so colours that differ only in their last bits can
            // look the same here.
            std::fprintf(stderr, "light_sum: point %zu: one pass %g %g %g, two calls %g %g %g, hand %g %g %g\n", i,
                         one[i].x, one[i].y, one[i].z, two[i].x, two[i].y, two[i].z, h.x, h.y, h.z);
            std::abort();
        }
    }
}

void BM_ManagerUnshadowed(benchmark::State& state) {
    Scene s(false);
    CSceneLightManager m(nullptr);
    Register(m, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagerSum(m, s.points));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ManagerTwoCallsUnshadowed(benchmark::State& state) {
    Scene s(false);
    CSceneLightManager m(nullptr);
    Register(m, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagerSum(m, s.points, false));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_HandLoopUnshadowed(benchmark::State& state) {
    Scene s(false);
    // HandColour reads the `world` field directly, so the transforms are requested once here,
    // outside the timing.
    for (auto& l : s.lights)
        l->GetWorldTransform();
    for (auto _ : state)
        benchmark::DoNotOptimize(HandSum(s));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ManagerShadowed(benchmark::State& state) {
    Scene s(true);
    CSceneLightManager m(&s.octree);
    Register(m, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(ManagerSum(m, s.points));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_ManagerUnshadowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerTwoCallsUnshadowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandLoopUnshadowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerShadowed)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    platform::SetDebugSink([](std::string_view) {});
    // Runs before the benchmark flags are parsed, so a filtered run is checked as well.
    CheckEqual();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
