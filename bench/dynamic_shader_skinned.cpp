// libs: brevolt_render
// 200 skinned instances a frame (a 12 x 12 grid of 4-bone vertices each, lit by two directional
// and two point lights, with height fog), drawn through a linked dynamic shader (ApplyShader and
// a draw per instance, the bones loaded at each instance's section), beside the same skinning as
// one hand-written vs.1.1 program fed the same constants directly, frame by frame in turn.
// "rate" is the dynamic-shader frame rate over the hand-written one. Both wait for the GPU at the
// end of each frame.

#include "engine/core/settings.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/dynamic_shader.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/render_mesh.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pixel_format.h"
#include "platform/shaderlink/linker.h"
#include "platform/window/window.h"

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "rasterizer_rig.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform::gfx;

namespace {

constexpr std::uint32_t kInstances = 200, kGrid = 12, kBones = 4;
// With 12 points a side this is 144 vertices and 11 * 11 * 2 = 242 triangles. The buffer sizes,
// the section limits and both draw calls derive from these two values.
constexpr std::uint32_t kVertices = kGrid * kGrid, kTriangles = (kGrid - 1) * (kGrid - 1) * 2;

// Builds an orientation turned about z, with the rows as its axes. Angle 0 gives the unmodified x,
// y and z axes, so p alone matters.
COrientation Frame(float angle, const TVector& p) {
    COrientation o;
    const float c = std::cos(angle), s = std::sin(angle);
    o.row[0].Set(c, s, 0);
    o.row[1].Set(-s, c, 0);
    o.row[2].Set(0, 0, 1);
    o.position = p;
    return o;
}

class Mesh : public CRenderMesh {
public:
    // The geometry is fixed and BuildMesh fills the bone palette itself, so both hooks have
    // nothing to do.
    void SetFrame(std::uint32_t) override {}
    void BuildSectionBonePalettes(std::uint32_t) override {}
};

class Bone : public CRenderBone {
public:
    std::uint32_t BoneFlags() const override { return 0x20; }
    // BuildScene sets the transform once and it stays put, so there is nothing to recompute per
    // frame.
    void UpdateBoneMatrix() override {}
    const COrientation& SkinningTransform() const override { return transform; }
    COrientation transform;
};

class Light : public CRenderLight {
public:
    const COrientation& GetWorldTransform() override { return world; }
    COrientation world;
};

class Instance : public CRenderInstance {
public:
    const COrientation& GetWorldTransform() override { return world; }
    bool IsMirrored() const override { return false; }
    void CollectLights(std::vector<CRenderLight*>& out) override {
        out.insert(out.end(), lights.begin(), lights.end());
    }
    // An index of 4 or more gives null instead of reading past the array.
    CRenderBone* GetSkeletonNode(std::uint32_t bone) override { return bone < kBones ? &bones[bone] : nullptr; }
    COrientation world;
    Bone bones[kBones];
    // Not owned: these point into Bench::lights, which has to stay at the same address while
    // instances are drawn.
    std::vector<CRenderLight*> lights;
};

// The same work as the linked program, written as one piece.
const char* const kHandProgram = "mad _p.xy, v0.yw, c_constants.w, v0.xz\n"
                                 "mad _p.z, v1.y, c_constants.w, v1.x\n"
                                 "mad _p.xyz, _p, c_decompress_object_scale.x, -c_decompress_object_scale.y\n"
                                 "mov _p.w, c_constants.y\n"
                                 "mad _uv.xy, v2.yw, c_constants.w, v2.xz\n"
                                 "mad oT0.xy, _uv, c_decompress_object_scale.z, -c_decompress_object_scale.w\n"
                                 "mad _o, v12, c_constants.w, -v12\n"
                                 "add _o, _o, c_constants2.x\n"
                                 "mov a0.x, _o.x\n"
                                 "dp4 _b.x, _p, c[a0.x+0]\n"
                                 "dp4 _b.y, _p, c[a0.x+1]\n"
                                 "dp4 _b.z, _p, c[a0.x+2]\n"
                                 "mul _s.xyz, _b, v11.x\n"
                                 "mov a0.x, _o.y\n"
                                 "dp4 _b.x, _p, c[a0.x+0]\n"
                                 "dp4 _b.y, _p, c[a0.x+1]\n"
                                 "dp4 _b.z, _p, c[a0.x+2]\n"
                                 "mad _s.xyz, _b, v11.y, _s\n"
                                 "mov a0.x, _o.z\n"
                                 "dp4 _b.x, _p, c[a0.x+0]\n"
                                 "dp4 _b.y, _p, c[a0.x+1]\n"
                                 "dp4 _b.z, _p, c[a0.x+2]\n"
                                 "mad _s.xyz, _b, v11.z, _s\n"
                                 "mov a0.x, _o.w\n"
                                 "dp4 _b.x, _p, c[a0.x+0]\n"
                                 "dp4 _b.y, _p, c[a0.x+1]\n"
                                 "dp4 _b.z, _p, c[a0.x+2]\n"
                                 "mad _s.xyz, _b, v11.w, _s\n"
                                 "mov _s.w, c_constants.y\n"
                                 "mad _t.xyz, v3, c_constants.z, -c_constants.y\n"
                                 "mad _u.xyz, v4, c_constants.z, -c_constants.y\n"
                                 "mul _c.xyz, _t.yzx, _u.zxy\n"
                                 "mad _n.xyz, -_t.zxy, _u.yzx, _c\n"
                                 "dp3 _n.w, _n, _n\n"
                                 "rsq _n.w, _n.w\n"
                                 "mul _n.xyz, _n, _n.w\n"
                                 "dp4 oPos.x, _s, c_worldviewprojection_0\n"
                                 "dp4 oPos.y, _s, c_worldviewprojection_1\n"
                                 "dp4 oPos.z, _s, c_worldviewprojection_2\n"
                                 "dp4 oPos.w, _s, c_worldviewprojection_3\n"
                                 "sub _e.xyz, c_objectspace_eyeposition, _s\n"
                                 "dp3 _e.w, _e, _e\n"
                                 "rsq _r.w, _e.w\n"
                                 "mul _e.w, _e.w, _r.w\n"
                                 "dp4 _h.x, _s, c_heightfogplane\n"
                                 "max _h.x, _h.x, c_constants.x\n"
                                 "min _h.x, _h.x, c_constants.y\n"
                                 "sub _h.y, _e.w, c_heightfogconst.y\n"
                                 "mul _h.y, _h.y, c_heightfogconst.x\n"
                                 "max _h.y, _h.y, c_constants.x\n"
                                 "min _h.y, _h.y, c_constants.y\n"
                                 "mul _h.x, _h.x, _h.y\n"
                                 "sub oFog.x, c_constants.y, _h.x\n"
                                 "mov _d, c_ambient_light\n"
                                 "dp3 _i.x, _n, c_dirlight_direction[0]\n"
                                 "max _i.x, _i.x, c_constants.x\n"
                                 "mad _d.xyz, c_dirlight_diffuse[0], _i.x, _d\n"
                                 "dp3 _i.x, _n, c_dirlight_direction[1]\n"
                                 "max _i.x, _i.x, c_constants.x\n"
                                 "mad _d.xyz, c_dirlight_diffuse[1], _i.x, _d\n"
                                 "sub _l.xyz, c_pointlight_position[0], _s\n"
                                 "dp3 _l.w, _l, _l\n"
                                 "rsq _l.w, _l.w\n"
                                 "mul _l.xyz, _l, _l.w\n"
                                 "dp3 _i.x, _n, _l\n"
                                 "max _i.x, _i.x, c_constants.x\n"
                                 "mad _d.xyz, c_pointlight_diffuse[0], _i.x, _d\n"
                                 "sub _l.xyz, c_pointlight_position[1], _s\n"
                                 "dp3 _l.w, _l, _l\n"
                                 "rsq _l.w, _l.w\n"
                                 "mul _l.xyz, _l, _l.w\n"
                                 "dp3 _i.x, _n, _l\n"
                                 "max _i.x, _i.x, c_constants.x\n"
                                 "mad _d.xyz, c_pointlight_diffuse[1], _i.x, _d\n"
                                 "mov oD0, _d\n";

// This has to agree with the eight words BuildMesh writes per vertex and with the v registers
// kHandProgram reads.
const std::uint32_t kDeclaration[] = {0x20000000u, 0x40040000u, 0x40040001u, 0x40040002u, 0x40040003u,
                                      0x40040004u, 0x4004000Bu, 0x4004000Cu, 0x4004000Fu, 0xFFFFFFFFu};

// Packs four bytes with the first and third swapped: Exchanged(1, 2, 3, 4) is 0x04010203. The
// arguments are thus given in the x, y, z, w order in which the program reads them.
std::uint32_t Exchanged(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
    return b2 | b1 << 8 | b0 << 16 | b3 << 24;
}

// Copies column i of m into four floats. The matrices multiply row vectors, while dp4 needs all
// the factors of one output component in a single register, and that is a column.
void TransposedRow(const TMatrix4& m, int i, float* out) {
    for (int k = 0; k < 4; ++k)
        out[k] = m.m[k][i];
}

// Holds the scene and both ways of drawing it. DynamicFrame and HandFrame share the mesh buffers,
// instances, lights and camera, so a change to any of those affects both sides equally. The
// constructor leaves ok false if a step fails, and neither frame method may be called then.
struct Bench {
    // Declared first so that it is destroyed last, after the members that hold device resources.
    bench::RasterizerRig rig;
    CD3DRasterizer* r = nullptr;
    CViewParameters camera;
    Mesh mesh;
    std::vector<std::unique_ptr<Instance>> instances;
    Light lights[5];
    CDynamicShader* shader = nullptr;
    Ref<VertexBuffer> vb;
    Ref<IndexBuffer> ib;
    platform::shaderlink::Linker hand;
    std::uint32_t handHandle = 0;
    // Constant register of each name in the enum below, looked up after linking. Set skips a
    // negative entry.
    std::int32_t slot[16] = {};
    bool ok = false;

