/*
 * Packs the sections of many meshes into a few shared device vertex and index buffers, kept per
 * buffer kind. BuildMeshBufferData walks the instances, cuts each mesh into runs of sections with
 * one shader, gathers runs into groups, then places, locks and fills one stretch of buffer per
 * group. GetSectionDrawData later turns a section and frame into buffers and offsets. Meshes refer
 * to buffers by index, not pointer, so a buffer can be replaced by a larger one while earlier
 * meshes stay valid. The kinds must be registered before a build.
 */
#include "engine/render/mesh_buffer_pool.h"

#include "engine/core/debug.h"
#include "engine/render/buffer_kinds.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/shader_interface.h"
#include "platform/debug/debug.h"
#include "platform/gfx/device.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

using platform::gfx::Buffer;
using platform::gfx::IndexBuffer;
using platform::gfx::Result;
using platform::gfx::VertexBuffer;

namespace {

// Marks a buffer index not yet assigned. It is larger than any list of buffers, so the range check
// in GetSectionDrawData rejects it without a special case.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// A grown vertex buffer holds fewer than 0xFFFF vertices, a grown index buffer fewer than 0x5555
// triangles: first vertices and first triangles are 16-bit, and so are the indices.
constexpr std::uint32_t kVertexLimit = 0xFFFF;
constexpr std::uint32_t kTriangleLimit = 0x5555;
// Triangles and vertices one fill group may hold.
constexpr std::uint32_t kGroupTriangles = 21845;
// One below kVertexLimit, so a full group still satisfies the limit of a single buffer: its
// highest index is 65533.
constexpr std::uint32_t kGroupVertices = 65534;
constexpr std::uint32_t kIndexBytes = 6; // per triangle

void ReleaseBuffer(Buffer* buffer) {
    if (buffer)
        buffer->Release();
}

// A transient record of the build: runs of one buffer kind that share one allocation.
struct BufferFillGroup {
    // The buffer kind, an index into the pool's entries. The two totals below it are the size of
    // the single allocation made for the group.
    std::uint32_t type = 0;
    std::uint32_t triangles = 0;
    std::uint32_t vertices = 0;
    // The five lists run in parallel: entry m of each together describes one run. A mesh with
    // several runs or frames appears several times, possibly in different groups.
    std::vector<CRenderInstance*> instances;
    std::vector<std::uint32_t> batches;
    std::vector<std::uint32_t> frames;
    std::vector<std::uint32_t> firstSections;
    std::vector<std::uint32_t> endSections;
};

// Consecutive sections of one mesh frame drawn with the same shader. The sections are the
// half-open range first to end, and batch indexes the mesh's own batch list.
struct Run {
    std::uint32_t type, batch, frame, first, end, triangles, vertices;
};

// What the device data needs beyond the tables' own agreement: a section of device vertices must
// fit in one grown vertex buffer, and the skin's weight table must stay inside its records.
bool CheckMeshExtras(const CRenderMesh* mesh, std::string* why) {
    // The reason pointer must not be null here or in IsMeshUsable, since a failure writes to it
    // unconditionally.
    const MeshSectionTable& t = mesh->sections;
    for (std::uint32_t s = 0; s < t.SectionCount(); ++s)
        if (t.VertexCount(s) > kGroupVertices) {
            *why = "section " + std::to_string(s) + " has more device vertices than a buffer holds";
            return false;
        }
    if (const SkinData* skin = mesh->skin.get()) {
        // Each start must be no smaller than the one before and no larger than the number of
        // weights. With starts 0, 3, 2 the check fails at i = 2 and reports position 1, the record
        // whose range would run backwards.
        for (std::size_t i = 1; i < skin->weightStart.size(); ++i)
            if (skin->weightStart[i] < skin->weightStart[i - 1] || skin->weightStart[i] > skin->weights.size()) {
                *why = "the skin's weight table is out of order at position " + std::to_string(i - 1);
                return false;
            }
    }
    return true;
}

// Checks every animation frame; the mesh is left at frame 0.
bool IsMeshUsable(CRenderMesh* mesh, std::string* why) {
    if (mesh->frameCount == 0) {
        *why = "the mesh has no animation frame";
        return false;
    }
    // The first bad frame ends the loop, and its number is put in front of the reason that
    // IsConsistent gave.
    bool ok = true;
    for (std::uint32_t f = 0; f < mesh->frameCount && ok; ++f) {
        mesh->SetFrame(f);
        ok = mesh->IsConsistent(why);
        if (!ok)
            *why = "frame " + std::to_string(f) + ": " + *why;
    }
    // Runs only after the frames passed, because it indexes the section tables.
    if (ok)
        ok = CheckMeshExtras(mesh, why);
    if (mesh->frameCount > 1)
        mesh->SetFrame(0);
    return ok;
}

// The shader for one section, chosen by that section's texture. Runs are split by comparing the
// returned pointers, and a null result makes the whole mesh undrawable.
CShaderInterface* SectionShader(CD3DRasterizer* r, CRenderMesh* mesh, CRenderInstance* instance, std::uint32_t s) {
    return r->BindMeshToShader(mesh, instance,
                               mesh->GetTexture(static_cast<std::uint32_t>(mesh->SectionTextureIndex(s))));
}

// Strips a mesh's device data back to "no ranges": it is then not drawn through buffers.
void StripRanges(CMeshBufferData* data) {
    data->frames.clear();
    data->batches.clear();
}

} // namespace

