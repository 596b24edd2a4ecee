// Dynamic shaders: the name table, the program-wide linker, the link of one configuration and
// the constants its program reads per pass, object and section.

#include "engine/render/dynamic_shader.h"

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/core/matrix4.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/render_mesh.h"
#include "engine/render/texture.h"
#include "platform/gfx/device.h"
#include "platform/shaderlink/linker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using namespace platform::gfx;
using platform::shaderlink::Linker;

namespace {

// The order is a contract. The constant indices below are positions in this table, and FragmentIds
// counts on from f_loadbone0_index and f_accumulatebone0_pos to reach the other bones. Constants
// (kind 1) fill entries 0 to 59 and fragments (kind 0) follow, so a name inserted in the middle
// shifts every index after it.
const LinkerName kNames[kLinkerNameCount] = {
    {1, "c_constants"},
    {1, "c_constants2"},
    {1, "c_worldviewprojection_0"},
    {1, "c_worldviewprojection_1"},
    {1, "c_worldviewprojection_2"},
    {1, "c_worldviewprojection_3"},
    {1, "c_world_0"},
    {1, "c_world_1"},
    {1, "c_world_2"},
    {1, "c_viewprojection_0"},
    {1, "c_viewprojection_1"},
    {1, "c_viewprojection_2"},
    {1, "c_viewprojection_3"},
    {1, "c_uvxform_0"},
    {1, "c_uvxform_1"},
    {1, "c_mat_power"},
    {1, "c_pointlight_diffuse"},
    {1, "c_pointlight_specular"},
    {1, "c_dirlight_diffuse"},
    {1, "c_dirlight_specular"},
    {1, "c_worldviewcubemap_0"},
    {1, "c_worldviewcubemap_1"},
    {1, "c_worldviewcubemap_2"},
    {1, "c_worldview_0"},
    {1, "c_worldview_1"},
    {1, "c_worldview_2"},
    {1, "c_worldview_3"},
    {1, "c_worldviewit_0"},
    {1, "c_worldviewit_1"},
    {1, "c_worldviewit_2"},
    {1, "c_dirlight_direction"},
    {1, "c_dirlight_halfvector"},
    {1, "c_pointlight_position"},
    {1, "c_eyespace_eyevector"},
    {1, "c_ambient_light"},
    {1, "c_cubematrix_0"},
    {1, "c_cubematrix_1"},
    {1, "c_cubematrix_2"},
    {1, "c_fogconst"},
    {1, "c_objectspace_eyeposition"},
    {1, "c_objectspace_eyevector"},
    {1, "c_worldspace_eyeposition"},
    {1, "c_worldspace_eyevector"},
    {1, "c_world_offset_object_scale"},
    {1, "c_world_offset_scene_ref"},
    {1, "c_world_offset_scene_region_inv"},
    {1, "c_world_offset_addr"},
    {1, "c_world_offset_scene_ref2"},
    {1, "c_world_offset_scene_region_inv2"},
    {1, "c_decompress_object_scale"},
    {1, "c_wavewarp_ref1"},
    {1, "c_wavewarp_amt1"},
    {1, "c_wavewarp_dir1"},
    {1, "c_wavewarp_ref2"},
    {1, "c_wavewarp_amt2"},
    {1, "c_wavewarp_dir2"},
    {1, "c_screen_const"},
    {1, "c_refraction_const"},
    {1, "c_heightfogplane"},
    {1, "c_heightfogconst"},
    {0, "f_loadbone0_index"},
    {0, "f_loadbone1_index"},
    {0, "f_loadbone2_index"},
    {0, "f_loadbone3_index"},
    {0, "f_loadbone4_index"},
    {0, "f_loadbone5_index"},
    {0, "f_getbonepos"},
    {0, "f_getbonenormal"},
    {0, "f_accumulatebone0_pos"},
    {0, "f_accumulatebone1_pos"},
    {0, "f_accumulatebone2_pos"},
    {0, "f_accumulatebone3_pos"},
    {0, "f_accumulatebone4_pos"},
    {0, "f_accumulatebone5_pos"},
    {0, "f_accumulatebone0_normal"},
    {0, "f_accumulatebone1_normal"},
    {0, "f_accumulatebone2_normal"},
    {0, "f_accumulatebone3_normal"},
    {0, "f_accumulatebone4_normal"},
    {0, "f_accumulatebone5_normal"},
    {0, "f_normalizeobject_normal"},
    {0, "f_move_fixed_localposition"},
    {0, "f_objectspace_to_worldspace"},
    {0, "f_apply_worldwarp"},
    {0, "f_apply_worldwarp2"},
    {0, "f_outputworldpos_clipspace"},
    {0, "f_outputobjectpos_clipspace"},
    {0, "f_decompress_vertex"},
    {0, "f_move_fixed_basisvectors"},
    {0, "f_wavewarp"},
    {0, "f_refraction"},
    {0, "f_set_power"},
    {0, "f_clamp_diffuse_exponentiate_specular"},
    {0, "f_pointlight_accumulate_diffuse"},
    {0, "f_pointlight_accumulate_specular"},
    {0, "f_dirlight_accumulate_diffuse"},
    {0, "f_dirlight_accumulate_specular"},
    {0, "f_write_diffuse_result"},
    {0, "f_write_specular_result"},
    {0, "f_output_basisvector_eyevector"},
    {0, "f_skin_basisvectors"},
    {0, "f_get_basisvectors_bones"},
    {0, "f_accumulatebone0_basisvectors"},
    {0, "f_accumulatebone1_basisvectors"},
    {0, "f_accumulatebone2_basisvectors"},
    {0, "f_accumulatebone3_basisvectors"},
    {0, "f_accumulatebone4_basisvectors"},
    {0, "f_accumulatebone5_basisvectors"},
    {0, "f_calculate_normal_from_skinnedbasisvectors"},
    {0, "f_calculate_normal_from_inputbasisvectors"},
    {0, "f_calculate_basisvectors"},
    {0, "f_create_eyespace_vertex"},
    {0, "f_create_eyespace_normal"},
    {0, "f_create_eyespace_eyevector_local_viewer"},
    {0, "f_calculate_eyespace_reflection"},
    {0, "f_calculate_eyespace_directionallight_diffuse_intensity"},
    {0, "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_rdotl"},
    {0, "f_calculate_eyespace_pointlight_vector"},
    {0, "f_calculate_eyespace_pointlight_diffuse_intensity"},
    {0, "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_rdotl"},
    {0, "f_set_defaults"},
    {0, "f_set_ambient"},
    {0, "f_set_objectspace_normal"},
    {0, "f_calculate_cubereflection_vector"},
    {0, "f_calculate_linear_range_fog"},
    {0, "f_calculate_height_fog"},
    {0, "f_write_texture"},
    {0, "f_write_default_diffuse"},
    {0, "f_write_default_specular"},
    {0, "f_write_default_texture"},
    {0, "f_write_default_texture_uv_xform"},
    {0, "f_create_objectspace_eyevector_local_viewer"},
    {0, "f_calculate_objectspace_reflection"},
    {0, "f_calculate_objectspace_directionallight_diffuse_intensity"},
    {0, "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_rdotl"},
    {0, "f_calculate_objectspace_pointlight_vector"},
    {0, "f_calculate_objectspace_pointlight_diffuse_intensity"},
    {0, "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_rdotl"},
    {0, "f_create_worldspace_eyevector_local_viewer"},
    {0, "f_calculate_worldspace_reflection"},
    {0, "f_calculate_worldspace_directionallight_diffuse_intensity"},
    {0, "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_rdotl"},
    {0, "f_calculate_worldspace_pointlight_vector"},
    {0, "f_calculate_worldspace_pointlight_diffuse_intensity"},
    {0, "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_localviewer"},
    {0, "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer"},
    {0, "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_rdotl"},
};

// Constant indices of the table.
enum : std::uint32_t {
    // Each value is the position of a name in kNames. The matrices name their first row and the
    // code adds the row number: kWorldViewProjection0 + 3 is entry 5, c_worldviewprojection_3.
    kConstants = 0,
    kWorldViewProjection0 = 2,
    kWorld0 = 6,
    kViewProjection0 = 9,
    kUvXform0 = 13,
    kUvXform1 = 14,
    kPointLightDiffuse = 16,
    kPointLightSpecular = 17,
    kDirLightDiffuse = 18,
    kDirLightSpecular = 19,
    kDirLightDirection = 30,
    kDirLightHalfVector = 31,
    kPointLightPosition = 32,
    kAmbientLight = 34,
    kCubeMatrix0 = 35,
    kObjectEyePosition = 39,
    kObjectEyeVector = 40,
    kDecompressScale = 49,
    kWaveRef1 = 50, // then amt1, dir1, ref2, amt2, dir2
    kScreenConst = 56,
    kRefractionConst = 57,
    kHeightFogPlane = 58,
    kHeightFogConst = 59,
};

const char* const kDefaultSets[] = {"basis",    "miscvertex", "lighting",  "objspace",
                                    "eyespace", "skinning",   "spacewarps"};

// The declaration of every dynamic shader: the eight words of the dynamic vertex as colours.
const std::uint32_t kDeclaration[] = {0x20000000u, 0x40040000u, 0x40040001u, 0x40040002u, 0x40040003u,
                                      0x40040004u, 0x4004000Bu, 0x4004000Cu, 0x4004000Fu, 0xFFFFFFFFu};

// A limit for each kind of light, not for both together. Link refuses more before it indexes the
// slot arrays by light.
constexpr std::uint32_t kMaxLights = 8;
// Matches bones 0 to 5 in the name table; a seventh influence would step from f_loadbone5_index
// onto f_getbonepos.
constexpr std::uint32_t kMaxInfluences = 6;

// Shared by all dynamic shaders. The ids run parallel to kNames, with 0 for a name that has none,
// and living decides when the linker is released. The chosen sets outlast the linker, because
// ReleaseLinker leaves them alone.
struct LinkerState {
    std::unique_ptr<Linker> linker;
    std::uint32_t ids[kLinkerNameCount] = {};
    std::uint32_t living = 0;
    std::vector<std::string> sets; // empty: the default sets
};

// Built on first use, so a shader constructed during static initialisation already finds it ready.
LinkerState& State() {
    static LinkerState state;
    return state;
}

std::uint32_t IndexOf(const char* name) {
    for (std::uint32_t i = 0; i < kLinkerNameCount; ++i)
        if (std::strcmp(kNames[i].name, name) == 0)
            return i;
    // The count itself stands for an unknown name; GetLinkerId turns it, like any index past the
    // table, into id 0.
    return kLinkerNameCount;
}

std::uint32_t IdOf(const char* name) {
    return GetLinkerId(IndexOf(name));
}

void ReleaseLinker() {
    LinkerState& s = State();
    s.linker.reset();
    // Ids belong to the linker that gave them, so they go with it and GetLinkerId answers 0 until
    // another linker has started.
    std::fill(std::begin(s.ids), std::end(s.ids), 0u);
}

const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
// The three registers of one bone, holding an identity transform: a vertex moved by it stays where
// it is.
const float kIdentityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Row i of the transpose of m: column i.
void TransposedRow(const TMatrix4& m, int i, float out[4]) {
    // With row vectors, component i of a transformed position is its dot product with column i, so
    // a column stored in one register gives the program that component with one dot product.
    for (int k = 0; k < 4; ++k)
        out[k] = m.m[k][i];
}

// The lights of the instance being lit; one vector for every dynamic shader.
std::vector<CRenderLight*>& SharedLights() {
    // Static so that its storage is reused from object to object. SetLightConstants empties it
    // before each use, so two calls must not overlap, and the pointers in it are not owned.
    static std::vector<CRenderLight*> lights;
    return lights;
}

} // namespace

