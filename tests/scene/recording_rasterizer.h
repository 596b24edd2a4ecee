/*
 * Lets a test run scene code through CRasterizerInterface and read the calls back from public
 * vectors. A recording override appends its tag to a shared list, stores its arguments in a list
 * of its own kind (frame calls bump a counter), passes the call on if a target is set, then
 * returns its answer. The tags hold the order across kinds, and the n-th tag of a kind belongs to
 * the n-th entry of that kind's list. Plain queries leave no record. Records pile up until
 * ResetRecords, so call it after set-up work that should not count.
 */
#pragma once
// A rasterizer for tests: it records every draw and state call it gets, in order, answers the
// queries the scene renderer asks with values a test sets, and may pass each call on to a real
// rasterizer as well (the forwarded answers are ignored and the settable ones win, except that
// MakeTextureResident answers as the rasterizer it forwards to does).

#include "engine/core/rasterizer_interface.h"
#include "engine/render/tl_vertex.h"

#include <cstdint>
#include <cstring>
#include <vector>

class CRecordingRasterizer : public CRasterizerInterface {
public:
    // What a call was; every record keeps its place in the one call list.
    enum class Call {
        kBeginFrame,
        kEndFrame,
        kSetCamera,
        kClear,
        kDrawImage2D,
        kDrawLines,
        kDrawMeshInstance,
        kDrawMeshInstances,
        kDrawMeshRange,
        kMakeTextureResident,
        kEnableDepthWrite,
        kEnableDepthTest,
        kPrepareMeshBuffers,
        kCreateMeshDeviceData,
    };

    // Vertices and indices are copied, so a record stays valid when the caller reuses its buffers
    // after the draw. The textures are borrowed pointers, good for comparing addresses but not to
    // be followed once the texture is gone.
    struct Image {
        std::vector<TLVertex> vertices;
        std::vector<std::uint16_t> indices; // three per triangle
        CTexture* texture = nullptr;
        CTexture* lightMap = nullptr;
        // Whole triangles: 6 indices give 2, an image recorded without indices gives 0.
        std::uint32_t TriangleCount() const { return static_cast<std::uint32_t>(indices.size() / 3); }
    };
    struct Lines {
        std::vector<TLVertex> vertices;
        std::vector<std::uint16_t> indices; // two per line
    };
    struct MeshDraw {
        CRenderInstance* instance = nullptr;
        std::uint32_t passes = 0;
    };
    struct RangeDraw {
        CRenderSection* section = nullptr;
        std::uint32_t face = 0;
    };
    struct CameraSet {
        // The pointer as passed, not a copy, so later changes to the camera show through an old
        // record. The view box below is a copy.
        CViewParameters* camera = nullptr;
        float viewBox[6] = {};
        // Tells a null box from a box of six zeros, which look the same in viewBox.
        bool hadViewBox = false;
    };
    struct ClearCall {
        bool depth = false, colour = false;
        std::uint32_t argb = 0;
    };

    // forwardTo is not owned: it must outlive this object or be cleared from forward first.
    explicit CRecordingRasterizer(std::uint32_t width = 640, std::uint32_t height = 480,
                                  CRasterizerInterface* forwardTo = nullptr)
        : forward(forwardTo) {
        SetColorBufferSize(width, height);
    }

    // A 5-6-5 colour buffer description of the size; nothing is ever locked.
    void SetColorBufferSize(std::uint32_t width, std::uint32_t height) {
        // Starting from a fresh value resets the fields that are not assigned below.
        desc = PixelBufferDesc{};
        desc.width = width;
        desc.height = height;
        // In bytes, two per pixel with no row padding: 640 pixels give 1280.
        desc.pitch = static_cast<std::int32_t>(width * 2);
        desc.bitCount = 16;
        desc.bytesPerPixel = 2;
        // The three masks share no bit and together fill the 16 bits: 0xF800 + 0x07E0 + 0x001F =
        // 0xFFFF.
        desc.redMask = 0xF800;
        desc.greenMask = 0x07E0;
        desc.blueMask = 0x001F;
        desc.format = 23;
    }

