// The state machinery every draw goes through (the shader, object, texture and section cache;
// the material's textures deciding blending, culling and depth writing; lights), and the choice
// of the shader that draws a mesh, on the offscreen device.

#include "engine/core/fog_settings.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/shader_interface.h"
#include "engine/render/texture.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"
#include "tests/render/test_meshes.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

// Records what the rasterizer asked of it, in order.
class RecordingShader : public CShaderInterface {
public:
    std::uint32_t GetShaderType() const override { return 99; }
    std::uint32_t GetVertexShader() const override { return fvf::XYZ | fvf::Normal | fvf::Tex1; }
    void BeginPass() override { calls += "B"; }
    void SetObject(CRenderInstance*) override { calls += "O"; }
    void SetMaterial(CTexture*) override { calls += "M"; }
    void SetSection(CRenderInstance*, std::int32_t section) override { calls += "S" + std::to_string(section); }
    bool Init() override { return true; }
    std::string calls;
};

struct StateRig : Rig {
    explicit StateRig(CapsProfile profile = CapsProfile::Full) : Rig(testrig::Profile(profile)) {
        EXPECT_TRUE(Init(testrig::Windowed()));
        camera.orientation.SetIdentity();
        r->SetCamera(&camera, nullptr);
    }
    std::uint32_t Stage(std::uint32_t stage, TextureStageState s) const {
        std::uint32_t v = 0;
        Dev()->GetTextureStageState(stage, s, v);
        return v;
    }
    // Binds a texture afresh: the object and the bound texture are forgotten first.
    void Bind(CTexture* t, CRenderInstance* object) {
        r->currentObject = object;
        r->objectMirrored = object && object->IsMirrored() ? 1 : 0;
        r->BindTextures(nullptr, nullptr, 0);
        r->BindTextures(t, nullptr, 0);
    }
    CViewParameters camera;
};

} // namespace

TEST(GlPipelineStates, ApplyShaderSendsOnlyWhatChangedInObjectTextureSectionOrder) {
    StateRig rig;
    RecordingShader shader;
    testmesh::Mesh mesh;
    testmesh::Instance a(&mesh), b(&mesh);
    auto t1 = SolidTexture(4, 0xFF808080u), t2 = SolidTexture(4, 0xFF404040u);
    rig.r->ApplyShader(&shader, nullptr, nullptr, &a, t1.get(), 0);
    rig.r->ApplyShader(&shader, nullptr, nullptr, &a, t1.get(), 1); // second section, same texture
    rig.r->ApplyShader(&shader, nullptr, nullptr, &a, t1.get(), 1); // nothing changed
    rig.r->ApplyShader(&shader, nullptr, nullptr, &a, t2.get(), 1); // a new texture sends the section again
    rig.r->ApplyShader(&shader, nullptr, nullptr, &b, t2.get(), 1); // a new object sends all three
    EXPECT_EQ(shader.calls, "BOMS0S1MS1OMS1");
    // Setting the camera begins the current shader's pass again; a null shader forgets it.
    rig.r->SetCamera(&rig.camera, nullptr);
    EXPECT_EQ(shader.calls.back(), 'B');
    rig.r->ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(rig.r->currentShader, nullptr);
    EXPECT_EQ(rig.Dev()->GetVertexShader(), fvf::XYZ | fvf::Normal | fvf::Tex1);
    rig.r->ApplyShader(&shader, nullptr, nullptr, &b, t2.get(), 1);
    EXPECT_EQ(shader.calls.substr(shader.calls.size() - 5), "BOMS1");
}

