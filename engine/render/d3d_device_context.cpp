/*
 * Owns the process-wide adapter object and the device with its frame surfaces. MakeDirect3D makes
 * the adapter object on first need and keeps it in one global; CreateDevice picks a depth format,
 * fills the present parameters and creates the device, then FetchFrameSurfaces takes the
 * references that ResetDevice and ReleaseAll give back. The target fields follow the frame fields
 * until SetTarget points them elsewhere, and RestoreFrameTarget brings them back. Free functions
 * beside it list display modes, describe formats and lock surfaces.
 */
#include "engine/render/d3d_device_context.h"

#include "engine/core/debug.h"
#include "engine/core/rasterizer_interface.h"
#include "platform/debug/debug.h"
#include "platform/gfx/pixel_format.h"
#include "platform/window/window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>

using namespace platform::gfx;

namespace {

SystemConfig& Config() {
    static SystemConfig config;
    return config;
}

Direct3DFactory& Factory() {
    static Direct3DFactory factory;
    return factory;
}

// One owned reference, or null.
System* g_direct3D = nullptr;

// A failed creation leaves the global null, so the next call tries again. Detach hands the one
// reference over to the global, and ReleaseDirect3D gives it back.
System* MakeDirect3D() {
    if (!g_direct3D) {
        Ref<System> made = Factory() ? Factory()(Config()) : System::Create(Config());
        g_direct3D = made.Detach();
    }
    return g_direct3D;
}

// Depth formats in the order a device takes them.
constexpr Format kDepthOrder[] = {Format::D32,   Format::D24X8,   Format::D16,  Format::D16Lockable,
                                  Format::D24S8, Format::D24X4S4, Format::D15S1};

constexpr std::uint32_t kPresentIntervalOne = 1, kPresentIntervalDefault = 0;

// A view box coordinate as whole pixels (truncated); false for values no viewport can hold.
bool ToPixels(float f, std::int32_t& out) {
    // Written as a negated comparison so that NaN fails as well. The limit of 1e9 lies below
    // 2147483647, which keeps the cast in range; 639.9 becomes 639 and -0.5 becomes 0.
    if (!(std::fabs(f) < 1.0e9f))
        return false;
    out = static_cast<std::int32_t>(f);
    return true;
}

} // namespace

void SetDirect3DConfig(const SystemConfig& config) {
    Config() = config;
}

const SystemConfig& GetDirect3DConfig() {
    return Config();
}

void SetDirect3DFactory(Direct3DFactory factory) {
    Factory() = std::move(factory);
}

void CreateDirect3D(platform::Window*) {
    if (MakeDirect3D())
        return;
    platform::ShowMessageBox("Could not create D3D, probably because DirectX runtimes need to be updated.",
                             "Could not create D3D");
    std::exit(kNoDirect3DExitCode);
}

System* GetDirect3D() {
    return g_direct3D;
}

void ReleaseDirect3D() {
    // The global is cleared along with the release, so a later MakeDirect3D builds a new object
    // from the configuration set by then.
    if (g_direct3D)
        std::exchange(g_direct3D, nullptr)->Release();
}

std::uint32_t GetAdapterCount() {
    System* d3d = MakeDirect3D();
    return d3d ? d3d->AdapterCount() : 0;
}

void EnumerateDisplayModes(std::uint32_t adapter, std::uint32_t bitsPerPixel, std::vector<DisplayModeRecord>* out) {
    System* d3d = MakeDirect3D();
    if (!d3d || !out || adapter >= GetAdapterCount())
        return;
    const std::uint32_t count = d3d->ModeCount(adapter);
    for (std::uint32_t i = 0; i < count; ++i) {
        DisplayMode m;
        if (Failed(d3d->EnumMode(adapter, i, m)))
            continue;
        const bool wanted = bitsPerPixel == 16   ? m.format == Format::R5G6B5 || m.format == Format::X1R5G5B5
                            : bitsPerPixel == 32 ? m.format == Format::R8G8B8 || m.format == Format::X8R8G8B8
                                                 : false;
        if (wanted)
            out->push_back({m.width, m.height, m.refreshRate, static_cast<std::uint32_t>(m.format)});
    }
}

