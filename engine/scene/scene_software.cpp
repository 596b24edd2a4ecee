// The software vertex pipeline: instances the device does not buffer are transformed, culled,
// relit, fogged and clipped at the near plane here, and collected into one batch of
// pre-transformed vertices and 16-bit indices that is drawn at once or queued depth-sorted.
// Mesh layers always come this way; sections go to the device.
#include "engine/scene/scene_renderer.h"

#include "engine/core/box.h"
#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/core/geometry.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/mesh_layer.h"
#include "engine/mesh/mesh_section.h"
#include "engine/mesh/patch_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/mesh/skin.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

namespace {

// Batch indices are 16-bit: a batch is drawn or queued before it would hold more vertices.
constexpr std::uint32_t kMaxBatchVertices = 65535;
// The most batch vertices one face can add: its three corners and two on the near plane.
constexpr std::uint32_t kMaxVerticesPerFace = 5;
constexpr std::uint32_t kUnprojectedRhwBits = std::bit_cast<std::uint32_t>(kUnprojectedRhw);
constexpr std::uint32_t kNoGeneration = 0xFFFFFFFFu;

float ClampByte(float v) {
    if (!(v == v))
        return 0.0f;
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// trunc(v) clamped to a byte; NaN gives 0.
std::uint32_t TruncByte(float v) {
    return static_cast<std::uint32_t>(std::trunc(ClampByte(v)));
}

// Whether some light normal's time plus the interval is not later than now. The floor is a
// lower bound of the times; only when it is due are the times looked at, and the floor raised.
bool RelightMayFallDue(CShadedMeshInstance& instance, float interval, float now) {
    if (instance.lightTimes.empty() || instance.lightTimesFloor + interval > now)
        return false;
    instance.lightTimesFloor = *std::min_element(instance.lightTimes.begin(), instance.lightTimes.end());
    return instance.lightTimesFloor + interval <= now;
}

bool IsSkinned(const CShadedMeshInstance* instance) {
    return instance->skeleton && instance->skeletonSkin;
}

// Grows a pool by the renderer's rule (to 2n + 1 entries) until it holds needed entries; a
// pointer that marked the pool's start follows it.
template <class T>
void GrowPool(std::vector<T>& pool, std::size_t needed, T** start = nullptr) {
    if (pool.size() >= needed)
        return;
    const bool atPool = start && (!*start || *start == pool.data());
    std::size_t n = pool.size();
    while (n < needed)
        n = 2 * n + 1;
    pool.resize(n);
    if (atPool)
        *start = pool.data();
}

// The kind-5 records the device appends for a section's translucent faces.
DrawQueue& SectionFaceScratch() {
    static DrawQueue queue;
    return queue;
}

} // namespace

// ---- colour and vector helpers ----

void BlendColorTowards(TColor& colour, std::uint32_t target, float t) {
    TColor to(target);
    TColor out = colour;
    for (int i = 0; i < 4; ++i) {
        const float c = static_cast<float>(out.Byte(i));
        float step = (static_cast<float>(to.Byte(i)) - c) * t;
        if (!(step == step))
            step = 0.0f;
        out.Byte(i) = static_cast<std::uint8_t>(ClampByte(c + std::trunc(step)));
    }
    colour = out;
}

void Vec4MulMatrix4(float out[4], const float v[4], const TMatrix4& m) {
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + v[3] * m.m[3][j];
    for (int j = 0; j < 4; ++j)
        out[j] = r[j];
}

// ---- pools ----

void CSceneRenderer::SetObjectMatrix(const TMatrix4& world) {
    ++vertexStamp;
    objectStamp = vertexStamp;
    lightsTransformed = 0;
    world.Multiply(viewMatrix, objectMatrix);
    COrientation object;
    object.SetFromMatrix4(world);
    object.InverseTransformPoint(m_camera.orientation.position, cameraInObject);
    object.InverseRotateVector(m_camera.orientation.row[0], viewDirInObject);
}

std::uint32_t CSceneRenderer::NewCameraVertex() {
    GrowPool(cameraVertices, static_cast<std::size_t>(cameraVertexCount) + 1);
    return cameraVertexCount++;
}

std::uint32_t CSceneRenderer::NewBatchVertex() {
    GrowPool(batchVertices, static_cast<std::size_t>(batchVertexCount) + 1, &batchVertexPointer);
    return batchVertexCount++;
}

std::uint32_t CSceneRenderer::NewTriangle() {
    if ((static_cast<std::size_t>(triangleCount) + 1) * 3 > batchIndices.size()) {
        const bool atPool = !batchIndexPointer || batchIndexPointer == batchIndices.data();
        batchIndices.resize((2 * static_cast<std::size_t>(triangleCount) + 1) * 3);
        if (atPool)
            batchIndexPointer = batchIndices.data();
    }
    return triangleCount++;
}

namespace {

void EmitTriangle(CSceneRenderer& r, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const std::size_t t = static_cast<std::size_t>(r.NewTriangle()) * 3;
    r.batchIndices[t] = static_cast<std::uint16_t>(a);
    r.batchIndices[t + 1] = static_cast<std::uint16_t>(b);
    r.batchIndices[t + 2] = static_cast<std::uint16_t>(c);
}

// The three camera vertices of a triangle: drawn as they are when all lie beyond the near
// plane, clipped otherwise.
void EmitNearTested(CSceneRenderer& r, const std::uint32_t corners[3]) {
    std::uint32_t unprojected = 0;
    for (int k = 0; k < 3; ++k)
        unprojected += r.cameraVertices[corners[k]].Unprojected();
    if (unprojected == 0)
        EmitTriangle(r, static_cast<std::uint32_t>(r.cameraVertices[corners[0]].batchIndex),
                     static_cast<std::uint32_t>(r.cameraVertices[corners[1]].batchIndex),
                     static_cast<std::uint32_t>(r.cameraVertices[corners[2]].batchIndex));
    else
        r.ClipTriangleNear(corners, unprojected);
}

// The texture size a batch asks for: its coverage scaled to pixels at its nearest vertex.
float BatchTextureSize(const CSceneRenderer& r, const CViewParameters& camera, float coverage, float nearestRhw) {
    if (camera.orthographic)
        return coverage * r.mapping.textureSizeScale;
    return nearestRhw * r.mapping.textureSizeScale * coverage;
}

} // namespace

void CSceneRenderer::TransformVertex(std::uint32_t cameraVertex, const TVector& objectPoint, float fogFactor) {
    ++statistics[kStatTransformed];
    const float in[4] = {objectPoint.x, objectPoint.y, objectPoint.z, 1.0f};
    float out[4];
    Vec4MulMatrix4(out, in, objectMatrix);
    CameraVertex& v = cameraVertices[cameraVertex];
    v.position = TVector(out[0], out[1], out[2]);
    v.batchIndex = -1;
    float factor = 1.0f;
    if (fogSettings && fogSettings->enabled) {
        float f = v.position.ApproxLength() * fogSettings->invZeroVisibility * fogFactor;
        f = std::max(f, fogSettings->cameraOffset);
        factor = 1.0f - std::clamp(f, 0.0f, 1.0f);
    }
    v.specular = FogSpecular(factor);
    Project(v);
}

void CSceneRenderer::ProjectVertex(std::uint32_t cameraVertex, const TVector& cameraPoint, std::uint32_t specular) {
    CameraVertex& v = cameraVertices[cameraVertex];
    v.position = cameraPoint;
    v.batchIndex = -1;
    v.specular = specular;
    Project(v);
}

void CSceneRenderer::CopyProjectedVertex(std::uint32_t batchVertex, std::uint32_t cameraVertex) {
    CameraVertex& v = cameraVertices[cameraVertex];
    TLVertex& t = batchVertices[batchVertex];
    t = TLVertex{};
    t.x = v.sx;
    t.y = v.sy;
    t.z = v.depth;
    t.rhw = v.rhw;
    t.specular = v.specular;
    v.batchIndex = static_cast<std::int32_t>(batchVertex);
}

// ---- faces ----

namespace {

// Four floats in one vector register.
using Float4 = float __attribute__((vector_size(16)));

// What the face loop reads, gathered once per call: the loop keeps it in registers instead of
// reaching through the renderer, the instance and the mesh for every corner. The counts live in
// locals too and go back to the renderer only around the calls that use them.
struct FaceLoop {
    CSceneRenderer* renderer = nullptr;
    CShadedMeshInstance* instance = nullptr;
    const std::vector<FaceList>* lists = nullptr;
    CTexture* texture = nullptr;
    CTexture* texture2 = nullptr;
    bool drawNow = false, relightAllowed = false, lightMapped = false;
    const MeshFace* faces = nullptr;
    const std::uint16_t* corners = nullptr;
    const TVector* positions = nullptr;
    const TVector* normals = nullptr;
    const float* uvs = nullptr;
    std::size_t uvCount = 0;
    float uvOffset[2] = {0.0f, 0.0f};
    InstanceVertexRecord* records = nullptr;
    float* lightTimes = nullptr;
    std::size_t lightTimeCount = 0;
    float interval = 0.0f, now = 0.0f;
    const std::uint32_t* colours = nullptr;
    std::size_t colourCount = 0;
    // At least three per face: the instance's colours, or a copy filled out with white.
    const std::uint32_t* paddedColours = nullptr;
    const LightMapFace* lightMap = nullptr;
    std::size_t lightMapCount = 0;
    std::uint32_t faceCount = 0, positionCount = 0;
    TVector cameraInObject, viewDir;
    float matrix[4][3] = {};
    float invZeroVisibility = 0.0f, fogOffset = 0.0f;
    std::uint32_t unfoggedSpecular = 0;
    CSceneRenderer::ScreenMapping mapping;
    float minDepth = 0.0f;
    float nearestRhw = 0.0f;
    std::uint32_t emitted = 0;
    // Per batch vertex emitted since the last projection, its camera vertex.
    std::uint32_t* pending = nullptr;
    // Per mesh vertex for the lean loop: the generation (low half) in which it got its batch
    // vertex (bits 32-47) and whether it lies behind the near plane (bit 48). Faces whose corners
    // all carry the current generation need neither the vertex records nor the camera vertices.
    std::uint64_t* corners64 = nullptr;
    std::size_t cornerStateCount = 0;
    std::uint32_t* generation = nullptr;

