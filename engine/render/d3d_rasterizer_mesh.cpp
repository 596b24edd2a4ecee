// Meshes on the device: instances queued for buffer building and built in one batch per frame,
// whole instances drawn section by section with their translucent faces sorted back to front,
// and single sections and faces for the scene renderer's own depth-sorted queue.

#include "engine/core/debug.h"
#include "engine/core/stopwatch.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "engine/render/shader_interface.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

using namespace platform::gfx;

namespace {

// The depth of a face is its corners' mean distance along the view direction, with the mean
// taken by these constants rather than by an exact third.
constexpr float kInstanceThird = 0.3333f;
// Depths made with different constants don't compare well: corner distances summing to 3000 give
// 999.9 with the first constant and 999.99 with this one. The asserts pin the exact bits, so an
// edit to either literal fails to compile.
constexpr float kSectionThird = 0.33333f;
static_assert(std::bit_cast<std::uint32_t>(kInstanceThird) == 0x3EAAA64Cu);
static_assert(std::bit_cast<std::uint32_t>(kSectionThird) == 0x3EAAAA3Bu);

// Marks an instance that waits in the rasterizer's build queue; dying takes it out of the queue.
class CPlaceholderDeviceData : public CInstanceDeviceData {
public:
    explicit CPlaceholderDeviceData(CRenderInstance* queued) : instance(queued) {}
    ~CPlaceholderDeviceData() override {
        // The rasterizer may already be gone when an instance dies, hence the null test. The
        // instance pointer serves as a search key here and is compared, not followed.
        if (CD3DRasterizer* rasterizer = GetD3DRasterizer())
            rasterizer->ForgetPendingInstance(instance);
    }
    CRenderInstance* instance;
};

// The whole three-bit field has to equal 3, so 0x3FF counts and 0x7FF does not. A null texture is
// not translucent.
bool IsTranslucentMode(const CTexture* texture) {
    return texture && (texture->renderWord & 0x700) == 0x300;
}

// A negative index means the section has no texture. The callers then treat it as opaque unless
// the instance's alpha is below 1.
CTexture* SectionTexture(CRenderInstance* instance, std::uint32_t section) {
    const std::int32_t index = instance->mesh->SectionTextureIndex(section);
    return index < 0 ? nullptr : instance->GetTexture(static_cast<std::uint32_t>(index));
}

// Sections whose face and vertex tables are both there; a short table never gets read past.
std::uint32_t UsableSectionCount(const MeshSectionTable& table) {
    // Section s spans entries s to s + 1, so n entries describe n - 1 sections: 4 entries give 3.
    const std::size_t n = std::min(table.faceStart.size(), table.vertexStart.size());
    return n == 0 ? 0 : static_cast<std::uint32_t>(n - 1);
}

// The end of a section's faces, held to the faces the mesh has: a damaged table never makes a
// loop run past them.
std::uint32_t FaceEnd(const CRenderMesh* mesh, std::uint32_t section) {
    // The result can lie below the section's start in a damaged table; the callers' f < end loops
    // then run zero times.
    return std::min<std::uint32_t>(mesh->sections.faceStart[section + 1],
                                   static_cast<std::uint32_t>(mesh->faces.size()));
}

bool FaceInTables(const CRenderMesh* mesh, std::uint32_t face) {
    // Face 5 uses entries 15 to 17 and so needs at least 18. The widening to size_t comes before
    // the multiplication.
    return 3 * std::size_t(face) + 2 < mesh->sections.faceVertices.size();
}

// The face's distance along the view direction d in object space, less the camera plane c.
float FaceDepth(const CRenderMesh* mesh, std::uint32_t face, const TVector& d, float c, float third) {
    // Corners reach their positions through cornerPositions. A corner outside either table adds
    // nothing to the sum, yet the sum is still scaled as if there were three. Distances 10, 20 and
    // 30 with c = 5 give 60 * 0.3333 - 5 = 14.998.
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::size_t corner = 3 * std::size_t(face) + k;
        if (corner >= mesh->cornerPositions.size())
            continue;
        const std::uint32_t p = mesh->cornerPositions[corner];
        if (p < mesh->positions.size())
            sum += d.Dot(mesh->positions[p]);
    }
    return sum * third - c;
}

