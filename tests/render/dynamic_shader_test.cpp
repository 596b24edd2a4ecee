// Dynamic shaders: configuration keys, the name table, the linker's life with the shaders, the
// link with its register reservation on both device profiles, and the constants the shader
// loads per pass, object and section, read back from the device.

#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/dynamic_shader.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/texture.h"
#include "platform/debug/debug.h"
#include "platform/shaderlink/linker.h"
#include "tests/render/device_rig.h"
#include "tests/render/solid_texture.h"
#include "tests/render/test_meshes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

using V4 = std::array<float, 4>;

// Builds the configurations used throughout these tests. One argument sets both light counts, and
// height fog is switched on in each result, so a test that needs unequal counts or no fog has to
// change the returned struct itself.
DynamicShaderConfig Config(std::uint32_t influences, std::uint32_t lights, bool cube, bool uvXform, bool wave,
                           bool refraction) {
    DynamicShaderConfig c;
    c.influences = influences;
    c.pointLights = c.directionalLights = lights;
    c.cubeReflection = cube;
    c.heightFog = 1;
    c.textureTransform = uvXform;
    c.waveWarp = wave;
    c.refraction = refraction;
    return c;
}

// Finds a name by linear search in the linker's name table. The result also indexes constantSlots,
// because a shader keeps its registers in table order. An unknown name fails the test and yields
// 0, which is the entry of c_constants, so later messages in the same test may then speak of the
// wrong constant.
std::uint32_t TableIndex(const char* name) {
    for (std::uint32_t i = 0; i < kLinkerNameCount; ++i)
        if (std::string(LinkerNameAt(i).name) == name)
            return i;
    ADD_FAILURE() << name;
    return 0;
}

// Reads one vertex shader constant back from the device. A slot of -1 means the linker did not
// place the constant; it fails the test here and gives zeros. Callers therefore test the slot
// first wherever a constant is optional for the configuration.
V4 Register(Device* dev, std::int32_t reg) {
    V4 v{};
    EXPECT_GE(reg, 0);
    if (reg >= 0) {
        EXPECT_EQ(dev->GetVertexShaderConstant(std::uint32_t(reg), v.data(), 1), Result::Ok);
    }
    return v;
}

// Goes from name to table index to register to value. The shader must have linked before this,
// since the slots come from the link.
V4 Constant(Device* dev, const CDynamicShader& s, const char* name) {
    return Register(dev, s.constantSlots[TableIndex(name)]);
}

// Applies one constant register the way the vertex program does, as a dot product with (p, 1): the
// fourth component is the translation. Comparing these products with the CPU's transforms checks a
// matrix without depending on how the engine stores it.
float Dot4(const V4& row, const TVector& p) {
    return row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
}

void ExpectNear(const V4& got, const V4& want, const std::string& what, float tol = 1e-4f) {
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[std::size_t(k)], want[std::size_t(k)], tol) << what << " component " << k;
}

// Fills every register with a value no shader writes.
void FillSentinel(Device* dev) {
    // -7.25 has an exact binary form, so IsSentinel can compare with == after the value has been
    // through the device. The loop covers registers 0 to 95, the same limit of 96 the link tests
    // use.
    const V4 sentinel{-7.25f, -7.25f, -7.25f, -7.25f};
    for (std::uint32_t r = 0; r < 96; ++r)
        dev->SetVertexShaderConstant(r, sentinel.data(), 1);
}
bool IsSentinel(const V4& v) {
    return v == V4{-7.25f, -7.25f, -7.25f, -7.25f};
}

// A frame turned by angle radians about z, with its axes in the rows. Row 0 becomes (cos, sin, 0),
// which the tests take as the viewing direction of a camera and the shining direction of a light.
COrientation Frame(float angle, const TVector& position) {
    COrientation o;
    const float c = std::cos(angle), s = std::sin(angle);
    o.row[0].Set(c, s, 0);
    o.row[1].Set(-s, c, 0);
    o.row[2].Set(0, 0, 1);
    o.position = position;
    return o;
}

// A device with a camera looking down +x from (-10, 1, 2) at aspect 1.6.
struct DynamicRig {
    // Declared before rig, so the capture is running while the device is made and is still there
    // when the rasterizer is destroyed.
    platform::DebugCapture quiet;
    Rig rig;
    CViewParameters camera;

    explicit DynamicRig(CapsProfile profile = CapsProfile::Full) : rig(testrig::Profile(profile)) {
        EXPECT_TRUE(rig.Init(testrig::Windowed()));
        // Row 0 is turned 0.3 radian from +x towards +y and the position has three different
        // components, so swapped axes or a missing translation change the numbers the tests
        // compare.
        camera.orientation = Frame(0.3f, TVector(-10, 1, 2));
        rig.r->SetCamera(&camera, nullptr);
        camera.SetAspectRatio(1.6f);
    }
    Device* Dev() const { return rig.Dev(); }
};

// A mesh whose bone palettes stay as exported.
struct ExportedPaletteMesh : testmesh::Mesh {
    // Doing nothing here keeps the palettes and sectionPalette a test writes by hand. With the
    // base class's version in play, tests that count on a particular palette layout could not fix
    // it in advance.
    void BuildSectionBonePalettes(std::uint32_t) override {}
};

// A mesh of three sections (one quad each) with a texture per section.
struct SectionedMesh {
    // The mesh holds raw pointers to the two textures below, while the unique_ptr members own
    // them, so the fixture has to outlive each instance and draw that uses the mesh.
    ExportedPaletteMesh mesh;
    std::unique_ptr<CTexture> lit = SolidTexture(4, 0xFF808080u);
    std::unique_ptr<CTexture> unlit = SolidTexture(4, 0xFF808080u);

    SectionedMesh() {
        // This flag makes section 1 the unlit one between two lit sections. Drawing 0, 1 and 2 in
        // turn therefore crosses from lit to unlit and back.
        unlit->flags |= texflag::kUnlit;
        mesh.textures = {lit.get(), unlit.get()};
        mesh.AddQuad(0, TVector(0, 0, 0), TVector(1, 0, 0), TVector(1, 1, 0), TVector(0, 1, 0));
        mesh.AddQuad(1, TVector(0, 0, 1), TVector(1, 0, 1), TVector(1, 1, 1), TVector(0, 1, 1));
        mesh.AddQuad(0, TVector(0, 0, 2), TVector(1, 0, 2), TVector(1, 1, 2), TVector(0, 1, 2));
        // The list gives the first face of each section. A quad is two triangles, so three quads
        // start at faces 0, 2 and 4.
        mesh.FinishSections({0, 2, 4});
        // Four different values, so that a swapped component shows when c_decompress_object_scale
        // is read back.
        const float scale[4] = {0.1f, 2.0f, 0.3f, 4.0f};
        std::memcpy(mesh.decompressScale, scale, sizeof scale);
    }
};

// Applies the shader without buffers and without a texture: constants and states reach the device
// but nothing is drawn. Since no texture is passed, what depends on the section's texture, such as
// being unlit, has to come from the mesh and the section number.
void Draw(CD3DRasterizer* r, CShaderInterface* s, CRenderInstance* instance, std::int32_t section) {
    r->ApplyShader(s, nullptr, nullptr, instance, nullptr, section);
}

} // namespace

TEST(DynamicShaderConfig, KeysAndTypeIds) {
    // The key is influences + 4 * (lights + 8 * (lights + 8 * flags)), where these cases show cube
    // reflection as 1, height fog as 4, wave warp as 16 and refraction as 32. First case: flags 1
    // + 4 + 16 = 21, then 2 + 8 * 21 = 170, 2 + 8 * 170 = 1362, and 4 * 1362 = 5448.
    struct Case {
        DynamicShaderConfig config;
        std::uint32_t key;
    } cases[] = {
        {Config(0, 2, true, false, true, false), 5448},   // wave warp on a device with cube maps
        {Config(4, 2, false, false, false, false), 1100}, // skinned, no cube maps
        {Config(4, 1, false, false, false, true), 4 + 4 * (1 + 8 * (1 + 8 * 36))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.config.GetKey(), c.key);
        CDynamicShader s(c.config);
        // Type ids of dynamic shaders start at 8, above the eight entries that stand in the
        // rasterizer's list before the first dynamic one is bound.
        EXPECT_EQ(s.GetShaderType(), 8 + c.key);
        // Until a link succeeds there is no vertex format and no program: the buffer type is -1
        // and the shader handle 0.
        EXPECT_EQ(s.GetBufferType(), -1);
        EXPECT_EQ(s.GetVertexShader(), 0u);
    }
    // The flags beyond refraction do not enter the key.
    DynamicShaderConfig extra = Config(4, 2, false, false, false, false);
    extra.unused[0] = extra.unused[2] = 1;
    EXPECT_EQ(extra.GetKey(), 1100u);
}

