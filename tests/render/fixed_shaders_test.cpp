// The fixed shaders on the offscreen device: what each one sets per pass, object, texture and
// section, the per-instance fog range, the height-fog constants, and quads drawn through them
// against the fixed-function and height-fog formulas worked out on the CPU.

#include "engine/core/fog_settings.h"
#include "engine/core/matrix4.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/source_vertex_shaders.h"
#include "engine/render/terrain_fog_shaders.h"
#include "engine/render/texture.h"
#include "engine/render/tl_shaders.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"
#include "tests/render/test_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::gfx;
using TSS = TextureStageState;
using testrig::Rig;

namespace {

using Vec4 = std::array<float, 4>;

// Tests that must hold with and without hardware transform and lighting loop over both profiles
// and build a new rig for each, so no device state carries over from one profile to the next.
const CapsProfile kProfiles[] = {CapsProfile::Full, CapsProfile::Basic};

const char* ProfileName(CapsProfile p) {
    return p == CapsProfile::Full ? "full" : "basic";
}

// A failed query counts as off, so the result is true only for a light the device itself reports
// as enabled.
bool LightOn(Device* dev, std::uint32_t index) {
    bool on = false;
    return Succeeded(dev->GetLightEnable(index, on)) && on;
}

// Reads back one four-float register. The vector starts as zeros, and a failing read is reported
// as a test failure here while the caller carries on.
Vec4 Constant(Device* dev, std::uint32_t reg) {
    Vec4 v{};
    EXPECT_EQ(dev->GetVertexShaderConstant(reg, v.data(), 1), Result::Ok);
    return v;
}

// The point is taken as (x, y, z, 1), so a[3] is the translation part of a matrix row held in a
// register. For the origin the result is a[3] alone.
float Dot4(const Vec4& a, const TVector& p) {
    return a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3];
}

// A frame turned by angle about the vertical, at position p.
COrientation Turned(float angle, const TVector& p) {
    // Row 2 keeps what SetIdentity gave it, so only the two horizontal axes turn. An angle of 0
    // leaves the identity moved to p.
    COrientation o;
    o.SetIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    o.row[0].Set(c, s, 0.0f);
    o.row[1].Set(-s, c, 0.0f);
    o.position = p;
    return o;
}

// Fog settings of a band between two elevations.
FogSettings Band(float start, float end, float zeroVisibility, float cameraOffset = 0.0f, bool constant = false) {
    // The camera offset is written to the settings after Set, because it is not one of the
    // parameters passed there. Doing it last means the field holds the argument whatever Set
    // leaves in it.
    FogParameters p;
    p.constantFog = constant;
    p.fogStartElevation = start;
    p.fogEndElevation = end;
    p.zeroVisibilityDistance = zeroVisibility;
    FogSettings f;
    f.Set(p);
    f.cameraOffset = cameraOffset;
    return f;
}

// For 0xFF2040C0, index 0 gives 0xC0 and index 2 gives 0x20. Callers that count from red pass 2 -
// i.
int Channel(std::uint32_t argb, int i) {
    return int((argb >> (8 * i)) & 0xFF); // 0 blue, 1 green, 2 red
}

// Restores the lighting globals a test changed.
struct LightingGuard {
    // The reset sits in a destructor so that it also runs when an ASSERT leaves the test early.
    // Otherwise a changed light scale or colour operation would reach the tests that run
    // afterwards.
    ~LightingGuard() { ResetLightingGlobals(); }
};

} // namespace

// Checks the shader list after Init for each profile, then the lifetime of the two fog programs:
// created with the list, deleted by Release, and creatable again on the same device.
TEST(GlFixedShaders, InitFollowsTheCapsProfile) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(ProfileName(profile));
        Rig rig(testrig::Profile(profile));
        ASSERT_TRUE(rig.Init(testrig::Windowed()));
        CD3DRasterizer& r = *rig.r;
        const bool full = profile == CapsProfile::Full;
        // Two-stage support is asked of the rasterizer instead of being assumed from the profile.
        // The expectations for shaders 1, 5 and 7 follow this answer.
        const std::uint8_t two = r.SupportsTwoTextureStages() ? 1 : 0;
        EXPECT_EQ(full, r.HasHardwareTnL());
        struct Expect {
            std::uint32_t type;
            std::uint8_t usable, hardware;
            std::uint32_t vertexShader; // 0: a program handle
            std::int32_t bufferType;
        };
        const std::uint8_t tnl = full ? 1 : 0;
        // Shaders 5 and 7 need both hardware transform and a second texture stage, hence the two
        // flags joined with &. With hardware, shaders 6 and 7 share the buffer types of shaders 4
        // and 5 (4 and 6); without it they expect 5 and 7.
        const Expect expect[] = {
            {0, 1, 0, 708, 0},
            {1, two, 0, 708, 0},
            {2, tnl, tnl, 194, 1},
            {3, tnl, tnl, 274, 2},
            {4, tnl, tnl, 338, 4},
            {5, std::uint8_t(tnl & two), std::uint8_t(tnl & two), 530, 6},
            {6, tnl, tnl, 0, full ? 4 : 5},
            {7, std::uint8_t(tnl & two), std::uint8_t(tnl & two), 0, full ? 6 : 7},
        };
        for (const Expect& e : expect) {
            SCOPED_TRACE("shader " + std::to_string(e.type));
            CShaderInterface* s = r.GetShader(e.type);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->GetShaderType(), e.type);
            EXPECT_EQ(s->usable, e.usable);
            EXPECT_EQ(s->hardware, e.hardware);
            EXPECT_EQ(s->GetPixelShader(), 0u);
            EXPECT_EQ(s->GetBufferType(), e.bufferType);
            // A zero in the table marks a handle that is only known at run time, so it is skipped
            // here. The fog programs are compared with their own handle field after the loop.
            if (e.vertexShader) {
                EXPECT_EQ(s->GetVertexShader(), e.vertexShader);
            }
        }
        // The fog programs exist only with hardware transform and lighting, and go with the list.
        auto* fog = static_cast<CTerrainFogShader*>(r.GetShader(6));
        auto* lmFog = static_cast<CTerrainFogShader*>(r.GetShader(7));
        // Checked before the profile branch because it holds in both: without hardware the handle
        // is 0 and GetVertexShader returns that same 0.
        EXPECT_EQ(fog->GetVertexShader(), fog->handle);
        if (!full) {
            EXPECT_EQ(fog->handle, 0u);
            EXPECT_EQ(lmFog->handle, 0u);
            continue;
        }
        ASSERT_NE(fog->handle, 0u);
        ASSERT_NE(lmFog->handle, 0u);
        EXPECT_NE(fog->handle, lmFog->handle);
        // The handles are copied out before Release, since the shader objects go with the list and
        // fog and lmFog must not be read after it. Deleting a handle a second time gives
        // InvalidCall, which is how the test sees that Release had already deleted it.
        const std::uint32_t handles[2] = {fog->handle, lmFog->handle};
        r.Release();
        for (std::uint32_t h : handles)
            EXPECT_EQ(rig.Dev()->DeleteVertexShader(h), Result::InvalidCall) << "handle " << h << " still alive";
        EXPECT_TRUE(r.CreateDeviceObjects());
    }
}

