#include "engine/render/d3d_rasterizer.h"

void CD3DRasterizer::DrawImage2D(const void*, std::uint32_t, const std::uint16_t*, std::uint32_t triangleCount,
                                 CTexture*, CTexture*, std::uint32_t) {
    if (!inScene || triangleCount == 0)
        return;
    polygonsThisFrame += triangleCount;
}
void CD3DRasterizer::DrawLines(void*, std::uint32_t, const std::uint16_t*, std::uint32_t) {}
void CD3DRasterizer::DrawScreenPrimitives(const TVector*, const TVector*, std::uint32_t, std::uint32_t) {}
void CD3DRasterizer::FlushLines() {}
void* CD3DRasterizer::LockScreenVertices(std::uint32_t, std::uint32_t*) {
    return nullptr;
}
void* CD3DRasterizer::LockModelVertices(std::uint32_t, std::uint32_t*) {
    return nullptr;
}
std::uint16_t* CD3DRasterizer::LockModelIndices(std::uint32_t, std::uint32_t*) {
    return nullptr;
}
std::uint16_t* CD3DRasterizer::LockScreenIndices(std::uint32_t, std::uint32_t*) {
    return nullptr;
}
void CD3DRasterizer::UnlockScreenVertices() {}
void CD3DRasterizer::UnlockModelVertices() {}
void CD3DRasterizer::UnlockModelIndices() {}
void CD3DRasterizer::UnlockScreenIndices() {}
void CD3DRasterizer::CreateDynamicBuffers() {}
void CD3DRasterizer::ReleaseDynamicBuffers() {}
