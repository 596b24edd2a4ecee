// The shared vertex and index buffers of the buffer pool, the device data of prepared meshes and
// the vertex layouts of the buffer kinds; the device tests read the written buffers back.

#include "engine/core/unit_vector_table.h"
#include "engine/render/buffer_kinds.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/shader_interface.h"
#include "platform/debug/debug.h"
#include "tests/render/device_rig.h"
#include "tests/render/test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace platform::gfx;
using testrig::Rig;

namespace {

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment. Offsets
// are in bytes and are not checked against the size.
float F32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Puts the word together from its bytes, lowest first, so the result does not depend on the byte
// order of the host.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// Copies desc.size bytes out of the locked memory, which relies on a lock of offset 0 and size 0
// covering the whole buffer. The copy stays valid after Unlock, so the tests can compare it at
// leisure.
std::vector<std::uint8_t> ReadBack(Buffer* buffer) {
    BufferDesc desc;
    buffer->GetDesc(desc);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, lock::ReadOnly), Result::Ok);
    std::vector<std::uint8_t> bytes(desc.size);
    std::memcpy(bytes.data(), data, desc.size);
    buffer->Unlock();
    return bytes;
}

std::uint32_t SizeOf(Buffer* buffer) {
    BufferDesc desc;
    buffer->GetDesc(desc);
    return desc.size;
}

// A mesh of quads side by side in one section (two faces and six device vertices each).
std::unique_ptr<testmesh::Mesh> QuadMesh(const char* name, int quads = 1, std::uint16_t normal = 7) {
    auto m = std::make_unique<testmesh::Mesh>();
    m->name = name;
    // Quad q spans x from q to q + 1. Neighbours touch but share no device vertex, which is why n
    // quads give exactly 6n vertices and 2n faces in the expected numbers below.
    for (int q = 0; q < quads; ++q) {
        const float x = float(q);
        m->AddQuad(-1, TVector(x, 0, 0), TVector(x + 1, 0, 0), TVector(x + 1, 1, 0), TVector(x, 1, 0), normal);
    }
    // The list holds the first face of each section: {0} makes one section, {0, 2} starts a second
    // one at face 2.
    m->FinishSections({0});
    return m;
}

// Gives null both for a mesh without device data and for data of another type, so the tests assert
// on the result before they read frames or batches.
CMeshBufferData* DataOf(CRenderMesh* mesh) {
    return dynamic_cast<CMeshBufferData*>(mesh->deviceData.get());
}

// A rig with a started device whose capabilities follow the profile. Message boxes go off before
// Init, so that a failure reported during a test cannot hold up the run.
struct PoolRig : Rig {
    explicit PoolRig(CapsProfile profile = CapsProfile::Full) : Rig(testrig::Profile(profile)) {
        platform::SetMessageBoxesEnabled(false);
        EXPECT_TRUE(Init(testrig::Windowed()));
    }
    CMeshBufferPool& Pool() const { return *r->bufferPool; }
    void Build(std::vector<CRenderInstance*> instances) const { Pool().BuildMeshBufferData(std::move(instances)); }
    // Expects the section to have ranges, and hands back what the lookup left in d even if it
    // fails. Tests of refused meshes therefore call GetSectionDrawData themselves.
    SectionDrawData Draw(CRenderInstance* instance, std::uint32_t section = 0, std::uint32_t frame = 0) const {
        SectionDrawData d;
        EXPECT_TRUE(Pool().GetSectionDrawData(instance, section, frame, &d));
        return d;
    }
};

// Records its own deletion, as the rasterizer's placeholder would leave the build queue.
struct Placeholder : CInstanceDeviceData {
    explicit Placeholder(bool* gone) : gone(gone) {}
    ~Placeholder() override { *gone = true; }
    bool* gone;
};

// A pool whose device refuses locks while refuseLocks is set.
class RefusingPool : public CMeshBufferPool {
public:
    bool refuseLocks = false;

protected:
    // Refuses before the device is reached, with a null pointer as the result; otherwise the
    // pool's own lock runs. This makes writing fail while the creation of buffers still works.
    bool LockBuffer(Buffer* buffer, std::uint32_t offset, std::uint32_t size, void** data) override {
        if (refuseLocks) {
            *data = nullptr;
            return false;
        }
        return CMeshBufferPool::LockBuffer(buffer, offset, size, data);
    }
};

} // namespace

// Needs no device: a bare pool can create its kinds and describe them. The row number is the
// buffer type, so a change in the order of creation shows up as a wrong type or a wrong row.
TEST(MeshBufferKinds, TenKindsInTypeOrderWithTheirFormatsAndStrides) {
    CMeshBufferPool pool;
    pool.CreateBufferKinds();
    ASSERT_EQ(pool.KindCount(), buffertype::kCount);
    struct Row {
        std::uint32_t format, stride;
        bool software;
    };
    // The tests below show how the strides add up: 274 is position, normal and one texture
    // coordinate pair, 12 + 12 + 8 = 32 bytes; 338 adds a four-byte colour (36) and 530 a second
    // pair (40). The last two kinds have format 0 but still a stride of 32.
    const Row rows[buffertype::kCount] = {{708, 40, false}, {194, 20, false}, {274, 32, false}, {274, 32, true},
                                          {338, 36, false}, {338, 36, true},  {530, 40, false}, {530, 40, true},
                                          {0, 32, false},   {0, 32, true}};
    for (std::uint32_t type = 0; type < buffertype::kCount; ++type) {
        SCOPED_TRACE(type);
        CBufferInterface* kind = pool.GetBufferInterface(type);
        EXPECT_EQ(kind->GetBufferType(), type);
        EXPECT_EQ(kind->GetVertexFormat(), rows[type].format);
        EXPECT_EQ(kind->GetVertexSize(), rows[type].stride);
        EXPECT_EQ(kind->IsSoftware(), rows[type].software);
        EXPECT_FALSE(kind->Reserved3(0));
    }
    pool.Clear();
    EXPECT_EQ(pool.KindCount(), 0u);
}