// Takes the mesh off the pool's list so that no dangling pointer stays there. A null mesh means
// the pool is itself releasing the data and has already emptied its list. The space the mesh
// occupied in the shared buffers is not given back until ReleaseDeviceBuffers.
CMeshBufferData::~CMeshBufferData() {
    if (!mesh)
        return;
    if (CD3DRasterizer* r = GetD3DRasterizer())
        if (CMeshBufferPool* pool = r->BufferPool())
            pool->ForgetMesh(mesh);
}

CMeshBufferPool::CMeshBufferPool() = default;

CMeshBufferPool::~CMeshBufferPool() {
    Clear();
}

// The order is a contract: a kind's position is the number that GetBufferType of a shader must
// return, from 0 for CTLBuffer to 9 for CDynamicBuffer32Soft. Inserting or moving a line renumbers
// the kinds after it, and calling this without an earlier Clear would append a second set.
void CMeshBufferPool::CreateBufferKinds() {
    AddBufferKind(new CTLBuffer);
    AddBufferKind(new CLineBuffer);
    AddBufferKind(new CBasicSourceBuffer);
    AddBufferKind(new CBasicSourceBufferSoftware);
    AddBufferKind(new CSourceVCBuffer);
    AddBufferKind(new CSourceVCBufferSoftware);
    AddBufferKind(new CSourceVCBufferT2);
    AddBufferKind(new CSourceVCBufferT2Software);
    AddBufferKind(new CDynamicBuffer32);
    AddBufferKind(new CDynamicBuffer32Soft);
}

// The pool takes ownership of the kind and deletes it when the entry goes away.
void CMeshBufferPool::AddBufferKind(CBufferInterface* kind) {
    entries.push_back(BufferKindEntry{});
    entries.back().kind.reset(kind);
}

// Gives null for a number beyond the registered kinds.
CBufferInterface* CMeshBufferPool::GetBufferInterface(std::uint32_t type) const {
    return type < entries.size() ? entries[type].kind.get() : nullptr;
}

// Succeeds only when the lock also delivered a pointer, so callers can write through it without
// another test.
bool CMeshBufferPool::LockBuffer(Buffer* buffer, std::uint32_t offset, std::uint32_t size, void** data) {
    *data = nullptr;
    return buffer && buffer->Lock(offset, size, data, 0) == Result::Ok && *data;
}

