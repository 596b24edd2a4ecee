#include "engine/scene/scene_renderer.h"

void CSceneRenderer::DrawLine(const TVector&, const TVector&, TColor) {}
std::uint32_t CSceneRenderer::NewQueueEntry() {
    return 0;
}
std::uint32_t CSceneRenderer::NewVertex() {
    return 0;
}
void CSceneRenderer::ResetQueues() {}
void CSceneRenderer::AddBillboard(const TVector&, float, CTexture*, std::uint32_t) {}
void CSceneRenderer::AddRotatedBillboard(const TVector&, const float[2], const float[2], CTexture*, std::uint32_t) {}
void CSceneRenderer::AddWorldQuad(const TVector&, const TVector&, const TVector&, CTexture*, std::uint32_t) {}
void CSceneRenderer::AddWorldQuadUV(const TVector&, const TVector&, const TVector&, CTexture*, float, float, float,
                                    float, std::uint32_t) {}
void CSceneRenderer::AddCameraQuadUV(const TVector&, const TVector&, const TVector&, CTexture*, std::uint32_t, float,
                                     float, float, float) {}
void CSceneRenderer::AddWorldQuadCorners(const TVector&, const TVector&, const TVector&, const TVector&, std::uint32_t,
                                         std::uint32_t, CTexture*) {}
void CSceneRenderer::AddStreak(TVector, TVector, float, CTexture*, std::uint32_t, std::uint32_t, float, float, float,
                               float) {}
void CSceneRenderer::AddScreenPolygon(const ScreenVertex*, CTexture*, std::uint32_t) {}
void CSceneRenderer::AddClippedLine(TVector, TVector, std::uint32_t) {}
void CSceneRenderer::FlushQueue(std::uint32_t) {}
bool QueueRecordFartherThan(const QueueRecord& a, const QueueRecord& b) {
    return a.depth > b.depth;
}