TEST(MeshBufferKinds, SkinWeightsAreQuantisedToAddUpTo255) {
    SkinData skin;
    // Section 0 uses the palette at 0. An offset is three times the bone's place in the palette,
    // so bone 7 gives 0, bone 3 gives 3 and bone 9 gives 6; -1 fills the unused fourth place.
    skin.paletteSize = 4;
    skin.palettes = {7, 3, 9, -1};
    skin.sectionPalette = {0};
    auto weight = [](std::uint16_t bone, float w) {
        SkinWeight s;
        s.bone = bone;
        s.weight = w;
        return s;
    };
    // Position 0: 0.5/0.3/0.2; 1: five equal weights; 2: none; 3: a bone outside the palette;
    // 4: weights that overflow 255 after clamping; 5: a single weight.
    skin.weights = {weight(7, 0.5f), weight(3, 0.3f), weight(9, 0.2f),  weight(7, 0.2f),  weight(3, 0.2f),
                    weight(9, 0.2f), weight(7, 0.2f), weight(3, 0.2f),  weight(42, 0.6f), weight(9, 0.4f),
                    weight(7, 1.0f), weight(3, 1.0f), weight(9, -1.0f), weight(3, 0.25f)};
    // Position p owns the weights from weightStart[p] up to, but not including, weightStart[p +
    // 1]. Six positions thus need seven entries, and the pair 8, 8 leaves position 2 without
    // weights.
    skin.weightStart = {0, 3, 8, 8, 10, 13, 14};
    struct Case {
        std::uint32_t position;
        std::uint32_t q[4]; // influence 0..3
        std::uint32_t offset[4];
    };
    // Weights are scaled by 255 and cut, and the last influence takes the rest: 0.5 and 0.3 give
    // 127 and 76, leaving 52. Of five equal weights four remain, a quarter each: 63, 63, 63 and
    // 66. Bone 42 keeps its 153 but gets offset 0. In position 4 both weights of 1.0 reach 255 and
    // the negative one becomes 0, and influence 0 gives up the excess.
    const Case cases[] = {
        {0, {127, 76, 52, 0}, {0, 3, 6, 0}}, {1, {63, 63, 63, 66}, {0, 3, 6, 0}}, {3, {153, 102, 0, 0}, {0, 6, 0, 0}},
        {4, {0, 255, 0, 0}, {0, 3, 6, 0}},   {5, {255, 0, 0, 0}, {3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::uint32_t weights = 0, offsets = 0;
        QuantiseSkinWeights(&skin, 0, c.position, &weights, &offsets);
        // Influence i sits in byte 2, 1, 0, 3 of its word.
        const int byte[4] = {2, 1, 0, 3};
        // Sums the four bytes whatever their order. A total other than 255 would scale the blended
        // position.
        std::uint32_t total = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ((weights >> (8 * byte[i])) & 0xFF, c.q[i]) << "influence " << i;
            EXPECT_EQ((offsets >> (8 * byte[i])) & 0xFF, c.offset[i]) << "influence " << i;
            total += (weights >> (8 * i)) & 0xFF;
        }
        EXPECT_EQ(total, 255u);
    }
    // No weights, no skin, a position past the table: the unskinned words.
    for (const SkinData* s : {static_cast<const SkinData*>(&skin), static_cast<const SkinData*>(nullptr)}) {
        // The start values differ from the expected ones, so a call that returned without writing
        // would fail here. The unskinned weight word puts the full 255 on influence 3, which keeps
        // the total at 255.
        std::uint32_t weights = 0, offsets = 1;
        QuantiseSkinWeights(s, 0, 2, &weights, &offsets);
        EXPECT_EQ(weights, 0xFF000000u);
        EXPECT_EQ(offsets, 0u);
    }
    std::uint32_t weights = 0, offsets = 1;
    // Position 999 lies far past the seven entries of weightStart and must be caught before the
    // table is read.
    QuantiseSkinWeights(&skin, 0, 999, &weights, &offsets);
    EXPECT_EQ(weights, 0xFF000000u);
    EXPECT_EQ(offsets, 0u);
}

TEST(MeshBufferKinds, DynamicVertexIsQuantisedWithItsBasisAndBytesExchanged) {
    testmesh::Mesh mesh;
    // The radius and its inverse are set by hand and have to agree, as do the two texture extents;
    // the expected numbers below follow from R = 2 and an extent of 1.
    mesh.radius = 2.0f;
    mesh.invRadius = 0.5f;
    mesh.uvExtent = 1.0f;
    mesh.invUvExtent = 1.0f;
    const std::uint32_t p[3] = {mesh.AddPosition(TVector(0.5f, -0.25f, 1.0f), 100), mesh.AddPosition(TVector()),
                                mesh.AddPosition(TVector())};
    const std::uint32_t uv[3] = {mesh.AddUv(0.25f, -0.5f), mesh.AddUv(0, 0), mesh.AddUv(0, 0)};
    mesh.AddFace(-1, p, uv);
    mesh.FinishSections({0});
    mesh.waveWarp = std::make_unique<WaveWarpRecord>();
    // One word for three vertices: vertex 0 finds its wave word, while vertex 1 lies past the end,
    // which the last check of this test uses.
    mesh.waveWarp->words = {0xA1B2C3D4u};
    testmesh::Instance instance(&mesh);
    CDynamicBuffer32Soft kind;
    // Filled with 0xEE so that a byte the writer skips does not pass for a written zero.
    std::vector<std::uint8_t> v(32, 0xEE);
    kind.WriteFaceVertex(&instance, 0, 0, v.data());

    // Before the exchange: x 40959, y 28672, z 49151 (trunc((c + R) * (32767.5 / R) + 0.5)),
    // u 40959, v 16384; bytes 0 and 2 of each of the first five words change places.
    auto exchanged = [&](std::size_t word, std::uint32_t lo, std::uint32_t hi) {
        // lo is the lower half of the word before the exchange and hi the upper half. For 40959
        // (0x9FFF) and 28672 (0x7000) the bytes FF 9F 00 70 become 00 9F FF 70.
        const std::uint8_t b[4] = {std::uint8_t(hi), std::uint8_t(lo >> 8), std::uint8_t(lo), std::uint8_t(hi >> 8)};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[word * 4 + i], b[i]) << "word " << word << " byte " << i;
    };
    // With R = 2 the factor is 16383.75: x is 2.5 * 16383.75 + 0.5 = 40959.875, cut to 40959, and
    // y is 1.75 * 16383.75 + 0.5 = 28672.06, cut to 28672.
    exchanged(0, 40959, 28672);
    exchanged(1, 49151, 0);
    // The texture extent of 1 makes the factor 32767.5: u is 1.25 * 32767.5 + 0.5 = 40959.875 and
    // v is 0.5 * 32767.5 + 0.5 = 16384.25.
    exchanged(2, 40959, 16384);
    // Both basis vectors are unit vectors at right angles to the normal and to each other; the
    // fourth byte of each is 128 (it stays in place).
    const TVector& n = UnitVectorTable[100];
    TVector basis[2];
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t* b = v.data() + 12 + 4 * i;
        EXPECT_EQ(b[3], 128);
        // Maps a byte back to -1..1: 0 gives -1 and 255 gives 1. One step is about 0.008, so the
        // tolerance of 0.02 leaves room for the rounding of three components.
        auto c = [](std::uint8_t q) { return q / 127.5f - 1.0f; };
        // Read backwards, because the exchange has moved x to byte 2 and z to byte 0.
        basis[i] = TVector(c(b[2]), c(b[1]), c(b[0]));
        EXPECT_NEAR(basis[i].Length(), 1.0f, 0.02f);
        EXPECT_NEAR(basis[i].Dot(n), 0.0f, 0.02f);
    }
    EXPECT_NEAR(basis[0].Dot(basis[1]), 0.0f, 0.02f);
    // No skin data: weight word 0xFF000000 and offset word 0, not exchanged; then the wave word.
    EXPECT_EQ(U32At(v, 20), 0xFF000000u);
    EXPECT_EQ(U32At(v, 24), 0u);
    EXPECT_EQ(U32At(v, 28), 0xA1B2C3D4u);

    // Skinned: the section's palette gives the offsets; a position without weights stays unskinned.
    mesh.skin = std::make_unique<SkinData>();
    mesh.skin->paletteSize = 2;
    mesh.skin->palettes = {5, 6};
    mesh.skin->sectionPalette = {0};
    SkinWeight a, b;
    a.bone = 6;
    a.weight = 0.75f;
    b.bone = 5;
    b.weight = 0.25f;
    mesh.skin->weights = {a, b};
    // Position 0 owns both weights; positions 1 and 2 have empty ranges.
    mesh.skin->weightStart = {0, 2, 2, 2};
    kind.WriteFaceVertex(&instance, 0, 0, v.data());
    // 0.75 * 255 = 191.25 is cut to 191 and influence 1 takes the remaining 64. Influence 0 sits
    // in byte 2 and influence 1 in byte 1.
    EXPECT_EQ(U32At(v, 20), (191u << 16) | (64u << 8));
    // Bone 6 is second in the palette, so its offset is 3, in byte 2. Bone 5 is first and adds 0.
    EXPECT_EQ(U32At(v, 24), 3u << 16);
    kind.WriteFaceVertex(&instance, 0, 1, v.data());
    EXPECT_EQ(U32At(v, 20), 0xFF000000u);
    EXPECT_EQ(U32At(v, 24), 0u);
    EXPECT_EQ(U32At(v, 28), 0u); // past the wave-warp words
}