bool HasSectionRanges(const CRenderMesh* mesh) {
    // Device data of another type, or none, fails the cast and counts as having no ranges. One
    // non-empty frame is enough for true.
    const auto* data = dynamic_cast<const CMeshBufferData*>(mesh->deviceData.get());
    if (!data)
        return false;
    return std::any_of(data->frames.begin(), data->frames.end(), [](const auto& frame) { return !frame.empty(); });
}

// Strict weak order for sorting: the farther face first exactly as CompareFaceDepth orders
// finite depths, NaN depths before every other.
bool DrawsBefore(const FaceDepthRecord& a, const FaceDepthRecord& b) {
    // With a bare > a NaN would tie with every depth while those depths differ among themselves,
    // which breaks the ordering std::sort requires and makes its behaviour undefined.
    const bool aNaN = std::isnan(a.depth), bNaN = std::isnan(b.depth);
    if (aNaN || bNaN)
        return aNaN && !bNaN;
    return a.depth > b.depth;
}

} // namespace

// Three-way form of the order: negative puts a first, positive puts b first, 0 is a tie.
std::int32_t CompareFaceDepth(const FaceDepthRecord* a, const FaceDepthRecord* b) {
    const bool aNaN = std::isnan(a->depth), bNaN = std::isnan(b->depth);
    if (aNaN || bNaN)
        return aNaN == bNaN ? 0 : (aNaN ? -1 : 1);
    // A float and an int32 share the same sign bit, so just the sign of this value has meaning.
    // For a = 5 and b = 3 the difference is -2.0f, or 0xC0000000, which is negative: a is farther
    // and goes first. Equal finite depths give +0.0f and thus 0.
    return std::bit_cast<std::int32_t>(b->depth - a->depth);
}

// Queues the instance for BuildBatchedMeshBuffers and gets its textures onto the device at once.
// Instances sharing a mesh that has no buffers yet are each queued.
void CD3DRasterizer::CreateMeshDeviceData(CRenderInstance* instance) {
    if (!instance || !instance->mesh)
        return;
    CRenderMesh* mesh = instance->mesh;
    // The placeholder stored on the instance is also what keeps a second call from queueing it
    // twice.
    if (!mesh->deviceData && !instance->deviceData) {
        pendingInstances.push_back(instance);
        instance->deviceData = std::make_unique<CPlaceholderDeviceData>(instance);
    }
    for (CTexture* texture : mesh->TextureOwner()->textures) {
        if (!texture)
            continue;
        // Loading is for textures with neither pixels nor a device copy; one already on the device
        // needs no pixels here.
        if (!texture->HasPixels() && !(texture->bitmap && texture->bitmap->deviceCopy))
            texture->Load(nullptr, true);
        if (!(texture->bitmap && texture->bitmap->deviceCopy))
            MakeTextureResident(texture);
    }
}

// With no pool, or a pool without buffer kinds, the queue is left as it is, so the instances keep
// waiting for a later call.
void CD3DRasterizer::BuildBatchedMeshBuffers() {
    if (pendingInstances.empty() || !bufferPool || bufferPool->KindCount() == 0)
        return;
    CStopwatch sw;
    StopwatchStart(&sw);
    DebugOutputString("CD3DRasterizer: Creating Buffers for batched Meshes!\n");
    // Counted before the build, because the queue shrinks while the pool works. For the same
    // reason the pool is handed a copy: ForgetPendingInstance erases from the member vector, which
    // would invalidate an iteration over it.
    const auto queued = static_cast<int>(pendingInstances.size());
    // The pool deletes the placeholders, which take their instances out of the queue itself.
    bufferPool->BuildMeshBufferData(std::vector<CRenderInstance*>(pendingInstances));
    DebugPrintf("CD3DRasterizer: Done Creating Buffers! %d Meshes in Time = %f sec\n", queued, StopwatchStop(&sw));
    pendingInstances.clear();
}

