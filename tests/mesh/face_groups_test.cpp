/*
 * Checks how the faces of a mesh are split into groups in which each vertex has one set of corner
 * data. Faces join across a shared edge when their material and corner data agree, and the groups
 * are then numbered by rising material. The tests make a mesh with one record per face, by hand or
 * as a grid with seeded seams, and pass both to MeshFaceGroupTable::Build, which also creates the
 * mesh's adjacency. Results are compared with written-out numbers, with a plain reference sort or
 * with general rules. The table's byte form is also written, read back, cut short and damaged.
 */
#include "engine/mesh/face_groups.h"

#include "platform/debug/debug.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// records[f] belongs to face f of the mesh, so whoever adds a face must add a record too; Build
// refuses a mesh whose face has none.
struct Fixture {
    TriangleMeshBase mesh;
    std::vector<MeshFace> records;
};

// The values on either side of the uv are the same at each corner, so records made here differ
// only in material and uv until a test changes them.
MeshFace Record(std::int32_t material, std::uint32_t uv0 = 0, std::uint32_t uv1 = 0, std::uint32_t uv2 = 0) {
    MeshFace face;
    face.textureIndex = material;
    const std::uint32_t uv[3] = {uv0, uv1, uv2};
    for (int c = 0; c < 3; ++c)
        face.corner[c] = {0xFFFFFFFFu, uv[c], 7};
    return face;
}

Fixture Make(std::uint32_t vertices, std::vector<std::uint16_t> faces, std::vector<MeshFace> records) {
    Fixture f;
    f.mesh.vertexCount = vertices;
    f.mesh.faceCount = static_cast<std::uint32_t>(faces.size() / 3);
    f.mesh.faces = std::move(faces);
    // All vertices lie at the origin: faces are told apart by their indices and records alone, and
    // no test here looks at positions.
    f.mesh.positions.assign(vertices, TVector(0, 0, 0));
    f.records = std::move(records);
    return f;
}

// A grid of quads whose corners carry per-vertex data (so neighbouring faces match), with seeded
// seams: some faces take another material or another texture coordinate at one corner.
Fixture MakeSeamedGrid(std::uint32_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> faces;
    std::vector<MeshFace> records;
    auto at = [n](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint16_t>(y * (n + 1) + x); };
    // Each corner's uv is its vertex number, so neighbours agree wherever no seam is put. On
    // average one face in eight takes a material from 1 to 3. How many numbers are drawn depends
    // on the outcomes, so changing or reordering a draw moves the seams that follow for the same
    // seed.
    auto add = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        faces.insert(faces.end(), {a, b, c});
        MeshFace r = Record(random() % 8 == 0 ? 1 + static_cast<std::int32_t>(random() % 3) : 0, a, b, c);
        // The shift is far larger than any vertex number of the grids, so a changed uv cannot
        // match an unchanged one. Two faces shifted at the same vertex still agree with each
        // other.
        if (random() % 10 == 0)
            r.corner[random() % 3].uvIndex += 100000;
        if (random() % 20 == 0)
            r.corner[random() % 3].word = 0xFF0000FFu;
        records.push_back(r);
    };
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            add(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            add(at(x, y), at(x + 1, y + 1), at(x, y + 1));
        }
    return Make((n + 1) * (n + 1), std::move(faces), std::move(records));
}

// The reference for OrderGroupsByMaterial. It swaps as soon as a later entry is smaller, so equal
// materials may change order: for 1, 1, 0 the last entry trades places with the first, giving 2,
// 1, 0 where a stable sort would give 2, 0, 1.
std::vector<std::uint32_t> ExchangeSort(const std::vector<std::int32_t>& materials) {
    std::vector<std::uint32_t> order(materials.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j)
            if (materials[order[j]] < materials[order[i]])
                std::swap(order[i], order[j]);
    return order;
}

