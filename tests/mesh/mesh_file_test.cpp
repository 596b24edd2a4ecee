/*
 * Checks how ShadedMesh is written to and read from its file image. Most tests build one small
 * quad with all optional blocks, serialize it, change, cut or shift the bytes, and parse the
 * result either copied or in place, where arrays may point into the caller's buffer. DebugCapture
 * collects the messages, which tell a silent load from an upgrade or a refusal. The byte offsets
 * used for damage follow from the counts of that quad, so the two have to change together. Other
 * tests cover an older file form, sub-mesh names and textures, and the collision data taken from
 * the current frame.
 */
#include "engine/core/byte_io.h"
#include "engine/core/unit_vector_table.h"
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/shaded_mesh.h"

#include "platform/debug/debug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A quad in two faces with two frames and every optional block, built in memory.
std::unique_ptr<ShadedMesh> MakeFullMesh() {
    // The counts set here and the array sizes below have to agree, because Serialize refuses a
    // mesh where they do not. Per-frame arrays hold their frames one after another, so entry 4 x
    // frame + vertex is a vertex in a frame.
    auto m = std::make_unique<ShadedMesh>();
    m->fileName = "models/quad.mesh";
    std::strcpy(m->meshName, "quad");
    m->frameCount = 2;
    m->vertexCount = 4;
    m->flags = ShadedMesh::kFlagPackedLightNormals | ShadedMesh::kFlagCornerTableBy4 | ShadedMesh::kFlagVertexNormals |
               ShadedMesh::kFlagCoverage | ShadedMesh::kFlagBundle | ShadedMesh::kFlagOwnerWords | ShadedMesh::kFlagLod;
    m->cornerPositions = {0, 1, 2, 0, 2, 3};
    std::vector<TVector> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i)
        p.push_back(p[i] + TVector(0, 0, 0.5f));
    m->allPositions.Assign(std::move(p));
    m->faces.resize(2);
    for (std::uint32_t f = 0; f < 2; ++f) {
        m->faces[f].textureIndex = 0;
        // There is one UV pair per vertex, so a corner's UV index equals its vertex number. The
        // word differs by k, which lets a test tell the corners apart.
        for (std::uint32_t k = 0; k < 3; ++k)
            m->faces[f].corner[k] = {0xFF102030u + k, m->cornerPositions[3 * f + k], m->cornerPositions[3 * f + k]};
    }
    m->uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    // Two faces times two frames.
    m->allFaceNormals.Assign(4, TVector(0, 0, 1));
    // One light normal per vertex.
    std::vector<LightNormalRecord> records = {{0, 0, 2}, {1, 2, 3}, {2, 3, 5}, {3, 5, 6}};
    // Each record is a vertex followed by the start and end of its range in the corner table, the
    // end not included. Vertex 0 has entries 0 and 1, since both faces touch it.
    m->lightNormals.Assign(std::move(records));
    // An entry is face x 4 + corner: 4 is corner 0 of face 1, the second corner lying on vertex 0,
    // and 6 is corner 2 of face 1, which lies on vertex 3.
    m->cornerTable.Assign(std::vector<std::uint32_t>{0, 4, 1, 2, 5, 6});
    // Four light normals times two frames. Each value is an index into the unit vector table and
    // must stay below its size, or reading would replace it and the round trip would no longer be
    // identical.
    m->allLightNormals.Assign(8, 4864);
    m->allVertexNormals.Assign(8, 4864);
    m->hasSmoothingMasks = true;
    m->smoothingMasks.Assign(2, 1);

    const std::uint32_t id[4] = {1, 2, 3, 4};
    // sizeof counts the terminating zero, so the stored data is one byte longer than the visible
    // text.
    const char text[] = "glow=2 sectionSplit";
    MeshAttachment a;
    a.type = 50002;
    a.SetData(id, sizeof id);
    m->attachments.push_back(a);
    MeshAttachment b;
    b.type = 50000;
    b.frame.position = TVector(0.5f, 0.5f, 0);
    b.SetData(text, sizeof text);
    m->attachments.push_back(b);
    // One list per attachment. Only the second has a transform for each frame; the first stays
    // empty, and the round trip has to keep that difference.
    m->animatedTransforms.resize(2);
    m->animatedTransforms[1].assign(2, b.frame);
    m->animatedTransforms[1][1].position = TVector(0.5f, 0.5f, 1);
    m->attachmentOwners = {0xFFFFFFFFu, 0};
    m->subObjects.resize(1);
    // The sub-mesh takes its placement from attachment 1, the one at (0.5, 0.5, 0), which the
    // round-trip test checks after parsing.
    m->subObjects[0].placementAttachment = 1;
    std::strcpy(m->bundleName, "quad_materials.mob");
    m->textureObjects.resize(1);
    m->textures.assign(1, nullptr);
    m->coverage = {2.5f};

    m->faceGroups = std::make_unique<MeshFaceGroupTable>();
    m->faceGroups->elementCount = 2;
    m->faceGroups->groupCount = 1;
    m->faceGroups->faceGroup = {0, 0};
    m->faceGroups->groupSizes = {2};
    m->faceGroups->members = {{0, 1}};

    m->patchSet = std::make_unique<CPatchMesh>();
    m->keySequences = std::make_unique<KeySequenceSet>();
    m->keySequences->tracks.resize(1);
    std::strcpy(m->keySequences->tracks[0].name, "lid");
    m->keySequences->tracks[0].positionKeys = {{0.0f, 1.0f, TVector(0, 0, 0)}, {1.0f, 0.0f, TVector(0, 0, 1)}};

    m->skin = std::make_unique<SkinData>();
    m->skin->bones.resize(1);
    std::strcpy(m->skin->bones[0].name, "root");
    m->skin->countWord = 1;
    // One more entry than there are vertices: the weights of vertex v run from weightStart[v] up
    // to weightStart[v + 1], here exactly one each.
    m->skin->weightStart = {0, 1, 2, 3, 4};
    m->skin->weights.resize(4);
    for (SkinWeight& w : m->skin->weights)
        w.weight = 1.0f;

    MeshSectionTable table;
    table.faceStart = {0, 2};
    table.vertexStart = {0, 4};
    // These corners are numbered face x 3 + corner, unlike the corner table above: vertex 3 first
    // appears as corner 2 of face 1, which is 5.
    table.sourceCorner = {0, 1, 2, 5};
    table.faceVertices = {0, 1, 2, 0, 2, 3};
    m->SetSectionTable(&table);
    // Comes after the arrays are filled, because the current frame's positions are a window into
    // allPositions.
    m->PointCurrentFrame();
    return m;
}