// Calls BeginPass directly, without ApplyShader, so that the states seen afterwards come from the
// pass alone and not from an object, texture or section step.
TEST(GlFixedShaders, BeginPassSetsItsStatesAndLeavesTheOthers) {
    LightingGuard guard;
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    Device* dev = rig.Dev();
    // The texture colour operation follows the lighting globals.
    lightingParameters.lightMapColorOp = top::Modulate2X;
    // The expected operation is spelled out here instead of being read back from the globals, so
    // the comparison does not depend on the field it is meant to check.
    const std::uint32_t op = top::Modulate2X;
    struct RS {
        RenderState s;
        std::uint32_t v;
    };
    struct SS {
        std::uint32_t stage;
        TSS s;
        std::uint32_t v;
    };
    // The rs and ss lists hold values that must be there after BeginPass. In the Kept lists the
    // value only serves to work out the marker, and it is the marker that must still be there
    // afterwards.
    struct Case {
        std::uint32_t type;
        std::vector<RS> rs, rsKept;
        std::vector<SS> ss, ssKept;
    };
    using R = RenderState;
    // Stage 0 is set up alike by shaders 0 and 1. They differ in stage 1, which shader 0 disables
    // and shader 1 feeds with a second texture.
    const std::vector<SS> stage0 = {
        {0, TSS::TexCoordIndex, 0},       {0, TSS::ColorArg1, ta::Texture}, {0, TSS::ColorOp, op},
        {0, TSS::AlphaArg1, ta::Texture}, {0, TSS::AlphaArg2, ta::Current}, {0, TSS::AlphaOp, top::Modulate}};
    // Takes the first list by value, so appending leaves the shared stage0 list unchanged for the
    // next case.
    auto with = [](std::vector<SS> a, const std::vector<SS>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<RS> screen = {
        {R::DiffuseMaterialSource, mcs::Color1}, {R::SpecularMaterialSource, mcs::Color2}, {R::Lighting, 0}};
    const std::vector<SS> fogStages = {{0, TSS::TexCoordIndex, 0}, {0, TSS::TextureTransformFlags, 0},
                                       {1, TSS::TexCoordIndex, 1}, {1, TSS::TextureTransformFlags, 0},
                                       {2, TSS::TexCoordIndex, 2}, {2, TSS::TextureTransformFlags, 0}};
    const std::vector<RS> fogStates = {
        {R::FogVertexMode, fogmode::None}, {R::FogTableMode, fogmode::None}, {R::Lighting, 0}, {R::ColorVertex, 0}};
    // Shader 5 is expected to leave ColorVertex alone although shaders 2, 3 and 4 set it, and
    // shader 1 leaves the alpha operation of stage 1 alone. Code that relies on either state must
    // set it elsewhere. Shaders 6 and 7 share one expectation, with device fog modes and lighting
    // off.
    const Case cases[] = {
        {0, screen, {}, with(stage0, {{1, TSS::ColorOp, top::Disable}}), {}},
        {1,
         screen,
         {},
         with(stage0, {{1, TSS::TexCoordIndex, 1},
                       {1, TSS::ColorArg1, ta::Texture},
                       {1, TSS::ColorArg2, ta::Current},
                       {1, TSS::ColorOp, op}}),
         {{1, TSS::AlphaOp, 0}}},
        {2,
         {{R::EmissiveMaterialSource, mcs::Material},
          {R::AmbientMaterialSource, mcs::Color1},
          {R::DiffuseMaterialSource, mcs::Color1},
          {R::SpecularMaterialSource, mcs::Color2},
          {R::ColorVertex, 1},
          {R::Lighting, 1},
          {R::SpecularEnable, 0}},
         {},
         {},
         {}},
        {3,
         {{R::EmissiveMaterialSource, 0},
          {R::AmbientMaterialSource, 0},
          {R::SpecularMaterialSource, 0},
          {R::DiffuseMaterialSource, 0},
          {R::ColorVertex, 0},
          {R::Lighting, 1},
          {R::SpecularEnable, 0}},
         {},
         {},
         {}},
        {4,
         {{R::EmissiveMaterialSource, mcs::Color1},
          {R::AmbientMaterialSource, 0},
          {R::SpecularMaterialSource, 0},
          {R::DiffuseMaterialSource, 0},
          {R::ColorVertex, 1},
          {R::Lighting, 1},
          {R::SpecularEnable, 0}},
         {},
         {},
         {}},
        {5,
         {{R::EmissiveMaterialSource, 0},
          {R::AmbientMaterialSource, 0},
          {R::SpecularMaterialSource, 0},
          {R::DiffuseMaterialSource, 0},
          {R::Lighting, 1},
          {R::SpecularEnable, 0}},
         {{R::ColorVertex, 0}},
         {},
         {}},
        {6, fogStates, {}, fogStages, {}},
        {7, fogStates, {}, fogStages, {}},
    };
    // Every state first gets a value that is not the one expected (a stage operation another
    // offered operation), then BeginPass runs.
    auto sentinel = [](TSS s, std::uint32_t v) {
        // The setup loop asserts that the device accepts each marker, so an operation is replaced
        // by another real operation and not by an offset number. Add is the usual choice; where
        // Add itself is expected, SelectArg1 takes its place, so the marker never equals the
        // expected value.
        if (s == TSS::ColorOp || s == TSS::AlphaOp)
            return v == top::Add ? top::SelectArg1 : top::Add;
        return v + 0x40;
    };
    // The cases run one after another on the same device with no reset between them. Each
    // therefore overwrites its own states with markers first; otherwise a value left by the
    // previous shader could pass for one set by this one.
    for (const Case& c : cases) {
        SCOPED_TRACE("shader " + std::to_string(c.type));
        for (const auto* list : {&c.rs, &c.rsKept})
            for (const RS& e : *list)
                ASSERT_EQ(dev->SetRenderState(e.s, e.v + 0x40), Result::Ok);
        for (const auto* list : {&c.ss, &c.ssKept})
            for (const SS& e : *list)
                ASSERT_EQ(dev->SetTextureStageState(e.stage, e.s, sentinel(e.s, e.v)), Result::Ok);
        rig.r->GetShader(c.type)->BeginPass();
        for (const RS& e : c.rs)
            EXPECT_EQ(rig.RenderState(e.s), e.v) << "render state " << std::uint32_t(e.s);
        for (const RS& e : c.rsKept)
            EXPECT_EQ(rig.RenderState(e.s), e.v + 0x40) << "render state " << std::uint32_t(e.s) << " was set";
        // Stays at 0 if the query fails, and names no error of its own.
        auto stageState = [&](const SS& e) {
            std::uint32_t v = 0;
            dev->GetTextureStageState(e.stage, e.s, v);
            return v;
        };
        for (const SS& e : c.ss)
            EXPECT_EQ(stageState(e), e.v) << "stage " << e.stage << " state " << std::uint32_t(e.s);
        for (const SS& e : c.ssKept)
            EXPECT_EQ(stageState(e), sentinel(e.s, e.v)) << "stage " << e.stage << " state " << std::uint32_t(e.s);
    }
}

// Covers what a shader must undo after another one. The expectations are the same in the basic
// profile, where shaders 2 and 3 are listed as not usable: ApplyShader is expected to run them all
// the same.
TEST(GlFixedShaders, ScreenShaderDisablesStageOneAndLineShaderLeavesNoLightOn) {
    for (CapsProfile profile : kProfiles) {
        SCOPED_TRACE(ProfileName(profile));
        Rig rig(testrig::Profile(profile));
        ASSERT_TRUE(rig.Init(testrig::Windowed()));
        CD3DRasterizer& r = *rig.r;
        Device* dev = rig.Dev();
        auto stage1Op = [&] {
            std::uint32_t v = 0;
            dev->GetTextureStageState(1, TSS::ColorOp, v);
            return v;
        };
        // Shader 1 goes first so that stage 1 has a live operation. The Disable found after shader
        // 0 is then a real change and not a state that was there from the start.
        r.ApplyShader(r.GetShader(1), nullptr, nullptr, nullptr, nullptr, -1);
        EXPECT_EQ(stage1Op(), lightingParameters.lightMapColorOp);
        r.ApplyShader(r.GetShader(0), nullptr, nullptr, nullptr, nullptr, -1);
        EXPECT_EQ(stage1Op(), top::Disable);

        // A lit instance through the plain mesh shader, then the lines.
        testmesh::Light sun, fill;
        sun.kind = CRenderLight::kDirectional;
        fill.kind = CRenderLight::kPoint;
        fill.range = 50.0f;
        // Two lights fill device slots 0 and 1, and the turned and moved world matrix differs from
        // the identity. Everything the line shader has to reset is thus known to be set
        // beforehand.
        testmesh::Instance lit;
        lit.receivesLights = 1;
        lit.lights = {&sun, &fill};
        lit.world = Turned(0.5f, TVector(4.0f, 5.0f, 6.0f));
        r.ApplyShader(r.GetShader(3), nullptr, nullptr, &lit, nullptr, -1);
        EXPECT_TRUE(LightOn(dev, 0));
        EXPECT_TRUE(LightOn(dev, 1));
        Matrix world;
        dev->GetTransform(TransformType::World, world);
        EXPECT_FLOAT_EQ(world.m[3][0], 4.0f);
        // Applied with no instance, so the shader itself has to switch both lights off, set a
        // white ambient and load an identity world matrix. Without that, lines would be drawn in
        // the place and lighting of the last mesh.
        r.ApplyShader(r.GetShader(2), nullptr, nullptr, nullptr, nullptr, -1);
        EXPECT_FALSE(LightOn(dev, 0));
        EXPECT_FALSE(LightOn(dev, 1));
        EXPECT_EQ(rig.RenderState(RenderState::Ambient), 0xFFFFFFFFu);
        dev->GetTransform(TransformType::World, world);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(world.m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
    }
}

// Follows one instance through SetObject of the plain shader with lights, then without, and then
// through the light-mapped shader. Each step starts from the device state the previous one left,
// so their order matters.
TEST(GlSourceShaders, SetObjectSetsLightsTransformMaterialAndFog) {
    LightingGuard guard;
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    Device* dev = rig.Dev();
    auto* plain = static_cast<CSourceVertexShader*>(r.GetShader(3));
    auto* lightMapped = static_cast<CSourceVertexShader*>(r.GetShader(5));
    FogSettings fog = Band(0.0f, 100.0f, 200.0f, 0.5f);
    r.SetFogSettings(&fog);

    testmesh::Light sun, sky;
    sun.kind = CRenderLight::kDirectional;
    sky.kind = CRenderLight::kAmbient;
    sky.colour[0] = sky.colour[1] = sky.colour[2] = 0.25f;
    testmesh::Instance inst;
    inst.receivesLights = 1;
    // The ambient light comes first in the list on purpose. It takes no device slot, so the
    // directional light still lands in slot 0 and lightCount is 1, not 2.
    inst.lights = {&sky, &sun};
    inst.world = Turned(0.75f, TVector(1.0f, 2.0f, 50.0f));
    inst.colour[0] = 0.25f;
    inst.colour[1] = 0.5f;
    inst.colour[2] = 0.75f;
    inst.alpha = 0.625f; // the alpha comes from GetAlpha, not the colour

    plain->BeginPass();
    plain->SetObject(&inst);
    EXPECT_EQ(plain->lightCount, 1u);
    EXPECT_EQ(plain->lightsOn, 1);
    EXPECT_TRUE(LightOn(dev, 0));
    EXPECT_EQ(plain->savedAmbient, rig.RenderState(RenderState::Ambient));
    // The ambient light's 0.25 becomes 0.25 * 255 = 63.75, which is cut down to 63, or 0x3F.
    // Rounding to nearest would give 0x40 and fail here.
    EXPECT_EQ(plain->savedAmbient, 0xFF3F3F3Fu);
    Matrix world;
    dev->GetTransform(TransformType::World, world);
    TMatrix4 want;
    inst.world.GetMatrix4(want);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(world.m[i][j], want.m[i][j]) << i << "," << j;
    Material m;
    dev->GetMaterial(m);
    // The instance colour goes to both the diffuse and the ambient part of the material, so it
    // tints the ambient light as well as the directional one.
    EXPECT_FLOAT_EQ(m.diffuse.r, 0.25f);
    EXPECT_FLOAT_EQ(m.diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(m.diffuse.b, 0.75f);
    EXPECT_FLOAT_EQ(m.diffuse.a, 0.625f);
    EXPECT_FLOAT_EQ(m.ambient.b, 0.75f);
    EXPECT_EQ(rig.RenderState(RenderState::FogVertexMode), fogmode::Linear);
    EXPECT_EQ(rig.RenderState(RenderState::RangeFogEnable), 1u);
    // Height 50 in the band 0..100 with zero visibility at 200 and camera offset 0.5.
    EXPECT_FLOAT_EQ(BitsFloat(rig.RenderState(RenderState::FogEnd)), 400.0f);
    // Height 50 leaves half of the band above the instance, so the end is 200 / 0.5 = 400. The
    // start is -(k * end) / (1 - k), with k = 0.5 giving -400. At distance 0 the linear factor is
    // then 400 / 800 = 0.5, so the offset acts as a minimum amount of fog.
    EXPECT_FLOAT_EQ(BitsFloat(rig.RenderState(RenderState::FogStart)), -400.0f);

    // Without lights: no device light and the light scale as ambient light.
    lightingParameters.lightScale = 0.5f;
    inst.receivesLights = 0;
    plain->SetObject(&inst);
    EXPECT_EQ(plain->lightCount, 0u);
    EXPECT_FALSE(LightOn(dev, 0));
    // With no lights received, the ambient comes from the light scale: 0.5 * 255 = 127.5, cut down
    // to 127, or 0x7F.
    EXPECT_EQ(plain->savedAmbient, 0xFF7F7F7Fu);

    // The light-mapped shader switches the lights off even for an instance that receives them,
    // and keeps none of the lighting bookkeeping.
    inst.receivesLights = 1;
    plain->SetObject(&inst);
    ASSERT_TRUE(LightOn(dev, 0));
    // Taken after the plain shader has switched a device light on. The light-mapped shader must
    // turn that light off on the device while its own three fields keep these values.
    const std::uint32_t before[3] = {lightMapped->savedAmbient, lightMapped->lightCount, lightMapped->lightsOn};
    // Moving the instance below the band changes the expected fog end from 400 to 200. The value
    // read afterwards can then only come from the light-mapped shader's own SetObject.
    inst.world.position.z = -10.0f;
    lightMapped->SetObject(&inst);
    EXPECT_FALSE(LightOn(dev, 0));
    EXPECT_EQ(rig.RenderState(RenderState::Ambient), 0xFF7F7F7Fu);
    EXPECT_EQ(lightMapped->savedAmbient, before[0]);
    EXPECT_EQ(lightMapped->lightCount, before[1]);
    EXPECT_EQ(lightMapped->lightsOn, before[2]);
    EXPECT_FLOAT_EQ(BitsFloat(rig.RenderState(RenderState::FogEnd)), 200.0f);
    EXPECT_EQ(rig.RenderState(RenderState::FogVertexMode), fogmode::Linear);
    // The fog settings were attached by address and are a local of this test, so they are detached
    // before they go out of scope.
    r.SetFogSettings(nullptr);
}

// Walks one shader and one instance through lit and unlit textures and checks that the light and
// ambient states are written only when the kind of texture changes. lightsOn has to agree with the
// device at each step.
TEST(GlSourceShaders, UnlitTexturesSwitchTheLightsOffOnceAndBackToTheSavedAmbient) {
    LightingGuard guard;
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    Device* dev = rig.Dev();
    // A mask makes the transform easy to recognise: white run through it gives 0xFF8040C0, the
    // ambient expected under unlit textures.
    lightingParameters.colorTransform = [](std::uint32_t c) { return c & 0xFF8040C0u; };

    auto normal = SolidTexture(4, 0xFFFFFFFF), other = SolidTexture(4, 0xFF808080);
    auto unlitA = SolidTexture(4, 0xFFFFFFFF), unlitB = SolidTexture(4, 0xFF404040);
    unlitA->flags |= texflag::kUnlit;
    unlitB->flags |= texflag::kUnlit;

    testmesh::Light sun, sky;
    sun.kind = CRenderLight::kDirectional;
    sky.kind = CRenderLight::kAmbient;
    sky.colour[0] = 0.25f;
    sky.colour[1] = 0.5f;
    sky.colour[2] = 0.75f;
    testmesh::Instance inst;
    inst.receivesLights = 1;
    inst.lights = {&sky, &sun};

    auto* s = static_cast<CSourceVertexShader*>(r.GetShader(3));
    r.ApplyShader(s, nullptr, nullptr, &inst, normal.get(), -1);
    const std::uint32_t saved = s->savedAmbient;
    // The ambient light's 0.25, 0.5 and 0.75 are cut down to 0x3F, 0x7F and 0xBF. The colour
    // transform is not applied to this value; the mask would have made it 0xFF004080.
    ASSERT_EQ(saved, 0xFF3F7FBFu);
    ASSERT_TRUE(LightOn(dev, 0));

    // Each step: the texture, then whether the light is on and the ambient state. A step that
    // must change nothing finds the marker it was given.
    const std::uint32_t kMarker = 0xFF010203;
    struct Step {
        CTexture* texture;
        bool markFirst;
        bool lightOn;
        std::uint32_t ambient;
    };
    // The marked steps go from unlit to unlit and from lit to lit, where nothing may be written. A
    // null texture counts as lit, so the last step brings back the saved ambient.
    const Step steps[] = {
        {unlitA.get(), false, false, 0xFF8040C0u}, {unlitB.get(), true, false, kMarker},
        {normal.get(), false, true, saved},        {other.get(), true, true, kMarker},
        {unlitB.get(), false, false, 0xFF8040C0u}, {nullptr, false, true, saved},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // Written straight to the device, behind the shader's back. If ApplyShader repeated the
        // object step for the same instance, or set the ambient again, the marker would be gone.
        if (steps[i].markFirst)
            dev->SetRenderState(RenderState::Ambient, kMarker);
        r.ApplyShader(s, nullptr, nullptr, &inst, steps[i].texture, -1);
        EXPECT_EQ(LightOn(dev, 0), steps[i].lightOn);
        EXPECT_EQ(rig.RenderState(RenderState::Ambient), steps[i].ambient);
        EXPECT_EQ(s->lightsOn, steps[i].lightOn ? 1 : 0);
    }

    // A new instance starts with its lights on; the vertex-colour shader draws unlit textures lit.
    r.ApplyShader(s, nullptr, nullptr, &inst, unlitA.get(), -1);
    // The lights must be off at this point, or the check on the next instance would pass even if
    // SetObject did not switch them on again.
    ASSERT_FALSE(LightOn(dev, 0));
    testmesh::Instance next;
    next.receivesLights = 1;
    next.lights = {&sun};
    r.ApplyShader(s, nullptr, nullptr, &next, nullptr, -1);
    EXPECT_TRUE(LightOn(dev, 0));
    EXPECT_EQ(s->lightsOn, 1);
    // The instance goes back to the one with the ambient light, so the expected ambient is its
    // saved value. The unlit flag does not keep the texture from being bound.
    r.ApplyShader(r.GetShader(4), nullptr, nullptr, &inst, unlitA.get(), -1);
    EXPECT_TRUE(LightOn(dev, 0));
    EXPECT_EQ(rig.RenderState(RenderState::Ambient), saved);
    EXPECT_EQ(r.boundTexture0, unlitA.get());
}

// Checks the range that ComputeInstanceFogRange returns and the same range as the vertex-colour
// shader sends it to the device, so the two cannot drift apart.
TEST(GlSourceShaders, InstanceFogRangeFollowsTheBandTheHeightAndTheCameraOffset) {
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    FogSettings band = Band(0.0f, 100.0f, 200.0f), disabled, constant = Band(0.0f, 100.0f, 200.0f, 0.0f, true);
    FogSettings offset = Band(0.0f, 100.0f, 200.0f, 0.5f), full = Band(0.0f, 100.0f, 200.0f, 1.0f);
    struct Case {
        const char* name;
        FogSettings* fog;
        float height;
        bool silhouette;
        float start, end;
    };
    // The end is the zero-visibility distance divided by the share of the band above the instance,
    // cut to 0..1: 200 / 0.5 = 400 at height 50 and 200 / 1 = 200 below the start. From the band's
    // end upwards the share is 0, and FLT_MAX stands in for the division. An offset of 1 would
    // make 1 - k zero in the start formula, so it counts as no offset. A silhouette gets 0..1 with
    // or without fog.
    const Case cases[] = {
        {"no fog attached", nullptr, 50, false, 500000.0f, 1000000.0f},
        {"fog not enabled", &disabled, 50, false, 500000.0f, 1000000.0f},
        {"half way into the band", &band, 50, false, 0.0f, 400.0f},
        {"above the band", &band, 150, false, 0.0f, FLT_MAX},
        {"at the band's end", &band, 100, false, 0.0f, FLT_MAX},
        {"below the band's start", &band, -10, false, 0.0f, 200.0f},
        {"constant fog high above", &constant, 1000, false, 0.0f, 200.0f},
        {"camera offset 0.5", &offset, 50, false, -400.0f, 400.0f},
        {"camera offset 1 is no offset", &full, 50, false, 0.0f, 400.0f},
        {"silhouette without fog", nullptr, 50, true, 0.0f, 1.0f},
        {"silhouette in the band", &band, -10, true, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.SetFogSettings(c.fog);
        // The silhouette flag is read from the topmost owner.
        testmesh::Instance owner, inst;
        inst.parent = &owner;
        owner.silhouette = c.silhouette ? 1 : 0;
        inst.world.position.z = c.height;
        // Both outputs start at -1, a value no case expects, so a range that is not written shows
        // up as a failure.
        float start = -1.0f, end = -1.0f;
        ComputeInstanceFogRange(&inst, &start, &end);
        EXPECT_FLOAT_EQ(start, c.start);
        EXPECT_FLOAT_EQ(end, c.end);
        // The vertex-colour shader sends the same range.
        r.GetShader(4)->SetObject(&inst);
        // The render state holds the bit pattern of a float in an integer, so it has to be turned
        // back with BitsFloat before comparing.
        EXPECT_FLOAT_EQ(BitsFloat(rig.RenderState(RenderState::FogStart)), c.start);
        EXPECT_FLOAT_EQ(BitsFloat(rig.RenderState(RenderState::FogEnd)), c.end);
    }
    // Above the band with a camera offset the floor k stays the fog amount at every distance: the
    // range keeps its proportion without leaving the float range.
    for (const float k : {0.5f, 0.75f, 0.999f}) {
        SCOPED_TRACE(k);
        FogSettings floored = Band(0.0f, 100.0f, 200.0f, k);
        r.SetFogSettings(&floored);
        testmesh::Instance high;
        high.world.position.z = 150.0f;
        float start = 0.0f, end = 0.0f;
        ComputeInstanceFogRange(&high, &start, &end);
        const float span = end - start;
        // An end of FLT_MAX cannot be used here. With k = 0.5 the start would be -FLT_MAX and the
        // difference would overflow to infinity, and with k = 0.999 the start itself would
        // overflow. The end must therefore be smaller, yet still huge.
        ASSERT_TRUE(std::isfinite(span));
        // This is the linear fog factor at distance 1000. With start = -(k * end) / (1 - k) the
        // span is end / (1 - k), so the factor tends to 1 - k as the end grows. The tolerance only
        // holds if 1000 is tiny beside the span.
        EXPECT_NEAR((end - 1000.0f) / span, 1.0f - k, 1e-5f);
    }
    r.SetFogSettings(nullptr);
}

namespace {

// A mesh of three one-quad sections with the texture indices given, and an instance of it that
// hangs under an owner holding the light-map pages.
struct SectionScene {
    // Each entry of the list gives one quad and one section. The mesh, the instance and the owner
    // refer to other members by plain pointer, so a scene must stay where it was built: a moved
    // one would still point into the old object.
    explicit SectionScene(std::vector<std::int32_t> textureIndices) {
        std::vector<std::uint32_t> first;
        for (std::int32_t t : textureIndices) {
            // Noted before the quad is added, so it is the section's first face. A quad adds two
            // faces, which puts the sections at faces 0, 2, 4 and so on.
            first.push_back(static_cast<std::uint32_t>(mesh.faces.size()));
            mesh.AddQuad(t, TVector(0, 0, 0), TVector(1, 0, 0), TVector(1, 1, 0), TVector(0, 1, 0));
        }
        mesh.FinishSections(first);
        mesh.textures = {textures[0].get(), textures[1].get()};
        inst.mesh = &mesh;
        inst.parent = &owner;
        owner.lightMapPages = {pages[0].get(), pages[1].get()};
    }
    void LightMapPages(std::vector<std::uint32_t> perSection) {
        // Every face first gets a default entry, then both triangles of each listed section get
        // the same page. The list may be shorter than the number of sections, but not longer, as
        // the index 2 * s + 1 is not checked against the array.
        inst.lightMapFaces.assign(mesh.faces.size(), LightMapFace{});
        for (std::size_t s = 0; s < perSection.size(); ++s)
            inst.lightMapFaces[2 * s].page = inst.lightMapFaces[2 * s + 1].page = perSection[s];
    }

    // The scene owns the textures and pages. They are declared before the mesh and the instances,
    // so they are destroyed after everything that points to them.
    std::unique_ptr<CTexture> textures[2] = {SolidTexture(4, 0xFF102030), SolidTexture(4, 0xFF405060)};
    std::unique_ptr<CTexture> pages[2] = {SolidTexture(4, 0xFF808080), SolidTexture(4, 0xFFC0C0C0)};
    testmesh::Mesh mesh;
    testmesh::Instance owner, inst;
};

} // namespace

// Compares what FindSectionTextures returns with what the light-mapped shaders then bind,
// including indices that lie outside the tables.
TEST(GlSourceShaders, SectionTexturesComeFromTheFirstFaceAndTheOwnersPages) {
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    SectionScene scene({1, -1, 5, 0});
    CTexture* t0 = scene.textures[0].get();
    CTexture* t1 = scene.textures[1].get();
    CTexture* p1 = scene.pages[1].get();
    struct Case {
        const char* name;
        bool lightMaps;
        std::int32_t section;
        CTexture *base, *lightMap;
    };
    // The scene has four sections, two textures and two pages. Section 2 names texture 5 and page
    // 9, both past their tables, and section 7 does not exist; these give null and not a failure.
    // Without light-map data the base texture is still found.
    const Case cases[] = {
        {"texture 1, page 1", true, 0, t1, p1},
        {"no texture, page 0", true, 1, nullptr, scene.pages[0].get()},
        {"texture past the table, page past the table", true, 2, nullptr, nullptr},
        {"section past the table", true, 7, nullptr, nullptr},
        {"none", true, -1, nullptr, nullptr},
        {"no light-map data", false, 0, t1, nullptr},
        {"no light-map data, texture 0", false, 3, t0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lightMaps)
            scene.LightMapPages({1, 0, 9, 1});
        else
            scene.inst.lightMapFaces.clear();
        // Both results start as a real texture, so a null has to be written by the function and
        // cannot be left over from the setup.
        CTexture* base = t0;
        CTexture* lightMap = t0;
        FindSectionTextures(&scene.inst, c.section, &base, &lightMap);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(lightMap, c.lightMap);
        // Both light-mapped shaders bind what they found (no light map without a base texture).
        for (std::uint32_t type : {5u, 7u}) {
            SCOPED_TRACE("shader " + std::to_string(type));
            // Fills both stages first, so an empty stage afterwards shows that SetSection cleared
            // it.
            r.BindTextures(t0, t0, 0);
            r.GetShader(type)->SetSection(&scene.inst, c.section);
            EXPECT_EQ(r.boundTexture0, c.base);
            // Section 1 shows the difference between finding and binding: page 0 is found for it,
            // but with no base texture the second stage is left empty as well.
            EXPECT_EQ(r.boundTexture1, c.base ? c.lightMap : nullptr);
        }
    }
    // No instance: nothing bound.
    r.BindTextures(t0, t0, 0);
    r.GetShader(5)->SetSection(nullptr, 0);
    EXPECT_EQ(r.boundTexture0, nullptr);
}

// Checks registers c7 to c9, which both fog programs load per pass: the camera position, the fog
// settings in a form that saves the program its divisions, and a fixed (0, 0, 0, 1).
TEST(GlHeightFogShaders, BeginPassConstantsFollowTheCameraAndTheFogSettings) {
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    Device* dev = rig.Dev();
    CViewParameters camera;
    camera.orientation = Turned(0.3f, TVector(3.0f, -4.0f, 25.0f));
    FogSettings disabled, band = Band(10.0f, 110.0f, 250.0f, 0.3f), constant = Band(0, 0, 400.0f, 0.125f, true);
    struct Case {
        const char* name;
        FogSettings* fog;
        Vec4 c8;
    };
    // c8 holds the band's end elevation, 1 / (end - start), 1 / zero visibility and the camera
    // offset. The band 10..110 with 250 and 0.3 gives 110, 1 / 100, 1 / 250 and 0.3. Constant fog
    // uses an end of 100000 with a factor of 1, so the height term stays at its limit of 1 for any
    // height up to 99999.
    const Case cases[] = {
        {"no fog attached", nullptr, {0, 1, 1, 0}},
        {"fog not enabled", &disabled, {0, 1, 1, 0}},
        {"height fog", &band, {110.0f, 0.01f, 0.004f, 0.3f}},
        {"constant fog", &constant, {100000.0f, 1.0f, 0.0025f, 0.125f}},
    };
    r.BeginFrame();
    r.SetCamera(&camera, nullptr);
    for (std::uint32_t type : {6u, 7u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", shader " + std::to_string(type));
            r.SetFogSettings(c.fog);
            r.GetShader(type)->BeginPass();
            // The position is compared exactly because it is passed on without arithmetic. c8
            // contains quotients and is compared with a float tolerance instead.
            EXPECT_EQ(Constant(dev, 7), (Vec4{3.0f, -4.0f, 25.0f, 0.0f}));
            const Vec4 c8 = Constant(dev, 8);
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(c8[i], c.c8[i]) << "c8[" << i << "]";
            EXPECT_EQ(Constant(dev, 9), (Vec4{0, 0, 0, 1}));
        }
    }
    // The current shader's pass runs again with a new camera.
    r.ApplyShader(r.GetShader(6), nullptr, nullptr, nullptr, nullptr, -1);
    camera.orientation.position = TVector(-7.0f, 8.0f, 9.0f);
    // No ApplyShader follows this call, so the new position in c7 must come from SetCamera running
    // the current shader's pass again. Shader 6 has to be made current through ApplyShader first;
    // the direct BeginPass calls in the loop are not a substitute for that.
    r.SetCamera(&camera, nullptr);
    EXPECT_EQ(Constant(dev, 7), (Vec4{-7.0f, 8.0f, 9.0f, 0.0f}));
    r.EndFrame();
    r.SetFogSettings(nullptr);
}

// Multiplies points by the registers on the CPU and compares them with the engine's own
// transforms. This fixes both the contents of the registers and their layout, one matrix row per
// register for a dot product.
TEST(GlHeightFogShaders, ObjectAndSectionConstantsMatchTheCpuTransforms) {
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    Device* dev = rig.Dev();
    CViewParameters camera;
    camera.orientation = Turned(-0.4f, TVector(-20.0f, 5.0f, 12.0f));
    r.BeginFrame();
    r.SetCamera(&camera, nullptr);

    SectionScene scene({1, -1, 5});
    scene.LightMapPages({0, 0, 0});
    scene.inst.world = Turned(1.1f, TVector(6.0f, -2.0f, 30.0f));
    scene.inst.colour[0] = 0.5f;
    scene.inst.alpha = 0.75f;
    // Texture 1 is turned a quarter round and moved.
    COrientation uvTransform = Turned(1.5707964f, TVector(0.25f, 0.5f, 0.0f));
    // Entry 0 is made the identity while section 0 uses texture 1, so picking the transform by
    // section number instead of texture index would give untransformed coordinates and fail.
    scene.inst.textureTransforms = {COrientation(), uvTransform};
    scene.inst.textureTransforms[0].SetIdentity();

    TMatrix4 viewMatrix, projection, viewProjection;
    camera.orientation.GetViewMatrix4(viewMatrix);
    camera.ComputeProjection(&projection);
    // The view comes first and the projection second, as the matrices apply from left to right.
    // The other order gives a different product.
    viewMatrix.Multiply(projection, viewProjection);
    const TVector points[] = {TVector(0, 0, 0), TVector(1.5f, -2.0f, 0.5f), TVector(-3.0f, 4.0f, 7.0f)};
    for (std::uint32_t type : {6u, 7u}) {
        SCOPED_TRACE("shader " + std::to_string(type));
        CShaderInterface* s = r.GetShader(type);
        // Needs the camera set above, because c0 to c3 combine the instance's world transform with
        // the camera's view and projection. c4 to c6 hold the world transform alone, which the fog
        // needs for heights and distances.
        s->SetObject(&scene.inst);
        const Vec4 c[7] = {Constant(dev, 0), Constant(dev, 1), Constant(dev, 2), Constant(dev, 3),
                           Constant(dev, 4), Constant(dev, 5), Constant(dev, 6)};
        for (const TVector& p : points) {
            TVector w;
            scene.inst.world.TransformPoint(p, w);
            EXPECT_NEAR(Dot4(c[4], p), w.x, 1e-4f);
            EXPECT_NEAR(Dot4(c[5], p), w.y, 1e-4f);
            EXPECT_NEAR(Dot4(c[6], p), w.z, 1e-4f);
            float clip[4];
            TransformPoint4(clip, viewProjection, w);
            // The tolerance grows with the value: a clip coordinate of 50 may be off by 0.05,
            // while values below 1 in size get a fixed 0.001.
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(Dot4(c[i], p), clip[i], 1e-3f * std::max(1.0f, std::fabs(clip[i]))) << "row " << i;
        }
        Material m;
        dev->GetMaterial(m);
        EXPECT_FLOAT_EQ(m.diffuse.r, 0.5f);
        EXPECT_FLOAT_EQ(m.diffuse.a, 0.75f);

        // Section 0 uses texture 1: (u, v, 0, 1) through c10 and c11 is the transformed point.
        s->SetSection(&scene.inst, 0);
        // The quarter turn makes each transformed coordinate depend on the other input coordinate,
        // so swapping the two registers or using a transposed matrix would be noticed.
        const Vec4 c10 = Constant(dev, 10), c11 = Constant(dev, 11);
        TVector uv;
        uvTransform.TransformPoint(TVector(0.375f, 0.125f, 0.0f), uv);
        EXPECT_NEAR(Dot4(c10, TVector(0.375f, 0.125f, 0.0f)), uv.x, 1e-5f);
        EXPECT_NEAR(Dot4(c11, TVector(0.375f, 0.125f, 0.0f)), uv.y, 1e-5f);
        // No texture, or one past the table: c10 and c11 stay.
        const Vec4 marker[2] = {{9, 8, 7, 6}, {5, 4, 3, 2}};
        for (std::int32_t section : {1, 2}) {
            SCOPED_TRACE("section " + std::to_string(section));
            // Written again for each section, straight to the device, so that unchanged registers
            // can be told apart from ones loaded with a default transform.
            dev->SetVertexShaderConstant(10, marker, 2);
            s->SetSection(&scene.inst, section);
            EXPECT_EQ(Constant(dev, 10), marker[0]);
            EXPECT_EQ(Constant(dev, 11), marker[1]);
        }
        // Section -1 binds no texture and leaves them too.
        r.BindTextures(scene.textures[0].get(), nullptr, 0);
        s->SetSection(&scene.inst, -1);
        EXPECT_EQ(r.boundTexture0, nullptr);
        EXPECT_EQ(Constant(dev, 10), marker[0]);
    }
    // The vertex-colour program's texture comes with SetMaterial.
    r.GetShader(6)->SetMaterial(scene.textures[1].get());
    // Shader 6 takes its base texture from the material step and uses no light map, so the second
    // stage must be empty.
    EXPECT_EQ(r.boundTexture0, scene.textures[1].get());
    EXPECT_EQ(r.boundTexture1, nullptr);
    r.EndFrame();
}

// ---- drawing -----------------------------------------------------------------------------

namespace {

struct VertexN {
    float p[3], n[3], uv[2];
};
struct VertexVC {
    float p[3], n[3];
    std::uint32_t colour;
    float uv[2];
};
struct VertexT2 {
    float p[3], n[3], uv[2], lm[2];
};
// The device steps through the buffers by these sizes, so the structs must have no padding: 8
// floats are 32 bytes, 6 floats with a colour and 2 floats are 36, and 10 floats are 40. A field
// added or moved here also has to match the vertex layout of the shader it is drawn with.
static_assert(sizeof(VertexN) == 32 && sizeof(VertexVC) == 36 && sizeof(VertexT2) == 40);

constexpr std::uint32_t kBackground = 0xFF000000;
constexpr float kDistance = 200.0f, kHalf = 40.0f;

// The corners of a square facing a camera that looks along +x, clockwise on the screen from the
// top left (row 1 of the camera is its left).
const TVector kCorners[4] = {TVector(kDistance, kHalf, kHalf), TVector(kDistance, -kHalf, kHalf),
                             TVector(kDistance, -kHalf, -kHalf), TVector(kDistance, kHalf, -kHalf)};
const float kUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

template <class V>
void FillCorner(V& v, int i) {
    // Fills only the fields the three vertex types share. Callers add the colour or the light-map
    // coordinates themselves, as the buffers are copied whole.
    v.p[0] = kCorners[i].x;
    v.p[1] = kCorners[i].y;
    v.p[2] = kCorners[i].z;
    v.n[0] = -1.0f; // towards the camera
    v.n[1] = v.n[2] = 0.0f;
    v.uv[0] = kUv[i][0];
    v.uv[1] = kUv[i][1];
}

// Draws the quad through the rasterizer's shader path from buffers filled here, and gives the
// presented pixel at the centre of the screen.
template <class V>
std::uint32_t DrawQuad(Rig& rig, CShaderInterface* shader, const V (&vertices)[4], CViewParameters& camera,
                       CRenderInstance* instance, CTexture* texture, std::int32_t section) {
    CD3DRasterizer& r = *rig.r;
    Device* dev = rig.Dev();
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    EXPECT_EQ(dev->CreateVertexBuffer(sizeof vertices, usage::WriteOnly, 0, Pool::Default, vb.Out()), Result::Ok);
    EXPECT_EQ(dev->CreateIndexBuffer(12, usage::WriteOnly, Format::Index16, Pool::Default, ib.Out()), Result::Ok);
    void* data = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), Result::Ok);
    std::memcpy(data, vertices, sizeof vertices);
    vb->Unlock();
    // Two triangles that share the diagonal from corner 0 to corner 2, both in the clockwise order
    // of the corners.
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(ib->Lock(0, 0, &data, 0), Result::Ok);
    std::memcpy(data, indices, sizeof indices);
    ib->Unlock();

    // The order counts: the camera is set inside the frame and before ApplyShader, because the fog
    // programs read it in their pass and object steps. The draw then uses whatever buffers and
    // states ApplyShader left on the device.
    EXPECT_TRUE(r.BeginFrame());
    r.Clear(true, true, kBackground);
    r.SetCamera(&camera, nullptr);
    r.ApplyShader(shader, vb.Get(), ib.Get(), instance, texture, section);
    EXPECT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 4, 0, 2), Result::Ok);
    // Leaves no shader current before the local buffers go away. Otherwise the next SetCamera
    // would run the old shader's pass again, and the next quad would not start from a clean switch
    // of shader.
    r.ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    r.EndFrame();
    EXPECT_TRUE(r.Present());
    // The front image is 640 pixels wide, so this is row 240, column 320. It is read only after
    // Present, and it lies in the middle of the square, on the diagonal its triangles share.
    return rig.Front()[240 * 640 + 320];
}