// The table holds the same split three times, as a group per face, as members per group and as
// group sizes, and these must agree. A failed ASSERT leaves only this function, and the calling
// test goes on.
void ExpectConsistent(const MeshFaceGroupTable& table, std::uint32_t faces) {
    ASSERT_EQ(table.elementCount, faces);
    ASSERT_EQ(table.faceGroup.size(), faces);
    ASSERT_EQ(table.groupSizes.size(), table.groupCount);
    ASSERT_EQ(table.members.size(), table.groupCount);
    std::vector<int> seen(faces, 0);
    for (std::uint32_t g = 0; g < table.groupCount; ++g) {
        ASSERT_EQ(table.groupSizes[g], table.members[g].size());
        for (std::uint32_t f : table.members[g]) {
            // Has to stop here, since f is used as an index into faceGroup and seen right below.
            ASSERT_LT(f, faces);
            EXPECT_EQ(table.faceGroup[f], g);
            ++seen[f];
        }
    }
    for (std::uint32_t f = 0; f < faces; ++f)
        EXPECT_EQ(seen[f], 1) << f;
}

} // namespace

TEST(FaceGroups, SharedCornerDataJoinsAndADifferenceSplits) {
    // Two triangles on the edge 1-2.
    struct Case {
        const char* name;
        // The record of face 1, whose corners are vertices 2, 1 and 3, while face 0 has uv 0, 1, 2
        // at vertices 0, 1, 2. A 9 in the second place therefore clashes at vertex 1, but in the
        // third place it belongs to vertex 3, which face 0 does not use.
        MeshFace second;
        std::uint32_t groups;
    } cases[] = {
        {"identical corners", Record(0, 2, 1, 3), 1},
        {"other uv at a shared vertex", Record(0, 2, 9, 3), 2},
        {"other uv away from the edge", Record(0, 2, 1, 9), 1},
        {"other material", Record(1, 2, 1, 3), 2},
    };
    for (Case& c : cases) {
        Fixture f = Make(4, {0, 1, 2, 2, 1, 3}, {Record(0, 0, 1, 2), c.second});
        // No half-edge counts as no match, which is also what an open edge gives.
        EXPECT_FALSE(EdgeCornersMatch(f.mesh, f.records, nullptr));
        MeshFaceGroupTable table;
        ASSERT_TRUE(table.Build(f.mesh, f.records)) << c.name;
        EXPECT_EQ(table.groupCount, c.groups) << c.name;
        ExpectConsistent(table, 2);
        // Can only be asked after Build, because that creates the half-edges. Edge 1 of face 0 is
        // the shared one, and it matches exactly when the two faces are in one group.
        EXPECT_EQ(EdgeCornersMatch(f.mesh, f.records, f.mesh.GetCornerHalfEdge(0, 1)), c.groups == 1) << c.name;
    }
}

TEST(FaceGroups, IsolatedTrianglesAndMaterialOrder) {
    struct Case {
        // The triangles share no vertex, so each founds its own group and only the sort decides
        // the numbers. For 2, 0, 1, 0 the order goes from 0, 1, 2, 3 to 1, 0, 2, 3, then 1, 2, 0,
        // 3, then 1, 3, 0, 2 and ends as 1, 3, 2, 0. Face 0 is last and becomes group 3.
        std::vector<std::int32_t> materials; // of faces 0, 1, ... in founding order
        std::vector<std::uint32_t> groups;
    } cases[] = {
        {{2, 0, 1, 0}, {3, 0, 2, 1}},
        // The exchange sort does not keep founding order among equal materials.
        {{1, 1, 0}, {2, 1, 0}},
        {{-1, 0, -1}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> faces;
        std::vector<MeshFace> records;
        for (std::size_t i = 0; i < c.materials.size(); ++i) {
            std::uint16_t v = static_cast<std::uint16_t>(3 * i);
            faces.insert(faces.end(), {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2)});
            records.push_back(Record(c.materials[i]));
        }
        const std::uint32_t count = static_cast<std::uint32_t>(c.materials.size());
        Fixture f = Make(3 * count, faces, records);
        MeshFaceGroupTable table;
        ASSERT_TRUE(table.Build(f.mesh, f.records));
        EXPECT_EQ(table.groupCount, count);
        ExpectConsistent(table, count);
        // The serial form is two counts, a group per face, a size per group and a member entry per
        // face, in 4-byte words. Here there are as many groups as faces, so four faces take (2 +
        // 12) * 4 = 56 bytes.
        EXPECT_EQ(table.GetSerializedSize(), (2 + 3 * count) * 4);
        EXPECT_EQ(table.faceGroup, c.groups);
        for (std::uint32_t g = 1; g < count; ++g)
            EXPECT_LE(f.records[table.members[g - 1][0]].textureIndex, f.records[table.members[g][0]].textureIndex);
    }
}

