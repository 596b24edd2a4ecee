// libs: brevolt_mesh
// Face-group blocks from mesh files: a table read back is written out again byte for byte.
#include "engine/mesh/face_groups.h"
#include "engine/core/byte_io.h"

#include "fuzz/fuzz_seeds.h"

#include <cstring>

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    MeshFaceGroupTable empty;
    ByteWriter w0;
    empty.Write(w0);
    seeds.push_back(w0.Buffer());

    MeshFaceGroupTable t;
    t.elementCount = 3;
    t.groupCount = 2;
    // Faces 0 and 2 belong to group 0 and face 1 to group 1, which gives the sizes 2 and 1; the
    // members list the same faces by group.
    t.faceGroup = {0, 1, 0};
    t.groupSizes = {2, 1};
    t.members = {{2, 0}, {1}};
    ByteWriter w1;
    t.Write(w1);
    seeds.push_back(w1.Buffer());
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    MeshFaceGroupTable table;
    if (!table.Read(in, "fuzz.mesh")) {
        // A failed read must leave the table empty, with no counts or lists half filled.
        if (table.elementCount || table.groupCount || !table.faceGroup.empty() || !table.members.empty())
            __builtin_trap();
        return 0;
    }
    // Input may go on after the block, so only the bytes the reader consumed are compared.
    const std::size_t used = in.Position();
    ByteWriter out;
    table.Write(out);
    if (used != table.GetSerializedSize() || out.Buffer().size() != used ||
        std::memcmp(out.Buffer().data(), data, used) != 0)
        __builtin_trap();
    return 0;
}
