// The state machinery every draw goes through: a shader with its buffers, object, texture and
// section; the material's textures deciding blending, culling and depth writing; the reflection
// stage; lights and material colour. Every state is cached and sent only when it changes.

#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "engine/render/shader_interface.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <bit>
#include <cmath>

using namespace platform::gfx;
using TSS = TextureStageState;

namespace {

// The complement of a pointer: never equal to it, so the next comparison sends the state again.
template <typename T>
T* Complement(T* p) {
    // The result is for comparing and must not be dereferenced. It differs from null too, unless p
    // is all ones.
    return reinterpret_cast<T*>(~reinterpret_cast<std::uintptr_t>(p));
}

bool TextureHasAlpha(const CTexture* t) {
    return (t->flags & 0xC) != 0;
}

// Sends a render state only when it differs from the cached value, which then follows.
template <typename T>
void SetCachedState(Device* device, RenderState state, T& cached, T value) {
    // Code that sends one of these states directly has to update the cached value as well, or a
    // later request for the same value is dropped.
    if (value != cached) {
        cached = value;
        device->SetRenderState(state, value);
    }
}

// The field is returned in place, not shifted down, so callers compare with 0x200, 0x300 or 0x400.
// The texture must not be null.
std::uint32_t RenderMode(const CTexture* t) {
    return t->renderWord & 0x700;
}

std::uint32_t ToColorByte(float v) {
    const float scaled = v * 255.0f;
    // Written as a negated test so that NaN, too, gives 0. Clamping precedes the cast because
    // converting an out-of-range float to an integer is undefined. Fractions are cut off: 0.5
    // gives 127.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<std::uint32_t>(scaled);
}

} // namespace

// The colour is stored even without a device. BindTextures later reads the diffuse alpha from
// here, and any value other than 1 makes it treat the surface as translucent.
void CD3DRasterizer::SetMaterialColor(const float rgb[3], float alpha) {
    material.diffuse = {rgb[0], rgb[1], rgb[2], alpha};
    material.ambient = {rgb[0], rgb[1], rgb[2], alpha};
    if (Device* device = context ? context->device : nullptr)
        device->SetMaterial(material);
}

void CD3DRasterizer::SetInstanceMaterial(CRenderInstance* instance) {
    static const float kWhite[3] = {1.0f, 1.0f, 1.0f};
    if (instance)
        SetMaterialColor(instance->colour, instance->GetAlpha());
    else
        SetMaterialColor(kWhite, 1.0f);
}

