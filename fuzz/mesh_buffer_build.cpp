// libs: brevolt_render
// Small meshes decoded from arbitrary bytes, every table and count taken as it comes, built into
// device buffers on the offscreen device with hardware transform, lighting and vertex shaders.
#include "engine/core/byte_io.h"
#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/mesh_buffer_pool.h"
#include "engine/render/render_mesh.h"
#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_seeds.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"

#include <memory>
#include <string_view>
#include <vector>

namespace {

// A mesh whose frames are whole position and normal tables, as the decoder fills them.
class FuzzMesh : public CRenderMesh {
public:
    // Makes one frame's tables current. A frame without tables leaves the previous one in place,
    // which matters because Decode can set frameCount higher than the number of tables.
    void SetFrame(std::uint32_t frame) override {
        if (frame >= framePositions.size())
            return;
        positions = framePositions[frame];
        normals = frameNormals[frame];
    }
    // Fills frame 0 only, so all positions must be added before AddFrame copies that frame.
    void AddPosition(const TVector& p, std::uint16_t normal) {
        framePositions[0].push_back(p);
        frameNormals[0].push_back(normal);
    }
    void AddUv(float u, float v) {
        uvs.push_back(u);
        uvs.push_back(v);
    }
    // Frame 0 moved by x.
    void AddFrame(float x) {
        // Pushing back an element of the same vector is fine: the standard requires it to work
        // even when the storage moves.
        framePositions.push_back(framePositions[0]);
        for (TVector& p : framePositions.back())
            p.x += x;
        frameNormals.push_back(frameNormals[0]);
        frameCount = static_cast<std::uint32_t>(framePositions.size());
    }
    // The 1 is a count, not an element: there is one empty table from the start, so index 0 is
    // valid before anything is added.
    std::vector<std::vector<TVector>> framePositions{1};
    std::vector<std::vector<std::uint16_t>> frameNormals{1};
};

// Points at a mesh it does not own, so the mesh has to outlive it; the target declares the mesh
// first for that.
class FuzzInstance : public CRenderInstance {
public:
    explicit FuzzInstance(CRenderMesh* m) {
        mesh = m;
        world.SetIdentity();
    }
    const COrientation& GetWorldTransform() override { return world; }
    bool IsMirrored() const override { return false; }
    COrientation world;
};

// The window is declared before the rasterizer that was initialised with it, so it is destroyed
// after it. If either step fails, ready stays false and the inputs return at once.
struct Device {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<CD3DRasterizer> r;
    bool ready = false;