TEST(FaceGroups, OrderingMatchesThePlainExchangeSort) {
    std::mt19937 random(126);
    for (std::size_t count : {0u, 1u, 2u, 7u, 64u, 500u})
        for (std::int32_t spread : {1, 3, 40}) {
            // spread is the number of different materials, which start at -1. A small spread gives
            // many ties, and ties are where the exchange sort differs from a stable one.
            std::vector<std::int32_t> materials(count);
            for (std::int32_t& m : materials)
                m = static_cast<std::int32_t>(random() % spread) - 1;
            EXPECT_EQ(OrderGroupsByMaterial(materials), ExchangeSort(materials)) << count << " " << spread;
        }
}

TEST(FaceGroups, GroupsOfSeamedGridsKeepTheirCornerDataTogether) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        Fixture f = MakeSeamedGrid(10, seed);
        MeshFaceGroupTable table;
        ASSERT_TRUE(table.Build(f.mesh, f.records));
        ExpectConsistent(table, f.mesh.faceCount);
        // Without a second group the ordering check below would never run and the seams would go
        // untested.
        ASSERT_GT(table.groupCount, 1u);
        for (std::uint32_t g = 0; g < table.groupCount; ++g) {
            // One material per group, groups ordered by it.
            std::int32_t material = f.records[table.members[g][0]].textureIndex;
            if (g > 0) {
                EXPECT_LE(f.records[table.members[g - 1][0]].textureIndex, material);
            }
            // At every vertex, the group's faces that meet there agree.
            std::vector<std::set<std::uint64_t>> atVertex(f.mesh.vertexCount);
            for (std::uint32_t face : table.members[g]) {
                EXPECT_EQ(f.records[face].textureIndex, material);
                for (int c = 0; c < 3; ++c) {
                    const MeshFace::Corner& k = f.records[face].corner[c];
                    // Puts the uv in the upper half and word in the lower, so two corners give the
                    // same key only if both values agree. More than one key at a vertex means that
                    // the group mixes corner data there.
                    atVertex[f.mesh.faces[3 * face + c]].insert((std::uint64_t{k.uvIndex} << 32) ^ k.word);
                }
            }
            for (const auto& data : atVertex)
                EXPECT_LE(data.size(), 1u) << "seed " << seed << " group " << g;
            // Each face after the first joined through a matching edge to an earlier member.
            std::set<std::uint32_t> joined{table.members[g][0]};
            // This relies on members being listed in the order they joined; sorted by face number,
            // a face could come before the one that links it. An open edge answers kNoFace, which
            // is not in joined and so never counts as a link.
            for (std::size_t i = 1; i < table.members[g].size(); ++i) {
                std::uint32_t face = table.members[g][i];
                bool linked = false;
                for (std::uint32_t k = 0; k < 3; ++k)
                    linked |= joined.count(f.mesh.GetNeighbourFace(face, k)) &&
                              EdgeCornersMatch(f.mesh, f.records, f.mesh.GetCornerHalfEdge(face, k));
                EXPECT_TRUE(linked) << "seed " << seed << " face " << face;
                joined.insert(face);
            }
        }
    }
}