// Packs the configuration into one number, with the flags above the light counts. Two influences,
// one point light, one directional light and height fog give f = 4 and 2 + 4 * (1 + 8 * (1 + 8 *
// 4)) = 1062.
std::uint32_t DynamicShaderConfig::GetKey() const {
    const std::uint32_t f =
        cubeReflection + 2u * secondFlag + 4u * heightFog + 8u * textureTransform + 16u * waveWarp + 32u * refraction;
    return influences + 4 * (pointLights + 8 * (directionalLights + 8 * f));
}

const LinkerName& LinkerNameAt(std::uint32_t index) {
    static const LinkerName none{0, ""};
    return index < kLinkerNameCount ? kNames[index] : none;
}

std::uint32_t GetLinkerId(std::uint32_t index) {
    return index < kLinkerNameCount ? State().ids[index] : 0;
}

platform::shaderlink::Linker* GetShaderLinker() {
    return State().linker.get();
}

// Null or an empty list brings back the default sets. A running linker keeps the fragments it has,
// since StartShaderLinker returns early then; the choice takes effect at the next start.
void SetShaderLinkerSets(const std::vector<std::string>* sets) {
    State().sets = sets ? *sets : std::vector<std::string>();
}

std::uint32_t LivingDynamicShaderCount() {
    return State().living;
}