// Also checks that the size announced beforehand equals the bytes really written, so each test
// that takes an image covers that too.
std::vector<std::uint8_t> Image(ShadedMesh& m) {
    std::vector<std::uint8_t> image = m.Serialize();
    EXPECT_EQ(image.size(), m.GetSerializedSize());
    return image;
}

// Copies bytes instead of storing through a pointer, since the offset need not be aligned for a
// 32-bit value.
void PutU32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v) {
    std::memcpy(image.data() + at, &v, 4);
}

// Where the blocks of the full mesh's image start.
constexpr std::size_t kFacesAt = 240;
// Each offset adds the size of the block before it: 2 faces x 3 corners x 2 bytes = 12, then 4
// vertices x 2 frames x 12 bytes = 96, then 2 face records x 40 bytes = 80.
constexpr std::size_t kPositionsAt = kFacesAt + 12;
constexpr std::size_t kRecordsAt = kPositionsAt + 96;
constexpr std::size_t kUvsAt = kRecordsAt + 80;
// 4 UV pairs x 8 bytes, then 4 face normals x 12. The two blocks after that are 4 light normals x
// 12 and 6 corner entries x 4.
constexpr std::size_t kLightNormalsAt = kUvsAt + 32 + 48;
constexpr std::size_t kCornerTableAt = kLightNormalsAt + 48;
constexpr std::size_t kPackedLightNormalsAt = kCornerTableAt + 24;

} // namespace