// Makes one buffer for the kind, in its vertex format or with 16-bit indices. On success the
// caller owns the reference in out; on failure out is null.
bool CMeshBufferPool::CreateBuffer(const BufferKindEntry& entry, bool vertex, std::uint32_t bytes, Buffer** out) {
    *out = nullptr;
    platform::gfx::Device* device = GetD3DDevice();
    const std::uint32_t use = entry.kind->IsSoftware() ? platform::gfx::usage::SoftwareProcessing : 0;
    // Starting from a failure code sends the case without a device down the same error path as a
    // refused creation.
    Result result = Result::InvalidCall;
    if (device) {
        if (vertex) {
            VertexBuffer* vb = nullptr;
            result = device->CreateVertexBuffer(bytes, use, entry.kind->GetVertexFormat(), platform::gfx::Pool::Default,
                                                &vb);
            *out = vb;
        } else {
            IndexBuffer* ib = nullptr;
            result = device->CreateIndexBuffer(bytes, use, platform::gfx::Format::Index16, platform::gfx::Pool::Default,
                                               &ib);
            *out = ib;
        }
    }
    if (result == Result::Ok && *out)
        return true;
    // The program goes on without these buffers: the meshes that needed them are not drawn
    // through buffers, and nothing of the game's state is lost.
    DebugOutputString(D3DErrorText(result));
    // The message box appears once, however many groups fail after it; ReleaseDeviceBuffers arms
    // it again.
    if (!m_shortageShown) {
        m_shortageShown = true;
        platform::ShowMessageBox("Not Enough Video Memory for Buffers!", "Fatal Error!");
    }
    ReleaseBuffer(*out);
    *out = nullptr;
    return false;
}

// Replaces a buffer by a larger one under the same index, carrying over the first usedBytes bytes.
// The old buffer stays in place until the copy has succeeded, so a failure leaves the meshes
// already stored in it intact. The caller updates the fill count.
bool CMeshBufferPool::GrowBuffer(BufferKindEntry& entry, bool vertex, std::uint32_t index, std::uint32_t usedBytes,
                                 std::uint32_t bytes) {
    Buffer* old = vertex ? static_cast<Buffer*>(entry.vertexBuffers[index]) : entry.indexBuffers[index];
    Buffer* grown = nullptr;
    if (!CreateBuffer(entry, vertex, bytes, &grown))
        return false;
    if (usedBytes) {
        void* from = nullptr;
        void* to = nullptr;
        // Both locks are tried before either result is judged, and each buffer is unlocked only if
        // its own lock succeeded.
        const bool lockedOld = LockBuffer(old, 0, usedBytes, &from);
        const bool lockedNew = LockBuffer(grown, 0, usedBytes, &to);
        if (lockedOld && lockedNew)
            std::memcpy(to, from, usedBytes);
        if (lockedOld)
            old->Unlock();
        if (lockedNew)
            grown->Unlock();
        if (!lockedOld || !lockedNew) {
            // The old contents could not be carried over: the old buffer stays as it was.
            DebugPrintf("Mesh buffers: could not lock a %s buffer to grow it\n", vertex ? "vertex" : "index");
            ReleaseBuffer(grown);
            return false;
        }
    }
    // Growing can happen in a frame: the rasterizer must not keep the old buffer as bound.
    if (CD3DRasterizer* r = GetD3DRasterizer())
        r->ForgetBuffer(old);
    ReleaseBuffer(old);
    if (vertex)
        entry.vertexBuffers[index] = static_cast<VertexBuffer*>(grown);
    else
        entry.indexBuffers[index] = static_cast<IndexBuffer*>(grown);
    return true;
}

