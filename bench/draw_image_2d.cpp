// libs: brevolt_render
// 2,000 textured screen quads a frame through the rasterizer's DrawImage2D (shader and texture
// binding with its blending decisions, the polygon counter, the indexed draw from user memory),
// beside the same vertices sent as bare DrawIndexedPrimitiveUP calls with the states set once,
// on the same device, frame by frame in turn. The quads use eight textures, 250 quads each.
// "rate" is the DrawImage2D frame rate over the bare one. Both wait for the GPU at the end of
// each frame.

#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "engine/render/tl_vertex.h"
#include "platform/gfx/device.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "rasterizer_rig.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform::gfx;

namespace {

constexpr std::uint32_t kQuads = 2000, kTextures = 8, kSize = 32;

std::unique_ptr<CTexture> MakeTexture(std::uint32_t argb) {
    auto t = std::make_unique<CTexture>();
    auto* b = new CTextureBitmap;
    b->refCount = 1;
    b->SetLayout(kSize, kSize, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, Log2Floor(kSize) + 1);
    b->AllocateData();
    b->SetRunningOffsets();
    for (std::uint32_t l = 0; l < b->mipCount; ++l)
        for (std::uint32_t i = 0; i < b->LevelSize(l) / 4; ++i) {
            const std::uint32_t p = argb ^ (i * 0x010203u & 0xFFFFFF);
            std::memcpy(b->Level(l) + i * 4, &p, 4);
        }
    b->propertyFlags = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kMipMapped | bmpflag::kColourMasks;
    t->bitmap = b;
    t->flags = b->propertyFlags & texflag::kPropertyBits;
    return t;
}

struct Bench {
    bench::RasterizerRig rig;
    CD3DRasterizer* r = nullptr;
    std::vector<std::unique_ptr<CTexture>> textures;
    std::vector<TLVertex> vertices; // four per quad
    std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 3};
    bool ok = false;

    Bench() {
        const bool opened = rig.Open();
        r = rig.r.get();
        if (!opened)
            return;
        for (std::uint32_t i = 0; i < kTextures; ++i) {
            textures.push_back(MakeTexture(0xFF204060u + i * 0x101010u));
            if (!r->MakeTextureResident(textures.back().get()))
                return;
        }
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            const float x = float(q * 37 % 600), y = float(q * 53 % 440), s = 24.0f;
            const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corner) {
                TLVertex v;
                v.x = x + c[0] * s;
                v.y = y + c[1] * s;
                v.z = 0.5f;
                v.rhw = 1.0f;
                v.diffuse = 0xFFFFFFFFu;
                v.specular = 0xFF000000u;
                v.u0 = c[0];
                v.v0 = c[1];
                vertices.push_back(v);
            }
        }
        ok = true;
    }
    Device* Dev() const { return r->GetContext()->device; }

    void RasterizerFrame() {
        r->BeginFrame();
        r->Clear(true, true, 0xFF000000u);
        for (std::uint32_t q = 0; q < kQuads; ++q)
            r->DrawImage2D(&vertices[4 * q], 4, indices.data(), 2, textures[q * kTextures / kQuads].get(), nullptr, 0);
        r->EndFrame();
        Dev()->Finish();
    }

    // The states the rasterizer ends up with for these quads, set once; then only the draws.
    void BareFrame() {
        Device* dev = Dev();
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000u, 1.0f, 0);
        dev->BeginScene();
        dev->SetVertexShader(fvf::XYZRHW | fvf::Diffuse | fvf::Specular | fvf::Tex2);
        dev->SetRenderState(RenderState::AlphaBlendEnable, 0);
        dev->SetRenderState(RenderState::ZWriteEnable, 1);
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            if (q % (kQuads / kTextures) == 0)
                dev->SetTexture(0, r->TextureCache()->BindTexture(textures[q * kTextures / kQuads].get()));
            dev->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 4, 2, indices.data(), Format::Index16,
                                        &vertices[4 * q], sizeof(TLVertex));
        }
        dev->EndScene();
        dev->Finish();
        // The rasterizer's next BeginFrame forgets its shader and bound textures.
    }
};

void BM_DrawImage2DAgainstBareDraws(benchmark::State& state) {
    Bench b;
    if (!b.ok) {
        state.SkipWithError("no rasterizer");
        return;
    }
    b.RasterizerFrame();
    b.BareFrame();
    bench::Interleave(
        state, "draw_image_2d", [&] { b.RasterizerFrame(); }, "bare", [&] { b.BareFrame(); });
}
BENCHMARK(BM_DrawImage2DAgainstBareDraws)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