TEST(MeshFile, SerializeParseRoundTripIsByteIdentical) {
    auto original = MakeFullMesh();
    const std::vector<std::uint8_t> image = Image(*original);
    ASSERT_FALSE(image.empty());

    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        // Declared before the mesh so that it outlives it: after an in-place parse the mesh may
        // still point into this buffer.
        std::vector<std::uint8_t> buffer = image;
        ShadedMesh m;
        m.fileName = "models/quad.mesh";
        platform::DebugCapture capture;
        ASSERT_TRUE(m.Parse(buffer.data(), inPlace, buffer.size()));
        // A complete current file needs nothing computed.
        EXPECT_EQ(capture.Text(), "");
        EXPECT_FALSE(m.IsDirty());
        EXPECT_EQ(m.FaceCount(), 2u);
        EXPECT_EQ(m.VertexCount(), 4u);
        EXPECT_EQ(m.frameCount, 2u);
        EXPECT_EQ(m.LightNormalCount(), 4u);
        EXPECT_STREQ(m.meshName, "quad");
        EXPECT_STREQ(m.bundleName, "quad_materials.mob");
        EXPECT_EQ(m.TextureObjectCount(), 1u);
        EXPECT_EQ(m.SlotCount(), 1u);
        ASSERT_EQ(m.attachments.size(), 2u);
        EXPECT_EQ(m.attachments[1].dataSize, sizeof "glow=2 sectionSplit");
        ASSERT_EQ(m.subObjects.size(), 1u);
        EXPECT_EQ(m.subObjects[0].placementAttachment, 1);
        // Parsing reads the table entry and its placement, but does not load the sub-mesh itself.
        EXPECT_EQ(m.subObjects[0].mesh, nullptr);
        EXPECT_FLOAT_EQ(m.subObjects[0].placement.position.x, 0.5f);
        EXPECT_EQ(m.attachmentOwners, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0}));
        ASSERT_EQ(m.animatedTransforms[1].size(), 2u);
        EXPECT_TRUE(m.animatedTransforms[0].empty());
        EXPECT_EQ(m.opacityStepMode, 3u);
        ASSERT_NE(m.skin, nullptr);
        EXPECT_EQ(m.sections.SectionCount(), 1u);
        EXPECT_EQ(m.faces[1].corner[2].word, 0xFF102032u);

        // The current frame follows SetFrame; a frame past the count changes nothing.
        EXPECT_FLOAT_EQ(m.positions[2].z, 0.0f);
        m.SetFrame(1);
        EXPECT_FLOAT_EQ(m.positions[2].z, 0.5f);
        m.SetFrame(2);
        EXPECT_EQ(m.currentFrame, 1u);
        m.SetFrame(0);

        // Byte equality also covers fields that have no check of their own above.
        EXPECT_EQ(Image(m), image);
    }
}

TEST(MeshFile, InPlaceParsePointsIntoTheImageOnlyWhereAlignmentSuits) {
    auto original = MakeFullMesh();
    const std::vector<std::uint8_t> image = Image(*original);
    // 8-aligned storage, then the image at offset 0 and at offset 1.
    std::vector<std::uint64_t> storage(image.size() / 8 + 2);
    // Dividing by 8 loses up to 7 bytes and the shift needs one more, so the two extra words
    // always leave room for the image.
    auto* base = reinterpret_cast<std::uint8_t*>(storage.data());
    for (const std::size_t shift : {0u, 1u}) {
        SCOPED_TRACE(shift);
        std::uint8_t* at = base + shift;
        std::memcpy(at, image.data(), image.size());
        ShadedMesh m;
        ASSERT_TRUE(m.Parse(at, true, image.size()));
        const auto inside = [&](const void* p) {
            return p >= static_cast<const void*>(at) && p < static_cast<const void*>(at + image.size());
        };
        if (shift == 0) {
            // The shift of 0 must really produce views; without this check a parser that copied
            // everything would pass unnoticed.
            EXPECT_GT(m.ViewBlockCount(), 0u);
            EXPECT_TRUE(inside(m.allPositions.data()));
            EXPECT_TRUE(inside(m.positions.data()));
        } else {
            // Positions sit at an odd address: copied, and so are the other 4-byte arrays.
            EXPECT_FALSE(inside(m.allPositions.data()));
            EXPECT_FALSE(inside(m.cornerTable.data()));
        }
        // Entry 5 is vertex 1 of the second frame. Its value must be right whether the array is a
        // view or a copy.
        EXPECT_FLOAT_EQ(m.allPositions[5].x, 1.0f);
        EXPECT_EQ(Image(m), image);
    }
    // Copying never points into the image.
    ShadedMesh copied;
    // The overload without the in-place argument copies.
    ASSERT_TRUE(copied.Parse(image.data(), image.size()));
    EXPECT_EQ(copied.ViewBlockCount(), 0u);
}

TEST(MeshFile, EveryPrefixIsRefusedWithoutReadingPastIt) {
    auto original = MakeFullMesh();
    const std::vector<std::uint8_t> image = Image(*original);
    // Starts at 0, so the empty image is refused as well, and stops one byte short of the full
    // one.
    for (std::size_t n = 0; n < image.size(); ++n) {
        // Exactly n bytes on the heap, so a read past them is caught.
        std::vector<std::uint8_t> prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        for (const bool inPlace : {false, true}) {
            ShadedMesh m;
            m.fileName = "quad.mesh";
            platform::DebugCapture capture;
            ASSERT_FALSE(m.Parse(prefix.data(), inPlace, n)) << n;
            // The line names the file, the block and the offset (nested blocks word it their way).
            ASSERT_TRUE(capture.Contains("quad.mesh") && capture.Contains(" block") && capture.Contains("offset"))
                << n << ": " << capture.Text();
            // A refused parse leaves the mesh empty rather than half filled, but keeps the file
            // name the caller had set.
            EXPECT_EQ(m.FaceCount(), 0u);
            EXPECT_TRUE(m.allPositions.empty());
            EXPECT_TRUE(m.attachments.empty());
            EXPECT_EQ(m.fileName, "quad.mesh");
        }
    }
}