    enum {
        kConst,
        kConst2,
        kWvp,
        kEye,
        kFogPlane,
        kFogConst,
        kAmbient,
        kDirDir,
        kDirDiffuse,
        kPointPos,
        kPointDiffuse,
        kScale
    };

    Bench() {
        const bool opened = rig.Open();
        r = rig.r.get();
        if (!opened)
            return;
        camera.orientation = Frame(0.0f, TVector(-30, 0, 4));
        r->SetCamera(&camera, nullptr);
        BuildMesh();
        BuildScene();
        // These counts must match what kHandProgram spells out: four bone blocks, two directional
        // terms, two point terms and the height fog. Changing one side alone makes the comparison
        // unequal.
        DynamicShaderConfig c;
        c.influences = 4;
        c.pointLights = c.directionalLights = 2;
        c.heightFog = 1;
        auto made = std::make_unique<CDynamicShader>(c);
        // Ownership moves to r->shaders further down, so this plain pointer is what DynamicFrame
        // keeps using.
        shader = made.get();
        if (!shader->Link())
            return;
        r->shaders.push_back(std::move(made));
        // Comes last because it asks the linked dynamic shader how many registers it reserves.
        ok = BuildHandProgram();
    }
    ~Bench() {
        // The shader has to be deleted while the device still exists, which holds here because rig
        // is destroyed after this body. A zero handle means no program was created, and then r is
        // not touched.
        if (handHandle && r->GetContext())
            hand.DeleteShader(r->GetContext()->device, handHandle);
        vb = nullptr;
        ib = nullptr;
    }
    Device* Dev() const { return r->GetContext()->device; }