// Follows one kind through growth, overflow into new buffers and reuse of room. The calls build on
// each other: each expected slot and first number depends on the counts the earlier calls left
// behind.
TEST(GlMeshBufferPool, AllocationGrowsByCopyWithinTheSixteenBitLimits) {
    PoolRig rig;
    CMeshBufferPool& pool = rig.Pool();
    BufferKindEntry& entry = pool.entries[buffertype::kBasicSource];
    // fv and ft start at 9, so the zeros expected from the first call prove that it wrote them.
    std::uint32_t vb = 0, ib = 0, fv = 9, ft = 9;
    // The triangle count comes before the vertex count. vb and ib come back as places in the
    // entry's buffer lists, fv and ft as the first vertex and triangle of the new range.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 10, 20, &vb, &ib, &fv, &ft));
    EXPECT_EQ(vb, 0u);
    EXPECT_EQ(ib, 0u);
    EXPECT_EQ(fv, 0u);
    EXPECT_EQ(ft, 0u);
    EXPECT_EQ(SizeOf(entry.vertexBuffers[0]), 20u * 32);
    // A triangle takes three 16-bit indices, 6 bytes.
    EXPECT_EQ(SizeOf(entry.indexBuffers[0]), 10u * 6);
    BufferDesc desc;
    entry.vertexBuffers[0]->GetDesc(desc);
    EXPECT_EQ(desc.usage, 0u);
    EXPECT_EQ(desc.fvf, 274u);
    EXPECT_EQ(desc.pool, Pool::Default);
    entry.indexBuffers[0]->GetDesc(desc);
    EXPECT_EQ(desc.format, Format::Index16);

    // Known contents survive the growth.
    void* data = nullptr;
    // The pattern i * 7 wraps at 256 and differs between neighbouring bytes, so a copy shifted by
    // a few bytes would be noticed.
    ASSERT_EQ(entry.vertexBuffers[0]->Lock(0, 0, &data, 0), Result::Ok);
    for (std::uint32_t i = 0; i < 20 * 32; ++i)
        static_cast<std::uint8_t*>(data)[i] = std::uint8_t(i * 7);
    entry.vertexBuffers[0]->Unlock();

    // 20 + 65514 = 65534 vertices still fit; 10 + 21834 = 21844 triangles too.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 21834, 65514, &vb, &ib, &fv, &ft));
    EXPECT_EQ(vb, 0u);
    EXPECT_EQ(fv, 20u);
    EXPECT_EQ(ib, 0u);
    EXPECT_EQ(ft, 10u);
    EXPECT_EQ(SizeOf(entry.vertexBuffers[0]), 65534u * 32);
    EXPECT_EQ(SizeOf(entry.indexBuffers[0]), 21844u * 6);
    const std::vector<std::uint8_t> kept = ReadBack(entry.vertexBuffers[0]);
    for (std::uint32_t i = 0; i < 20 * 32; ++i)
        ASSERT_EQ(kept[i], std::uint8_t(i * 7)) << i;

    // One more vertex would make 65535: a new buffer; one more triangle a new index buffer.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 1, 1, &vb, &ib, &fv, &ft));
    EXPECT_EQ(vb, 1u);
    EXPECT_EQ(fv, 0u);
    // 21844 + 1 = 21845 triangles are 65535 indices, and that count already opens a new index
    // buffer.
    EXPECT_EQ(ib, 1u);
    EXPECT_EQ(ft, 0u);
    EXPECT_EQ(SizeOf(entry.vertexBuffers[1]), 32u);
    EXPECT_EQ(SizeOf(entry.indexBuffers[1]), 6u);

    // Vertex room in the first buffer that has it, triangle room in a new one: the searches are
    // independent.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 21844, 5, &vb, &ib, &fv, &ft));
    EXPECT_EQ(vb, 1u);
    EXPECT_EQ(fv, 1u);
    EXPECT_EQ(ib, 2u);
    EXPECT_EQ(ft, 0u);
    // The counts are what the next search goes by; they must match the ranges handed out, or later
    // meshes would overwrite earlier ones.
    EXPECT_EQ(entry.verticesUsed, (std::vector<std::uint32_t>{65534, 6}));
    EXPECT_EQ(entry.trianglesUsed, (std::vector<std::uint32_t>{21844, 1, 21844}));

    // Software kinds get software-processing buffers; the dynamic kind has no vertex format.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kSourceVCSoftware, 1, 3, &vb, &ib, &fv, &ft));
    pool.entries[buffertype::kSourceVCSoftware].vertexBuffers[0]->GetDesc(desc);
    EXPECT_EQ(desc.usage, usage::SoftwareProcessing);
    EXPECT_EQ(desc.fvf, 338u);
    pool.entries[buffertype::kSourceVCSoftware].indexBuffers[0]->GetDesc(desc);
    EXPECT_EQ(desc.usage, usage::SoftwareProcessing);
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kDynamic32, 1, 3, &vb, &ib, &fv, &ft));
    pool.entries[buffertype::kDynamic32].vertexBuffers[0]->GetDesc(desc);
    EXPECT_EQ(desc.usage, 0u);
    EXPECT_EQ(desc.fvf, 0u);
    EXPECT_EQ(desc.size, 96u);
}

