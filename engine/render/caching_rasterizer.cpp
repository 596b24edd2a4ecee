#include "engine/render/caching_rasterizer.h"

#include "platform/gfx/system_surface.h"

void PixelBufferDescFromSurface(PixelBufferDesc*, const platform::gfx::SystemSurfaceDesc*) {}

CCachingRasterizer::~CCachingRasterizer() {
    ReleaseSoftwareSurfaces();
}

void CCachingRasterizer::ReleaseSoftwareSurfaces() {
    if (surface1)
        surface1->Release();
    if (surface2)
        surface2->Release();
    surface1 = surface2 = nullptr;
    buffer1.reset();
    buffer2.reset();
}

void CCachingRasterizer::ClearSoftwareDepth() {}
void CCachingRasterizer::ClearBuffer1(std::uint32_t, std::uint32_t, std::uint32_t) {}
void CCachingRasterizer::ClearBuffer2() {}
bool CCachingRasterizer::CreateSoftwareSurfaces(std::uint32_t) {
    return false;
}
bool CCachingRasterizer::CopySurface1ToTarget() {
    return false;
}
bool CCachingRasterizer::CopyFrame1ToFrame2() {
    return false;
}
bool CCachingRasterizer::CopySurface2ToTarget() {
    return false;
}
bool CCachingRasterizer::BlitContextToSurface2() {
    return false;
}
bool CCachingRasterizer::CopyFrame2ToFrame1Shifted(std::int32_t, std::int32_t, std::uint32_t) {
    return false;
}
bool CCachingRasterizer::BlitContextToSurface2Shifted(std::int32_t, std::int32_t, std::uint32_t) {
    return false;
}
PixelBufferDesc* CCachingRasterizer::LockSurface() {
    return nullptr;
}
void CCachingRasterizer::UnlockSurface() {}
