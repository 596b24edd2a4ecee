// libs: brevolt_core
// Cross-reference attachments (type 1020) of a terrain mesh: the referenced name and property text, structures, doors
// and bodies.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds{{}};
    for (const MeshAttachment& a : demo_level::TerrainAttachments())
        if (a.type == 1020u)
            seeds.push_back(a.data);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::LoadAttachment(1020u, data, size);
    return 0;
}