    // Forgets every record; the settable answers stay.
    void ResetRecords() {
        // The record lists and both frame counters have to be emptied together, or tags would no
        // longer pair up with their entries. A new record list needs a line here too. The
        // forwarding target and the inherited polygonsThisFrame are left as they are.
        calls.clear();
        images.clear();
        lines.clear();
        meshDraws.clear();
        sectionDraws.clear();
        rangeDraws.clear();
        residentRequests.clear();
        depthWrites.clear();
        depthTests.clear();
        cameras.clear();
        clears.clear();
        prepared.clear();
        deviceDataRequests.clear();
        beginFrames = endFrames = 0;
    }
    std::uint32_t CountOf(Call call) const {
        std::uint32_t n = 0;
        for (Call c : calls)
            n += c == call;
        return n;
    }
    // Counts from the recorded indices. A draw with null indices therefore adds nothing here,
    // although polygonsThisFrame still grows by the triangle count that was passed.
    std::uint32_t ImageTriangles() const {
        std::uint32_t n = 0;
        for (const Image& image : images)
            n += image.TriangleCount();
        return n;
    }

    // ---- settable answers ----
    bool prepareMeshBuffersAnswer = true; // true: the mesh cannot be drawn from device buffers
    bool hardwareTnL = false;
    bool cullingEnabled = true;
    std::int32_t textureCacheTime = -1;
    bool beginFrameAnswer = true;
    bool drawMeshInstanceAnswer = true;
    // Appended to the queue DrawMeshInstances is given (when it is given one).
    std::vector<DrawQueueRecord> queuedBySections;

    // ---- records ----
    std::vector<Call> calls;
    std::vector<Image> images;
    std::vector<Lines> lines;
    std::vector<MeshDraw> meshDraws;
    std::vector<CRenderSection*> sectionDraws;
    std::vector<RangeDraw> rangeDraws;
    std::vector<CTexture*> residentRequests;
    std::vector<bool> depthWrites;
    std::vector<bool> depthTests;
    std::vector<CameraSet> cameras;
    std::vector<ClearCall> clears;
    std::vector<CRenderInstance*> prepared;
    std::vector<CRenderInstance*> deviceDataRequests;
    std::uint32_t beginFrames = 0, endFrames = 0;

    // Null means record only. It is public, so a test can switch forwarding on or off between
    // calls.
    CRasterizerInterface* forward = nullptr;
    PixelBufferDesc desc;

    // ---- the slots ----
    PixelBufferDesc* GetColorBufferDesc() override { return &desc; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }

    bool BeginFrame() override {
        calls.push_back(Call::kBeginFrame);
        ++beginFrames;
        if (forward)
            forward->BeginFrame();
        return beginFrameAnswer;
    }
    void EndFrame() override {
        calls.push_back(Call::kEndFrame);
        ++endFrames;
        if (forward)
            forward->EndFrame();
    }
    // A box that is not null must hold at least six floats, because the copy takes the full size
    // of viewBox whatever was passed.
    void SetCamera(CViewParameters* camera, const float* box) override {
        calls.push_back(Call::kSetCamera);
        CameraSet set;
        set.camera = camera;
        if (box) {
            std::memcpy(set.viewBox, box, sizeof(set.viewBox));
            set.hadViewBox = true;
        }
        cameras.push_back(set);
        if (forward)
            forward->SetCamera(camera, box);
    }
    void Clear(bool depth, bool colour, std::uint32_t argb) override {
        calls.push_back(Call::kClear);
        clears.push_back({depth, colour, argb});
        if (forward)
            forward->Clear(depth, colour, argb);
    }
    void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                     std::uint32_t triangles, CTexture* texture, CTexture* lightMap, std::uint32_t ignored) override {
        calls.push_back(Call::kDrawImage2D);
        Image image;
        // The interface passes untyped memory. The cast is right only for an array of TLVertex, so
        // a caller with another vertex layout would be recorded wrongly.
        const auto* v = static_cast<const TLVertex*>(vertices);
        // A null array leaves the record's list empty instead of being read for vertexCount
        // entries.
        if (v)
            image.vertices.assign(v, v + vertexCount);
        // Widening before the multiplication keeps a large count from wrapping at 32 bits where
        // size_t is 64 bits wide.
        if (indices)
            image.indices.assign(indices, indices + static_cast<std::size_t>(triangles) * 3);
        image.texture = texture;
        image.lightMap = lightMap;
        images.push_back(std::move(image));
        // Kept up here because the base class's counter belongs to this object; a forwarding
        // target has its own.
        polygonsThisFrame += triangles;
        if (forward)
            forward->DrawImage2D(vertices, vertexCount, indices, triangles, texture, lightMap, ignored);
    }
    void DrawLines(void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                   std::uint32_t lineCount) override {
        calls.push_back(Call::kDrawLines);
        Lines record;
        const auto* v = static_cast<const TLVertex*>(vertices);
        if (v)
            record.vertices.assign(v, v + vertexCount);
        // Two indices per line, so a lineCount of 3 reads 6 entries.
        if (indices)
            record.indices.assign(indices, indices + static_cast<std::size_t>(lineCount) * 2);
        lines.push_back(std::move(record));
        if (forward)
            forward->DrawLines(vertices, vertexCount, indices, lineCount);
    }
    bool HasHardwareTnL() override { return hardwareTnL; }
    bool IsCullingEnabled() override { return cullingEnabled; }
    std::int32_t GetTextureCacheTime() override { return textureCacheTime; }
    void CreateMeshDeviceData(CRenderInstance* instance) override {
        calls.push_back(Call::kCreateMeshDeviceData);
        deviceDataRequests.push_back(instance);
        if (forward)
            forward->CreateMeshDeviceData(instance);
    }
    bool PrepareMeshBuffers(CRenderInstance* instance) override {
        calls.push_back(Call::kPrepareMeshBuffers);
        prepared.push_back(instance);
        if (forward)
            forward->PrepareMeshBuffers(instance);
        return prepareMeshBuffersAnswer;
    }
    bool DrawMeshInstance(CRenderInstance* instance, std::uint32_t passes) override {
        calls.push_back(Call::kDrawMeshInstance);
        meshDraws.push_back({instance, passes});
        if (forward)
            forward->DrawMeshInstance(instance, passes);
        return drawMeshInstanceAnswer;
    }
    void DrawMeshInstances(CRenderSection* section, DrawQueue* queue) override {
        calls.push_back(Call::kDrawMeshInstances);
        sectionDraws.push_back(section);
        // The target sees the queue before the canned records go in, so whatever it appends comes
        // first and it is not handed the test's records.
        if (forward)
            forward->DrawMeshInstances(section, queue);
        if (queue)
            queue->insert(queue->end(), queuedBySections.begin(), queuedBySections.end());
    }
    void DrawMeshRange(CRenderSection* section, std::uint32_t face) override {
        calls.push_back(Call::kDrawMeshRange);
        rangeDraws.push_back({section, face});
        if (forward)
            forward->DrawMeshRange(section, face);
    }
    bool MakeTextureResident(CTexture* texture) override {
        calls.push_back(Call::kMakeTextureResident);
        residentRequests.push_back(texture);
        // Without a target the answer is true, so the scene code carries on as if the texture were
        // ready.
        if (forward)
            return forward->MakeTextureResident(texture);
        return true;
    }
    void EnableDepthWrite(bool on) override {
        calls.push_back(Call::kEnableDepthWrite);
        depthWrites.push_back(on);
        if (forward)
            forward->EnableDepthWrite(on);
    }
    // The second argument is passed on unchanged but not recorded, so a test cannot check it here.
    void EnableDepthTest(bool on, std::uint32_t ignored) override {
        calls.push_back(Call::kEnableDepthTest);
        depthTests.push_back(on);
        if (forward)
            forward->EnableDepthTest(on, ignored);
    }
};