    Device() {
        fuzzsupport::Quiet();
        SetDirect3DConfig({});
        platform::WindowConfig wc;
        wc.clientWidth = 64;
        wc.clientHeight = 64;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        r = std::make_unique<CD3DRasterizer>();
        DisplaySettings d;
        d.width = 64;
        d.height = 64;
        d.bitsPerPixel = 32;
        d.fullScreen = 0;
        ready = window && r->Init(window.get(), &d, false);
    }
};

Device& TheDevice() {
    static Device device;
    return device;
}

// Layout: counts (faces, positions, texture coordinates, sections, device vertices, frames),
// flags, then the tables byte by byte; what is missing reads as zeros.
void Decode(ByteReader& in, FuzzMesh& mesh, FuzzInstance& instance) {
    // The declarators are evaluated left to right, so the bytes are read in this order. The
    // remainders keep the tables small: at most 23 faces, 39 positions and 4 sections.
    const std::uint32_t faces = in.U8() % 24, positions = in.U8() % 40, uvCount = in.U8() % 40;
    const std::uint32_t sections = in.U8() % 5, deviceVertices = in.U8() % 80, frames = in.U8() % 4;
    const std::uint8_t flags = in.U8();
    mesh.name = "fuzz";
    for (std::uint32_t p = 0; p < positions; ++p) {
        const float x = float(in.I8()) / 16.0f, y = float(in.I8()) / 16.0f;
        const std::uint16_t normal = in.U16();
        mesh.AddPosition(TVector(x, y, float(p) / 8.0f), normal);
    }
    for (std::uint32_t t = 0; t < uvCount; ++t)
        mesh.AddUv(float(in.I8()) / 32.0f, float(in.I8()) / 32.0f);
    for (std::uint32_t f = 0; f < faces; ++f) {
        MeshFace face;
        face.textureIndex = in.I8();
        // Corner indices are raw bytes up to 255, while the tables hold at most 39 entries, so
        // they may point past the end.
        for (auto& c : face.corner) {
            c.uvIndex = in.U8();
            c.normalIndex = in.U8();
            mesh.cornerPositions.push_back(in.U8());
        }
        mesh.faces.push_back(face);
    }
    // Counts 0 and 1 both leave just frame 0; 3 adds copies moved by 1 and by 2.
    for (std::uint32_t f = 1; f < frames; ++f)
        mesh.AddFrame(float(f));
    MeshSectionTable& t = mesh.sections;
    // Runs once more than there are sections, as a section ends where the next entry starts. The
    // seed's 0, 0, 2, 6 gives one section with faces 0 to 2 and vertices 0 to 6, ends excluded.
    for (std::uint32_t s = 0; s <= sections; ++s) {
        t.faceStart.push_back(in.U8());
        t.vertexStart.push_back(in.U8());
    }
    for (std::uint32_t v = 0; v < deviceVertices; ++v)
        t.sourceCorner.push_back(in.U8());
    const std::uint32_t faceVertices = in.U8();
    for (std::uint32_t i = 0; i < faceVertices; ++i)
        t.faceVertices.push_back(in.U8());
    // With the top bit set, frameCount becomes 0 to 5 whatever tables exist; without it no byte is
    // read.
    mesh.frameCount = flags & 0x80 ? in.U8() % 6 : mesh.frameCount;
    if (flags & 1) {
        mesh.skin = std::make_unique<SkinData>();
        const std::uint32_t starts = in.U8() % 48, weights = in.U8() % 64;
        // The starts are not checked against the number of weights.
        for (std::uint32_t i = 0; i < starts; ++i)
            mesh.skin->weightStart.push_back(in.U8());
        for (std::uint32_t i = 0; i < weights; ++i) {
            SkinWeight w;
            w.bone = in.U8();
            w.weight = float(in.I8()) / 64.0f;
            mesh.skin->weights.push_back(w);
        }
    }
    if (flags & 2) {
        mesh.waveWarp = std::make_unique<WaveWarpRecord>();
        mesh.waveWarp->words.resize(in.U8());
    }
    instance.vertexColors = flags & 4 ? 1 : 0;
    instance.refraction = flags & 8 ? 1 : 0;
    if (flags & 16)
        instance.cornerColours.resize(in.U8(), 0xFF336699u);
    if (flags & 32)
        instance.lightMapFaces.resize(in.U8() % 32 + 1);
    // AddPosition fills only the frame tables, so this is what gives the mesh its current
    // positions and normals.
    mesh.SetFrame(0);
}

fuzzseeds::Seeds MakeSeeds() {
    // One consistent quad: four positions, four texture coordinates, two faces in one section.
    ByteWriter w;
    // The header: 2 faces, 4 positions, 4 texture coordinates, 1 section, 6 device vertices, 1
    // frame, no flags.
    for (std::uint8_t v : {2, 4, 4, 1, 6, 1, 0})
        w.U8(v);
    // The two low bits of p pick the quad's corner: 16 decodes to 1.0, so p = 3 lands at (1, 1).
    for (int p = 0; p < 4; ++p) {
        w.I8(std::int8_t(p & 1 ? 16 : 0));
        w.I8(std::int8_t(p & 2 ? 16 : 0));
        w.U16(std::uint16_t(p * 100));
    }
    for (int t = 0; t < 4; ++t) {
        w.I8(std::int8_t(t & 1 ? 32 : 0));
        w.I8(std::int8_t(t & 2 ? 32 : 0));
    }
    const std::uint8_t corners[2][3] = {{0, 1, 3}, {0, 3, 2}};
    for (const auto& face : corners) {
        w.I8(-1);
        for (std::uint8_t c : face) {
            // The same index three times: texture coordinate, normal, position, in the order
            // Decode reads them.
            w.U8(c);
            w.U8(c);
            w.U8(c);
        }
    }
    for (std::uint8_t v : {0, 0, 2, 6})
        w.U8(v);
    for (std::uint8_t v = 0; v < 6; ++v)
        w.U8(v);
    w.U8(6);
    for (std::uint8_t v = 0; v < 6; ++v)
        w.U8(v);
    fuzzseeds::Seeds seeds{w.Buffer()};
    for (std::uint8_t flags : {1, 2, 4, 32, 1 | 8}) {
        std::vector<std::uint8_t> s = w.Buffer();
        // Byte 6 is the flags byte. The appended bytes are read according to the flag: for the
        // skin, 5 starts and 2 weights, the starts 0, 2, 2, 2, 2, then bones 7 and 3 at weight 0.5
        // each. Flag 32 takes just the 5 and makes 6 light map faces.
        s[6] = flags;
        s.insert(s.end(), {5, 2, 0, 2, 2, 2, 2, 7, 32, 3, 32});
        seeds.push_back(s);
    }
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Device& device = TheDevice();
    if (!device.ready)
        return 0;
    ByteReader in(data, size);
    FuzzMesh mesh;
    FuzzInstance instance(&mesh);
    Decode(in, mesh, instance);
    CMeshBufferPool* pool = device.r->BufferPool();
    pool->BuildMeshBufferData({&instance});
    SectionDrawData draw;
    // Decode allows at most 5 frames and 4 sections, so frame 5 and section 4 are past the end for
    // every input.
    for (std::uint32_t f = 0; f < 6; ++f)
        for (std::uint32_t s = 0; s < 5; ++s)
            pool->GetSectionDrawData(&instance, s, f, &draw);
    // The device is shared by all inputs, while this mesh and instance end with the call, so their
    // buffers are released here.
    pool->ReleaseDeviceBuffers();
    return 0;
}
