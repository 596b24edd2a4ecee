// The colour buffer's CPU copy, gamma at present, lost devices and reset, reference counts,
// caps profiles and calls that must fail cleanly.

#include "tests/platform/gfx/gfx_fixture.h"

#include "platform/gfx/system_surface.h"

using namespace gfxtest;

namespace {

void WritePattern(Surface& bb, std::uint32_t argb, int x0, int x1) {
    LockedRect lr;
    ASSERT_EQ(bb.LockRect(lr, nullptr, 0), Result::Ok);
    const std::uint32_t bpp = DescribeFormat(bb.GetFormat()).bitsPerPixel / 8;
    const std::uint32_t px = EncodePixel(bb.GetFormat(), argb);
    for (std::uint32_t y = 0; y < bb.Height(); ++y) {
        for (int x = x0; x < x1; ++x) {
            std::memcpy(static_cast<std::uint8_t*>(lr.bits) + y * std::uint32_t(lr.pitch) + std::uint32_t(x) * bpp, &px,
                        bpp);
        }
    }
    ASSERT_EQ(bb.UnlockRect(), Result::Ok);
}

std::vector<std::uint32_t> Front(Device& dev) {
    Ref<Surface> shot;
    const auto& pp = dev.GetPresentParameters();
    EXPECT_EQ(dev.CreateImageSurface(pp.backBufferWidth, pp.backBufferHeight, Format::A8R8G8B8, shot.Out()),
              Result::Ok);
    EXPECT_EQ(dev.GetFrontBuffer(shot.Get()), Result::Ok);
    LockedRect lr;
    shot->LockRect(lr, nullptr, lock::ReadOnly);
    const auto* p = static_cast<const std::uint32_t*>(lr.bits);
    std::vector<std::uint32_t> out(p, p + pp.backBufferWidth * pp.backBufferHeight);
    shot->UnlockRect();
    return out;
}

} // namespace