// Reserves room for the given vertices and triangles in the buffers of one kind and reports where
// it starts. The two sides are placed independently, so the vertex and index buffer numbers need
// not match. A side with a count of zero keeps index kNone and start 0, and still counts as
// success.
bool CMeshBufferPool::CreateMeshDeviceBuffers(std::uint32_t type, std::uint32_t triangles, std::uint32_t vertices,
                                              std::uint32_t* vertexBuffer, std::uint32_t* indexBuffer,
                                              std::uint32_t* firstVertex, std::uint32_t* firstTriangle) {
    *vertexBuffer = *indexBuffer = kNone;
    *firstVertex = *firstTriangle = 0;
    if (type >= entries.size() || !entries[type].kind) {
        DebugPrintf("Mesh buffers: there is no buffer kind %u\n", static_cast<unsigned>(type));
        return false;
    }
    BufferKindEntry& entry = entries[type];
    const std::uint64_t stride = entry.kind->GetVertexSize();
    // Describes the vertex and index sides alike so that one loop serves both. The used member is
    // a reference, so changes to it land in the entry's own fill counts.
    const struct {
        bool vertex;
        std::uint32_t count, limit;
        std::uint64_t unit;
        std::vector<std::uint32_t>& used;
        std::uint32_t *index, *first;
    } sides[2] = {{true, vertices, kVertexLimit, stride, entry.verticesUsed, vertexBuffer, firstVertex},
                  {false, triangles, kTriangleLimit, kIndexBytes, entry.trianglesUsed, indexBuffer, firstTriangle}};
    for (const auto& side : sides) {
        if (side.count == 0)
            continue;
        bool placed = false;
        for (std::uint32_t i = 0; i < side.used.size() && !placed; ++i) {
            const std::uint32_t u = side.used[i];
            // The sum must stay below the limit. A vertex buffer with 60000 used takes 5534 more,
            // which makes 65534, but not 5535. A full group of 21845 triangles therefore never
            // joins an existing index buffer.
            if (static_cast<std::uint64_t>(u) + side.count >= side.limit)
                continue;
            // Buffers are exactly as large as their contents, so each addition means a new
            // allocation. With 1000 vertices used, 500 to add and a stride of 32, it copies 32000
            // bytes into a buffer of 48000.
            if (!GrowBuffer(entry, side.vertex, i, static_cast<std::uint32_t>(u * side.unit),
                            static_cast<std::uint32_t>((u + side.count) * side.unit)))
                return false;
            *side.index = i;
            *side.first = u;
            // Raised only after the growth succeeded, so the count never exceeds what the buffer
            // holds.
            side.used[i] = u + side.count;
            placed = true;
        }
        if (placed)
            continue;
        // Computed in 64 bits so that an oversized request is noticed below instead of wrapping to
        // a small size. The count itself is not held against the limit here; BuildMeshBufferData
        // caps its groups beforehand.
        const std::uint64_t bytes = side.count * side.unit;
        Buffer* made = nullptr;
        if (bytes > 0xFFFFFFFFu) {
            DebugPrintf("Mesh buffers: %llu bytes are more than one buffer holds\n",
                        static_cast<unsigned long long>(bytes));
            return false;
        }
        if (!CreateBuffer(entry, side.vertex, static_cast<std::uint32_t>(bytes), &made))
            return false;
        *side.index = static_cast<std::uint32_t>(side.used.size());
        // The buffer and its fill count are appended to separate lists that must stay the same
        // length, because one index addresses both.
        if (side.vertex)
            entry.vertexBuffers.push_back(static_cast<VertexBuffer*>(made));
        else
            entry.indexBuffers.push_back(static_cast<IndexBuffer*>(made));
        side.used.push_back(side.count);
    }
    return true;
}

