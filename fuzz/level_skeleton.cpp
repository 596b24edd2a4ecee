// libs: brevolt_core
// Octree skeleton files: accepted only for their version, the terrain's stamp and a size that
// matches their node count, then loaded into an octree.
#include "engine/core/byte_io.h"
#include "engine/core/demo_level.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"
#include "engine/core/octree.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    COctree octree;
    octree.Build(TBox(TVector(1000, 1000, 1000), TVector(1060, 1044, 1007)));
    std::vector<std::uint8_t> image = SaveOctreeSkeleton(octree, demo_level::kIdentity);
    fuzzseeds::Seeds seeds{image};
    image.resize(image.size() + 8);
    image[44] = 2;
    image[56] = 1; // the root's mask names the second node
    seeds.push_back(image);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::Quiet();
    // Checked against the stamp the file names (so the size checks are reached) and the demo's.
    std::uint32_t stamp[4] = {};
    ByteReader r(data, size);
    r.U32();
    for (std::uint32_t& w : stamp)
        w = r.U32();
    for (const std::uint32_t* s : {static_cast<const std::uint32_t*>(stamp), demo_level::kIdentity}) {
        if (!CheckOctreeSkeleton(data, size, s))
            continue;
        COctree octree;
        LoadOctreeSkeleton(octree, data, size);
    }
    return 0;
}