TEST(GlColorBuffer, LockWritePresentAndReadBackOnlyAfter3D) {
    for (Format f : {Format::R5G6B5, Format::X8R8G8B8}) {
        SCOPED_TRACE(unsigned(f));
        Ref<Device> dev = MakeDevice(f);
        PlainStates(*dev);
        Ref<Surface> bb;
        ASSERT_EQ(dev->GetBackBuffer(0, bb.Out()), Result::Ok);
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        const DeviceStats before = dev->Stats();
        // 2D only: a cleared frame written by the CPU twice needs no read-back at all.
        WritePattern(*bb, 0xFFFF0000, 0, 16);
        WritePattern(*bb, 0xFF00FF00, 16, 32);
        ASSERT_EQ(dev->Present(), Result::Ok);
        EXPECT_EQ(dev->Stats().colorReadbacks, before.colorReadbacks);
        EXPECT_EQ(dev->Stats().colorUploads, before.colorUploads + 1);
        auto front = Front(*dev);
        EXPECT_EQ(front[5] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(front[20] & 0xFFFFFF, 0x00FF00u);
        EXPECT_EQ(front[40] & 0xFFFFFF, 0u);

        // 3D after CPU writes: the writes go up first, the lock after the draw reads it back once.
        dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
        WritePattern(*bb, 0xFF0000FF, 0, 64);
        DrawQuad(*dev, 32, 0, 64, 64, 0xFFFFFFFF);
        const std::uint64_t reads = dev->Stats().colorReadbacks;
        const auto px = ReadBack(*dev);
        EXPECT_EQ(px[5] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(px[40] & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(dev->Stats().colorReadbacks, reads + 1);
        // Locked again without 3D in between: no second read-back.
        WritePattern(*bb, 0xFFFF0000, 0, 8);
        EXPECT_EQ(dev->Stats().colorReadbacks, reads + 1);
        ASSERT_EQ(dev->Present(), Result::Ok);
        front = Front(*dev);
        EXPECT_EQ(front[2] & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(front[10] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(front[40] & 0xFFFFFF, 0xFFFFFFu);
        // A partial clear over CPU writes clears the CPU copy too.
        WritePattern(*bb, 0xFF00FF00, 0, 64);
        const Rect r{0, 0, 4, 4};
        dev->Clear(1, &r, clearflags::Target, 0xFFFFFFFF, 1, 0);
        const auto after = ReadBack(*dev);
        EXPECT_EQ(after[0] & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(after[10] & 0xFFFFFF, 0x00FF00u);
    }
}

TEST(GlColorBuffer, GammaRampAppliesAtPresent) {
    Ref<Device> dev = MakeDevice();
    GammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = std::uint16_t((255 - i) * 257); // inverted red
        ramp.green[i] = std::uint16_t(i * 257);
        ramp.blue[i] = std::uint16_t((i / 2) * 257); // halved blue
    }
    ASSERT_EQ(dev->SetGammaRamp(0, ramp), Result::Ok);
    dev->Clear(0, nullptr, clearflags::Target, ColorArgb(255, 200, 100, 200), 1, 0);
    ASSERT_EQ(dev->Present(), Result::Ok);
    const std::uint32_t c = Front(*dev)[0];
    // The ramp is a table of 8-bit values sampled without filtering at the centre of the entry
    // that the frame's 8-bit value names: exact.
    EXPECT_EQ(Channel(c, 2), 55);
    EXPECT_EQ(Channel(c, 1), 100);
    EXPECT_EQ(Channel(c, 0), 100);
    // The back buffer itself is untouched.
    EXPECT_EQ(Pixel(*dev, 0, 0) & 0xFFFFFF, 0xC864C8u);
}

TEST(GlDeviceLoss, LostThenNotResetThenResetDropsDefaultPoolKeepsSystemMemory) {
    SystemConfig cfg;
    cfg.strictReset = true;
    Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 64, 64, cfg);
    Ref<Texture> def, sys;
    Ref<VertexBuffer> vb;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::Default, def.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::SystemMem, sys.Out()), Result::Ok);
    ASSERT_EQ(dev->CreateVertexBuffer(400, usage::WriteOnly | usage::Dynamic, kTLFvf, Pool::Default, vb.Out()),
              Result::Ok);
    LockedRect lr;
    ASSERT_EQ(sys->LockRect(0, lr, nullptr, 0), Result::Ok);
    static_cast<std::uint32_t*>(lr.bits)[0] = 0x12345678;
    sys->UnlockRect(0);
    EXPECT_EQ(dev->DefaultPoolObjectCount(), 2u);

    dev->InjectDeviceLoss(2);
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::DeviceLost);
    PresentParameters pp = dev->GetPresentParameters();
    EXPECT_EQ(dev->Reset(pp), Result::DeviceLost); // not yet
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::DeviceLost);
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::DeviceNotReset);
    EXPECT_EQ(dev->Present(), Result::DeviceLost);
    // Drawing while lost does nothing and does not fail.
    PlainStates(*dev);
    DrawQuad(*dev, 0, 0, 8, 8, 0xFFFFFFFF);

    // Strict: refused while default-pool objects or extra swap chain references live.
    {
        platform::DebugCapture capture;
        EXPECT_EQ(dev->Reset(pp), Result::InvalidCall);
        EXPECT_TRUE(capture.Contains("Reset refused"));
    }
    def.Reset();
    vb.Reset();
    Ref<Surface> bb;
    dev->GetBackBuffer(0, bb.Out());
    EXPECT_EQ(dev->Reset(pp), Result::InvalidCall);
    EXPECT_EQ(bb.Detach()->Release(), 1u); // the swap chain keeps its own count
    pp.backBufferWidth = 32;
    pp.backBufferHeight = 16;
    ASSERT_EQ(dev->Reset(pp), Result::Ok);
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::Ok);
    EXPECT_EQ(dev->GetPresentParameters().backBufferWidth, 32u);
    Viewport vp;
    dev->GetViewport(vp);
    EXPECT_EQ(vp.height, 16u);
    // System memory survived.
    ASSERT_EQ(sys->LockRect(0, lr, nullptr, lock::ReadOnly), Result::Ok);
    EXPECT_EQ(static_cast<std::uint32_t*>(lr.bits)[0], 0x12345678u);
    sys->UnlockRect(0);
    // Reset restored the default states, and the device draws again.
    std::uint32_t lighting = 0;
    dev->GetRenderState(RenderState::Lighting, lighting);
    EXPECT_EQ(lighting, 1u);
    PlainStates(*dev);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 32, 16, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(*dev, 3, 3), 0xFFFFFFFFu);

    // Not strict: reset drops what is still alive; the dropped object can only be released.
    dev->SetStrictReset(false);
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::Default, def.Out()), Result::Ok);
    dev->InjectDeviceLoss(0);
    EXPECT_EQ(dev->TestCooperativeLevel(), Result::DeviceNotReset);
    ASSERT_EQ(dev->Reset(pp), Result::Ok);
    EXPECT_TRUE(def->IsDropped());
    EXPECT_EQ(dev->SetTexture(0, def.Get()), Result::InvalidCall);
    EXPECT_EQ(dev->DefaultPoolObjectCount(), 0u);
}

