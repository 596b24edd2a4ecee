// libs: brevolt_render
// A rasterizer on a headless 640 x 480 window over the offscreen device, for the benchmarks
// that draw through it.
#pragma once

#include "engine/core/settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/d3dx_calls.h"
#include "platform/window/window.h"

#include <memory>

namespace bench {

struct RasterizerRig {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CD3DRasterizer> r;

    // False when no window or device could be made.
    bool Open() {
        SetDirect3DConfig({});
        platform::WindowConfig wc;
        wc.clientWidth = 640;
        wc.clientHeight = 480;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        r = std::make_unique<CD3DRasterizer>();
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        display.bitsPerPixel = 32;
        display.fullScreen = 0;
        return window && r->Init(window.get(), &display, false);
    }
};

} // namespace bench