// Builds this one instance's buffers at once if its mesh has none. Returns false when the mesh
// ends up with section ranges and true when it has none, including when there is nothing to build
// or no pool to build with.
bool CD3DRasterizer::PrepareMeshBuffers(CRenderInstance* instance) {
    if (!instance || !instance->mesh)
        return true;
    CRenderMesh* mesh = instance->mesh;
    if (mesh->deviceData)
        return !HasSectionRanges(mesh);
    if (!bufferPool || bufferPool->KindCount() == 0)
        return true;
    bufferPool->BuildMeshBufferData({instance});
    return !HasSectionRanges(mesh);
}

bool CD3DRasterizer::BindMeshShader(CRenderMesh* mesh) {
    return BindMeshToShader(mesh, nullptr, nullptr) == nullptr;
}

// Bit 1 of passes draws the opaque sections, bit 2 the translucent ones. The result tells whether
// a translucent section was met in the current pass, even with bit 2 clear, so a call with passes
// = 1 reveals whether a call with 2 has anything to draw.
bool CD3DRasterizer::DrawMeshInstance(CRenderInstance* instance, std::uint32_t passes) {
    if (!inScene || !instance || !instance->mesh)
        return false;
    Device* device = LiveDevice();
    if (!device)
        return false;
    const std::uint32_t sectionObjects = instance->SectionObjectCount();
    const std::uint32_t layerObjects = instance->LayerObjectCount();
    // An instance with section or layer objects is drawn if at least one of them belongs to the
    // current pass; one with neither kind skips this test.
    if (sectionObjects != 0 || layerObjects != 0) {
        bool seen = false;
        for (std::uint32_t i = 0; i < sectionObjects && !seen; ++i)
            seen = instance->SectionObjectPass(i) == currentPass;
        for (std::uint32_t i = 0; i < layerObjects && !seen; ++i)
            seen = instance->LayerObjectPass(i) == currentPass;
        if (!seen)
            return false;
    }

    // The list is a member reused between draws, so records of an earlier instance have to go
    // before new ones are added.
    faceList.clear();
    bool translucentFound = false;
    // Must come before the loop: it sets the camera direction and plane that FaceDepth reads
    // below.
    SetObjectFrame(instance);
    ForgetObjectUnlessCurrent(instance);
    CRenderMesh* mesh = instance->mesh;
    const MeshSectionTable& table = mesh->sections;
    const std::uint32_t count = UsableSectionCount(table);
    for (std::uint32_t s = 0; s < count; ++s) {
        // Sections beyond the section objects are not filtered: with 2 objects and 5 sections,
        // sections 2 to 4 are drawn in whichever pass let the instance through.
        if (s < sectionObjects && instance->SectionObjectPass(s) != currentPass)
            continue;
        CTexture* texture = SectionTexture(instance, s);
        if (IsTranslucentMode(texture) || instance->GetAlpha() < 1.0f) {
            translucentFound = true;
            if (!(passes & 2))
                continue;
            // Faces of all translucent sections go into one list, so that the sort can interleave
            // sections that overlap in depth.
            for (std::uint32_t f = table.faceStart[s], end = FaceEnd(mesh, s); f < end; ++f)
                faceList.push_back(
                    {texture, s, f, FaceDepth(mesh, f, cameraDirInObject, cameraPlaneInObject, kInstanceThird)});
            continue;
        }
        if (!(passes & 1))
            continue;
        SectionDrawData d;
        if (!bufferPool || !bufferPool->GetSectionDrawData(instance, s, instance->currentFrame, &d) || !d.shader)
            continue;
        const std::uint32_t faces = table.faceStart[s + 1] - table.faceStart[s];
        if (faces == 0)
            continue;
        ApplyShader(d.shader, d.vertexBuffer, d.indexBuffer, instance, texture, static_cast<std::int32_t>(s));
        device->DrawIndexedPrimitive(PrimitiveType::TriangleList, d.firstVertex,
                                     table.vertexStart[s + 1] - table.vertexStart[s], d.firstTriangle * 3, faces);
    }
    // Runs after the loop, so the faces blend over the opaque sections drawn above.
    if (!faceList.empty())
        DrawSortedFaces(instance);
    return translucentFound;
}