TEST(GlDevice, ReferenceCountsReachZeroOnlyWhenEverythingIsReleased) {
    Ref<Device> holder = MakeDevice();
    Device* dev = holder.Detach();
    Texture* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, Format::A8R8G8B8, Pool::Default, &tex), Result::Ok);
    EXPECT_EQ(tex->LevelCount(), 3u);
    Surface* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(1, &level), Result::Ok);
    EXPECT_EQ(level->Release(), 1u); // a level counts on its texture
    EXPECT_EQ(tex->AddRef(), 2u);
    EXPECT_EQ(tex->Release(), 1u);
    Surface* bb = nullptr;
    Surface* ds = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, &bb), Result::Ok);
    ASSERT_EQ(dev->GetDepthStencilSurface(&ds), Result::Ok);
    // Bound objects hold no count: the device goes with its last object.
    dev->SetTexture(0, tex);
    EXPECT_EQ(bb->Release(), 1u);
    EXPECT_EQ(ds->Release(), 1u);
    EXPECT_EQ(dev->Release(), 1u); // the texture still holds the device
    EXPECT_EQ(tex->Release(), 0u);
}

TEST(GlDevice, BasicProfileHasNoHardwareTransformOrVertexShaders) {
    SystemConfig basic;
    basic.profile = CapsProfileFromName("Basic");
    Ref<System> sys = System::Create(basic);
    Caps caps;
    sys->GetCaps(0, caps);
    EXPECT_EQ(caps.devCaps & caps::DevHwTransformAndLight, 0u);
    EXPECT_EQ(caps.vertexShaderVersion, 0u);
    EXPECT_TRUE(caps.textureCaps & caps::TextureCubeMap);
    PresentParameters pp;
    Ref<Device> dev;
    EXPECT_EQ(sys->CreateDevice(0, nullptr, create::HardwareVertexProcessing, pp, dev.Out()), Result::NotAvailable);
    ASSERT_EQ(sys->CreateDevice(0, nullptr, create::SoftwareVertexProcessing, pp, dev.Out()), Result::Ok);
    EXPECT_EQ(dev->GetPresentParameters().backBufferWidth, 640u);
    // The basic device draws pre-transformed geometry as the full one does.
    PlainStates(*dev);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    DrawQuad(*dev, 0, 0, 16, 16, 0xFF00FF00);
    EXPECT_EQ(Pixel(*dev, 4, 4), 0xFF00FF00u);
    EXPECT_EQ(Pixel(*dev, 20, 4), 0xFF000000u);

    Ref<System> full = System::Create();
    full->GetCaps(0, caps);
    EXPECT_TRUE(caps.devCaps & caps::DevHwTransformAndLight);
    EXPECT_EQ(caps.vertexShaderVersion, vsp::Version11);
    EXPECT_TRUE(caps.textureOpCaps & caps::TextureOp(top::Modulate4X));
    EXPECT_TRUE(caps.textureFilterCaps & caps::FilterBit0);
    EXPECT_GE(caps.maxTextureBlendStages, 3u);
    EXPECT_EQ(caps.maxActiveLights, 8u);
    // Display modes: 640x480 and larger in 16 and 32 bits.
    bool has565 = false, has32 = false;
    for (std::uint32_t i = 0; i < full->ModeCount(0); ++i) {
        DisplayMode m;
        full->EnumMode(0, i, m);
        has565 |= m.format == Format::R5G6B5 && m.width == 640 && m.height == 480;
        has32 |= m.format == Format::X8R8G8B8 && m.width >= 1024;
    }
    EXPECT_TRUE(has565 && has32);
    EXPECT_EQ(full->CheckDeviceFormat(0, Format::X8R8G8B8, usage::DepthStencil, ResourceType::Surface, Format::D24S8),
              Result::Ok);
    EXPECT_EQ(full->CheckDeviceFormat(0, Format::X8R8G8B8, usage::RenderTarget, ResourceType::Texture, Format::DXT3),
              Result::NotAvailable);
    EXPECT_EQ(full->CheckDeviceFormat(0, Format::X8R8G8B8, 0, ResourceType::Texture, Format::A8R3G3B2), Result::Ok);
    EXPECT_EQ(full->CheckDepthStencilMatch(0, Format::R5G6B5, Format::R5G6B5, Format::D16), Result::Ok);
}