TEST(DynamicShaderLinker, NameTableOrderAndIds) {
    // The positions are fixed points of the table: constants fill 0 to 59, fragments 60 to 156,
    // and index 157 is past the end and gives an empty name. Inserting or moving an entry shifts
    // the slots that are looked up by position.
    EXPECT_EQ(std::string(LinkerNameAt(0).name), "c_constants");
    EXPECT_EQ(std::string(LinkerNameAt(56).name), "c_screen_const");
    EXPECT_EQ(std::string(LinkerNameAt(59).name), "c_heightfogconst");
    EXPECT_EQ(std::string(LinkerNameAt(60).name), "f_loadbone0_index");
    EXPECT_EQ(std::string(LinkerNameAt(87).name), "f_decompress_vertex");
    EXPECT_EQ(std::string(LinkerNameAt(156).name),
              "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_rdotl");
    EXPECT_EQ(std::string(LinkerNameAt(157).name), "");
    // An id of 0 stands for no id. This line needs all dynamic shaders of earlier tests to be
    // gone, because one survivor would keep the linker running.
    EXPECT_EQ(GetLinkerId(0), 0u) << "no linker runs yet";

    // Constructing the shader is enough to start the linker; no link is needed before ids exist.
    CDynamicShader s(Config(0, 2, false, false, true, false));
    ASSERT_TRUE(IsShaderLinkerRunning());
    // Sets drop duplicates, so the sizes 60 and 97 checked at the end prove that no two constants
    // and no two fragments share an id.
    std::set<std::uint32_t> constants, fragments;
    for (std::uint32_t i = 0; i < kLinkerNameCount; ++i) {
        EXPECT_EQ(LinkerNameAt(i).kind, i < kLinkerConstantCount ? 1u : 0u) << i;
        const std::uint32_t id = GetLinkerId(i);
        EXPECT_NE(id, 0u) << LinkerNameAt(i).name;
        (i < kLinkerConstantCount ? constants : fragments).insert(id);
    }
    EXPECT_EQ(constants.size(), 60u);
    EXPECT_EQ(fragments.size(), 97u);
}

TEST(DynamicShaderLinker, LivesFromTheFirstShaderToTheLastAndStartsAgain) {
    EXPECT_FALSE(IsShaderLinkerRunning());
    auto a = std::make_unique<CDynamicShader>(Config(4, 2, false, false, false, false));
    ASSERT_TRUE(IsShaderLinkerRunning());
    // This pointer serves just for the comparison after the second shader is made. Once both
    // shaders are gone the linker has ended, and the pointer must not be used.
    platform::shaderlink::Linker* first = GetShaderLinker();
    auto b = std::make_unique<CDynamicShader>(Config(0, 2, false, false, true, false));
    EXPECT_EQ(GetShaderLinker(), first);
    EXPECT_EQ(LivingDynamicShaderCount(), 2u);
    // The first shader goes before the second, which shows that the linker's life follows the
    // count of living shaders and not the shader that started it.
    a.reset();
    EXPECT_TRUE(IsShaderLinkerRunning());
    b.reset();
    EXPECT_FALSE(IsShaderLinkerRunning());
    // Ids end with the linker: a name that had one gives 0 again. Ids should therefore be asked
    // for when needed and not kept across the death of the last shader.
    EXPECT_EQ(GetLinkerId(TableIndex("f_wavewarp")), 0u);
    CDynamicShader c(Config(0, 2, false, false, true, false));
    EXPECT_TRUE(IsShaderLinkerRunning());
    EXPECT_NE(GetLinkerId(TableIndex("f_wavewarp")), 0u);
}

TEST(DynamicShaderLinker, AFailedStartLeavesNoLinkerAndNoLink) {
    // The bad name comes second, so the start fails after a set that other starts can use. The
    // expectation is that no half-filled linker stays behind.
    const std::vector<std::string> sets = {"basis", "no_such_set"};
    SetShaderLinkerSets(&sets);
    platform::DebugCapture cap;
    {
        // The constructor reports the failure just through the debug output and the missing
        // linker. The object itself exists, and Link answers false with the handle still 0.
        CDynamicShader s(Config(4, 2, false, false, false, false));
        EXPECT_FALSE(IsShaderLinkerRunning());
        EXPECT_TRUE(cap.Contains("no_such_set"));
        EXPECT_FALSE(s.Link());
        EXPECT_FALSE(s.IsLinked());
        EXPECT_EQ(s.GetVertexShader(), 0u);
    }
    // Null goes back to the default sets. The failed shader has already left its scope, so the
    // next one is again the first living shader and starts the linker afresh.
    SetShaderLinkerSets(nullptr);
    CDynamicShader s(Config(4, 2, false, false, false, false));
    EXPECT_TRUE(IsShaderLinkerRunning());
}

TEST(GlDynamicShader, ReservationAndPaletteSizeOnBothProfiles) {
    // A bone takes three registers, so the palette is the reserved count divided by 3, rounded
    // down. Last register 67 means 68 reserved and 68 / 3 = 22 bones; 71 gives 72 / 3 = 24; 61
    // gives 62 / 3 = 20. Without influences registers are still reserved, but the palette is 0.
    struct Case {
        DynamicShaderConfig config;
        std::uint32_t lastReserved, palette;
    } cases[] = {
        {Config(4, 2, false, false, false, false), 67, 22},
        {Config(4, 1, false, false, false, true), 71, 24},
        {Config(4, 2, false, false, true, false), 61, 20},
        {Config(0, 2, true, true, true, false), 61, 0},
    };
    for (CapsProfile profile : {CapsProfile::Full, CapsProfile::Basic}) {
        DynamicRig d(profile);
        const bool full = profile == CapsProfile::Full;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(full ? "full " : "basic ") + std::to_string(c.config.GetKey()));
            platform::DebugCapture cap;
            CDynamicShader s(c.config);
            ASSERT_TRUE(s.Init());
            EXPECT_NE(s.GetVertexShader(), 0u);
            // ReservedRegisters is a count starting at register 0, so the last reserved register
            // is one less.
            EXPECT_EQ(s.ReservedRegisters() - 1, c.lastReserved);
            EXPECT_EQ(s.paletteSize, c.palette);
            // The profile decides where the program runs. The full one links for hardware with
            // buffer type 8, the basic one for software with 9, while reservation and palette size
            // stay the same on both.
            EXPECT_EQ(s.hardware, full ? 1 : 0);
            EXPECT_EQ(s.GetBufferType(), full ? 8 : 9);
            EXPECT_EQ(s.usable, 0);
            EXPECT_EQ(cap.Contains("CDynamicShader: Linking of Shader in Hardware!\n"), full);
            EXPECT_EQ(cap.Contains("CDynamicShader: Linking Shader in Software!\n"), !full);
            // Nothing the linker placed lies among the bone registers.
            std::vector<std::int32_t> slots(std::begin(s.constantSlots), std::end(s.constantSlots));
            // Only the lights of this configuration are collected; the slot arrays of further
            // lights are not looked at.
            for (std::uint32_t j = 0; j < c.config.pointLights; ++j)
                slots.insert(slots.end(), std::begin(s.pointLightSlots[j]), std::end(s.pointLightSlots[j]));
            for (std::uint32_t j = 0; j < c.config.directionalLights; ++j)
                slots.insert(slots.end(), std::begin(s.dirLightSlots[j]), std::end(s.dirLightSlots[j]));
            int used = 0;
            for (std::int32_t reg : slots) {
                if (reg < 0)
                    continue;
                ++used;
                // Bone matrices are written to registers from 0 upwards at draw time. A constant
                // placed at or below the last reserved register could be overwritten by a bone, so
                // each placed slot must lie above it and below 96.
                EXPECT_GT(reg, std::int32_t(c.lastReserved));
                EXPECT_LT(reg, 96);
            }
            // Guards against an empty check: if all the slots were -1, the loop above would pass
            // without having compared anything.
            EXPECT_GT(used, 10);
            EXPECT_GE(s.constantSlots[TableIndex("c_ambient_light")], 0);
            EXPECT_GE(s.dirLightSlots[0][0], 0);
            EXPECT_GE(s.pointLightSlots[0][1], 0);
            // A constant that none of these programs refers to keeps the slot -1, which tells the
            // shader to leave it out when loading.
            EXPECT_EQ(s.constantSlots[TableIndex("c_worldview_0")], -1);
        }
    }
}

