/*
 * Builds the inputs that the linker tests share: a table of names to look up, the fragment sets
 * that supply them, and descriptions of shader configurations. A test first calls AddAllSets on
 * its Linker, because fragment names are known only once their set has been added. It then takes a
 * Config, reserves registers 0 to Reserved() - 1, and hands the result of FragmentList to Link.
 * Reservation and list come from the same Config, so the room kept for bones and the constants
 * that the fragments need change together. The helpers keep no state of their own; ids belong to
 * the Linker that was asked.
 */
#pragma once
// The dynamic shaders' use of the linker, as the rasterizer will drive it: the name table, the
// fragment order of a configuration and its register reservation.

#include "platform/shaderlink/linker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace shaderlinktest {

using namespace platform::shaderlink;

// The name tests expect each entry of kNameTable to resolve after these seven are added, so a
// table name from another set needs that set here too.
inline const char* const kSets[] = {"basis",    "miscvertex", "lighting",  "objspace",
                                    "eyespace", "skinning",   "spacewarps"};

// 60 constant names, then 97 fragment names.
inline const std::array<const char*, 157> kNameTable = {
    "c_constants",
    "c_constants2",
    "c_worldviewprojection_0",
    "c_worldviewprojection_1",
    "c_worldviewprojection_2",
    "c_worldviewprojection_3",
    "c_world_0",
    "c_world_1",
    "c_world_2",
    "c_viewprojection_0",
    "c_viewprojection_1",
    "c_viewprojection_2",
    "c_viewprojection_3",
    "c_uvxform_0",
    "c_uvxform_1",
    "c_mat_power",
    "c_pointlight_diffuse",
    "c_pointlight_specular",
    "c_dirlight_diffuse",
    "c_dirlight_specular",
    "c_worldviewcubemap_0",
    "c_worldviewcubemap_1",
    "c_worldviewcubemap_2",
    "c_worldview_0",
    "c_worldview_1",
    "c_worldview_2",
    "c_worldview_3",
    "c_worldviewit_0",
    "c_worldviewit_1",
    "c_worldviewit_2",
    "c_dirlight_direction",
    "c_dirlight_halfvector",
    "c_pointlight_position",
    "c_eyespace_eyevector",
    "c_ambient_light",
    "c_cubematrix_0",
    "c_cubematrix_1",
    "c_cubematrix_2",
    "c_fogconst",
    "c_objectspace_eyeposition",
    "c_objectspace_eyevector",
    "c_worldspace_eyeposition",
    "c_worldspace_eyevector",
    "c_world_offset_object_scale",
    "c_world_offset_scene_ref",
    "c_world_offset_scene_region_inv",
    "c_world_offset_addr",
    "c_world_offset_scene_ref2",
    "c_world_offset_scene_region_inv2",
    "c_decompress_object_scale",
    "c_wavewarp_ref1",
    "c_wavewarp_amt1",
    "c_wavewarp_dir1",
    "c_wavewarp_ref2",
    "c_wavewarp_amt2",
    "c_wavewarp_dir2",
    "c_screen_const",
    "c_refraction_const",
    "c_heightfogplane",
    "c_heightfogconst",
    // fragments
    "f_loadbone0_index",
    "f_loadbone1_index",
    "f_loadbone2_index",
    "f_loadbone3_index",
    "f_loadbone4_index",
    "f_loadbone5_index",
    "f_getbonepos",
    "f_getbonenormal",
    "f_accumulatebone0_pos",
    "f_accumulatebone1_pos",
    "f_accumulatebone2_pos",
    "f_accumulatebone3_pos",
    "f_accumulatebone4_pos",
    "f_accumulatebone5_pos",
    "f_accumulatebone0_normal",
    "f_accumulatebone1_normal",
    "f_accumulatebone2_normal",
    "f_accumulatebone3_normal",
    "f_accumulatebone4_normal",
    "f_accumulatebone5_normal",
    "f_normalizeobject_normal",
    "f_move_fixed_localposition",
    "f_objectspace_to_worldspace",
    "f_apply_worldwarp",
    "f_apply_worldwarp2",
    "f_outputworldpos_clipspace",
    "f_outputobjectpos_clipspace",
    "f_decompress_vertex",
    "f_move_fixed_basisvectors",
    "f_wavewarp",
    "f_refraction",
    "f_set_power",
    "f_clamp_diffuse_exponentiate_specular",
    "f_pointlight_accumulate_diffuse",
    "f_pointlight_accumulate_specular",
    "f_dirlight_accumulate_diffuse",
    "f_dirlight_accumulate_specular",
    "f_write_diffuse_result",
    "f_write_specular_result",
    "f_output_basisvector_eyevector",
    "f_skin_basisvectors",
    "f_get_basisvectors_bones",
    "f_accumulatebone0_basisvectors",
    "f_accumulatebone1_basisvectors",
    "f_accumulatebone2_basisvectors",
    "f_accumulatebone3_basisvectors",
    "f_accumulatebone4_basisvectors",
    "f_accumulatebone5_basisvectors",
    "f_calculate_normal_from_skinnedbasisvectors",
    "f_calculate_normal_from_inputbasisvectors",
    "f_calculate_basisvectors",
    "f_create_eyespace_vertex",
    "f_create_eyespace_normal",
    "f_create_eyespace_eyevector_local_viewer",
    "f_calculate_eyespace_reflection",
    "f_calculate_eyespace_directionallight_diffuse_intensity",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_eyespace_pointlight_vector",
    "f_calculate_eyespace_pointlight_diffuse_intensity",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_rdotl",
    "f_set_defaults",
    "f_set_ambient",
    "f_set_objectspace_normal",
    "f_calculate_cubereflection_vector",
    "f_calculate_linear_range_fog",
    "f_calculate_height_fog",
    "f_write_texture",
    "f_write_default_diffuse",
    "f_write_default_specular",
    "f_write_default_texture",
    "f_write_default_texture_uv_xform",
    "f_create_objectspace_eyevector_local_viewer",
    "f_calculate_objectspace_reflection",
    "f_calculate_objectspace_directionallight_diffuse_intensity",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_objectspace_pointlight_vector",
    "f_calculate_objectspace_pointlight_diffuse_intensity",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_rdotl",
    "f_create_worldspace_eyevector_local_viewer",
    "f_calculate_worldspace_reflection",
    "f_calculate_worldspace_directionallight_diffuse_intensity",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_rdotl",
    "f_calculate_worldspace_pointlight_vector",
    "f_calculate_worldspace_pointlight_diffuse_intensity",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_localviewer",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer",
    "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_rdotl",
};
// Index of the first fragment name in kNameTable: entries 0 to 59 are looked up with ConstantId,
// entries 60 to 156 with FragmentId. A new constant goes before that point and raises both this
// number and the array size; with too large a size the last entries would be null pointers.
constexpr std::size_t kConstantNames = 60;