    template <bool kSkinned, bool kCull, bool kOrtho, bool kFog, bool kExtras>
    void Run();
    template <bool kSkinned, bool kCull, bool kOrtho, bool kFog>
    void RunLean();
};

template <bool kSkinned, bool kCull, bool kOrtho, bool kFog, bool kExtras>
void FaceLoop::Run() {
    CSceneRenderer& r = *renderer;
    CameraVertex* cams = nullptr;
    TLVertex* out = nullptr;
    std::uint16_t* indices = nullptr;
    std::uint32_t cameraCount = 0, batchCount = 0, triangles = 0, stamp = 0;
    // In perspective the division waits: the loop marks each new vertex in front of the near
    // plane and projects the run of them at once before anything reads the screen values.
    constexpr bool kDefer = !kOrtho && !kExtras;
    std::uint32_t projectFrom = 0, pendingFrom = 0;
    // The helpers below are inlined so that the counts they share stay in registers.
    auto store = [&]() __attribute__((always_inline)) {
        r.cameraVertexCount = cameraCount;
        r.batchVertexCount = batchCount;
        r.triangleCount = triangles;
        r.vertexStamp = stamp;
    };
    auto load = [&]() __attribute__((always_inline)) {
        cams = r.cameraVertices.data();
        out = r.batchVertices.data();
        indices = r.batchIndices.data();
        cameraCount = r.cameraVertexCount;
        batchCount = r.batchVertexCount;
        triangles = r.triangleCount;
        stamp = r.vertexStamp;
        projectFrom = cameraCount;
        pendingFrom = batchCount;
    };
    load();
    const std::uint32_t firstStamp = r.objectStamp;
    const CSceneRenderer::ScreenMapping m = mapping;
    const float mat[4][3] = {{matrix[0][0], matrix[0][1], matrix[0][2]},
                             {matrix[1][0], matrix[1][1], matrix[1][2]},
                             {matrix[2][0], matrix[2][1], matrix[2][2]},
                             {matrix[3][0], matrix[3][1], matrix[3][2]}};
    float nearest = nearestRhw;
    std::uint32_t emittedHere = 0;
    // Locals, so that the stores below cannot make the compiler read them again.
    const MeshFace* const faces = this->faces;
    const std::uint16_t* const corners = this->corners;
    const TVector* const positions = this->positions;
    const float* const uvs = this->uvs;
    InstanceVertexRecord* const records = this->records;
    const std::uint32_t* const colours = this->colours;
    const std::size_t uvCount = this->uvCount, colourCount = this->colourCount;
    const std::uint32_t faceCount = this->faceCount, positionCount = this->positionCount;
    const float uvOffset[2] = {this->uvOffset[0], this->uvOffset[1]};
    const float minDepth = this->minDepth;
    const std::uint32_t unfoggedSpecular = this->unfoggedSpecular;
    std::uint32_t* const pending = this->pending;

    // Object to camera, fog, and the projection, as TransformVertex and Project do them.
    auto transform = [&](CameraVertex & v, const TVector& p, float fogFactor) __attribute__((always_inline)) {
        const float x = p.x * mat[0][0] + p.y * mat[1][0] + p.z * mat[2][0] + mat[3][0];
        const float y = p.x * mat[0][1] + p.y * mat[1][1] + p.z * mat[2][1] + mat[3][1];
        const float z = p.x * mat[0][2] + p.y * mat[1][2] + p.z * mat[2][2] + mat[3][2];
        v.position.x = x;
        v.position.y = y;
        v.position.z = z;
        v.batchIndex = -1;
        if constexpr (kFog) {
            const float f = std::max(v.position.ApproxLength() * invZeroVisibility * fogFactor, fogOffset);
            v.specular = CSceneRenderer::FogSpecular(1.0f - std::clamp(f, 0.0f, 1.0f));
        } else {
            v.specular = unfoggedSpecular;
        }
        if constexpr (kDefer) {
            v.rhw = x > m.nearDistance ? 0.0f : kUnprojectedRhw;
        } else if (!(x > m.nearDistance)) {
            v.sx = v.sy = 0.0f;
            v.depth = kUnprojectedDepth;
            v.rhw = kUnprojectedRhw;
        } else if constexpr (kOrtho) {
            v.sx = m.halfWidth - y * m.orthoScale + m.left;
            v.sy = m.halfHeight - z * m.orthoScale + m.top;
            v.depth = (x - m.nearDistance) * m.depthScale + minDepth;
            v.rhw = m.invNear;
        } else {
            const float rhw = 1.0f / x;
            v.rhw = rhw;
            v.sx = m.halfWidth - y * rhw * m.perspectiveScale + m.left;
            v.sy = m.halfHeight - z * rhw * m.perspectiveScale + m.top;
            v.depth = (m.farDistance - rhw * m.nearTimesFar) * m.depthScale + minDepth;
        }
    };

    // Projects the vertices transformed since the last call and gives the batch vertices emitted
    // since then their screen values.
    auto project = [&]() __attribute__((always_inline)) {
        if constexpr (kDefer) {
            for (std::uint32_t i = projectFrom; i < cameraCount; ++i) {
                CameraVertex& v = cams[i];
                const TVector& p = v.position;
                if (!(p.x > m.nearDistance)) {
                    v.sx = v.sy = 0.0f;
                    v.depth = kUnprojectedDepth;
                    v.rhw = kUnprojectedRhw;
                    continue;
                }
                const float rhw = 1.0f / p.x;
                v.rhw = rhw;
                v.sx = m.halfWidth - p.y * rhw * m.perspectiveScale + m.left;
                v.sy = m.halfHeight - p.z * rhw * m.perspectiveScale + m.top;
                v.depth = (m.farDistance - rhw * m.nearTimesFar) * m.depthScale + minDepth;
            }
            projectFrom = cameraCount;
            for (std::uint32_t b = pendingFrom; b < batchCount; ++b) {
                const CameraVertex& v = cams[pending[b - pendingFrom]];
                TLVertex& t = out[b];
                t.x = v.sx;
                t.y = v.sy;
                t.z = v.depth;
                t.rhw = v.rhw;
                nearest = std::max(nearest, v.rhw);
            }
            pendingFrom = batchCount;
        }
    };

    // d. A corner new to this batch becomes a batch vertex.
    auto Emit = [&](CameraVertex & v, std::uint32_t cameraVertex, std::uint32_t face, int k)
        __attribute__((always_inline)) {
        const std::uint32_t b = batchCount++;
        v.batchIndex = static_cast<std::int32_t>(b);
        ++emittedHere;
        TLVertex& t = out[b];
        if constexpr (kDefer) {
            pending[b - pendingFrom] = cameraVertex;
        } else {
            t.x = v.sx;
            t.y = v.sy;
            t.z = v.depth;
            t.rhw = v.rhw;
            nearest = std::max(nearest, v.rhw);
        }
        t.specular = v.specular;
        const MeshFace::Corner& fc = faces[face].corner[k];
        const bool hasUv = fc.uvIndex < uvCount;
        t.u0 = (hasUv ? uvs[std::size_t{fc.uvIndex} * 2] : 0.0f) + uvOffset[0];
        t.v0 = (hasUv ? uvs[std::size_t{fc.uvIndex} * 2 + 1] : 0.0f) + uvOffset[1];
        if constexpr (kExtras) {
            const bool mapped = lightMap && face < lightMapCount;
            t.u1 = mapped ? lightMap[face].uv[k][0] : 0.0f;
            t.v1 = mapped ? lightMap[face].uv[k][1] : 0.0f;
            const std::uint32_t normal = fc.normalIndex;
            if (normal < lightTimeCount && lightTimes[normal] + interval <= now) {
                lightTimes[normal] = now;
                if (relightAllowed) {
                    store();
                    r.RelightVertex(instance, normal);
                    load();
                }
            }
        } else {
            t.u1 = 0.0f;
            t.v1 = 0.0f;
        }
        const std::size_t colourAt = static_cast<std::size_t>(face) * 3 + k;
        t.diffuse = colourAt < colourCount ? colours[colourAt] : 0xFFFFFFFFu;
        return b;
    };
    for (const FaceList& list : *lists) {
        if (!list.faces)
            continue;
        ++stamp;
        const std::uint32_t* const listFaces = list.faces;
        const std::uint32_t listCount = list.count;
        for (std::uint32_t i = 0; i < listCount; ++i) {
            const std::uint32_t face = listFaces[i];
            if (face >= faceCount)
                continue;
            const std::uint16_t* corner = corners + static_cast<std::size_t>(face) * 3;
            const std::uint32_t c[3] = {corner[0], corner[1], corner[2]};
            if (std::max(std::max(c[0], c[1]), c[2]) >= positionCount)
                continue;
            // a. Rigid faces are culled before anything is transformed.
            if constexpr (kCull && !kSkinned) {
                const TVector& n = normals[face];
                const float side = kOrtho ? viewDir.Dot(n) : n.Dot(positions[c[0]] - cameraInObject);
                if (side > 0.0f)
                    continue;
            }
            if (batchCount + kMaxVerticesPerFace > kMaxBatchVertices) {
                project();
                store();
                if (drawNow)
                    r.SubmitBatch(texture, texture2);
                else
                    r.QueueBatchTriangles(texture, texture2);
                ++r.vertexStamp; // the next faces emit their corners again
                load();
            }
            std::uint32_t cam[3];
            std::uint32_t batch[3];
            std::uint32_t unprojected = 0;
            // b. Each mesh vertex is transformed once per object and emitted once per batch.
            for (int k = 0; k < 3; ++k) {
                InstanceVertexRecord& record = records[c[k]];
                if (record.stamp < firstStamp || record.cameraVertex >= cameraCount) {
                    record.cameraVertex = cameraCount++;
                    record.stamp = stamp;
                    TVector p = positions[c[k]];
                    if constexpr (kSkinned)
                        BlendPosition(*instance->skeletonSkin, c[k], instance->skeleton, positions, &p);
                    transform(cams[record.cameraVertex], p, record.fogFactor);
                } else if (record.stamp != stamp) {
                    record.stamp = stamp;
                    cams[record.cameraVertex].batchIndex = -1;
                }
                cam[k] = record.cameraVertex;
            }
            // c. Skinned faces are culled by their posed corners.
            if constexpr (kCull && kSkinned) {
                const TVector& c0 = cams[cam[0]].position;
                const TVector n = Cross(cams[cam[2]].position - c0, cams[cam[1]].position - c0);
                if ((kOrtho ? n.x : n.Dot(c0)) > 0.0f)
                    continue;
            }
            // d. Corners new to this batch.
            for (int k = 0; k < 3; ++k) {
                CameraVertex& v = cams[cam[k]];
                // The marker compared by its bits: no other value equals it, and no NaN test is needed.
                unprojected += std::bit_cast<std::uint32_t>(v.rhw) == kUnprojectedRhwBits;
                batch[k] = v.batchIndex >= 0 ? static_cast<std::uint32_t>(v.batchIndex) : Emit(v, cam[k], face, k);
            }
            // e. Near test.
            if (unprojected == 0) {
                std::uint16_t* tri = indices + static_cast<std::size_t>(triangles++) * 3;
                tri[0] = static_cast<std::uint16_t>(batch[0]);
                tri[1] = static_cast<std::uint16_t>(batch[1]);
                tri[2] = static_cast<std::uint16_t>(batch[2]);
            } else {
                project();
                store();
                r.ClipTriangleNear(cam, unprojected);
                load();
            }
            // f. A light-mapped face's corners carry its own light-map coordinates.
            if constexpr (kExtras)
                if (lightMapped)
                    ++stamp;
        }
    }
    project();
    store();
    nearestRhw = nearest;
    emitted = emittedHere;
}

// The common faces: nothing culls a face after its transform and no corner needs relighting or
// light-map coordinates. A face whose three corners were settled in this batch costs three loads
// of the corner words and its indices; a corner met for the first time is transformed, projected
// and emitted in one step.
template <bool kSkinned, bool kCull, bool kOrtho, bool kFog>
void FaceLoop::RunLean() {
    CSceneRenderer& r = *renderer;
    CameraVertex* cams = nullptr;
    TLVertex* out = nullptr;
    // The next triangle's indices: the triangle count is their distance from the pool's start.
    std::uint16_t* indices = nullptr;
    std::uint16_t* tri = nullptr;
    std::uint32_t cameraCount = 0, batchCount = 0, stamp = 0;
    auto store = [&]() __attribute__((always_inline)) {
        r.cameraVertexCount = cameraCount;
        r.batchVertexCount = batchCount;
        r.triangleCount = static_cast<std::uint32_t>((tri - indices) / 3);
        r.vertexStamp = stamp;
    };
    auto load = [&]() __attribute__((always_inline)) {
        cams = r.cameraVertices.data();
        out = r.batchVertices.data();
        indices = r.batchIndices.data();
        tri = indices + static_cast<std::size_t>(r.triangleCount) * 3;
        cameraCount = r.cameraVertexCount;
        batchCount = r.batchVertexCount;
        stamp = r.vertexStamp;
    };
    load();
    const std::uint32_t firstStamp = r.objectStamp;
    const CSceneRenderer::ScreenMapping m = mapping;
    // The matrix by rows, four lanes each: one vector step per row gives x, y and z with the same
    // products and sums, in the same order, as three scalar rows.
    const Float4 rows[4] = {{matrix[0][0], matrix[0][1], matrix[0][2], 0.0f},
                            {matrix[1][0], matrix[1][1], matrix[1][2], 0.0f},
                            {matrix[2][0], matrix[2][1], matrix[2][2], 0.0f},
                            {matrix[3][0], matrix[3][1], matrix[3][2], 0.0f}};
    float nearest = nearestRhw;
    std::uint32_t emittedHere = 0;
    const MeshFace* const faces = this->faces;
    const std::uint16_t* const corners = this->corners;
    const TVector* const positions = this->positions;
    const float* const uvs = this->uvs;
    InstanceVertexRecord* const records = this->records;
    const std::uint32_t* const colours = this->paddedColours;
    const std::size_t uvCount = this->uvCount;
    const std::uint32_t faceCount = this->faceCount, positionCount = this->positionCount;
    const float uvOffset[2] = {this->uvOffset[0], this->uvOffset[1]};
    const float minDepth = this->minDepth;
    const std::uint32_t unfoggedSpecular = this->unfoggedSpecular;
    std::uint64_t* const state = corners64;
    std::uint32_t gen = 0, probe = 0;
    std::uint32_t faceRoom = 0;

    // The batch vertex of corner k of the face, whose camera vertex is v, with the screen values
    // given.
    auto emit = [&](CameraVertex & v, float sx, float sy, float depth, float rhw, std::uint32_t specular,
                    std::uint32_t face, int k) __attribute__((always_inline)) {
        const std::uint32_t b = batchCount++;
        v.batchIndex = static_cast<std::int32_t>(b);
        ++emittedHere;
        nearest = std::max(nearest, rhw);
        const MeshFace::Corner& fc = faces[face].corner[k];
        const bool hasUv = fc.uvIndex < uvCount;
        TLVertex& t = out[b];
        t.x = sx;
        t.y = sy;
        t.z = depth;
        t.rhw = rhw;
        t.diffuse = colours[static_cast<std::size_t>(face) * 3 + k];
        t.specular = specular;
        t.u0 = (hasUv ? uvs[std::size_t{fc.uvIndex} * 2] : 0.0f) + uvOffset[0];
        t.v0 = (hasUv ? uvs[std::size_t{fc.uvIndex} * 2 + 1] : 0.0f) + uvOffset[1];
        t.u1 = 0.0f;
        t.v1 = 0.0f;
        return b;
    };

    // Corner k of the face by its mesh vertex c: transformed once per object, emitted once per
    // batch. Gives the corner's word: generation, behind-the-near-plane bit and batch vertex.
    auto settle = [&](std::uint32_t c, std::uint32_t face, int k) __attribute__((always_inline)) {
        InstanceVertexRecord& record = records[c];
        std::uint32_t b;
        std::uint32_t behind;
        if (record.stamp < firstStamp || record.cameraVertex >= cameraCount) {
            const std::uint32_t cv = cameraCount++;
            record.cameraVertex = cv;
            record.stamp = stamp;
            TVector p = positions[c];
            if constexpr (kSkinned)
                BlendPosition(*instance->skeletonSkin, c, instance->skeleton, positions, &p);
            const Float4 q = p.x * rows[0] + p.y * rows[1] + p.z * rows[2] + rows[3];
            const float x = q[0], y = q[1], z = q[2];
            CameraVertex& v = cams[cv];
            v.position.x = x;
            v.position.y = y;
            v.position.z = z;
            std::uint32_t specular = unfoggedSpecular;
            if constexpr (kFog) {
                const float f = std::max(v.position.ApproxLength() * invZeroVisibility * record.fogFactor, fogOffset);
                specular = CSceneRenderer::FogSpecular(1.0f - std::clamp(f, 0.0f, 1.0f));
            }
            v.specular = specular;
            float sx, sy, depth, rhw;
            if (!(x > m.nearDistance)) {
                sx = sy = 0.0f;
                depth = kUnprojectedDepth;
                rhw = kUnprojectedRhw;
            } else if constexpr (kOrtho) {
                sx = m.halfWidth - y * m.orthoScale + m.left;
                sy = m.halfHeight - z * m.orthoScale + m.top;
                depth = (x - m.nearDistance) * m.depthScale + minDepth;
                rhw = m.invNear;
            } else {
                rhw = 1.0f / x;
                sx = m.halfWidth - y * rhw * m.perspectiveScale + m.left;
                sy = m.halfHeight - z * rhw * m.perspectiveScale + m.top;
                depth = (m.farDistance - rhw * m.nearTimesFar) * m.depthScale + minDepth;
            }
            v.sx = sx;
            v.sy = sy;
            v.depth = depth;
            v.rhw = rhw;
            behind = std::bit_cast<std::uint32_t>(rhw) == kUnprojectedRhwBits;
            b = emit(v, sx, sy, depth, rhw, specular, face, k);
        } else {
            CameraVertex& v = cams[record.cameraVertex];
            if (record.stamp != stamp) {
                record.stamp = stamp;
                v.batchIndex = -1;
            }
            behind = std::bit_cast<std::uint32_t>(v.rhw) == kUnprojectedRhwBits;
            b = v.batchIndex >= 0 ? static_cast<std::uint32_t>(v.batchIndex)
                                  : emit(v, v.sx, v.sy, v.depth, v.rhw, v.specular, face, k);
        }
        const std::uint32_t corner = behind << 16 | b;
        state[c] = std::uint64_t{corner} << 32 | gen;
        return corner;
    };
    auto nextGeneration = [&]() __attribute__((always_inline)) {
        // The all-ones generation is never handed out: it is the probe that matches nothing.
        if (++*generation == kNoGeneration) {
            std::fill(state, state + cornerStateCount, std::uint64_t{0});
            *generation = 1;
        }
        gen = *generation;
        // A stamp that wrapped below the object's makes every corner new again: no shortcut then.
        probe = stamp >= firstStamp ? gen : kNoGeneration;
    };

    for (const FaceList& list : *lists) {
        if (!list.faces)
            continue;
        ++stamp;
        nextGeneration();
        const std::uint32_t* const listFaces = list.faces;
        const std::uint32_t listCount = list.count;
        for (std::uint32_t i = 0; i < listCount; ++i) {
            const std::uint32_t face = listFaces[i];
            if (face >= faceCount)
                continue;
            const std::uint16_t* corner = corners + static_cast<std::size_t>(face) * 3;
            const std::uint32_t c0 = corner[0], c1 = corner[1], c2 = corner[2];
            if (std::max(std::max(c0, c1), c2) >= positionCount)
                continue;
            // a. Rigid faces are culled before anything is transformed.
            if constexpr (kCull) {
                const TVector& n = normals[face];
                const float side = kOrtho ? viewDir.Dot(n) : n.Dot(positions[c0] - cameraInObject);
                if (side > 0.0f)
                    continue;
            }
            // The batch is full when a face could take it past the index range; the faces that
            // surely fit are counted down instead of testing the count each time.
            if (!faceRoom) [[unlikely]] {
                if (batchCount + kMaxVerticesPerFace > kMaxBatchVertices) {
                    store();
                    if (drawNow)
                        r.SubmitBatch(texture, texture2);
                    else
                        r.QueueBatchTriangles(texture, texture2);
                    ++r.vertexStamp; // the next faces emit their corners again
                    load();
                    nextGeneration();
                }
                faceRoom = (kMaxBatchVertices - batchCount) / kMaxVerticesPerFace;
            }
            --faceRoom;
            // b-d. The corners in order, each settled unless this batch already holds it. A
            // corner's word holds its generation in the low half and its batch vertex and
            // behind-the-near-plane bit in the high half.
            std::uint32_t k0, k1, k2;
            if (static_cast<std::uint32_t>(state[c0]) == probe) [[likely]]
                k0 = static_cast<std::uint32_t>(state[c0] >> 32);
            else
                k0 = settle(c0, face, 0);
            if (static_cast<std::uint32_t>(state[c1]) == probe) [[likely]]
                k1 = static_cast<std::uint32_t>(state[c1] >> 32);
            else
                k1 = settle(c1, face, 1);
            if (static_cast<std::uint32_t>(state[c2]) == probe) [[likely]]
                k2 = static_cast<std::uint32_t>(state[c2] >> 32);
            else
                k2 = settle(c2, face, 2);
            // e. Near test. The indices are written ahead and kept only when no corner is behind.
            tri[0] = static_cast<std::uint16_t>(k0);
            tri[1] = static_cast<std::uint16_t>(k1);
            tri[2] = static_cast<std::uint16_t>(k2);
            if (((k0 | k1 | k2) & 0x10000u) == 0) [[likely]] {
                tri += 3;
            } else {
                const std::uint32_t unprojected = (k0 >> 16) + (k1 >> 16) + (k2 >> 16);
                const std::uint16_t* const at = corners + static_cast<std::size_t>(face) * 3;
                const std::uint32_t cam[3] = {records[at[0]].cameraVertex, records[at[1]].cameraVertex,
                                              records[at[2]].cameraVertex};
                store();
                r.ClipTriangleNear(cam, unprojected);
                load();
            }
        }
    }
    store();
    nearestRhw = nearest;
    emitted = emittedHere;
}

using FaceLoopRun = void (FaceLoop::*)();

// The loop's variants, indexed by skinned, culling, orthographic, fog and extras bits. Extras and
// skinned faces culled after their transform take the general loop, the rest the lean one.
template <int kBits>
constexpr FaceLoopRun FaceLoopVariant() {
    constexpr bool kSkinned = (kBits & 1) != 0, kCull = (kBits & 2) != 0, kOrtho = (kBits & 4) != 0;
    constexpr bool kFog = (kBits & 8) != 0, kExtras = (kBits & 16) != 0;
    if constexpr (kExtras || (kCull && kSkinned))
        return &FaceLoop::Run<kSkinned, kCull, kOrtho, kFog, kExtras>;
    else
        return &FaceLoop::RunLean<kSkinned, kCull, kOrtho, kFog>;
}

template <int... kBits>
constexpr auto MakeFaceLoopTable(std::integer_sequence<int, kBits...>) {
    return std::array<FaceLoopRun, sizeof...(kBits)>{FaceLoopVariant<kBits>()...};
}

constexpr auto kFaceLoops = MakeFaceLoopTable(std::make_integer_sequence<int, 32>{});

} // namespace

void CSceneRenderer::DrawFaceBatch(CShadedMeshInstance* instance, const std::vector<FaceList>& lists, bool drawNow) {
    if (!instance || !instance->shadedMesh)
        return;
    ShadedMesh& mesh = *instance->shadedMesh;
    const std::uint32_t faceCount =
        std::min<std::uint32_t>(mesh.FaceCount(), static_cast<std::uint32_t>(mesh.cornerPositions.size() / 3));
    const std::uint32_t positionCount = static_cast<std::uint32_t>(mesh.positions.size());
    std::int64_t firstFace = -1;
    for (const FaceList& list : lists)
        if (list.count && list.faces) {
            firstFace = list.faces[0];
            break;
        }
    if (firstFace < 0 || firstFace >= faceCount)
        return;
    if (instance->vertexRecords.size() < positionCount)
        instance->vertexRecords.resize(positionCount);

    // 1-3: texture, culling, relighting, light-map page.
    const std::int32_t slot = mesh.faces[firstFace].textureIndex;
    CTexture* texture = slot >= 0 ? instance->GetTexture(static_cast<std::uint32_t>(slot)) : nullptr;
    float uvOffset[2] = {0.0f, 0.0f};
    if (slot >= 0 && static_cast<std::size_t>(slot) < instance->textureTransforms.size()) {
        uvOffset[0] = instance->textureTransforms[slot].position.x;
        uvOffset[1] = instance->textureTransforms[slot].position.y;
    }
    const bool skinned = IsSkinned(instance);
    const bool hasFaceNormals = mesh.faceNormals.size() >= faceCount;
    bool culling = true, relightAllowed = true;
    if (texture) {
        // Without a device the culling state cannot be asked: textured faces are kept.
        culling =
            hasFaceNormals && !(texture->flags & texflag::kTwoSided) && rasterizer && rasterizer->IsCullingEnabled();
        relightAllowed = !(texture->flags & texflag::kUnlit);
    }
    const bool lightMapped = !instance->lightMapFaces.empty();
    if (lightMapped)
        relightAllowed = false;
    if (!skinned && !hasFaceNormals)
        culling = false;
    CTexture* texture2 = nullptr;
    if (lightMapped && static_cast<std::size_t>(firstFace) < instance->lightMapFaces.size()) {
        const std::uint32_t page = instance->lightMapFaces[firstFace].page;
        CRenderInstance* root = instance->GetLodOwnerRootInstance();
        if (root && page < root->lightMapPages.size())
            texture2 = root->lightMapPages[page];
    }

    // The pools grow ahead of the loop to what this call can use at most, so that the loop
    // writes through plain pointers.
    std::size_t totalFaces = 0;
    for (const FaceList& list : lists)
        totalFaces += list.faces ? list.count : 0;
    // A stamp that wraps inside this call makes every corner new again: one camera vertex per
    // corner then, not per mesh vertex. The stamp rises at most per list, per split and per face.
    const bool mayWrap = std::uint64_t{vertexStamp} + lists.size() + 2 * std::uint64_t{totalFaces} + 1 > 0xFFFFFFFFull;
    GrowPool(cameraVertices,
             cameraVertexCount + (mayWrap ? std::max<std::size_t>(positionCount, kMaxVerticesPerFace * totalFaces)
                                          : std::size_t{positionCount}));
    GrowPool(batchVertices,
             std::min<std::size_t>(kMaxBatchVertices, batchVertexCount + kMaxVerticesPerFace * totalFaces),
             &batchVertexPointer);
    GrowPool(batchIndices, (triangleCount + 2 * totalFaces) * 3, &batchIndexPointer);

    FaceLoop loop;
    loop.renderer = this;
    loop.instance = instance;
    loop.lists = &lists;
    loop.texture = texture;
    loop.texture2 = texture2;
    loop.drawNow = drawNow;
    loop.relightAllowed = relightAllowed;
    loop.lightMapped = lightMapped;
    loop.faces = mesh.faces.data();
    loop.corners = mesh.cornerPositions.data();
    loop.positions = mesh.positions.data();
    loop.normals = mesh.faceNormals.data();
    loop.uvs = mesh.uvs.data();
    loop.uvCount = mesh.uvs.size() / 2;
    loop.uvOffset[0] = uvOffset[0];
    loop.uvOffset[1] = uvOffset[1];
    loop.records = instance->vertexRecords.data();
    loop.lightTimes = instance->lightTimes.data();
    loop.lightTimeCount = instance->lightTimes.size();
    loop.interval = instance->relight[3];
    loop.now = WorldTime();
    loop.colours = instance->cornerColours.data();
    loop.colourCount = instance->cornerColours.size();
    // The lean loop reads a colour for every corner of the mesh's faces: an instance with fewer
    // lends its colours to a copy filled out with white.
    static std::vector<std::uint32_t> paddedColours;
    if (loop.colourCount < std::size_t{faceCount} * 3) {
        paddedColours.assign(std::size_t{faceCount} * 3, 0xFFFFFFFFu);
        std::copy(instance->cornerColours.begin(), instance->cornerColours.end(), paddedColours.begin());
        loop.paddedColours = paddedColours.data();
    } else {
        loop.paddedColours = loop.colours;
    }
    loop.lightMap = texture2 ? instance->lightMapFaces.data() : nullptr;
    loop.lightMapCount = instance->lightMapFaces.size();
    loop.faceCount = faceCount;
    loop.positionCount = positionCount;
    loop.cameraInObject = cameraInObject;
    loop.viewDir = viewDirInObject;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            loop.matrix[r][c] = objectMatrix.m[r][c];
    const bool fogOn = fogSettings && fogSettings->enabled;
    loop.invZeroVisibility = fogOn ? fogSettings->invZeroVisibility : 0.0f;
    loop.fogOffset = fogOn ? fogSettings->cameraOffset : 0.0f;
    loop.unfoggedSpecular = FogSpecular(1.0f);
    loop.mapping = mapping;
    loop.minDepth = viewBox[2];
    loop.nearestRhw = mapping.invFar;
    static std::vector<std::uint32_t> pending;
    if (pending.size() < std::min<std::size_t>(kMaxBatchVertices, 3 * totalFaces))
        pending.resize(std::min<std::size_t>(kMaxBatchVertices, 3 * totalFaces));
    loop.pending = pending.data();
    static std::vector<std::uint64_t> cornerState;
    static std::uint32_t generation = 0;
    if (cornerState.size() < positionCount)
        cornerState.resize(positionCount);
    loop.corners64 = cornerState.data();
    loop.cornerStateCount = cornerState.size();
    loop.generation = &generation;
    const std::uint32_t firstCameraVertex = cameraVertexCount;
    // Light maps, a light normal whose relight falls due and a near plane behind the eye are the
    // extras.
    const bool extras =
        lightMapped || RelightMayFallDue(*instance, loop.interval, loop.now) || !(mapping.nearDistance >= 0.0f);
    const int variant =
        (skinned ? 1 : 0) | (culling ? 2 : 0) | (m_camera.orthographic ? 4 : 0) | (fogOn ? 8 : 0) | (extras ? 16 : 0);
    (loop.*kFaceLoops[static_cast<std::size_t>(variant)])();
    const float nearestRhw = loop.nearestRhw;
    statistics[kStatEmitted] += loop.emitted;
    statistics[kStatTransformed] += cameraVertexCount - firstCameraVertex;

    // 5. One texture request for the batch.
    if (texture && rasterizer) {
        // Coverage is kept by the mesh that owns the textures; parts sharing them hold none.
        const std::vector<float>& coverages = mesh.GetTextureOwner()->coverage;
        const float coverage =
            static_cast<std::size_t>(slot) < coverages.size() ? coverages[static_cast<std::size_t>(slot)] : 1.0f;
        RequestTexture(texture, BatchTextureSize(*this, m_camera, coverage, nearestRhw));
    }
    // 6. Drawn now, or left open for the caller to queue.
    if (drawNow)
        SubmitBatch(texture, texture2);
}

void CSceneRenderer::RelightVertex(CShadedMeshInstance* instance, std::uint32_t lightNormal) {
    ++statistics[kStatRelit];
    ShadedMesh* mesh = instance ? instance->shadedMesh : nullptr;
    if (!mesh || !lightManager || lightNormal >= mesh->lightNormals.size() || lightNormal >= mesh->normals.size())
        return;
    if (!lightsTransformed) {
        lightManager->TransformSelection(&instance->GetWorldTransform());
        lightsTransformed = 1;
    }
    const LightNormalRecord& record = mesh->lightNormals[lightNormal];
    if (!instance->relightFollowsSize) {
        // Lights chosen for this very vertex, shadow rays included.
        TVector p;
        instance->GetOffsetWorldVertex(&p, record.vertex);
        const TBox at(p, p);
        lightManager->SelectLightsInBox(&at, instance->lightMapFaces.empty() ? 1u : 3u);
        CShadedMeshInstance* root = instance->GetLodOwnerRootInstance();
        if (root)
            lightManager->AddToSelection(&root->storedLights);
        instance->SetDrawnLod(instance);
        lightManager->EvaluateSelection(&p, true, instance->shadowRayMask ? 0x400u : 0xFFFFFFFFu);
        instance->SetDrawnLod(instance->GetLodOwner());
        // The new selection's frames are brought into the object too.
        lightManager->TransformSelection(&instance->GetWorldTransform());
    }
    TVector position = record.vertex < mesh->positions.size() ? mesh->positions[record.vertex] : TVector();
    TVector normal = UnitVectorTable[ValidUnitVectorIndex(mesh->normals[lightNormal])];
    if (instance->vertexFetch && IsSkinned(instance)) {
        instance->vertexFetch->GetPosition(record.vertex, &position);
        instance->vertexFetch->GetLightNormal(lightNormal, &normal);
    }
    TVector sum;
    lightManager->SumLightColor(&sum, normal, position);
    // Light colours run 0..1, as on the device and in light maps; corner colours are bytes.
    const float scale = lightingParameters.lightScale * 255.0f;
    const std::uint32_t colour =
        TruncByte(sum.z * scale) | TruncByte(sum.y * scale) << 8 | TruncByte(sum.x * scale) << 16 | 0xFF000000u;
    const std::uint32_t end = std::min<std::uint32_t>(record.end, static_cast<std::uint32_t>(mesh->cornerTable.size()));
    for (std::uint32_t i = record.first; i < end; ++i) {
        const std::uint32_t entry = mesh->cornerTable[i];
        const std::size_t at = static_cast<std::size_t>(entry / 4) * 3 + entry % 4;
        if (entry % 4 < 3 && at < instance->cornerColours.size())
            instance->cornerColours[at] = colour;
    }
}

// ---- near plane ----

void CSceneRenderer::ClipTriangleNear(const std::uint32_t corners[3], std::uint32_t unprojected) {
    std::int32_t batch[3];
    for (int k = 0; k < 3; ++k) {
        batch[k] = cameraVertices[corners[k]].batchIndex;
        if (batch[k] < 0)
            return;
    }
    auto b = [&](int k) { return static_cast<std::uint32_t>(batch[k]); };
    if (unprojected == 0) {
        EmitTriangle(*this, b(0), b(1), b(2));
        return;
    }
    if (unprojected >= 3)
        return;
    const bool lone = unprojected == 1; // one corner behind: which one; otherwise the one in front
    int k = 0;
    while (k < 3 && cameraVertices[corners[k]].Unprojected() != lone)
        ++k;
    if (k == 3)
        return;
    const int j1 = (k + 1) % 3, j2 = (k + 2) % 3;
    const float n = mapping.nearDistance;
    auto onPlane = [&](int j) {
        const float xk = cameraVertices[corners[k]].position.x, xj = cameraVertices[corners[j]].position.x;
        const std::uint32_t v = NewBatchVertex();
        InterpolateNearVertex(v, corners[k], corners[j], (n - xk) / (xj - xk));
        return v;
    };
    const std::uint32_t p = onPlane(j1), q = onPlane(j2);
    if (lone) {
        EmitTriangle(*this, b(j2), q, b(j1));
        EmitTriangle(*this, b(j1), q, p);
    } else {
        EmitTriangle(*this, q, b(k), p);
    }
}

void CSceneRenderer::InterpolateNearVertex(std::uint32_t newBatchVertex, std::uint32_t a, std::uint32_t b, float t) {
    ++statistics[kStatNearVertices];
    const CameraVertex& va = cameraVertices[a];
    const CameraVertex& vb = cameraVertices[b];
    const TVector p = va.position + (vb.position - va.position) * t;
    const TLVertex none{};
    const TLVertex& ta = va.batchIndex >= 0 ? batchVertices[va.batchIndex] : none;
    const TLVertex& tb = vb.batchIndex >= 0 ? batchVertices[vb.batchIndex] : none;
    TLVertex out;
    out.rhw = mapping.invNear;
    out.x = mapping.halfWidth - p.y * mapping.nearPlaneScale + mapping.left;
    out.y = mapping.halfHeight - p.z * mapping.nearPlaneScale + mapping.top;
    out.z = viewBox[2];
    out.u0 = ta.u0 + (tb.u0 - ta.u0) * t;
    out.v0 = ta.v0 + (tb.v0 - ta.v0) * t;
    out.u1 = ta.u1 + (tb.u1 - ta.u1) * t;
    out.v1 = ta.v1 + (tb.v1 - ta.v1) * t;
    TColor diffuse(ta.diffuse), specular(ta.specular);
    BlendColorTowards(diffuse, tb.diffuse, t);
    BlendColorTowards(specular, tb.specular, t);
    out.diffuse = diffuse.Packed();
    // The fog at the new point, height term included.
    TVector world;
    m_camera.orientation.TransformPoint(p, world);
    out.specular = (specular.Packed() & 0x00FFFFFFu) | (FogSpecular(FogFactor(world)) & 0xFF000000u);
    batchVertices[newBatchVertex] = out;
}

// ---- layers ----

void CSceneRenderer::DrawMeshLayer(CMeshLayer* layer) {
    if (!layer || !layer->receiver || layer->GetAlpha() == 0 || !layer->IsVisibleInFrame(this))
        return;
    CShadedMeshInstance* receiver = layer->receiver;
    ShadedMesh* mesh = receiver->shadedMesh;
    if (!mesh)
        return;
    TMatrix4 world;
    receiver->GetWorldTransform().GetMatrix4(world);
    SetObjectMatrix(world);
    ++vertexStamp;

    const std::uint32_t faceCount =
        std::min<std::uint32_t>(mesh->FaceCount(), static_cast<std::uint32_t>(mesh->cornerPositions.size() / 3));
    const std::uint32_t positionCount = static_cast<std::uint32_t>(mesh->positions.size());
    const std::uint8_t alpha = layer->GetAlpha();
    const float weight = layer->weight;
    float nearestRhw = mapping.invFar;

    auto finish = [&]() {
        if (rasterizer)
            rasterizer->EnableDepthWrite(false);
        OffsetBatchDepth(0.0036f);
        if (layer->texture && rasterizer)
            RequestTexture(layer->texture, BatchTextureSize(*this, m_camera, layer->projectorWidth, nearestRhw));
        SubmitBatch(layer->texture, nullptr);
        if (rasterizer)
            rasterizer->EnableDepthWrite(true);
    };

    for (const LayerPolygon& polygon : layer->polygons) {
        if (polygon.face >= faceCount || polygon.end > layer->vertices.size() || polygon.first + 3 > polygon.end)
            continue;
        const std::uint16_t* corner = &mesh->cornerPositions[static_cast<std::size_t>(polygon.face) * 3];
        if (corner[0] >= positionCount || corner[1] >= positionCount || corner[2] >= positionCount)
            continue;
        const std::uint32_t n = polygon.end - polygon.first;
        const std::uint64_t needed = n + 2ull * (n - 2);
        if (needed > kMaxBatchVertices) {
            DebugPrintf("CSceneRenderer: a layer polygon of %u vertices is too large to draw.\n", n);
            continue;
        }
        if (batchVertexCount + needed > kMaxBatchVertices)
            finish();
        TVector p[3];
        for (int k = 0; k < 3; ++k) {
            if (receiver->vertexFetch)
                receiver->vertexFetch->GetPosition(corner[k], &p[k]);
            else
                p[k] = mesh->positions[corner[k]];
        }
        const float fog =
            corner[0] < receiver->vertexRecords.size() ? receiver->vertexRecords[corner[0]].fogFactor : 1.0f;
        const std::uint32_t firstCamera = cameraVertexCount;
        for (std::uint32_t i = polygon.first; i < polygon.end; ++i) {
            const LayerVertex& lv = layer->vertices[i];
            const float uv[2] = {lv.u, lv.v};
            TVector point;
            PlanePointFromUV(point, uv, p[0], p[1], p[2]);
            const std::uint32_t c = NewCameraVertex();
            TransformVertex(c, point, fog);
            const std::uint32_t b = NewBatchVertex();
            CopyProjectedVertex(b, c);
            TLVertex& t = batchVertices[b];
            nearestRhw = std::max(nearestRhw, t.rhw);
            t.u0 = lv.projected.x;
            t.v0 = lv.projected.y;
            if (weight == 1.0f) {
                t.diffuse = lightingParameters.colorTransform(lv.colour);
            } else {
                TColor surface;
                receiver->SampleSurfaceColor(&surface, polygon.face, lv.u, lv.v, false, true);
                const TColor l(lv.colour);
                TColor m;
                m.r = static_cast<std::uint8_t>(TruncByte(surface.r * l.r * 0.00390625f));
                m.g = static_cast<std::uint8_t>(TruncByte(surface.g * l.g * 0.00390625f));
                m.b = static_cast<std::uint8_t>(TruncByte(surface.b * l.b * 0.00390625f));
                m.a = static_cast<std::uint8_t>(TruncByte(static_cast<float>(alpha) * l.a * 0.00390625f));
                if (weight != 0.0f)
                    BlendColorTowards(m, lv.colour, weight);
                t.diffuse = m.Packed();
            }
        }
        // A fan from the first vertex.
        for (std::uint32_t k = 2; k < n; ++k) {
            const std::uint32_t tri[3] = {firstCamera, firstCamera + k - 1, firstCamera + k};
            EmitNearTested(*this, tri);
        }
    }
    finish();
}

void CSceneRenderer::OffsetBatchDepth(float bias) {
    TLVertex* v = batchVertexPointer ? batchVertexPointer : batchVertices.data();
    for (std::uint32_t i = 0; i < batchVertexCount; ++i) {
        if (m_camera.orthographic)
            v[i].z -= bias * 0.01f;
        else
            v[i].z -= (1.0f - v[i].z) * bias;
    }
}

// ---- sections ----

void CSceneRenderer::DrawSection(CMeshSection* section) {
    if (!section || !rasterizer || !rasterizer->HasHardwareTnL())
        return;
    section->CollectLights(lightManager);
    RequestSectionTextureSize(section);
    CShadedMeshInstance* instance = section->GetShadedInstance();
    if (patchUpdate && instance && instance->patchInstance)
        instance->patchInstance->UpdateLOD(m_camera);
    // The translucent faces come back as records and are sorted with the rest of the queue.
    DrawQueue& faces = SectionFaceScratch();
    faces.clear();
    rasterizer->DrawMeshInstances(section, &faces);
    for (const DrawQueueRecord& face : faces) {
        QueueRecord& record = queueRecords[NewQueueEntry()];
        record = QueueRecord{};
        record.kind = QueueRecord::kSectionFace;
        record.depth = face.depth;
        record.index[0] = face.face;
        record.section = face.section ? face.section : section;
    }
    faces.clear();
}

void CSceneRenderer::RequestSectionTextureSize(CMeshSection* section) {
    CShadedMeshInstance* instance = section ? section->GetShadedInstance() : nullptr;
    ShadedMesh* mesh = instance ? instance->shadedMesh : nullptr;
    if (!mesh || !rasterizer || section->IsPatchSection())
        return;
    const std::uint32_t index = section->SectionIndex();
    if (index >= mesh->sections.SectionCount())
        return;
    const std::uint32_t face = mesh->sections.faceStart[index];
    if (face >= mesh->FaceCount() || mesh->faces[face].textureIndex < 0)
        return;
    const auto slot = static_cast<std::uint32_t>(mesh->faces[face].textureIndex);
    CTexture* texture = instance->GetTexture(slot);
    if (!texture)
        return;
    const std::vector<float>& coverages = mesh->GetTextureOwner()->coverage;
    const float coverage = slot < coverages.size() ? coverages[slot] : 1.0f;
    if (m_camera.orthographic) {
        RequestTexture(texture, coverage * mapping.textureSizeScale);
        return;
    }
    const TBox& box = section->box;
    const TVector centre = (box.min + box.max) * 0.5f;
    const float e = CameraDistance(centre) - (box.max - box.min).ApproxLength();
    const float k = e > mapping.nearDistance ? 1.0f / e : mapping.invNear;
    RequestTexture(texture, coverage * mapping.textureSizeScale * k);
}

// ---- hand-over ----

void CSceneRenderer::SubmitBatch(CTexture* texture, CTexture* texture2) {
    if (triangleCount && rasterizer) {
        const TLVertex* v = batchVertexPointer ? batchVertexPointer : batchVertices.data();
        const std::uint16_t* i = batchIndexPointer ? batchIndexPointer : batchIndices.data();
        rasterizer->DrawImage2D(v, batchVertexCount, i, triangleCount, texture, texture2,
                                std::bit_cast<std::uint32_t>(imageDrawFactor));
        statistics[kStatBatchTriangles] += triangleCount;
    }
    batchVertexCount = 0;
    triangleCount = 0;
}

void CSceneRenderer::QueueBatchTriangles(CTexture* texture, CTexture* texture2) {
    const TLVertex* v = batchVertexPointer ? batchVertexPointer : batchVertices.data();
    const std::uint16_t* index = batchIndexPointer ? batchIndexPointer : batchIndices.data();
    std::uint32_t base = 0;
    for (std::uint32_t i = 0; i < batchVertexCount; ++i) {
        const std::uint32_t at = NewVertex();
        if (i == 0)
            base = at;
        queueVertices[at] = v[i];
    }
    // Sorted by the mean camera depth of the corners, on the scale quads and faces use.
    const bool ortho = m_camera.orthographic;
    const float scale = mapping.depthScale;
    const bool depthUsable = scale != 0.0f && scale == scale;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint16_t* c = index + static_cast<std::size_t>(t) * 3;
        float depth;
        if (!ortho) {
            depth = 3.0f / (v[c[0]].rhw + v[c[1]].rhw + v[c[2]].rhw);
        } else {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += depthUsable ? (v[c[k]].z - viewBox[2]) / scale + mapping.nearDistance : mapping.nearDistance;
            depth = sum / 3.0f;
        }
        const std::uint32_t r = NewQueueEntry();
        QueueRecord& record = queueRecords[r];
        record = QueueRecord{};
        record.kind = QueueRecord::kTriangle;
        record.depth = depth;
        for (int k = 0; k < 3; ++k)
            record.index[k] = base + c[k];
        record.texture = texture;
        record.texture2 = texture2;
    }
    batchVertexCount = 0;
    triangleCount = 0;
}
