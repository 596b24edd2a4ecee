#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Six faces in three sections, the middle one empty: faces 0-1 over vertices 0-3, faces 2-5 over
// vertices 4-9.
MeshSectionTable MakeTable() {
    MeshSectionTable t;
    t.faceStart = {0, 2, 2, 6};
    t.vertexStart = {0, 4, 4, 10};
    t.sourceCorner = {0, 1, 2, 5, 6, 7, 8, 11, 14, 17};
    t.faceVertices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 7, 5, 8, 8, 5, 9};
    return t;
}

std::vector<std::uint8_t> Stored(const MeshSectionTable& t, std::uint32_t faces) {
    ByteWriter out;
    EXPECT_TRUE(WriteSectionTable(t, out, faces));
    return out.Buffer();
}

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(SectionTable, StoredFormRoundTripsWithTheLayoutOfTheFile) {
    const MeshSectionTable table = MakeTable();
    const std::vector<std::uint8_t> bytes = Stored(table, 6);
    ASSERT_EQ(bytes.size(), GetSectionTableSerializedSize(table));
    EXPECT_EQ(bytes.size(), 16u + 4 * (4 + 4 + 10) + 2 * 18);
    // S + 1 entries in each of the first two vectors, then the vertex list and index counts.
    ByteReader head(bytes);
    EXPECT_EQ(head.U32(), 4u);
    EXPECT_EQ(head.U32(), 4u);
    EXPECT_EQ(head.U32(), 10u);
    EXPECT_EQ(head.U32(), 18u);
    EXPECT_EQ(head.U32(), 0u);
    head.Seek(16 + 4 * 8);
    EXPECT_EQ(head.U32(), 0u); // the vertex list's first corner
    head.Seek(16 + 4 * 18 + 2 * 17);
    EXPECT_EQ(head.U16(), 9u); // the last index

    // The reader starts where it stands and stops right after the block.
    std::vector<std::uint8_t> file(7, 0xAB);
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.push_back(0xCD);
    ByteReader in(file);
    in.Skip(7);
    MeshSectionTable back;
    ASSERT_TRUE(ReadSectionTable(back, in, "ground.mesh", 6));
    EXPECT_EQ(in.Position(), file.size() - 1);
    EXPECT_EQ(back.faceStart, table.faceStart);
    EXPECT_EQ(back.vertexStart, table.vertexStart);
    EXPECT_EQ(back.sourceCorner, table.sourceCorner);
    EXPECT_EQ(back.faceVertices, table.faceVertices);
    EXPECT_EQ(back.SectionCount(), 3u);
}

TEST(SectionTable, EveryPrefixIsRefusedWithoutReadingPastIt) {
    const std::vector<std::uint8_t> bytes = Stored(MakeTable(), 6);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        // A copy of exactly the prefix, so the sanitizer sees any read past it.
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        platform::DebugCapture capture;
        MeshSectionTable table = MakeTable();
        ByteReader in(cut.data(), cut.size());
        ASSERT_FALSE(ReadSectionTable(table, in, "hut.mesh", 6)) << size;
        EXPECT_TRUE(table.faceStart.empty() && table.faceVertices.empty()) << size;
        EXPECT_TRUE(capture.Contains("hut.mesh: damaged section-table block at offset 0")) << size;
    }
}