// Works in two passes. The first sorts the runs of all new meshes into groups, so that each
// group's total size is known; the second allocates once per group and writes the data. Failures
// are not returned: the affected meshes keep device data without ranges, for which
// GetSectionDrawData answers false.
void CMeshBufferPool::BuildMeshBufferData(std::vector<CRenderInstance*> instances) {
    CD3DRasterizer* r = GetD3DRasterizer();
    std::vector<BufferFillGroup> groups;
    std::vector<Run> runs;
    std::vector<CRenderInstance*> stack;
    std::unordered_set<CRenderInstance*> seen;
    for (CRenderInstance* given : instances) {
        if (!given)
            continue;
        stack.assign(1, given->GetLodOwnerRoot());
        // Cleared for each given instance, so a tree may be walked again through another of its
        // members. Its meshes then already have device data and are passed over.
        seen.clear();
        while (!stack.empty()) {
            CRenderInstance* instance = stack.back();
            stack.pop_back();
            // A child list that leads back to an ancestor is walked once.
            if (!instance || !seen.insert(instance).second)
                continue;
            for (CRenderInstance* child : instance->children)
                if (child)
                    stack.push_back(child);
            instance->deviceData.reset();
            CRenderMesh* mesh = instance->mesh;
            // Instances can share a mesh. The first one reached builds the data, and its shader
            // choices hold for the others.
            if (!mesh || mesh->deviceData)
                continue;

            auto data = std::make_unique<CMeshBufferData>(mesh);
            std::string why;
            CShaderInterface* shader = nullptr;
            if (!IsMeshUsable(mesh, &why))
                DebugPrintf("Mesh buffers: %s is not drawn: %s\n", mesh->name.c_str(), why.c_str());
            else if (r)
                shader = r->BindMeshToShader(mesh, instance, nullptr);

            runs.clear();
            const std::uint32_t sectionCount = shader ? mesh->sections.SectionCount() : 0;
            // The shader bound for the whole mesh only decides whether to go on; the batches below
            // use the shaders of the single sections.
            bool ok = shader != nullptr;
            if (ok)
                data->frames.assign(mesh->frameCount, std::vector<SectionDrawRange>(sectionCount));
            // Each animation frame gets its own runs, because its vertices are written to the
            // buffers separately.
            for (std::uint32_t f = 0; ok && f < mesh->frameCount; ++f) {
                std::uint32_t e = 0;
                // Only neighbouring sections are merged: sections with shaders A, A, B, A give
                // three runs, 0 to 2, 2 to 3 and 3 to 4.
                while (ok && e < sectionCount) {
                    CShaderInterface* runShader = SectionShader(r, mesh, instance, e);
                    const std::int32_t type = runShader ? runShader->GetBufferType() : -1;
                    // A section stores its batch number in 16 bits, so 65536 batches, numbered 0
                    // to 0xFFFF, are the most a mesh can have.
                    if (type < 0 || static_cast<std::uint32_t>(type) >= entries.size() ||
                        data->batches.size() > 0xFFFF) {
                        DebugPrintf("Mesh buffers: %s is not drawn: no buffer kind for its shader\n",
                                    mesh->name.c_str());
                        ok = false;
                        break;
                    }
                    Run run{static_cast<std::uint32_t>(type),
                            static_cast<std::uint32_t>(data->batches.size()),
                            f,
                            e,
                            e,
                            0,
                            0};
                    // The buffer indices stay unset until the second pass has placed the group.
                    data->batches.push_back(MeshBufferBatch{runShader, kNone, kNone});
                    // A run also ends where one more section would not fit in one fill group.
                    while (run.end < sectionCount &&
                           run.triangles + mesh->sections.FaceCount(run.end) <= kGroupTriangles &&
                           run.vertices + mesh->sections.VertexCount(run.end) <= kGroupVertices &&
                           (run.end == e || SectionShader(r, mesh, instance, run.end) == runShader)) {
                        data->frames[f][run.end].batch = static_cast<std::uint16_t>(run.batch);
                        run.triangles += mesh->sections.FaceCount(run.end);
                        run.vertices += mesh->sections.VertexCount(run.end);
                        ++run.end;
                    }
                    runs.push_back(run);
                    e = run.end;
                }
            }
            // A partly cut mesh loses everything, but its data is still attached below, which
            // keeps later builds from trying the mesh again.
            if (!ok)
                StripRanges(data.get());
            for (const Run& run : runs) {
                if (!ok)
                    break;
                // First fit among groups of the same kind. If vertices leave room, runs of 10000,
                // 12000 and 11000 triangles give two groups: the second run would make 22000 and
                // opens its own, the third joins the first for 21000.
                auto group = std::find_if(groups.begin(), groups.end(), [&](const BufferFillGroup& g) {
                    return g.type == run.type && g.triangles + run.triangles <= kGroupTriangles &&
                           g.vertices + run.vertices <= kGroupVertices;
                });
                if (group == groups.end()) {
                    groups.emplace_back();
                    group = groups.end() - 1;
                    group->type = run.type;
                }
                group->triangles += run.triangles;
                group->vertices += run.vertices;
                group->instances.push_back(instance);
                group->batches.push_back(run.batch);
                group->frames.push_back(run.frame);
                group->firstSections.push_back(run.first);
                group->endSections.push_back(run.end);
            }
            // Attached before the second pass, which finds the data through the mesh. The list
            // entry lets ReleaseDeviceBuffers reach it later.
            mesh->deviceData = std::move(data);
            meshes.push_back(mesh);
        }
    }

    // Meshes that lost their ranges to a failed group are skipped by the later groups too.
    std::unordered_set<CMeshBufferData*> stripped;
    for (BufferFillGroup& group : groups) {
        CBufferInterface* kind = GetBufferInterface(group.type);
        const std::uint32_t stride = kind->GetVertexSize();
        std::uint32_t vbIndex = kNone, ibIndex = kNone, v = 0, t = 0;
        void* vertexBytes = nullptr;
        void* indexBytes = nullptr;
        // On return v and t are the first free vertex and triangle of the group's stretch; from
        // then on they serve as write cursors.
        bool ok = CreateMeshDeviceBuffers(group.type, group.triangles, group.vertices, &vbIndex, &ibIndex, &v, &t);
        // The pointers are fetched after the placement, since growing may just have replaced the
        // buffer at that index.
        Buffer* vb = ok && vbIndex != kNone ? entries[group.type].vertexBuffers[vbIndex] : nullptr;
        Buffer* ib = ok && ibIndex != kNone ? entries[group.type].indexBuffers[ibIndex] : nullptr;
        bool lockedV = false, lockedI = false;
        if (ok && vb) {
            // Locks only the stretch reserved for this group, past the data of earlier groups.
            lockedV = LockBuffer(vb, v * stride, group.vertices * stride, &vertexBytes);
            ok = lockedV;
        }
        if (ok && ib) {
            lockedI = LockBuffer(ib, t * kIndexBytes, group.triangles * kIndexBytes, &indexBytes);
            ok = lockedI;
        }
        if (!ok) {
            // Only the vertex lock can be held here, because locking the index buffer is the last
            // step that can fail.
            if (lockedV)
                vb->Unlock();
            DebugPrintf("Mesh buffers: no room or no lock for %u vertices and %u triangles of buffer kind %u; "
                        "their meshes are not drawn through buffers\n",
                        static_cast<unsigned>(group.vertices), static_cast<unsigned>(group.triangles),
                        static_cast<unsigned>(group.type));
            // A mesh may also have runs in groups that were already filled. Clearing all its
            // ranges keeps it from being drawn in part.
            for (CRenderInstance* instance : group.instances) {
                auto* data = static_cast<CMeshBufferData*>(instance->mesh->deviceData.get());
                StripRanges(data);
                stripped.insert(data);
            }
            continue;
        }
        auto* out = static_cast<std::uint8_t*>(vertexBytes);
        auto* indices = static_cast<std::uint8_t*>(indexBytes);
        for (std::size_t m = 0; m < group.instances.size(); ++m) {
            CRenderInstance* instance = group.instances[m];
            CRenderMesh* mesh = instance->mesh;
            auto* data = static_cast<CMeshBufferData*>(mesh->deviceData.get());
            // Skipping moves neither the write pointers nor v and t, so the next run is packed
            // directly behind the last one written.
            if (stripped.count(data))
                continue;
            // The vertices are written from the mesh's current frame, so the run's frame has to be
            // selected first.
            mesh->SetFrame(group.frames[m]);
            MeshBufferBatch& batch = data->batches[group.batches[m]];
            batch.vertexBuffer = vbIndex;
            batch.indexBuffer = ibIndex;
            const MeshSectionTable& table = mesh->sections;
            for (std::uint32_t s = group.firstSections[m]; s < group.endSections[m]; ++s) {
                SectionDrawRange& range = data->frames[group.frames[m]][s];
                range.firstTriangle = static_cast<std::uint16_t>(t);
                range.firstVertex = static_cast<std::uint16_t>(v);
                for (std::uint32_t dv = table.vertexStart[s]; dv < table.vertexStart[s + 1]; ++dv) {
                    // Corners are numbered through all faces, three to a face: corner 7 is corner
                    // 1 of face 2.
                    const std::uint32_t corner = table.sourceCorner[dv];
                    kind->WriteFaceVertex(instance, corner / 3, corner % 3, out);
                    out += stride;
                }
                const std::uint16_t* first = table.faceVertices.data() + std::size_t(table.faceStart[s]) * 3;
                const std::uint16_t* end = table.faceVertices.data() + std::size_t(table.faceStart[s + 1]) * 3;
                // Rebased on the section's first device vertex, where its vertices were written:
                // the smallest index used would shift every index when the section's first
                // vertices are used by no face.
                for (const std::uint16_t* i = first; i < end; ++i) {
                    // The result counts from the start of the vertex buffer, not of the section.
                    // For a section starting at device vertex 100 and written at v = 500, index
                    // 103 becomes 503, stored low byte first as F7 01.
                    const std::uint32_t index = *i - table.vertexStart[s] + v;
                    indices[0] = static_cast<std::uint8_t>(index);
                    indices[1] = static_cast<std::uint8_t>(index >> 8);
                    indices += 2;
                }
                // Advanced only after the section is done, since the index calculation above needs
                // v at the section's first vertex.
                t += table.FaceCount(s);
                v += table.VertexCount(s);
            }
        }
        if (lockedV)
            vb->Unlock();
        if (lockedI)
            ib->Unlock();
    }
}