TEST(MeshFile, DamagedCountsAndIndicesNameTheBlockAndOffset) {
    auto original = MakeFullMesh();
    const std::vector<std::uint8_t> image = Image(*original);
    // Skips the packed light normals (8 x 2 bytes), the face groups, whose size the table itself
    // reports, and the smoothing masks (2 x 4 bytes). The data size of the first attachment lies
    // 52 bytes further on.
    const std::size_t attachmentsAt = kPackedLightNormalsAt + 16 + original->faceGroups->GetSerializedSize() + 8;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        const char* line;
    };
    // Some counts are picked so that a 32-bit size would wrap: 0x40000000 vertices x 12 bytes and
    // 0x20000000 UV pairs x 8 bytes both come to 0. The corner values sit just past their limits:
    // with faces 0 and 1 the first bad entry is 8, entry 3 would be a fourth corner of face 0, and
    // a range ending at 7 passes the 6 entries.
    const Case cases[] = {
        {"face count", 4, 0xFFFFFFFFu, "faces block at offset 240"},
        {"vertex count", 8, 0x40000000u, "positions block at offset 252"}, // faces fit, positions do not
        {"no frames", 196, 0, "header block at offset 0"},
        // Counts no block backs: the bundle form stores no texture names.
        {"texture count", 220, 0x10000u, "header block at offset 0"},
        {"slot count", 232, 0xFFFFFFFFu, "header block at offset 0"},
        {"frame count", 196, 0x8000u, "positions block at offset 252"},
        {"uv count", 116, 0x20000000u, "texture coordinates block"},
        {"light-normal count", 124, 0x10000000u, "light normals block"},
        {"attachment count", 148, 0x01000000u, "attachments block"},
        {"sub-mesh count", 176, 0x01000000u, "sub-mesh table block"},
        {"attachment data size", attachmentsAt + 52, 0x7FFFFFF0u, "attachments block"},
        {"corner-table entry past the faces", kCornerTableAt, 2 * 4 + 1, "corner table block"},
        {"corner number 3", kCornerTableAt, 3, "corner table block"},
        {"light-normal range", kLightNormalsAt + 8, 7, "corner table block"},
        // Each limit at its edge and words with the top bit set.
        {"corner-table entry at the end", kCornerTableAt, 2 * 4, "corner table block"},
        {"corner-table entry with the top bit", kCornerTableAt, 0x80000001u, "corner table block"},
        {"light-normal vertex at the count", kLightNormalsAt, 4, "corner table block"},
        {"light-normal vertex with the top bit", kLightNormalsAt, 0xFFFFFFFFu, "corner table block"},
        {"light-normal range reversed", kLightNormalsAt + 4, 0xFFFFFFF0u, "corner table block"},
        {"light-normal end with the top bit", kLightNormalsAt + 8, 0x80000000u, "corner table block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> damaged = image;
        // One word is changed per case in a fresh copy, so the block named in the message belongs
        // to that word alone.
        PutU32(damaged, c.at, c.value);
        ShadedMesh m;
        m.fileName = "quad.mesh";
        platform::DebugCapture capture;
        EXPECT_FALSE(m.Parse(damaged.data(), false, damaged.size()));
        EXPECT_TRUE(capture.Contains(std::string("quad.mesh: damaged mesh file: ") + c.line)) << capture.Text();
        EXPECT_EQ(m.FaceCount(), 0u);
    }

    // A face naming a vertex past the count.
    std::vector<std::uint8_t> damaged = image;
    // The second 16-bit corner of face 0, changed from 1 to 4. Vertices run from 0 to 3, so 4 is
    // the first number past them.
    damaged[kFacesAt + 2] = 4;
    ShadedMesh m;
    platform::DebugCapture capture;
    EXPECT_FALSE(m.Parse(damaged.data(), false, damaged.size()));
    EXPECT_TRUE(capture.Contains("faces block at offset 240 (a face names a vertex past the vertex count)"));
}

