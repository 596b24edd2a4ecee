/*
 * Builds one small patch set in memory and checks that writing, reading and control point lookup
 * agree on its rules. Most tests start from MakeSet, whose numbers are chosen to sit exactly on
 * the limits, so that adding one to an index or a count breaks it. Stored turns the set into
 * bytes, U32At and PutU32 look into or damage those bytes, and the offset constants tell them
 * where each table starts. A change to MakeSet therefore shifts the expected offsets, sizes and
 * error positions throughout the tests.
 */
#include "engine/mesh/patch_mesh.h"

#include "platform/debug/debug.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Two patches side by side over a 7 x 4 point grid (row stride 7), a third without a surface,
// and two groups, the second with two entries and list words of another writer.
CPatchMesh MakeSet() {
    CPatchMesh set;
    // Seven distinct values, so a header word dropped or swapped in the stored form would show.
    for (std::uint32_t w = 0; w < 7; ++w)
        set.header[w] = 0x1000 + w;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 7; ++i) {
            PatchControlPoint p;
            // The height depends on both i and j, which makes a row and column mix-up visible. The
            // last point, i = 6 and j = 3, has z = 0.5 * 18 = 9.
            p.position = TVector(static_cast<float>(i), static_cast<float>(j), 0.5f * static_cast<float>(i * j));
            p.extra[0] = 0.25f * static_cast<float>(i);
            p.extra[1] = -1.0f;
            set.controlPoints.push_back(p);
        }
    PatchRecord left;
    left.rowStride = 7;
    left.neighbour[1] = 1;
    // Two bits per edge: edge k keeps its value at bit 2k, so edge 1 uses bits 2 and 3.
    left.neighbourEdges = 3 << 2; // edge 1 meets the neighbour's edge 3
    left.edgeLevel[1] = 2;
    left.size[0] = 17;
    left.size[1] = 40;
    // The copy carries over the stride, edge level and sizes; only the fields that differ are set
    // below.
    PatchRecord right = left;
    // Starting at column 3 shares that column with the left patch. The last point used is 3 + 3 *
    // 7 + 3 = 27, the final one of the 28.
    right.firstPoint = 3;
    right.neighbour[1] = PatchRecord::kFixedLevel;
    right.neighbour[3] = 0;
    right.neighbourEdges = 1 << 6;
    right.reserved = 12;
    right.padding = 0xBEEF;
    PatchRecord flat;
    flat.flags = PatchRecord::kNoSurface;
    flat.firstPoint = 1000; // never evaluated, so it need not exist
    set.patches = {left, right, flat};
    set.textures.resize(3);
    set.textures[0].slot[0] = 2;
    set.textures[1].word = 9;
    set.textures[1].slot[2] = 0;

    PatchGroup a;
    a.box = TBox(TVector(0, 0, 0), TVector(6, 3, 9));
    a.firstFace = 0;
    a.endFace = 10;
    a.words[0] = 5;
    PatchGroup b;
    b.firstFace = 10;
    b.endFace = 12;
    b.words[1] = 0xFFFFFFFFu;
    b.entries.resize(2);
    for (std::size_t k = 0; k < 36; ++k) {
        b.entries[0][k] = static_cast<std::uint8_t>(k);
        b.entries[1][k] = static_cast<std::uint8_t>(200 + k % 50);
    }
    // Only the difference between the first two words matters for the count: 72 bytes are two
    // entries of 36. The third word takes no part in it and must merely survive a round trip.
    b.listWords[0] = 0x00A01000u;
    b.listWords[1] = 0x00A01000u + 72;
    b.listWords[2] = 0x00A01000u + 360;
    set.groups = {a, b};
    return set;
}

// The result of Write is not checked here. A refused set leaves the buffer empty, so callers
// notice it through the size or the contents.
std::vector<std::uint8_t> Stored(const CPatchMesh& set) {
    ByteWriter out;
    set.Write(out);
    return out.Buffer();
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    ByteReader in(b);
    in.Seek(at);
    return in.U32();
}

// Low byte first, to match the order in which ByteReader::U32 assembles a word.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 44 bytes are seven header words and four counts. Points take 20 bytes, patch records 28 and
// texture records 8, which puts the tables at 44, 604, 688 and 712.
constexpr std::size_t kPoints = 44, kPatches = kPoints + 20 * 28, kTextures = kPatches + 28 * 3,
                      kGroups = kTextures + 8 * 3;