// Does nothing while a linker already runs. A fragment set that cannot be added ends the start
// with no linker at all, whereas an unknown name costs only that name its id.
bool StartShaderLinker() {
    LinkerState& s = State();
    if (s.linker)
        return true;
    s.linker = std::make_unique<Linker>();
    // A copy, so that filling in the defaults leaves the stored list empty and later starts still
    // see that no sets were chosen.
    std::vector<std::string> sets = s.sets;
    if (sets.empty())
        sets.assign(std::begin(kDefaultSets), std::end(kDefaultSets));
    for (const std::string& set : sets) {
        if (!s.linker->AddFragments(set)) {
            // A linker without all its fragments links nothing sound: none runs, and the next
            // dynamic shader tries again.
            DebugPrintf("Could not add the fragment set '%s' to the shader linker\n", set.c_str());
            ReleaseLinker();
            return false;
        }
    }
    for (std::uint32_t i = 0; i < kLinkerNameCount; ++i) {
        const LinkerName& n = kNames[i];
        const bool known =
            n.kind == 1 ? s.linker->ConstantId(n.name, &s.ids[i]) : s.linker->FragmentId(n.name, &s.ids[i]);
        if (!known) {
            s.ids[i] = 0;
            DebugPrintf("The shader linker does not know '%s'\n", n.name);
        }
    }
    return true;
}

bool IsShaderLinkerRunning() {
    return State().linker != nullptr;
}

// Prepares the slots and the linker; the program itself is made by Link. A slot of -1 means that a
// constant has no register, and the setters skip it, so nothing is written through a slot before a
// link. The type id is the key plus 8: key 1062 gives 1070.
CDynamicShader::CDynamicShader(const DynamicShaderConfig& c) : config(c), typeId(8 + c.GetKey()) {
    for (auto& s : constantSlots)
        s = -1;
    for (auto& l : dirLightSlots)
        for (auto& s : l)
            s = -1;
    for (auto& l : pointLightSlots)
        for (auto& s : l)
            s = -1;
    LinkerState& s = State();
    ++s.living;
    // The result is not checked here: with no linker, Link reports it and returns false, and the
    // next shader to be constructed tries the start again.
    if (!s.linker)
        StartShaderLinker();
}

// The handle is given back through the linker, so this must happen before the linker can go. The
// last living shader then takes the linker with it, and the next one constructed starts afresh.
CDynamicShader::~CDynamicShader() {
    LinkerState& s = State();
    if (handle) {
        if (s.linker)
            s.linker->DeleteShader(GetD3DDevice(), handle);
        handle = 0;
    }
    if (s.living > 0)
        --s.living;
    if (s.living == 0 && s.linker)
        ReleaseLinker();
}

// The number of registers, from 0 up, kept for bone matrices. Each light takes two away and wave
// warp six, which leaves the linker room for their constants. One light of each kind with wave
// warp leaves 76 - 4 - 6 = 66, enough for 22 bones. The arithmetic is unsigned, but within the
// light limits that Link enforces it cannot fall below 76 - 32 - 6 = 38.
std::uint32_t CDynamicShader::ReservedRegisters() const {
    return 76 - 2 * (config.pointLights + config.directionalLights) - (config.waveWarp ? 6 : 0);
}