// Fills the device's light slots from 0 upward and returns how many are in use. A null list
// differs from an empty one: null gives a uniform ambient of lightScale, empty gives black
// ambient.
std::uint32_t CD3DRasterizer::SetLights(const std::vector<CRenderLight*>* lights) {
    Device* device = context ? context->device : nullptr;
    if (!device)
        return 0;
    const float s = lightingParameters.lightScale;
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    std::uint32_t count = 0;
    if (!lights) {
        ambient[0] = ambient[1] = ambient[2] = s;
    } else {
        const std::uint32_t maxLights = context->caps.maxActiveLights;
        for (CRenderLight* light : *lights) {
            if (count >= maxLights)
                break;
            if (!light)
                continue;
            const float k = light->intensity * s;
            // Ambient lights are summed into one render state and take no device slot, so they are
            // not counted.
            if (light->kind == CRenderLight::kAmbient) {
                for (int i = 0; i < 3; ++i)
                    ambient[i] += light->colour[i] * k;
                continue;
            }
            Light d;
            switch (light->kind) {
                case CRenderLight::kDirectional:
                    d.type = LightType::Directional;
                    d.range = light->directionalRange;
                    break;
                case CRenderLight::kPoint:
                    d.type = LightType::Point;
                    d.range = light->range;
                    break;
                case CRenderLight::kSpot:
                    d.type = LightType::Spot;
                    d.range = light->range;
                    d.theta = light->innerCone;
                    d.phi = light->outerCone;
                    break;
                default:
                    // Continues the loop over the lights, so an unknown kind neither takes a slot
                    // nor advances the count.
                    continue;
            }
            // The scale is already in k: colour 0.8 with intensity 2 and lightScale 0.5 stays 0.8.
            d.diffuse = {light->colour[0] * k, light->colour[1] * k, light->colour[2] * k, 1.0f};
            d.specular = {d.diffuse.r, d.diffuse.g, d.diffuse.b, 0.0f};
            d.ambient = {0.0f, 0.0f, 0.0f, 0.0f};
            const COrientation& frame = light->GetWorldTransform();
            d.position = {frame.position.x, frame.position.y, frame.position.z};
            // Row 0 of the transform is the light's forward axis, as row 0 of the camera
            // orientation is the view direction in SetObjectFrame.
            d.direction = {frame.row[0].x, frame.row[0].y, frame.row[0].z};
            d.falloff = 1.0f;
            if (light->kind != CRenderLight::kDirectional) {
                // Direct3D divides the light by a polynomial in the distance. Attenuation 2 sets
                // its linear factor, 3 its quadratic one, and other values the constant one.
                // Directional lights skip this, having no distance to fade over.
                if (light->attenuation == 2)
                    d.attenuation1 = 1.0f;
                else if (light->attenuation == 3)
                    d.attenuation2 = 1.0f;
                else
                    d.attenuation0 = 1.0f;
            }
            device->SetLight(count, d);
            device->LightEnable(count, true);
            ++count;
        }
    }
    // Sums above 1 are clamped per channel. An ambient of (0.5, 0, 1) packs to 0xFF7F00FF.
    device->SetRenderState(RenderState::Ambient, 0xFF000000u | ToColorByte(ambient[0]) << 16 |
                                                     ToColorByte(ambient[1]) << 8 | ToColorByte(ambient[2]));
    // Switches off the slots left over from the previous call: after 5 lights, a call with 2
    // disables slots 2, 3 and 4. lightCount still holds the old count here and must be updated
    // afterwards.
    for (std::uint32_t i = count; i < lightCount; ++i)
        device->LightEnable(i, false);
    lightCount = count;
    return count;
}

// Brings the camera's view direction and plane into the object's space, so that faces can be
// depth-sorted from untransformed mesh positions. A null object counts as an identity frame that
// is not mirrored.
void CD3DRasterizer::SetObjectFrame(CRenderInstance* object) {
    COrientation frame;
    frame.SetIdentity();
    objectMirrored = 0;
    if (object) {
        frame = object->GetWorldTransform();
        objectMirrored = object->IsMirrored() ? 1 : 0;
    }
    // Without a camera the direction and plane keep their former values, while the mirror flag
    // above has already been updated.
    if (!camera)
        return;
    const COrientation& eye = camera->orientation;
    frame.InverseRotateVector(eye.row[0], cameraDirInObject);
    TVector eyeInObject;
    frame.InverseTransformPoint(eye.position, eyeInObject);
    // Subtracting this from a point's distance along the direction measures it from the eye: an
    // eye at 5 and a point at 12 give a depth of 7.
    cameraPlaneInObject = cameraDirInObject.Dot(eyeInObject);
}

// Needed after SetObjectFrame is called outside ApplyShader. The frame values now belong to this
// instance, so a draw of the former current object must not pass as unchanged; with the complement
// stored, a draw of either object sets the frame again.
void CD3DRasterizer::ForgetObjectUnlessCurrent(CRenderInstance* instance) {
    if (instance != currentObject)
        currentObject = Complement(instance);
}

// Unbinds a buffer and clears the cached pointer. If the pointer stayed, a new buffer allocated at
// the same address would compare equal in ApplyShader and not be bound.
void CD3DRasterizer::ForgetBuffer(const Buffer* buffer) {
    Device* device = context ? context->device : nullptr;
    if (!buffer || !device)
        return;
    if (buffer == currentVertexBuffer) {
        device->SetStreamSource(0, nullptr, 0);
        currentVertexBuffer = nullptr;
    }
    if (buffer == currentIndexBuffer) {
        device->SetIndices(nullptr, 0);
        currentIndexBuffer = nullptr;
    }
}