TEST(GlDeviceErrors, InvalidCallsFailWithACodeAndADebugLine) {
    Ref<Device> dev = MakeDevice();
    platform::DebugCapture capture;
    Ref<Texture> tex;
    Ref<Surface> surf;
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    EXPECT_EQ(dev->CreateTexture(0, 8, 1, 0, Format::A8R8G8B8, Pool::Default, tex.Out()), Result::InvalidCall);
    EXPECT_EQ(dev->CreateTexture(8, 8, 1, 0, Format(12345), Pool::Default, tex.Out()), Result::InvalidCall);
    EXPECT_EQ(dev->CreateTexture(8, 8, 1, usage::RenderTarget, Format::DXT3, Pool::Default, tex.Out()),
              Result::InvalidCall);
    EXPECT_EQ(dev->CreateImageSurface(8, 8, Format::D16, surf.Out()), Result::InvalidCall);
    EXPECT_EQ(dev->CreateVertexBuffer(0, 0, 0, Pool::Default, vb.Out()), Result::InvalidCall);
    EXPECT_EQ(dev->CreateIndexBuffer(64, 0, Format::A8R8G8B8, Pool::Default, ib.Out()), Result::InvalidCall);
    EXPECT_FALSE(tex || surf || vb || ib);
    // A default-pool texture does not lock; a lock outside a buffer fails; double locks fail.
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, Format::A8R8G8B8, Pool::Default, tex.Out()), Result::Ok);
    LockedRect lr{4, reinterpret_cast<void*>(1)};
    EXPECT_EQ(tex->LockRect(0, lr, nullptr, 0), Result::InvalidCall);
    EXPECT_EQ(lr.bits, nullptr);
    EXPECT_EQ(tex->LockRect(5, lr, nullptr, 0), Result::InvalidCall);
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, Pool::Default, vb.Out()), Result::Ok);
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), Result::InvalidCall);
    ASSERT_EQ(vb->Lock(0, 0, &p, lock::Discard), Result::Ok);
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), Result::InvalidCall);
    EXPECT_EQ(vb->Unlock(), Result::Ok);
    EXPECT_EQ(vb->Unlock(), Result::InvalidCall);
    const Rect outside{0, 0, 100, 10};
    Ref<Surface> bb;
    dev->GetBackBuffer(0, bb.Out());
    EXPECT_EQ(bb->LockRect(lr, &outside, 0), Result::InvalidCall);
    // Draws with nothing bound.
    const TLVertex v[3] = {};
    EXPECT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(TLVertex)), Result::InvalidCall);
    dev->SetVertexShader(kTLFvf);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 3, 0, 1), Result::InvalidCall);
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall);
    const std::uint16_t idx[3] = {0, 1, 7};
    EXPECT_EQ(
        dev->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 3, 1, idx, Format::Index16, v, sizeof(TLVertex)),
        Result::InvalidCall);
    EXPECT_EQ(dev->SetVertexShader(0x0F01u & ~1u), Result::InvalidCall); // a format with nine coordinate sets
    EXPECT_EQ(dev->SetPixelShader(5), Result::InvalidCall);
    Viewport big{0, 0, 100, 100, 0, 1};
    EXPECT_EQ(dev->SetViewport(big), Result::InvalidCall);
    // Copies need matching formats.
    Ref<Surface> a, b;
    dev->CreateImageSurface(8, 8, Format::A8R8G8B8, a.Out());
    dev->CreateImageSurface(8, 8, Format::R5G6B5, b.Out());
    EXPECT_EQ(dev->CopyRects(a.Get(), nullptr, 0, b.Get(), nullptr), Result::InvalidCall);
    EXPECT_TRUE(capture.Contains("gfx: "));
    // Nothing was drawn by any of it.
    EXPECT_EQ(dev->Stats().drawCalls, 0u);
}

