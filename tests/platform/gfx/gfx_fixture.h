/*
 * Creates a windowless device, draws simple shapes and textures on it, and turns the back buffer
 * into plain ARGB values that tests can compare. A test normally calls MakeDevice, then
 * PlainStates, then draws, and looks at the result through ReadBack or Pixel. Helpers that return
 * a value check with EXPECT, since ASSERT needs a void function; callers must test the returned
 * reference themselves if they depend on it.
 */
#pragma once
// A headless device for the graphics tests, and small helpers to draw and read pixels.

#include "platform/debug/debug.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace gfxtest {

using namespace platform::gfx;

// Pre-transformed vertex with a diffuse and specular colour and two texture sets (40 bytes).
struct TLVertex {
    float x, y, z, rhw;
    std::uint32_t diffuse, specular;
    float u0, v0, u1, v1;
};
// These flags must describe the struct above member for member, because draws pass its size as the
// stride.
constexpr std::uint32_t kTLFvf = fvf::XYZRHW | fvf::Diffuse | fvf::Specular | fvf::Tex2;
static_assert(sizeof(TLVertex) == 40);

struct LitVertex {
    float x, y, z, nx, ny, nz;
    float u, v;
};
constexpr std::uint32_t kLitFvf = fvf::XYZ | fvf::Normal | fvf::Tex1;
static_assert(sizeof(LitVertex) == 32);

inline Ref<Device> MakeDevice(Format backBuffer = Format::X8R8G8B8, std::uint32_t w = 64, std::uint32_t h = 64,
                              SystemConfig config = {}) {
    Ref<System> sys = System::Create(config);
    PresentParameters pp;
    pp.backBufferWidth = w;
    pp.backBufferHeight = h;
    pp.backBufferFormat = backBuffer;
    pp.autoDepthStencilFormat = Format::D24S8;
    Ref<Device> dev;
    // The basic profile refuses hardware vertex processing, so it has to ask for software.
    const std::uint32_t vp =
        config.profile == CapsProfile::Basic ? create::SoftwareVertexProcessing : create::HardwareVertexProcessing;
    EXPECT_EQ(sys->CreateDevice(0, nullptr, vp, pp, dev.Out()), Result::Ok);
    return dev;
}

// The whole back buffer as 0xAARRGGBB (alpha forced to 255).
inline std::vector<std::uint32_t> ReadBack(Device& dev) {
    // Locking after a draw costs one colour read-back, which some tests count in Stats(), so an
    // extra call here changes their numbers.
    Ref<Surface> bb;
    EXPECT_EQ(dev.GetBackBuffer(0, bb.Out()), Result::Ok);
    LockedRect lr;
    EXPECT_EQ(bb->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    std::vector<std::uint32_t> out(std::size_t(bb->Width()) * bb->Height());
    // The surface's rows may be padded, but the output is packed: pixel (x, y) is at y * width +
    // x.
    DecodeImage(bb->GetFormat(), lr.bits, std::uint32_t(lr.pitch), bb->Width(), bb->Height(), out.data());
    bb->UnlockRect();
    return out;
}

// Reads the whole buffer on each call; to check several pixels, keep one ReadBack result. The
// coordinates must lie inside the back buffer.
inline std::uint32_t Pixel(Device& dev, int x, int y) {
    const auto px = ReadBack(dev);
    return px[std::size_t(y) * dev.GetPresentParameters().backBufferWidth + std::size_t(x)];
}

inline int Channel(std::uint32_t c, int i) {
    return int((c >> (8 * i)) & 0xFF);
} // 0 b, 1 g, 2 r, 3 a

// Largest channel difference of two colours (alpha ignored unless asked).
inline int ColorDiff(std::uint32_t a, std::uint32_t b, bool alpha = false) {
    // For 0x102030 and 0x122B30 the differences are 0, 11 and 2, so the result is 11.
    int d = 0;
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
        d = std::max(d, std::abs(Channel(a, i) - Channel(b, i)));
    }
    return d;
}

// A screen quad (two triangles) of pre-transformed vertices.
inline void DrawQuad(Device& dev, float x0, float y0, float x1, float y1, std::uint32_t diffuse,
                     std::uint32_t specular = 0xFF000000, float z = 0.5f) {
    // Pixel centres are on integers and the top-left rule applies, so x from 32 to 64 fills
    // columns 32 to 63, and equal corners fill nothing. Both texture sets run from 0 to 1 across
    // the quad.
    const TLVertex v[6] = {
        {x0, y0, z, 1, diffuse, specular, 0, 0, 0, 0}, {x1, y0, z, 1, diffuse, specular, 1, 0, 1, 0},
        {x0, y1, z, 1, diffuse, specular, 0, 1, 0, 1}, {x1, y0, z, 1, diffuse, specular, 1, 0, 1, 0},
        {x1, y1, z, 1, diffuse, specular, 1, 1, 1, 1}, {x0, y1, z, 1, diffuse, specular, 0, 1, 0, 1}};
    // Replaces whatever vertex shader the caller had set.
    EXPECT_EQ(dev.SetVertexShader(kTLFvf), Result::Ok);
    EXPECT_EQ(dev.DrawPrimitiveUP(PrimitiveType::TriangleList, 2, v, sizeof(TLVertex)), Result::Ok);
}

// A 2D texture of one colour per texel from a function of (x, y).
template <class F>
Ref<Texture> MakeTexture(Device& dev, std::uint32_t w, std::uint32_t h, Format format, F texel) {
    // A default-pool texture cannot be locked, so the texels go into a system-memory one and are
    // copied over. Both use the same format because CopyRects refuses a mismatch.
    Ref<Texture> sys, tex;
    EXPECT_EQ(dev.CreateTexture(w, h, 1, 0, format, Pool::SystemMem, sys.Out()), Result::Ok);
    EXPECT_EQ(dev.CreateTexture(w, h, 1, 0, format, Pool::Default, tex.Out()), Result::Ok);
    std::vector<std::uint32_t> argb(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The function returns 0xAARRGGBB whatever the texture format; EncodeImage converts
            // it.
            argb[std::size_t(y) * w + x] = texel(x, y);
        }
    }
    LockedRect lr;
    EXPECT_EQ(sys->LockRect(0, lr, nullptr, 0), Result::Ok);
    EncodeImage(format, argb.data(), w, h, lr.bits, std::uint32_t(lr.pitch));
    sys->UnlockRect(0);
    Ref<Surface> from, to;
    sys->GetSurfaceLevel(0, from.Out());
    tex->GetSurfaceLevel(0, to.Out());
    EXPECT_EQ(dev.CopyRects(from.Get(), nullptr, 0, to.Get(), nullptr), Result::Ok);
    return tex;
}

// Render states for plain unlit, untextured drawing.
inline void PlainStates(Device& dev) {
    // Reset restores the defaults, lighting included, so call this again afterwards. With culling
    // off, either winding draws.
    dev.SetRenderState(RenderState::Lighting, 0);
    dev.SetRenderState(RenderState::CullMode, cull::None);
    dev.SetRenderState(RenderState::ZEnable, 0);
    // Stage 0 passes the vertex's diffuse colour and alpha straight through.
    dev.SetTextureStageState(0, TextureStageState::ColorOp, top::SelectArg1);
    dev.SetTextureStageState(0, TextureStageState::ColorArg1, ta::Diffuse);
    dev.SetTextureStageState(0, TextureStageState::AlphaOp, top::SelectArg1);
    dev.SetTextureStageState(0, TextureStageState::AlphaArg1, ta::Diffuse);
}

} // namespace gfxtest