TEST(GlMeshBufferPool, RefusedCreationFailsTheAllocationWithTheMessageAndGoesOn) {
    PoolRig rig;
    CMeshBufferPool& pool = rig.Pool();
    platform::DebugCapture log;
    std::uint32_t vb = 0, ib = 0, fv = 0, ft = 0;
    // 9,000,000 vertices of 32 bytes are more than the device gives one buffer.
    EXPECT_FALSE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 1, 9000000, &vb, &ib, &fv, &ft));
    EXPECT_TRUE(log.Contains("Fatal Error!: Not Enough Video Memory for Buffers!")) << log.Text();
    // A refused buffer must not leave an empty place in the list, since a later search would take
    // it for a usable one.
    EXPECT_TRUE(pool.entries[buffertype::kBasicSource].vertexBuffers.empty());
    // A refused growth keeps the old buffer and its count.
    ASSERT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 1, 3, &vb, &ib, &fv, &ft));
    void* held = nullptr;
    Buffer* first = pool.entries[buffertype::kBasicSource].vertexBuffers[0];
    ASSERT_EQ(first->Lock(0, 0, &held, 0), Result::Ok); // a lock held elsewhere refuses the copy
    // 3 + 3 vertices fit the limit, so the pool tries to grow slot 0 rather than open a new
    // buffer, and growing needs to read the locked one.
    EXPECT_FALSE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 1, 3, &vb, &ib, &fv, &ft));
    first->Unlock();
    // The same buffer in the slot and an unchanged count keep the ranges given out before the
    // refusal usable.
    EXPECT_EQ(pool.entries[buffertype::kBasicSource].vertexBuffers[0], first);
    EXPECT_EQ(pool.entries[buffertype::kBasicSource].verticesUsed[0], 3u);
    // The pool still works afterwards.
    EXPECT_TRUE(pool.CreateMeshDeviceBuffers(buffertype::kBasicSource, 1, 3, &vb, &ib, &fv, &ft));
    // The new range follows directly on the first three vertices: the refused request left no gap.
    EXPECT_EQ(fv, 3u);
}

