// Names, reservation, limits and refusals of the linker, without a device.

#include "platform/debug/debug.h"
#include "shaderlink_fixture.h"

#include <cstdio>
#include <set>

namespace shaderlinktest {
namespace {

TEST(ShaderLinkerNames, EveryNameOfTheTableResolvesOnceTheSevenSetsAreAdded) {
    Linker l;
    std::uint32_t id = 7;
    EXPECT_FALSE(l.FragmentId("f_decompress_vertex", &id));
    EXPECT_EQ(id, 0u);
    AddAllSets(l);
    EXPECT_TRUE(l.AddFragments("basis")); // again: nothing changes
    std::set<std::uint32_t> fragments, constants;
    for (std::size_t i = 0; i < kNameTable.size(); ++i) {
        SCOPED_TRACE(kNameTable[i]);
        if (i < kConstantNames) {
            constants.insert(ConstId(l, kNameTable[i]));
        } else {
            fragments.insert(Id(l, kNameTable[i]));
        }
    }
    EXPECT_EQ(constants.size(), kConstantNames);
    EXPECT_EQ(fragments.size(), kNameTable.size() - kConstantNames);
    EXPECT_EQ(constants.count(0), 0u);
    EXPECT_EQ(fragments.count(0), 0u);

    platform::DebugCapture cap;
    EXPECT_FALSE(l.AddFragments("lighting.nvo"));
    EXPECT_FALSE(l.FragmentId("f_no_such_fragment", &id));
    EXPECT_FALSE(l.ConstantId("f_set_ambient", &id)); // a fragment is not a constant
    EXPECT_TRUE(cap.Contains("no fragment set named 'lighting.nvo'"));
}

TEST(ShaderLinkerNames, FragmentsOfASetAreKnownOnlyOnceThatSetIsAdded) {
    Linker l;
    ASSERT_TRUE(l.AddFragments("basis"));
    std::uint32_t id = 0;
    EXPECT_TRUE(l.FragmentId("f_decompress_vertex", &id));
    EXPECT_FALSE(l.FragmentId("f_getbonepos", &id));
    ASSERT_TRUE(l.AddFragments("skinning"));
    EXPECT_TRUE(l.FragmentId("f_getbonepos", &id));
}

// Every configuration links within vs.1.1, keeps the bone range free and answers the slot
// queries the shader makes.
TEST(ShaderLinkerConfigs, EveryConfigurationLinksWithinTheLimitsAboveTheBoneRange) {
    Linker l;
    AddAllSets(l);
    const auto table = [&](const char* n) { return ConstId(l, n); };
    for (const Config& c : AllConfigs()) {
        SCOPED_TRACE(c.Name());
        ASSERT_TRUE(l.ReserveConstants(0, c.Reserved() - 1));
        LinkedProgram p;
        ASSERT_TRUE(l.Link(FragmentList(l, c).data(), p));
        EXPECT_LE(p.instructionSlots, kMaxInstructionSlots);
        EXPECT_LE(p.temporaries, kMaxTemporaries);
        EXPECT_LE(c.Reserved() + p.constants, kConstantRegisters);

        std::uint32_t used = 0;
        for (std::size_t k = 0; k < kConstantNames; ++k) {
            const std::int32_t r = l.ConstantSlot(table(kNameTable[k]), 0);
            if (r >= 0) {
                ++used;
                EXPECT_GE(r, std::int32_t(c.Reserved())) << kNameTable[k];
                EXPECT_LT(r, std::int32_t(kConstantRegisters)) << kNameTable[k];
            }
        }
        for (std::uint32_t j = 0; j < 8; ++j) {
            const bool point = j < c.pointLights, dir = j < c.dirLights;
            EXPECT_EQ(l.ConstantSlot(table("c_pointlight_position"), j) >= 0, point) << j;
            EXPECT_EQ(l.ConstantSlot(table("c_pointlight_diffuse"), j) >= 0, point) << j;
            EXPECT_EQ(l.ConstantSlot(table("c_dirlight_direction"), j) >= 0, dir) << j;
            EXPECT_EQ(l.ConstantSlot(table("c_dirlight_diffuse"), j) >= 0, dir) << j;
        }
        EXPECT_EQ(l.ConstantSlot(table("c_pointlight_specular"), 0), -1);
        EXPECT_EQ(l.ConstantSlot(table("c_dirlight_halfvector"), 0), -1);
        EXPECT_EQ(l.ConstantSlot(table("c_heightfogconst"), 0) >= 0, c.heightFog);
        EXPECT_EQ(l.ConstantSlot(table("c_cubematrix_0"), 0) >= 0, c.cube);
        EXPECT_EQ(l.ConstantSlot(table("c_wavewarp_ref1"), 0) >= 0, c.waveWarp);
        EXPECT_EQ(l.ConstantSlot(table("c_refraction_const"), 0) >= 0, c.refraction);
        EXPECT_EQ(l.ConstantSlot(table("c_uvxform_0"), 0) >= 0, c.uvXform && !c.refraction);
        EXPECT_GE(l.ConstantSlot(table("c_ambient_light"), 0), 0);
        // The texture transform is loaded with one call of two registers.
        if (c.uvXform && !c.refraction) {
            EXPECT_EQ(l.ConstantSlot(table("c_uvxform_1"), 0), l.ConstantSlot(table("c_uvxform_0"), 0) + 1);
        }
        EXPECT_GE(used, 5u);
    }
}

TEST(ShaderLinkerConfigs, ReservationOfTheBonePaletteEdgeCases) {
    struct Case {
        Config c;
        std::uint32_t last, palette;
    };
    Config two, one, wave;
    two.influences = one.influences = wave.influences = 4;
    one.pointLights = one.dirLights = 1;
    one.refraction = true;
    wave.waveWarp = true;
    const Case cases[] = {{two, 67, 22}, {one, 71, 24}, {wave, 61, 20}};
    Linker l;
    AddAllSets(l);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.c.Name());
        EXPECT_EQ(cs.c.Reserved() - 1, cs.last);
        EXPECT_EQ(cs.c.Palette(), cs.palette);
        ASSERT_TRUE(l.ReserveConstants(0, cs.last));
        LinkedProgram p;
        ASSERT_TRUE(l.Link(FragmentList(l, cs.c).data(), p));
        // The bones are read relative to a0 from register 0 on; no named constant lies below last + 1.
        for (std::size_t k = 0; k < kConstantNames; ++k) {
            const std::int32_t r = l.ConstantSlot(ConstId(l, kNameTable[k]), 0);
            EXPECT_TRUE(r == -1 || r > std::int32_t(cs.last)) << kNameTable[k] << " at " << r;
        }
    }
}