TEST(FaceGroups, DetachedMeshesGroupAsCleanOnes) {
    // The same grid once with clean adjacency and once with a stray copy of face 0 that has to be
    // detached (its material sorts last, so it leaves the other groups' numbers alone).
    for (std::uint32_t seed : {5u, 6u}) {
        Fixture clean = MakeSeamedGrid(9, seed);
        Fixture detached = clean;
        // The range is taken from clean because a vector must not be given its own elements to
        // insert. The copy runs along all three edges of face 0 in the same direction, so it
        // conflicts there.
        detached.mesh.faces.insert(detached.mesh.faces.end(), clean.mesh.faces.begin(), clean.mesh.faces.begin() + 3);
        detached.mesh.faceCount += 1;
        detached.records.push_back(Record(99));
        MeshFaceGroupTable a, b;
        ASSERT_TRUE(a.Build(clean.mesh, clean.records));
        platform::DebugCapture capture;
        ASSERT_TRUE(b.Build(detached.mesh, detached.records));
        ASSERT_TRUE(clean.mesh.HasCleanAdjacency());
        ASSERT_FALSE(detached.mesh.HasCleanAdjacency());
        ASSERT_EQ(b.groupCount, a.groupCount + 1);
        // The stray face is the last entry and is left out; the others must have the same group
        // numbers as in the clean mesh.
        EXPECT_EQ(std::vector<std::uint32_t>(b.faceGroup.begin(), b.faceGroup.end() - 1), a.faceGroup);
        // Material 99 sorts behind the grid's 0 to 3, so the stray face alone forms the group
        // after the clean mesh's last one.
        EXPECT_EQ(b.faceGroup.back(), a.groupCount);
    }
}

TEST(FaceGroups, CornerConflictAtASharedVertexOnly) {
    // Faces 0 and 1 meet only at vertex 0, around which face 2 bridges them: (0,1,2), (0,3,4),
    // (0,2,3). Face 1 has another uv at vertex 0.
    Fixture f = Make(5, {0, 1, 2, 0, 3, 4, 0, 2, 3}, {Record(0, 0, 1, 2), Record(0, 5, 3, 4), Record(0, 0, 2, 3)});
    MeshFaceGroupTable table;
    ASSERT_TRUE(table.Build(f.mesh, f.records));
    ExpectConsistent(table, 3);
    EXPECT_EQ(table.groupCount, 2u);
    // Face 2 joins face 0 across the edge from 0 to 2. Across the edge from 0 to 3 it meets face
    // 1, but there vertex 0 has uv 0 on one side and 5 on the other.
    EXPECT_EQ(table.faceGroup[0], table.faceGroup[2]);
    EXPECT_NE(table.faceGroup[1], table.faceGroup[0]);
    // Corner 0 of face 1 is vertex 0, where it has uv 5 and the group has 0. Corner 1 is vertex 3,
    // where both have uv 3, so the next call finds no conflict.
    EXPECT_TRUE(table.CornerConflicts(f.mesh, f.records, 1, 0, table.faceGroup[0]));
    EXPECT_FALSE(table.CornerConflicts(f.mesh, f.records, 1, 1, table.faceGroup[0]));
}

