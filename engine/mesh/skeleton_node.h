#pragma once
// CSkeletonNodeInstance: one bone of a skinned mesh instance. A transform node animated by its
// bone's track that also keeps the bone's frame in mesh space and its skinning matrix, both
// refreshed lazily whenever an invalidation cleared the skinning-valid bit.

#include "engine/mesh/xform_node.h"
#include "engine/render/render_mesh.h"

#include <cstdint>

class CMeshInstance;

class CSkeletonNodeInstance : public CXFormNode, public CRenderBone {
public:
    CSkeletonNodeInstance() = default;
    ~CSkeletonNodeInstance() override;

    // The bone's name in the skin; null while unbound.
    const char* GetName() override;

    // skin is the owner's mesh skin (the node reads its bones and inverse bind frames).
    void Bind(CMeshInstance* owner, std::uint32_t boneIndex, const SkinData* skin);
    // The bone's inverse bind frame; the identity while unbound or out of range.
    const COrientation& GetInverseBindFrame() const;
    // Model frame from the parent bone's (refreshed first when stale) and this node's local and
    // animated frames; skinning matrix = model frame composed with the inverse bind frame. Both
    // stay in mesh space: the instance's world frame is applied afterwards.
    void UpdateBoneMatrix() override;

    std::uint32_t BoneFlags() const override { return worldFlags; }
    const COrientation& SkinningTransform() const override { return skinning; }

    CMeshInstance* owner = nullptr; // not owned
    COrientation model;
    std::int32_t boneIndex = -1;
    COrientation skinning;
    const SkinData* skin = nullptr; // the owner's mesh skin; not owned
};