TEST(GlMeshBufferPool, MeshesOfOneKindShareAGroupAndFollowEachOther) {
    PoolRig rig;
    auto a = QuadMesh("a", 1, 7), b = QuadMesh("b", 2, 11);
    testmesh::Instance ia(a.get()), ib(b.get());
    // Both meshes go into one build, which places them one after the other in the order given.
    rig.Build({&ia, &ib});
    const SectionDrawData da = rig.Draw(&ia), db = rig.Draw(&ib);
    EXPECT_EQ(da.shader, rig.r->GetShader(shadertype::kSource));
    EXPECT_EQ(da.vertexBuffer, db.vertexBuffer);
    EXPECT_EQ(da.indexBuffer, db.indexBuffer);
    EXPECT_EQ(da.firstVertex, 0u);
    EXPECT_EQ(da.firstTriangle, 0u);
    // Mesh a takes 6 vertices and 2 triangles, so b starts right behind them; b's two quads bring
    // the totals to 18 and 6.
    EXPECT_EQ(db.firstVertex, 6u);
    EXPECT_EQ(db.firstTriangle, 2u);
    const BufferKindEntry& entry = rig.Pool().entries[buffertype::kBasicSource];
    EXPECT_EQ(entry.vertexBuffers.size(), 1u);
    EXPECT_EQ(entry.verticesUsed[0], 18u);
    EXPECT_EQ(entry.trianglesUsed[0], 6u);
    EXPECT_EQ(rig.Pool().meshes, (std::list<CRenderMesh*>{a.get(), b.get()}));

    // Indices are absolute in the shared vertex buffer.
    const std::vector<std::uint8_t> indices = ReadBack(da.indexBuffer);
    // No device vertex is shared between faces, so index i is simply i. If b's indices counted
    // from its own first vertex, they would start again at 0 here.
    for (std::uint32_t i = 0; i < 18; ++i)
        EXPECT_EQ(U16At(indices, i * 2), i);
    // The basic layout: position, the normal's unit vector, texture coordinates. Vertex 8 is
    // corner 2 of b's first face: (1, 1, 0), uv (1, 1).
    const std::vector<std::uint8_t> v = ReadBack(da.vertexBuffer);
    const std::size_t at = 8 * 32;
    EXPECT_EQ(F32At(v, at + 0), 1.0f);
    EXPECT_EQ(F32At(v, at + 4), 1.0f);
    EXPECT_EQ(F32At(v, at + 8), 0.0f);
    EXPECT_EQ(F32At(v, at + 12), UnitVectorTable[11].x);
    EXPECT_EQ(F32At(v, at + 16), UnitVectorTable[11].y);
    EXPECT_EQ(F32At(v, at + 20), UnitVectorTable[11].z);
    EXPECT_EQ(F32At(v, at + 24), 1.0f);
    EXPECT_EQ(F32At(v, at + 28), 1.0f);
}

TEST(GlMeshBufferPool, IndicesFollowTheirVerticesWhenASectionStartsWithAnUnusedVertex) {
    PoolRig rig;
    auto m = QuadMesh("spare", 2);
    // Section 1 gets a spare device vertex in front of its own; no face uses it.
    m->FinishSections({0, 2});
    MeshSectionTable& t = m->sections;
    // The spare vertex goes in at device vertex 6, the start of section 1. Its source corner 0 is
    // valid, so the mesh is still accepted.
    t.sourceCorner.insert(t.sourceCorner.begin() + t.vertexStart[1], 0);
    // Entry 6 is the first corner of face 2. The face vertices count through the whole mesh, so
    // those behind the insertion move up by one.
    for (std::size_t i = 6; i < t.faceVertices.size(); ++i)
        ++t.faceVertices[i];
    // The end of section 1 moves from 12 to 13; its start stays at 6, so the spare vertex belongs
    // to it.
    ++t.vertexStart[2];
    testmesh::Instance instance(m.get());
    rig.Build({&instance});
    const SectionDrawData d = rig.Draw(&instance, 1);
    const std::vector<std::uint8_t> indices = ReadBack(d.indexBuffer), v = ReadBack(d.vertexBuffer);
    for (std::uint32_t k = 0; k < 6; ++k) {
        // The six indices are those of faces 2 and 3: k = 4 is corner 1 of face 3.
        const std::uint32_t face = 2 + k / 3, corner = k % 3;
        const std::uint16_t index = U16At(indices, (d.firstTriangle * 3 + k) * 2);
        EXPECT_GT(index, d.firstVertex); // past the spare vertex
        // The expected position comes from the mesh's own corner table, not from the index.
        // Numbering from the first vertex in use would make the indices point one vertex too
        // early.
        const TVector& want = m->positions[m->cornerPositions[face * 3 + corner]];
        EXPECT_EQ(F32At(v, index * 32u + 0), want.x) << k;
        EXPECT_EQ(F32At(v, index * 32u + 4), want.y) << k;
    }
}

TEST(GlMeshBufferPool, ColourAndLightMapKindsWriteTheInstancesData) {
    PoolRig rig;
    auto coloured = QuadMesh("coloured"), mapped = QuadMesh("mapped");
    testmesh::Instance ic(coloured.get()), im(mapped.get());
    // A set vertexColors selects the colour kind; light map faces select the light map kind. The
    // two meshes therefore land in separate buffers, both starting at vertex 0.
    ic.vertexColors = 1;
    ic.cornerColours = {0x11223344u, 0x55667788u}; // the other corners have none: white
    im.lightMapFaces.resize(1);                    // the second face has none: (0, 0)
    im.lightMapFaces[0].uv[1][0] = 0.25f;
    im.lightMapFaces[0].uv[1][1] = 0.75f;
    rig.Build({&ic, &im});
    const SectionDrawData dc = rig.Draw(&ic), dm = rig.Draw(&im);
    ASSERT_EQ(dc.shader, rig.r->GetShader(shadertype::kSourceVC));
    ASSERT_EQ(dm.shader, rig.r->GetShader(shadertype::kSourceLightmaps));

    const std::vector<std::uint8_t> vc = ReadBack(dc.vertexBuffer);
    // The colour sits at byte 24, behind position and normal, and pushes the texture coordinates
    // to byte 28.
    ASSERT_EQ(vc.size(), 6u * 36);
    const std::uint32_t colours[6] = {0x11223344u, 0x55667788u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(U32At(vc, i * 36 + 24), colours[i]) << i;
    // Vertex 1 is corner 1 of face 0: (1, 0, 0), uv (1, 0).
    EXPECT_EQ(F32At(vc, 36 + 0), 1.0f);
    EXPECT_EQ(F32At(vc, 36 + 12), UnitVectorTable[7].x);
    EXPECT_EQ(F32At(vc, 36 + 28), 1.0f);
    EXPECT_EQ(F32At(vc, 36 + 32), 0.0f);

    const std::vector<std::uint8_t> vm = ReadBack(dm.vertexBuffer);
    // The light map pair follows the ordinary texture coordinates: 32 + 8 = 40 bytes, with the
    // pair at byte 32.
    ASSERT_EQ(vm.size(), 6u * 40);
    EXPECT_EQ(F32At(vm, 40 + 24), 1.0f);
    EXPECT_EQ(F32At(vm, 40 + 28), 0.0f);
    // lightMapFaces[0].uv[1] belongs to corner 1 of face 0, which is device vertex 1 and so starts
    // at byte 40.
    EXPECT_EQ(F32At(vm, 40 + 32), 0.25f);
    EXPECT_EQ(F32At(vm, 40 + 36), 0.75f);
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(F32At(vm, i * 40 + 32), 0.0f);
        EXPECT_EQ(F32At(vm, i * 40 + 36), 0.0f);
    }
}