TEST(FaceGroups, SerialFormRoundTripsAndDamageIsRefused) {
    Fixture f = MakeSeamedGrid(6, 9);
    MeshFaceGroupTable table;
    ASSERT_TRUE(table.Build(f.mesh, f.records));
    ByteWriter writer;
    table.Write(writer);
    const std::vector<std::uint8_t> bytes = writer.Buffer();
    ASSERT_EQ(bytes.size(), table.GetSerializedSize());

    MeshFaceGroupTable back;
    ByteReader reader(bytes);
    ASSERT_TRUE(back.Read(reader, "grid.mesh"));
    // The reader has to end exactly behind the block, with no byte left over or read twice.
    EXPECT_EQ(reader.Position(), bytes.size());
    EXPECT_EQ(back.faceGroup, table.faceGroup);
    EXPECT_EQ(back.groupSizes, table.groupSizes);
    EXPECT_EQ(back.members, table.members);

    // Every prefix is refused.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        platform::DebugCapture capture;
        ByteReader cut(bytes.data(), size);
        ASSERT_FALSE(back.Read(cut, "grid.mesh")) << size;
        // In the first pass back still holds the table read above, so this also shows that a
        // failed read drops the old contents.
        EXPECT_EQ(back.groupCount, 0u);
        EXPECT_TRUE(capture.Contains("grid.mesh: damaged face-group block at offset")) << size;
    }

    // Overwrites one 4-byte word, low byte first; index 2 changes bytes 8 to 11.
    auto word = [&](std::vector<std::uint8_t>& b, std::size_t index, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[4 * index + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::uint32_t e = table.elementCount, g = table.groupCount;
    // The damages below need these sizes: a second member in group 0 that can be replaced by a
    // repeat of the first, and a member in group 1 that can be put into group 0.
    ASSERT_GE(table.groupSizes[0], 2u);
    ASSERT_GE(table.groupSizes[1], 1u);
    // Each damage is named at the first word that shows it. Word indices; a second word of -1 is
    // none.
    struct Damage {
        const char* name;
        std::size_t index;
        std::uint32_t value;
        std::size_t index2;
        std::uint32_t value2;
        // The word whose byte offset the message must give. Words 0 and 1 are the counts, group
        // numbers start at 2, sizes at 2 + e and members at 2 + e + g. A count too large for the
        // data is named at word 0, even when it is the group count in word 1.
        std::size_t namedWord;
    } damages[] = {
        {"huge face count", 0, 0x40000000u, ~std::size_t{0}, 0, 0},
        {"huge group count", 1, 0xFFFFFFFFu, ~std::size_t{0}, 0, 0},
        {"group past the count", 2, g, ~std::size_t{0}, 0, 2},
        {"size off by one", 2 + e, table.groupSizes[0] + 1, ~std::size_t{0}, 0, 2 + e},
        // The sizes still add up to the faces: the first wrong size is named all the same.
        {"sizes traded", 2 + e, table.groupSizes[0] - 1, 3 + e, table.groupSizes[1] + 1, 2 + e},
        {"member past the faces", 2 + e + g, e, ~std::size_t{0}, 0, 2 + e + g},
        {"member of another group", 2 + e + g, table.members[1][0], ~std::size_t{0}, 0, 2 + e + g},
        // All counts agree, but one face is listed twice and another left out.
        {"face listed twice", 3 + e + g, table.members[0][0], ~std::size_t{0}, 0, 3 + e + g},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> damaged = bytes;
        word(damaged, d.index, d.value);
        if (d.index2 != ~std::size_t{0})
            word(damaged, d.index2, d.value2);
        platform::DebugCapture capture;
        ByteReader in(damaged);
        EXPECT_FALSE(back.Read(in, "grid.mesh")) << d.name;
        EXPECT_EQ(back.groupCount, 0u) << d.name;
        EXPECT_TRUE(
            capture.Contains("grid.mesh: damaged face-group block at offset " + std::to_string(4 * d.namedWord) + "\n"))
            << d.name;
    }
}

TEST(FaceGroups, BuildNeedsARecordPerFace) {
    platform::DebugCapture capture;
    Fixture f = Make(3, {0, 1, 2}, {});
    MeshFaceGroupTable table;
    EXPECT_FALSE(table.Build(f.mesh, f.records));
    // A refused build leaves an empty table, and the same table can then be used for the next
    // build.
    EXPECT_EQ(table.groupCount, 0u);
    Fixture empty = Make(0, {}, {});
    EXPECT_TRUE(table.Build(empty.mesh, empty.records));
    // A mesh without faces is valid and leaves just the two counts to write, 8 bytes.
    EXPECT_EQ(table.GetSerializedSize(), 8u);
}