TEST(GlDevice, BuffersViewportAndIndexedDraws) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(TLVertex), usage::WriteOnly, kTLFvf, Pool::Default, vb.Out()),
              Result::Ok);
    ASSERT_EQ(dev->CreateIndexBuffer(12 * 2, usage::WriteOnly, Format::Index16, Pool::Default, ib.Out()), Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), Result::Ok);
    auto* v = static_cast<TLVertex*>(p);
    // Two quads: vertices 0-3 red at the left, 4-7 green at the right.
    const float xs[2][2] = {{0, 32}, {32, 64}};
    const std::uint32_t cols[2] = {0xFFFF0000, 0xFF00FF00};
    for (int q = 0; q < 2; ++q) {
        v[q * 4 + 0] = {xs[q][0], 0, 0.5f, 1, cols[q], 0, 0, 0, 0, 0};
        v[q * 4 + 1] = {xs[q][1], 0, 0.5f, 1, cols[q], 0, 0, 0, 0, 0};
        v[q * 4 + 2] = {xs[q][0], 64, 0.5f, 1, cols[q], 0, 0, 0, 0, 0};
        v[q * 4 + 3] = {xs[q][1], 64, 0.5f, 1, cols[q], 0, 0, 0, 0, 0};
    }
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), Result::Ok);
    const std::uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(p, quad, sizeof quad);
    ib->Unlock();
    dev->SetVertexShader(kTLFvf);
    dev->SetStreamSource(0, vb.Get(), sizeof(TLVertex));
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    // The base vertex index picks the second quad with the same indices.
    dev->SetIndices(ib.Get(), 4);
    ASSERT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 4, 0, 2), Result::Ok);
    auto px = ReadBack(*dev);
    EXPECT_EQ(px[10], 0xFF000000u);
    EXPECT_EQ(px[40], 0xFF00FF00u);
    ASSERT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), Result::Ok);
    px = ReadBack(*dev);
    EXPECT_EQ(px[10], 0xFFFF0000u);
    // No-overwrite lock: the untouched part stays.
    ASSERT_EQ(vb->Lock(4 * sizeof(TLVertex), sizeof(TLVertex), &p, lock::NoOverwrite), Result::Ok);
    static_cast<TLVertex*>(p)->diffuse = 0xFF0000FF;
    vb->Unlock();
    ASSERT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleStrip, 4, 2), Result::Ok);
    px = ReadBack(*dev);
    EXPECT_EQ(px[10], 0xFFFF0000u);
    // Untransformed draws keep to the viewport, with its depth range.
    dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
    Viewport vp{16, 8, 16, 16, 0, 1};
    ASSERT_EQ(dev->SetViewport(vp), Result::Ok);
    struct P {
        float x, y, z;
        std::uint32_t c;
    };
    const P full[4] = {
        {-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}};
    dev->SetVertexShader(fvf::XYZ | fvf::Diffuse);
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, full, sizeof(P)), Result::Ok);
    px = ReadBack(*dev);
    EXPECT_EQ(px[8 * 64 + 16], 0xFFFFFFFFu);
    EXPECT_EQ(px[23 * 64 + 31], 0xFFFFFFFFu);
    EXPECT_EQ(px[7 * 64 + 16], 0xFF000000u);
    EXPECT_EQ(px[8 * 64 + 32], 0xFF000000u);
    // The viewport's depth range maps z = 1 to its MaxZ: a later pre-transformed quad at 0.75
    // lies behind that depth.
    dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
    Viewport near{0, 0, 64, 64, 0, 0.5f};
    ASSERT_EQ(dev->SetViewport(near), Result::Ok);
    dev->SetRenderState(RenderState::ZEnable, 1);
    dev->SetRenderState(RenderState::ZFunc, cmp::LessEqual);
    const P back[4] = {{-1, 1, 1, 0xFFFF0000}, {1, 1, 1, 0xFFFF0000}, {-1, -1, 1, 0xFFFF0000}, {1, -1, 1, 0xFFFF0000}};
    ASSERT_EQ(dev->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, back, sizeof(P)), Result::Ok);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFFFFFFFF, 0xFF000000, 0.75f);
    EXPECT_EQ(Pixel(*dev, 30, 30), 0xFFFF0000u);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFF00FF00, 0xFF000000, 0.25f);
    EXPECT_EQ(Pixel(*dev, 30, 30), 0xFF00FF00u);
    dev->SetRenderState(RenderState::ZEnable, 0);
    dev->Clear(0, nullptr, clearflags::Target, 0xFF000000, 1, 0);
    dev->SetViewport(vp);
    // Clear keeps to the viewport as well.
    dev->Clear(0, nullptr, clearflags::Target, 0xFF0000FF, 1, 0);
    px = ReadBack(*dev);
    EXPECT_EQ(px[10 * 64 + 20], 0xFF0000FFu);
    EXPECT_EQ(px[0], 0xFF000000u);
}