// With 640x480 at 60 Hz, then 800x600 at 60 and 75, a request for 800x600 gives the one at 75, and
// a request for 1024x768 gives 640x480 with rate 0.
DisplayModeRecord ChooseDisplayMode(const std::vector<DisplayModeRecord>& modes, std::uint32_t width,
                                    std::uint32_t height) {
    DisplayModeRecord chosen = modes.front();
    chosen.refreshRate = 0;
    std::uint32_t best = 0;
    for (const DisplayModeRecord& m : modes) {
        // With >= a mode reported at rate 0 still matches, and of equal rates the later one wins.
        if (m.width == width && m.height == height && m.refreshRate >= best) {
            best = m.refreshRate;
            chosen = m;
        }
    }
    return chosen;
}

// R5G6B5 gives 2 bytes, alpha mask 0, then 0xF800, 0x7E0 and 0x1F.
void DescribeD3DFormat(std::uint32_t format, std::uint32_t out[5]) {
    std::fill_n(out, 5, 0u);
    const FormatInfo f = DescribeFormat(static_cast<Format>(format));
    // DXT formats with an alpha block count as one byte; DXT1 and depth formats as nothing.
    if (f.blockBytes == 16) {
        out[0] = 1;
    } else if (f.isColor && f.blockBytes == 0) {
        out[0] = f.bitsPerPixel / 8;
        out[1] = f.alphaMask;
        out[2] = f.redMask;
        out[3] = f.greenMask;
        out[4] = f.blueMask;
    }
}

const char* D3DErrorText(Result result) {
    switch (result) {
        case Result::Ok:
            return "No error occurred.\n";
        case Result::InvalidCall:
            return "The method call is invalid. For example, a method's parameter may have an invalid value.\n";
        case Result::NotAvailable:
            return "This device does not support the queried technique.\n";
        case Result::OutOfVideoMemory:
            return "Direct3D does not have enough display memory to perform the operation.\n";
        case Result::DeviceLost:
            return "The device is lost and cannot be restored at the current time, so rendering is not possible.\n";
        case Result::DeviceNotReset:
            return "The device cannot be reset.\n";
        default:
            return "Error Type Unknown - see d3d8 docs\n";
    }
}

void LockSurfaceDesc(PixelBufferDesc* out, Surface* surface, bool lock) {
    if (!out)
        return;
    if (!surface) {
        out->bits = nullptr;
        return;
    }
    SurfaceInfo info;
    surface->GetDesc(info);
    out->width = info.width;
    out->height = info.height;
    out->format = static_cast<std::uint32_t>(info.format);
    std::uint32_t d[5];
    DescribeD3DFormat(out->format, d);
    out->bytesPerPixel = d[0];
    out->alphaMask = d[1];
    out->redMask = d[2];
    out->greenMask = d[3];
    out->blueMask = d[4];
    // R5G6B5 counts 5 + 6 + 5 = 16; formats described without masks count 0, even where
    // bytesPerPixel is 1.
    out->bitCount = static_cast<std::uint32_t>(std::popcount(d[1]) + std::popcount(d[2]) + std::popcount(d[3]) +
                                               std::popcount(d[4]));
    out->bits = nullptr;
    out->pitch = 0;
    if (!lock)
        return;
    LockedRect locked;
    const Result r = surface->LockRect(locked, nullptr, 0);
    if (Failed(r)) {
        // Nothing was locked, so there is nothing to unlock: a surface locked by somebody else
        // stays theirs.
        DebugOutputString("Error in surface lock!\n");
        DebugOutputString(D3DErrorText(r));
        return;
    }
    // The surface stays locked on return; whoever asked for the lock has to unlock the surface
    // once done with bits.
    out->bits = static_cast<std::uint8_t*>(locked.bits);
    out->pitch = locked.pitch;
}

D3DDeviceContext::~D3DDeviceContext() {
    ReleaseAll(true);
}

