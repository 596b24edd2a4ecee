// The device's states: transforms, render and texture-stage states, textures, material and
// lights.

#include "platform/gfx/device_impl.h"

#include <algorithm>

namespace platform::gfx {

// Keeps the device's fixed-function state in m_impl and records what each change affects. A setter
// checks its arguments, stores the value and then bumps a group, raises keyDirty or stateDirty, or
// sets a stage's bit in textureDirty or samplerDirty; the getters read the stored copy back.
// Render states, stage states, textures and light switches return early when nothing changes,
// while transforms, materials and light data are recorded on each accepted call. Lights keep two
// records that must agree: the enabled flag in each slot and the sorted activeLights list.
Result Device::SetTransform(TransformType type, const Matrix& m) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t t = std::uint32_t(type);
    if (type == TransformType::World) {
        d.world = m;
        d.Bump(kGroupTransform);
    } else if (type == TransformType::View) {
        d.view = m;
        d.Bump(kGroupTransform);
        // Of the transforms, only the view also bumps the light group; world and projection
        // changes leave it alone.
        d.Bump(kGroupLights);
    } else if (type == TransformType::Projection) {
        d.proj = m;
        d.Bump(kGroupTransform);
    } else if (t >= 16 && t < 24) {
        d.texMatrix[t - 16] = m;
        d.Bump(kGroupTexMatrix);
    } else {
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result Device::GetTransform(TransformType type, Matrix& m) const {
    const DeviceImpl& d = *m_impl;
    const std::uint32_t t = std::uint32_t(type);
    if (type == TransformType::World) {
        m = d.world;
    } else if (type == TransformType::View) {
        m = d.view;
    } else if (type == TransformType::Projection) {
        m = d.proj;
    } else if (t >= 16 && t < 24) {
        m = d.texMatrix[t - 16];
    } else {
        // On failure m is left as the caller passed it.
        return Result::InvalidCall;
    }
    return Result::Ok;
}

Result Device::SetRenderState(RenderState state, std::uint32_t value) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t s = std::uint32_t(state);
    // Only the array bound is checked: a number below 256 without an enumerator is still stored
    // and takes the default branch below.
    if (s >= kRenderStateCount) {
        return Result::InvalidCall;
    }
    // Setting the same value again must not mark anything as changed.
    if (d.rs[s] == value) {
        return Result::Ok;
    }
    d.rs[s] = value;
    switch (state) {
        case RenderState::FogStart:
        case RenderState::FogEnd:
        case RenderState::FogDensity:
        case RenderState::FogColor:
            // Only the fog's numbers and colour go this way; FogEnable and the fog modes reach the
            // default branch and raise keyDirty.
            d.Bump(kGroupFog);
            break;
        case RenderState::Ambient:
            // The ambient colour shares its group with SetMaterial.
            d.Bump(kGroupMaterial);
            break;
        case RenderState::TextureFactor:
        // The reference value is only a group bump, whereas AlphaFunc and AlphaTestEnable raise
        // keyDirty.
        case RenderState::AlphaRef:
            d.Bump(kGroupMisc);
            break;
        case RenderState::ZEnable:
        case RenderState::ZWriteEnable:
        case RenderState::ZFunc:
        case RenderState::SrcBlend:
        case RenderState::DestBlend:
        case RenderState::AlphaBlendEnable:
        case RenderState::CullMode:
        case RenderState::FillMode:
        case RenderState::ColorWriteEnable:
        case RenderState::BlendOp:
        case RenderState::DitherEnable:
        case RenderState::ZBias:
            d.stateDirty = true;
            break;
        default:
            // A state added to the enum lands here until it gets a case of its own above.
            d.keyDirty = true;
            break;
    }
    return Result::Ok;
}

Result Device::GetRenderState(RenderState state, std::uint32_t& value) const {
    const std::uint32_t s = std::uint32_t(state);
    if (s >= kRenderStateCount) {
        return Result::InvalidCall;
    }
    // Float states such as FogStart come back as their raw bits.
    value = m_impl->rs[s];
    return Result::Ok;
}

Result Device::SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value) {
    DeviceImpl& d = *m_impl;
    const std::uint32_t s = std::uint32_t(state);
    if (stage >= kMaxStages || s >= kStageStateCount) {
        return Result::InvalidCall;
    }
    // What the caps do not offer is refused rather than drawn as something else.
    switch (state) {
        case TextureStageState::ColorOp:
        case TextureStageState::AlphaOp:
            // The range test runs first, so 0 or 27 is refused before caps::TextureOp sees it;
            // valid operations run from 1 to 26.
            if (value < top::Disable || value > top::Lerp || !(d.caps.textureOpCaps & caps::TextureOp(value))) {
                GfxDebug("SetTextureStageState: stage operation %u is not offered", value);
                return Result::InvalidCall;
            }
            break;
        case TextureStageState::AddressU:
        case TextureStageState::AddressV:
        case TextureStageState::AddressW:
            if (!(d.caps.textureAddressCaps & caps::AddressMode(value))) {
                GfxDebug("SetTextureStageState: addressing mode %u is not offered", value);
                return Result::InvalidCall;
            }
            break;
        default:
            break;
    }
    // This comes after the caps checks, so an operation or addressing mode not offered fails even
    // if it equals the stored value.
    if (d.tss[stage][s] == value) {
        return Result::Ok;
    }
    d.tss[stage][s] = value;
    switch (state) {
        case TextureStageState::AddressU:
        case TextureStageState::AddressV:
        case TextureStageState::AddressW:
        case TextureStageState::BorderColor:
        case TextureStageState::MagFilter:
        case TextureStageState::MinFilter:
        case TextureStageState::MipFilter:
        case TextureStageState::MipMapLodBias:
        case TextureStageState::MaxMipLevel:
        case TextureStageState::MaxAnisotropy:
            // One bit per stage: stage 3 sets bit 3, value 8.
            d.samplerDirty |= 1u << stage;
            break;
        default:
            // Operations, arguments, coordinate indices and transform flags end up here.
            d.keyDirty = true;
            break;
    }
    return Result::Ok;
}