TEST(GlColorBuffer, DrawingGoesOnAfterAGammaPresent) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    GammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = std::uint16_t((255 - i) * 257);
    }
    dev->SetGammaRamp(0, ramp);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFF102030);
    ASSERT_EQ(dev->Present(), Result::Ok);
    // The gamma pass used programs and states of its own; the next draw must set its own again.
    dev->SetRenderState(RenderState::AlphaBlendEnable, 0);
    DrawQuad(*dev, 0, 0, 64, 64, 0xFF405060);
    EXPECT_EQ(Pixel(*dev, 1, 1), 0xFF405060u);
}

TEST(GfxSystemSurface, MemorySurfacesWithMasks) {
    SystemSurfaceDesc d;
    d.width = 5;
    d.height = 3;
    d.bitCount = 16;
    d.redMask = 0xF800;
    d.greenMask = 0x7E0;
    d.blueMask = 0x1F;
    Ref<SystemSurface> s = Ref<SystemSurface>::Adopt(SystemSurface::Create(d));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetFormat(), Format::R5G6B5);
    EXPECT_EQ(s->GetDesc().pitch, 12); // rows padded to 4 bytes
    SystemSurfaceDesc locked;
    ASSERT_EQ(s->Lock(locked), Result::Ok);
    ASSERT_NE(locked.bits, nullptr);
    EXPECT_EQ(s->Lock(locked), Result::InvalidCall);
    EXPECT_EQ(s->Unlock(), Result::Ok);
    s->InjectLoss();
    EXPECT_TRUE(s->IsLost());
    EXPECT_EQ(s->Lock(locked), Result::DeviceLost);
    EXPECT_EQ(locked.bits, nullptr);
    EXPECT_EQ(s->Restore(), Result::Ok);
    EXPECT_EQ(s->Lock(locked), Result::Ok);
    s->Unlock();
    // Overlapping masks, masks wider than the pixel, and odd bit counts are refused.
    SystemSurfaceDesc bad = d;
    bad.greenMask = 0xFFE0;
    EXPECT_EQ(SystemSurface::Create(bad), nullptr);
    bad = d;
    bad.redMask = 0x10000;
    EXPECT_EQ(SystemSurface::Create(bad), nullptr);
    bad = d;
    bad.bitCount = 12;
    EXPECT_EQ(SystemSurface::Create(bad), nullptr);
}

