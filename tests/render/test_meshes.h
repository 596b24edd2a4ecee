/*
 * Builds render inputs in memory so that a test can drive the pipeline without loading model data.
 * A Mesh is filled with positions, texture coordinates and faces first; FinishSections comes last,
 * because it derives the section table and the bounding box from whatever has been added by then.
 * The mesh keeps its own per-frame arrays and hands one frame at a time to the base class through
 * SetFrame. Instance, Light and Bone answer the renderer's virtual calls from public fields, so a
 * test changes the answer by assigning the field.
 */
#pragma once
// Meshes, instances, lights and bones built in code through the device's base classes, for the
// pipeline tests, fuzz targets and benchmarks.

#include "engine/core/orientation.h"
#include "engine/render/render_mesh.h"

#include <cstdint>
#include <vector>

namespace testmesh {

class Mesh : public CRenderMesh {
public:
    // Frame 0 exists from the start; frames added later copy it.
    Mesh() : framePositions(1), frameNormals(1) { SetFrame(0); }

    // A frame number past the end is ignored and the frame selected before stays in place.
    void SetFrame(std::uint32_t frame) override {
        if (frame >= framePositions.size())
            return;
        positions = framePositions[frame];
        normals = frameNormals[frame];
    }

    // The position and its normal go into every frame, which keeps all frames the same length. A
    // position added after AddFrame is therefore not moved by that frame's offset.
    std::uint32_t AddPosition(const TVector& p, std::uint16_t normal = 0) {
        for (auto& f : framePositions)
            f.push_back(p);
        for (auto& n : frameNormals)
            n.push_back(normal);
        // The arrays have just grown, so the base class's view is assigned again; this also puts a
        // mesh that was showing another frame back on frame 0.
        SetFrame(0);
        return static_cast<std::uint32_t>(framePositions[0].size() - 1);
    }
    std::uint32_t AddUv(float u, float v) {
        uvs.push_back(u);
        uvs.push_back(v);
        // Two floats make one coordinate: after the first call uvs holds 2 values, and 2 / 2 - 1
        // gives index 0.
        return static_cast<std::uint32_t>(uvs.size() / 2 - 1);
    }
    // A face over three positions; corner i uses texture coordinate uv[i] and normal slot p[i].
    void AddFace(std::int32_t texture, const std::uint32_t p[3], const std::uint32_t uv[3]) {
        // Corner positions are appended three per face in face order, so corner c of face f lies
        // at f * 3 + c, the number FinishSections stores in sourceCorner.
        MeshFace f;
        f.textureIndex = texture;
        for (int i = 0; i < 3; ++i) {
            f.corner[i].uvIndex = uv[i];
            f.corner[i].normalIndex = p[i];
            cornerPositions.push_back(static_cast<std::uint16_t>(p[i]));
        }
        faces.push_back(f);
    }
    // A quad (two faces) over four new positions with texture coordinates (0,0) (1,0) (1,1) (0,1).
    void AddQuad(std::int32_t texture, const TVector& a, const TVector& b, const TVector& c, const TVector& d,
                 std::uint16_t normal = 0) {
        const std::uint32_t p0 = AddPosition(a, normal), p1 = AddPosition(b, normal), p2 = AddPosition(c, normal),
                            p3 = AddPosition(d, normal);
        const std::uint32_t t0 = AddUv(0, 0), t1 = AddUv(1, 0), t2 = AddUv(1, 1), t3 = AddUv(0, 1);
        // Both faces share the diagonal from a to c and run in the same direction, (a, b, c) and
        // (a, c, d), so the quad has one winding.
        const std::uint32_t f0[3] = {p0, p1, p2}, u0[3] = {t0, t1, t2};
        const std::uint32_t f1[3] = {p0, p2, p3}, u1[3] = {t0, t2, t3};
        AddFace(texture, f0, u0);
        AddFace(texture, f1, u1);
    }
    // Sections at the given first faces (the face count closes the table); one device vertex per
    // face corner.
    void FinishSections(const std::vector<std::uint32_t>& firstFaces) {
        // Starting from an empty table lets a test call this again after adding faces.
        sections = MeshSectionTable{};
        sections.faceStart = firstFaces;
        // The closing entry gives the last section an end. First faces {0, 2} with 5 faces make
        // faceStart {0, 2, 5} and, at three vertices a face, vertexStart {0, 6, 15}.
        sections.faceStart.push_back(static_cast<std::uint32_t>(faces.size()));
        sections.vertexStart.push_back(0);
        for (std::size_t s = 0; s + 1 < sections.faceStart.size(); ++s) {
            for (std::uint32_t f = sections.faceStart[s]; f < sections.faceStart[s + 1]; ++f)
                for (std::uint32_t c = 0; c < 3; ++c) {
                    // The size before the push is the new vertex's number. It counts on across
                    // sections and does not restart at each one.
                    sections.faceVertices.push_back(static_cast<std::uint16_t>(sections.sourceCorner.size()));
                    sections.sourceCorner.push_back(f * 3 + c);
                }
            sections.vertexStart.push_back(static_cast<std::uint32_t>(sections.sourceCorner.size()));
        }
        TBox box;
        // Seeding with the first position keeps the box from taking in a point that is not in the
        // mesh. Only frame 0 is measured.
        box.min = box.max = framePositions[0].empty() ? TVector() : framePositions[0][0];
        for (const TVector& p : framePositions[0])
            box.ExtendByPoint(p);
        boundingBox = box;
    }
    // Another animation frame whose positions are frame 0's moved by offset.
    void AddFrame(const TVector& offset) {
        std::vector<TVector> moved = framePositions[0];
        for (TVector& p : moved)
            p.Set(p.x + offset.x, p.y + offset.y, p.z + offset.z);
        framePositions.push_back(std::move(moved));
        frameNormals.push_back(frameNormals[0]);
        frameCount = static_cast<std::uint32_t>(framePositions.size());
        SetFrame(0);
    }