TEST(SectionTable, DamagedContentIsRefusedAtItsOffset) {
    const std::vector<std::uint8_t> bytes = Stored(MakeTable(), 6);
    const std::size_t v1 = 16, v2 = v1 + 16, v3 = v2 + 16, v4 = v3 + 40;
    struct Damage {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::size_t reported;
    } damages[] = {
        {"face-start count beyond the bytes", 0, 0x40000000u, 0},
        {"wrapping counts", 8, 0xFFFFFFFFu, 0},
        {"first face not 0", v1, 1, v1},
        {"falling face starts", v1 + 8, 1, v1 + 8},
        {"falling vertex starts", v2 + 4, 5, v2 + 8},
        {"more faces than the mesh", v1 + 12, 7, v1 + 12},
        {"vertex from a corner past the faces", v3 + 4, 18, v3 + 4},
        {"index outside its section's run", v4, 4, v4},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> damaged = bytes;
        if (d.at >= v4)
            damaged[d.at] = static_cast<std::uint8_t>(d.value); // a u16 index
        else
            PutU32(damaged, d.at, d.value);
        platform::DebugCapture capture;
        MeshSectionTable table;
        ByteReader in(damaged);
        EXPECT_FALSE(ReadSectionTable(table, in, "unit.mesh", 6)) << d.name;
        EXPECT_TRUE(table.faceStart.empty()) << d.name;
        EXPECT_TRUE(capture.Contains("unit.mesh: damaged section-table block at offset " + std::to_string(d.reported)))
            << d.name << ": " << capture.Text();
    }
}

TEST(SectionTable, WriterRefusesWhatTheReaderWouldRefuse) {
    MeshSectionTable uneven = MakeTable();
    uneven.vertexStart.pop_back();
    MeshSectionTable tooManyVertices;
    tooManyVertices.faceStart = {0, 1};
    tooManyVertices.vertexStart = {0, kSectionVertexLimit};
    tooManyVertices.sourceCorner.assign(kSectionVertexLimit, 0);
    tooManyVertices.faceVertices = {0, 1, 2};
    MeshSectionTable shortIndices = MakeTable();
    shortIndices.faceVertices.pop_back();
    for (const MeshSectionTable* t : {&uneven, &tooManyVertices, &shortIndices}) {
        platform::DebugCapture capture;
        ByteWriter out;
        EXPECT_FALSE(WriteSectionTable(*t, out, 6));
        EXPECT_EQ(out.Size(), 0u);
        EXPECT_FALSE(CheckSectionTable(*t, 6));
    }
    // A table of a mesh without faces: one entry in each start vector.
    MeshSectionTable none;
    none.faceStart = {0};
    none.vertexStart = {0};
    EXPECT_EQ(Stored(none, 0).size(), 24u);
    // Fewer faces in sections than the mesh has is fine; more is not.
    EXPECT_TRUE(CheckSectionTable(MakeTable(), 9));
    EXPECT_FALSE(CheckSectionTable(MakeTable(), 5));
}

