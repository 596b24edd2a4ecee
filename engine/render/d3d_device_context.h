#pragma once
// The device side of the Direct3D rasterizer: the process-wide adapter object, the display modes
// of an adapter, and the device record with its creation, reset and release, its frame and
// current render target, and its presentation. Also the small functions every device user needs:
// format descriptions, error texts and the description (and lock) of a surface.

#include "platform/gfx/device.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {
class Window;
}
struct PixelBufferDesc;

// One display mode of an adapter; format is the device's format code.
struct DisplayModeRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refreshRate = 0;
    std::uint32_t format = 0;
};
static_assert(sizeof(DisplayModeRecord) == 16);

// The only device type the adapter offers.
constexpr std::uint32_t kDeviceTypeHal = 1;
// The exit code of a process that found no graphics adapter object.
constexpr int kNoDirect3DExitCode = 1;

// What the adapter object is made with when it is first needed: the caps profile, strict resets,
// and formats or modes a test takes away. Takes effect at the next creation.
void SetDirect3DConfig(const platform::gfx::SystemConfig& config);
const platform::gfx::SystemConfig& GetDirect3DConfig();
// Replaces the maker of the adapter object (tests reach the failure paths with it); an empty
// function restores the device's own.
using Direct3DFactory = std::function<platform::gfx::Ref<platform::gfx::System>(const platform::gfx::SystemConfig&)>;
void SetDirect3DFactory(Direct3DFactory factory);

// Makes the process-wide adapter object when there is none. Without one the game cannot run: a
// message box says so and the process ends with kNoDirect3DExitCode.
void CreateDirect3D(platform::Window* owner);
// The adapter object, or null before it is made (or after it failed).
platform::gfx::System* GetDirect3D();
// Releases the adapter object; devices made on it keep it alive until they go.
void ReleaseDirect3D();
// The number of adapters, making the adapter object when needed (silently; 0 when that fails).
std::uint32_t GetAdapterCount();
// Appends the adapter's modes of that colour depth (16: R5G6B5 and X1R5G5B5; 32: R8G8B8 and
// X8R8G8B8; any other depth: none), in the adapter's order.
void EnumerateDisplayModes(std::uint32_t adapter, std::uint32_t bitsPerPixel, std::vector<DisplayModeRecord>* out);
// The mode to create for a wanted size: the last of the highest refresh rate among the modes of
// that size; without one, the first mode of the list with refresh rate 0. modes must not be empty.
DisplayModeRecord ChooseDisplayMode(const std::vector<DisplayModeRecord>& modes, std::uint32_t width,
                                    std::uint32_t height);

// Bytes per pixel, then the alpha, red, green and blue masks of a device format; all 0 for
// formats without a plain pixel layout (DXT2 to DXT5 give 1 byte and no masks).
void DescribeD3DFormat(std::uint32_t format, std::uint32_t out[5]);
// The text of a device result, ending in a newline.
const char* D3DErrorText(platform::gfx::Result result);
// Describes a surface into out: size, format, bytes per pixel, masks and bit count. With lock the
// whole surface is locked and bits and pitch come from the lock; a failed lock leaves bits null,
// prints why and leaves the surface as it was. Without lock bits is null and pitch 0. A null
// surface only clears bits.
void LockSurfaceDesc(PixelBufferDesc* out, platform::gfx::Surface* surface, bool lock);

// A colour surface, a depth surface (or none) and a viewport: the frame buffer, or what is
// rendered into now.
struct D3DTargetRecord {
    platform::gfx::Surface* color = nullptr;
    platform::gfx::Surface* depth = nullptr;
    platform::gfx::Viewport viewport;
};

// The device and the surfaces it renders into. The frame surfaces hold one reference each; the
// target record holds none of its own (when it is the frame record it shares the frame's).
struct D3DDeviceContext {
    platform::Window* window = nullptr;
    std::uint8_t fullScreen = 0;
    platform::gfx::Device* device = nullptr; // owned
    platform::gfx::PresentParameters presentParameters;
    platform::gfx::Surface* frameColor = nullptr; // the back buffer
    platform::gfx::Surface* frameDepth = nullptr; // the automatic depth surface
    platform::gfx::Viewport frameViewport;
    platform::gfx::Surface* targetColor = nullptr;
    platform::gfx::Surface* targetDepth = nullptr;
    platform::gfx::Viewport targetViewport;
    platform::gfx::Caps caps;

    D3DDeviceContext() = default;
    ~D3DDeviceContext();
    D3DDeviceContext(const D3DDeviceContext&) = delete;
    D3DDeviceContext& operator=(const D3DDeviceContext&) = delete;

    // Releases the old device first. Windowed, the back buffer has the window's client size and
    // the desktop's format whatever mode says. False without a window, without a depth format for
    // the mode's format, or when the device refuses.
    bool CreateDevice(platform::Window* window, bool fullScreen, DisplayModeRecord mode, std::uint32_t adapter,
                      std::uint32_t deviceType);
    // Resets the device with the stored present parameters and fetches the frame surfaces again;
    // false (and no frame surfaces) when the reset fails.
    bool ResetDevice();
    // The back buffer, its depth surface and viewport as the frame record, which the target
    // record then equals.
    void FetchFrameSurfaces();
    // Releases the frame surfaces and the device; false when any of them is still referenced
    // elsewhere (each such case is printed). With releaseDirect3D the adapter object goes too.
    bool ReleaseAll(bool releaseDirect3D);
    // Shows the whole back buffer; false without a device or when presenting fails.
    bool Present();

    D3DTargetRecord Frame() const { return {frameColor, frameDepth, frameViewport}; }
    D3DTargetRecord Target() const { return {targetColor, targetDepth, targetViewport}; }
    bool IsFrameTarget() const { return targetColor == frameColor; }
    // Renders into record from now on. Leaving the frame buffer keeps the viewport set on it, so
    // that it is back when the frame buffer is.
    bool SetTarget(const D3DTargetRecord& record);
    bool RestoreFrameTarget();
    // viewBox: left, top, minimum depth, right, bottom, maximum depth; null for the whole current
    // colour surface. A box of no width or height changes nothing and gives false.
    bool SetViewportRect(const float* viewBox);
};