TEST(MeshFile, StoredNormalIndicesPastTheTableReadAsTheFixedEntry) {
    auto original = MakeFullMesh();
    std::vector<std::uint8_t> image = Image(*original);
    // 5120 and the largest 16-bit value go into entries 1 and 7, the latter at byte 14. Unlike a
    // bad corner or vertex number, a bad normal index does not refuse the file.
    const std::uint16_t bad = 5120, worse = 0xFFFF;
    std::memcpy(image.data() + kPackedLightNormalsAt + 2, &bad, 2);
    std::memcpy(image.data() + kPackedLightNormalsAt + 14, &worse, 2);
    for (const bool inPlace : {false, true}) {
        std::vector<std::uint8_t> buffer = image;
        ShadedMesh m;
        ASSERT_TRUE(m.Parse(buffer.data(), inPlace, buffer.size()));
        EXPECT_EQ(m.allLightNormals[1], kFallbackUnitVector);
        EXPECT_EQ(m.allLightNormals[7], kFallbackUnitVector);
        // The fixed block is the mesh's own; the image keeps what it held.
        std::uint16_t stored;
        std::memcpy(&stored, buffer.data() + kPackedLightNormalsAt + 2, 2);
        EXPECT_EQ(stored, 5120);
        // normals covers the current frame only, and each of its entries has to be usable as a
        // table index without a further check.
        for (std::size_t i = 0; i < m.normals.size(); ++i)
            EXPECT_LT(m.normals[i], kUnitVectorCount);
    }
}

TEST(MeshFile, TextureCoordinatesAreRepairedOnRead) {
    auto original = MakeFullMesh();
    // The index equal to the count is the first one out of range. Both bad corners are expected to
    // read as UV 0, while a good index such as the 2 of corner 2 stays as it was.
    original->faces[0].corner[1].uvIndex = 4;           // the UV count
    original->faces[1].corner[0].uvIndex = 0xFFFFFFFFu; // a new corner
    std::vector<std::uint8_t> image = Image(*original);
    ShadedMesh m;
    ASSERT_TRUE(m.Parse(image.data(), false, image.size()));
    EXPECT_EQ(m.faces[0].corner[1].uvIndex, 0u);
    EXPECT_EQ(m.faces[1].corner[0].uvIndex, 0u);
    EXPECT_EQ(m.faces[0].corner[2].uvIndex, 2u);

    // No UVs at all: one (0, 0) every corner uses.
    original->uvs.clear();
    image = Image(*original);
    ShadedMesh none;
    ASSERT_TRUE(none.Parse(image.data(), false, image.size()));
    // With one pair present, index 0 is valid for every corner, so code that looks up a UV needs
    // no special case for a mesh without them.
    EXPECT_EQ(none.uvs, (std::vector<float>{0, 0}));
    for (const MeshFace& f : none.faces)
        for (const MeshFace::Corner& k : f.corner)
            EXPECT_EQ(k.uvIndex, 0u);
}

TEST(MeshFile, CornerTableOfTheOldEncodingIsConverted) {
    auto original = MakeFullMesh();
    original->cornerTable.Assign(std::vector<std::uint32_t>{0, 3, 1, 2, 4, 5}); // face x 3 + corner
    original->flags &= ~ShadedMesh::kFlagCornerTableBy4;
    std::vector<std::uint8_t> image = Image(*original);
    // The writer always stores the current encoding; clear the bit in the image.
    std::uint32_t flags;
    std::memcpy(&flags, image.data() + 76, 4);
    // Offset 76 holds the flags word of the header. With the bit clear, the parser takes the
    // corner numbers as face x 3 + corner.
    PutU32(image, 76, flags & ~ShadedMesh::kFlagCornerTableBy4);
    platform::DebugCapture capture;
    // Face 2 corner 1 in the old encoding, past the faces; and 3 x 2^30, whose conversion would
    // wrap onto face 0 corner 0.
    for (const std::uint32_t entry : {7u, 0xC0000000u}) {
        // Byte 20 is the sixth and last entry. The range has to be checked before the conversion,
        // since afterwards the wrapped value 0 would look like a valid corner.
        PutU32(image, kCornerTableAt + 20, entry);
        ShadedMesh bad;
        capture.Clear();
        EXPECT_FALSE(bad.Parse(image.data(), true, image.size())) << entry;
        EXPECT_TRUE(capture.Contains("corner table block")) << capture.Text();
    }
    // Puts the valid entry back, corner 2 of face 1, so that the same image now has to parse.
    PutU32(image, kCornerTableAt + 20, 5);
    ShadedMesh m;
    ASSERT_TRUE(m.Parse(image.data(), true, image.size()));
    EXPECT_TRUE(m.flags & ShadedMesh::kFlagCornerTableBy4);
    // Each entry e becomes (e / 3) x 4 + e % 3: 3 turns into 4, 4 into 5 and 5 into 6, while 0, 1
    // and 2 stay the same.
    const std::vector<std::uint32_t> expected = {0, 4, 1, 2, 5, 6};
    EXPECT_EQ(std::vector<std::uint32_t>(m.cornerTable.data(), m.cornerTable.data() + 6), expected);
}