TEST(GlPipelineStates, TexturesDecideBlendingCullingAndDepthWriting) {
    StateRig rig;
    testmesh::Mesh mesh;
    testmesh::Instance plain(&mesh), mirrored(&mesh);
    mirrored.mirrored = true;
    struct Case {
        const char* name;
        std::uint32_t flags;      // texture flags beyond its bitmap's
        std::uint32_t renderWord; // alpha reference and render mode
        bool alpha;               // the texture has alpha
        float materialAlpha;
        CRenderInstance* object;
        std::uint32_t blend, cull, depthWrite, alphaRef, fog, src, dst;
    } cases[] = {
        {"opaque", 0, 0x80, false, 1.0f, &plain, 0, cull::CCW, 1, 0, 1, blend::SrcAlpha, blend::InvSrcAlpha},
        {"mirrored object", 0, 0, false, 1.0f, &mirrored, 0, cull::CW, 1, 0, 1, blend::SrcAlpha, blend::InvSrcAlpha},
        {"two-sided", texflag::kTwoSided, 0, false, 1.0f, &plain, 0, cull::None, 1, 0, 1, blend::SrcAlpha,
         blend::InvSrcAlpha},
        {"no object", 0, 0, false, 1.0f, nullptr, 0, cull::None, 1, 0, 1, blend::SrcAlpha, blend::InvSrcAlpha},
        {"alpha test only", 0, 0x80, true, 1.0f, &plain, 0, cull::CCW, 1, 0x80, 1, blend::SrcAlpha, blend::InvSrcAlpha},
        {"mode 0x300 with alpha", 0, 0x340, true, 1.0f, &plain, 1, cull::CCW, 0, 0x40, 1, blend::SrcAlpha,
         blend::InvSrcAlpha},
        {"mode 0x200, 0x1000 clear", 0, 0x240, true, 1.0f, &plain, 1, cull::CCW, 0, 0x40, 1, blend::SrcAlpha,
         blend::InvSrcAlpha},
        {"mode 0x200 without alpha", 0, 0x240, false, 1.0f, &plain, 0, cull::CCW, 1, 0, 1, blend::SrcAlpha,
         blend::InvSrcAlpha},
        {"blended, 0x1000 set", 0x100000 | texflag::kNoDepthWriteBlended, 0, false, 1.0f, &plain, 1, cull::CCW, 0, 0, 0,
         blend::SrcAlpha, blend::One},
        {"additive", 0x300000, 0, false, 1.0f, &plain, 1, cull::CCW, 1, 0, 0, blend::One, blend::One},
        {"darkening", 0x200000, 0, false, 1.0f, &plain, 1, cull::CCW, 1, 0, 0, blend::Zero, blend::InvSrcColor},
        {"translucent material", 0, 0x80, true, 0.5f, &plain, 1, cull::None, 0, 0, 1, blend::SrcAlpha,
         blend::InvSrcAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = SolidTexture(4, 0xFF808080u, c.alpha ? bmpflag::kAlphaPartial : 0);
        t->flags = (t->flags & ~bmpflag::kAlpha) | (c.alpha ? bmpflag::kAlphaPartial : 0) | c.flags;
        t->renderWord = c.renderWord;
        rig.r->material.diffuse.a = c.materialAlpha;
        rig.Bind(t.get(), c.object);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), c.blend);
        EXPECT_EQ(rig.RenderState(RenderState::CullMode), c.cull);
        EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), c.depthWrite);
        EXPECT_EQ(rig.RenderState(RenderState::AlphaRef), c.alphaRef);
        EXPECT_EQ(rig.RenderState(RenderState::FogEnable), c.fog);
        EXPECT_EQ(rig.RenderState(RenderState::SrcBlend), c.src);
        EXPECT_EQ(rig.RenderState(RenderState::DestBlend), c.dst);
        rig.r->material.diffuse.a = 1.0f;
    }
}

TEST(GlPipelineStates, BindingTheSameTextureAgainChangesNothing) {
    StateRig rig;
    testmesh::Mesh mesh;
    testmesh::Instance object(&mesh);
    auto t = SolidTexture(4, 0xFF808080u);
    t->flags |= texflag::kClampU | texflag::kMirrorV;
    t->mipLodBias = -0.5f;
    rig.Bind(t.get(), &object);
    EXPECT_EQ(rig.Stage(0, TextureStageState::AddressU), taddress::Clamp);
    EXPECT_EQ(rig.Stage(0, TextureStageState::AddressV), taddress::Mirror);
    EXPECT_EQ(std::bit_cast<float>(rig.Stage(0, TextureStageState::MipMapLodBias)), -0.5f);
    EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 0u);
    // A translucent material under the texture already bound keeps the opaque states.
    rig.r->material.diffuse.a = 0.5f;
    rig.r->BindTextures(t.get(), nullptr, 0);
    EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 0u);
    EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), 1u);
}