// Applies state from the widest level to the narrowest: shader, buffers, object, texture, section.
// A change of shader, object or texture stores complements in the levels below it, so that those
// are sent again even if their values are the same. The shader's hooks therefore run in the order
// BeginPass, SetObject, SetMaterial, SetSection, and repeated draws with equal arguments call none
// of them.
void CD3DRasterizer::ApplyShader(CShaderInterface* shader, VertexBuffer* vb, IndexBuffer* ib, CRenderInstance* object,
                                 CTexture* texture, std::int32_t section) {
    Device* device = context ? context->device : nullptr;
    if (!device)
        return;
    // Without a shader the fixed-function pipeline is used. The current values are set to the
    // arguments, so the object, texture and section comparisons below find no change.
    if (!shader) {
        currentShader = nullptr;
        currentObject = object;
        currentTexture = texture;
        currentSection = section;
        device->SetVertexShader(fvf::XYZ | fvf::Normal | fvf::Tex1);
        device->SetPixelShader(0);
        // A value that ordinary handles differ from, so that the next shader sends both of its
        // own.
        currentVertexShader = currentPixelShader = 0xFFFFFFFF;
    } else if (shader != currentShader) {
        currentShader = shader;
        currentObject = Complement(object);
        currentTexture = Complement(texture);
        currentSection = ~section;
        // Makes the reflection stage bind its cube texture again under the new shader.
        envCube = -1;
        const std::uint32_t vs = shader->GetVertexShader();
        if (vs != currentVertexShader) {
            // The processing mode goes first, because the vertex shader is to run in the mode it
            // was made for.
            device->SetRenderState(RenderState::SoftwareVertexProcessing, shader->hardware ? 0 : 1);
            device->SetVertexShader(vs);
            currentVertexShader = vs;
        }
        const std::uint32_t ps = shader->GetPixelShader();
        if (ps != currentPixelShader) {
            device->SetPixelShader(ps);
            currentPixelShader = ps;
        }
        // Called once both shader handles are on the device, and before any object, material or
        // section hook.
        shader->BeginPass();
    }
    if (vb != currentVertexBuffer) {
        // The stride comes from the shader's buffer kind and stays 0 if there is no shader, pool
        // or valid type. It is sent along with the buffer, so a new stride alone does not cause a
        // call.
        std::uint32_t stride = 0;
        if (shader && bufferPool) {
            const std::int32_t type = shader->GetBufferType();
            if (const CBufferInterface* kind =
                    type >= 0 ? bufferPool->GetBufferInterface(static_cast<std::uint32_t>(type)) : nullptr)
                stride = kind->GetVertexSize();
        }
        device->SetStreamSource(0, vb, stride);
        currentVertexBuffer = vb;
    }
    if (ib != currentIndexBuffer) {
        device->SetIndices(ib, 0);
        currentIndexBuffer = ib;
    }
    if (object != currentObject) {
        currentObject = object;
        currentTexture = Complement(texture);
        currentSection = ~section;
        // Precedes the shader's hook, so the mirror flag and camera values already describe the
        // new object when SetObject runs.
        SetObjectFrame(object);
        if (shader)
            shader->SetObject(object);
    }
    if (texture != currentTexture) {
        currentTexture = texture;
        currentSection = ~section;
        // Invalidates the cached amount, so the next SetEnvironmentStage call cannot return early.
        envAmount = kInvalidEnvAmount;
        if (shader)
            shader->SetMaterial(texture);
    }
    if (section != currentSection) {
        currentSection = section;
        if (shader)
            shader->SetSection(object, section);
    }
}