bool D3DDeviceContext::CreateDevice(platform::Window* w, bool full, DisplayModeRecord mode, std::uint32_t adapter,
                                    std::uint32_t deviceType) {
    // The old device goes even if the creation then fails; the adapter object is kept, since the
    // new device is made on it.
    ReleaseAll(false);
    if (!w)
        return false;
    window = w;
    fullScreen = full ? 1 : 0;
    System* d3d = MakeDirect3D();
    if (!d3d || deviceType != kDeviceTypeHal)
        return false;
    if (!full) {
        DisplayMode desktop;
        if (Failed(d3d->GetDisplayMode(adapter, desktop)))
            return false;
        mode = {desktop.width, desktop.height, desktop.refreshRate, static_cast<std::uint32_t>(desktop.format)};
    }
    const auto modeFormat = static_cast<Format>(mode.format);
    Format depth = Format::Unknown;
    for (Format candidate : kDepthOrder) {
        // A depth format must pass both tests: usable as a depth surface under this mode, and
        // combinable with the back buffer's format. If D32 fails either and D24X8 passes both,
        // D24X8 is taken and the loop stops.
        if (Succeeded(
                d3d->CheckDeviceFormat(adapter, modeFormat, usage::DepthStencil, ResourceType::Surface, candidate)) &&
            Succeeded(d3d->CheckDepthStencilMatch(adapter, modeFormat, modeFormat, candidate))) {
            depth = candidate;
            break;
        }
    }
    if (depth == Format::Unknown)
        return false;

    PresentParameters pp;
    pp.backBufferCount = 1;
    pp.enableAutoDepthStencil = true;
    pp.autoDepthStencilFormat = depth;
    pp.lockableBackBuffer = true;
    pp.fullScreenRefreshRate = 0;
    pp.backBufferFormat = modeFormat;
    if (full) {
        // The client is the mode's size, as on a display switched to that mode: screens centre
        // on it and pointer positions are read in it.
        w->SetClientSize(static_cast<int>(mode.width), static_cast<int>(mode.height));
        pp.backBufferWidth = mode.width;
        pp.backBufferHeight = mode.height;
        pp.windowed = false;
        pp.presentationInterval = kPresentIntervalOne;
    } else {
        pp.backBufferWidth = static_cast<std::uint32_t>(std::max(0, w->ClientWidth()));
        pp.backBufferHeight = static_cast<std::uint32_t>(std::max(0, w->ClientHeight()));
        pp.windowed = true;
        pp.presentationInterval = kPresentIntervalDefault;
    }
    // Kept as a member because ResetDevice passes the same parameters again.
    presentParameters = pp;

    Caps adapterCaps;
    d3d->GetCaps(adapter, adapterCaps);
    // Mixed processing is asked for only where the caps report hardware transform and lighting;
    // otherwise vertices are processed in software.
    const std::uint32_t vertexProcessing = (adapterCaps.devCaps & caps::DevHwTransformAndLight)
                                               ? create::MixedVertexProcessing
                                               : create::SoftwareVertexProcessing;
    Device* made = nullptr;
    if (Failed(d3d->CreateDevice(adapter, w->NativeHandle(), vertexProcessing, presentParameters, &made)) || !made)
        return false;
    device = made;
    FetchFrameSurfaces();
    device->GetDeviceCaps(caps);
    return true;
}

// The two surface getters hand out a reference each, held by the frame fields. The target fields
// are plain copies, so releasing them as well would drop a reference too many.
void D3DDeviceContext::FetchFrameSurfaces() {
    device->GetBackBuffer(0, &frameColor);
    device->GetDepthStencilSurface(&frameDepth);
    device->GetViewport(frameViewport);
    targetColor = frameColor;
    targetDepth = frameDepth;
    targetViewport = frameViewport;
}

bool D3DDeviceContext::ResetDevice() {
    if (!device)
        return false;
    // Direct3D refuses a reset while references to the old back buffer or depth surface are held,
    // so both go first. If the reset fails the device is kept, and the null fields leave a later
    // ReleaseAll no surface to release twice.
    if (frameColor)
        frameColor->Release();
    if (frameDepth)
        frameDepth->Release();
    frameColor = frameDepth = nullptr;
    targetColor = targetDepth = nullptr;
    targetViewport = frameViewport;
    if (Failed(device->Reset(presentParameters)))
        return false;
    FetchFrameSurfaces();
    return true;
}

