// libs: brevolt_mesh
// Section-table and patch-set blocks from mesh files (the first byte picks which, the second the
// mesh's face count): what a reader accepts is written back byte for byte, at the size it
// reports; what it refuses leaves nothing behind.
#include "engine/mesh/patch_mesh.h"
#include "engine/mesh/section_table.h"
#include "platform/debug/debug.h"

#include "fuzz/fuzz_seeds.h"

#include <cstring>

namespace {

// Each input is two tag bytes and a block: bit 0 of the first chooses the patch-set reader or the
// section-table reader, and the second is the face count passed to it. The seeds are built in
// memory, written by the matching writer and tagged here. An accepted block is written again, and
// three sizes must agree before the bytes are compared: what was read, what was written and what
// is reported.
std::vector<std::uint8_t> Tagged(std::uint8_t kind, std::uint8_t faces, const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> seed = {kind, faces};
    seed.insert(seed.end(), block.begin(), block.end());
    return seed;
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    MeshSectionTable t;
    // Start arrays have one entry more than there are sections: {0, 1, 1, 3} gives section 0 face
    // 0, section 1 nothing and section 2 faces 1 and 2. The last entries match the 3 faces and the
    // 7 source corners.
    t.faceStart = {0, 1, 1, 3};
    t.vertexStart = {0, 3, 3, 7};
    t.sourceCorner = {0, 1, 2, 3, 4, 5, 8};
    t.faceVertices = {0, 1, 2, 3, 4, 5, 5, 4, 6};
    ByteWriter w0;
    WriteSectionTable(t, w0, 3);
    seeds.push_back(Tagged(0, 3, w0.Buffer()));

    CPatchMesh set;
    set.header[2] = 7;
    set.controlPoints.resize(16);
    set.patches.resize(2);
    set.patches[1].flags = PatchRecord::kNoSurface;
    set.patches[0].neighbour[1] = 1;
    set.textures.resize(2);
    set.groups.resize(2);
    // The groups cover faces 0 to 1 and face 2, as endFace is exclusive, which adds up to the 3 in
    // the tag.
    set.groups[0].endFace = 2;
    set.groups[1].firstFace = 2;
    set.groups[1].endFace = 3;
    set.groups[1].entries.resize(1);
    ByteWriter w1;
    set.Write(w1);
    seeds.push_back(Tagged(1, 3, w1.Buffer()));
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initializer, so the silent sink is installed once per process, on the first input.
    static const platform::DebugSink quiet = platform::SetDebugSink([](std::string_view) {});
    (void)quiet;
    if (size < 2)
        return 0;
    const std::uint32_t faces = data[1];
    ByteReader in(data + 2, size - 2);
    ByteWriter out;
    std::size_t reported = 0;
    if (data[0] & 1) {
        CPatchMesh set;
        if (!set.Read(in, "fuzz.mesh", faces)) {
            if (!set.controlPoints.empty() || !set.patches.empty() || !set.textures.empty() || !set.groups.empty())
                __builtin_trap();
            return 0;
        }
        set.Write(out);
        reported = set.GetSerializedSize();
    } else {
        MeshSectionTable table;
        if (!ReadSectionTable(table, in, "fuzz.mesh", faces)) {
            if (!table.faceStart.empty() || !table.vertexStart.empty() || !table.sourceCorner.empty() ||
                !table.faceVertices.empty())
                __builtin_trap();
            return 0;
        }
        // The writer can refuse too, but not a table the reader has just accepted with the same
        // face count.
        if (!WriteSectionTable(table, out, faces))
            __builtin_trap();
        reported = GetSectionTableSerializedSize(table);
    }
    const std::size_t used = in.Position();
    // Bytes after the block are ignored, as only the part consumed is compared.
    if (used != reported || out.Size() != used || std::memcmp(out.Buffer().data(), data + 2, used) != 0)
        __builtin_trap();
    return 0;
}
