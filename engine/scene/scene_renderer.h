#pragma once
// CSceneRenderer: the world's one draw manager. It keeps its own copy of the camera and the
// screen mapping made from it, brackets every render pass, picks each instance's level of
// detail by its size on screen, hands device-buffered instances to the device, transforms the
// rest in software, and collects translucent geometry, sprites and quads in a depth-sorted
// queue drawn at the end of the pass.
//
// scene_renderer.cpp: camera, passes, level of detail, instance drawing.
// scene_queue.cpp: the queue and the immediate primitives (lines, screen polygons).
// scene_software.cpp: the software vertex pipeline, layers and sections.

#include "engine/core/engine_services.h"
#include "engine/core/level_services.h"
#include "engine/core/matrix4.h"
#include "engine/core/orientation.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/vector.h"
#include "engine/core/view_parameters.h"
#include "engine/render/tl_vertex.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMeshLayer;
class CMeshSection;
class CRenderSection;
class CSceneLightManager;
class CShadedMeshInstance;
class CTexture;
struct FogSettings;

// The depth marker of a vertex that does not lie beyond the near plane.
constexpr float kUnprojectedDepth = 1.1754944e-38f;
constexpr float kUnprojectedRhw = -3.4028235e38f;

// A vertex in camera space: x is the depth along the view direction, y points left, z up.
struct CameraVertex {
    TVector position;
    std::int32_t batchIndex = -1; // its transformed vertex in the batch pool, -1 none yet
    float sx = 0.0f, sy = 0.0f, depth = 0.0f, rhw = 0.0f;
    std::uint32_t specular = 0; // alpha byte: fog factor, 255 = no fog
    bool Unprojected() const { return rhw == kUnprojectedRhw; }
};

// One entry of the depth-sorted queue. Depth is larger for farther entries.
struct QueueRecord {
    enum Kind : std::uint32_t { kQuad = 1, kTriangle = 2, kInstance = 3, kQuadBatch = 4, kSectionFace = 5 };
    std::uint32_t kind = 0;
    float depth = 0.0f;
    // kQuad: [0] first store vertex; kTriangle: the three store vertices; kSectionFace: [0] face.
    std::uint32_t index[3] = {};
    CTexture* texture = nullptr;             // kQuad, kTriangle
    CTexture* texture2 = nullptr;            // kTriangle: light-map page
    CShadedMeshInstance* instance = nullptr; // kInstance
    CRenderSection* section = nullptr;       // kSectionFace
};

// A corner of a screen polygon.
struct ScreenVertex {
    float x = 0.0f, y = 0.0f, u = 0.0f, v = 0.0f;
    std::uint32_t colour = 0;
};

// A face list of a software batch: count faces of the mesh, by index.
struct FaceList {
    std::uint32_t count = 0;
    const std::uint32_t* faces = nullptr;
};

class CSceneRenderer : public CSceneRendererInterface, public CSceneRenderPass {
public:
    static constexpr std::uint32_t kFlagMainPass = 0x1;
    static constexpr std::uint32_t kFlagNoSizeLod = 0x2;
    enum Statistic : std::uint32_t {
        kStatTransformed = 0,
        kStatEmitted = 1,
        kStatRelit = 2,
        kStatNearVertices = 3,
        kStatBatchTriangles = 4,
        kStatQueuedQuadTriangles = 5,
        kStatCount = 6
    };

    CSceneRenderer();
    ~CSceneRenderer() override;
    CSceneRenderer(const CSceneRenderer&) = delete;
    CSceneRenderer& operator=(const CSceneRenderer&) = delete;

    // ---- the world's interface ----
    bool AttachRasterizer(CRasterizerInterface* rasterizer, std::uint32_t, std::uint32_t) override;
    void ReplaceRasterizer(CRasterizerInterface* rasterizer) override;
    void SetFogSettings(FogSettings* fog) override;
    const CViewParameters* GetCamera() const override { return &m_camera; }
    // Immediate: transformed into camera space, clipped at the near plane, drawn at once.
    void DrawLine(const TVector& a, const TVector& b, TColor colour) override;

    // ---- passes (scene_renderer.cpp) ----
    void SetLightManager(CLightManager* lights) override;
    void SetCamera(const CViewParameters& camera, const float* viewBox) override;
    bool BeginRender(const float* viewBox, CRasterizerInterface* rasterizer, bool enable) override;
    void EndRender() override;
    void Clear(bool depth, bool colour, std::uint32_t argb) override;
    void SetMainPass(bool on) override;
    void FlushQueue(bool) override { FlushQueue(std::uint32_t{0}); }
    void DrawMesh(CMeshInstance* instance) override;
    CViewParameters& Camera() override { return m_camera; }
    float* ViewBox() override { return viewBox; }

