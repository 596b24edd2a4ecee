// libs: brevolt_mesh
// 10,000 surface points under 64 point lights through the light manager (select all, evaluate,
// sum at the nodes) beside a hand-written loop over the same lights and formula; the sums are
// checked equal before timing. The same through an octree with shadow rays is reported too.
#include "engine/core/bounded_object.h"
#include "engine/core/octree.h"
#include "engine/mesh/light_manager.h"
#include "platform/debug/debug.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kPoints = 10000;
constexpr int kLights = 64;

struct Scene {
    std::vector<std::unique_ptr<CPointLight>> lights;
    std::vector<TVector> points;
    std::vector<std::unique_ptr<CBoundedObject>> blockers;
    COctree octree;

    explicit Scene(bool shadows) {
        std::mt19937 rng(21);
        std::uniform_real_distribution<float> u(0.0f, 100.0f);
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

TVector ManagerSum(CSceneLightManager& m, const std::vector<TVector>& points) {
    const TVector n(0, 0, 1);
    TVector total;
    m.SelectAllLights();
    for (const TVector& p : points) {
        m.EvaluateSelection(&p, false, 0x400);
        TVector c;
        m.SumLightColorAtNodes(&c, n, p);
        total += c;
    }
    return total;
}

// The same formula written out for point lights: linear fade past the inner radius, falloff 2.
TVector HandSum(const Scene& s) {
    const TVector n(0, 0, 1);
    TVector total;
    for (const TVector& p : s.points) {
        TVector c;
        for (const auto& l : s.lights) {
            const TVector L = l->world.position;
            const TVector d = L - p;
            const float d2 = d.LengthSquared();
            if (d2 > l->outerSq)
                continue;
            float f = 1.0f;
            if (d2 > l->innerSq)
                f *= 1.0f - (std::sqrt(d2) - l->innerRadius) * l->radiusRecip;
            if (!(f > 0.0f))
                continue;
            const TVector e = p - L;
            const float dot = n.Dot(e);
            if (dot > 0.0f)
                continue;
            const float e2 = e.LengthSquared();
            c += l->colourValue * (e2 > 0.0f ? f * -dot / e2 : 0.0f);
        }
        total += c;
    }
    return total;
}

void Register(CSceneLightManager& m, Scene& s) {
    for (auto& l : s.lights)
        m.AddLight(l.get());
}

void CheckEqual() {
    Scene s(false);
    CSceneLightManager m(nullptr);
    Register(m, s);
    const TVector a = ManagerSum(m, s.points), b = HandSum(s);
    const float tol = 1e-3f * (std::fabs(b.x) + 1.0f);
    if (std::fabs(a.x - b.x) > tol || std::fabs(a.y - b.y) > tol || std::fabs(a.z - b.z) > tol) {
        std::fprintf(stderr, "light_sum: manager %f %f %f, hand %f %f %f\n", a.x, a.y, a.z, b.x, b.y, b.z);
        std::abort();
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

void BM_HandLoopUnshadowed(benchmark::State& state) {
    Scene s(false);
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
BENCHMARK(BM_HandLoopUnshadowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerShadowed)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    platform::SetDebugSink([](std::string_view) {});
    CheckEqual();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
