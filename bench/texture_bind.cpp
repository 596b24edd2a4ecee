// libs: brevolt_render
// 1,000 textured screen quads a frame over 100 resident 64x64 textures, each bound through the
// texture cache (with the per-draw detail request and the cache's tick once a frame, as the
// rasterizer does), beside the same draws with the cache's device textures set directly, frame
// by frame in turn. "rate" is the cache frame rate over the direct one. Both wait for the GPU at
// the end of each frame.

#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/gfx/device.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace platform::gfx;

namespace {

constexpr std::uint32_t kWidth = 640, kHeight = 480, kTextures = 100, kDraws = 1000, kSize = 64;

std::unique_ptr<CTexture> MakeTexture(std::uint32_t argb) {
    auto t = std::make_unique<CTexture>();
    auto* b = new CTextureBitmap;
    b->refCount = 1;
    b->SetLayout(kSize, kSize, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, Log2Floor(kSize) + 1);
    b->AllocateData();
    b->SetRunningOffsets();
    for (std::uint32_t l = 0; l < b->mipCount; ++l) {
        for (std::uint32_t i = 0; i < b->LevelSize(l) / 4; ++i) {
            const std::uint32_t p = argb ^ (i * 0x010203u);
            std::memcpy(b->Level(l) + i * 4, &p, 4);
        }
    }
    b->propertyFlags = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kMipMapped | bmpflag::kColourMasks;
    t->bitmap = b;
    t->flags = b->propertyFlags;
    return t;
}

struct Vertex {
    float x, y, z, rhw, u, v;
};

struct Rig {
    Ref<System> sys;
    Ref<Device> dev;
    std::vector<std::unique_ptr<CTexture>> textures; // outlive the cache's copies of them
    std::unique_ptr<CFixedTextureCache> cache;
    std::vector<Texture*> direct; // the slot of each texture, as the cache placed it
    std::uint32_t ms = 0;
    bool ok = false;

    Rig() {
        sys = System::Create();
        PresentParameters pp;
        pp.backBufferWidth = kWidth;
        pp.backBufferHeight = kHeight;
        if (Failed(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out())))
            return;
        cache = std::make_unique<CFixedTextureCache>();
        // The rasterizer's start-up values, then a level's quotas.
        cache->Init(sys.Get(), dev.Get(), 120, 400, {16, 16, 16, 16, 20, 32, 20, 16, 16}, {128});
        cache->SetCacheSize(500, 800, {0, 0, 110, 120, 140, 130, 110, 100, 100, 25, 8, 0});
        for (std::uint32_t i = 0; i < kTextures; ++i)
            textures.push_back(MakeTexture(0xFF000000 | (i * 0x25F1B3u)));
        // Two units of binding place every texture; all must then hold a slot of their own.
        for (int pass = 0; pass < 2; ++pass) {
            Tick();
            ms += 600;
            for (auto& t : textures)
                cache->BindTexture(t.get());
        }
        std::set<Texture*> distinct;
        for (auto& t : textures) {
            direct.push_back(cache->BindTexture(t.get()));
            distinct.insert(direct.back());
        }
        ok = distinct.size() == kTextures && !distinct.count(nullptr);
        dev->SetVertexShader(fvf::XYZRHW | fvf::Tex1);
        dev->SetRenderState(RenderState::ZEnable, 0);
        dev->SetRenderState(RenderState::Lighting, 0);
    }
    ~Rig() {
        if (cache)
            cache.reset();
    }
    void Tick() {
        ms += 16;
        cache->Tick(ms);
    }
    static void Quad(std::uint32_t i, Vertex (&q)[4]) {
        const float x = float(i % 40) * 16.0f, y = float(i / 40 % 30) * 16.0f, s = 14.0f;
        q[0] = {x, y, 0.5f, 1, 0, 0};
        q[1] = {x + s, y, 0.5f, 1, 1, 0};
        q[2] = {x, y + s, 0.5f, 1, 0, 1};
        q[3] = {x + s, y + s, 0.5f, 1, 1, 1};
    }
    void CacheFrame() {
        Tick();
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        dev->BeginScene();
        Vertex q[4];
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            CTexture* t = textures[(i * 7) % kTextures].get();
            dev->SetTexture(0, cache->BindTexture(t));
            t->bitmap->deviceCopy->RequestDetail(float(kSize));
            Quad(i, q);
            dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, q, sizeof(Vertex));
        }
        dev->EndScene();
        dev->Finish();
    }
    void DirectFrame() {
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        dev->BeginScene();
        Vertex q[4];
        for (std::uint32_t i = 0; i < kDraws; ++i) {
            dev->SetTexture(0, direct[(i * 7) % kTextures]);
            Quad(i, q);
            dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, q, sizeof(Vertex));
        }
        dev->EndScene();
        dev->Finish();
    }
};

void BM_TextureBindThroughCacheAgainstDirect(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("no device, or the textures did not all get slots");
        return;
    }
    rig.CacheFrame();
    rig.DirectFrame();
    const std::uint32_t uploads = rig.cache->uploadsTotal + rig.cache->uploadsThisTick;
    bench::Interleave(
        state, "cache", [&] { rig.CacheFrame(); }, "direct", [&] { rig.DirectFrame(); });
    // Resident textures are never filled again while drawing.
    state.counters["uploads"] = double(rig.cache->uploadsTotal + rig.cache->uploadsThisTick - uploads);
    state.counters["draws"] = kDraws;
}
BENCHMARK(BM_TextureBindThroughCacheAgainstDirect)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