TEST(GlDynamicShader, EveryBindableConfigurationLinksInHardwareWithinTheLimits) {
    DynamicRig d;
    for (std::uint32_t influences : {0u, 4u})
        for (std::uint32_t lights : {1u, 2u})
            for (int extras = 0; extras < 16; ++extras) {
                // Each bit of extras switches one option, so 2 influence counts, 2 light counts
                // and 16 combinations make 64 links. The value 8, for example, is refraction
                // alone.
                const DynamicShaderConfig c =
                    Config(influences, lights, extras & 1, extras & 2, extras & 4, extras & 8);
                SCOPED_TRACE(c.GetKey());
                CDynamicShader s(c);
                ASSERT_TRUE(s.Link());
                EXPECT_EQ(s.hardware, 1);
                platform::shaderlink::LinkedProgram program;
                // The shader does not hand out its program's sizes, so the same fragment list is
                // linked a second time straight through the linker to read them.
                ASSERT_TRUE(GetShaderLinker()->Link(s.FragmentIds().data(), program));
                EXPECT_LE(program.instructionSlots, platform::shaderlink::kMaxInstructionSlots);
                EXPECT_LE(program.temporaries, platform::shaderlink::kMaxTemporaries);
                // Reserved bone registers and the program's own constants share one file of 96.
                // With 68 reserved, for instance, at most 28 are left for the rest.
                EXPECT_LE(s.ReservedRegisters() + program.constants, 96u);
            }
}

TEST(GlDynamicShader, PassAndObjectConstantsMatchTheCpu) {
    DynamicRig d;
    SectionedMesh m;
    m.mesh.waveWarp = std::make_unique<WaveWarpRecord>();
    // The 0.4 of the record arrives as 0.04 in the second component of c_refraction_const, as
    // expected below. Without a record that component is 0.
    m.mesh.waveWarp->g = 0.4f;
    testmesh::Instance inst(&m.mesh);
    inst.world = Frame(0.7f, TVector(3, -2, 1));
    CDynamicShader s(Config(0, 1, true, false, false, true));
    ASSERT_TRUE(s.Link());
    Draw(d.rig.r.get(), &s, &inst, 0);
    Device* dev = d.Dev();

    ExpectNear(Constant(dev, s, "c_constants"), {0, 1, 2, 256}, "c_constants");
    // These factors take clip coordinates to texture coordinates: 0.5 across and -0.5 / 1.6 =
    // -0.3125 down, the minus sign because v grows downwards.
    ExpectNear(Constant(dev, s, "c_screen_const"), {0.5f, -0.5f / 1.6f, 1, 1}, "c_screen_const");
    ExpectNear(Constant(dev, s, "c_refraction_const"), {0.75f, 0.04f, 0.7f, 0}, "c_refraction_const");
    ExpectNear(Constant(dev, s, "c_decompress_object_scale"), {0.1f, 2.0f, 0.3f, 4.0f}, "decompress");
    std::uint32_t v = 0;
    // The device's own lighting has to be off while the vertex program computes the light. The
    // unlinked shader test leans on this same state to show that a pass did not begin.
    dev->GetRenderState(RenderState::Lighting, v);
    EXPECT_EQ(v, 0u);
    dev->GetTextureStageState(2, TextureStageState::TexCoordIndex, v);
    EXPECT_EQ(v, 2u);

    // Four dot products with (P, 1) give P through the world frame and the camera.
    TMatrix4 wm, vp, wvp;
    inst.world.GetMatrix4(wm);
    // Matrices act on row vectors, so the product runs world, then view, then projection. The
    // shader's registers must give the same clip coordinates for p, one component per register.
    d.rig.r->view.Multiply(d.rig.r->projection, vp);
    wm.Multiply(vp, wvp);
    const TVector p(0.5f, -1.5f, 2.0f);
    TVector worldP;
    inst.world.TransformPoint(p, worldP);
    float clip[4], clipW[4];
    TransformPoint4(clip, wvp, p);
    TransformPoint4(clipW, vp, worldP);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        // Which of the world and view-projection rows are placed depends on the fragments the
        // configuration uses. Register would fail on a slot of -1, so these rows are compared only
        // when present, while the cube and world-view-projection rows are required.
        if (s.constantSlots[TableIndex(("c_world_" + n).c_str())] >= 0) {
            EXPECT_NEAR(Dot4(Constant(dev, s, ("c_world_" + n).c_str()), p), (&worldP.x)[i], 1e-4f) << i;
        }
        EXPECT_NEAR(Dot4(Constant(dev, s, ("c_cubematrix_" + n).c_str()), p), (&worldP.x)[i], 1e-4f) << i;
    }
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_NEAR(Dot4(Constant(dev, s, ("c_worldviewprojection_" + n).c_str()), p), clip[i], 1e-3f) << i;
        if (s.constantSlots[TableIndex(("c_viewprojection_" + n).c_str())] >= 0) {
            EXPECT_NEAR(Dot4(Constant(dev, s, ("c_viewprojection_" + n).c_str()), worldP), clipW[i], 1e-3f) << i;
        }
    }
    // The eye in the instance's frame.
    TVector eye, forward;
    // The program works in the instance's frame, so the eye is brought there by the inverse
    // transform. The position takes translation and rotation, the direction the rotation alone.
    inst.world.InverseTransformPoint(d.camera.orientation.position, eye);
    inst.world.InverseRotateVector(d.camera.orientation.row[0], forward);
    ExpectNear(Constant(dev, s, "c_objectspace_eyeposition"), {eye.x, eye.y, eye.z, 0}, "eye position");
    if (s.constantSlots[TableIndex("c_objectspace_eyevector")] >= 0)
        ExpectNear(Constant(dev, s, "c_objectspace_eyevector"), {forward.x, forward.y, forward.z, 0}, "eye vector");

    // A refracting mesh without a wave-warp record bends nothing.
    m.mesh.waveWarp.reset();
    // A different instance makes the next draw a new object, so the constants that belong to an
    // object are loaded again after the record is gone.
    testmesh::Instance other(&m.mesh);
    Draw(d.rig.r.get(), &s, &other, 0);
    ExpectNear(Constant(dev, s, "c_refraction_const"), {0.75f, 0, 0.7f, 0}, "no record");
}

TEST(GlDynamicShader, HeightFogPlaneAndConstants) {
    DynamicRig d;
    SectionedMesh m;
    testmesh::Instance inst(&m.mesh);
    inst.world = Frame(0.4f, TVector(2, 3, 5));
    CDynamicShader s(Config(0, 2, false, false, true, false));
    ASSERT_TRUE(s.Link());
    FogSettings fog;
    // The rasterizer keeps this pointer and does not copy the settings: the changes to fog below
    // take effect without another call. It is set back to null at the end because fog is destroyed
    // before the rig.
    d.rig.r->SetFogSettings(&fog);
    Device* dev = d.Dev();

    // Disabled: no fog at all.
    Draw(d.rig.r.get(), &s, &inst, 0);
    ExpectNear(Constant(dev, s, "c_heightfogplane"), {0, 0, 0, 0}, "disabled plane");
    ExpectNear(Constant(dev, s, "c_heightfogconst"), {0, 0, 0, 0}, "disabled const");

    fog.enabled = true;
    fog.invZeroVisibility = 0.02f;
    fog.cameraOffset = 3.5f;
    fog.params.constantFog = true;
    // Applying no shader ends the current pass. The next draw then starts over and picks up the
    // changed settings, which drawing the same instance again might not do.
    d.rig.r->ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    Draw(d.rig.r.get(), &s, &inst, 0);
    // With zero in x, y and z the plane gives its fourth component, 1, at each point, so constant
    // fog does not depend on elevation.
    ExpectNear(Constant(dev, s, "c_heightfogplane"), {0, 0, 0, 1}, "constant plane");
    ExpectNear(Constant(dev, s, "c_heightfogconst"), {0.02f, 3.5f, 0, 0}, "constant const");

    // A band from elevation 4 (factor 1) up to 9 (factor 0), in the instance's frame.
    fog.params.constantFog = false;
    fog.params.fogStartElevation = 4;
    fog.params.fogEndElevation = 9;
    d.rig.r->ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
    Draw(d.rig.r.get(), &s, &inst, 0);
    const V4 plane = Constant(dev, s, "c_heightfogplane");
    // The factor falls linearly as (9 - z) / (9 - 4): 1 at elevation 4, 0 at 9 and 2.5 / 5 = 0.5
    // at 6.5. The point's x and y are arbitrary, since the band depends on world z alone.
    for (const auto& [elevation, want] : {std::pair{4.0f, 1.0f}, {9.0f, 0.0f}, {6.5f, 0.5f}}) {
        TVector local;
        // The plane is stored in the instance's frame, so the world point has to go through the
        // inverse transform before the dot product.
        inst.world.InverseTransformPoint(TVector(7, -3, elevation), local);
        EXPECT_NEAR(Dot4(plane, local), want, 1e-4f) << elevation;
    }
    ExpectNear(Constant(dev, s, "c_heightfogconst"), {0.02f, 3.5f, 0, 0}, "band const");
    d.rig.r->SetFogSettings(nullptr);
}