TEST(ShaderLinkerConfigs, AReservationInTheMiddlePushesConstantsAroundIt) {
    Linker l;
    AddAllSets(l);
    ASSERT_TRUE(l.ReserveConstants(2, 70));
    Config c;
    LinkedProgram p;
    ASSERT_TRUE(l.Link(FragmentList(l, c).data(), p));
    EXPECT_EQ(l.ConstantSlot(ConstId(l, "c_constants"), 0), 0);
    EXPECT_EQ(l.ConstantSlot(ConstId(l, "c_decompress_object_scale"), 0), 1);
    EXPECT_EQ(l.ConstantSlot(ConstId(l, "c_worldviewprojection_0"), 0), 71); // four side by side
    EXPECT_EQ(l.ConstantSlot(ConstId(l, "c_worldviewprojection_3"), 0), 74);
}

TEST(ShaderLinkerRefusals, RefusedLinksAreResultsWithADebugLine) {
    Linker l;
    AddAllSets(l);
    // Fragments of the test's own, to reach limits the library's order never reaches.
    std::string thirteen, twoConstants = "mov t_a, c_constants\nadd t_a, c_constants, c_ambient_light\n";
    for (int i = 0; i < 13; ++i) {
        thirteen += "mov t_" + std::to_string(i) + ", v0\n";
    }
    thirteen += "mov oPos, v0\n";
    for (int i = 0; i < 13; ++i) {
        thirteen += "add oD0, t_" + std::to_string(i) + ", v1\n";
    }
    ASSERT_TRUE(l.AddFragment("f_test_thirteen_temporaries", thirteen.c_str()));
    ASSERT_TRUE(l.AddFragment("f_test_two_constants", twoConstants.c_str()));
    ASSERT_TRUE(l.AddFragment("f_test_light9", "mov oD0, c_dirlight_diffuse[8]\n"));

    const std::uint32_t decompress = Id(l, "f_decompress_vertex"), move = Id(l, "f_move_fixed_localposition"),
                        wave = Id(l, "f_wavewarp");
    std::vector<std::uint32_t> longList = {decompress, move};
    for (int i = 0; i < 8; ++i) {
        longList.push_back(wave); // 16 slots each
    }
    longList.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ids;
        const char* line;
    };
    const Case cases[] = {
        {"unknown id", {decompress, 999, 0}, "unknown fragment id 999"},
        {"name without code", {Id(l, "f_getbonenormal"), 0}, "f_getbonenormal has no code"},
        {"empty list", {0}, "no fragments to link"},
        {"read before write", {Id(l, "f_write_diffuse_result"), 0}, "t_diffuse is read before it is written"},
        {"too long", longList, "instruction slots, more than 128"},
        {"thirteen temporaries", {Id(l, "f_test_thirteen_temporaries"), 0}, "more than 12 temporaries"},
        {"two constants in one instruction", {Id(l, "f_test_two_constants"), 0}, "reads two constant registers"},
        {"element beyond the constant", {Id(l, "f_test_light9"), 0}, "c_dirlight_diffuse has no element 8"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        platform::DebugCapture cap;
        LinkedProgram p;
        EXPECT_FALSE(l.Link(cs.ids.data(), p));
        EXPECT_TRUE(p.tokens.empty());
        EXPECT_TRUE(cap.Contains(cs.line)) << cap.Text();
        EXPECT_EQ(l.ConstantSlot(ConstId(l, "c_constants"), 0), -1); // nothing answers for a refused link
    }
    LinkedProgram none;
    EXPECT_FALSE(l.Link(nullptr, none));

    // Constants: the full configuration does not fit when the reservation leaves few registers.
    Config full;
    full.influences = 4;
    full.cube = full.uvXform = full.waveWarp = true;
    ASSERT_TRUE(l.ReserveConstants(0, 80));
    platform::DebugCapture cap;
    LinkedProgram p;
    EXPECT_FALSE(l.Link(FragmentList(l, full).data(), p));
    EXPECT_TRUE(cap.Contains("more than the 96 constant registers")) << cap.Text();
    // and fits with the reservation it is linked with
    ASSERT_TRUE(l.ReserveConstants(0, full.Reserved() - 1));
    EXPECT_TRUE(l.Link(FragmentList(l, full).data(), p));
}