TEST(GlMeshBufferPool, EveryAnimationFrameGetsItsOwnRangesAndBatch) {
    PoolRig rig;
    auto mesh = QuadMesh("frames", 2);
    mesh->FinishSections({0, 2}); // two sections, one run per frame
    mesh->AddFrame(TVector(10, 0, 0));
    // The shift counts from frame 0, not from the frame before: the positions of frame 2 lie at
    // 20, not at 30.
    mesh->AddFrame(TVector(20, 0, 0));
    testmesh::Instance instance(mesh.get());
    rig.Build({&instance});
    CMeshBufferData* data = DataOf(mesh.get());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->frames.size(), 3u);
    ASSERT_EQ(data->batches.size(), 3u);
    for (std::uint32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(data->frames[f].size(), 2u);
        for (std::uint32_t s = 0; s < 2; ++s) {
            // Both sections of a frame share one batch, and the batch number equals the frame.
            EXPECT_EQ(data->frames[f][s].batch, f);
            const SectionDrawData d = rig.Draw(&instance, s, f);
            // A frame takes 12 vertices and 4 triangles, a section half of that. Section 1 of
            // frame 2 thus starts at vertex 30 and triangle 10.
            EXPECT_EQ(d.firstVertex, f * 12 + s * 6);
            EXPECT_EQ(d.firstTriangle, f * 4 + s * 2);
        }
    }
    // Frame 2's positions are frame 0's moved by 20.
    const std::vector<std::uint8_t> v = ReadBack(rig.Draw(&instance, 0, 2).vertexBuffer);
    // Frame 2 starts at vertex 24, so byte 24 * 32 + 32 is its second vertex.
    EXPECT_EQ(F32At(v, 24 * 32 + 32), 21.0f); // vertex 1 of frame 2: (1, 0, 0) + 20
    EXPECT_EQ(F32At(v, 32), 1.0f);
    // Section 1's indices start over at its own first vertex.
    const std::vector<std::uint8_t> i = ReadBack(rig.Draw(&instance, 1, 0).indexBuffer);
    // Section 1 starts at triangle 2, which is index 6 at byte 12. Its value is again 6, the
    // section's first vertex in the shared buffer.
    EXPECT_EQ(U16At(i, 2 * 6 * 1), 6u);
}

TEST(GlMeshBufferPool, GroupsHoldAtMost21845Triangles) {
    PoolRig rig;
    // 5500 quads: 11000 faces and 33000 device vertices each; two do not fit one group.
    auto a = QuadMesh("a", 5500), b = QuadMesh("b", 5500);
    testmesh::Instance ia(a.get()), ib(b.get());
    // Together they would need 22000 triangles and 66000 vertices, past both limits, while one
    // alone fits. The second mesh starts a new group with fresh buffers.
    rig.Build({&ia, &ib});
    const SectionDrawData da = rig.Draw(&ia), db = rig.Draw(&ib);
    EXPECT_NE(da.vertexBuffer, db.vertexBuffer);
    EXPECT_NE(da.indexBuffer, db.indexBuffer);
    EXPECT_EQ(db.firstVertex, 0u);
    EXPECT_EQ(db.firstTriangle, 0u);
    const std::vector<std::uint8_t> i = ReadBack(db.indexBuffer);
    // The last index of the buffer is 33000 - 1, so b's indices count from its own buffer and stay
    // within 16 bits.
    EXPECT_EQ(U16At(i, i.size() - 2), 32999u);
}

TEST(GlMeshBufferPool, TheWalkStartsAtTheTopmostOwnerAndDropsPlaceholders) {
    PoolRig rig;
    auto top = QuadMesh("top"), child = QuadMesh("child"), grandchild = QuadMesh("grandchild");
    // ishared uses the same mesh as itop, to show that one mesh reached through two instances is
    // prepared once.
    testmesh::Instance itop(top.get()), ichild(child.get()), igrand(grandchild.get()), ishared(top.get());
    ichild.parent = &itop;
    igrand.parent = &ichild;
    ishared.parent = &itop;
    // The null entry stands for an empty child slot, which the walk has to step over.
    itop.children = {nullptr, &ichild, &ishared};
    ichild.children = {&igrand};
    bool gone[4] = {};
    testmesh::Instance* all[4] = {&itop, &ichild, &igrand, &ishared};
    for (int k = 0; k < 4; ++k)
        all[k]->deviceData = std::make_unique<Placeholder>(&gone[k]);
    // Names just the deepest instance. The walk climbs the parent links to itop and comes down
    // again, so the instances that were not named lose their placeholders too.
    rig.Build({&igrand});
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(gone[k]) << k;
        EXPECT_EQ(all[k]->deviceData, nullptr);
    }
    // Depth first from the top, the most recently pushed child first: the top, the instance
    // sharing its mesh (nothing more to do), then the child and the grandchild.
    EXPECT_EQ(rig.Pool().meshes, (std::list<CRenderMesh*>{top.get(), child.get(), grandchild.get()}));
    EXPECT_EQ(rig.Draw(&ichild).firstVertex, 6u);
    EXPECT_EQ(rig.Draw(&igrand).firstVertex, 12u);
    // A mesh that has its data already is left alone.
    CMeshDeviceData* before = top->deviceData.get();
    // Comparing the pointers catches a rebuild that would give equal contents; the list size shows
    // that the mesh was not entered twice.
    rig.Build({&itop});
    EXPECT_EQ(top->deviceData.get(), before);
    EXPECT_EQ(rig.Pool().meshes.size(), 3u);
}