TEST(GlPipelineStates, LightMapGoesToTheSecondStageAndReflectionToTheNext) {
    StateRig rig;
    auto base = SolidTexture(4, 0xFF808080u), lightMap = SolidTexture(4, 0xFFFFFFFFu);
    rig.r->BindTextures(base.get(), lightMap.get(), 0);
    EXPECT_EQ(rig.Stage(1, TextureStageState::TexCoordIndex), 1u);
    EXPECT_EQ(rig.Stage(1, TextureStageState::AlphaOp), top::SelectArg2);
    EXPECT_EQ(rig.Stage(1, TextureStageState::ColorOp), lightingParameters.lightMapColorOp);
    // Two stages in use: no reflection, so the third is disabled.
    EXPECT_EQ(rig.Stage(2, TextureStageState::ColorOp), top::Disable);
    // A reflective texture alone: the reflection is added in proportion to its amount.
    auto shiny = SolidTexture(4, 0xFF808080u);
    shiny->userWord3 = std::bit_cast<std::uint32_t>(0.5f);
    rig.r->BindTextures(shiny.get(), nullptr, 0);
    EXPECT_EQ(rig.Stage(1, TextureStageState::ColorOp), top::ModulateAlphaAddColor);
    EXPECT_EQ(rig.RenderState(RenderState::TextureFactor), 0x7FFFFFFFu);
    EXPECT_EQ(rig.Stage(0, TextureStageState::AlphaArg2), ta::TFactor);
    EXPECT_EQ(rig.Stage(2, TextureStageState::ColorOp), top::Disable);
    // Another reflective base with the same amount: its binding reset stage 0's alpha, so the
    // reflection stage is sent again.
    auto shinyToo = SolidTexture(4, 0xFF404040u);
    shinyToo->userWord3 = shiny->userWord3;
    rig.r->BindTextures(shinyToo.get(), nullptr, 0);
    EXPECT_EQ(rig.Stage(0, TextureStageState::AlphaArg2), ta::TFactor);
    EXPECT_EQ(rig.RenderState(RenderState::AlphaBlendEnable), 0u);
    // A pure reflection (render mode 0x400) masks the reflection by the base texture's alpha.
    auto mirror = SolidTexture(4, 0xFF808080u);
    mirror->renderWord = 0x400;
    rig.r->BindTextures(mirror.get(), nullptr, 0);
    EXPECT_EQ(rig.Stage(1, TextureStageState::ColorOp), top::ModulateAlphaAddColor);
    EXPECT_EQ(rig.Stage(1, TextureStageState::ColorArg1), ta::Current);
    // Without cube maps nothing is reflected.
    rig.r->SetFlag267(false);
    auto again = SolidTexture(4, 0xFF808080u);
    again->userWord3 = std::bit_cast<std::uint32_t>(0.5f);
    rig.r->BindTextures(again.get(), nullptr, 0);
    EXPECT_EQ(rig.Stage(1, TextureStageState::ColorOp), top::Disable);
}