TEST(PatchMesh, NewRecordsTakeTheirDefaults) {
    const PatchRecord r;
    EXPECT_EQ(r.firstPoint, 0u);
    EXPECT_EQ(r.rowStride, 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(r.neighbour[k], PatchRecord::kNoNeighbour);
    EXPECT_EQ(r.reserved, -1);
    const PatchTextureRecord t;
    EXPECT_EQ(t.word, 0u);
    EXPECT_EQ(t.slot[0] & t.slot[1] & t.slot[2], PatchTextureRecord::kNone);
    const PatchGroup g;
    EXPECT_EQ(g.box.max.x, 0.0f);
    EXPECT_TRUE(g.entries.empty());
    EXPECT_EQ(CPatchMesh().GetSerializedSize(), 44u);
}

TEST(PatchMesh, StoredFormHasTheFileLayoutAndRoundTripsByteForByte) {
    const CPatchMesh set = MakeSet();
    const std::vector<std::uint8_t> bytes = Stored(set);
    ASSERT_EQ(bytes.size(), set.GetSerializedSize());
    EXPECT_EQ(bytes.size(), 44u + 20 * 28 + 28 * 3 + 8 * 3 + 52 * 2 + 36 * 2);

    EXPECT_EQ(U32At(bytes, 0), 0x1000u);
    EXPECT_EQ(U32At(bytes, 24), 0x1006u);
    EXPECT_EQ(U32At(bytes, 28), 28u); // points
    EXPECT_EQ(U32At(bytes, 32), 3u);  // patches
    EXPECT_EQ(U32At(bytes, 36), 3u);  // texture records
    EXPECT_EQ(U32At(bytes, 40), 2u);  // groups
    // The second patch record, field by field at its offsets.
    const std::size_t r = kPatches + 28;
    EXPECT_EQ(U32At(bytes, r), 3u);
    EXPECT_EQ(bytes[r + 4] | bytes[r + 5] << 8, 7);
    EXPECT_EQ(bytes[r + 7], 1 << 6);
    // Neighbours are 16-bit values from offset 8 on, so neighbour[1] is at 10; 0xFFFE is the
    // stored form of kFixedLevel.
    EXPECT_EQ(bytes[r + 10] | bytes[r + 11] << 8, 0xFFFE);
    EXPECT_EQ(bytes[r + 14] | bytes[r + 15] << 8, 0);
    EXPECT_EQ(bytes[r + 17], 2);
    EXPECT_EQ(bytes[r + 20], 12);
    EXPECT_EQ(bytes[r + 23], 40);
    EXPECT_EQ(bytes[r + 26] | bytes[r + 27] << 8, 0xBEEF);
    // The word is only 16 bits wide; the mask drops the first slot, which shares these four bytes.
    EXPECT_EQ(U32At(bytes, kTextures + 8) & 0xFFFF, 9u);
    // The second group: its face run, then list words whose difference counts its entries.
    const std::size_t g = kGroups + 52;
    EXPECT_EQ(U32At(bytes, g + 24), 10u);
    EXPECT_EQ(U32At(bytes, g + 28), 12u);
    EXPECT_EQ(U32At(bytes, g + 44) - U32At(bytes, g + 40), 72u);
    // Skips the 52 fixed bytes and the first entry, then takes byte 1 of the second entry: 200 +
    // 1.
    EXPECT_EQ(bytes[g + 52 + 36 + 1], 201);
    // The first group's empty list.
    EXPECT_EQ(U32At(bytes, kGroups + 40), U32At(bytes, kGroups + 44));

    // Three bytes in front and one behind show that reading starts at the current position and
    // stops at the end of the block.
    std::vector<std::uint8_t> file(3, 0);
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.push_back(0x77);
    ByteReader in(file);
    in.Skip(3);
    CPatchMesh back;
    ASSERT_TRUE(back.Read(in, "ground.mesh", 12));
    EXPECT_EQ(in.Position(), file.size() - 1);
    // The foreign list words come back unchanged because their difference still matches the entry
    // count.
    EXPECT_EQ(Stored(back), bytes);
    ASSERT_EQ(back.groups.size(), 2u);
    EXPECT_EQ(back.groups[1].entries, set.groups[1].entries);
    EXPECT_EQ(back.patches[0].NeighbourEdge(1), 3u);
    EXPECT_EQ(back.controlPoints[27].position.z, 9.0f);

    // An entry list changed after reading is written with words that span it.
    back.groups[1].entries.pop_back();
    const std::vector<std::uint8_t> changed = Stored(back);
    ASSERT_EQ(changed.size(), back.GetSerializedSize());
    EXPECT_EQ(U32At(changed, g + 44) - U32At(changed, g + 40), 36u);
    CPatchMesh again;
    ByteReader in2(changed);
    EXPECT_TRUE(again.Read(in2, "ground.mesh", 12));
}

TEST(PatchMesh, EveryPrefixIsRefusedWithoutReadingPastIt) {
    const std::vector<std::uint8_t> bytes = Stored(MakeSet());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        platform::DebugCapture capture;
        // Starts from a filled set, so the checks below prove that a failed read clears the old
        // contents.
        CPatchMesh set = MakeSet();
        ByteReader in(cut.data(), cut.size());
        ASSERT_FALSE(set.Read(in, "hut.mesh")) << size;
        EXPECT_TRUE(set.patches.empty() && set.groups.empty()) << size;
        EXPECT_TRUE(capture.Contains("hut.mesh: damaged patch-set block at offset")) << size;
    }
}