// Sorts faceList, cuts it into runs of one section, writes all their indices under a single lock
// and then issues one draw per run. The vertices stay in the sections' own buffers; just the
// indices are rewritten.
void CD3DRasterizer::DrawSortedFaces(CRenderInstance* instance) {
    Device* device = LiveDevice();
    if (!device || !instance || !instance->mesh || faceList.empty())
        return;
    CRenderMesh* mesh = instance->mesh;
    std::sort(faceList.begin(), faceList.end(), DrawsBefore);
    if (!mesh->deviceData && bufferPool)
        bufferPool->BuildMeshBufferData({instance});
    // The runs of consecutive faces of one section, each with its section's draw data; faces of
    // a section the pool cannot draw are left out.
    struct Run {
        std::uint32_t section;
        CTexture* texture;
        SectionDrawData data;
        std::size_t begin, end;  // in faceList
        std::uint32_t low, high; // smallest and largest index written
        std::uint32_t first;     // the run's first face among those written
        std::uint32_t faces;
    };
    std::vector<Run> runs;
    const MeshSectionTable& table = mesh->sections;
    const std::uint32_t sectionCount = UsableSectionCount(table);
    std::uint32_t drawable = 0;
    for (std::size_t i = 0; i < faceList.size();) {
        const FaceDepthRecord& rec = faceList[i];
        std::size_t end = i + 1;
        // Only neighbours are joined, which keeps the depth order: sections A A B A make three
        // runs, not two.
        while (end < faceList.size() && faceList[end].section == rec.section)
            ++end;
        // low starts at the maximum and high at 0, so the first index written sets both.
        Run run{rec.section, rec.texture, {}, i, end, 0xFFFFFFFFu, 0, drawable, 0};
        if (rec.section < sectionCount && bufferPool &&
            bufferPool->GetSectionDrawData(instance, rec.section, instance->currentFrame, &run.data) &&
            run.data.shader) {
            // The same test as in the writing loop below. The two must agree, since this count
            // sizes the lock and places each later run.
            for (std::size_t k = i; k < end; ++k)
                run.faces += FaceInTables(mesh, faceList[k].face) ? 1 : 0;
            drawable += run.faces;
            if (run.faces)
                runs.push_back(run);
        }
        i = end;
    }
    if (drawable == 0)
        return;

    std::uint32_t lockedStart = 0;
    std::uint16_t* out = LockModelIndices(3 * drawable, &lockedStart);
    // A refused lock draws no sorted faces this time rather than writing through null.
    if (!out)
        return;
    for (Run& run : runs) {
        // Moves mesh indices to where the pool put the section. With firstVertex 100 and
        // vertexStart 40 the shift is 60, and index 45 becomes 105. If firstVertex is the smaller
        // one, the unsigned difference wraps and the addition below wraps back.
        const std::uint32_t shift = run.data.firstVertex - table.vertexStart[run.section];
        for (std::size_t i = run.begin; i < run.end; ++i) {
            const std::uint32_t face = faceList[i].face;
            if (!FaceInTables(mesh, face))
                continue;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t index = table.faceVertices[3 * std::size_t(face) + k] + shift;
                *out++ = static_cast<std::uint16_t>(index);
                run.low = std::min(run.low, index);
                run.high = std::max(run.high, index);
            }
        }
    }
    // Direct3D needs the index buffer unlocked before drawing from it, which is why writing and
    // drawing are separate loops.
    UnlockModelIndices();

    auto* indices = static_cast<IndexBuffer*>(modelIndices.buffer);
    for (const Run& run : runs) {
        ApplyShader(run.data.shader, run.data.vertexBuffer, indices, instance, run.texture,
                    static_cast<std::int32_t>(run.section));
        // The vertex range covers just what the run uses: low 105 and high 130 give 26 vertices.
        // With lockedStart 300 and first 4, its indices begin at 312.
        device->DrawIndexedPrimitive(PrimitiveType::TriangleList, run.low, run.high - run.low + 1,
                                     lockedStart + 3 * run.first, run.faces);
    }
}