TEST(GlPipelineStates, ANewDeviceStartsFromStatesTheCacheAgreesWith) {
    StateRig rig;
    rig.r->EnableDepthWrite(false);
    rig.r->EnableCulling(true);
    // A display-mode switch makes a new device with its own defaults.
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), rig.r->depthWrite);
    EXPECT_EQ(rig.RenderState(RenderState::CullMode), rig.r->cullMode);
    // A blended texture that keeps depth writing off, and a two-sided one, reach the device.
    auto blended = SolidTexture(4, 0xFF808080u);
    blended->flags |= 0x100000 | texflag::kNoDepthWriteBlended | texflag::kTwoSided;
    rig.r->BindTextures(blended.get(), nullptr, 0);
    EXPECT_EQ(rig.RenderState(RenderState::ZWriteEnable), 0u);
    EXPECT_EQ(rig.RenderState(RenderState::CullMode), cull::None);
    // The device objects exist after the switch.
    for (std::uint32_t type = 0; type < shadertype::kFixedCount; ++type)
        EXPECT_NE(rig.r->GetShader(type), nullptr);
    EXPECT_EQ(rig.r->BufferPool()->KindCount(), buffertype::kCount);
    EXPECT_NE(rig.r->screenVertices.buffer, nullptr);
    EXPECT_NE(rig.r->modelIndices.buffer, nullptr);
}

TEST(GlPipelineStates, LightsFillTheDeviceLightsAndTheAmbientColour) {
    StateRig rig;
    auto enabled = [&](std::uint32_t i) {
        bool on = false;
        rig.Dev()->GetLightEnable(i, on);
        return on;
    };
    testmesh::Light ambient, sun, lamp, spot, none;
    ambient.kind = CRenderLight::kAmbient;
    ambient.colour[0] = 0.25f;
    ambient.colour[1] = ambient.colour[2] = 0.0f;
    ambient.intensity = 2.0f;
    sun.kind = CRenderLight::kDirectional;
    sun.directionalRange = 500.0f;
    sun.world.row[0].Set(0.0f, 0.0f, -1.0f);
    lamp.kind = CRenderLight::kPoint;
    lamp.range = 30.0f;
    lamp.attenuation = 2;
    lamp.intensity = 0.5f;
    lamp.world.position.Set(1.0f, 2.0f, 3.0f);
    spot.kind = CRenderLight::kSpot;
    spot.attenuation = 3;
    spot.innerCone = 0.2f;
    spot.outerCone = 0.4f;
    none.kind = CRenderLight::kNone;
    std::vector<CRenderLight*> lights{&ambient, &sun, &none, &lamp, &spot};
    EXPECT_EQ(rig.r->SetLights(&lights), 3u);
    EXPECT_EQ(rig.RenderState(RenderState::Ambient), 0xFF7F0000u);
    Light d;
    rig.Dev()->GetLight(0, d);
    EXPECT_EQ(d.type, LightType::Directional);
    EXPECT_EQ(d.range, 500.0f);
    EXPECT_EQ(d.direction.z, -1.0f);
    EXPECT_EQ(d.diffuse.a, 1.0f);
    EXPECT_EQ(d.specular.a, 0.0f);
    rig.Dev()->GetLight(1, d);
    EXPECT_EQ(d.type, LightType::Point);
    EXPECT_EQ(d.diffuse.r, 0.5f);
    EXPECT_EQ(d.attenuation1, 1.0f);
    EXPECT_EQ(d.attenuation0, 0.0f);
    EXPECT_EQ(d.position.y, 2.0f);
    rig.Dev()->GetLight(2, d);
    EXPECT_EQ(d.type, LightType::Spot);
    EXPECT_EQ(d.attenuation2, 1.0f);
    EXPECT_EQ(d.theta, 0.2f);
    EXPECT_EQ(d.phi, 0.4f);
    EXPECT_TRUE(enabled(2));
    // No list: no device light and the light scale as ambient.
    EXPECT_EQ(rig.r->SetLights(nullptr), 0u);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(enabled(i));
    EXPECT_EQ(rig.RenderState(RenderState::Ambient), 0xFFFFFFFFu);
    // More lights than the device holds: the first eight are used.
    std::vector<testmesh::Light> many(10);
    std::vector<CRenderLight*> manyLights;
    for (auto& l : many) {
        l.kind = CRenderLight::kDirectional;
        manyLights.push_back(&l);
    }
    EXPECT_EQ(rig.r->SetLights(&manyLights), 8u);
}