TEST(SectionTable, FindSectionOfFace) {
    ShadedMesh mesh;
    mesh.sections = MakeTable();
    const struct {
        std::uint32_t face;
        std::int32_t section;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {5, 2}, {6, -1}, {0xFFFFFFFFu, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(mesh.FindSectionOfFace(c.face), c.section) << c.face;

    // Many sections, empty ones among them, against a walk over the starts.
    MeshSectionTable& many = mesh.sections;
    many.faceStart.clear();
    for (std::uint32_t s = 0, face = 0; s <= 300; ++s, face += s % 3 ? s % 5 : 0)
        many.faceStart.push_back(face);
    for (std::uint32_t face = 0; face <= many.faceStart.back(); ++face) {
        std::int32_t expected = -1;
        for (std::size_t s = 0; s + 1 < many.faceStart.size(); ++s)
            if (many.faceStart[s] <= face && face < many.faceStart[s + 1])
                expected = static_cast<std::int32_t>(s);
        ASSERT_EQ(mesh.FindSectionOfFace(face), expected) << face;
    }
    mesh.sections = MeshSectionTable{};
    EXPECT_EQ(mesh.FindSectionOfFace(0), -1);
}

TEST(SectionTable, SettingATableSetsTheFlagAndNullClearsBoth) {
    ShadedMesh mesh;
    mesh.flags = 0x400;
    const MeshSectionTable table = MakeTable();
    mesh.SetSectionTable(&table);
    EXPECT_EQ(mesh.flags, 0x400u | kMeshFlagSectionTable);
    EXPECT_EQ(mesh.sections.faceVertices, table.faceVertices);
    mesh.SetSectionTable(&mesh.sections); // itself: kept
    EXPECT_EQ(mesh.sections.SectionCount(), 3u);
    mesh.SetSectionTable(nullptr);
    EXPECT_EQ(mesh.flags, 0x400u);
    EXPECT_EQ(mesh.sections.SectionCount(), 0u);
    EXPECT_TRUE(mesh.sections.sourceCorner.empty());
}

// One face per section; position p of the skin is weighted by the bones listed for it.
std::unique_ptr<ShadedMesh> MakeSkinned(const std::vector<std::vector<std::uint16_t>>& bonesOfSections) {
    auto m = std::make_unique<ShadedMesh>();
    m->skin = std::make_unique<SkinData>();
    SkinData& skin = *m->skin;
    m->sections.faceStart = {0};
    skin.weightStart = {0};
    std::uint16_t position = 0;
    for (const auto& bones : bonesOfSections) {
        // Three positions per face; the bones are spread over them (some get two weights).
        for (std::uint32_t c = 0; c < 3; ++c, ++position) {
            m->cornerPositions.push_back(position);
            for (std::size_t b = c; b < bones.size(); b += 3) {
                SkinWeight w;
                w.bone = bones[b];
                w.weight = 1.0f;
                skin.weights.push_back(w);
            }
            skin.weightStart.push_back(static_cast<std::uint32_t>(skin.weights.size()));
        }
        m->sections.faceStart.push_back(m->sections.faceStart.back() + 1);
    }
    return m;
}

TEST(SectionTable, BonePalettesTakeEachSectionIntoTheFirstThatFits) {
    // Limit 4: {0,1} opens palette 0, {2,3} fills it, {4} opens palette 1, {3,1} fits palette 0,
    // {5..9} is over the limit and gets one of its own, which sets the width; {4,0} fits none
    // but palette 1.
    auto m = MakeSkinned({{1, 0}, {2, 3}, {4}, {3, 1}, {9, 5, 6, 7, 8}, {4, 0}});
    m->BuildSectionBonePalettes(4);
    EXPECT_EQ(m->skin->sectionPalette, (std::vector<std::uint32_t>{0, 0, 1, 0, 2, 1}));
    EXPECT_EQ(m->skin->paletteSize, 5u);
    EXPECT_EQ(m->skin->palettes, (std::vector<std::int32_t>{0, 1, 2, 3, -1, 0, 4, -1, -1, -1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m->skin->GetPaletteSize(1), 2u);

    // Built again with another limit: the previous palettes are replaced, not added to.
    m->BuildSectionBonePalettes(12);
    EXPECT_EQ(m->skin->sectionPalette, std::vector<std::uint32_t>(6, 0));
    EXPECT_EQ(m->skin->paletteSize, 10u);
    EXPECT_EQ(m->skin->palettes, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SectionTable, TwentyBonesOverTwelveMakeTwoPalettesNoneWider) {
    std::vector<std::vector<std::uint16_t>> sections;
    for (std::uint16_t b = 0; b < 20; b += 2)
        sections.push_back({b, static_cast<std::uint16_t>(b + 1)});
    auto m = MakeSkinned(sections);
    m->BuildSectionBonePalettes(12);
    EXPECT_EQ(m->skin->PaletteCount(), 2u);
    EXPECT_EQ(m->skin->paletteSize, 12u);
    for (std::uint32_t s = 0; s < 10; ++s)
        for (std::uint16_t b : sections[s])
            EXPECT_GE(m->skin->FindBoneInPalette(b, m->skin->sectionPalette[s]), 0) << s;

    // A table that runs past the corners it is given brings no bones from beyond them.
    m->sections.faceStart.back() += 5;
    m->BuildSectionBonePalettes(12);
    EXPECT_EQ(m->skin->sectionPalette.size(), 10u);

    // Without a skin there is nothing to build.
    ShadedMesh plain;
    plain.sections = MakeTable();
    plain.BuildSectionBonePalettes(12);
    EXPECT_EQ(plain.skin, nullptr);
}

} // namespace