TEST(GlDynamicShader, LightConstantsLitUnlitAndRestored) {
    DynamicRig d;
    SectionedMesh m;
    testmesh::Instance inst(&m.mesh);
    inst.world = Frame(1.1f, TVector(1, 2, 0));
    // The instance colour multiplies light colours per channel and its fourth value, 0.9, is the
    // alpha of lit sections. The separate alpha of 0.6 below appears only when a section is drawn
    // unlit, so the two paths can be told apart.
    inst.colour[0] = 0.5f;
    inst.colour[1] = 0.8f;
    inst.colour[2] = 1.0f;
    inst.colour[3] = 0.9f;
    inst.alpha = 0.6f;
    inst.receivesLights = 1;
    testmesh::Light ambient, sun, moon, extraSun, lamp, spot;
    ambient.kind = CRenderLight::kAmbient;
    ambient.colour[0] = 0.2f, ambient.colour[1] = 0.1f, ambient.colour[2] = 0.05f;
    sun.kind = moon.kind = extraSun.kind = CRenderLight::kDirectional;
    sun.world = Frame(0.2f, TVector());
    sun.colour[1] = 0.5f;
    sun.intensity = 0.8f;
    moon.world = Frame(-1.0f, TVector());
    extraSun.world = Frame(2.0f, TVector());
    lamp.kind = CRenderLight::kPoint;
    lamp.world.position.Set(4, 5, 6);
    spot.kind = CRenderLight::kSpot;
    spot.world.position.Set(-1, 0, 3);
    spot.colour[2] = 0.25f;
    // The shader has two slots of each kind and fills them in list order. Sun and moon take the
    // directional slots and extraSun finds none left; lamp and spot take the point slots, a spot
    // being loaded like a point light.
    inst.lights = {&ambient, &sun, &lamp, &moon, &extraSun, &spot};
    const float scale = 0.75f;
    // This is a global that other tests read too, which is why the last line of the test puts it
    // back to 1.
    lightingParameters.lightScale = scale;
    CDynamicShader s(Config(0, 2, false, false, true, false));
    ASSERT_TRUE(s.Link());
    Device* dev = d.Dev();

    auto diffuse = [&](const testmesh::Light& l) {
        // Light intensity, global scale, light colour and instance colour multiply. For the sun's
        // green: 0.8 * 0.75 = 0.6, times 0.5 * 0.8 gives 0.24. The fourth component is the
        // instance's and is not scaled.
        const float k = l.intensity * scale;
        return V4{k * l.colour[0] * inst.colour[0], k * l.colour[1] * inst.colour[1], k * l.colour[2] * inst.colour[2],
                  inst.colour[3]};
    };
    auto direction = [&](const testmesh::Light& l) {
        TVector v;
        inst.world.InverseRotateVector(l.world.row[0], v);
        // The light shines along its row 0. The constant is the opposite direction, expressed in
        // the instance's frame, with 0 in the fourth component.
        return V4{-v.x, -v.y, -v.z, 0};
    };
    auto position = [&](const testmesh::Light& l) {
        TVector v;
        inst.world.InverseTransformPoint(l.world.position, v);
        return V4{v.x, v.y, v.z, 0};
    };
    auto expectLit = [&](const std::string& when) {
        SCOPED_TRACE(when);
        // The ambient sum before the instance colour: 0.2 * 0.75 = 0.15 in red, which times 0.5
        // gives 0.075 in the register.
        const V4 sum{0.2f * scale, 0.1f * scale, 0.05f * scale, 1};
        ExpectNear(Register(dev, s.constantSlots[TableIndex("c_ambient_light")]),
                   {sum[0] * 0.5f, sum[1] * 0.8f, sum[2], 0.9f}, "ambient");
        ExpectNear(Register(dev, s.dirLightSlots[0][0]), direction(sun), "sun direction");
        ExpectNear(Register(dev, s.dirLightSlots[0][1]), diffuse(sun), "sun colour");
        ExpectNear(Register(dev, s.dirLightSlots[1][0]), direction(moon), "moon direction");
        ExpectNear(Register(dev, s.pointLightSlots[0][0]), position(lamp), "lamp position");
        ExpectNear(Register(dev, s.pointLightSlots[0][1]), diffuse(lamp), "lamp colour");
        ExpectNear(Register(dev, s.pointLightSlots[1][0]), position(spot), "spot position");
        ExpectNear(Register(dev, s.pointLightSlots[1][1]), diffuse(spot), "spot colour");
    };

    Draw(d.rig.r.get(), &s, &inst, 0);
    expectLit("first lit section");
    EXPECT_EQ(s.lightsLoaded, 1);

    Draw(d.rig.r.get(), &s, &inst, 1); // its texture is drawn unlit
    EXPECT_EQ(s.lightsLoaded, 0);
    ExpectNear(Register(dev, s.constantSlots[TableIndex("c_ambient_light")]), {scale, scale, scale, 0.6f},
               "unlit ambient");
    // All light slots are expected to be zeroed, not left alone: the program still runs its
    // lighting code for an unlit section, and stale values would light it.
    for (int j = 0; j < 2; ++j) {
        ExpectNear(Register(dev, s.dirLightSlots[j][0]), {0, 0, 0, 0}, "unlit direction");
        ExpectNear(Register(dev, s.dirLightSlots[j][1]), {0, 0, 0, 0}, "unlit directional colour");
        ExpectNear(Register(dev, s.pointLightSlots[j][0]), {0, 0, 0, 0}, "unlit position");
        ExpectNear(Register(dev, s.pointLightSlots[j][1]), {0, 0, 0, 0}, "unlit point colour");
    }
    // Lights were cleared for section 1, so they must be loaded again within the same object.
    // Loading them just when the instance changes would leave section 2 dark.
    Draw(d.rig.r.get(), &s, &inst, 2);
    expectLit("lit again");

    // An instance that takes no lights: the light-scale ambient and no light colours.
    testmesh::Instance plain(&m.mesh);
    // The instance does have lights in its list, so the zeros below come from its not receiving
    // them and not from an empty list.
    plain.lights = inst.lights;
    Draw(d.rig.r.get(), &s, &plain, 0);
    ExpectNear(Register(dev, s.constantSlots[TableIndex("c_ambient_light")]), {scale, scale, scale, 1}, "no lights");
    ExpectNear(Register(dev, s.dirLightSlots[0][1]), {0, 0, 0, 0}, "no lights colour");
    ExpectNear(Register(dev, s.pointLightSlots[1][0]), {0, 0, 0, 0}, "no lights position");
    lightingParameters.lightScale = 1.0f;
}

namespace {

// A skinned mesh of three sections over a palette of two bones: sections 0 and 1 use palette 0
// (bones 0 and 1), section 2 palette 1 (bone 2, which the skeleton lacks, and an empty entry).
struct SkinnedFixture {
    SectionedMesh m;
    testmesh::Instance inst{&m.mesh};
    testmesh::Bone bones[2];

    SkinnedFixture() {
        auto skin = std::make_unique<SkinData>();
        // Palettes are stored one after another with paletteSize entries each, so palette k starts
        // at entry 2 * k. Section 2 has palette 1 and therefore reads entries 2 and 3, which are
        // bone 2 and -1.
        skin->paletteSize = 2;
        skin->palettes = {0, 1, 2, -1};
        skin->sectionPalette = {0, 0, 1};
        m.mesh.skin = std::move(skin);
        bones[0].transform = Frame(0.5f, TVector(1, 2, 3));
        bones[1].transform = Frame(-0.25f, TVector(-4, 0, 1));
        // This bit marks the bone as up to date. Bone 0 lacks it and is expected to be refreshed
        // once before its matrix is loaded.
        bones[1].flags = 0x20;
        // The instance points into this object's own array, as it does to its mesh, so a copied
        // fixture would still refer to the original.
        inst.bones = {&bones[0], &bones[1]};
    }
};

// The three registers of bone j map p as the bone's frame does.
void ExpectBone(Device* dev, std::uint32_t j, const COrientation& frame, const std::string& what) {
    // No component of the point is zero, so an error in any of the twelve matrix values moves the
    // result.
    const TVector p(0.3f, -1.2f, 2.5f);
    TVector want;
    frame.TransformPoint(p, want);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Dot4(Register(dev, std::int32_t(3 * j + i)), p), (&want.x)[i], 1e-4f) << what << " row " << i;
}

} // namespace