    // Pixels of the last frame that are not the clear colour.
    std::uint32_t Covered() {
        // Either failure below returns 0, which the caller's minimum of 10000 pixels turns into a
        // skipped benchmark.
        Ref<Surface> bb;
        if (Failed(Dev()->GetBackBuffer(0, bb.Out())))
            return 0;
        LockedRect lr;
        if (Failed(bb->LockRect(lr, nullptr, lock::ReadOnly)))
            return 0;
        std::vector<std::uint32_t> px(std::size_t(bb->Width()) * bb->Height());
        // Converts to one 32-bit value per pixel, so the count below does not depend on the back
        // buffer's format or pitch.
        DecodeImage(bb->GetFormat(), lr.bits, std::uint32_t(lr.pitch), bb->Width(), bb->Height(), px.data());
        bb->UnlockRect();
        std::uint32_t n = 0;
        // The mask drops alpha, so the clear colour 0xFF000000 becomes 0. A drawn pixel that is
        // pure black counts as uncovered too.
        for (std::uint32_t p : px)
            n += (p & 0xFFFFFF) != 0;
        return n;
    }

    void BuildMesh() {
        const float radius = 2.0f, extent = 1.0f;
        mesh.radius = radius;
        mesh.invRadius = 1 / radius;
        mesh.uvExtent = extent;
        mesh.invUvExtent = 1 / extent;
        // Undoes the 16-bit packing in the program. The two bytes arrive as fractions of 255 and
        // are joined as high * 256 + low, so 65535 becomes 256 + 1 = 257. With radius 2 that gives
        // 257 * 4 / 257 - 2 = 2, and a packed 0 gives -2.
        const float scale[4] = {2 * radius / 257, radius, 2 * extent / 257, extent};
        std::memcpy(mesh.decompressScale, scale, sizeof scale);
        auto skin = std::make_unique<SkinData>();
        skin->paletteSize = kBones;
        // One palette that maps entries 0 to 3 to the bones of the same number, used by the single
        // section.
        skin->palettes = {0, 1, 2, 3};
        skin->sectionPalette = {0};
        mesh.skin = std::move(skin);
        mesh.faces.resize(kTriangles);
        // Start lists with a closing entry: section 0 runs from the first value up to the second.
        mesh.sections.faceStart = {0, kTriangles};
        mesh.sections.vertexStart = {0, kVertices};

        // Eight words per vertex make the 32-byte stride that both frame methods pass to
        // SetStreamSource.
        std::vector<std::uint32_t> words(kVertices * 8);
        for (std::uint32_t y = 0; y < kGrid; ++y)
            for (std::uint32_t x = 0; x < kGrid; ++x) {
                // Maps grid steps 0 to 11 onto -1.4 to 1.4. This has to stay within the radius of
                // 2, or the packing below would leave its 16-bit range.
                const float px = (float(x) / (kGrid - 1) * 2 - 1) * 1.4f, py = (float(y) / (kGrid - 1) * 2 - 1) * 1.4f;
                auto q = [](float c, float e) {
                    // Maps -e..e onto 0..65535, rounding to nearest. With e = 2, c = -2 gives 0, c
                    // = 0 gives 32767.5 + 0.5 = 32768, and c = 2 gives 65535.5, cut to 65535.
                    return std::uint32_t(std::trunc((c + e) * (1 / e * 32767.5f) + 0.5f));
                };
                const std::uint32_t qx = q(px, radius), qy = q(py, radius), qz = q(0, radius);
                const std::uint32_t qu = q(px * 0.5f, extent), qv = q(py * 0.5f, extent);
                std::uint32_t* w = &words[(y * kGrid + x) * 8];
                // Low byte before high byte for each coordinate, because the program computes
                // v0.yw * 256 + v0.xz.
                w[0] = Exchanged(qx & 0xFF, qx >> 8, qy & 0xFF, qy >> 8);
                w[1] = Exchanged(qz & 0xFF, qz >> 8, 0, 0);
                w[2] = Exchanged(qu & 0xFF, qu >> 8, qv & 0xFF, qv >> 8);
                // The program expands these bytes with v * 2 - 1, so 255 becomes 1 and 128 about
                // 0.004. It takes the normal as the cross product of this vector and the next,
                // roughly +z, and normalises it.
                w[3] = Exchanged(255, 128, 128, 128); // tangent +x
                w[4] = Exchanged(128, 255, 128, 128); // second basis vector +y
                // Weights 0.4, 0.3, 0.2, 0.1 of bones 0..3 (offsets 0, 3, 6, 9), influence i in
                // byte 2, 1, 0, 3.
                w[5] = 51u | 76u << 8 | 102u << 16 | 26u << 24;
                // Bone b begins at register 3 * b, matching the upload in HandFrame. The program
                // scales the byte back by 255 and adds 0.5, so that bone 2's offset reaches the
                // address register as 6.5 and rounds down to 6 even with a small float error. The
                // weight bytes above sum to 255, that is 1.
                w[6] = 6u | 3u << 8 | 0u << 16 | 9u << 24;
                w[7] = 0;
            }
        Dev()->CreateVertexBuffer(kVertices * 32, 0, 0, Pool::Default, vb.Out());
        // Three 16-bit indices per triangle make 6 bytes, 1452 in total.
        Dev()->CreateIndexBuffer(kTriangles * 6, 0, Format::Index16, Pool::Default, ib.Out());
        void* data = nullptr;
        if (vb && vb->Lock(0, 0, &data, 0) == Result::Ok) {
            std::memcpy(data, words.data(), words.size() * 4);
            vb->Unlock();
        }
        std::vector<std::uint16_t> indices;
        for (std::uint32_t y = 0; y + 1 < kGrid; ++y)
            for (std::uint32_t x = 0; x + 1 < kGrid; ++x) {
                const auto a = std::uint16_t(y * kGrid + x), b = std::uint16_t(a + 1), c = std::uint16_t(a + kGrid),
                           d = std::uint16_t(c + 1);
                // Splits a grid cell along its a-d diagonal. The first cell has a = 0, b = 1, c =
                // 12, d = 13, giving triangles 0, 1, 13 and 0, 13, 12.
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        if (ib && ib->Lock(0, 0, &data, 0) == Result::Ok) {
            std::memcpy(data, indices.data(), indices.size() * 2);
            ib->Unlock();
        }
    }

    // Instances store plain pointers to mesh and lights, so the Bench must not move once this has
    // run.
    void BuildScene() {
        lights[0].kind = CRenderLight::kAmbient;
        lights[0].colour[0] = lights[0].colour[1] = lights[0].colour[2] = 0.2f;
        lights[1].kind = lights[2].kind = CRenderLight::kDirectional;
        // Row 0 of a directional light's frame is the direction HandFrame uses, here (cos 0.4, sin
        // 0.4, 0).
        lights[1].world = Frame(0.4f, TVector());
        lights[2].world = Frame(2.0f, TVector());
        lights[3].kind = lights[4].kind = CRenderLight::kPoint;
        lights[3].world.position.Set(0, 10, 5);
        lights[4].world.position.Set(0, -10, 5);
        for (std::uint32_t i = 0; i < kInstances; ++i) {
            auto inst = std::make_unique<Instance>();
            inst->mesh = &mesh;
            inst->receivesLights = 1;
            // Twenty columns and ten rows, 3 units apart in the plane y = 0: instance 0 is at
            // (-30, 0, -15) and instance 199 at (27, 0, 12). The growing angle gives each instance
            // its own matrix and object-space light vectors, so no constants can be carried over
            // from the previous draw.
            inst->world = Frame(0.01f * float(i), TVector(float(i % 20) * 3 - 30, 0, float(i / 20) * 3 - 15));
            // The poses repeat every seven instances, so neighbours differ and the bones have to
            // be loaded again for each draw.
            for (std::uint32_t b = 0; b < kBones; ++b)
                inst->bones[b].transform = Frame(0.05f * float(b + i % 7), TVector(0.1f * float(b), 0, 0));
            inst->lights = {&lights[0], &lights[1], &lights[2], &lights[3], &lights[4]};
            instances.push_back(std::move(inst));
        }
    }

    bool BuildHandProgram() {
        for (const char* set : {"basis"})
            hand.AddFragments(set);
        if (!hand.AddFragment("bench_hand_skinning", kHandProgram))
            return false;
        std::uint32_t id = 0;
        hand.FragmentId("bench_hand_skinning", &id);
        // The list is passed without a length and has a zero as its last entry.
        const std::uint32_t ids[] = {id, 0};
        // Keeps the low registers away from the linker's own allocation. The program addresses its
        // bones there through a0, with offsets from 0, and HandFrame writes them by number, so a
        // named constant placed there would be overwritten.
        hand.ReserveConstants(0, shader->ReservedRegisters() - 1);
        if (hand.CreateShader(Dev(), kDeclaration, ids, &handHandle, 0) != platform::shaderlink::kLinked)
            return false;
        // Finds the register of a named constant, or of one element of an array constant.
        auto at = [&](const char* name, std::uint32_t element = 0) {
            std::uint32_t cid = 0;
            hand.ConstantId(name, &cid);
            return hand.ConstantSlot(cid, element);
        };
        slot[kConst] = at("c_constants");
        slot[kConst2] = at("c_constants2");
        slot[kWvp] = at("c_worldviewprojection_0");
        slot[kEye] = at("c_objectspace_eyeposition");
        slot[kFogPlane] = at("c_heightfogplane");
        slot[kFogConst] = at("c_heightfogconst");
        slot[kAmbient] = at("c_ambient_light");
        slot[kDirDir] = at("c_dirlight_direction");
        slot[kDirDiffuse] = at("c_dirlight_diffuse");
        slot[kPointPos] = at("c_pointlight_position");
        slot[kPointDiffuse] = at("c_pointlight_diffuse");
        slot[kScale] = at("c_decompress_object_scale");
        // HandFrame uploads the four matrix rows in one call from the first one's register, so the
        // fourth must lie exactly three registers after it.
        return slot[kWvp] >= 0 && at("c_worldviewprojection_3") == slot[kWvp] + 3 && slot[kDirDir] >= 0;
    }

    // Counts in registers of four floats, so v must hold 4 * count values. A negative register is
    // ignored.
    void Set(std::int32_t reg, const float* v, std::uint32_t count = 1) {
        if (reg >= 0)
            Dev()->SetVertexShaderConstant(std::uint32_t(reg), v, count);
    }

    // Draws the scene through the rasterizer. ApplyShader runs before each draw with that
    // instance, and this method sets no shader constants itself.
    void DynamicFrame() {
        Device* dev = Dev();
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
        dev->BeginScene();
        r->ApplyShader(nullptr, nullptr, nullptr, nullptr, nullptr, -1);
        for (std::uint32_t i = 0; i < kInstances; ++i) {
            r->ApplyShader(shader, nullptr, nullptr, instances[i].get(), nullptr, 0);
            // The buffers are bound once, after the first ApplyShader, since the instances share
            // one mesh. The loop relies on the later ApplyShader calls leaving them bound.
            if (i == 0) {
                dev->SetStreamSource(0, vb.Get(), 32);
                dev->SetIndices(ib.Get(), 0);
            }
            dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, kVertices, 0, kTriangles);
        }
        dev->EndScene();
        dev->Finish();
    }