// Lists the fragments in the order of the program's work: unpack the vertex, place it by its bones
// or as a fixed mesh, take its normal, warp it, output the position, then reflection, fog,
// lighting and texture coordinates. The warp stands before the clip-space output so that the
// position written is the warped one.
std::vector<std::uint32_t> CDynamicShader::FragmentIds() const {
    std::vector<std::uint32_t> ids;
    auto add = [&](const char* name) { ids.push_back(IdOf(name)); };
    add("f_decompress_vertex");
    if (config.influences == 0) {
        add("f_move_fixed_localposition");
    } else {
        for (std::uint32_t i = 0; i < config.influences; ++i) {
            // Bone i is found by counting on from bone 0 in the name table: i = 2 gives
            // f_loadbone2_index here and f_accumulatebone2_pos below.
            ids.push_back(GetLinkerId(IndexOf("f_loadbone0_index") + i));
            add("f_getbonepos");
            ids.push_back(GetLinkerId(IndexOf("f_accumulatebone0_pos") + i));
        }
    }
    add("f_move_fixed_basisvectors");
    add("f_calculate_normal_from_inputbasisvectors");
    if (config.influences)
        add("f_normalizeobject_normal");
    if (config.waveWarp)
        add("f_wavewarp");
    add("f_outputobjectpos_clipspace");
    // Reflection and height fog share the eye vector, so one fragment is added for either or both.
    if (config.cubeReflection || config.heightFog)
        add("f_create_objectspace_eyevector_local_viewer");
    if (config.cubeReflection) {
        add("f_calculate_objectspace_reflection");
        add("f_calculate_cubereflection_vector");
    }
    if (config.heightFog)
        add("f_calculate_height_fog");
    add("f_set_ambient");
    // The same fragments are listed again for each light. Link later asks for the registers of
    // light j as occurrence j of the same constant.
    for (std::uint32_t j = 0; j < config.directionalLights; ++j) {
        add("f_calculate_objectspace_directionallight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_dirlight_accumulate_diffuse");
    }
    for (std::uint32_t j = 0; j < config.pointLights; ++j) {
        add("f_calculate_objectspace_pointlight_vector");
        add("f_calculate_objectspace_pointlight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_pointlight_accumulate_diffuse");
    }
    add("f_write_diffuse_result");
    // Refraction takes the place of the texture coordinate fragments, so textureTransform changes
    // nothing in the list of a refracting shader.
    if (config.refraction)
        add("f_refraction");
    else
        add(config.textureTransform ? "f_write_default_texture_uv_xform" : "f_write_default_texture");
    // CreateShader receives the array as a bare pointer with no length, so this closing 0 marks
    // its end.
    ids.push_back(0);
    return ids;
}

// Builds the program, in hardware where the device allows it and otherwise in software, then asks
// the linker where each constant was placed. It starts no linker itself. The checks at the top
// return before an existing program is touched; a failed software link leaves handle at 0, and
// with that value BeginPass, SetObject, SetSection and SetLightConstants do nothing.
bool CDynamicShader::Link() {
    LinkerState& s = State();
    Linker* linker = s.linker.get();
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!linker) {
        DebugPrintf("CDynamicShader: no shader linker runs; the shader stays unlinked\n");
        return false;
    }
    if (!device || !rasterizer->GetContext()) {
        DebugPrintf("CDynamicShader: no device to link on\n");
        return false;
    }
    // Must come before ReservedRegisters, whose unsigned subtraction relies on these limits, and
    // before the loops that index the light slots.
    if (config.pointLights > kMaxLights || config.directionalLights > kMaxLights ||
        config.influences > kMaxInfluences) {
        DebugPrintf("CDynamicShader: %u influences, %u point and %u directional lights are more than a shader takes\n",
                    config.influences, config.pointLights, config.directionalLights);
        return false;
    }
    // On a relink the old program is given back first. CreateShader writes its result over handle,
    // after which the old program could no longer be deleted.
    if (handle) {
        linker->DeleteShader(device, handle);
        handle = 0;
    }
    const std::vector<std::uint32_t> ids = FragmentIds();
    bufferType = static_cast<std::int32_t>(buffertype::kDynamic32);
    const std::uint32_t reserved = ReservedRegisters();
    // A bone takes three registers and a remainder is dropped: 76 registers hold 25 bones. A size
    // of 0 also tells SetSection to load no bones.
    paletteSize = config.influences ? reserved / 3 : 0;
    // Comes before CreateShader so that the linker places its own constants outside this range;
    // LoadBones writes matrices from register 0 up. With 76 registers reserved, the range is 0 to
    // 75.
    linker->ReserveConstants(0, reserved - 1);

    int result = -1;
    // The low word of the version holds the major and minor number, so 0x101 is vertex shader 1.1;
    // the mask drops the marker in the upper word, which would otherwise make the comparison
    // meaningless.
    if ((rasterizer->GetContext()->caps.vertexShaderVersion & 0xFFFF) >= 0x101) {
        hardware = 1;
        result = linker->CreateShader(device, kDeclaration, ids.data(), &handle, 0);
        if (result == platform::shaderlink::kLinked)
            DebugOutputString("CDynamicShader: Linking of Shader in Hardware!\n");
    }
    // Reached when the hardware link fails, and also when it was not tried, because result starts
    // at -1. The buffer type changes along with the program, since vertex buffers have to suit the
    // processing mode. Here only a negative result counts as failure.
    if (result != platform::shaderlink::kLinked) {
        DebugOutputString("CDynamicShader: Linking Shader in Software!\n");
        hardware = 0;
        result = linker->CreateShader(device, kDeclaration, ids.data(), &handle, usage::SoftwareProcessing);
        bufferType = static_cast<std::int32_t>(buffertype::kDynamic32Soft);
        if (result < 0) {
            handle = 0;
            return false;
        }
    }

    // The linker chooses the registers, so they can be read back only once the program exists, and
    // they must be read again after each link.
    for (std::uint32_t c = 0; c < kLinkerConstantCount; ++c)
        constantSlots[c] = linker->ConstantSlot(GetLinkerId(c), 0);
    for (std::uint32_t j = 0; j < config.pointLights; ++j) {
        pointLightSlots[j][0] = linker->ConstantSlot(GetLinkerId(kPointLightPosition), j);
        pointLightSlots[j][1] = linker->ConstantSlot(GetLinkerId(kPointLightDiffuse), j);
        pointLightSlots[j][2] = linker->ConstantSlot(GetLinkerId(kPointLightSpecular), j);
    }
    for (std::uint32_t j = 0; j < config.directionalLights; ++j) {
        dirLightSlots[j][0] = linker->ConstantSlot(GetLinkerId(kDirLightDirection), j);
        dirLightSlots[j][1] = linker->ConstantSlot(GetLinkerId(kDirLightDiffuse), j);
        dirLightSlots[j][2] = linker->ConstantSlot(GetLinkerId(kDirLightSpecular), j);
        dirLightSlots[j][3] = linker->ConstantSlot(GetLinkerId(kDirLightHalfVector), j);
    }
    return true;
}