// Follows section to range, range to batch, and batch to the buffers of its shader's kind,
// checking every index on the way. The output is written only when all of them hold; on false it
// is untouched. The frame is the caller's argument, not the one the mesh is currently set to.
bool CMeshBufferPool::GetSectionDrawData(CRenderInstance* instance, std::uint32_t section, std::uint32_t frame,
                                         SectionDrawData* out) const {
    if (!instance || !instance->mesh || !out)
        return false;
    const auto* data = dynamic_cast<const CMeshBufferData*>(instance->mesh->deviceData.get());
    if (!data || frame >= data->frames.size() || section >= data->frames[frame].size())
        return false;
    const SectionDrawRange& range = data->frames[frame][section];
    if (range.batch >= data->batches.size())
        return false;
    const MeshBufferBatch& batch = data->batches[range.batch];
    const std::int32_t type = batch.shader ? batch.shader->GetBufferType() : -1;
    if (type < 0 || static_cast<std::size_t>(type) >= entries.size())
        return false;
    const BufferKindEntry& entry = entries[static_cast<std::size_t>(type)];
    // Also rejects a batch whose indices are still kNone, including one from a group without
    // vertices or without triangles.
    if (batch.vertexBuffer >= entry.vertexBuffers.size() || batch.indexBuffer >= entry.indexBuffers.size())
        return false;
    out->vertexBuffer = entry.vertexBuffers[batch.vertexBuffer];
    out->firstVertex = range.firstVertex;
    out->indexBuffer = entry.indexBuffers[batch.indexBuffer];
    out->firstTriangle = range.firstTriangle;
    out->shader = batch.shader;
    return true;
}