TEST(GlPipelineStates, ObjectFrameGivesTheCameraDirectionAndPlaneInObjectSpace) {
    StateRig rig;
    rig.camera.orientation.position.Set(0.0f, 0.0f, 10.0f);
    rig.r->SetCamera(&rig.camera, nullptr);
    testmesh::Mesh mesh;
    testmesh::Instance object(&mesh);
    // A quarter turn about z: object x is world y, object y is world -x.
    object.world.row[0].Set(0.0f, 1.0f, 0.0f);
    object.world.row[1].Set(-1.0f, 0.0f, 0.0f);
    object.world.position.Set(4.0f, 0.0f, 0.0f);
    rig.r->SetObjectFrame(&object);
    // The camera at (0, 0, 10) looks along world +x; its depth of an object point is forward .
    // (world point - eye).
    const TVector points[] = {TVector(1.0f, 0.0f, 0.0f), TVector(0.0f, -3.0f, 2.0f), TVector(2.0f, 1.0f, -1.0f)};
    for (const TVector& p : points) {
        TVector w;
        object.world.TransformPoint(p, w);
        const float depth = w.x - 0.0f;
        EXPECT_FLOAT_EQ(rig.r->cameraDirInObject.Dot(p) - rig.r->cameraPlaneInObject, depth);
    }
    object.mirrored = true;
    rig.r->SetObjectFrame(&object);
    EXPECT_EQ(rig.r->objectMirrored, 1);
    rig.r->SetObjectFrame(nullptr);
    EXPECT_EQ(rig.r->objectMirrored, 0);
}

