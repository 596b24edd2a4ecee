// libs: brevolt_render
// Software particle splats with the depth buffer into a 640x480 5-6-5 buffer, beside a plain
// store of the same nine pixels per particle. Each frame starts from a cleared depth buffer; the
// clear is outside the measured time. Particles lie either anywhere on the screen in random
// order, or in the clusters that emitters give (100 emitters of 100 particles each).
#include "engine/render/particle_splat.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

constexpr std::uint32_t kW = 640, kH = 480;
constexpr int kParticles = 10000;
constexpr int kPerEmitter = 100;

struct Scene {
    explicit Scene(bool clustered) : pixels(kW * kH, 0x4208), depth(kW * kH, 0xFFFF) {
        desc.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
        desc.width = kW;
        desc.height = kH;
        desc.pitch = kW * 2;
        desc.bytesPerPixel = 2;
        desc.bitCount = 16;
        desc.redMask = 0xF800;
        desc.greenMask = 0x7E0;
        desc.blueMask = 0x1F;
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        records.resize(kParticles);
        float cx = 0, cy = 0;
        for (int i = 0; i < kParticles; ++i) {
            SplatParticle& p = records[i];
            if (!clustered) {
                p.x = 1.0f + float(next() % ((kW - 3) * 16)) / 16.0f;
                p.y = 1.0f + float(next() % ((kH - 3) * 16)) / 16.0f;
            } else {
                if (i % kPerEmitter == 0) {
                    cx = 40.0f + float(next() % (kW - 80));
                    cy = 40.0f + float(next() % (kH - 80));
                }
                p.x = cx + float(int(next() % 1024) - 512) / 16.0f;
                p.y = cy + float(int(next() % 1024) - 512) / 16.0f;
            }
            p.z = float(next() % 65536) / 65536.0f;
            p.colour = next() | 0x20000000u;
            list.push_back(&p);
        }
    }
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint16_t> depth;
    std::vector<SplatParticle> records;
    std::vector<SplatParticle*> list;
    PixelBufferDesc desc;
};

void PlainStore(Scene& scene) {
    std::uint16_t* pixels = scene.pixels.data();
    for (const SplatParticle* p : scene.list) {
        const std::uint32_t px = std::uint32_t(p->x), py = std::uint32_t(p->y);
        const std::uint16_t c = std::uint16_t(p->colour);
        std::uint16_t* row = pixels + std::size_t(py - 1) * kW + px;
        for (int y = 0; y < 3; ++y, row += kW) {
            row[-1] = c;
            row[0] = c;
            row[1] = c;
        }
    }
}

template <bool kSplat>
void Run(benchmark::State& state, bool clustered) {
    Scene scene(clustered);
    for (auto _ : state) {
        std::fill(scene.depth.begin(), scene.depth.end(), std::uint16_t(0xFFFF));
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        if constexpr (kSplat)
            SplatParticles16(&scene.desc, scene.depth.data(), scene.list);
        else
            PlainStore(scene);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_SplatParticles16WithDepth(benchmark::State& state) {
    Run<true>(state, false);
}
void BM_PlainStoreOfNinePixels(benchmark::State& state) {
    Run<false>(state, false);
}
void BM_SplatParticles16WithDepthClustered(benchmark::State& state) {
    Run<true>(state, true);
}
void BM_PlainStoreOfNinePixelsClustered(benchmark::State& state) {
    Run<false>(state, true);
}
BENCHMARK(BM_SplatParticles16WithDepth)->UseManualTime();
BENCHMARK(BM_PlainStoreOfNinePixels)->UseManualTime();
BENCHMARK(BM_SplatParticles16WithDepthClustered)->UseManualTime();
BENCHMARK(BM_PlainStoreOfNinePixelsClustered)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