TEST(GlDynamicShader, BonePalettesLoadOncePerPaletteWithTheIdentityForMissingBones) {
    DynamicRig d;
    SkinnedFixture f;
    CDynamicShader s(Config(4, 2, false, false, false, false));
    ASSERT_TRUE(s.Link());
    Device* dev = d.Dev();
    const COrientation identity = testmesh::Instance::IdentityOrientation();

    // Refilling the registers before a draw tells a fresh load from values left by an earlier one.
    FillSentinel(dev);
    Draw(d.rig.r.get(), &s, &f.inst, 0);
    ExpectBone(dev, 0, f.bones[0].transform, "bone 0");
    ExpectBone(dev, 1, f.bones[1].transform, "bone 1");
    EXPECT_EQ(f.bones[0].updates, 1) << "a stale bone is refreshed";
    EXPECT_EQ(f.bones[1].updates, 0) << "a fresh bone is not";
    // Two bones take registers 0 to 5, so register 6 being untouched shows that no more than the
    // palette's two entries were loaded.
    EXPECT_TRUE(IsSentinel(Register(dev, 6)));

    // The same palette again loads nothing.
    FillSentinel(dev);
    Draw(d.rig.r.get(), &s, &f.inst, 1);
    EXPECT_TRUE(IsSentinel(Register(dev, 0)));

    // Another palette: a bone outside the skeleton and an empty entry both give the identity.
    Draw(d.rig.r.get(), &s, &f.inst, 2);
    ExpectBone(dev, 0, identity, "missing bone");
    ExpectBone(dev, 1, identity, "empty entry");

    // A new object loads its bones again at its first section.
    FillSentinel(dev);
    testmesh::Instance second(&f.m.mesh);
    // Both instances use the same bones and the same palette number. Just the change of object can
    // cause the load, so remembering the palette number alone would not do.
    second.bones = f.inst.bones;
    Draw(d.rig.r.get(), &s, &second, 0);
    ExpectBone(dev, 0, f.bones[0].transform, "second instance");
}

TEST(GlDynamicShader, AMeshWithoutSkinOfItsOwnGetsTheIdentity) {
    DynamicRig d;
    SectionedMesh m;
    testmesh::Instance inst(&m.mesh);
    CDynamicShader s(Config(4, 2, false, false, false, false));
    ASSERT_TRUE(s.Link());
    FillSentinel(d.Dev());
    Draw(d.rig.r.get(), &s, &inst, 0);
    ExpectBone(d.Dev(), 0, testmesh::Instance::IdentityOrientation(), "identity");
    // One identity matrix in registers 0 to 2 is loaded for a mesh without skin, and the rest of
    // the palette is left as it was.
    EXPECT_TRUE(IsSentinel(Register(d.Dev(), 3)));
}

TEST(GlDynamicShader, ASkinPaletteLargerThanTheShadersLoadsOnlyWhatTheShaderHolds) {
    DynamicRig d;
    SkinnedFixture f;
    CDynamicShader s(Config(4, 2, false, false, false, false)); // palette 22, registers 0..67
    ASSERT_TRUE(s.Link());
    ASSERT_EQ(s.paletteSize, 22u);
    SkinData& skin = *f.m.mesh.skin;
    skin.paletteSize = 30;
    // Two palettes of 30 entries, all naming bone 0, so sectionPalette still points inside the
    // array.
    skin.palettes.assign(60, 0);
    Device* dev = d.Dev();
    FillSentinel(dev);
    Draw(d.rig.r.get(), &s, &f.inst, 0);
    // Bone 21 fills registers 63 to 65, the last full triple below 68. Loading all 30 bones would
    // run to register 89 and overwrite the constants the linker placed from 68 upwards.
    ExpectBone(dev, 21, f.bones[0].transform, "last bone the shader holds");
    for (std::int32_t reg = 66; reg < 68; ++reg)
        EXPECT_TRUE(IsSentinel(Register(dev, reg))) << reg;
    // The light constants above the bones are what the object set.
    EXPECT_FALSE(IsSentinel(Register(dev, s.constantSlots[TableIndex("c_ambient_light")])));
    ExpectNear(Register(dev, s.constantSlots[TableIndex("c_constants")]), {0, 1, 2, 256}, "c_constants");
}

namespace {

// Hands the shader two wind waves that a test fills in beforehand. The object is registered by
// pointer, so the tests unregister it before it goes out of scope.
struct WindServices : CRenderLevelServices {
    WindWave waves[2];
    bool GetWindWave(std::uint32_t index, WindWave& out) override {
        out = waves[index];
        return index < 2;
    }
};

} // namespace

TEST(GlDynamicShader, WavePhasesAdvanceOncePerWorldTime) {
    DynamicRig d;
    SectionedMesh m;
    auto record = std::make_unique<WaveWarpRecord>();
    record->a[0] = 0.5f, record->a[1] = 2.0f, record->a[2] = 1.5f, record->a[3] = 0.8f;
    record->timeStamp = -1.25; // no world: the time is 0
    record->phase[0] = 0.1f, record->phase[1] = 0.9f;
    record->offset[0].Set(0.2f, 0.0f, 0.1f);
    record->offset[1].Set(0.0f, 0.3f, 0.0f);
    m.mesh.waveWarp = std::move(record);
    WindServices wind;
    wind.waves[0].orientation = Frame(0.6f, TVector());
    wind.waves[0].w1 = 0.7f, wind.waves[0].w2 = 0.4f, wind.waves[0].w3 = 1.2f;
    wind.waves[1].orientation = Frame(-0.9f, TVector());
    wind.waves[1].w1 = 0.3f, wind.waves[1].w2 = 1.1f, wind.waves[1].w3 = 0.5f;
    SetRenderLevelServices(&wind);
    CDynamicShader s(Config(0, 2, false, false, true, false));
    ASSERT_TRUE(s.Link());
    testmesh::Instance a(&m.mesh), b(&m.mesh);
    a.world = Frame(0.3f, TVector(5, 5, 0));
    a.waveScale = 0.5f;
    b.world = Frame(-0.2f, TVector(-3, 1, 0));

    Draw(d.rig.r.get(), &s, &a, 0);
    // A reference into the mesh, so it shows each later change to the record. Both instances share
    // the mesh and with it the phases and the time stamp.
    const WaveWarpRecord& r = *m.mesh.waveWarp;
    float want[2];
    for (int i = 0; i < 2; ++i) {
        // The elapsed time is 0 - (-1.25) = 1.25. Phase 0 becomes 0.1 + 0.4 * 0.5 * 1.5 * 1.25 =
        // 0.475; phase 1 becomes 0.9 + 1.1 * 0.5 * 1.5 * 1.25 = 1.93125 and wraps to 0.93125.
        const float p = (i ? 0.9f : 0.1f) + wind.waves[i].w2 * 0.5f * 1.5f * 1.25f;
        want[i] = p - std::trunc(p);
        EXPECT_NEAR(r.phase[i], want[i], 1e-5f) << i;
    }
    EXPECT_EQ(r.timeStamp, 0.0);
    Device* dev = d.Dev();
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        const WindWave& w = wind.waves[i];
        const float amp = w.w2 * 1.5f;
        TVector dir, u1, u2, u;
        a.world.InverseRotateVector(w.orientation.row[0], dir);
        ExpectNear(Constant(dev, s, ("c_wavewarp_ref" + n).c_str()), {dir.x * amp, dir.y * amp, dir.z * amp, want[i]},
                   "ref" + n);
        if (s.constantSlots[TableIndex(("c_wavewarp_dir" + n).c_str())] >= 0)
            ExpectNear(Constant(dev, s, ("c_wavewarp_dir" + n).c_str()), {dir.x, dir.y, dir.z, amp}, "dir" + n);
        // The offset goes from the instance's frame to the world, is turned by the wave there and
        // comes back. Rotations do not commute in general, so the order matters.
        a.world.RotateVector(r.offset[i], u1);
        w.orientation.RotateVector(u1, u2);
        a.world.InverseRotateVector(u2, u);
        const float k = w.w3 * 0.8f * (w.w1 * 2.0f) * 0.5f * 2.5f;
        ExpectNear(Constant(dev, s, ("c_wavewarp_amt" + n).c_str()), {u.x * k, u.y * k, u.z * k, 0}, "amt" + n);
    }
    // The second instance in the same world time leaves the phases alone.
    Draw(d.rig.r.get(), &s, &b, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(r.phase[i], want[i], 1e-5f) << i;
    // The phases are shared, but the direction part of the constant belongs to the instance. The
    // second draw must therefore load the constant again while its fourth component stays the
    // same.
    EXPECT_EQ(Constant(dev, s, "c_wavewarp_ref1")[3], want[0]);

    // With a world its game time counts: 2.5 seconds on, both instances again, one advance.
    {
        CGameWorld world(nullptr, nullptr);
        world.totalSeconds = 2.5;
        Draw(d.rig.r.get(), &s, &a, 0);
        Draw(d.rig.r.get(), &s, &b, 0);
        for (int i = 0; i < 2; ++i) {
            // Time goes from 0 to 2.5. Phase 0 becomes 0.475 + 0.4 * 0.5 * 1.5 * 2.5 = 1.225 and
            // wraps to 0.225. A second advance for b would show up as a different fraction.
            const float p = want[i] + wind.waves[i].w2 * 0.5f * 1.5f * 2.5f;
            EXPECT_NEAR(r.phase[i], p - std::trunc(p), 1e-5f) << i;
        }
        EXPECT_EQ(r.timeStamp, 2.5);
    }
    SetRenderLevelServices(nullptr);
}