Result Device::GetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t& value) const {
    const std::uint32_t s = std::uint32_t(state);
    if (stage >= kMaxStages || s >= kStageStateCount) {
        return Result::InvalidCall;
    }
    value = m_impl->tss[stage][s];
    return Result::Ok;
}

Result Device::SetTexture(std::uint32_t stage, BaseTexture* texture) {
    DeviceImpl& d = *m_impl;
    if (stage >= kMaxStages) {
        return Result::InvalidCall;
    }
    // Null passes this test and empties the stage.
    if (texture && (texture->m_pool == Pool::SystemMem || texture->m_dropped)) {
        GfxDebug("SetTexture: a system-memory or dropped texture cannot be drawn with");
        return Result::InvalidCall;
    }
    if (d.textures[stage] == texture) {
        return Result::Ok;
    }
    // Kinds are 0 for no texture, 1 for a texture that is not a cube and 2 for a cube. Replacing
    // one plain texture with another leaves the key alone; going from plain to cube, or to null,
    // raises keyDirty.
    const auto kindOf = [](BaseTexture* t) { return t ? (t->m_type == ResourceType::CubeTexture ? 2 : 1) : 0; };
    if (kindOf(texture) != kindOf(d.textures[stage])) {
        d.keyDirty = true;
    }
    // No AddRef is called here, unlike in GetTexture.
    d.textures[stage] = texture;
    d.textureDirty |= 1u << stage;
    // The sampler bit is set along with the texture bit even though no sampler state has changed.
    d.samplerDirty |= 1u << stage;
    return Result::Ok;
}

Result Device::GetTexture(std::uint32_t stage, BaseTexture** texture) {
    if (stage >= kMaxStages || !texture) {
        return Result::InvalidCall;
    }
    *texture = m_impl->textures[stage];
    // The caller receives its own reference and must Release it; an empty stage gives null and
    // still returns Ok.
    if (*texture) {
        (*texture)->AddRef();
    }
    return Result::Ok;
}

Result Device::SetMaterial(const Material& material) {
    m_impl->material = material;
    m_impl->Bump(kGroupMaterial);
    return Result::Ok;
}

Result Device::GetMaterial(Material& material) const {
    material = m_impl->material;
    return Result::Ok;
}

Result Device::SetLight(std::uint32_t index, const Light& light) {
    DeviceImpl& d = *m_impl;
    if (light.type != LightType::Point && light.type != LightType::Spot && light.type != LightType::Directional) {
        return Result::InvalidCall;
    }
    // Directional lights skip these checks: a range of -1 is refused for a spot but stored for a
    // directional light.
    if (light.type != LightType::Directional &&
        (light.range < 0 || light.attenuation0 < 0 || light.attenuation1 < 0 || light.attenuation2 < 0)) {
        return Result::InvalidCall;
    }
    // The first use of an index creates its slot, so indices may have gaps.
    LightSlot& slot = d.lights[index];
    // A type change matters to the key only while the light is on; for one that is off,
    // LightEnable raises keyDirty when it is switched on.
    if (slot.enabled && slot.light.type != light.type) {
        d.keyDirty = true;
    }
    slot.light = light;
    d.Bump(kGroupLights);
    return Result::Ok;
}

Result Device::GetLight(std::uint32_t index, Light& light) const {
    // Uses find rather than operator[] so that asking about an unknown index does not create a
    // slot.
    auto it = m_impl->lights.find(index);
    if (it == m_impl->lights.end()) {
        return Result::InvalidCall;
    }
    light = it->second.light;
    return Result::Ok;
}

Result Device::LightEnable(std::uint32_t index, bool enable) {
    DeviceImpl& d = *m_impl;
    auto it = d.lights.find(index);
    if (it == d.lights.end()) {
        // Switching off an unknown light succeeds without creating a slot.
        if (!enable) {
            return Result::Ok;
        }
        // Enabling a light never set gives the default light.
        it = d.lights.emplace(index, LightSlot{}).first;
    }
    // Stopping here keeps an index from entering activeLights twice.
    if (it->second.enabled == enable) {
        return Result::Ok;
    }
    // The limit is tested before the flag or the list changes, so a refusal leaves the two in
    // agreement.
    if (enable && d.activeLights.size() >= d.caps.maxActiveLights) {
        GfxDebug("LightEnable: at most %u lights at once", d.caps.maxActiveLights);
        return Result::InvalidCall;
    }
    it->second.enabled = enable;
    if (enable) {
        // Keeps the list ascending whatever the order of calls: enabling 3 with {1, 5} active
        // gives {1, 3, 5}.
        d.activeLights.insert(std::lower_bound(d.activeLights.begin(), d.activeLights.end(), index), index);
    } else {
        // The erase needs a valid position, which find gives because an enabled light is in the
        // list.
        d.activeLights.erase(std::find(d.activeLights.begin(), d.activeLights.end(), index));
    }
    d.keyDirty = true;
    d.Bump(kGroupLights);
    return Result::Ok;
}

Result Device::GetLightEnable(std::uint32_t index, bool& enable) const {
    auto it = m_impl->lights.find(index);
    if (it == m_impl->lights.end()) {
        return Result::InvalidCall;
    }
    enable = it->second.enabled;
    return Result::Ok;
}

} // namespace platform::gfx