TEST(GlDevice, VideoMemoryAndOfferedFormatsAreConfigurable) {
    SystemConfig cfg;
    cfg.textureMemory = 64 * 64 * 4 * 2 + 100; // two 64x64 32-bit textures
    cfg.disabledFormats = {Format::DXT3};
    Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 64, 64, cfg);
    Ref<System> sys = System::Create(cfg);
    EXPECT_EQ(sys->CheckDeviceFormat(0, Format::X8R8G8B8, 0, ResourceType::Texture, Format::DXT3),
              Result::NotAvailable);
    Ref<Texture> a, b, c, sysTex;
    EXPECT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::DXT3, Pool::Default, a.Out()), Result::InvalidCall);
    const std::uint32_t before = dev->GetAvailableTextureMem();
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::Default, a.Out()), Result::Ok);
    EXPECT_EQ(dev->GetAvailableTextureMem(), before - 64 * 64 * 4);
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::Managed, b.Out()), Result::Ok);
    EXPECT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::Default, c.Out()), Result::OutOfVideoMemory);
    // System memory does not count.
    EXPECT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::SystemMem, sysTex.Out()), Result::Ok);
    a.Reset();
    EXPECT_EQ(dev->CreateTexture(64, 64, 1, 0, Format::A8R8G8B8, Pool::Default, c.Out()), Result::Ok);
}

TEST(GlDevice, DamagedDrawsAndRectanglesAreRefused) {
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    ASSERT_EQ(dev->CreateVertexBuffer(3 * sizeof(TLVertex), usage::WriteOnly, kTLFvf, Pool::Default, vb.Out()),
              Result::Ok);
    ASSERT_EQ(dev->CreateIndexBuffer(3 * 2, usage::WriteOnly, Format::Index16, Pool::Default, ib.Out()), Result::Ok);
    void* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), Result::Ok);
    const std::uint16_t indices[3] = {0, 1, 60000}; // the last names a vertex the buffer lacks
    std::memcpy(p, indices, sizeof indices);
    ib->Unlock();
    dev->SetVertexShader(kTLFvf);
    dev->SetStreamSource(0, vb.Get(), sizeof(TLVertex));
    dev->SetIndices(ib.Get(), 0);
    platform::DebugCapture capture;
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 3, 0, 1), Result::InvalidCall);
    // A stride shorter than the vertex: three strides fit the buffer, but the last vertex
    // reads its whole layout past the end.
    Ref<VertexBuffer> tight;
    ASSERT_EQ(
        dev->CreateVertexBuffer(2 * 32 + sizeof(TLVertex) - 4, usage::WriteOnly, kTLFvf, Pool::Default, tight.Out()),
        Result::Ok);
    dev->SetStreamSource(0, tight.Get(), 32);
    EXPECT_EQ(dev->DrawPrimitive(PrimitiveType::TriangleList, 0, 1), Result::InvalidCall);
    // A viewport that fits only by wrapping round.
    Viewport wrap{0xFFFFFFF0u, 0, 0x20, 8, 0, 1};
    EXPECT_EQ(dev->SetViewport(wrap), Result::InvalidCall);
    EXPECT_EQ(dev->Stats().drawCalls, 0u);
}