// Puts the base texture on stage 0, the light map on stage 1 and the reflection on the first stage
// left free. Blending, alpha reference, culling and depth writing follow from the base and the
// material's alpha, and are worked out when the base changes.
void CD3DRasterizer::BindTextures(CTexture* base, CTexture* lightMap, std::int32_t cubeIndex) {
    Device* device = context ? context->device : nullptr;
    if (!device)
        return;
    const bool translucent = material.diffuse.a != 1.0f;
    const std::uint32_t colorOp = lightingParameters.lightMapColorOp;
    // A mirrored transform reverses the winding of triangles, so the culled side flips with it. If
    // camera and object are both mirrored the two cancel out and CCW is right again.
    const std::uint32_t facing = cameraMirrored != objectMirrored ? cull::CW : cull::CCW;
    auto setCull = [&](std::uint32_t mode) { SetCachedState(device, RenderState::CullMode, cullMode, mode); };
    auto setAlphaRef = [&](std::uint32_t ref) { SetCachedState(device, RenderState::AlphaRef, alphaRef, ref); };
    auto setAlphaBlend = [&](std::uint8_t on) {
        SetCachedState(device, RenderState::AlphaBlendEnable, alphaBlend, on);
    };
    auto setDepthWrite = [&](std::uint8_t on) { SetCachedState(device, RenderState::ZWriteEnable, depthWrite, on); };
    auto setBlendMode = [&](std::uint32_t mode) {
        // Fog is on in mode 0 alone. Mode 0x100000 adds the source weighted by its alpha, 0x300000
        // adds it unweighted, and 0x200000 darkens: the target is multiplied by one minus the
        // source colour, so source 0.25 over 0.8 leaves 0.6.
        if (mode == blendMode)
            return;
        blendMode = mode;
        std::uint32_t src = blend::SrcAlpha, dst = blend::InvSrcAlpha;
        switch (mode) {
            case 0x100000:
                dst = blend::One;
                break;
            case 0x200000:
                src = blend::Zero;
                dst = blend::InvSrcColor;
                break;
            case 0x300000:
                src = blend::One;
                dst = blend::One;
                break;
            default:
                break;
        }
        device->SetRenderState(RenderState::FogEnable, mode == 0 ? 1 : 0);
        device->SetRenderState(RenderState::SrcBlend, src);
        device->SetRenderState(RenderState::DestBlend, dst);
    };

    if (base != boundTexture0) {
        boundTexture0 = base;
        // The new base resets the stage-0 alpha and the blending a reflection stage had changed.
        envAmount = kInvalidEnvAmount;
        device->SetTexture(0, textureCache ? textureCache->BindTexture(base) : nullptr);
        if (!base) {
            device->SetTextureStageState(0, TSS::ColorOp, colorOp);
            device->SetTextureStageState(0, TSS::AlphaArg1, ta::Current);
            device->SetTextureStageState(0, TSS::AlphaArg2, ta::Texture);
            device->SetTextureStageState(0, TSS::AlphaOp, top::Modulate);
            setBlendMode(0);
            setAlphaRef(0);
            setAlphaBlend(0);
            setDepthWrite(1);
            setCull(facing);
        } else {
            device->SetTextureStageState(0, TSS::ColorOp, colorOp);
            device->SetTextureStageState(0, TSS::AlphaArg1, ta::Texture);
            device->SetTextureStageState(0, TSS::AlphaArg2, ta::Current);
            device->SetTextureStageState(0, TSS::AlphaOp, top::Modulate);
            // Cached apart from the texture, as many share the same addressing. Where the clamp
            // and mirror bits of one axis are both set, clamp wins.
            const std::uint32_t address = base->flags & 0xF0000;
            if (address != addressBits) {
                addressBits = address;
                device->SetTextureStageState(0, TSS::AddressU,
                                             address & texflag::kClampU    ? taddress::Clamp
                                             : address & texflag::kMirrorU ? taddress::Mirror
                                                                           : taddress::Wrap);
                device->SetTextureStageState(0, TSS::AddressV,
                                             address & texflag::kClampV    ? taddress::Clamp
                                             : address & texflag::kMirrorV ? taddress::Mirror
                                                                           : taddress::Wrap);
            }
            if (base->mipLodBias != lodBias) {
                lodBias = base->mipLodBias;
                // Stage states take a 32-bit word, so the float's bits are passed rather than its
                // converted value: -0.5 goes out as 0xBF000000.
                device->SetTextureStageState(0, TSS::MipMapLodBias, std::bit_cast<std::uint32_t>(lodBias));
            }
            const std::uint32_t mode = base->flags & texflag::kBlendMask;
            setBlendMode(mode);
            const bool hasAlpha = TextureHasAlpha(base);
            const std::uint32_t renderMode = RenderMode(base);
            // The low byte of renderWord is the reference: 0x180 gives 128 for a texture with
            // alpha. A texture without alpha, or a translucent material, sets it to 0.
            setAlphaRef(!hasAlpha || translucent ? 0 : base->renderWord & 0xFF);
            const bool blending =
                (hasAlpha && (renderMode == 0x200 || renderMode == 0x300)) || mode != 0 || translucent;
            setAlphaBlend(blending ? 1 : 0);
            // currentObject must already be the object being drawn; ApplyShader sets it before it
            // calls SetMaterial. Translucent surfaces show their back faces as well.
            const bool noCull = (base->flags & texflag::kTwoSided) || !cullingEnabled || !currentObject || translucent;
            setCull(noCull ? cull::None : facing);
            // Opaque surfaces write depth, and so do blended ones unless their flag or mode 0x200
            // forbids it. Mode 0x300 and translucent materials end up without depth writes even if
            // blending is off, since their faces must not hide what is drawn behind them later.
            bool write = !blending || (!(base->flags & texflag::kNoDepthWriteBlended) && renderMode != 0x200);
            if (renderMode == 0x300 || translucent)
                write = false;
            setDepthWrite(write ? 1 : 0);
        }
    }
    // Done before the comparison below, so that boundTexture1 becomes null as well and the stage
    // count stays 0.
    if (!base)
        lightMap = nullptr;

    const std::uint32_t s = base ? 1 : 0;
    // Removing a light map sends nothing here. The reflection stage moves from 2 to 1, and
    // SetEnvironmentStage then reprograms or disables stage 1.
    if (lightMap != boundTexture1) {
        boundTexture1 = lightMap;
        if (lightMap && base) {
            device->SetTexture(s, textureCache ? textureCache->BindTexture(lightMap) : nullptr);
            device->SetTextureStageState(s, TSS::TexCoordIndex, 1);
            device->SetTextureStageState(s, TSS::TextureTransformFlags, ttff::Disable);
            device->SetTextureStageState(s, TSS::ColorArg1, ta::Texture);
            device->SetTextureStageState(s, TSS::ColorArg2, ta::Current);
            device->SetTextureStageState(s, TSS::ColorOp, colorOp);
            device->SetTextureStageState(s, TSS::AlphaArg1, ta::Texture);
            device->SetTextureStageState(s, TSS::AlphaArg2, ta::Current);
            device->SetTextureStageState(s, TSS::AlphaOp, top::SelectArg2);
        }
    }
    // The first free stage: 0 without a base, 1 with a base alone, 2 with a light map too.
    // Reflections need exactly 1, so light-mapped surfaces get none.
    const std::uint32_t n = s + (boundTexture1 ? 1 : 0);
    float amount = 0.0f;
    if (n == 1 && useCubeMaps && base) {
        // -1 stands for a reflection weighted by the texture's own alpha. Otherwise userWord3
        // holds the strength as float bits, and zero, negative values and NaN leave the reflection
        // off.
        if (RenderMode(base) == 0x400)
            amount = -1.0f;
        else if (const float r = std::bit_cast<float>(base->userWord3); r > 0.0f)
            amount = r;
    }
    SetEnvironmentStage(cubeIndex, n, amount, !(base && TextureHasAlpha(base)));
}

