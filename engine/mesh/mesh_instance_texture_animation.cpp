// Texture animation of mesh instances: flip-book frames chosen by the texture clips of the
// current sequence, and slot transforms driven by the tracks their textures carry.
#include "engine/core/key_sequence.h"
#include "engine/mesh/mesh_attachment.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::uint32_t kTextureClip = 2;
constexpr std::uint32_t kNoState = 0xFFFFFFFFu;

// trunc(mapped time x repeats x clip frames) + start frame, held to the last frame both the clip
// and the state have. The product is taken as a double and checked before any conversion, so a
// NaN or huge time lands on a frame instead of overflowing.
std::uint32_t ClipFrame(const AnimSequence& clip, float time, std::uint32_t stateFrames) {
    const std::uint32_t last = std::min(clip.frameCount, stateFrames) - 1;
    double at = std::trunc(static_cast<double>(clip.MapTime(time)) * clip.repeatFrequency * clip.frameCount);
    if (!(at >= 0.0))
        at = 0.0;
    at += clip.startFrame;
    return at >= static_cast<double>(last) ? last : static_cast<std::uint32_t>(at);
}

} // namespace

void CShadedMeshInstance::BindTextureAnimations() {
    textureAnimations.clear();
    animatedTextureSlots.clear();
    for (const MeshAttachment& a : shadedMesh->attachments) {
        if (a.type != kAttachTextureAnimation)
            continue;
        // The file reader already named a block that does not fit; here it just stays still.
        TextureAnimationState state;
        state.hasData = ReadTextureAnimation(a, state.data);
        textureAnimations.push_back(state);
    }
    const std::uint32_t slots = shadedMesh->TextureCount();
    textureTransforms.assign(slots, COrientation());
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        const CTexture* texture = shadedMesh->CRenderMesh::GetTexture(slot);
        if (texture && texture->animation)
            animatedTextureSlots.push_back(slot);
    }
}

void CShadedMeshInstance::UpdateTextureAnimations(const AnimSequence& sequence) {
    // Most instances animate no texture: their sequences' clips need no search.
    if (!shadedMesh || textureAnimations.empty())
        return;
    for (TextureAnimationState& state : textureAnimations)
        state.active = 0;
    const float time = GetCurrentSequenceTime();
    for (std::uint32_t k = 0;; ++k) {
        const AnimSequence* clip = sequence.FindChild(kTextureClip, k);
        if (!clip)
            break;
        const std::uint32_t n = clip->eventId;
        if (n == kNoState || n >= textureAnimations.size())
            continue;
        TextureAnimationState& state = textureAnimations[n];
        if (!state.hasData)
            continue;
        state.active = 1;
        CTexture* texture = nullptr;
        if (clip->frameCount && state.data.FrameCount()) {
            state.currentFrame = ClipFrame(*clip, time, state.data.FrameCount());
            texture = shadedMesh->CRenderMesh::GetTexture(state.data.FrameTexture(state.currentFrame));
        } else {
            state.currentFrame = 0;
        }
        SetTextureOverride(state.data.slot, texture);
    }
    for (TextureAnimationState& state : textureAnimations) {
        if (state.active || !state.hasData || (state.data.flags & TextureAnimationState::kKeepLastFrame))
            continue;
        SetTextureOverride(state.data.slot, shadedMesh->CRenderMesh::GetTexture(state.data.slot));
        state.currentFrame = 0;
    }
}

void CShadedMeshInstance::UpdateTextureTransforms(const AnimSequence& sequence) {
    if (!shadedMesh || animatedTextureSlots.empty())
        return;
    const AnimSequence* clip = sequence.FindChild(AnimSequence::kTransformClip, 0);
    const float time = GetCurrentSequenceTime();
    for (std::uint32_t slot : animatedTextureSlots) {
        const CTexture* texture = shadedMesh->CRenderMesh::GetTexture(slot);
        if (!texture || !texture->animation || slot >= textureTransforms.size())
            continue;
        const KeySequence& track = *texture->animation;
        const float keyTime =
            clip ? (static_cast<float>(clip->startFrame) + clip->MapTime(time) * clip->frameRate) * track.timeScale
                 : time;
        track.EvaluateTransform(keyTime, &textureTransforms[slot]);
    }
}