namespace {

// A quad in a fog band from elevation 0 to 100, seen from an instance above it and one in it.
struct ChoiceScene {
    ChoiceScene() {
        FogParameters p;
        p.constantFog = false;
        p.zeroVisibilityDistance = 200.0f;
        p.fogStartElevation = 0.0f;
        p.fogEndElevation = 100.0f;
        fog.Set(p);
        mesh.AddQuad(-1, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
        mesh.FinishSections({0});
        high.world.position.Set(0.0f, 0.0f, 500.0f);
        low.world.position.Set(0.0f, 0.0f, 50.0f);
        animated->animation = std::make_unique<KeySequence>();
    }
    int Type(CD3DRasterizer* r, CRenderInstance* i) {
        CShaderInterface* s = r->BindMeshToShader(&mesh, i, nullptr);
        return s ? static_cast<int>(s->GetShaderType()) : -1;
    }
    FogSettings fog;
    testmesh::Mesh mesh;
    testmesh::Instance high{&mesh}, low{&mesh};
    std::unique_ptr<CTexture> animated = SolidTexture(4, 0xFF808080u);
};

} // namespace

TEST(GlPipelineShaderChoice, FullDeviceFollowsTheMeshAndTheFog) {
    StateRig full;
    // The fixed shaders sit at their type ids; nothing past them yet.
    for (std::uint32_t type = 0; type < shadertype::kFixedCount; ++type)
        EXPECT_EQ(full.r->GetShader(type)->GetShaderType(), type);
    EXPECT_EQ(full.r->GetShader(8), nullptr);
    EXPECT_EQ(full.r->GetShader(5456), nullptr);
    ChoiceScene c;
    CD3DRasterizer* r = full.r.get();
    r->SetFogSettings(&c.fog);
    EXPECT_EQ(c.Type(r, nullptr), 3);
    EXPECT_EQ(c.Type(r, &c.high), 3);
    c.high.vertexColors = 1;
    EXPECT_EQ(c.Type(r, &c.high), 4);
    c.high.lightMapFaces.resize(2);
    EXPECT_EQ(c.Type(r, &c.high), 5); // light maps win over vertex colours
    EXPECT_EQ(c.Type(r, &c.low), 3);  // in the fog, nothing for the fog path
    c.low.vertexColorsFog = 1;
    EXPECT_EQ(c.Type(r, &c.low), 6);
    c.low.lightMapFaces.resize(2);
    EXPECT_EQ(c.Type(r, &c.low), 7);
    // Without fog settings every instance counts as outside.
    r->SetFogSettings(nullptr);
    EXPECT_EQ(c.Type(r, &c.low), 5);
    // An animated texture takes the fog path; with no instance it gets shader 3.
    c.mesh.textures.push_back(c.animated.get());
    EXPECT_EQ(c.Type(r, nullptr), 3);
    EXPECT_EQ(c.Type(r, &c.low), 7);
}

TEST(GlPipelineShaderChoice, NothingIsDrawnThroughShadersWithoutTransformAndLighting) {
    StateRig basic(CapsProfile::Basic);
    ChoiceScene c;
    c.high.lightMapFaces.resize(2);
    EXPECT_EQ(c.Type(basic.r.get(), nullptr), -1);
    EXPECT_EQ(c.Type(basic.r.get(), &c.high), -1);
}

TEST(GlPipelineShaderChoice, WithoutVertexShadersOnlyTheFixedFunctionPathRemains) {
    // Skinned meshes are not drawable, wave-warped and refracting ones draw with shader 3, and so
    // does an animated texture without an instance (no animation without vertex shaders).
    StateRig fixed(CapsProfile::FixedFunction);
    ChoiceScene c;
    CD3DRasterizer* r = fixed.r.get();
    r->SetFogSettings(&c.fog);
    c.mesh.waveWarp = std::make_unique<WaveWarpRecord>();
    EXPECT_EQ(c.Type(r, &c.high), 3);
    c.mesh.waveWarp.reset();
    c.high.refraction = 1;
    EXPECT_EQ(c.Type(r, &c.high), 3);
    c.high.refraction = 0;
    c.mesh.skin = std::make_unique<SkinData>();
    EXPECT_EQ(c.Type(r, &c.high), -1);
    c.mesh.skin.reset();
    c.mesh.textures.push_back(c.animated.get());
    EXPECT_EQ(c.Type(r, nullptr), 3);
    c.low.vertexColorsFog = 1;
    EXPECT_EQ(c.Type(r, &c.low), -1); // in the fog, and no vertex shaders
    r->SetFogSettings(nullptr);
}

TEST(RenderMesh, SectionsShareTheFirstPaletteTheirBonesFitIn) {
    testmesh::Mesh mesh;
    // Four one-quad sections; each quad's first position carries the bones listed.
    const std::vector<std::vector<std::uint16_t>> bones = {{2, 1}, {3, 2}, {4, 5, 6}, {7, 8, 9, 10, 11}};
    auto skin = std::make_unique<SkinData>();
    for (std::size_t q = 0; q < bones.size(); ++q) {
        const float x = static_cast<float>(q);
        mesh.AddQuad(-1, {x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0});
        for (int corner = 0; corner < 4; ++corner) {
            skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
            if (corner == 0)
                for (std::uint16_t b : bones[q]) {
                    SkinWeight w;
                    w.bone = b;
                    w.weight = 1.0f;
                    skin->weights.push_back(w);
                }
        }
    }
    skin->weightStart.push_back(static_cast<std::uint32_t>(skin->weights.size()));
    mesh.skin = std::move(skin);
    mesh.FinishSections({0, 2, 4, 6});
    mesh.BuildSectionBonePalettes(3);
    const SkinData& s = *mesh.skin;
    // {1, 2} and {2, 3} share one palette; {4, 5, 6} needs its own; five bones make a palette of
    // five, wider than asked, which the shader choice reports.
    EXPECT_EQ(s.sectionPalette, (std::vector<std::uint32_t>{0, 0, 1, 2}));
    ASSERT_EQ(s.paletteSize, 5u);
    EXPECT_EQ(s.palettes, (std::vector<std::int32_t>{1, 2, 3, -1, -1, 4, 5, 6, -1, -1, 7, 8, 9, 10, 11}));
    EXPECT_EQ(s.FindBoneInPalette(3, 0), 2);
    EXPECT_EQ(s.FindBoneInPalette(4, 0), -1);
    EXPECT_EQ(s.FindBoneInPalette(11, 2), 4);
    EXPECT_EQ(mesh.FindSectionOfFace(5), 2);
    EXPECT_EQ(mesh.FindSectionOfFace(8), -1);
}
