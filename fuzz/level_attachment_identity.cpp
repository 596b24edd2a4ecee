// libs: brevolt_core
// Mesh identity attachments (type 50002): the terrain stamp they add up to.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds{{}};
    for (const MeshAttachment& a : demo_level::TerrainAttachments())
        if (a.type == 50002u)
            seeds.push_back(a.data);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::LoadAttachment(50002u, data, size);
    return 0;
}
