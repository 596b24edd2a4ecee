#include "game/frontend/splash_screen_logic.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/engine_services.h"
#include "engine/core/input_event.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/image/pixel_buffer.h"
#include "engine/image/surface_desc.h"
#include "platform/clock/clock.h"

#include <algorithm>
#include <cstring>

namespace {

// Blacks out columns [from, to) of a row.
void ClearSpan(std::uint8_t* row, int from, int to, int bytesPerPixel) {
    if (to > from)
        std::memset(row + static_cast<std::ptrdiff_t>(from) * bytesPerPixel, 0,
                    static_cast<std::size_t>(to - from) * bytesPerPixel);
}

} // namespace

void CULVXSplashScreenLogic::Activate(bool) {
    picture = QKDib::LoadFile(picturePath.c_str());
    // Only the library's own sprites draw row by row into a locked buffer.
    if (picture && (picture->AsGeneric() || !(picture->flags & kDibHasPixels)))
        picture.Release();
    if (!picture)
        DebugPrintf("Splash Screen: no picture in '%s', showing none\n", picturePath.c_str());
    // Loading before the splash must not count as time the world owes.
    SetLastTickTime(platform::Milliseconds());
}

void CULVXSplashScreenLogic::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    shownSeconds += seconds;
    if (shownSeconds >= kShowSeconds)
        Close();
}

void CULVXSplashScreenLogic::HandleInput(const InputEvent* event) {
    CUIActionLayer::HandleInput(event);
    // A key or a click ends the splash; releases and pointer moves do not.
    if (event && (event->code == 0 || event->code == -INPUT_LEFT_BUTTON || event->code == -INPUT_RIGHT_BUTTON))
        Close();
}

void CULVXSplashScreenLogic::Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    CRasterizerInterface* r = renderer ? renderer->GetRasterizer() : nullptr;
    if (!hidden && picture && r && locked) {
        if (!*locked || !(*locked)->bits)
            *locked = r->LockColorBuffer();
        SurfaceDesc surface;
        if (*locked && (*locked)->bits)
            DrawPicture(*MakePixelBufferDesc(**locked, &surface));
    }
    // Widgets, when the screen has any, draw over the picture.
    CUIActionLayer::Render(renderer, locked);
}

void CULVXSplashScreenLogic::DrawPicture(const SurfaceDesc& target) {
    const platform::PixelFormat format = SurfacePixelFormat(target);
    const bool drawable = format == platform::PixelFormat::Rgb555 || format == platform::PixelFormat::Rgb565 ||
                          format == platform::PixelFormat::Rgb888 || format == platform::PixelFormat::Xrgb8888;
    if (!picture || !target.bits || !drawable || target.width <= 0 || target.height <= 0)
        return;
    // Palettes hold 5-6-5 colours for 5-6-5 targets and 5-5-5 colours for every other one.
    picture->SetPixelFormat(format == platform::PixelFormat::Rgb565 ? 16 : 15);
    const int w = picture->width, h = picture->height;
    const int left = (target.width - w) / 2, top = (target.height - h) / 2;
    const int bytesPerPixel = platform::BytesPerPixel(format);
    const int x0 = std::max(left, 0), x1 = std::min(left + w, target.width);
    const int y0 = std::max(top, 0), y1 = std::min(top + h, target.height);
    for (int y = 0; y < target.height; ++y) {
        std::uint8_t* row = target.bits + static_cast<std::ptrdiff_t>(y) * target.pitch;
        if (y < y0 || y >= y1) {
            ClearSpan(row, 0, target.width, bytesPerPixel);
        } else {
            ClearSpan(row, 0, x0, bytesPerPixel);
            ClearSpan(row, x1, target.width, bytesPerPixel);
        }
    }
    picture->BltToSurface(&target, 0, 0, w - 1, h - 1, left, top, left + w - 1, top + h - 1);
}