TEST(ShaderLinkerRefusals, FragmentsAndReservationsThatDoNotMakeSense) {
    Linker l;
    platform::DebugCapture cap;
    const char* bad[] = {
        "mov t_a, c_no_such_constant\n", // unknown constant
        "foo t_a, v0\n",                 // unknown instruction
        "mov v0, t_a\n",                 // inputs are not written
        "mov t_a, oPos\n",               // outputs are not read
        "add t_a, v0\n",                 // operand count
        "mov t_a.yx, v0\n",              // mask out of order
        "mov t_a, v16\n",                // no such input
        "mov t_a, v0.xyzwx\n",           // swizzle too long
        "add a0.x, v0, v0\n",            // only mov writes a0
        "mov t_a, c_constants[x]\n",     // element
        // A matrix reads rows in a row: never from a temporary or a single named constant, and
        // never past the last register.
        "mov t_m, v0\nm4x4 oPos, v1, t_m\n",
        "m4x4 oPos, v0, c_constants\n",
        "m3x2 oT0.xy, v0, c[a0.x+95]\n",
    };
    int n = 0;
    for (const char* code : bad) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(l.AddFragment("f_bad" + std::to_string(n++), code));
    }
    EXPECT_TRUE(cap.Contains("does not parse"));
    ASSERT_TRUE(l.AddFragment("f_ok", "mov oPos, v0\n"));
    EXPECT_FALSE(l.AddFragment("f_ok", "mov oPos, v0\n")); // name taken
    ASSERT_TRUE(l.AddFragment("f_matrix", "m4x4 oPos, v0, c[a0.x+92]\n"));
    // A set never takes over a name the caller added first.
    ASSERT_TRUE(l.AddFragment("f_getbonepos", "mov oPos, v0\n"));
    std::uint32_t before = 0, after = 0;
    ASSERT_TRUE(l.FragmentId("f_getbonepos", &before));
    EXPECT_FALSE(l.AddFragments("skinning"));
    EXPECT_TRUE(cap.Contains("fragment f_getbonepos is already known"));
    ASSERT_TRUE(l.FragmentId("f_getbonepos", &after));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(l.FragmentId("f_loadbone0_index", &after)); // nothing of the set was added
    EXPECT_FALSE(l.ReserveConstants(5, 4));
    EXPECT_FALSE(l.ReserveConstants(0, 96));
    EXPECT_EQ(l.ConstantSlot(0, 0), -1);
    EXPECT_EQ(l.ConstantSlot(12345, 0), -1);
}

TEST(ShaderLinkerTokens, TemporariesAreSharedByNameAndPrivateOnesAreFreedAfterTheirFragment) {
    Linker l;
    ASSERT_TRUE(l.AddFragment("f_a", "mov _x, v0\nmov t_shared, _x\n"));
    ASSERT_TRUE(l.AddFragment("f_b", "mov _x, v1\nadd t_shared, t_shared, _x\nmov oPos, t_shared\n"));
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(l.FragmentId("f_a", &a));
    ASSERT_TRUE(l.FragmentId("f_b", &b));
    const std::uint32_t ids[] = {a, b, 0};
    LinkedProgram p;
    ASSERT_TRUE(l.Link(ids, p));
    // _x of f_a dies when t_shared is written, so f_b's _x takes its register again: two in all.
    EXPECT_EQ(p.temporaries, 2u);
    EXPECT_EQ(p.instructionSlots, 5u);
    const std::vector<std::uint32_t> want = {0xFFFE0101u, 1,           0x800F0000u, 0x90E40000u, // mov r0, v0
                                             1,           0x800F0001u, 0x80E40000u,              // mov r1, r0
                                             1,           0x800F0000u, 0x90E40001u,              // mov r0, v1
                                             2,           0x800F0001u, 0x80E40001u, 0x80E40000u, // add r1, r1, r0
                                             1,           0xC00F0000u, 0x80E40001u,              // mov oPos, r1
                                             0x0000FFFFu};
    EXPECT_EQ(p.tokens, want);
}

} // namespace
} // namespace shaderlinktest