// Expects each channel of the pixel within a few units of the colour (0..1 per channel).
void ExpectColour(std::uint32_t pixel, const float rgb[3]) {
    // Index 0 is red here but bits 16 to 23 in the pixel, hence 2 - i. The expected value is
    // limited to 0..1 before scaling, as the device saturates colours; 0.5 becomes 128.
    for (int i = 0; i < 3; ++i) {
        const int want = int(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f));
        EXPECT_NEAR(Channel(pixel, 2 - i), want, 3) << "channel "
                                                    << "rgb"[i] << " of " << std::hex << pixel;
    }
}

// The shift picks the channel: 16 for red, 8 for green, 0 for blue. A byte of 0x80 gives 128 /
// 255, about 0.502 and not exactly 0.5.
float Unit(std::uint32_t argb, int shift) {
    return float((argb >> shift) & 0xFF) / 255.0f;
}

} // namespace

// Draws four quads on one device with one camera, each compared with a formula worked out on the
// CPU. A scene that attaches fog detaches it again, because the next scene's formula assumes there
// is none.
TEST(GlFixedShaders, QuadsDrawnThroughEachMeshShaderMatchTheirFormulas) {
    Rig rig(testrig::Profile(CapsProfile::Full));
    ASSERT_TRUE(rig.Init(testrig::Windowed()));
    CD3DRasterizer& r = *rig.r;
    auto white = SolidTexture(8, 0xFFFFFFFF);
    CViewParameters camera;
    camera.orientation.SetIdentity();

    {
        SCOPED_TRACE("lit quad, plain shader");
        // One directional light from behind the camera and above, and an ambient light.
        testmesh::Light sun, sky;
        sun.kind = CRenderLight::kDirectional;
        // Row 0 is the direction the light travels, forwards and down. Its reverse against the
        // quad's normal (-1, 0, 0) gives the N.L of 0.7071 used below.
        sun.world.row[0].Set(0.70710678f, 0.0f, -0.70710678f);
        sun.colour[1] = 0.8f;
        sun.colour[2] = 0.6f;
        sky.kind = CRenderLight::kAmbient;
        sky.colour[0] = sky.colour[1] = sky.colour[2] = 0.2f;
        testmesh::Instance inst;
        inst.receivesLights = 1;
        inst.lights = {&sun, &sky};
        const float colour[3] = {0.8f, 0.6f, 1.0f};
        std::copy(colour, colour + 3, inst.colour);
        VertexN v[4];
        for (int i = 0; i < 4; ++i)
            FillCorner(v[i], i);
        const std::uint32_t got = DrawQuad(rig, r.GetShader(3), v, camera, &inst, white.get(), -1);
        // Material ambient times the ambient light, plus material diffuse times N.L times the
        // light's colour; the far fog of an instance outside any fog leaves it alone.
        const float ndl = 0.70710678f;
        // For green this gives 0.6 * 0.2 + 0.6 * 0.7071 * 0.8 = 0.459, or 117 of 255.
        float want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = colour[i] * 0.2f + colour[i] * ndl * sun.colour[i];
        ExpectColour(got, want);
    }
    {
        SCOPED_TRACE("vertex-coloured quad in a fog band");
        FogSettings fog = Band(0.0f, 100.0f, 200.0f, 0.25f);
        r.SetFogSettings(&fog);
        const std::uint32_t fogColour = 0xFF2040C0, vc = 0xFF406080;
        r.SetFogColor(fogColour);
        // Camera and instance rise together to height 50. The quad keeps its place on the screen
        // and its distance from the eye, while the fog sees a height in the middle of the band.
        camera.orientation.position = TVector(0.0f, 0.0f, 50.0f);
        testmesh::Instance inst; // no lights: the light scale is the ambient light
        inst.world.position = TVector(0.0f, 0.0f, 50.0f);
        const float colour[3] = {0.2f, 0.1f, 0.3f};
        std::copy(colour, colour + 3, inst.colour);
        VertexVC v[4];
        for (int i = 0; i < 4; ++i) {
            FillCorner(v[i], i);
            v[i].colour = vc;
        }
        const std::uint32_t got = DrawQuad(rig, r.GetShader(4), v, camera, &inst, white.get(), -1);
        // Height 50 of the band 0..100: FOGEND 400; the camera offset 0.25 moves FOGSTART to
        // -400 / 3. Range fog from the eye's distance to the corners (all the same).
        const float end = 400.0f, start = -(0.25f * end) / 0.75f;
        const float d = std::sqrt(kDistance * kDistance + 2 * kHalf * kHalf);
        // The distance is sqrt(43200) = 207.85, so the factor is (400 - 207.85) / (400 + 133.33) =
        // 0.36. At distance 0 it would be 0.75, which is 1 minus the camera offset.
        const float f = std::clamp((end - d) / (end - start), 0.0f, 1.0f);
        // The vertex colour is added as emitted light, and the instance colour joins it as the
        // material's ambient under a white light. The sum is limited to 1 before the fog is mixed
        // in.
        const float lit[3] = {Unit(vc, 16) + colour[0], Unit(vc, 8) + colour[1], Unit(vc, 0) + colour[2]};
        const float fogRgb[3] = {Unit(fogColour, 16), Unit(fogColour, 8), Unit(fogColour, 0)};
        float want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = f * std::min(lit[i], 1.0f) + (1 - f) * fogRgb[i];
        ExpectColour(got, want);
        r.SetFogSettings(nullptr);
        // Puts the camera back at the origin, since the light-mapped quad that follows is placed
        // at distance kDistance from there.
        camera.orientation.position = TVector(0.0f, 0.0f, 0.0f);
    }
    {
        SCOPED_TRACE("light-mapped quad");
        const std::uint32_t baseColour = 0xFFC08040, pageColour = 0xFF808080;
        auto base = SolidTexture(8, baseColour), page = SolidTexture(8, pageColour);
        testmesh::Mesh mesh;
        mesh.AddQuad(0, kCorners[0], kCorners[1], kCorners[2], kCorners[3]);
        mesh.FinishSections({0});
        mesh.textures = {base.get()};
        testmesh::Instance inst(&mesh);
        inst.lightMapFaces.assign(2, LightMapFace{});
        // The instance has no parent, so it is its own topmost owner and holds the light-map pages
        // itself.
        inst.lightMapPages = {page.get()};
        inst.receivesLights = 1; // ignored: the light map lights it
        testmesh::Light sun;
        sun.kind = CRenderLight::kDirectional;
        inst.lights = {&sun};
        const float colour[3] = {1.0f, 0.5f, 1.0f};
        std::copy(colour, colour + 3, inst.colour);
        VertexT2 v[4];
        for (int i = 0; i < 4; ++i) {
            FillCorner(v[i], i);
            v[i].lm[0] = kUv[i][0];
            v[i].lm[1] = kUv[i][1];
        }
        // No texture is passed: section 0 has to supply both the base texture and the page. The
        // expected colour relies on the light scale being at its reset value; the 0.5 another test
        // sets would halve it.
        const std::uint32_t got = DrawQuad(rig, r.GetShader(5), v, camera, &inst, nullptr, 0);
        // The instance colour under the white light-scale ambient, times both textures.
        float want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = colour[i] * Unit(baseColour, 16 - 8 * i) * Unit(pageColour, 16 - 8 * i);
        ExpectColour(got, want);
    }
    {
        SCOPED_TRACE("vertex-coloured quad, height fog");
        // A tall band, so that the fog changes slowly across the quad.
        FogSettings fog = Band(0.0f, 1000.0f, 200.0f, 0.1f);
        r.SetFogSettings(&fog);
        const std::uint32_t fogColour = 0xFF2040C0, vc = 0xFFC08060;
        r.SetFogColor(fogColour);
        camera.orientation.position = TVector(0.0f, 0.0f, 500.0f);
        testmesh::Mesh mesh;
        mesh.AddQuad(0, kCorners[0], kCorners[1], kCorners[2], kCorners[3]);
        mesh.FinishSections({0});
        mesh.textures = {white.get()};
        testmesh::Instance inst(&mesh);
        inst.world.position = TVector(0.0f, 0.0f, 500.0f);
        // The fog program's section step reads the transform of the section's texture, so there
        // must be an entry for texture 0. The identity leaves the coordinates as they are.
        inst.textureTransforms.assign(1, COrientation());
        inst.textureTransforms[0].SetIdentity();
        VertexVC v[4];
        for (int i = 0; i < 4; ++i) {
            FillCorner(v[i], i);
            v[i].colour = vc;
        }
        const std::uint32_t got = DrawQuad(rig, r.GetShader(6), v, camera, &inst, white.get(), 0);
        // Per corner: 1 - clamp(distance * z0 * h, k, 1) with h from the corner's height; the
        // centre of the square lies half way between opposite corners.
        float fogSum = 0.0f;
        // The upper corners at height 540 give h = 0.46 and the lower ones at 460 give 0.54. With
        // d / 200 = 1.039 the visible shares are about 0.522 and 0.439, and neither reaches the
        // floor of 0.1.
        for (const TVector& c : kCorners) {
            const float height = 500.0f + c.z;
            const float h = std::clamp((1000.0f - height) * 0.001f, 0.0f, 1.0f);
            const float d = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
            fogSum += 1.0f - std::clamp(d * (1.0f / 200.0f) * h, 0.1f, 1.0f);
        }
        // Each diagonal joins one upper and one lower corner, so the mean of all four equals the
        // value at the middle of the shared diagonal, about 0.48. The program works out fog per
        // vertex, so the centre gets this mean and not the formula at its own distance.
        const float f = fogSum / 4.0f;
        float want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = f * Unit(vc, 16 - 8 * i) + (1 - f) * Unit(fogColour, 16 - 8 * i);
        ExpectColour(got, want);
        r.SetFogSettings(nullptr);
    }
}
