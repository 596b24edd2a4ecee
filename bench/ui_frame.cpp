// libs: brevolt_render
// One frame of the 2D interface through the rasterizer (BeginFrame, Clear, lock the colour
// buffer, write a whole 640x480 16-bit frame, unlock, EndFrame, Present), beside the same cycle
// written with bare device calls on a device of the same present parameters, each alone and both
// in turn. Both wait for the GPU at the end of each frame, so that a frame's cost is all inside
// its iteration.

#include "engine/core/settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "platform/gfx/device.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"

#include <cstdint>
#include <memory>

using namespace platform::gfx;

namespace {

constexpr std::uint32_t kWidth = 640, kHeight = 480;

void WriteFrame(std::uint8_t* bits, std::int32_t pitch, std::uint16_t shade) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(bits + static_cast<std::ptrdiff_t>(y) * pitch);
        for (std::uint32_t x = 0; x < kWidth; ++x)
            row[x] = static_cast<std::uint16_t>(shade + x + y);
    }
}

// The rasterizer on a headless window, 640x480 in 16 bits, as the front end runs.
struct RasterizerRig {
    std::unique_ptr<platform::Window> window = platform::CreateMainWindow({}, platform::WindowBackend::Headless);
    CD3DRasterizer r;
    DisplaySettings display;
    bool ok = false;
    RasterizerRig() {
        display.fullScreen = 1;
        ok = r.Init(window.get(), &display, false);
    }
    // Returns whether the lock succeeded.
    bool Frame(std::uint16_t shade) {
        r.BeginFrame();
        r.Clear(true, true, 0xFF000000);
        PixelBufferDesc* d = r.LockColorBuffer();
        if (d)
            WriteFrame(d->bits, d->pitch, shade);
        r.UnlockColorBuffer();
        r.EndFrame();
        r.Present();
        r.GetContext()->device->Finish();
        return d != nullptr;
    }
};

// A device of the present parameters the rasterizer makes for this mode.
struct BareRig {
    Ref<System> system = System::Create();
    Ref<Device> dev;
    Ref<Surface> back;
    bool ok = false;
    BareRig() {
        PresentParameters pp;
        pp.backBufferWidth = kWidth;
        pp.backBufferHeight = kHeight;
        pp.backBufferFormat = Format::R5G6B5;
        pp.windowed = false;
        pp.presentationInterval = 1;
        pp.autoDepthStencilFormat = Format::D32;
        for (Format depth : {Format::D32, Format::D24X8, Format::D16}) {
            if (Succeeded(system->CheckDepthStencilMatch(0, Format::R5G6B5, Format::R5G6B5, depth))) {
                pp.autoDepthStencilFormat = depth;
                break;
            }
        }
        if (Failed(system->CreateDevice(0, nullptr, create::MixedVertexProcessing, pp, dev.Out())))
            return;
        dev->GetBackBuffer(0, back.Out());
        ok = back.Get() != nullptr;
    }
    bool Frame(std::uint16_t shade) {
        dev->BeginScene();
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1.0f, 0);
        LockedRect locked;
        const bool lockedOk = Succeeded(back->LockRect(locked, nullptr, 0));
        if (lockedOk)
            WriteFrame(static_cast<std::uint8_t*>(locked.bits), locked.pitch, shade);
        back->UnlockRect();
        dev->EndScene();
        dev->Present();
        dev->Finish();
        return lockedOk;
    }
};

// One cycle alone, frame after frame.
template <typename Rig>
void BM_UIFrame(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("no device");
        return;
    }
    std::uint16_t shade = 0;
    double written = 0;
    for (auto _ : state)
        written += rig.Frame(shade++) ? 1 : 0;
    // Frames whose lock succeeded, per frame: 1 when every frame was written.
    state.counters["written"] = benchmark::Counter(written, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UIFrame<RasterizerRig>)
    ->Name("BM_UIFrameThroughTheRasterizer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_UIFrame<BareRig>)
    ->Name("BM_UIFrameWithBareDeviceCalls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The two above frame by frame in turn: "rate" is the rasterizer's frame rate over the bare
// calls' (at least 0.9 is the target).
void BM_UIFrameRasterizerAgainstBareCalls(benchmark::State& state) {
    RasterizerRig ras;
    BareRig bare;
    if (!ras.ok || !bare.ok) {
        state.SkipWithError("no device");
        return;
    }
    std::uint16_t shade = 0;
    double written = 0;
    ras.Frame(shade);
    bare.Frame(shade);
    bench::Interleave(
        state, "rasterizer", [&] { written += ras.Frame(shade) ? 1 : 0; }, "bare",
        [&] { written += bare.Frame(shade++) ? 1 : 0; });
    // Frames whose lock succeeded, per frame of either: 1 when every frame was written.
    state.counters["written"] = benchmark::Counter(written / 2, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UIFrameRasterizerAgainstBareCalls)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(6);

} // namespace

BENCHMARK_MAIN();