// The dynamic shaders' declaration: eight colour words.
inline const std::uint32_t kDeclaration[] = {0x20000000u, 0x40040000u, 0x40040001u, 0x40040002u, 0x40040003u,
                                             0x40040004u, 0x4004000Bu, 0x4004000Cu, 0x4004000Fu, 0xFFFFFFFFu};

// One shader variant, from which both the register reservation and the fragment list are derived.
// Each light takes 2 registers from the bone range and wave warp takes 6: the defaults give 76 - 8
// = 68, one light of each kind gives 72, and two of each with wave warp gives 62. The arithmetic
// is unsigned, so more than 38 lights in total would wrap around.
struct Config {
    // The defaults describe an unskinned vertex with two lights of each kind; together with
    // heightFog below they are what a plain Config links.
    std::uint32_t influences = 0, pointLights = 2, dirLights = 2;
    bool cube = false, heightFog = true, uvXform = false, waveWarp = false, refraction = false;

    // Label for test traces; the lights and influences are always printed, the extras only when
    // set. A default Config gives "I0 P2 D2 fog".
    std::string Name() const {
        std::string n =
            "I" + std::to_string(influences) + " P" + std::to_string(pointLights) + " D" + std::to_string(dirLights);
        n += cube ? " cube" : "";
        n += heightFog ? " fog" : "";
        n += uvXform ? " uvxform" : "";
        n += waveWarp ? " wave" : "";
        n += refraction ? " refraction" : "";
        return n;
    }
    // Registers 0 .. Reserved() - 1 hold bone matrices.
    std::uint32_t Reserved() const { return 76 - 2 * (pointLights + dirLights) - (waveWarp ? 6 : 0); }
    // Three registers make one bone matrix and the division drops the remainder: 68 registers hold
    // 22 bones and leave 2 unused. Without influences the palette is 0, although Reserved() still
    // gives a range and the tests reserve it.
    std::uint32_t Palette() const { return influences ? Reserved() / 3 : 0; }
};

