// libs: brevolt_core
// Level descriptions through the whole load: every key, the blocks, the paths they name (the
// demo level's meshes stand in a folder of the target's own), fog, cameras and side files.
#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    return fuzzseeds::FromTexts({
        "",
        "NumTerrainMeshes = 1\nTerrainMesh0 = data/levels/testlevel/ground.mesh\nAddDefaultObserverCamera = true\n",
        "NumTerrainMeshes = 2\nTerrainMesh0 = data/levels/testlevel/ground.mesh\nTerrainMesh1 = ../x.mesh\n",
        "CutScenes = { intro, 3, outro }\nCharacters = { a,b c }\nlowfog = { fogStartElevation = 2 }\n",
        "AuxillaryFolder = /tmp/\nSkyMesh = C:\\sky.mesh\nLoadScreenUI = ..\\x.bin\nObjectiveController = x\n",
    });
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::World();
    static const std::string demo = demo_level::DescriptionText();
    // The demo description first, so its keys are read too when the input is short.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == '+')
        text = demo + text.substr(1);
    levelfuzz::LoadAndDrop(text);
    return 0;
}
