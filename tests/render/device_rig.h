#pragma once
// A rasterizer on a headless window over the offscreen device, for the device pipeline's tests.

#include "engine/core/settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/d3dx_calls.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testrig {

using namespace platform::gfx;

// A rasterizer on a headless window with the adapter object made from config. The adapter goes
// with the rasterizer, so each fixture starts from its own config.
struct Rig {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CD3DRasterizer> r;

    explicit Rig(const SystemConfig& config = {}, int clientWidth = 640, int clientHeight = 480) {
        SetDirect3DConfig(config);
        platform::WindowConfig wc;
        wc.clientWidth = clientWidth;
        wc.clientHeight = clientHeight;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        r = std::make_unique<CD3DRasterizer>();
    }
    ~Rig() {
        r.reset();
        SetDirect3DConfig({});
    }
    bool Init(const DisplaySettings& d, bool saveSurfaces = false) { return r->Init(window.get(), &d, saveSurfaces); }
    Device* Dev() const { return r->GetContext()->device; }
    std::uint32_t RenderState(RenderState s) const {
        std::uint32_t v = 0;
        Dev()->GetRenderState(s, v);
        return v;
    }
    // The last presented image, 0xAARRGGBB.
    std::vector<std::uint32_t> Front() const {
        const PresentParameters& pp = Dev()->GetPresentParameters();
        Ref<Surface> s;
        EXPECT_EQ(Dev()->CreateImageSurface(pp.backBufferWidth, pp.backBufferHeight, Format::A8R8G8B8, s.Out()),
                  Result::Ok);
        EXPECT_EQ(Dev()->GetFrontBuffer(s.Get()), Result::Ok);
        LockedRect lr;
        s->LockRect(lr, nullptr, lock::ReadOnly);
        std::vector<std::uint32_t> px(std::size_t(pp.backBufferWidth) * pp.backBufferHeight);
        DecodeImage(Format::A8R8G8B8, lr.bits, std::uint32_t(lr.pitch), pp.backBufferWidth, pp.backBufferHeight,
                    px.data());
        s->UnlockRect();
        return px;
    }
};

// A 640 x 480 windowed display at 32 bits.
inline DisplaySettings Windowed(int w = 640, int h = 480, int bpp = 32) {
    DisplaySettings d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    d.fullScreen = 0;
    return d;
}

inline SystemConfig Profile(CapsProfile profile) {
    SystemConfig c;
    c.profile = profile;
    return c;
}

} // namespace testrig
