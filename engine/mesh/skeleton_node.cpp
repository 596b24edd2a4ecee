/*
 * Ties a skeleton node to one bone of a skin and works out that bone's matrices on demand. Bind
 * picks the bone and marks the matrices stale; UpdateBoneMatrix rebuilds them, climbing through
 * stale parents first.
 */
#include "engine/mesh/skeleton_node.h"

CSkeletonNodeInstance::~CSkeletonNodeInstance() = default;

const char* CSkeletonNodeInstance::GetName() {
    if (!skin || boneIndex < 0 || static_cast<std::size_t>(boneIndex) >= skin->bones.size())
        return nullptr;
    return skin->bones[static_cast<std::size_t>(boneIndex)].name;
}

void CSkeletonNodeInstance::Bind(CMeshInstance* ownerInstance, std::uint32_t bone, const SkinData* ownerSkin) {
    owner = ownerInstance;
    boneIndex = static_cast<std::int32_t>(bone);
    skin = ownerSkin;
    worldFlags &= static_cast<std::uint16_t>(~FlagSkinningValid);
}

const COrientation& CSkeletonNodeInstance::GetInverseBindFrame() const {
    static const COrientation identity;
    if (!skin || boneIndex < 0 || static_cast<std::size_t>(boneIndex) >= skin->inverseBind.size())
        return identity;
    return skin->inverseBind[static_cast<std::size_t>(boneIndex)];
}

void CSkeletonNodeInstance::UpdateBoneMatrix() {
    COrientation t;
    t.SetComposition(local, GetAnimatedTransform());
    // Bone 0 ends the climb even when its node has a parent, which keeps model in mesh space. A
    // parent that is not a skeleton node ends it too.
    auto* up = boneIndex != 0 ? dynamic_cast<CSkeletonNodeInstance*>(parent) : nullptr;
    if (up) {
        if (!(up->worldFlags & FlagSkinningValid))
            up->UpdateBoneMatrix();
        model.SetComposition(up->model, t);
    } else {
        model = t;
    }
    skinning.SetComposition(model, GetInverseBindFrame());
    worldFlags |= FlagSkinningValid;
}