// An opaque section is drawn at once; a translucent one is queued face by face for the caller to
// sort. Without a queue even a translucent section is drawn whole, in its stored face order.
void CD3DRasterizer::DrawMeshInstances(CRenderSection* section, DrawQueue* queue) {
    if (!inScene || !section || !section->instance || !section->instance->mesh)
        return;
    CRenderInstance* instance = section->instance;
    CRenderMesh* mesh = instance->mesh;
    const std::uint32_t s = section->sectionIndex;
    const MeshSectionTable& table = mesh->sections;
    if (s >= UsableSectionCount(table))
        return;
    CTexture* texture = SectionTexture(instance, s);
    if ((!IsTranslucentMode(texture) && instance->GetAlpha() >= 1.0f) || !queue) {
        Device* device = LiveDevice();
        SectionDrawData d;
        if (!device || !bufferPool || !bufferPool->GetSectionDrawData(instance, s, instance->currentFrame, &d) ||
            !d.shader || table.FaceCount(s) == 0)
            return;
        ApplyShader(d.shader, d.vertexBuffer, d.indexBuffer, instance, texture, static_cast<std::int32_t>(s));
        device->DrawIndexedPrimitive(PrimitiveType::TriangleList, d.firstVertex, table.VertexCount(s),
                                     d.firstTriangle * 3, table.FaceCount(s));
        return;
    }
    // ApplyShader calls SetObjectFrame itself when a draw changes the object, so for the current
    // object the camera values are used as they stand.
    if (instance != currentObject) {
        SetObjectFrame(instance);
        ForgetObjectUnlessCurrent(instance);
    }
    for (std::uint32_t f = table.faceStart[s], end = FaceEnd(mesh, s); f < end; ++f) {
        DrawQueueRecord record;
        record.kind = 5;
        record.depth = FaceDepth(mesh, f, cameraDirInObject, cameraPlaneInObject, kSectionThird);
        // Section and face are the arguments DrawMeshRange takes to draw this record later.
        record.section = section;
        record.face = f;
        queue->push_back(record);
    }
}

// Draws a single face straight from the section's own index buffer, without locking or copying
// indices as DrawSortedFaces does.
void CD3DRasterizer::DrawMeshRange(CRenderSection* section, std::uint32_t face) {
    if (!inScene || !section || !section->instance || !section->instance->mesh)
        return;
    Device* device = LiveDevice();
    CRenderInstance* instance = section->instance;
    CRenderMesh* mesh = instance->mesh;
    const std::uint32_t s = section->sectionIndex;
    const MeshSectionTable& table = mesh->sections;
    if (!device || s >= UsableSectionCount(table) || face < table.faceStart[s] || face >= table.faceStart[s + 1] ||
        !FaceInTables(mesh, face))
        return;
    SectionDrawData d;
    if (!bufferPool || !bufferPool->GetSectionDrawData(instance, s, instance->currentFrame, &d) || !d.shader)
        return;
    ApplyShader(d.shader, d.vertexBuffer, d.indexBuffer, instance, SectionTexture(instance, s),
                static_cast<std::int32_t>(s));
    const std::uint16_t* v = &table.faceVertices[3 * std::size_t(face)];
    const std::uint32_t low = std::min({v[0], v[1], v[2]});
    const std::uint32_t high = std::max({v[0], v[1], v[2]});
    // With firstVertex 100, vertexStart 40 and corners 45, 47 and 50, the range starts at 105 and
    // spans 6 vertices. With firstTriangle 20, faceStart 30 and face 33, the indices start at (20
    // + 33 - 30) * 3 = 69.
    device->DrawIndexedPrimitive(PrimitiveType::TriangleList, d.firstVertex + (low - table.vertexStart[s]),
                                 high - low + 1, (d.firstTriangle + face - table.faceStart[s]) * 3, 1);
}

void CD3DRasterizer::ForgetPendingInstance(CRenderInstance* instance) {
    // An instance that is not in the queue is no error; the call then does nothing.
    const auto it = std::find(pendingInstances.begin(), pendingInstances.end(), instance);
    if (it != pendingInstances.end())
        pendingInstances.erase(it);
}