TEST(GlMeshBufferPool, ReleaseAndDestructionLeaveNoMeshBehind) {
    PoolRig rig;
    auto a = QuadMesh("a"), b = QuadMesh("b"), c = QuadMesh("c");
    testmesh::Instance ia(a.get()), ib(b.get()), ic(c.get());
    rig.Build({&ia, &ib, &ic});
    // A mesh destroyed first takes itself out of the list.
    b.reset();
    EXPECT_EQ(rig.Pool().meshes, (std::list<CRenderMesh*>{a.get(), c.get()}));
    // Drops the buffers, the counts and the meshes' data but keeps the kinds, so that the next
    // build works without CreateBufferKinds.
    rig.Pool().ReleaseDeviceBuffers();
    EXPECT_EQ(a->deviceData, nullptr);
    EXPECT_EQ(c->deviceData, nullptr);
    EXPECT_TRUE(rig.Pool().meshes.empty());
    EXPECT_EQ(rig.Pool().KindCount(), buffertype::kCount);
    for (const BufferKindEntry& entry : rig.Pool().entries) {
        EXPECT_TRUE(entry.vertexBuffers.empty());
        EXPECT_TRUE(entry.verticesUsed.empty());
        EXPECT_TRUE(entry.indexBuffers.empty());
        EXPECT_TRUE(entry.trianglesUsed.empty());
    }
    // Prepared again after the release, from an empty buffer.
    rig.Build({&ia});
    // Vertex 0 shows that the counts went with the buffers; a count left behind would make the
    // mesh start further on.
    EXPECT_EQ(rig.Draw(&ia).firstVertex, 0u);
    // The rasterizer's release clears the pool with the kinds.
    rig.r->Release();
    EXPECT_EQ(a->deviceData, nullptr);
    // Unlike ReleaseDeviceBuffers, this drops the kinds as well, while the pool object itself
    // stays.
    EXPECT_EQ(rig.Pool().KindCount(), 0u);
}

TEST(GlMeshBufferPool, ContradictoryMeshesGetNoRanges) {
    using Spoil = std::function<void(testmesh::Mesh&)>;
    // Each case spoils one thing in an otherwise valid mesh of two quads in two sections: 4 faces
    // and 12 device vertices.
    const std::pair<const char*, Spoil> cases[] = {
        {"position past the frame", [](testmesh::Mesh& m) { m.cornerPositions[4] = 99; }},
        {"texture coordinate past the table", [](testmesh::Mesh& m) { m.faces[1].corner[2].uvIndex = 50; }},
        {"normal index of 5120", [](testmesh::Mesh& m) { m.frameNormals[0][2] = 5120; }},
        {"normal index bad in a later frame",
         [](testmesh::Mesh& m) {
             m.AddFrame(TVector(1, 0, 0));
             // Frame 0 is sound here, so checking the first frame alone would let this mesh
             // through.
             m.frameNormals[1][0] = 6000;
         }},
        {"sections out of order",
         [](testmesh::Mesh& m) {
             // Section 1 would run from face 2 to face 1, a negative count that would wrap to a
             // huge one when unsigned.
             m.sections.faceStart = {0, 2, 1, 4};
             m.sections.vertexStart = {0, 6, 6, 12};
         }},
        {"a section of more vertices than one buffer holds",
         [](testmesh::Mesh& m) {
             // The source table grows along with vertexStart, so the size is the one thing wrong:
             // section 1 has 65541 - 6 = 65535 vertices, one more than a buffer takes.
             m.sections.sourceCorner.resize(65541, 0);
             m.sections.vertexStart = {0, 6, 65541};
         }},
        {"device vertex of another section", [](testmesh::Mesh& m) { m.sections.faceVertices[0] = 7; }},
        {"source corner past the faces", [](testmesh::Mesh& m) { m.sections.sourceCorner[3] = 40; }},
        {"more device vertices than the table", [](testmesh::Mesh& m) { m.sections.vertexStart.back() = 70000; }},
        {"skin weights out of order",
         [](testmesh::Mesh& m) {
             m.skin = std::make_unique<SkinData>();
             m.skin->weights.resize(2);
             // Position 1 would own the weights from 2 to 1, a range that runs backwards.
             m.skin->weightStart = {0, 2, 1};
         }},
        {"no animation frame", [](testmesh::Mesh& m) { m.frameCount = 0; }},
    };
    PoolRig rig;
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        auto bad = QuadMesh("bad", 2), good = QuadMesh("good");
        bad->FinishSections({0, 2});
        spoil(*bad);
        bad->SetFrame(0);
        testmesh::Instance ibad(bad.get()), igood(good.get());
        // Created anew for each case, so a message from an earlier case cannot satisfy the check
        // below.
        platform::DebugCapture log;
        rig.Build({&ibad, &igood});
        CMeshBufferData* data = DataOf(bad.get());
        // A refused mesh still gets its data object, just without ranges. A mesh that has data is
        // left alone by later builds, so it is not examined again.
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->frames.empty());
        EXPECT_TRUE(data->batches.empty());
        SectionDrawData d;
        EXPECT_FALSE(rig.Pool().GetSectionDrawData(&ibad, 0, 0, &d));
        EXPECT_TRUE(log.Contains("bad is not drawn")) << log.Text();
        // The good mesh of the same build is unharmed.
        EXPECT_TRUE(rig.Pool().GetSectionDrawData(&igood, 0, 0, &d));
    }
}