namespace {

struct ReflectorServices : CRenderLevelServices {
    // Starts at a value no instance here uses as its reflector index, so the later comparison with
    // 3 proves that the call was made.
    std::uint32_t asked = 0xFFFFFFFF;
    std::int32_t GetMapForReflector(std::uint32_t reflector) override {
        asked = reflector;
        return 5;
    }
};

} // namespace

TEST(GlDynamicShader, SectionTextureTransformAndEnvironmentMap) {
    DynamicRig d;
    SectionedMesh m;
    // The word holds the bits of a float, not an integer, hence the bit_cast.
    m.lit->userWord3 = std::bit_cast<std::uint32_t>(0.5f); // reflects
    testmesh::Instance inst(&m.mesh);
    inst.reflectorIndex = 3;
    inst.textureTransforms = {Frame(0.5f, TVector(0.25f, -0.5f, 0)), Frame(-1.0f, TVector(2, 0, 0))};
    ReflectorServices services;
    SetRenderLevelServices(&services);
    CDynamicShader s(Config(0, 2, false, true, false, false));
    ASSERT_TRUE(s.Link());
    Device* dev = d.Dev();
    // Each section has its own transform, so going from 0 to 1 within one object has to reload the
    // rows.
    for (std::int32_t section : {0, 1}) {
        SCOPED_TRACE(section);
        Draw(d.rig.r.get(), &s, &inst, section);
        const COrientation& t = inst.textureTransforms[std::size_t(section)];
        // The third component is 0 because texture coordinates are flat; the offset still comes in
        // through the fourth component of each row.
        const TVector uv(0.3f, 0.8f, 0);
        TVector want;
        t.TransformPoint(uv, want);
        EXPECT_NEAR(Dot4(Constant(dev, s, "c_uvxform_0"), uv), want.x, 1e-5f);
        EXPECT_NEAR(Dot4(Constant(dev, s, "c_uvxform_1"), uv), want.y, 1e-5f);
    }
    EXPECT_EQ(services.asked, 3u);
    // The loop ended on section 1, whose texture was not given a reflection amount. Section 0 is
    // applied again so that the stage holds the map of the reflecting texture.
    Draw(d.rig.r.get(), &s, &inst, 0);
    EXPECT_EQ(d.rig.r->envCube, 5) << "the reflector's map at the environment stage";
    SetRenderLevelServices(nullptr);
}

TEST(GlDynamicShader, BindingMakesOneShaderPerConfigurationAndWarnsOfLargePalettes) {
    DynamicRig d;
    SkinnedFixture f;
    f.m.mesh.name = "bigskin";
    // 40 bones exceed the 22 this configuration can hold. Binding still returns a shader and
    // merely warns, since loading stops at what the shader holds.
    f.m.mesh.skin->paletteSize = 40;
    f.m.mesh.skin->palettes.assign(80, 0);
    platform::DebugCapture cap;
    CShaderInterface* s = d.rig.r->BindMeshToShader(&f.m.mesh, &f.inst, nullptr);
    ASSERT_NE(s, nullptr);
    const std::uint32_t cube = d.rig.r->SupportsCubeMaps() ? 1 : 0;
    // The configuration is derived from mesh and device, so the expected key depends on whether
    // the device offers cube maps.
    EXPECT_EQ(s->GetShaderType(), 8 + Config(4, 2, cube, false, false, false).GetKey());
    EXPECT_TRUE(cap.Contains("Incompatable Palette Sizes! Mesh uses"));
    EXPECT_TRUE(cap.Contains("Mesh name: bigskin\n"));
    SkinnedFixture other;
    EXPECT_EQ(d.rig.r->BindMeshToShader(&other.m.mesh, &other.inst, nullptr), s);
    // Eight entries plus the one made here. The second skinned mesh leads to the same
    // configuration and finds the existing shader by its type.
    EXPECT_EQ(d.rig.r->shaders.size(), 9u);

    // The list cleared with the device objects takes the linker with it; the next binding starts
    // it again.
    d.rig.r->Release();
    EXPECT_FALSE(IsShaderLinkerRunning());
    ASSERT_TRUE(d.rig.r->CreateDeviceObjects());
    CShaderInterface* again = d.rig.r->BindMeshToShader(&other.m.mesh, &other.inst, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(IsShaderLinkerRunning());
    EXPECT_NE(again->GetVertexShader(), 0u);
}

TEST(GlDynamicShader, AnUnlinkedShaderNeverReachesTheDevice) {
    DynamicRig d;
    SkinnedFixture f;
    const std::vector<std::string> sets = {"no_such_set"};
    SetShaderLinkerSets(&sets);
    // Binding answers null, yet the failed shader stays in the list, which is how the test gets
    // hold of it below.
    EXPECT_EQ(d.rig.r->BindMeshToShader(&f.m.mesh, &f.inst, nullptr), nullptr);
    ASSERT_EQ(d.rig.r->shaders.size(), 9u);
    auto* s = static_cast<CDynamicShader*>(d.rig.r->shaders.back().get());
    EXPECT_FALSE(s->IsLinked());
    SetShaderLinkerSets(nullptr);

    Device* dev = d.Dev();
    FillSentinel(dev);
    // A pass of a linked shader sets lighting to 0. Starting from 1 makes a pass that wrongly goes
    // ahead visible.
    dev->SetRenderState(RenderState::Lighting, 1);
    // The calls follow the order of a real draw: pass, object, section, then lights. Each one must
    // do nothing by itself, because none of them returns whether the shader is linked.
    s->BeginPass();
    s->SetObject(&f.inst);
    s->SetSection(&f.inst, 0);
    s->SetLightConstants(&f.inst, false);
    for (std::int32_t reg = 0; reg < 96; ++reg)
        EXPECT_TRUE(IsSentinel(Register(dev, reg))) << reg;
    std::uint32_t lighting = 0;
    dev->GetRenderState(RenderState::Lighting, lighting);
    EXPECT_EQ(lighting, 1u);
}

namespace {

constexpr std::uint32_t kClear = 0xFF102030u;

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return px[std::size_t(y) * width + x]; }
};

Picture BackBuffer(Device* dev) {
    Picture p;
    Ref<Surface> bb;
    EXPECT_EQ(dev->GetBackBuffer(0, bb.Out()), Result::Ok);
    // Without a surface the picture stays 0 x 0. Coverage then counts no pixels, so the callers'
    // minimum counts fail as well.
    if (!bb)
        return p;
    p.width = bb->Width();
    p.height = bb->Height();
    LockedRect lr;
    EXPECT_EQ(bb->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
    p.px.resize(std::size_t(p.width) * p.height);
    DecodeImage(bb->GetFormat(), lr.bits, std::uint32_t(lr.pitch), p.width, p.height, p.px.data());
    bb->UnlockRect();
    return p;
}

// Where a local point of an instance lands on a 640 x 480 target.
struct Projector {
    TMatrix4 wvp;
    // Copies the rasterizer's view and projection at construction, so it has to be made after the
    // camera is set and does not follow later changes.
    Projector(CD3DRasterizer* r, const COrientation& world) {
        TMatrix4 w, vp;
        world.GetMatrix4(w);
        r->view.Multiply(r->projection, vp);
        w.Multiply(vp, wvp);
    }
    std::array<float, 2> operator()(const TVector& p) const {
        float c[4];
        TransformPoint4(c, wvp, p);
        // After the division by w, x from -1 to 1 becomes 0 to 640, and y is flipped because rows
        // count downwards: 1 becomes 0 and -1 becomes 480.
        return {(c[0] / c[3] + 1) * 0.5f * 640, (1 - c[1] / c[3]) * 0.5f * 480};
    }
};

struct ScreenTriangle {
    std::array<float, 2> v[3];
    // Barycentric coordinates of a pixel centre; the smallest tells how far inside it lies.
    float Inside(float x, float y) const {
        // Twice the signed area. Dividing by it cancels the winding's sign, so inside is positive
        // for both windings. The triangle must have an area.
        const float area = (v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[2][0] - v[0][0]) * (v[1][1] - v[0][1]);
        float least = 1;
        for (int k = 0; k < 3; ++k) {
            const auto& a = v[(k + 1) % 3];
            const auto& b = v[(k + 2) % 3];
            least = std::min(least, ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / area);
        }
        return least;
    }
};

// Pixels well inside a triangle pass `expect`, pixels well outside all of them are the clear
// colour. Gives the pixels checked inside.
template <typename Expect>
int CheckCoverage(const Picture& pic, const std::vector<ScreenTriangle>& tris, Expect expect) {
    // Checking stops at 20 failures, so a wholly wrong picture does not flood the log with a
    // message per pixel.
    int inside = 0, failures = 0;
    for (std::uint32_t y = 0; y < pic.height && failures < 20; ++y)
        for (std::uint32_t x = 0; x < pic.width && failures < 20; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            float best = -1e9f;
            for (const ScreenTriangle& t : tris)
                best = std::max(best, t.Inside(cx, cy));
            const std::uint32_t got = pic.At(x, y);
            if (best > 0.04f) {
                ++inside;
                if (!expect(cx, cy, got)) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << x << "," << y << " inside is " << std::hex << got;
                }
            } else if (best < -0.04f && (got & 0xFFFFFF) != (kClear & 0xFFFFFF)) {
                ++failures;
                ADD_FAILURE() << "pixel " << x << "," << y << " outside is " << std::hex << got;
            }
        }
    // The callers require a minimum, since a picture without any inside pixels would otherwise
    // pass unnoticed.
    return inside;
}

