// vs.1.1 fragments of the dynamic mesh shaders.
//
// Vertex (eight colour words, each fetched as bytes / 255):
//   v0 = (x lo, x hi, y lo, y hi), v1 = (z lo, z hi, 0, 0), v2 = (u lo, u hi, v lo, v hi): 16-bit
//        position and texture coordinates, decompressed with c_decompress_object_scale
//        (2R/257, R, 2E/257, E): value = (lo + 256 hi) * 2R/257 - R;
//   v3, v4 = tangent and second basis vector, (c + 1) / 2 per component;
//   v11 = four bone weights (adding up to 1), v12 = four bone-register offsets / 255 (3 per bone);
//   v15 = wave-warp word: x the weight of the first wave, y of the second.
// Constants: c_constants = (0, 1, 2, 256); matrices arrive as transposed rows, so that dp4 with
// (P, 1) gives P x M; everything about the object is in its local frame.
// Shared temporaries: t_objpos decompressed position (w 1), t_uv (u, v, 0, 1), t_pos the position
// the mesh is drawn at (w 1), t_tangent, t_binormal, t_normal, t_bonepos, t_clip, t_eyevector
// (direction to the eye, w its distance), t_reflection, t_diffuse, t_intensity (x), t_lightvector.

#include "platform/shaderlink/fragment_library.h"