TEST(GlMeshBufferPool, RefusedLockOrCreationLeavesTheGroupWithoutRanges) {
    PoolRig rig;
    auto refusing = std::make_unique<RefusingPool>();
    // Ownership moves to the rasterizer on the next line; the plain pointer keeps the switch
    // within reach.
    RefusingPool* pool = refusing.get();
    rig.r->bufferPool = std::move(refusing);
    // The new pool starts without kinds and needs them before the first build.
    pool->CreateBufferKinds();
    auto a = QuadMesh("a"), b = QuadMesh("b"), lit = QuadMesh("lit");
    testmesh::Instance ia(a.get()), ib(b.get()), ilit(lit.get());
    ilit.vertexColors = 1; // another kind, another group
    {
        platform::DebugCapture log;
        pool->refuseLocks = true;
        rig.Build({&ia, &ib});
        // Switched off again before the second half, so that the failure there comes from the
        // vertex format alone.
        pool->refuseLocks = false;
        EXPECT_TRUE(log.Contains("are not drawn through buffers")) << log.Text();
    }
    for (CRenderMesh* mesh : {a.get(), b.get()}) {
        ASSERT_NE(DataOf(mesh), nullptr);
        // The two meshes share a group, so a refused lock costs both of them their ranges.
        EXPECT_TRUE(DataOf(mesh)->frames.empty());
    }
    SectionDrawData d;
    EXPECT_FALSE(pool->GetSectionDrawData(&ia, 0, 0, &d));

    // A vertex format the device does not take: that group's creation fails, the other group of
    // the same build is written.
    struct UnknownFormat : CSourceVCBuffer {
        std::uint32_t GetVertexFormat() const override { return 0x1; }
    };
    // Replaces the kind for meshes without colours or light maps; ilit uses the colour kind and is
    // not affected.
    pool->entries[buffertype::kBasicSource].kind = std::make_unique<UnknownFormat>();
    auto c = QuadMesh("c");
    testmesh::Instance ic(c.get());
    {
        platform::DebugCapture log;
        rig.Build({&ic, &ilit});
        EXPECT_TRUE(log.Contains("Not Enough Video Memory for Buffers!")) << log.Text();
    }
    EXPECT_TRUE(DataOf(c.get())->frames.empty());
    EXPECT_EQ(rig.Draw(&ilit).firstVertex, 0u);
    const std::vector<std::uint8_t> v = ReadBack(rig.Draw(&ilit).vertexBuffer);
    // Byte 36 is the x of vertex 1 in the colour layout, so the group was really written and not
    // merely reserved.
    EXPECT_EQ(F32At(v, 36), 1.0f);
}

TEST(GlMeshBufferPool, WithoutTransformAndLightingMeshesGetEmptyData) {
    PoolRig rig(CapsProfile::Basic);
    auto mesh = QuadMesh("basic");
    testmesh::Instance instance(mesh.get());
    // The build succeeds without reserving anything: the mesh gets an empty data object and joins
    // the list, but no buffer is created for any kind.
    rig.Build({&instance});
    CMeshBufferData* data = DataOf(mesh.get());
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->frames.empty());
    EXPECT_TRUE(data->batches.empty());
    EXPECT_EQ(rig.Pool().meshes.size(), 1u);
    for (const BufferKindEntry& entry : rig.Pool().entries)
        EXPECT_TRUE(entry.vertexBuffers.empty());
}

TEST(GlMeshBufferPool, SkinnedMeshesGetTheDynamicLayoutWithTheirPalettes) {
    for (CapsProfile profile : {CapsProfile::Full, CapsProfile::FixedFunction}) {
        SCOPED_TRACE(int(profile));
        PoolRig rig(profile);
        auto mesh = QuadMesh("skinned");
        mesh->skin = std::make_unique<SkinData>();
        // Listed by falling weight, not by bone number, so the order of the influences differs
        // from that of the palette the pool builds.
        const std::pair<std::uint16_t, float> weights[3] = {{4, 0.5f}, {9, 0.3f}, {2, 0.2f}};
        for (const auto& [bone, w] : weights) {
            SkinWeight s;
            s.bone = bone;
            s.weight = w;
            mesh->skin->weights.push_back(s);
        }
        mesh->skin->weightStart = {0, 3, 3, 3, 3}; // only position 0 is weighted
        testmesh::Instance instance(mesh.get());
        rig.Build({&instance});
        if (profile == CapsProfile::FixedFunction) {
            // No vertex shaders: a skinned mesh cannot be drawn through buffers.
            EXPECT_TRUE(DataOf(mesh.get())->frames.empty());
            continue;
        }
        const SectionDrawData d = rig.Draw(&instance);
        ASSERT_NE(d.shader, nullptr);
        const std::int32_t type = d.shader->GetBufferType();
        // The choice between the two dynamic kinds is left open, since their layout is the same.
        EXPECT_TRUE(type == std::int32_t(buffertype::kDynamic32) || type == std::int32_t(buffertype::kDynamic32Soft));
        const std::vector<std::uint8_t> v = ReadBack(d.vertexBuffer);
        ASSERT_EQ(v.size(), 6u * 32);
        // The section's palette lists its bones in ascending order: 2, 4, 9 at offsets 0, 3, 6.
        EXPECT_EQ(U32At(v, 20), (127u << 16) | (76u << 8) | 52u);
        // Bone 4 is second in the palette (3), bone 9 third (6) and bone 2 first (0), placed in
        // the same bytes as their weights.
        EXPECT_EQ(U32At(v, 24), (3u << 16) | (6u << 8) | 0u);
        // Vertex 1 comes from position 1, which has no weights, and gets the unskinned words even
        // though its mesh has a skin.
        EXPECT_EQ(U32At(v, 32 + 20), 0xFF000000u);
        EXPECT_EQ(U32At(v, 32 + 24), 0u);
    }
}