// Drops all device data and buffers but keeps the buffer kinds, so a new build can follow.
// Direct3D requires resources of the default pool to be released before a device reset.
void CMeshBufferPool::ReleaseDeviceBuffers() {
    std::list<CRenderMesh*> listed;
    // The list is emptied first, so nothing that happens while the data is destroyed can change
    // the list being walked.
    listed.swap(meshes);
    for (CRenderMesh* mesh : listed) {
        // Tells the destructor of the data that the pool is already letting go of the mesh, so it
        // does not call back into ForgetMesh.
        if (auto* data = dynamic_cast<CMeshBufferData*>(mesh->deviceData.get()))
            data->mesh = nullptr;
        mesh->deviceData.reset();
    }
    for (BufferKindEntry& entry : entries) {
        for (VertexBuffer* vb : entry.vertexBuffers)
            ReleaseBuffer(vb);
        for (IndexBuffer* ib : entry.indexBuffers)
            ReleaseBuffer(ib);
        entry.vertexBuffers.clear();
        entry.verticesUsed.clear();
        entry.indexBuffers.clear();
        entry.trianglesUsed.clear();
    }
    m_shortageShown = false;
}

// Unlike ReleaseDeviceBuffers this removes the kinds as well; they must be registered again before
// another build. The buffers go first, since their pointers are kept in the entries.
void CMeshBufferPool::Clear() {
    ReleaseDeviceBuffers();
    entries.clear();
}

// Removing a mesh that is not listed does nothing.
void CMeshBufferPool::ForgetMesh(CRenderMesh* mesh) {
    meshes.remove(mesh);
}