TEST(GlDevice, IndexedDrawsCheckEveryIndexAgainstTheRangeGiven) {
    // 300 indices k = k (five blocks of the bounds kept at unlock, the last one short), with
    // index 130 set to 250: draws of whole blocks, parts of blocks and both, whose ranges hold
    // every index or miss one at either end.
    Ref<Device> dev = MakeDevice();
    PlainStates(*dev);
    constexpr std::uint32_t kCount = 300;
    Ref<VertexBuffer> vb;
    ASSERT_EQ(dev->CreateVertexBuffer(kCount * sizeof(TLVertex), usage::WriteOnly, kTLFvf, Pool::Default, vb.Out()),
              Result::Ok);
    dev->SetVertexShader(kTLFvf);
    dev->SetStreamSource(0, vb.Get(), sizeof(TLVertex));
    for (Format format : {Format::Index16, Format::Index32}) {
        SCOPED_TRACE(unsigned(format));
        const std::uint32_t isize = format == Format::Index16 ? 2 : 4;
        Ref<IndexBuffer> ib;
        ASSERT_EQ(dev->CreateIndexBuffer(kCount * isize, usage::WriteOnly, format, Pool::Default, ib.Out()),
                  Result::Ok);
        void* p = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), Result::Ok);
        for (std::uint32_t k = 0; k < kCount; ++k) {
            const std::uint32_t v = k == 130 ? 250 : k;
            std::memcpy(static_cast<std::uint8_t*>(p) + k * isize, &v, isize);
        }
        ib->Unlock();
        dev->SetIndices(ib.Get(), 0);
        struct Case {
            std::uint32_t minIndex, vertices, start, triangles;
            bool ok;
        };
        const Case cases[] = {
            {0, 300, 0, 100, true},    // the whole buffer
            {0, 250, 0, 100, false},   // ... whose largest index is 299
            {0, 120, 0, 40, true},     // a whole block and part of the next
            {1, 119, 0, 40, false},    // ... missing index 0
            {126, 6, 126, 2, false},   // parts of two blocks, 250 among them
            {126, 125, 126, 2, true},  // ... with 250 in the range
            {192, 63, 192, 21, true},  // the start of a block
            {193, 62, 192, 21, false}, // ... missing its first index
            {128, 66, 128, 22, false}, // a whole block whose bounds do not fit: 250 is read
            {128, 123, 128, 22, true}, // ... and fit
            {255, 45, 255, 15, true},  // to the end, the short last block whole
            {255, 44, 255, 15, false}, // ... missing its last index, 299
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.minIndex << "+" << c.vertices << " from " << c.start);
            platform::DebugCapture capture;
            EXPECT_EQ(
                dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, c.minIndex, c.vertices, c.start, c.triangles),
                c.ok ? Result::Ok : Result::InvalidCall);
            EXPECT_EQ(capture.Contains("outside the vertex range"), !c.ok);
        }
        // Writing part of the buffer again brings its bounds up to date: 130 is 130 again, and
        // index 10 becomes 280, which a draw of the first block now meets.
        for (const std::uint32_t at : {130u, 10u}) {
            ASSERT_EQ(ib->Lock(at * isize, isize, &p, 0), Result::Ok);
            const std::uint32_t v = at == 10 ? 280 : at;
            std::memcpy(p, &v, isize);
            ib->Unlock();
        }
        EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 128, 66, 128, 22), Result::Ok);
        EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 120, 0, 40), Result::InvalidCall);
        EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 281, 0, 40), Result::Ok);
        // A read-only lock changes nothing, even when the memory is written through it.
        ASSERT_EQ(ib->Lock(0, isize, &p, lock::ReadOnly), Result::Ok);
        ib->Unlock();
        EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 300, 0, 100), Result::Ok);
    }
    // Indices from the caller's memory: one too large among many.
    std::vector<TLVertex> verts(64);
    std::vector<std::uint16_t> idx(600);
    for (std::size_t i = 0; i < idx.size(); ++i) {
        idx[i] = std::uint16_t(i % 64);
    }
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 64, 200, idx.data(), Format::Index16,
                                          verts.data(), sizeof(TLVertex)),
              Result::Ok);
    idx[377] = 64;
    platform::DebugCapture capture;
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 64, 200, idx.data(), Format::Index16,
                                          verts.data(), sizeof(TLVertex)),
              Result::InvalidCall);
    EXPECT_TRUE(capture.Contains("index 64 outside the 64 vertices"));
}

TEST(GlDevice, LocksSurviveResetAndSurfacesTheirDevice) {
    {
        Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 32, 32);
        Ref<Surface> target;
        ASSERT_EQ(dev->CreateRenderTarget(16, 16, Format::A8R8G8B8, 0, true, target.Out()), Result::Ok);
        LockedRect lr;
        ASSERT_EQ(target->LockRect(lr, nullptr, 0), Result::Ok);
        dev->InjectDeviceLoss(0);
        dev->TestCooperativeLevel();
        PresentParameters pp = dev->GetPresentParameters();
        dev->Reset(pp);
        static_cast<std::uint32_t*>(lr.bits)[16 * 16 - 1] = 0x12345678; // still the caller's memory
        EXPECT_EQ(target->UnlockRect(), Result::InvalidCall);           // the contents had nowhere to go
    }
    Surface* held = nullptr;
    {
        Ref<Device> dev = MakeDevice(Format::X8R8G8B8, 32, 32);
        ASSERT_EQ(dev->GetBackBuffer(0, &held), Result::Ok);
    }
    LockedRect lr;
    EXPECT_EQ(held->LockRect(lr, nullptr, 0), Result::InvalidCall);
    held->Release(); // after the device: must not reach back into it
}