// Programs the reflection on the given stage and ends the texture chain after it. A positive
// amount is a fixed strength, a negative one takes the weight from the alpha of the stage before,
// and zero disables the stage.
void CD3DRasterizer::SetEnvironmentStage(std::int32_t cubeIndex, std::uint32_t stage, float amount,
                                         bool alphaFromFactor) {
    Device* device = context ? context->device : nullptr;
    // The stage after this one is disabled below, so it has to exist as well.
    if (!device || stage + 1 >= kMaxStages)
        return;
    // The cached cube and amount describe the stage used before and say nothing about this one.
    if (stage != envStage) {
        envStage = stage;
        envCube = -1;
        envAmount = kInvalidEnvAmount;
    }
    if (amount == envAmount && cubeIndex == envCube)
        return;
    envAmount = amount;
    if (amount == 0.0f) {
        device->SetTextureStageState(stage, TSS::ColorOp, top::Disable);
        return;
    }
    // For this shader type the device generates the coordinates itself: the camera-space
    // reflection vector, with three components for the cube lookup.
    if (currentShader && currentShader->GetShaderType() == shadertype::kSource) {
        device->SetTextureStageState(stage, TSS::TexCoordIndex, tci::CameraSpaceReflectionVector);
        device->SetTextureStageState(stage, TSS::TextureTransformFlags, ttff::Count3);
    }
    // Overrides the blending BindTextures chose for the base, since alpha now carries reflection
    // strength and not opacity. Going through the cache lets the next base restore its own values.
    auto blendOff = [&] {
        SetCachedState(device, RenderState::AlphaRef, alphaRef, 0u);
        SetCachedState(device, RenderState::AlphaBlendEnable, alphaBlend, std::uint8_t{0});
    };
    // White with the amount as its alpha: 0.5 gives 0x7FFFFFFF.
    const std::uint32_t factor = ToColorByte(amount) << 24 | 0xFFFFFF;
    if (amount > 0.0f && alphaFromFactor) {
        blendOff();
        device->SetRenderState(RenderState::TextureFactor, factor);
        device->SetTextureStageState(stage, TSS::ColorArg1, ta::Current);
        device->SetTextureStageState(stage, TSS::ColorArg2, ta::Texture);
        // The operation adds the second argument, weighted by the first one's alpha, to the first.
        // A current colour of 0.3, a cube colour of 0.8 and a strength of 0.5 give 0.3 + 0.5 * 0.8
        // = 0.7.
        device->SetTextureStageState(stage, TSS::ColorOp, top::ModulateAlphaAddColor);
        if (stage > 0) {
            // Replaces the alpha leaving the previous stage with the factor's, which is the weight
            // the operation above reads. BindTextures sets stage 0 back when the base changes.
            device->SetTextureStageState(stage - 1, TSS::AlphaArg1, ta::Current);
            device->SetTextureStageState(stage - 1, TSS::AlphaArg2, ta::TFactor);
            device->SetTextureStageState(stage - 1, TSS::AlphaOp, top::SelectArg2);
        }
    } else if (amount > 0.0f) {
        device->SetRenderState(RenderState::TextureFactor, factor);
        device->SetTextureStageState(stage, TSS::ColorArg1, ta::Texture);
        device->SetTextureStageState(stage, TSS::ColorArg2, ta::Current);
        // The base's alpha is in use here, so the strength comes from the factor instead: cube 0.8
        // over 0.4 at 0.25 gives 0.2 + 0.3 = 0.5. The alpha operation passes the current alpha on,
        // and blending keeps working.
        device->SetTextureStageState(stage, TSS::ColorOp, top::BlendFactorAlpha);
        device->SetTextureStageState(stage, TSS::AlphaArg1, ta::Texture);
        device->SetTextureStageState(stage, TSS::AlphaArg2, ta::Current);
        device->SetTextureStageState(stage, TSS::AlphaOp, top::SelectArg2);
    } else {
        blendOff();
        device->SetTextureStageState(stage, TSS::ColorArg1, ta::Current);
        device->SetTextureStageState(stage, TSS::ColorArg2, ta::Texture);
        device->SetTextureStageState(stage, TSS::ColorOp, top::ModulateAlphaAddColor);
    }
    device->SetTextureStageState(stage + 1, TSS::ColorOp, top::Disable);
    // Reached only with a non-zero amount. A negative index or a missing target leaves the stage's
    // texture as it was.
    if (cubeIndex != envCube) {
        envCube = cubeIndex;
        CubeTarget* target = textureCache && cubeIndex >= 0
                                 ? textureCache->GetCubeTarget(static_cast<std::uint32_t>(cubeIndex))
                                 : nullptr;
        if (target && target->texture)
            device->SetTexture(stage, target->texture);
    }
}
