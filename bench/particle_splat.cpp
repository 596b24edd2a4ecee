// libs: brevolt_render
// Software particle splats with the depth buffer into a 640x480 5-6-5 buffer, beside a plain
// store of the same nine pixels per particle, timed in the same iterations. Each frame starts
// from a cleared depth buffer; the clear is outside the measured time. Particles lie either
// anywhere on the screen in random order, or in the clusters that emitters give (100 emitters
// of 100 particles each).
#include "engine/render/particle_splat.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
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

// The walk every splat makes: the pointers, skipping null ones and those whose footprint leaves
// the buffer (compared as floats, as the position may be anything); action gets each particle
// left with the buffer index of its footprint's top left pixel.
template <typename Action>
void ForEachParticleOnScreen(const Scene& scene, Action action) {
    const float maxX = float(kW) - 1.0f, maxY = float(kH) - 1.0f;
    for (const SplatParticle* p : scene.list) {
        if (!p)
            continue;
        const float x = p->x, y = p->y;
        if (!(x >= 1.0f && x < maxX && y >= 1.0f && y < maxY))
            continue;
        action(*p, std::size_t(std::uint32_t(y) - 1) * kW + std::uint32_t(x) - 1);
    }
}

// The least any splat does for a particle: the walk, then the nine colour pixels stored.
void PlainStore(Scene& scene) {
    std::uint16_t* pixels = scene.pixels.data();
    ForEachParticleOnScreen(scene, [pixels](const SplatParticle& p, std::size_t at) {
        const std::uint16_t c = std::uint16_t(p.colour);
        std::uint16_t* row = pixels + at;
        for (int y = 0; y < 3; ++y, row += kW) {
            row[0] = c;
            row[1] = c;
            row[2] = c;
        }
    });
}

// The least any splat that reads what it blends does: the walk, then each of the three footprint
// rows of the colour and the depth buffer read and written back with one bit changed. Its rate
// against the plain store bounds what a splat can reach on the machine at hand.
void TouchRows(Scene& scene) {
    std::uint16_t* pixels = scene.pixels.data();
    std::uint16_t* depth = scene.depth.data();
    ForEachParticleOnScreen(scene, [pixels, depth](const SplatParticle&, std::size_t at) {
        for (std::uint16_t* row :
             {pixels + at, pixels + at + kW, pixels + at + 2 * kW, depth + at, depth + at + kW, depth + at + 2 * kW}) {
            std::uint64_t v;
            std::memcpy(&v, row, 8);
            v ^= 1;
            std::memcpy(row, &v, 8);
        }
    });
}

// All three in every iteration, so that the load of others on the machine falls on both alike; the
// rate is the plain store's time over the splat's.
void Run(benchmark::State& state, bool clustered) {
    Scene scene(clustered);
    using Clock = std::chrono::steady_clock;
    Clock::duration splat{}, plain{}, touch{};
    // One pass from a cleared depth buffer; the time it took.
    auto timed = [&scene](auto pass) {
        std::fill(scene.depth.begin(), scene.depth.end(), std::uint16_t(0xFFFF));
        benchmark::ClobberMemory();
        const auto start = Clock::now();
        pass();
        benchmark::ClobberMemory();
        return Clock::now() - start;
    };
    for (auto _ : state) {
        const Clock::duration s = timed([&] { SplatParticles16(&scene.desc, scene.depth.data(), scene.list); });
        plain += timed([&] { PlainStore(scene); });
        touch += timed([&] { TouchRows(scene); });
        splat += s;
        state.SetIterationTime(std::chrono::duration<double>(s).count());
    }
    const double n = double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["splat_us"] = std::chrono::duration<double, std::micro>(splat).count() / n;
    state.counters["plain_us"] = std::chrono::duration<double, std::micro>(plain).count() / n;
    state.counters["touch_us"] = std::chrono::duration<double, std::micro>(touch).count() / n;
    state.counters["rate"] = splat.count() > 0 ? double(plain.count()) / double(splat.count()) : 0;
    state.counters["touch_rate"] = touch.count() > 0 ? double(plain.count()) / double(touch.count()) : 0;
    state.SetItemsProcessed(state.iterations() * kParticles);
}

// The measured time is the splat's; the plain store's is in plain_us, the row touch's in touch_us.
void BM_SplatParticles16WithDepth(benchmark::State& state) {
    Run(state, false);
}
void BM_SplatParticles16WithDepthClustered(benchmark::State& state) {
    Run(state, true);
}
BENCHMARK(BM_SplatParticles16WithDepth)->UseManualTime()->MinTime(1);
BENCHMARK(BM_SplatParticles16WithDepthClustered)->UseManualTime()->MinTime(1);

} // namespace

BENCHMARK_MAIN();