// The counts reveal leaks: once the frame's own reference is dropped a surface is expected to show
// 1, and the device, released after the surfaces, 0. Other counts are printed and turn the result
// false, but the release carries on.
bool D3DDeviceContext::ReleaseAll(bool releaseDirect3D) {
    bool clean = true;
    // The frame surfaces carry the references; a target of somebody else's carries none.
    targetColor = frameColor;
    targetDepth = frameDepth;
    targetViewport = frameViewport;
    if (targetDepth) {
        const std::uint32_t left = targetDepth->Release();
        if (left != 1) {
            DebugPrintf("Release Error: Z Buffer Still Referenced! Count = %i", static_cast<int>(left));
            clean = false;
        }
    }
    if (targetColor) {
        const std::uint32_t left = targetColor->Release();
        if (left != 1) {
            DebugPrintf("Release Error: Render Target Still Referenced! Count = %i", static_cast<int>(left));
            clean = false;
        }
    }
    frameColor = frameDepth = targetColor = targetDepth = nullptr;
    if (device) {
        const std::uint32_t left = std::exchange(device, nullptr)->Release();
        if (left != 0) {
            DebugPrintf("Release Error: D3DDevice Still Referenced! Count = %i", static_cast<int>(left));
            clean = false;
        }
    }
    if (releaseDirect3D)
        ReleaseDirect3D();
    return clean;
}

bool D3DDeviceContext::Present() {
    return device && Succeeded(device->Present());
}

bool D3DDeviceContext::SetTarget(const D3DTargetRecord& record) {
    if (!device || !record.color)
        return false;
    // Asked before the target fields change. Going from one off-screen target to another skips
    // this, so the saved frame viewport is not overwritten by an off-screen one.
    if (IsFrameTarget())
        device->GetViewport(frameViewport);
    // No reference is added: the caller keeps both surfaces alive for as long as they are the
    // target.
    targetColor = record.color;
    targetDepth = record.depth;
    targetViewport = record.viewport;
    if (Failed(device->SetRenderTarget(record.color, record.depth)))
        return false;
    // Comes after the target change because Direct3D resets the viewport to the full surface when
    // the render target is set.
    return Succeeded(device->SetViewport(record.viewport));
}

// The fields are restored before the checks, so Target() names the frame again even when a device
// call fails.
bool D3DDeviceContext::RestoreFrameTarget() {
    targetColor = frameColor;
    targetDepth = frameDepth;
    targetViewport = frameViewport;
    // Without a frame buffer (no device, or a reset that failed) there is nothing to go back to.
    if (!device || !frameColor)
        return false;
    if (Failed(device->SetRenderTarget(frameColor, frameDepth)))
        return false;
    return Succeeded(device->SetViewport(frameViewport));
}

bool D3DDeviceContext::SetViewportRect(const float* viewBox) {
    if (!device || !targetColor)
        return false;
    Viewport v;
    if (viewBox) {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        // The box 10, 20, 0, 330, 260, 1 gives x 10, y 20, a size of 320 by 240 and depths 0 to 1.
        // Subtraction precedes truncation, so edges at 0.5 and 10.4 give a width of 9. A refused
        // box leaves the stored viewport as it was.
        if (!ToPixels(viewBox[0], x) || !ToPixels(viewBox[1], y) || !ToPixels(viewBox[3] - viewBox[0], w) ||
            !ToPixels(viewBox[4] - viewBox[1], h) || w <= 0 || h <= 0 || x < 0 || y < 0)
            return false;
        v = {static_cast<std::uint32_t>(x),
             static_cast<std::uint32_t>(y),
             static_cast<std::uint32_t>(w),
             static_cast<std::uint32_t>(h),
             viewBox[2],
             viewBox[5]};
    } else {
        v = {0, 0, targetColor->Width(), targetColor->Height(), 0.0f, 1.0f};
    }
    // Only the target's viewport is recorded; when the target is the frame buffer, SetTarget reads
    // it back from the device before leaving.
    targetViewport = v;
    device->SetViewport(v);
    return true;
}
