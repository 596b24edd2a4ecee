#pragma once
// The rasterizer on the graphics device: its life (display modes, device creation, loss, reset and
// release), the frame protocol, the camera, the frame buffer as render target, the save surfaces,
// the colour and depth locks, the gamma ramp, the default states and the single-call state
// operations. A rasterizer without a device (never initialised, or whose Init failed) is a
// harmless null device: no operation reaches a device.

#include "engine/core/matrix4.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/vector.h"
#include "engine/render/caching_rasterizer.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/texture_cache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBufferInterface;
class CMeshBufferPool;
class CRenderInstance;
class CRenderLight;
class CRenderMesh;
class CShaderInterface;
struct TLVertex;

// A translucent face of the instance being drawn, sorted back to front.
struct FaceDepthRecord {
    CTexture* texture = nullptr;
    std::uint32_t section = 0;
    std::uint32_t face = 0;
    float depth = 0.0f;
};

// Orders the farther face first: negative when b is nearer. The bits of the float difference are
// read as a signed integer, a total order for finite depths; NaN depths sort as the farthest.
std::int32_t CompareFaceDepth(const FaceDepthRecord* a, const FaceDepthRecord* b);

// Moves a along the line towards b until it lies inside the rectangle (bounds inclusive).
void ClipLineEnd(TLVertex* a, const TLVertex* b, std::int32_t xMin, std::int32_t yMin, std::int32_t xMax,
                 std::int32_t yMax);

// A device buffer rewritten every frame: appended to without overwriting, restarted with a
// discard once per frame or when full.
struct DynamicBufferRecord {
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint8_t discardPending = 0;
    platform::gfx::Buffer* buffer = nullptr; // a vertex or an index buffer
};

class CD3DRasterizer : public CCachingRasterizer, public CRasterizerDevice {
public:
    CD3DRasterizer();
    ~CD3DRasterizer() override;

