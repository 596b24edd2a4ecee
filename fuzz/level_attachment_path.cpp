// libs: brevolt_core
// Path attachments (type 1013): path graph images placed on the terrain.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds{{}};
    for (const MeshAttachment& a : demo_level::TerrainAttachments())
        if (a.type == 1013u)
            seeds.push_back(a.data);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::LoadAttachment(1013u, data, size);
    return 0;
}