namespace {

// A version-51 file of the old form: light normals in the old block, no vertex normals, no
// coverage, textures named one by one.
std::vector<std::uint8_t> MakeOldFormImage(std::uint32_t frames) {
    // The header is written field by field, so the order and the zero runs decide where each count
    // lands: U at offset 116, L at 124, the frame count at 196, T at 220 and M at 232.
    const std::uint32_t F = 2, V = 4, U = 4, L = 4, T = 1, M = 1;
    ByteWriter w;
    w.U32(51);
    w.U32(F);
    w.U32(V);
    w.Zeros(20);
    w.Zeros(12); // centre
    for (float f : {0.f, 0.f, 0.f, 1.f, 1.f, 0.f})
        w.F32(f);
    w.F32(1.5f);
    w.F32(0.8f);
    // No flag is set, so none of the packed, by-4, vertex-normal or coverage forms is announced
    // and the parser has to bring each up to date.
    w.U32(0); // flags
    w.FixedString("old", 32);
    w.U32(0);
    w.U32(U);
    w.U32(0);
    w.U32(L);
    w.Zeros(12);
    w.U32(0); // no face groups
    w.U32(0); // no smoothing masks
    w.U32(0); // attachments
    w.Zeros(24);
    w.U32(0); // sub-meshes
    w.Zeros(16);
    w.U32(frames);
    w.U32(0);
    w.U32(0);
    w.U32(0); // no face normals
    w.U32(0);
    w.U32(0);
    w.U32(T);
    w.Zeros(8);
    w.U32(M);
    w.U32(0);
    // Catches a field added or dropped above before it shifts all the blocks behind the header.
    EXPECT_EQ(w.Size(), 240u);
    for (std::uint16_t v : {0, 1, 2, 0, 2, 3})
        w.U16(v);
    for (std::uint32_t n = 0; n < frames; ++n)
        for (const TVector& p : {TVector(0, 0, 0), TVector(1, 0, 0), TVector(1, 1, 0), TVector(0, 1, 0)}) {
            w.F32(p.x);
            w.F32(p.y);
            // Each frame is the same quad one unit higher, so a face keeps its normal from frame
            // to frame.
            w.F32(p.z + n);
        }
    const std::uint32_t uv[6] = {0, 1, 2, 0, 2, 3};
    for (std::uint32_t f = 0; f < F; ++f) {
        w.I32(0);
        for (std::uint32_t k = 0; k < 3; ++k) {
            w.U32(uv[3 * f + k]);
            w.U32(0xFFFFFFFFu);
            w.U32(0xFFFFFFFFu);
        }
    }
    for (float f : {0.f, 0.f, 1.f, 0.f, 1.f, 1.f, 0.f, 1.f})
        w.F32(f);
    // The old light-normal block, ((N + 1) x L + F) x 12 bytes.
    for (std::uint32_t i = 0; i < ((frames + 1) * L + F) * 12; ++i)
        w.U8(static_cast<std::uint8_t>(i * 7));
    w.FixedString("grass.tga", 32);
    return w.Buffer();
}

} // namespace