// Every configuration the dynamic shaders make: skinned or not, two lights of each kind or one
// (refraction), and each extra.
inline std::vector<Config> AllConfigs() {
    std::vector<Config> out;
    for (std::uint32_t infl : {0u, 4u}) {
        // Each of the 32 values is a set of five flags, so with the two influence counts there are
        // 64 configurations. For example, 18 = 16 + 2 is refraction with height fog.
        for (int extras = 0; extras < 32; ++extras) {
            Config c;
            c.influences = infl;
            c.cube = extras & 1;
            // The masked value is converted to bool, so any nonzero bit counts as true, here 2.
            c.heightFog = extras & 2;
            c.uvXform = extras & 4;
            c.waveWarp = extras & 8;
            c.refraction = extras & 16;
            // Reads c.refraction, so it has to follow the line that sets it.
            c.pointLights = c.dirLights = c.refraction ? 1 : 2;
            out.push_back(c);
        }
    }
    return out;
}

// The failed check does not stop the test, since a function that returns a value cannot use
// ASSERT. A name that is not found is expected to give 0, which is also the end mark of a fragment
// list and would cut the list short there.
inline std::uint32_t Id(const Linker& l, const char* name) {
    std::uint32_t id = 0;
    EXPECT_TRUE(l.FragmentId(name, &id)) << name;
    return id;
}
// Constant ids are a separate lookup: a fragment name is refused here, as the name test checks.
inline std::uint32_t ConstId(const Linker& l, const char* name) {
    std::uint32_t id = 0;
    EXPECT_TRUE(l.ConstantId(name, &id)) << name;
    return id;
}

inline void AddAllSets(Linker& l) {
    for (const char* set : kSets) {
        // ASSERT leaves only this helper, so the calling test runs on after a failure, with the
        // remaining sets not added.
        ASSERT_TRUE(l.AddFragments(set)) << set;
    }
}

// The fragment ids of a configuration, ending with 0.
inline std::vector<std::uint32_t> FragmentList(const Linker& l, const Config& c) {
    std::vector<std::uint32_t> ids;
    // Looks the name up at once, so the sets must already have been added to l.
    auto add = [&](const std::string& name) { ids.push_back(Id(l, name.c_str())); };
    add("f_decompress_vertex");
    if (c.influences == 0) {
        add("f_move_fixed_localposition");
    } else {
        // Each influence adds three fragments, and f_getbonepos is repeated between the numbered
        // load and accumulate steps of its bone. Four influences give 12 entries in place of the
        // single f_move_fixed_localposition. The table has numbered names for bones 0 to 5 only,
        // so more than 6 influences would fail the lookup.
        for (std::uint32_t i = 0; i < c.influences; ++i) {
            add("f_loadbone" + std::to_string(i) + "_index");
            add("f_getbonepos");
            add("f_accumulatebone" + std::to_string(i) + "_pos");
        }
    }
    add("f_move_fixed_basisvectors");
    add("f_calculate_normal_from_inputbasisvectors");
    if (c.influences) {
        add("f_normalizeobject_normal");
    }
    // This extra also lowers Reserved() by 6, so the flag changes the list and the reservation
    // together.
    if (c.waveWarp) {
        add("f_wavewarp");
    }
    add("f_outputobjectpos_clipspace");
    // Reflection and height fog both bring in this fragment, so it is added once ahead of them.
    if (c.cube || c.heightFog) {
        add("f_create_objectspace_eyevector_local_viewer");
    }
    if (c.cube) {
        add("f_calculate_objectspace_reflection");
        add("f_calculate_cubereflection_vector");
    }
    if (c.heightFog) {
        add("f_calculate_height_fog");
    }
    add("f_set_ambient");
    // The same names are added once per light, without a light number. The configuration test
    // expects c_dirlight_diffuse to have a slot for element j exactly when j < dirLights, so the
    // number of repeats matters.
    for (std::uint32_t j = 0; j < c.dirLights; ++j) {
        add("f_calculate_objectspace_directionallight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_dirlight_accumulate_diffuse");
    }
    // Point lights take four fragments each, one more than directional lights, for the light
    // vector.
    for (std::uint32_t j = 0; j < c.pointLights; ++j) {
        add("f_calculate_objectspace_pointlight_vector");
        add("f_calculate_objectspace_pointlight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_pointlight_accumulate_diffuse");
    }
    add("f_write_diffuse_result");
    // Refraction replaces the texture output, so uvXform has no effect beside it: extras 16 and 20
    // give the same list under different names, and the tests expect no c_uvxform slots for
    // either.
    if (c.refraction) {
        add("f_refraction");
    } else {
        add(c.uvXform ? "f_write_default_texture_uv_xform" : "f_write_default_texture");
    }
    // Link receives only a pointer, so this 0 is what marks the end. The default configuration
    // gives 24 ids and the 0; with four influences it is 36 and the 0.
    ids.push_back(0);
    return ids;
}

} // namespace shaderlinktest
