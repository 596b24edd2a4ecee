#include "engine/scene/scene_renderer.h"

CSceneRenderer::CSceneRenderer() {
    batchVertices.resize(256);
}
CSceneRenderer::~CSceneRenderer() = default;
bool CSceneRenderer::AttachRasterizer(CRasterizerInterface* r, std::uint32_t, std::uint32_t) {
    rasterizer = defaultRasterizer = r;
    return true;
}
void CSceneRenderer::ReplaceRasterizer(CRasterizerInterface* r) {
    rasterizer = defaultRasterizer = r;
}
void CSceneRenderer::SetFogSettings(FogSettings* fog) {
    fogSettings = fog;
}
void CSceneRenderer::SetLightManager(CLightManager*) {}
void CSceneRenderer::SetCamera(const CViewParameters&, const float*) {}
bool CSceneRenderer::BeginRender(const float*, CRasterizerInterface*, bool) {
    return true;
}
void CSceneRenderer::EndRender() {}
void CSceneRenderer::Clear(bool, bool, std::uint32_t) {}
void CSceneRenderer::SetMainPass(bool) {}
void CSceneRenderer::DrawMesh(CMeshInstance*) {}
void CSceneRenderer::DrawMeshInstance(CShadedMeshInstance*) {}
CShadedMeshInstance* CSceneRenderer::ChooseLOD(CShadedMeshInstance* i) {
    return i;
}
float CSceneRenderer::ProjectedSize(const TVector&, float) const {
    return 0.0f;
}
void CSceneRenderer::RequestMeshTextureSizes(CShadedMeshInstance*) {}
void CSceneRenderer::DrawInstanceOnDevice(CShadedMeshInstance*) {}
float CSceneRenderer::FogFactor(const TVector&) const {
    return 1.0f;
}
std::uint32_t CSceneRenderer::FogSpecular(float) {
    return 0xFF000000u;
}
float CSceneRenderer::CameraDistance(const TVector&) const {
    return 0.0f;
}
void CSceneRenderer::Project(CameraVertex&) const {}
void CSceneRenderer::RequestTexture(CTexture*, float) {}
void InstallSceneRenderer() {}