TEST(MeshFile, OldFormParsesAndIsMarkedForUpgrade) {
    for (const std::uint32_t frames : {1u, 2u}) {
        SCOPED_TRACE(frames);
        std::vector<std::uint8_t> image = MakeOldFormImage(frames);
        // Parsed over a full mesh: nothing of that one stays.
        std::vector<std::uint8_t> full = Image(*MakeFullMesh());
        ShadedMesh m;
        // The first parse is in place, so the mesh may hold views into `full` when the second one
        // starts. That second parse has to drop them along with the optional parts.
        ASSERT_TRUE(m.Parse(full.data(), true, full.size()));
        m.fileName = "old.mesh";
        platform::DebugCapture capture;
        ASSERT_TRUE(m.Parse(image.data(), false, image.size())) << capture.Text();
        EXPECT_EQ(m.skin, nullptr);
        EXPECT_EQ(m.faceGroups, nullptr);
        EXPECT_EQ(m.keySequences, nullptr);
        EXPECT_TRUE(m.attachments.empty());
        EXPECT_EQ(m.frameCount, frames);
        EXPECT_TRUE(capture.Contains("Updating Mesh Version from 51 to 52\n"));
        EXPECT_TRUE(capture.Contains("Updating Mesh: Computing Texture Coverage...\n"));
        EXPECT_TRUE(capture.Contains("Updating Mesh: Computing Vertex Normals...\n"));
        EXPECT_TRUE(capture.Contains("Updating Mesh: Computing Light Normals...\n"));
        EXPECT_EQ(m.version, 52u);
        EXPECT_TRUE(m.IsDirty());
        for (const std::uint32_t bit : {ShadedMesh::kFlagPackedLightNormals, ShadedMesh::kFlagCornerTableBy4,
                                        ShadedMesh::kFlagVertexNormals, ShadedMesh::kFlagCoverage})
            EXPECT_TRUE(m.flags & bit) << bit;
        // Still the named form until the load converts the textures.
        EXPECT_FALSE(m.flags & ShadedMesh::kFlagBundle);
        ASSERT_EQ(m.textureNames.size(), 1u);
        EXPECT_STREQ(m.textureNames[0].data(), "grass.tga");
        EXPECT_EQ(m.allVertexNormals.size(), 4u * frames);
        EXPECT_GT(m.LightNormalCount(), 0u);
        // Light normals are stored per frame, while their number is the same for all frames.
        EXPECT_EQ(m.allLightNormals.size(), m.LightNormalCount() * frames);
        EXPECT_EQ(m.coverage.size(), 1u);
        // A flat quad: one light normal per vertex, all along the face normal.
        EXPECT_EQ(m.LightNormalCount(), 4u);
        for (std::size_t i = 0; i < m.normals.size(); ++i) {
            // Compared with the first entry and by the size of z only, so the test does not fix
            // which of the two sides the normal points to.
            EXPECT_EQ(m.normals[i], m.normals[0]);
            EXPECT_GT(std::fabs(UnitVectorTable[m.normals[i]].z), 0.99f);
        }

        // The rewrite is the current form and reads back silently.
        m.flags &= ~ShadedMesh::kFlagDirty;
        std::vector<std::uint8_t> current = m.Serialize();
        ASSERT_FALSE(current.empty());
        ShadedMesh again;
        platform::DebugCapture quiet;
        ASSERT_TRUE(again.Parse(current.data(), false, current.size()));
        EXPECT_EQ(quiet.Text(), "");
        EXPECT_EQ(again.version, 52u);
        // The mesh written here still had the named form; the writer stores the bundle form all
        // the same.
        EXPECT_TRUE(again.flags & ShadedMesh::kFlagBundle);
        EXPECT_EQ(again.LightNormalCount(), m.LightNormalCount());
    }
}

TEST(MeshFile, VerticesWithoutFacesNeedNoUpdate) {
    // No faces, so no normals to make: the file is not marked for a rewrite it would need again.
    ShadedMesh points;
    // Three positions and no faces. The silent parse and the equal image at the end show that
    // loading and saving such a mesh settles at once instead of asking for an update each time.
    points.vertexCount = 3;
    points.allPositions.Assign(std::vector<TVector>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    points.PointCurrentFrame();
    std::vector<std::uint8_t> image = points.Serialize();
    ASSERT_FALSE(image.empty());
    ShadedMesh m;
    platform::DebugCapture capture;
    ASSERT_TRUE(m.Parse(image.data(), false, image.size()));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(m.IsDirty());
    EXPECT_EQ(m.Serialize(), image);
}

TEST(MeshFile, SubMeshSkipsItsOwnersTextureNames) {
    // The owner has three textures; the sub-mesh file names one but carries the owner's block.
    ShadedMesh owner;
    owner.textureObjects.resize(3);
    std::vector<std::uint8_t> image = MakeOldFormImage(1);
    // Drops the file's own 32-byte name. Three names padded with zeros to 32 bytes each take its
    // place, as many as the owner has textures.
    image.resize(image.size() - 32);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "tex" + std::to_string(i);
        image.insert(image.end(), name.begin(), name.end());
        image.insert(image.end(), 32 - name.size(), 0);
    }
    platform::DebugCapture capture;
    ShadedMesh sub;
    // Both links are set before parsing, because the number of names to step over, 3 x 32 bytes,
    // comes from the owner and not from the file's count of 1.
    sub.parent = &owner;
    sub.textureOwner = &owner;
    ASSERT_TRUE(sub.Parse(image.data(), false, image.size()));
    // The sub-mesh keeps no names, objects or slots of its own; textures are reached through the
    // owner.
    EXPECT_TRUE(sub.textureNames.empty());
    EXPECT_TRUE(sub.textureObjects.empty());
    EXPECT_TRUE(sub.textures.empty());
    EXPECT_EQ(sub.GetTextureOwner(), &owner);
    EXPECT_EQ(sub.parent, &owner);

    // The same image read as a top mesh takes one name and leaves 64 bytes over: still accepted.
    ShadedMesh top;
    ASSERT_TRUE(top.Parse(image.data(), false, image.size()));
    EXPECT_STREQ(top.textureNames[0].data(), "tex0");
}

