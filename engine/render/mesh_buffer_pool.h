#pragma once
// Shared vertex and index buffers per buffer kind, and the device data of each prepared mesh:
// per animation frame and section, which buffers hold its vertices and triangles and where.

#include "engine/render/render_mesh.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace platform::gfx {
class Buffer;
class IndexBuffer;
class VertexBuffer;
} // namespace platform::gfx

class CBufferInterface;
class CShaderInterface;

struct MeshBufferBatch {
    CShaderInterface* shader = nullptr;
    std::uint32_t vertexBuffer = 0xFFFFFFFF;
    std::uint32_t indexBuffer = 0xFFFFFFFF;
};

struct SectionDrawRange {
    std::uint16_t batch = 0;
    std::uint16_t firstVertex = 0;
    std::uint16_t firstTriangle = 0;
};

class CMeshBufferData : public CMeshDeviceData {
public:
    explicit CMeshBufferData(CRenderMesh* owner) : mesh(owner) {}
    // Leaves the pool's mesh list when it still links its mesh.
    ~CMeshBufferData() override;

    CRenderMesh* mesh; // null while the pool releases
    std::vector<MeshBufferBatch> batches;
    // One range vector per animation frame; empty when the mesh got no shader.
    std::vector<std::vector<SectionDrawRange>> frames;
};

struct BufferKindEntry {
    std::unique_ptr<CBufferInterface> kind;
    std::vector<platform::gfx::VertexBuffer*> vertexBuffers; // owned references
    std::vector<std::uint32_t> verticesUsed;
    std::vector<platform::gfx::IndexBuffer*> indexBuffers; // owned references
    std::vector<std::uint32_t> trianglesUsed;
};

struct SectionDrawData {
    platform::gfx::VertexBuffer* vertexBuffer = nullptr;
    std::uint32_t firstVertex = 0;
    platform::gfx::IndexBuffer* indexBuffer = nullptr;
    std::uint32_t firstTriangle = 0;
    CShaderInterface* shader = nullptr;
};

class CMeshBufferPool {
public:
    CMeshBufferPool();
    virtual ~CMeshBufferPool();
    CMeshBufferPool(const CMeshBufferPool&) = delete;
    CMeshBufferPool& operator=(const CMeshBufferPool&) = delete;

    // The ten buffer kinds in type order.
    void CreateBufferKinds();
    void AddBufferKind(CBufferInterface* kind);
    std::uint32_t KindCount() const { return static_cast<std::uint32_t>(entries.size()); }
    CBufferInterface* GetBufferInterface(std::uint32_t type) const;
    // Room for that many vertices and triangles in the buffers of entry type; false when a buffer
    // could not be made or an old one could not be copied. A count of 0 takes no room and gives
    // buffer index -1.
    bool CreateMeshDeviceBuffers(std::uint32_t type, std::uint32_t triangles, std::uint32_t vertices,
                                 std::uint32_t* vertexBuffer, std::uint32_t* indexBuffer, std::uint32_t* firstVertex,
                                 std::uint32_t* firstTriangle);
    // Device data and buffer contents for every mesh reachable from the instances. A mesh whose
    // tables contradict each other, or whose buffers could not be made or locked, keeps device
    // data without ranges.
    void BuildMeshBufferData(std::vector<CRenderInstance*> instances);
    // False when the instance's mesh has no range for that frame and section.
    bool GetSectionDrawData(CRenderInstance* instance, std::uint32_t section, std::uint32_t frame,
                            SectionDrawData* out) const;
    // Every mesh's device data and every buffer go; the kinds stay.
    void ReleaseDeviceBuffers();
    // ReleaseDeviceBuffers, then the kinds go too.
    void Clear();
    // Takes the mesh out of the list (its device data dies).
    void ForgetMesh(CRenderMesh* mesh);

    std::list<CRenderMesh*> meshes; // every mesh given device data, in order
    std::vector<BufferKindEntry> entries;

protected:
    // Every lock of a pool buffer goes through here (flags 0); false when the device refused.
    virtual bool LockBuffer(platform::gfx::Buffer* buffer, std::uint32_t offset, std::uint32_t size, void** data);

private:
    bool CreateBuffer(const BufferKindEntry& entry, bool vertex, std::uint32_t bytes, platform::gfx::Buffer** out);
    bool GrowBuffer(BufferKindEntry& entry, bool vertex, std::uint32_t index, std::uint32_t usedBytes,
                    std::uint32_t bytes);

    bool m_shortageShown = false; // the video-memory message box, once per device life
};