bool NearColour(std::uint32_t got, float r, float g, float b) {
    const float want[3] = {r, g, b};
    // Red, green and blue sit at shifts 16, 8 and 0; alpha is ignored. Each channel may be off by
    // 4 of 255 steps.
    for (int ch = 0; ch < 3; ++ch)
        if (std::fabs(float((got >> (16 - 8 * ch)) & 0xFF) / 255.f - want[ch]) > 4 / 255.f)
            return false;
    return true;
}

// A quad in the plane x = 0 facing a camera ten units down -x, over four new positions.
void FacingQuad(testmesh::Mesh& mesh, std::int32_t texture, float halfWidth, float halfHeight) {
    mesh.AddQuad(texture, TVector(0, -halfWidth, -halfHeight), TVector(0, halfWidth, -halfHeight),
                 TVector(0, halfWidth, halfHeight), TVector(0, -halfWidth, halfHeight));
    mesh.FinishSections({0});
    // The radius bounds the coordinates that can be stored, so 8 leaves room for the half sizes of
    // 4 and 3 used here.
    const float r = 8.0f, e = 1.0f;
    mesh.radius = r;
    mesh.invRadius = 1 / r;
    mesh.uvExtent = e;
    mesh.invUvExtent = 1 / e;
    // Since 255 * 257 = 65535, 2 * r / 257 times q / 255 equals the q * 2 * r / 65535 computed in
    // Decoded, and the second value is the radius taken off afterwards. The other pair does the
    // same for texture coordinates.
    const float scale[4] = {2 * r / 257, r, 2 * e / 257, e};
    std::memcpy(mesh.decompressScale, scale, sizeof scale);
}

// Builds the instance's buffers and draws its sections through the pool's ranges.
void DrawThroughPool(DynamicRig& d, testmesh::Instance& inst, CDynamicShader** shader = nullptr) {
    CD3DRasterizer* r = d.rig.r.get();
    Device* dev = d.Dev();
    // Coverage is what counts here, so triangles must appear whichever way they wind once bones or
    // waves have moved them.
    r->EnableCulling(false);
    dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, kClear, 1, 0);
    // The buffers have to be built before the ranges are asked for, and GetSectionDrawData then
    // gives shader, buffers and offsets per section.
    r->BufferPool()->BuildMeshBufferData({&inst});
    for (std::uint32_t s = 0; s < inst.mesh->sections.SectionCount(); ++s) {
        SectionDrawData data;
        // An ASSERT leaves this helper but not the test that called it, so callers check
        // HasFatalFailure afterwards.
        ASSERT_TRUE(r->BufferPool()->GetSectionDrawData(&inst, s, 0, &data));
        auto* dynamic = dynamic_cast<CDynamicShader*>(data.shader);
        ASSERT_NE(dynamic, nullptr);
        if (shader)
            *shader = dynamic;
        const std::int32_t t = inst.mesh->SectionTextureIndex(s);
        r->ApplyShader(data.shader, data.vertexBuffer, data.indexBuffer, &inst,
                       t >= 0 ? inst.mesh->GetTexture(std::uint32_t(t)) : nullptr, std::int32_t(s));
        ASSERT_EQ(dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, data.firstVertex,
                                            inst.mesh->sections.VertexCount(s), data.firstTriangle * 3,
                                            inst.mesh->sections.FaceCount(s)),
                  Result::Ok);
    }
}

// The position the program decodes from the 16-bit coordinates.
TVector Decoded(const CRenderMesh& mesh, const TVector& p) {
    auto d = [&](float c) {
        // Repeats the rounding of the stored coordinates so that expected and drawn positions
        // agree. With radius 8, 4 becomes 12 * 4095.9375 + 0.5 = 49151.75, cut to 49151, and
        // decodes to about 3.99994.
        const float q = std::trunc((c + mesh.radius) * (mesh.invRadius * 32767.5f) + 0.5f);
        return q * 2 * mesh.radius / 65535 - mesh.radius;
    };
    return TVector(d(p.x), d(p.y), d(p.z));
}

// moved holds one point per mesh position in the mesh's order; the corner table maps each face
// corner to it.
std::vector<ScreenTriangle> Triangles(const CRenderMesh& mesh, const std::vector<TVector>& moved, const Projector& at) {
    std::vector<ScreenTriangle> out;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        ScreenTriangle t;
        for (int c = 0; c < 3; ++c)
            t.v[c] = at(moved[mesh.cornerPositions[f * 3 + std::size_t(c)]]);
        out.push_back(t);
    }
    return out;
}

// A camera ten units down -x looking at the origin.
void LookAlongX(DynamicRig& d) {
    d.camera.orientation = Frame(0.0f, TVector(-10, 0, 0));
    d.rig.r->SetCamera(&d.camera, nullptr);
}

} // namespace

TEST(GlDynamicShader, DrawsASkinnedStripThroughItsBones) {
    DynamicRig d;
    LookAlongX(d);
    testmesh::Mesh mesh;
    auto white = SolidTexture(4, 0xFFFFFFFFu);
    mesh.textures = {white.get()};
    FacingQuad(mesh, 0, 4, 3);
    // Position 0: five weights (the fifth is dropped); position 1: none (it follows the first
    // bone of the palette); positions 2 and 3: one bone each.
    auto skin = std::make_unique<SkinData>();
    auto weight = [](std::uint16_t bone, float w) {
        SkinWeight s;
        s.bone = bone;
        s.weight = w;
        return s;
    };
    skin->weights = {weight(0, 0.5f), weight(1, 0.3f), weight(2, 0.1f), weight(3, 0.1f),
                     weight(1, 0.2f), weight(1, 1.0f), weight(2, 1.0f)};
    // Position k owns the weights from weightStart[k] up to weightStart[k + 1]. The equal pair 5,
    // 5 is what gives position 1 no weights.
    skin->weightStart = {0, 5, 5, 6, 7};
    mesh.skin = std::move(skin);
    testmesh::Instance inst(&mesh);
    inst.colour[0] = 0.8f, inst.colour[1] = 0.4f, inst.colour[2] = 0.2f;
    testmesh::Bone bones[4];
    bones[0].transform = Frame(0.0f, TVector(0, 1.0f, 0.5f));
    bones[1].transform = Frame(0.2f, TVector(0, -0.5f, 0));
    bones[2].transform = Frame(-0.1f, TVector(0, 0, 1.0f));
    bones[3].transform = Frame(0.0f, TVector(0, 0.3f, -0.4f));
    inst.bones = {&bones[0], &bones[1], &bones[2], &bones[3]};
    DrawThroughPool(d, inst);
    if (HasFatalFailure())
        return;
    // The position without weights follows the palette's first entry. The expected point below
    // uses bone 0, so that entry must be bone 0.
    ASSERT_EQ(mesh.skin->palettes[0], 0);

    // The CPU's skinning with the quantised weights.
    auto through = [&](std::uint32_t bone, const TVector& p) {
        TVector out;
        bones[bone].transform.TransformPoint(p, out);
        return out;
    };
    std::vector<TVector> moved;
    // Weights are cut to bytes: 0.5 * 255 = 127.5 gives 127, 0.3 gives 76 and 0.1 gives 25. The
    // fourth takes the remainder, 255 - 127 - 76 - 25 = 27, so the sum is exactly 1 after the
    // fifth is dropped.
    const float q0[4] = {127 / 255.f, 76 / 255.f, 25 / 255.f, 27 / 255.f};
    TVector p = Decoded(mesh, mesh.framePositions[0][0]), sum(0, 0, 0);
    for (std::uint32_t b = 0; b < 4; ++b) {
        const TVector t = through(b, p);
        sum.Set(sum.x + t.x * q0[b], sum.y + t.y * q0[b], sum.z + t.z * q0[b]);
    }
    moved.push_back(sum);
    moved.push_back(through(0, Decoded(mesh, mesh.framePositions[0][1])));
    moved.push_back(through(1, Decoded(mesh, mesh.framePositions[0][2])));
    moved.push_back(through(2, Decoded(mesh, mesh.framePositions[0][3])));
    const Picture pic = BackBuffer(d.Dev());
    const int inside = CheckCoverage(pic, Triangles(mesh, moved, Projector(d.rig.r.get(), inst.world)),
                                     [](float, float, std::uint32_t got) { return NearColour(got, 0.8f, 0.4f, 0.2f); });
    EXPECT_GT(inside, 2000);
}

