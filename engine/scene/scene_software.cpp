#include "engine/scene/scene_renderer.h"

void CSceneRenderer::SetObjectMatrix(const TMatrix4&) {}
std::uint32_t CSceneRenderer::NewCameraVertex() {
    return 0;
}
std::uint32_t CSceneRenderer::NewBatchVertex() {
    return 0;
}
std::uint32_t CSceneRenderer::NewTriangle() {
    return 0;
}
void CSceneRenderer::TransformVertex(std::uint32_t, const TVector&, float) {}
void CSceneRenderer::ProjectVertex(std::uint32_t, const TVector&, std::uint32_t) {}
void CSceneRenderer::CopyProjectedVertex(std::uint32_t, std::uint32_t) {}
void CSceneRenderer::DrawFaceBatch(CShadedMeshInstance*, const std::vector<FaceList>&, bool) {}
void CSceneRenderer::RelightVertex(CShadedMeshInstance*, std::uint32_t) {}
void CSceneRenderer::ClipTriangleNear(const std::uint32_t[3], std::uint32_t) {}
void CSceneRenderer::InterpolateNearVertex(std::uint32_t, std::uint32_t, std::uint32_t, float) {}
void CSceneRenderer::DrawMeshLayer(CMeshLayer*) {}
void CSceneRenderer::DrawSection(CMeshSection*) {}
void CSceneRenderer::RequestSectionTextureSize(CMeshSection*) {}
void CSceneRenderer::SubmitBatch(CTexture*, CTexture*) {}
void CSceneRenderer::QueueBatchTriangles(CTexture*, CTexture*) {}
void CSceneRenderer::OffsetBatchDepth(float) {}
void BlendColorTowards(TColor&, std::uint32_t, float) {}
std::uint32_t ExtractChannel8(std::uint32_t, std::uint32_t) {
    return 0;
}
void Vec4MulMatrix4(float out[4], const float[4], const TMatrix4&) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
}