    void DrawMeshInstance(CShadedMeshInstance* instance);
    CShadedMeshInstance* ChooseLOD(CShadedMeshInstance* instance);
    float ProjectedSize(const TVector& worldPoint, float worldSize) const;
    void RequestMeshTextureSizes(CShadedMeshInstance* instance);
    void DrawInstanceOnDevice(CShadedMeshInstance* instance);
    // Fog factor (1 = unfogged) of a world point, height and distance terms.
    float FogFactor(const TVector& worldPoint) const;
    // The specular word of a fog factor: trunc(factor x 255) in the alpha byte.
    static std::uint32_t FogSpecular(float factor);
    // Approximate distance from the camera to a world point.
    float CameraDistance(const TVector& worldPoint) const;
    // Projects a camera-space point into the vertex's screen fields (unprojected marker when not
    // beyond the near plane).
    void Project(CameraVertex& v) const;
    // Makes the texture resident when it has no device copy and asks the cache for that size.
    void RequestTexture(CTexture* texture, float pixels);
    // The world's time in seconds (worldTimeForTests without a world): light selection and
    // relighting read it.
    float WorldTime() const;
    // The level of detail the debug keys force (Shift and a digit 1-9 give 0-8), -1 for none.
    static std::int32_t ForcedDebugLod();
    // Pixels per world unit at a projected vertex: rhw x S, or O for an orthographic camera.
    float PixelsPerUnit(float rhw) const {
        return m_camera.orthographic ? mapping.orthoScale : rhw * mapping.perspectiveScale;
    }

    // ---- queues (scene_queue.cpp) ----
    std::uint32_t NewQueueEntry();
    std::uint32_t NewVertex();
    void ResetQueues();
    // Appends one screen vertex to the vertex store.
    void QueueVertex(float x, float y, float z, float rhw, std::uint32_t diffuse, std::uint32_t specular, float u,
                     float v);
    // Queues a quad whose four corners start at vertex `first`.
    void QueueQuad(std::uint32_t first, float depth, CTexture* texture);
    void AddBillboard(const TVector& point, float size, CTexture* texture, std::uint32_t colour);
    void AddRotatedBillboard(const TVector& point, const float axisA[2], const float axisB[2], CTexture* texture,
                             std::uint32_t colour);
    void AddWorldQuad(const TVector& centre, const TVector& halfA, const TVector& halfB, CTexture* texture,
                      std::uint32_t colour);
    void AddWorldQuadUV(const TVector& centre, const TVector& halfA, const TVector& halfB, CTexture* texture, float uA,
                        float vA, float uB, float vB, std::uint32_t colour);
    void AddCameraQuadUV(const TVector& centre, const TVector& halfA, const TVector& halfB, CTexture* texture,
                         std::uint32_t colour, float uA, float vA, float uB, float vB);
    void AddWorldQuadCorners(const TVector& c1, const TVector& c2, const TVector& c3, const TVector& c4,
                             std::uint32_t colour, std::uint32_t unused, CTexture* texture);
    void AddStreak(TVector p, TVector q, float halfWidth, CTexture* texture, std::uint32_t colourP,
                   std::uint32_t colourQ, float uA, float vA, float uB, float vB);
    void AddScreenPolygon(const ScreenVertex* vertices, CTexture* texture, std::uint32_t count);
    void AddClippedLine(TVector a, TVector b, std::uint32_t colour);
    void FlushQueue(std::uint32_t unused);

    // ---- software path, layers, sections (scene_software.cpp) ----
    void SetObjectMatrix(const TMatrix4& world);
    std::uint32_t NewCameraVertex();
    std::uint32_t NewBatchVertex();
    std::uint32_t NewTriangle();
    void TransformVertex(std::uint32_t cameraVertex, const TVector& objectPoint, float fogFactor);
    void ProjectVertex(std::uint32_t cameraVertex, const TVector& cameraPoint, std::uint32_t specular);
    void CopyProjectedVertex(std::uint32_t batchVertex, std::uint32_t cameraVertex);
    void DrawFaceBatch(CShadedMeshInstance* instance, const std::vector<FaceList>& lists, bool drawNow);
    void RelightVertex(CShadedMeshInstance* instance, std::uint32_t lightNormal);
    void ClipTriangleNear(const std::uint32_t corners[3], std::uint32_t unprojected);
    void InterpolateNearVertex(std::uint32_t newBatchVertex, std::uint32_t a, std::uint32_t b, float t);
    void DrawMeshLayer(CMeshLayer* layer);
    void DrawSection(CMeshSection* section) override;
    void RequestSectionTextureSize(CMeshSection* section);
    void SubmitBatch(CTexture* texture, CTexture* texture2);
    void QueueBatchTriangles(CTexture* texture, CTexture* texture2);
    void OffsetBatchDepth(float bias);

