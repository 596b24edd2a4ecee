// libs: brevolt_mesh
// Mesh images: the copying parse and the in-place one (on an aligned and on a misaligned copy)
// must agree; what was accepted goes through the processing a load runs, is serialised, and the
// image written must parse again and serialise to the same bytes.
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/section_table.h"
#include "engine/mesh/shaded_mesh.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/mesh_tree_build.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void SetWord(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v) {
    if (at + 4 <= image.size())
        std::memcpy(image.data() + at, &v, 4);
}

// A small mesh through its own fields: two frames of a tetrahedron with UVs, an attachment with
// property text, a patch set and a section table; the processing fills the rest.
std::vector<std::uint8_t> SmallMesh(bool sections) {
    ShadedMesh m;
    m.name = "fuzz.mesh";
    m.fileName = "fuzz.mesh";
    std::strncpy(m.meshName, "fuzz", sizeof m.meshName - 1);
    const TVector points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::uint16_t tris[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    m.vertexCount = 4;
    m.frameCount = 2;
    std::vector<TVector> all;
    for (int f = 0; f < 2; ++f)
        for (const TVector& p : points)
            all.push_back(TVector(p.x + f, p.y, p.z * (1 + f)));
    m.allPositions.Assign(std::move(all));
    for (int f = 0; f < 4; ++f) {
        MeshFace face;
        face.textureIndex = f % 2 ? 0 : -1;
        for (int c = 0; c < 3; ++c) {
            m.cornerPositions.push_back(tris[f][c]);
            face.corner[c] = {0xFFFFFFFFu, static_cast<std::uint32_t>(c), 0xFFFFFFFFu};
        }
        m.faces.push_back(face);
    }
    m.uvs = {0, 0, 1, 0, 0, 1};
    m.textureObjects.resize(1);
    m.textures.assign(1, nullptr);
    m.flags = ShadedMesh::kFlagBundle;
    std::strncpy(m.bundleName, "fuzz_materials.mob", sizeof m.bundleName - 1);
    const char text[] = "sectionSplit glow=1";
    m.AddAttachment(TMatrix(), TVector(0.5f, 0.5f, 0.5f), 50000, sizeof text, text, false, 0xFFFFFFFFu);
    auto patches = std::make_unique<CPatchMesh>();
    patches->controlPoints.resize(16);
    patches->patches.resize(1);
    patches->textures.resize(1);
    patches->groups.resize(1);
    patches->groups[0].endFace = 4;
    m.SetPatchSet(std::move(patches));
    fuzzmesh::FinishMesh(m, true);
    if (sections) {
        MeshSectionTable t;
        t.faceStart = {0, 2, 4};
        t.vertexStart = {0, 4, 8};
        t.sourceCorner = {0, 1, 2, 5, 6, 7, 8, 11};
        t.faceVertices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
        m.SetSectionTable(&t);
    }
    return m.Serialize();
}

// A version-51 image of the old form, written byte by byte: light normals in the old block
// (dropped and rebuilt), textures by name, no vertex normals or coverage (computed).
std::vector<std::uint8_t> OldFormMesh() {
    ByteWriter w;
    const std::uint32_t F = 2, V = 4, U = 4, L = 4, T = 1, M = 1;
    std::uint32_t head[60] = {};
    head[0] = 51;
    head[1] = F;
    head[2] = V;
    head[29] = U;
    head[31] = L;
    head[49] = 1; // frames
    head[55] = T;
    head[58] = M;
    for (std::uint32_t h : head)
        w.U32(h);
    for (std::uint16_t v : {0, 1, 2, 0, 2, 3})
        w.U16(v);
    for (float c : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        w.F32(c);
    const std::uint32_t corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& face : corners) {
        w.I32(0);
        for (std::uint32_t c : face) {
            w.U32(c);
            w.U32(c);
            w.U32(0xFFFFFFFFu);
        }
    }
    for (float c : {0.f, 0.f, 1.f, 0.f, 1.f, 1.f, 0.f, 1.f})
        w.F32(c);
    w.Zeros((2 * L + F) * 12); // the old light-normal block
    w.FixedString("hut_wall.tga", 32);
    return w.Buffer();
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    seeds.push_back(SmallMesh(true));
    seeds.push_back(SmallMesh(false));
    // The current layout as version 51, and the old form.
    std::vector<std::uint8_t> renumbered = SmallMesh(true);
    SetWord(renumbered, 0, 51);
    seeds.push_back(renumbered);
    seeds.push_back(OldFormMesh());
    // The generated meshes (the smaller ones, as the fuzzer's input size follows its largest seed;
    // the cavalry for its skin of more bones than one palette holds),
    // from a data set beside the program or else from the sanitizer build's, which the test
    // command builds before the fuzz targets run from the repository's top folder.
    std::string data = platform::ExecutableFolder();
    if (!data.empty() && data.back() != '/')
        data += '/';
    data += "data/";
    if (!platform::ReadWholeFile(data + "levels/testlevel/sky.mesh"))
        data = "build/asan/bin/data/";
    for (const char* file :
         {"levels/testlevel/sky.mesh", "levels/testlevel/hut.mesh", "levels/testlevel/hut-a.mesh",
          "levels/testlevel/door.mesh", "models/units/union_cannon.mesh", "models/units/union_cannon-a.mesh",
          "models/units/union_mortar.mesh", "models/units/union_cavalry.mesh"})
        if (auto bytes = platform::ReadWholeFile(data + file); bytes && bytes->size() <= 131072)
            seeds.push_back(std::move(*bytes));
    // A seed the parse refuses would only teach the fuzzer the refusals.
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        ShadedMesh check;
        check.fileName = "seed";
        if (!check.Parse(seeds[i].data(), seeds[i].size()))
            std::fprintf(stderr, "mesh_parse: seed %zu does not parse\n", i);
    }
    return seeds;
}

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "mesh_parse: %s\n", what);
    __builtin_trap();
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::DebugSink quiet = platform::SetDebugSink([](std::string_view) {});
    (void)quiet;

    ShadedMesh copied;
    const bool ok = copied.Parse(data, size);
    // In place on an aligned copy, and on one a byte off so that no array is aligned.
    std::vector<std::uint8_t> buffer(size + 8);
    const std::size_t shift = size && (data[0] & 1) ? 1 : 0;
    if (size)
        std::memcpy(buffer.data() + shift, data, size);
    ShadedMesh mapped;
    if (mapped.Parse(buffer.data() + shift, true, size) != ok)
        Fault("the in-place parse disagrees with the copying one");
    if (!ok) {
        if (copied.FaceCount() || copied.VertexCount() || !copied.attachments.empty())
            Fault("a refused image left data behind");
        return 0;
    }
    const std::vector<std::uint8_t> first = copied.Serialize();
    if (first.size() != copied.GetSerializedSize())
        Fault("the image is not the size GetSerializedSize gave");
    if (mapped.Serialize() != first)
        Fault("the in-place parse serialises differently");

    // What a load runs over a mesh.
    copied.ComputeTextureCoverage();
    copied.ComputeVertexNormals();
    copied.RecomputeBounds();
    copied.ComputeQuantizationScales();
    copied.BuildFaceGroups();
    COrientation shift2;
    shift2.position = TVector(1, 2, 3);
    copied.ApplyTransform(shift2);

    const std::vector<std::uint8_t> written = copied.Serialize();
    if (written.size() != copied.GetSerializedSize())
        Fault("the processed image is not the size GetSerializedSize gave");
    ShadedMesh again;
    if (!again.Parse(written.data(), written.size()))
        Fault("a written image does not parse");
    if (again.Serialize() != written)
        Fault("a written image does not serialise back to the same bytes");
    return 0;
}
