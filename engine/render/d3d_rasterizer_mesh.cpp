#include "engine/render/d3d_rasterizer.h"
#include "engine/render/render_mesh.h"

std::int32_t CompareFaceDepth(const FaceDepthRecord*, const FaceDepthRecord*) {
    return 0;
}
void CD3DRasterizer::CreateMeshDeviceData(CRenderInstance*) {}
void CD3DRasterizer::BuildBatchedMeshBuffers() {}
bool CD3DRasterizer::PrepareMeshBuffers(CRenderInstance*) {
    return true;
}
bool CD3DRasterizer::BindMeshShader(CRenderMesh*) {
    return true;
}
bool CD3DRasterizer::DrawMeshInstance(CRenderInstance*, std::uint32_t) {
    return false;
}
void CD3DRasterizer::DrawMeshInstances(CRenderSection*, DrawQueue*) {}
void CD3DRasterizer::DrawMeshRange(CRenderSection*, std::uint32_t) {}
void CD3DRasterizer::DrawSortedFaces(CRenderInstance*) {}
void CD3DRasterizer::ForgetPendingInstance(CRenderInstance*) {}