// Writes count registers of four floats, starting at the slot of index. With a count above 1 the
// constants that follow must lie in consecutive registers, which the caller has to check. The
// index is not checked against the slot array.
void CDynamicShader::SetConstant(std::uint32_t index, const float* value, std::uint32_t count) const {
    const std::int32_t reg = constantSlots[index];
    if (reg < 0)
        return;
    if (Device* device = GetD3DDevice())
        device->SetVertexShaderConstant(static_cast<std::uint32_t>(reg), value, count);
}

namespace {

// For the light slots, which are kept per light and so cannot be reached by a table index through
// SetConstant.
void SetRegister(std::int32_t reg, const float* value) {
    if (reg < 0)
        return;
    if (Device* device = GetD3DDevice())
        device->SetVertexShaderConstant(static_cast<std::uint32_t>(reg), value, 1);
}

} // namespace

// First of three steps: BeginPass once for the pass, SetObject for each instance, SetSection for
// each of its sections. What is set here depends on no instance.
void CDynamicShader::BeginPass() {
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    // An unlinked shader never reaches the device.
    if (!handle || !device)
        return;
    // The vertex program does its own lighting and fog, so the fixed-function versions are
    // switched off.
    device->SetRenderState(RenderState::FogVertexMode, fogmode::None);
    device->SetRenderState(RenderState::FogTableMode, fogmode::None);
    device->SetRenderState(RenderState::Lighting, 0);
    device->SetRenderState(RenderState::SpecularEnable, 0);
    device->SetRenderState(RenderState::ColorVertex, 0);
    // Each stage reads the coordinate set of its own number, untransformed. A texture transform
    // reaches the program as constants in SetSection, so a stage transform would be a second one
    // on top.
    for (std::uint32_t stage = 0; stage < 3; ++stage) {
        device->SetTextureStageState(stage, TextureStageState::TexCoordIndex, stage);
        device->SetTextureStageState(stage, TextureStageState::TextureTransformFlags, ttff::Disable);
    }
    const float constants[4] = {0.0f, 1.0f, 2.0f, 256.0f};
    SetConstant(kConstants, constants);
    // Without a camera a default aspect keeps the division below defined. At an aspect of 4:3 the
    // second value is -0.5 / 1.3333 = -0.375.
    const float aspect = rasterizer->camera ? rasterizer->camera->aspectRatio : CViewParameters::kDefaultAspect;
    const float screen[4] = {0.5f, -0.5f / aspect, 1.0f, 1.0f};
    SetConstant(kScreenConst, screen);
}