    std::vector<std::vector<TVector>> framePositions;
    std::vector<std::vector<std::uint16_t>> frameNormals;
};

class Instance : public CRenderInstance {
public:
    explicit Instance(CRenderMesh* m = nullptr) { mesh = m; }

    const COrientation& GetWorldTransform() override { return world; }
    bool IsMirrored() const override { return mirrored; }
    float GetAlpha() override { return alpha; }
    // Climbs the parent links until an instance without a parent answers with itself.
    CRenderInstance* GetLodOwnerRoot() override { return parent ? parent->GetLodOwnerRoot() : this; }
    // Appends to the list and leaves what the caller already collected.
    void CollectLights(std::vector<CRenderLight*>& out) override {
        out.insert(out.end(), lights.begin(), lights.end());
    }
    CRenderBone* GetSkeletonNode(std::uint32_t bone) override { return bone < bones.size() ? bones[bone] : nullptr; }
    std::uint32_t SectionObjectCount() const override { return static_cast<std::uint32_t>(sectionPasses.size()); }
    // The index is used directly, so it must be below SectionObjectCount; the layer pair follows
    // the same rule.
    std::int32_t SectionObjectPass(std::uint32_t s) const override { return sectionPasses[s]; }
    std::uint32_t LayerObjectCount() const override { return static_cast<std::uint32_t>(layerPasses.size()); }
    std::int32_t LayerObjectPass(std::uint32_t l) const override { return layerPasses[l]; }
    bool HasVertexLightList() const override { return vertexLightList; }

    COrientation world = IdentityOrientation();
    bool mirrored = false;
    float alpha = 1.0f;
    CRenderInstance* parent = nullptr;
    std::vector<CRenderLight*> lights;
    std::vector<CRenderBone*> bones;
    std::vector<std::int32_t> sectionPasses, layerPasses;
    bool vertexLightList = false;

    static COrientation IdentityOrientation() {
        COrientation o;
        o.SetIdentity();
        return o;
    }
};

class Light : public CRenderLight {
public:
    const COrientation& GetWorldTransform() override { return world; }
    COrientation world = Instance::IdentityOrientation();
};

class Bone : public CRenderBone {
public:
    std::uint32_t BoneFlags() const override { return flags; }
    // Counts the calls, so a test can check how often the renderer asked for an update, and turns
    // on bit 0x20 without touching the other flags. The transform stays as the test set it.
    void UpdateBoneMatrix() override {
        ++updates;
        flags |= 0x20;
    }
    const COrientation& SkinningTransform() const override { return transform; }
    std::uint32_t flags = 0;
    COrientation transform = Instance::IdentityOrientation();
    int updates = 0;
};

class Section : public CRenderSection {
public:
    Section(CRenderInstance* i, std::uint32_t s) {
        instance = i;
        sectionIndex = s;
    }
};

} // namespace testmesh