TEST(MeshFile, SubMeshSuffixesAndFolderPrefix) {
    // The index is written in base 26 with a as the digit 0, so the step to two letters goes from
    // z to ba and not to aa: 675 = 25 x 26 + 25 gives zz, and 676 gives baa.
    const std::pair<std::uint32_t, const char*> suffixes[] = {
        {0, "-a"}, {1, "-b"}, {25, "-z"}, {26, "-ba"}, {27, "-bb"}, {675, "-zz"}, {676, "-baa"},
    };
    for (const auto& [index, suffix] : suffixes)
        EXPECT_EQ(MakeSubMeshSuffix(index), suffix) << index;
    // The suffix goes in front of the extension and leaves the folder alone.
    EXPECT_EQ(MakeSubMeshFileName("data/models/tank.mesh", 27), "data/models/tank-bb.mesh");
    // A name without a folder resolves in the current folder.
    EXPECT_EQ(MeshFolderPrefix("tank.mesh"), "");
    // Either kind of slash ends a folder. The last one counts, and the prefix keeps it, so a file
    // name can be appended directly.
    EXPECT_EQ(MeshFolderPrefix("data\\models/tank.mesh"), "data\\models/");
}

TEST(MeshFile, SerializeRefusesAMeshWhoseArraysDisagreeWithItsCounts) {
    auto m = MakeFullMesh();
    // The data is now one byte shorter than the size recorded for it, and such a mesh gives an
    // empty image instead of a damaged one.
    m->attachments[0].data.pop_back();
    platform::DebugCapture capture;
    EXPECT_TRUE(m->Serialize().empty());
    EXPECT_TRUE(capture.Contains("mesh not written"));
    m = MakeFullMesh();
    // The buffer must have exactly the announced size; even one spare byte is refused.
    std::vector<std::uint8_t> wrongSize(m->GetSerializedSize() + 1);
    EXPECT_FALSE(m->Serialize(wrongSize));
    // An old version is brought to the current one on writing.
    m->version = 50;
    capture.Clear();
    const std::vector<std::uint8_t> image = m->Serialize();
    EXPECT_TRUE(capture.Contains("Updating Mesh To Current Version!\n"));
    std::uint32_t version;
    // The version is the first word of the image.
    std::memcpy(&version, image.data(), 4);
    EXPECT_EQ(version, 52u);
}

TEST(MeshFile, CollisionFollowsTheCurrentFrameInPlace) {
    auto m = MakeFullMesh();
    m->FillCollision();
    ASSERT_EQ(m->collision.positions.size(), 4u);
    ASSERT_EQ(m->collision.faces.size(), 2u);
    ASSERT_EQ(m->collision.textures.size(), 1u);
    // A collision face fronts where its mesh face does: the quad's corners run clockwise seen
    // from below, and the collision face takes them the other way round.
    const std::uint16_t turned[3] = {0, 3, 2};
    // The first corner stays and the other two change places, so {0, 2, 3} becomes {0, 3, 2}. Face
    // 0 likewise becomes {0, 2, 1}, whose edges (1, 1, 0) and (1, 0, 0) have a cross product along
    // -z, as checked next.
    EXPECT_TRUE(std::equal(turned, turned + 3, m->collision.faces[1].vertex));
    EXPECT_FLOAT_EQ(m->collision.faces[0].normal.z, -1.0f);
    EXPECT_EQ(m->collision.faces[0].materialIndex, 0u);
    // Remembered to show that the second fill reuses the storage, so a pointer to these faces
    // stays valid across a change of frame.
    const TerrainFace* before = m->collision.faces.data();
    // A frame whose quad stands upright: same shape, so the records change where they are.
    m->allPositions[4 + 2] = TVector(1, 0, 1);
    m->allPositions[4 + 3] = TVector(0, 0, 1);
    // Vertices 2 and 3 of the second frame now lie straight above 1 and 0 in the plane y = 0. The
    // refilled normal therefore has to turn from z to y, which a fill that only moved the
    // positions would miss.
    m->SetFrame(1);
    m->FillCollision();
    EXPECT_EQ(m->collision.faces.data(), before);
    EXPECT_FLOAT_EQ(m->collision.positions[2].z, 1.0f);
    EXPECT_NEAR(std::fabs(m->collision.faces[0].normal.y), 1.0f, 1e-6f);
}
