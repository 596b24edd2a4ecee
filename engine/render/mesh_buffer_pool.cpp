#include "engine/render/mesh_buffer_pool.h"

#include "engine/render/shader_interface.h"

// Work in progress: the pool's building comes next.

CMeshBufferData::~CMeshBufferData() = default;

CMeshBufferPool::CMeshBufferPool() = default;

CMeshBufferPool::~CMeshBufferPool() {
    Clear();
}

void CMeshBufferPool::CreateBufferKinds() {}

void CMeshBufferPool::AddBufferKind(CBufferInterface* kind) {
    entries.push_back(BufferKindEntry{});
    entries.back().kind.reset(kind);
}

CBufferInterface* CMeshBufferPool::GetBufferInterface(std::uint32_t type) const {
    return type < entries.size() ? entries[type].kind.get() : nullptr;
}

bool CMeshBufferPool::CreateMeshDeviceBuffers(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*,
                                              std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return false;
}

void CMeshBufferPool::BuildMeshBufferData(std::vector<CRenderInstance*>) {}

bool CMeshBufferPool::GetSectionDrawData(CRenderInstance*, std::uint32_t, std::uint32_t, SectionDrawData*) const {
    return false;
}

void CMeshBufferPool::ReleaseDeviceBuffers() {}

void CMeshBufferPool::Clear() {
    ReleaseDeviceBuffers();
    entries.clear();
}

void CMeshBufferPool::ForgetMesh(CRenderMesh* mesh) {
    meshes.remove(mesh);
}