TEST(PatchMesh, DamagedRecordsAreRefusedAtTheirOffset) {
    const std::vector<std::uint8_t> bytes = Stored(MakeSet());
    const std::size_t g = kGroups + 52;
    // Here at is the byte offset that is overwritten, and reported is the offset the message must
    // name. They differ where a check covers a whole record or pair: a bad face run end at g + 28
    // is reported at the start of the run, g + 24.
    struct Damage {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::size_t reported;
    } damages[] = {
        {"point count beyond the bytes", 28, 0x20000000u, 0},
        {"group count beyond the bytes", 40, 0xFFFFFFFFu, 0},
        {"a texture record short", 36, 2, 36},
        {"grid past the points", kPatches + 28, 4, kPatches + 28},
        {"neighbour past the patches", kPatches + 8, 3, kPatches + 8},
        {"face run ending before it starts", g + 24, 13, g + 24},
        {"face run past the mesh", g + 28, 13, g + 24},
        {"list words not whole entries", g + 44, 0x00A01000u + 40, g + 40},
        {"list words reversed", g + 40, 0x00A02000u, g + 40},
        {"list beyond the bytes", g + 44, 0x00A01000u + 108, g + 40},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> damaged = bytes;
        // Writing four bytes here would also overwrite neighbour[1], so just the low byte of
        // neighbour[0] is changed.
        if (d.at == kPatches + 8) // a u16 neighbour
            damaged[d.at] = static_cast<std::uint8_t>(d.value);
        else
            PutU32(damaged, d.at, d.value);
        platform::DebugCapture capture;
        CPatchMesh set;
        ByteReader in(damaged);
        EXPECT_FALSE(set.Read(in, "tank.mesh", 12)) << d.name;
        EXPECT_TRUE(set.controlPoints.empty()) << d.name;
        EXPECT_TRUE(capture.Contains("tank.mesh: damaged patch-set block at offset " + std::to_string(d.reported)))
            << d.name << ": " << capture.Text();
    }
}

TEST(PatchMesh, WriterRefusesWhatTheReaderWouldRefuse) {
    CPatchMesh gridPast = MakeSet();
    // With stride 8 the last point would be 3 + 3 * 8 + 3 = 30, past index 27.
    gridPast.patches[1].rowStride = 8;
    CPatchMesh textureShort = MakeSet();
    textureShort.textures.pop_back();
    CPatchMesh neighbourPast = MakeSet();
    // Three patches allow indices 0 to 2. The change is made on the patch without a surface, so
    // its neighbours are checked even though its grid is not.
    neighbourPast.patches[2].neighbour[0] = 3;
    for (const CPatchMesh* set : {&gridPast, &textureShort, &neighbourPast}) {
        platform::DebugCapture capture;
        ByteWriter out;
        EXPECT_FALSE(set->Write(out, 12));
        EXPECT_EQ(out.Size(), 0u);
        EXPECT_TRUE(capture.Contains("Patch set not written"));
    }
    // The face runs are held to the mesh's faces.
    platform::DebugCapture capture;
    ByteWriter out;
    // The second group ends at face 12, so 11 faces are one too few and 12 just enough.
    EXPECT_FALSE(MakeSet().Write(out, 11));
    EXPECT_TRUE(MakeSet().Write(out, 12));
}

TEST(PatchMesh, ControlPointsFollowTheRowStride) {
    const CPatchMesh set = MakeSet();
    // The arguments are patch, column and row: patch 1 starts at point 3, and row 3, column 2 adds
    // 3 * 7 + 2, giving point 26.
    const PatchControlPoint* p = set.GetControlPoint(1, 2, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &set.controlPoints[3 + 3 * 7 + 2]);
    EXPECT_EQ(p->position.x, 5.0f);
    EXPECT_EQ(set.GetControlPoint(0, 0, 0), &set.controlPoints[0]);
    // Columns run from 0 to 3 within a patch, although the grid row itself goes on to the next
    // patch.
    EXPECT_EQ(set.GetControlPoint(0, 4, 0), nullptr);
    EXPECT_EQ(set.GetControlPoint(3, 0, 0), nullptr);
    EXPECT_EQ(set.GetControlPoint(2, 0, 0), nullptr); // the patch without a surface points nowhere
}

} // namespace