// Loads what stays the same for all sections of one instance. It must run before SetSection for
// that instance, which relies on the light state and the invalidated bone palette left here.
void CDynamicShader::SetObject(CRenderInstance* instance) {
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    if (!handle || !instance || !instance->mesh || !GetD3DDevice())
        return;
    CRenderMesh* mesh = instance->mesh;
    rasterizer->SetInstanceMaterial(instance);

    const COrientation world = instance->GetWorldTransform();
    TMatrix4 w;
    world.GetMatrix4(w);
    float row[4];
    // Three columns are enough for the world matrix: the fourth column of an affine transform is
    // 0, 0, 0, 1 and carries nothing.
    for (int i = 0; i < 3; ++i) {
        TransposedRow(w, i, row);
        SetConstant(kWorld0 + i, row);
    }
    TMatrix4 vp, wvp;
    // The view-projection product is made first because it is needed twice: on its own, and after
    // the world matrix to take object space straight to clip space. Both need all four columns,
    // since projection makes use of w.
    rasterizer->view.Multiply(rasterizer->projection, vp);
    w.Multiply(vp, wvp);
    for (int i = 0; i < 4; ++i) {
        TransposedRow(vp, i, row);
        SetConstant(kViewProjection0 + i, row);
        TransposedRow(wvp, i, row);
        SetConstant(kWorldViewProjection0 + i, row);
    }
    // A refracting mesh without a wave-warp record bends nothing.
    const float g = mesh->waveWarp ? mesh->waveWarp->g : 0.0f;
    const float refraction[4] = {0.75f, 0.1f * g, 0.7f, 0.0f};
    SetConstant(kRefractionConst, refraction);
    // The slot tells whether the linked program reads the wave constants; without them the wind
    // lookup and the phase update are skipped.
    if (constantSlots[kWaveRef1] >= 0)
        LoadWaveWarp(instance, world);
    SetConstant(kDecompressScale, mesh->decompressScale);
    for (int i = 0; i < 3; ++i) {
        TransposedRow(w, i, row);
        SetConstant(kCubeMatrix0 + i, row);
    }
    // Stands in when there is no camera, so the constants below are still defined.
    COrientation eye;
    eye.SetIdentity();
    if (rasterizer->camera)
        eye = rasterizer->camera->orientation;
    TVector v;
    // The eye is needed in object space, where the fragments chosen in FragmentIds do their
    // lighting and reflection. A position goes through the full inverse transform, while a
    // direction is only rotated, as moving the object must not change it.
    world.InverseTransformPoint(eye.position, v);
    const float eyePosition[4] = {v.x, v.y, v.z, 0.0f};
    SetConstant(kObjectEyePosition, eyePosition);
    world.InverseRotateVector(eye.row[0], v);
    const float eyeVector[4] = {v.x, v.y, v.z, 0.0f};
    SetConstant(kObjectEyeVector, eyeVector);
    if (constantSlots[kAmbientLight] >= 0) {
        SetLightConstants(instance, false);
        // 1 means that the registers hold this instance's lights, 0 that they hold the unlit
        // values. SetSection reloads them only when a section needs the other kind.
        lightsLoaded = 1;
    }
    if (constantSlots[kHeightFogConst] >= 0)
        LoadHeightFog(world);
    // The bone registers still hold the previous instance's matrices. The same palette number
    // means other matrices here, so LoadBones must not take it for loaded.
    currentBonePalette = 0xFFFFFFFF;
}

// Fills six constants, three for each of two wind waves. The phase lives in the mesh's record, so
// all instances of one mesh move on from the same phase.
void CDynamicShader::LoadWaveWarp(CRenderInstance* instance, const COrientation& world) {
    WaveWarpRecord* record = instance->mesh->waveWarp.get();
    if (!record) {
        // Registers keep their values between objects; without the zeros this mesh would be bent
        // by the constants of an earlier one.
        for (std::uint32_t k = 0; k < 6; ++k)
            SetConstant(kWaveRef1 + k, kZero);
        return;
    }
    const CGameWorld* gameWorld = CGameWorld::GetInstance();
    const double time = gameWorld ? gameWorld->totalSeconds : 0.0;
    WindWave waves[2];
    for (std::uint32_t i = 0; i < 2; ++i) {
        if (!GetRenderLevelServices().GetWindWave(i, waves[i])) {
            // With zero axes the direction and the turned offset below come out as zero, so a
            // missing wave moves nothing, whatever strengths a default wave carries.
            waves[i] = WindWave();
            waves[i].orientation.row[0] = waves[i].orientation.row[1] = waves[i].orientation.row[2] = TVector();
            waves[i].orientation.position = TVector();
        }
    }
    if (time != record->timeStamp) {
        // Subtracted in double and narrowed afterwards: late in a long session a float could no
        // longer resolve the short step between two frames.
        const float dt = static_cast<float>(time - record->timeStamp);
        record->timeStamp = time;
        for (std::uint32_t i = 0; i < 2; ++i) {
            float& phase = record->phase[i];
            phase = phase + waves[i].w2 * record->a[0] * record->a[2] * dt;
            // Keeps the fraction together with its sign: 3.25 becomes 0.25 and -1.25 becomes
            // -0.25. The phase stays small, so adding a short step to it does not lose precision
            // over time.
            phase = phase - std::trunc(phase);
        }
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        const WindWave& wave = waves[i];
        const float a = wave.w2 * record->a[2];
        const float b = wave.w1 * record->a[1];
        TVector d;
        world.InverseRotateVector(wave.orientation.row[0], d);
        const float dir[4] = {d.x, d.y, d.z, a};
        const float ref[4] = {d.x * a, d.y * a, d.z * a, record->phase[i]};
        const float b2 = wave.w3 * record->a[3] * b;
        TVector u1, u2, u;
        // The offset goes from object to world space, is turned by the wave's orientation there
        // and comes back to object space, where the program adds up its positions.
        world.RotateVector(record->offset[i], u1);
        wave.orientation.RotateVector(u1, u2);
        world.InverseRotateVector(u2, u);
        const float s = b2 * instance->waveScale * 2.5f;
        const float amt[4] = {u.x * s, u.y * s, u.z * s, 0.0f};
        // Each wave takes three neighbouring table entries: i = 1 lands on 53, 54 and 55, the
        // ref2, amt2 and dir2 constants.
        SetConstant(kWaveRef1 + 3 * i, ref);
        SetConstant(kWaveRef1 + 3 * i + 1, amt);
        SetConstant(kWaveRef1 + 3 * i + 2, dir);
    }
}