namespace platform::shaderlink {

namespace {

#define LOADBONE(i, k)                                                                                                 \
    "rcp _half.x, c_constants.z\n"                                                                                     \
    "mad _off.x, v12." k ", c_constants.w, -v12." k "\n"                                                               \
    "add _off.x, _off.x, _half.x\n"                                                                                    \
    "mov a0.x, _off.x\n"

#define ACCUMULATE_POS(k) "mad t_pos.xyz, t_bonepos, v11." k ", t_pos\n"

const FragmentSource kFragments[] = {
    // ---- basis --------------------------------------------------------------------------------
    // in v0 v1 v2; out t_objpos t_uv; temps _xyz _uv
    {"basis", "f_decompress_vertex",
     "mad _xyz.xy, v0.yw, c_constants.w, v0.xz\n"
     "mad _xyz.z, v1.y, c_constants.w, v1.x\n"
     "mad t_objpos.xyz, _xyz, c_decompress_object_scale.x, -c_decompress_object_scale.y\n"
     "mov t_objpos.w, c_constants.y\n"
     "mad _uv.xy, v2.yw, c_constants.w, v2.xz\n"
     "mad t_uv.xy, _uv, c_decompress_object_scale.z, -c_decompress_object_scale.w\n"
     "mov t_uv.zw, c_constants.xxxy\n"},
    // in t_objpos; out t_pos
    {"basis", "f_move_fixed_localposition", "mov t_pos, t_objpos\n"},
    // in v3 v4; out t_tangent t_binormal
    {"basis", "f_move_fixed_basisvectors",
     "mad t_tangent.xyz, v3, c_constants.z, -c_constants.y\n"
     "mad t_binormal.xyz, v4, c_constants.z, -c_constants.y\n"},
    // in t_tangent t_binormal; out t_normal = tangent x binormal; temps _c
    {"basis", "f_calculate_normal_from_inputbasisvectors",
     "mul _c.xyz, t_tangent.yzx, t_binormal.zxy\n"
     "mad t_normal.xyz, -t_tangent.zxy, t_binormal.yzx, _c\n"},
    // in/out t_normal; temps _len
    {"basis", "f_normalizeobject_normal",
     "dp3 _len.w, t_normal, t_normal\n"
     "rsq _len.w, _len.w\n"
     "mul t_normal.xyz, t_normal, _len.w\n"},
    {"basis", "f_calculate_normal_from_skinnedbasisvectors", nullptr},
    {"basis", "f_calculate_basisvectors", nullptr},
    {"basis", "f_output_basisvector_eyevector", nullptr},

    // ---- miscvertex ---------------------------------------------------------------------------
    // in t_pos; out oPos t_clip
    {"miscvertex", "f_outputobjectpos_clipspace",
     "dp4 t_clip.x, t_pos, c_worldviewprojection_0\n"
     "dp4 t_clip.y, t_pos, c_worldviewprojection_1\n"
     "dp4 t_clip.z, t_pos, c_worldviewprojection_2\n"
     "dp4 t_clip.w, t_pos, c_worldviewprojection_3\n"
     "mov oPos, t_clip\n"},
    // in t_reflection; out oT1 (the environment stage) in world space
    {"miscvertex", "f_calculate_cubereflection_vector",
     "dp3 oT1.x, t_reflection, c_cubematrix_0\n"
     "dp3 oT1.y, t_reflection, c_cubematrix_1\n"
     "dp3 oT1.z, t_reflection, c_cubematrix_2\n"},
    // in t_pos t_eyevector; out oFog = 1 - height factor x distance factor; temps _h
    // height factor: the plane, 1 at the start elevation, 0 at the end; distance factor:
    // (distance - c_heightfogconst.y) * c_heightfogconst.x; both clamped to 0..1.
    {"miscvertex", "f_calculate_height_fog",
     "dp4 _h.x, t_pos, c_heightfogplane\n"
     "max _h.x, _h.x, c_constants.x\n"
     "min _h.x, _h.x, c_constants.y\n"
     "sub _h.y, t_eyevector.w, c_heightfogconst.y\n"
     "mul _h.y, _h.y, c_heightfogconst.x\n"
     "max _h.y, _h.y, c_constants.x\n"
     "min _h.y, _h.y, c_constants.y\n"
     "mul _h.x, _h.x, _h.y\n"
     "sub oFog.x, c_constants.y, _h.x\n"},
    // out t_diffuse
    {"miscvertex", "f_set_ambient", "mov t_diffuse, c_ambient_light\n"},
    // in t_diffuse; out oD0
    {"miscvertex", "f_write_diffuse_result", "mov oD0, t_diffuse\n"},
    // in t_uv; out oT0
    {"miscvertex", "f_write_default_texture", "mov oT0.xy, t_uv\n"},
    // in t_uv; out oT0 = (u, v, 0, 1) x the texture transform
    {"miscvertex", "f_write_default_texture_uv_xform",
     "dp4 oT0.x, t_uv, c_uvxform_0\n"
     "dp4 oT0.y, t_uv, c_uvxform_1\n"},
    // out oD0 white
    {"miscvertex", "f_write_default_diffuse", "mov oD0, c_constants.y\n"},
    // out oD1 black
    {"miscvertex", "f_write_default_specular", "mov oD1, c_constants.x\n"},
    {"miscvertex", "f_outputworldpos_clipspace", nullptr},
    {"miscvertex", "f_objectspace_to_worldspace", nullptr},
    {"miscvertex", "f_set_defaults", nullptr},
    {"miscvertex", "f_set_objectspace_normal", nullptr},
    {"miscvertex", "f_calculate_linear_range_fog", nullptr},
    {"miscvertex", "f_write_texture", nullptr},
    {"miscvertex", "f_write_specular_result", nullptr},

    // ---- lighting -----------------------------------------------------------------------------
    // in/out t_intensity.x: the diffuse term clamped at 0 (no specular term in these shaders)
    {"lighting", "f_clamp_diffuse_exponentiate_specular", "max t_intensity.x, t_intensity.x, c_constants.x\n"},
    // in t_intensity t_diffuse; out t_diffuse += light colour x intensity (alpha kept)
    {"lighting", "f_dirlight_accumulate_diffuse",
     "mad t_diffuse.xyz, c_dirlight_diffuse[@], t_intensity.x, t_diffuse\n"},
    {"lighting", "f_pointlight_accumulate_diffuse",
     "mad t_diffuse.xyz, c_pointlight_diffuse[@], t_intensity.x, t_diffuse\n"},
    {"lighting", "f_set_power", nullptr},
    {"lighting", "f_pointlight_accumulate_specular", nullptr},
    {"lighting", "f_dirlight_accumulate_specular", nullptr},

    // ---- objspace -----------------------------------------------------------------------------
    // in t_pos; out t_eyevector (unit vector to the eye, w the distance); temps _e _r
    {"objspace", "f_create_objectspace_eyevector_local_viewer",
     "sub _e.xyz, c_objectspace_eyeposition, t_pos\n"
     "dp3 _e.w, _e, _e\n"
     "rsq _r.w, _e.w\n"
     "mul t_eyevector.xyz, _e, _r.w\n"
     "mul t_eyevector.w, _e.w, _r.w\n"},
    // in t_normal t_eyevector; out t_reflection = 2 (n.e) n - e; temps _d
    {"objspace", "f_calculate_objectspace_reflection",
     "dp3 _d.x, t_normal, t_eyevector\n"
     "mul _d.x, _d.x, c_constants.z\n"
     "mad t_reflection.xyz, t_normal, _d.x, -t_eyevector\n"},
    // in t_normal; out t_intensity.x = n . (direction towards the light)
    {"objspace", "f_calculate_objectspace_directionallight_diffuse_intensity",
     "dp3 t_intensity.x, t_normal, c_dirlight_direction[@]\n"},
    // in t_pos; out t_lightvector (unit vector to the light); temps _l
    {"objspace", "f_calculate_objectspace_pointlight_vector",
     "sub _l.xyz, c_pointlight_position[@], t_pos\n"
     "dp3 _l.w, _l, _l\n"
     "rsq _l.w, _l.w\n"
     "mul t_lightvector.xyz, _l, _l.w\n"},
    // in t_normal t_lightvector; out t_intensity.x
    {"objspace", "f_calculate_objectspace_pointlight_diffuse_intensity",
     "dp3 t_intensity.x, t_normal, t_lightvector\n"},
    {"objspace", "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"objspace", "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"objspace", "f_calculate_objectspace_directionallight_diffuse_and_specular_intensity_rdotl", nullptr},
    {"objspace", "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"objspace", "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"objspace", "f_calculate_objectspace_pointlight_diffuse_and_specular_intensity_rdotl", nullptr},

    // ---- eyespace (names only) ----------------------------------------------------------------
    {"eyespace", "f_create_eyespace_vertex", nullptr},
    {"eyespace", "f_create_eyespace_normal", nullptr},
    {"eyespace", "f_create_eyespace_eyevector_local_viewer", nullptr},
    {"eyespace", "f_calculate_eyespace_reflection", nullptr},
    {"eyespace", "f_calculate_eyespace_directionallight_diffuse_intensity", nullptr},
    {"eyespace", "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"eyespace", "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"eyespace", "f_calculate_eyespace_directionallight_diffuse_and_specular_intensity_rdotl", nullptr},
    {"eyespace", "f_calculate_eyespace_pointlight_vector", nullptr},
    {"eyespace", "f_calculate_eyespace_pointlight_diffuse_intensity", nullptr},
    {"eyespace", "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"eyespace", "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"eyespace", "f_calculate_eyespace_pointlight_diffuse_and_specular_intensity_rdotl", nullptr},
    {"eyespace", "f_create_worldspace_eyevector_local_viewer", nullptr},
    {"eyespace", "f_calculate_worldspace_reflection", nullptr},
    {"eyespace", "f_calculate_worldspace_directionallight_diffuse_intensity", nullptr},
    {"eyespace", "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"eyespace", "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"eyespace", "f_calculate_worldspace_directionallight_diffuse_and_specular_intensity_rdotl", nullptr},
    {"eyespace", "f_calculate_worldspace_pointlight_vector", nullptr},
    {"eyespace", "f_calculate_worldspace_pointlight_diffuse_intensity", nullptr},
    {"eyespace", "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_localviewer", nullptr},
    {"eyespace", "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_nonlocalviewer", nullptr},
    {"eyespace", "f_calculate_worldspace_pointlight_diffuse_and_specular_intensity_rdotl", nullptr},

    // ---- skinning -----------------------------------------------------------------------------
    // in v12; out a0.x = the bone's register offset, rounded (a0 takes the floor); temps _half _off
    {"skinning", "f_loadbone0_index", LOADBONE(0, "x")},
    {"skinning", "f_loadbone1_index", LOADBONE(1, "y")},
    {"skinning", "f_loadbone2_index", LOADBONE(2, "z")},
    {"skinning", "f_loadbone3_index", LOADBONE(3, "w")},
    {"skinning", "f_loadbone4_index", nullptr},
    {"skinning", "f_loadbone5_index", nullptr},
    // in t_objpos a0; out t_bonepos = the position through the bone at c[a0.x]..c[a0.x + 2]
    {"skinning", "f_getbonepos",
     "dp4 t_bonepos.x, t_objpos, c[a0.x+0]\n"
     "dp4 t_bonepos.y, t_objpos, c[a0.x+1]\n"
     "dp4 t_bonepos.z, t_objpos, c[a0.x+2]\n"},
    // in t_bonepos v11 (t_pos after the first); out t_pos += weight x t_bonepos
    {"skinning", "f_accumulatebone0_pos",
     "mul t_pos.xyz, t_bonepos, v11.x\n"
     "mov t_pos.w, c_constants.y\n"},
    {"skinning", "f_accumulatebone1_pos", ACCUMULATE_POS("y")},
    {"skinning", "f_accumulatebone2_pos", ACCUMULATE_POS("z")},
    {"skinning", "f_accumulatebone3_pos", ACCUMULATE_POS("w")},
    {"skinning", "f_accumulatebone4_pos", nullptr},
    {"skinning", "f_accumulatebone5_pos", nullptr},
    {"skinning", "f_getbonenormal", nullptr},
    {"skinning", "f_accumulatebone0_normal", nullptr},
    {"skinning", "f_accumulatebone1_normal", nullptr},
    {"skinning", "f_accumulatebone2_normal", nullptr},
    {"skinning", "f_accumulatebone3_normal", nullptr},
    {"skinning", "f_accumulatebone4_normal", nullptr},
    {"skinning", "f_accumulatebone5_normal", nullptr},
    {"skinning", "f_skin_basisvectors", nullptr},
    {"skinning", "f_get_basisvectors_bones", nullptr},
    {"skinning", "f_accumulatebone0_basisvectors", nullptr},
    {"skinning", "f_accumulatebone1_basisvectors", nullptr},
    {"skinning", "f_accumulatebone2_basisvectors", nullptr},
    {"skinning", "f_accumulatebone3_basisvectors", nullptr},
    {"skinning", "f_accumulatebone4_basisvectors", nullptr},
    {"skinning", "f_accumulatebone5_basisvectors", nullptr},

    // ---- spacewarps ---------------------------------------------------------------------------
    // in/out t_pos; in v15; temps _a _b
    // Per wave: f = frac(p . ref.xyz + ref.w), offset = amt x sin(2 pi f) x weight, the sine by
    // the parabola -4 u (1 - |u|) with u = 2f - 1.
    {"spacewarps", "f_wavewarp",
     "dp3 _a.x, t_pos, c_wavewarp_ref1\n"
     "add _a.x, _a.x, c_wavewarp_ref1.w\n"
     "dp3 _a.y, t_pos, c_wavewarp_ref2\n"
     "add _a.y, _a.y, c_wavewarp_ref2.w\n"
     "frc _a.xy, _a\n"
     "mad _a.xy, _a, c_constants.z, -c_constants.y\n"
     "max _b.xy, _a, -_a\n"
     "sub _b.xy, c_constants.y, _b\n"
     "mul _a.xy, _a, _b\n"
     "mul _a.xy, _a, v15\n"
     "mul _a.xy, _a, -c_constants.z\n"
     "mul _a.xy, _a, c_constants.z\n"
     "mad t_pos.xyz, c_wavewarp_amt1, _a.x, t_pos\n"
     "mad t_pos.xyz, c_wavewarp_amt2, _a.y, t_pos\n"},
    // in t_clip t_normal; out oT0 = the screen position bent by the normal, in the refraction
    // texture: (x 0.5 + 0.5, y (-0.5 / aspect) + 0.5); temps _w _s
    {"spacewarps", "f_refraction",
     "rcp _w.w, t_clip.w\n"
     "mul _s.xy, t_clip, _w.w\n"
     "mad _s.xy, t_normal, c_refraction_const.y, _s\n"
     "mul _s.xy, _s, c_screen_const\n"
     "add oT0.xy, _s, c_screen_const.x\n"},
    {"spacewarps", "f_apply_worldwarp", nullptr},
    {"spacewarps", "f_apply_worldwarp2", nullptr},
};

#undef LOADBONE
#undef ACCUMULATE_POS

const ConstantName kConstants[] = {
    {"c_constants", 1},
    {"c_constants2", 1},
    {"c_worldviewprojection_0", 1},
    {"c_worldviewprojection_1", 1},
    {"c_worldviewprojection_2", 1},
    {"c_worldviewprojection_3", 1},
    {"c_world_0", 1},
    {"c_world_1", 1},
    {"c_world_2", 1},
    {"c_viewprojection_0", 1},
    {"c_viewprojection_1", 1},
    {"c_viewprojection_2", 1},
    {"c_viewprojection_3", 1},
    {"c_uvxform_0", 1},
    {"c_uvxform_1", 1},
    {"c_mat_power", 1},
    {"c_pointlight_diffuse", 8},
    {"c_pointlight_specular", 8},
    {"c_dirlight_diffuse", 8},
    {"c_dirlight_specular", 8},
    {"c_worldviewcubemap_0", 1},
    {"c_worldviewcubemap_1", 1},
    {"c_worldviewcubemap_2", 1},
    {"c_worldview_0", 1},
    {"c_worldview_1", 1},
    {"c_worldview_2", 1},
    {"c_worldview_3", 1},
    {"c_worldviewit_0", 1},
    {"c_worldviewit_1", 1},
    {"c_worldviewit_2", 1},
    {"c_dirlight_direction", 8},
    {"c_dirlight_halfvector", 8},
    {"c_pointlight_position", 8},
    {"c_eyespace_eyevector", 1},
    {"c_ambient_light", 1},
    {"c_cubematrix_0", 1},
    {"c_cubematrix_1", 1},
    {"c_cubematrix_2", 1},
    {"c_fogconst", 1},
    {"c_objectspace_eyeposition", 1},
    {"c_objectspace_eyevector", 1},
    {"c_worldspace_eyeposition", 1},
    {"c_worldspace_eyevector", 1},
    {"c_world_offset_object_scale", 1},
    {"c_world_offset_scene_ref", 1},
    {"c_world_offset_scene_region_inv", 1},
    {"c_world_offset_addr", 1},
    {"c_world_offset_scene_ref2", 1},
    {"c_world_offset_scene_region_inv2", 1},
    {"c_decompress_object_scale", 1},
    {"c_wavewarp_ref1", 1},
    {"c_wavewarp_amt1", 1},
    {"c_wavewarp_dir1", 1},
    {"c_wavewarp_ref2", 1},
    {"c_wavewarp_amt2", 1},
    {"c_wavewarp_dir2", 1},
    {"c_screen_const", 1},
    {"c_refraction_const", 1},
    {"c_heightfogplane", 1},
    {"c_heightfogconst", 1},
};

} // namespace

const FragmentSource* FragmentLibrary(std::size_t& count) {
    count = sizeof(kFragments) / sizeof(kFragments[0]);
    return kFragments;
}

const ConstantName* ConstantTable(std::size_t& count) {
    count = sizeof(kConstants) / sizeof(kConstants[0]);
    return kConstants;
}

} // namespace platform::shaderlink