    // Device side.
    // Builds a new device for the display settings from scratch; false, with a debug line, when
    // no display mode or no device could be made (the rasterizer then has no device, except when
    // no mode was found: the old device stays).
    bool Init(platform::Window* window, const DisplaySettings* display, bool withSaveSurfaces) override;
    // Releases everything that lives on the device; the device itself stays.
    void Release() override;
    // What a new or reset device needs: the colour buffer's description, the default states, and
    // the save surfaces when Init was asked for them. False without a device.
    bool CreateDeviceObjects() override;
    void SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) override;
    // True when the device can draw now. A lost device releases the device objects; one that can
    // be reset is reset, and gets its device objects again only when the reset succeeded (a failed
    // reset is tried again at the next call). False in either case: drawing resumes next frame.
    bool HandleDeviceLoss();
    // A depth surface and a render target like the frame's own.
    bool CreateSaveSurfaces();
    void SetDefaultStates();
    bool SupportsTwoTextureStages() const;
    bool SupportsCubeMaps() const;
    D3DDeviceContext* GetContext() const { return context.get(); }

    // Slots.
    bool IsInScene() override { return inScene != 0; }
    PixelBufferDesc* GetColorBufferDesc() override { return &colourDesc; }
    PixelBufferDesc* LockColorBuffer() override;
    void UnlockColorBuffer() override;
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    PixelBufferDesc* LockDepthBuffer() override;
    void UnlockDepthBuffer() override;
    // The next Present saves the frame there, replacing any request not yet served.
    void RequestScreenshot(const char* path) override;
    bool RestoreSavedDepth() override;
    bool SaveDepth() override;
    bool RestoreSavedColor() override;
    bool SaveColor() override;
    void SetFogSettings(FogSettings* settings) override { fog = settings; }
    // Software surface 1 into the colour buffer, and the colour buffer back into it.
    bool CopySurface1ToTarget() override;
    bool CopySurface2ToTarget() override;
    bool SetRenderTarget(CTexture* texture, std::int32_t cubeIndex, std::uint32_t face, bool withDepth) override;
    bool BeginFrame() override;
    // A view box of no width or height keeps the viewport and the camera's aspect as they were.
    void SetCamera(CViewParameters* view, const float* viewBox) override;
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangleCount, CTexture* texture, CTexture* lightMap,
                     std::uint32_t ignored) override;
    bool HasHardwareTnL() override;
    bool HasVertexShaders() override;
    // Gamma 0 or below leaves the ramp as it is.
    void SetGamma(float gamma) override;
    void Clear(bool depth, bool colour, std::uint32_t argb) override;
    bool Present() override;
    void EndFrame() override;
    void EnableFog(bool on) override;
    void SetFogColor(std::uint32_t colour) override;
    void Reserved62(std::uint32_t) override {}
    void ResetTextureStages(bool smooth) override;
    void EnableCulling(bool on) override;
    bool IsCullingEnabled() override { return cullingEnabled != 0; }
    void EnableDepthWrite(bool on) override;
    void EnableDepthTest(bool on, std::uint32_t ignored) override;
    void SetLineMode(bool on) override { drawEnabled = on ? 1 : 0; }
    void SetMipFilter(bool on) override;
    void SetFlag266(bool on) override { flag266 = on ? 1 : 0; }
    void SetFlag267(bool on) override { useCubeMaps = on ? 1 : 0; }
    void EnableWireframe(bool on) override;
    void EnableAlphaTest(bool on, std::uint32_t reference) override;
    void Reserved74(std::uint32_t) override {}
    void DisableHardwareTnL(bool on) override { hardwareTnLDisabled = on ? 1 : 0; }
    // Brings a lost device back and shows one black frame.
    void RestoreDevice() override;
    // True when the device was created windowed.
    bool IsDeviceReady() override;

    // Textures, through the texture cache. Without a device every one of them does nothing.
    void SetTextureFormats(const std::vector<std::uint32_t>& cubeSizes) override;
    std::uint32_t QueryTextureFormat(std::uint32_t cubeIndex) override;
    std::int32_t GetTextureCacheTime() override;
    void FlushTextureCache() override;
    void ReleaseDeviceTextures() override;
    bool MakeTextureResident(CTexture* texture) override;
    void ReleaseTexture(CTexture* texture, bool keepCopy) override;
    bool LockTexture(CTexture* texture, PixelBufferDesc* out) override;
    void UnlockTexture(CTexture* texture) override;
    // Level 0 of the device copy as a 32-bit Targa file.
    void SaveTextureToFile(CTexture* texture, const char* path) override;
    // The render target's pixels into target, black turned transparent.
    void ReadTexture(CTexture* source, CTexture* target) override;
    void ClearCustomTextures() override;
    bool CreateTextureSet(CTexture* texture, std::vector<std::uint32_t> formats, std::uint32_t width,
                          std::uint32_t height, std::uint32_t levels, bool renderTarget, bool mipmapped,
                          bool option) override;
    bool CreateTexture(CTexture* texture, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                       std::uint32_t levels, bool renderTarget, bool mipmapped, bool option) override;
    std::uint32_t GetTextureCacheState(CTexture* texture) override;
    CFixedTextureCache* TextureCache() const { return textureCache.get(); }

    // Pipeline: shaders, buffers, states (d3d_rasterizer_states.cpp, shader_list.cpp).
    // Applies a shader with its buffers, object, texture and section; only what changed is sent.
    void ApplyShader(CShaderInterface* shader, platform::gfx::VertexBuffer* vb, platform::gfx::IndexBuffer* ib,
                     CRenderInstance* object, CTexture* texture, std::int32_t section);
    // The textures of a material decide blending, alpha test, culling, depth writing, addressing.
    void BindTextures(CTexture* base, CTexture* lightMap, std::int32_t cubeIndex);
    void SetEnvironmentStage(std::int32_t cubeIndex, std::uint32_t stage, float amount, bool alphaFromFactor);
    // Null: no device light and the light-scale ambient. Gives the number of device lights used.
    std::uint32_t SetLights(const std::vector<CRenderLight*>* lights);
    void SetObjectFrame(CRenderInstance* object);
    void SetMaterialColor(const float rgb[3], float alpha);
    // The instance's colour and opacity as material; white without an instance.
    void SetInstanceMaterial(CRenderInstance* instance);
    // The shader list: the eight fixed shaders at their type ids, dynamic shaders after them.
    void CreateShaders(CD3DRasterizer* rasterizer);
    CShaderInterface* GetShader(std::uint32_t type);
    void ClearShaders();
    void DestroyShaders();
    // The shader that draws the mesh for that instance; null when it cannot be drawn from buffers.
    CShaderInterface* BindMeshToShader(CRenderMesh* mesh, CRenderInstance* instance, CTexture* texture);
    CMeshBufferPool* BufferPool() const { return bufferPool.get(); }

    // Meshes (d3d_rasterizer_mesh.cpp).
    void CreateMeshDeviceData(CRenderInstance* instance) override;
    void BuildBatchedMeshBuffers();
    bool PrepareMeshBuffers(CRenderInstance* instance) override;
    bool BindMeshShader(CRenderMesh* mesh) override;
    bool DrawMeshInstance(CRenderInstance* instance, std::uint32_t passes) override;
    void DrawMeshInstances(CRenderSection* section, DrawQueue* queue) override;
    void DrawMeshRange(CRenderSection* section, std::uint32_t face) override;
    void DrawSortedFaces(CRenderInstance* instance);
    // Takes the instance out of the build queue (its placeholder died first).
    void ForgetPendingInstance(CRenderInstance* instance);
    // The object frame now describes instance: unless it is the current object, the current
    // object is forgotten so that its next use sets its frame again.
    void ForgetObjectUnlessCurrent(CRenderInstance* instance);
    // A buffer about to be released is no longer the current stream or index buffer.
    void ForgetBuffer(const platform::gfx::Buffer* buffer);

    // Screen primitives, lines and dynamic buffers (d3d_rasterizer_draw.cpp).
    void DrawLines(void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                   std::uint32_t lineCount) override;
    void DrawScreenPrimitives(const TVector* from, const TVector* to, std::uint32_t colourFrom,
                              std::uint32_t colourTo) override;
    void FlushLines();
    void* LockScreenVertices(std::uint32_t count, std::uint32_t* start);
    void* LockModelVertices(std::uint32_t count, std::uint32_t* start);
    std::uint16_t* LockModelIndices(std::uint32_t count, std::uint32_t* start);
    std::uint16_t* LockScreenIndices(std::uint32_t count, std::uint32_t* start);
    void UnlockScreenVertices();
    void UnlockModelVertices();
    void UnlockModelIndices();
    void UnlockScreenIndices();
    // Makes the four dynamic buffers (the model ones only with hardware transform and lighting).
    void CreateDynamicBuffers();
    // Releases the dynamic buffers and the line buffer.
    void ReleaseDynamicBuffers();

    std::unique_ptr<D3DDeviceContext> context;
    std::unique_ptr<CFixedTextureCache> textureCache; // null before the first Init
    std::vector<std::uint8_t> scratch;                // pixels read back from a render target
    FogSettings* fog = nullptr;                       // not owned
    CViewParameters* camera = nullptr;                // of the current frame; not owned
    PixelBufferDesc colourDesc;                       // the current target's colour surface
    PixelBufferDesc spareDesc;                        // kept beside the other two; nothing describes into it
    PixelBufferDesc depthDesc;                        // the current target's depth surface
    platform::gfx::Surface* savedColor = nullptr;     // only when Init was asked for save surfaces
    platform::gfx::Surface* savedDepth = nullptr;
    std::optional<std::string> screenshotPath;
    std::uint8_t inScene = 0;
    std::int32_t currentPass = -1; // the scene renderer's pass counter at BeginFrame

    // Cached device state: what was sent last, so that repeated states cost one comparison.
    std::uint8_t cullingEnabled = 0;
    std::uint8_t drawEnabled = 0; // device drawing of screen triangles and lines
    std::uint8_t flag266 = 0;     // kept; nothing reads it
    std::uint8_t useCubeMaps = 1;
    std::uint8_t hardwareTnLDisabled = 0;
    platform::gfx::Material material; // its diffuse alpha is the material alpha (1 is opaque)
    std::uint32_t lightCount = 0;
    TMatrix4 projection, view; // as last sent
    std::uint8_t cameraMirrored = 0;
    std::uint8_t objectMirrored = 0;
    TVector cameraDirInObject;
    float cameraPlaneInObject = 0.0f;
    CShaderInterface* currentShader = nullptr;
    std::uint32_t currentVertexShader = 0xFFFFFFFF;
    std::uint32_t currentPixelShader = 0xFFFFFFFF;
    platform::gfx::IndexBuffer* currentIndexBuffer = nullptr;
    platform::gfx::VertexBuffer* currentVertexBuffer = nullptr;
    CRenderInstance* currentObject = nullptr;
    CTexture* currentTexture = nullptr;
    std::int32_t currentSection = -1;
    CTexture* boundTexture0 = nullptr;
    CTexture* boundTexture1 = nullptr;
    std::uint32_t addressBits = 0;
    std::uint32_t blendMode = 0;
    std::uint32_t alphaRef = 0;
    std::uint8_t alphaBlend = 0;
    std::uint32_t cullMode = 0;
    float envAmount = kInvalidEnvAmount;
    std::int32_t envCube = -1;
    std::uint32_t envStage = 0xFFFFFFFF;
    float lodBias = 0.0f;
    std::uint8_t depthWrite = 1;

    static constexpr float kInvalidEnvAmount = 4294967296.0f;

    std::vector<std::unique_ptr<CShaderInterface>> shaders;
    std::unique_ptr<CMeshBufferPool> bufferPool;
    std::vector<CRenderInstance*> pendingInstances; // waiting for buffer building
    std::vector<FaceDepthRecord> faceList;          // translucent faces of the instance being drawn
    // Screen vertices, model vertices, model indices, screen indices.
    DynamicBufferRecord screenVertices, modelVertices, modelIndices, screenIndices;
    platform::gfx::VertexBuffer* lineBuffer = nullptr; // the fogged 3D line queue
    std::uint8_t* lineData = nullptr;                  // locked
    std::uint32_t lineCapacity = 0;
    std::uint32_t lineCount = 0;

private:
    enum class DeviceCheck { Ready, Lost, Reset, Failed };
    DeviceCheck CheckDevice();
    void ReleaseSaveSurfaces();
    void DropPendingInstances();
    void LeaveTargetBeforeFlush();
    bool CopySurfaceData(platform::gfx::Surface* from, platform::gfx::Surface* to);
    bool CopyBetweenSurface1AndTarget(bool intoTarget);
    platform::gfx::Device* LiveDevice() const { return context ? context->device : nullptr; }
    // The lock shared by the four dynamic buffers; only the record and its layout differ.
    void* LockDynamic(DynamicBufferRecord& record, std::uint32_t count, std::uint32_t* start, std::uint32_t stride,
                      std::uint32_t usageBits, std::uint32_t fvfCode, bool indices);

    bool m_wantSaveSurfaces = false;
    bool m_lineQueueFailed = false; // the line buffer could not be made: no queue until released
};

// The rasterizer whose device objects were made last; null when there is none.
CD3DRasterizer* GetD3DRasterizer();
// Its device, or null.
platform::gfx::Device* GetD3DDevice();