void CDynamicShader::LoadHeightFog(const COrientation& world) {
    const FogSettings* fog = GetD3DRasterizer()->fog;
    // Both constants are cleared, because the registers would otherwise keep the fog of an earlier
    // object.
    if (!fog || !fog->enabled) {
        SetConstant(kHeightFogPlane, kZero);
        SetConstant(kHeightFogConst, kZero);
        return;
    }
    const float constants[4] = {fog->invZeroVisibility, fog->cameraOffset, 0.0f, 0.0f};
    SetConstant(kHeightFogConst, constants);
    if (fog->params.constantFog) {
        // The dot product with a position whose w is 1 gives 1 everywhere, so height has no
        // influence.
        const float plane[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        SetConstant(kHeightFogPlane, plane);
        return;
    }
    TVector start, end;
    world.InverseTransformPoint(TVector(0.0f, 0.0f, fog->params.fogStartElevation), start);
    world.InverseTransformPoint(TVector(0.0f, 0.0f, fog->params.fogEndElevation), end);
    // The plane gives (p - end) . d / |d|^2 for a point p: 1 at the start elevation, 0 at the end
    // elevation, linear between. With an identity world, start 100 and end 300, d is (0, 0, -200)
    // and the plane (0, 0, -0.005, 1.5), so height 200 gives 0.5. Taking both points into object
    // space first lets the program use its untransformed position.
    const TVector d(start.x - end.x, start.y - end.y, start.z - end.z);
    // Equal elevations make d zero; the lower bound prevents a division by zero, and the plane
    // then comes out as all zeros.
    const float q = std::max(d.Dot(d), 0.00001f);
    const float k = 1.0f / q;
    const float plane[4] = {d.x * k, d.y * k, d.z * k, -end.Dot(d) * k};
    SetConstant(kHeightFogPlane, plane);
}

// Loads what differs between the sections of the instance last given to SetObject: lit or unlit
// lights, textures, texture transform and bones. The light and bone registers are rewritten only
// when they hold something else, so the result depends on what the section before left there.
void CDynamicShader::SetSection(CRenderInstance* instance, std::int32_t section) {
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    if (!handle || !instance || !instance->mesh || !GetD3DDevice() || section < 0)
        return;
    CRenderMesh* mesh = instance->mesh;
    const auto s = static_cast<std::uint32_t>(section);
    if (s >= mesh->sections.SectionCount())
        return;
    const std::int32_t index = mesh->SectionTextureIndex(s);
    const bool inTable = index >= 0 && static_cast<std::uint32_t>(index) < mesh->TextureCount();
    CTexture* texture = inTable ? instance->GetTexture(static_cast<std::uint32_t>(index)) : nullptr;

    // A section without a texture counts as lit. A run of sections of the same kind loads the
    // lights once at most; only a change between lit and unlit writes them again.
    if (texture && (texture->flags & texflag::kUnlit)) {
        if (lightsLoaded == 1) {
            SetLightConstants(instance, true);
            lightsLoaded = 0;
        }
    } else if (lightsLoaded == 0) {
        SetLightConstants(instance, false);
        lightsLoaded = 1;
    }

    const std::int32_t environment = GetRenderLevelServices().GetMapForReflector(instance->reflectorIndex);
    CTexture* base = texture;
    // The level's refraction texture replaces the section's own, taking over its userWord3 before
    // it is bound. If either texture is missing, the section's own is bound as usual.
    if (config.refraction && texture) {
        if (CTexture* refraction = GetRenderLevelServices().GetRefractionTexture()) {
            refraction->userWord3 = texture->userWord3;
            base = refraction;
        }
    }
    rasterizer->BindTextures(base, nullptr, environment);

    if (inTable) {
        TMatrix4 m;
        const auto t = static_cast<std::size_t>(index);
        // The list of transforms may be shorter than the texture table; m then keeps the value its
        // constructor gave it.
        if (t < instance->textureTransforms.size())
            instance->textureTransforms[t].GetMatrix4(m);
        float rows[8];
        TransposedRow(m, 0, rows);
        TransposedRow(m, 1, rows + 4);
        // The linker need not place the two rows side by side. Slots 80 and 81 allow one call for
        // both; slots 80 and 85 need two, as a single call would overwrite register 81.
        if (constantSlots[kUvXform1] == constantSlots[kUvXform0] + 1) {
            SetConstant(kUvXform0, rows, 2);
        } else {
            SetConstant(kUvXform0, rows);
            SetConstant(kUvXform1, rows + 4);
        }
    }
    if (paletteSize != 0)
        LoadBones(instance, s);
}

// Writes the section's bone matrices, three registers each, from register 0 up into the range that
// Link reserved. A palette already loaded for this instance is not written again.
void CDynamicShader::LoadBones(CRenderInstance* instance, std::uint32_t section) {
    Device* device = GetD3DDevice();
    const SkinData* skin = instance->mesh->skin.get();
    if (!skin || section >= skin->sectionPalette.size()) {
        // Overwrites the first bone, so the registers no longer match the palette last loaded and
        // the note of it has to go as well.
        device->SetVertexShaderConstant(0, kIdentityRows, 3);
        currentBonePalette = 0xFFFFFFFF;
        return;
    }
    const std::uint32_t palette = skin->sectionPalette[section];
    if (palette == currentBonePalette)
        return;
    currentBonePalette = palette;
    // Never more than the shader holds: more would run into the constants placed after the bones.
    const std::uint32_t count = std::min(skin->paletteSize, paletteSize);
    for (std::uint32_t j = 0; j < count; ++j) {
        // The palettes lie end to end, each as long as the skin's own palette size. The step must
        // use that size and not the reduced count: with 20 bones a palette, bone 3 of palette 2 is
        // at 2 * 20 + 3 = 43.
        const std::size_t at = static_cast<std::size_t>(palette) * skin->paletteSize + j;
        const std::int32_t bone = at < skin->palettes.size() ? skin->palettes[at] : -1;
        CRenderBone* node = bone >= 0 ? instance->GetSkeletonNode(static_cast<std::uint32_t>(bone)) : nullptr;
        // An entry past the list, a negative bone number or a missing node gets an identity, so
        // that no matrix of an earlier palette is left in its place.
        if (!node) {
            device->SetVertexShaderConstant(3 * j, kIdentityRows, 3);
            continue;
        }
        if (!(node->BoneFlags() & 0x20))
            node->UpdateBoneMatrix();
        TMatrix4 m;
        node->SkinningTransform().GetMatrix4(m);
        float rows[12];
        for (int i = 0; i < 3; ++i)
            TransposedRow(m, i, rows + 4 * i);
        device->SetVertexShaderConstant(3 * j, rows, 3);
    }
}

// Fills the ambient constant and the registers of each configured light, in object space. The
// instance's colour is multiplied in here, so the program receives finished light colours. Light
// slots without a light are zeroed, because the program adds up all of them regardless.
void CDynamicShader::SetLightConstants(CRenderInstance* instance, bool unlit) {
    if (!handle || !instance)
        return;
    const float s = lightingParameters.lightScale;
    const std::uint32_t dirCount = std::min(config.directionalLights, kMaxLights);
    const std::uint32_t pointCount = std::min(config.pointLights, kMaxLights);
    if (unlit) {
        // Unlit sections take their brightness from the light scale alone; the instance's colour
        // is left out and only its alpha is used.
        const float ambient[4] = {s, s, s, instance->GetAlpha()};
        SetConstant(kAmbientLight, ambient);
        for (std::uint32_t j = 0; j < dirCount; ++j) {
            SetRegister(dirLightSlots[j][0], kZero);
            SetRegister(dirLightSlots[j][1], kZero);
        }
        for (std::uint32_t j = 0; j < pointCount; ++j) {
            SetRegister(pointLightSlots[j][0], kZero);
            SetRegister(pointLightSlots[j][1], kZero);
        }
        return;
    }
    const float* colour = instance->colour;
    float sum[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<CRenderLight*>& lights = SharedLights();
    lights.clear();
    if (instance->receivesLights)
        instance->CollectLights(lights);
    else
        sum[0] = sum[1] = sum[2] = s;
    const COrientation& world = instance->GetWorldTransform();
    std::uint32_t dirs = 0, points = 0;
    for (CRenderLight* light : lights) {
        if (!light)
            continue;
        const float k = light->intensity * s;
        if (light->kind == CRenderLight::kAmbient) {
            for (int i = 0; i < 3; ++i)
                sum[i] += k * light->colour[i];
            continue;
        }
        // Lights are taken in the order they were collected. Once the slots of their kind are
        // full, further ones are dropped, not added to the ambient sum; spot lights use point
        // light slots and get no cone.
        const bool directional = light->kind == CRenderLight::kDirectional && dirs < dirCount;
        const bool point =
            (light->kind == CRenderLight::kPoint || light->kind == CRenderLight::kSpot) && points < pointCount;
        if (!directional && !point)
            continue;
        const float diffuse[4] = {k * light->colour[0] * colour[0], k * light->colour[1] * colour[1],
                                  k * light->colour[2] * colour[2], colour[3]};
        const COrientation& frame = light->GetWorldTransform();
        TVector v;
        if (directional) {
            world.InverseRotateVector(frame.row[0], v);
            // Negated so that the dot product with a normal facing against the light's axis is
            // positive.
            const float direction[4] = {-v.x, -v.y, -v.z, 0.0f};
            SetRegister(dirLightSlots[dirs][0], direction);
            SetRegister(dirLightSlots[dirs][1], diffuse);
            ++dirs;
        } else {
            world.InverseTransformPoint(frame.position, v);
            const float position[4] = {v.x, v.y, v.z, 0.0f};
            SetRegister(pointLightSlots[points][0], position);
            SetRegister(pointLightSlots[points][1], diffuse);
            ++points;
        }
    }
    // The slots left over would still shine with the lights of the object drawn before.
    for (; dirs < dirCount; ++dirs) {
        SetRegister(dirLightSlots[dirs][0], kZero);
        SetRegister(dirLightSlots[dirs][1], kZero);
    }
    for (; points < pointCount; ++points) {
        SetRegister(pointLightSlots[points][0], kZero);
        SetRegister(pointLightSlots[points][1], kZero);
    }
    // The ambient sum is complete only after the loop, because ambient lights may come anywhere in
    // the list. Its fourth part stays 1, so the alpha is that of the instance's colour.
    const float ambient[4] = {sum[0] * colour[0], sum[1] * colour[1], sum[2] * colour[2], sum[3] * colour[3]};
    SetConstant(kAmbientLight, ambient);
}