    // ---- state (fields in the order the renderer keeps them) ----
    float lastSizeMetric = 0.0f;
    float relightSizeRange[2] = {200.0f, 5.0f};
    float relightSizeFactor = 1.0f / (5.0f - 200.0f);
    float imageDrawFactor = 1.0f;

    std::vector<CameraVertex> cameraVertices; // used as a stack: cameraVertexCount in use
    std::uint32_t cameraVertexCount = 0;
    std::vector<TLVertex> batchVertices; // 256 from construction
    std::uint32_t batchVertexCount = 0;
    std::vector<std::uint16_t> batchIndices;    // three per triangle
    std::uint16_t* batchIndexPointer = nullptr; // the start of batchIndices unless a flush points elsewhere
    std::uint32_t triangleCount = 0;
    TLVertex* batchVertexPointer = nullptr; // the start of batchVertices unless a flush points elsewhere

    std::vector<QueueRecord> queueRecords;
    std::vector<std::uint32_t> sortList;
    std::vector<TLVertex> queueVertices;
    std::uint32_t queueVertexCount = 0; // store vertices in use; the record count is sortList.size()

    TMatrix4 viewMatrix;                                     // world to camera
    TMatrix4 spareMatrix;                                    // identity; nothing changes it
    float viewBox[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}; // left, top, min depth, right, bottom, max depth

    // Screen mapping, rebuilt by SetCamera.
    struct ScreenMapping {
        float halfSide = 0.0f;             // H: half the larger viewport side
        float left = 0.0f, top = 0.0f;     // X0, Y0
        float width = 0.0f, height = 0.0f; // W, Hh
        float halfWidth = 0.0f, halfHeight = 0.0f;
        float farDistance = 0.0f, nearDistance = 0.0f; // F, N
        float invFar = 0.0f, invNear = 0.0f;
        float depthScale = 0.0f; // D
        float nearTimesFar = 0.0f;
        float invTanHalfFov = 0.0f;
        float perspectiveScale = 0.0f; // S
        float invPerspectiveScale = 0.0f;
        float orthoScale = 0.0f; // O
        float nearPlaneDepth = 0.0f;
        float nearPlaneScale = 0.0f;
        float textureSizeScale = 0.0f; // T
    } mapping;

    std::uint8_t patchUpdate = 1;
    TMatrix4 objectMatrix; // object to camera for the object being drawn in software
    TVector lodCentre;
    TVector cameraInObject;
    TVector viewDirInObject;
    std::uint8_t lightsTransformed = 0;
    std::uint32_t vertexStamp = 0, objectStamp = 0, passStamp = 0;

    CSceneLightManager* lightManager = nullptr; // the scene light manager, or null
    CRasterizerInterface* defaultRasterizer = nullptr;
    // The current rasterizer is the interface's rasterizer field.
    std::uint32_t flags = 0;
    // The pass number and the LOD scale are the interface's passCounter and lodScale.
    std::uint32_t statistics[kStatCount] = {};
    float worldTimeForTests = 0.0f;

private:
    void DrawSoftwareInstance(CShadedMeshInstance* instance);
    void FlushGatheredFaces(CShadedMeshInstance* instance, CTexture* texture, CTexture* lightMap);

    CViewParameters m_camera;
    std::vector<FaceList> m_gatheredFaces; // the face lists of the batch being gathered
    std::vector<std::uint32_t> m_allFaces; // 0..n-1 for meshes without face groups
    std::vector<std::uint64_t> m_sortKeys; // the flush's depth keys, kept from pass to pass
};

// The helpers the software path shares with the instance and layer code (a colour channel is
// read with the texture library's ExtractChannel8).
void BlendColorTowards(TColor& colour, std::uint32_t target, float t);
void Vec4MulMatrix4(float out[4], const float v[4], const TMatrix4& m);
// The queue order: farthest first; NaN depths count as farthest. A total order.
bool QueueRecordFartherThan(const QueueRecord& a, const QueueRecord& b);

// Makes the scene renderer the one the world creates.
void InstallSceneRenderer();
