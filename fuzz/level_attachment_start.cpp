// libs: brevolt_core
// Player-start attachments (type 1001): the team word and the starts and cameras it moves.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds{{}};
    for (const MeshAttachment& a : demo_level::TerrainAttachments())
        if (a.type == 1001u)
            seeds.push_back(a.data);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::LoadAttachment(1001u, data, size);
    return 0;
}