    // Draws the same scene straight on the device, computing the constants per instance on the
    // CPU. Values that do not change within a frame are set before the loop; the rest is uploaded
    // again for each draw.
    void HandFrame() {
        Device* dev = Dev();
        dev->Clear(0, nullptr, clearflags::Target | clearflags::ZBuffer, 0xFF000000, 1, 0);
        dev->BeginScene();
        dev->SetRenderState(RenderState::SoftwareVertexProcessing, 0);
        dev->SetVertexShader(handHandle);
        // The program writes oFog and oD0 itself, so fixed-function fog and lighting are switched
        // off.
        dev->SetRenderState(RenderState::FogVertexMode, fogmode::None);
        dev->SetRenderState(RenderState::FogTableMode, fogmode::None);
        dev->SetRenderState(RenderState::Lighting, 0);
        dev->SetRenderState(RenderState::SpecularEnable, 0);
        dev->SetRenderState(RenderState::ColorVertex, 0);
        // The program uses 0 and 1 as clamp limits, 2 with -1 to expand the basis vectors, and 256
        // to join byte pairs. The 0.5 is the rounding offset for bone addresses.
        const float constants[4] = {0, 1, 2, 256}, constants2[4] = {0.5f, 0, 0, 0};
        Set(slot[kConst], constants);
        Set(slot[kConst2], constants2);
        dev->SetStreamSource(0, vb.Get(), 32);
        dev->SetIndices(ib.Get(), 0);
        TMatrix4 vp;
        // View times projection is the same for all instances, so it is multiplied once here and
        // each world matrix is then applied in front of it.
        r->view.Multiply(r->projection, vp);
        const float s = lightingParameters.lightScale;
        for (std::uint32_t i = 0; i < kInstances; ++i) {
            Instance& inst = *instances[i];
            const COrientation& world = inst.GetWorldTransform();
            TMatrix4 w, wvp;
            world.GetMatrix4(w);
            w.Multiply(vp, wvp);
            // Register k receives column k of the matrix, so the program's four dp4 instructions
            // yield x, y, z and w of the clip position.
            float rows[16];
            for (int k = 0; k < 4; ++k)
                TransposedRow(wvp, k, rows + 4 * k);
            Set(slot[kWvp], rows, 4);
            Set(slot[kScale], mesh.decompressScale);
            TVector v;
            // The program lights and measures distance in the instance's object space, where the
            // skinned position already is. The eye and the lights are therefore brought into that
            // space here, once per instance instead of once per vertex.
            world.InverseTransformPoint(camera.orientation.position, v);
            const float eye[4] = {v.x, v.y, v.z, 0};
            Set(slot[kEye], eye);
            // A zero plane and zero constants make both fog factors 0, so oFog comes out as 1 - 0
            // = 1. The fog instructions still run and still cost time.
            const float zero[4] = {0, 0, 0, 0};
            Set(slot[kFogPlane], zero);
            Set(slot[kFogConst], zero);
            // Alpha starts at 1 and is multiplied by the instance's alpha after the light loop.
            // The program's light terms add to xyz alone, so that value reaches oD0 unchanged.
            float ambient[4] = {0, 0, 0, 1};
            std::uint32_t dirs = 0, points = 0;
            for (CRenderLight* l : inst.lights) {
                const float k = l->intensity * s;
                // The instance colour is multiplied in here for directional and point lights. The
                // ambient branch leaves it out, because the whole ambient sum is multiplied by it
                // after the loop; doing both would apply it twice.
                const float diffuse[4] = {k * l->colour[0] * inst.colour[0], k * l->colour[1] * inst.colour[1],
                                          k * l->colour[2] * inst.colour[2], inst.colour[3]};
                if (l->kind == CRenderLight::kAmbient) {
                    for (int c = 0; c < 3; ++c)
                        ambient[c] += k * l->colour[c];
                } else if (l->kind == CRenderLight::kDirectional && dirs < 2) {
                    world.InverseRotateVector(l->GetWorldTransform().row[0], v);
                    // Negated to point towards the light, as the dot product with the normal
                    // expects. For the first directional light and instance 0, (0.92, 0.39, 0) is
                    // sent as (-0.92, -0.39, 0).
                    const float dir[4] = {-v.x, -v.y, -v.z, 0};
                    // The running count picks the array element, 0 or 1. The program has two of
                    // each kind, so further lights of a kind are passed over.
                    Set(slot[kDirDir] + std::int32_t(dirs), dir);
                    Set(slot[kDirDiffuse] + std::int32_t(dirs), diffuse);
                    ++dirs;
                } else if (l->kind == CRenderLight::kPoint && points < 2) {
                    // The position is enough for a point light, since the program normalises the
                    // vector to it and applies no falloff with distance.
                    world.InverseTransformPoint(l->GetWorldTransform().position, v);
                    const float pos[4] = {v.x, v.y, v.z, 0};
                    Set(slot[kPointPos] + std::int32_t(points), pos);
                    Set(slot[kPointDiffuse] + std::int32_t(points), diffuse);
                    ++points;
                }
            }
            for (int c = 0; c < 4; ++c)
                ambient[c] *= inst.colour[c];
            Set(slot[kAmbient], ambient);
            for (std::uint32_t b = 0; b < kBones; ++b) {
                TMatrix4 m;
                inst.bones[b].SkinningTransform().GetMatrix4(m);
                // Three registers hold the first three columns. The fourth is not needed because
                // the program sets the skinned w to 1 itself. Bone 3 fills registers 9 to 11.
                float bone[12];
                for (int k = 0; k < 3; ++k)
                    TransposedRow(m, k, bone + 4 * k);
                dev->SetVertexShaderConstant(3 * b, bone, 3);
            }
            dev->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, kVertices, 0, kTriangles);
        }
        dev->EndScene();
        dev->Finish();
    }
};

void BM_SkinnedInstancesDynamicShaderAgainstHandWritten(benchmark::State& state) {
    Bench b;
    if (!b.ok) {
        state.SkipWithError("no device, or a program did not link");
        return;
    }
    // Both draw the same picture.
    b.DynamicFrame();
    // Has to be read before the next frame clears the back buffer.
    const std::uint32_t dynamic = b.Covered();
    b.HandFrame();
    const std::uint32_t hand = b.Covered();
    // Requires at least 10000 covered pixels and counts within 2 percent of each other: with 50000
    // for the hand program, the dynamic one may reach 51000. This catches an empty or misplaced
    // picture; colours are not compared.
    if (dynamic < 10000 || dynamic > hand + hand / 50 || hand > dynamic + dynamic / 50) {
        state.SkipWithError("the two programs do not draw the same picture");
        return;
    }
    state.counters["covered"] = dynamic;
    bench::Interleave(
        state, "dynamic", [&] { b.DynamicFrame(); }, "hand", [&] { b.HandFrame(); });
}
// Manual time makes the library use the times reported to it instead of its own clock around the
// loop.
BENCHMARK(BM_SkinnedInstancesDynamicShaderAgainstHandWritten)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