TEST(GlDynamicShader, DrawsAWaveWarpedPlane) {
    DynamicRig d;
    LookAlongX(d);
    testmesh::Mesh mesh;
    auto white = SolidTexture(4, 0xFFFFFFFFu);
    mesh.textures = {white.get()};
    FacingQuad(mesh, 0, 4, 3);
    auto record = std::make_unique<WaveWarpRecord>();
    record->a[0] = 1, record->a[1] = 1, record->a[2] = 0.3f, record->a[3] = 1;
    record->phase[0] = 0.1f, record->phase[1] = 0.6f;
    record->offset[0].Set(0, 0, 1);
    record->offset[1].Set(0, 0.5f, 0.5f);
    // Per position: the weight of the first wave in byte 2, of the second in byte 1.
    record->words = {0x00FF8000u, 0x00FF0000u, 0x0040FF00u, 0x00FFFF00u};
    mesh.waveWarp = std::move(record);
    WindServices wind;
    wind.waves[0].orientation = Frame(1.2f, TVector());
    wind.waves[0].w1 = 0.4f, wind.waves[0].w2 = 1.0f, wind.waves[0].w3 = 1.0f;
    wind.waves[1].orientation = Frame(-0.7f, TVector());
    wind.waves[1].w1 = 0.3f, wind.waves[1].w2 = 0.8f, wind.waves[1].w3 = 1.0f;
    SetRenderLevelServices(&wind);
    testmesh::Instance inst(&mesh);
    CDynamicShader* shader = nullptr;
    DrawThroughPool(d, inst, &shader);
    // Unregistered before the failure check, so an early return does not leave a pointer to the
    // local wind object behind.
    SetRenderLevelServices(nullptr);
    if (HasFatalFailure())
        return;
    ASSERT_NE(shader, nullptr);
    // The waves as the program applies them, with the constants the shader loaded.
    V4 ref[2], amt[2];
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        ref[i] = Constant(d.Dev(), *shader, ("c_wavewarp_ref" + n).c_str());
        amt[i] = Constant(d.Dev(), *shader, ("c_wavewarp_amt" + n).c_str());
        // The camera looks along x, so only movement in y and z shifts the outline clearly.
        // Without this check a wave that does nothing could pass.
        EXPECT_GT(std::fabs(amt[i][1]) + std::fabs(amt[i][2]), 0.2f) << "the wave moves the plane";
    }
    std::vector<TVector> moved;
    for (std::size_t k = 0; k < 4; ++k) {
        const TVector p = Decoded(mesh, mesh.framePositions[0][k]);
        const std::uint32_t word = mesh.waveWarp->words[k];
        const float weight[2] = {float((word >> 16) & 0xFF) / 255.f, float((word >> 8) & 0xFF) / 255.f};
        TVector out = p;
        for (int i = 0; i < 2; ++i) {
            const float a = ref[i][0] * p.x + ref[i][1] * p.y + ref[i][2] * p.z + ref[i][3];
            // A parabola stands in for the sine. The fraction of a maps to u from -1 to 1:
            // fraction 0.25 gives u = -0.5 and -4 * -0.5 * 0.5 = 1, fraction 0.75 gives -1, and 0
            // and 0.5 give 0.
            const float u = 2 * (a - std::floor(a)) - 1;
            const float sine = -4 * u * (1 - std::fabs(u)) * weight[i];
            out.Set(out.x + amt[i][0] * sine, out.y + amt[i][1] * sine, out.z + amt[i][2] * sine);
        }
        moved.push_back(out);
    }
    const Picture pic = BackBuffer(d.Dev());
    const int inside = CheckCoverage(pic, Triangles(mesh, moved, Projector(d.rig.r.get(), inst.world)),
                                     [](float, float, std::uint32_t got) { return NearColour(got, 1, 1, 1); });
    EXPECT_GT(inside, 2000);
}

namespace {

struct RefractionServices : CRenderLevelServices {
    CTexture* refraction = nullptr;
    CTexture* GetRefractionTexture() override { return refraction; }
};

// Red, green, blue and white quadrants (u below or above 0.5, v below or above 0.5).
std::unique_ptr<CTexture> QuadrantTexture() {
    auto t = SolidTexture(64, 0xFF000000u);
    CTextureBitmap* b = t->bitmap;
    // Each mip level gets the same quadrants, so the expected colour does not depend on the level
    // the device samples.
    for (std::uint32_t l = 0; l < b->mipCount; ++l) {
        const std::uint32_t w = b->LevelWidth(l);
        for (std::uint32_t y = 0; y < w; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool right = x >= w / 2, low = y >= w / 2;
                const std::uint32_t c =
                    !right ? (!low ? 0xFFFF0000u : 0xFF00FF00u) : (!low ? 0xFF0000FFu : 0xFFFFFFFFu);
                std::memcpy(b->Level(l) + 4 * (std::size_t(y) * w + x), &c, 4);
            }
    }
    return t;
}

} // namespace

TEST(GlDynamicShader, DrawsARefractingQuadFromTheRefractionTexture) {
    DynamicRig d;
    LookAlongX(d);
    const float aspect = 1.6f;
    d.camera.SetAspectRatio(aspect);
    testmesh::Mesh mesh;
    auto own = SolidTexture(4, 0xFF808080u);
    own->userWord3 = 0;
    mesh.textures = {own.get()};
    FacingQuad(mesh, 0, 4, 3);
    auto refraction = QuadrantTexture();
    // A value unlike the 0 of the section's own texture, so the check after the draw shows that it
    // was replaced by that texture's word.
    refraction->userWord3 = 0x12345678u;
    RefractionServices services;
    services.refraction = refraction.get();
    SetRenderLevelServices(&services);
    testmesh::Instance inst(&mesh);
    inst.refraction = 1;
    DrawThroughPool(d, inst);
    SetRenderLevelServices(nullptr);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(refraction->userWord3, 0u) << "the section's reflection amount goes with it";

    // Each pixel shows the refraction texture at its own screen position (no bend without a
    // wave-warp record).
    std::vector<TVector> moved;
    for (std::size_t k = 0; k < 4; ++k)
        moved.push_back(Decoded(mesh, mesh.framePositions[0][k]));
    int checked = 0;
    const Picture pic = BackBuffer(d.Dev());
    const int inside = CheckCoverage(pic, Triangles(mesh, moved, Projector(d.rig.r.get(), inst.world)),
                                     [&](float x, float y, std::uint32_t got) {
                                         const float nx = x / 640 * 2 - 1, ny = 1 - y / 480 * 2;
                                         // The same mapping as c_screen_const: at the top edge ny
                                         // = 1 gives v = 0.5 - 0.3125 = 0.1875, at the bottom
                                         // 0.8125.
                                         const float u = nx * 0.5f + 0.5f, v = ny * (-0.5f / aspect) + 0.5f;
                                         // Near the quadrant borders filtering can blend two
                                         // colours, so these pixels pass unchecked. They still
                                         // count as inside, which is why checked has a minimum of
                                         // its own.
                                         if (std::fabs(u - 0.5f) < 0.03f || std::fabs(v - 0.5f) < 0.03f)
                                             return true;
                                         ++checked;
                                         const bool right = u > 0.5f, low = v > 0.5f;
                                         return !right ? (!low ? NearColour(got, 1, 0, 0) : NearColour(got, 0, 1, 0))
                                                       : (!low ? NearColour(got, 0, 0, 1) : NearColour(got, 1, 1, 1));
                                     });
    EXPECT_GT(inside, 2000);
    EXPECT_GT(checked, 2000);
}
