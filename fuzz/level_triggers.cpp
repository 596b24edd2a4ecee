// libs: brevolt_core
// Level triggers files: a record count and 64-byte box records, read no further than the file
// holds them, each made into a box trigger and evaluated.
#include "engine/core/demo_level.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/level_fuzz_world.h"

namespace {

fuzzseeds::Seeds MakeSeeds() {
    std::vector<std::uint8_t> file = demo_level::TriggersFile();
    fuzzseeds::Seeds seeds{file};
    file[0] = 200; // a count beyond the records
    seeds.push_back(file);
    seeds.push_back({1, 0, 0, 0});
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    levelfuzz::Quiet();
    CTriggerManager triggers;
    for (const TriggerBoxRecord& record : ReadTriggersFile(data, size))
        triggers.AddBoxTrigger(0, record);
    triggers.EvaluateTriggers();
    triggers.DeleteAllTriggers();
    return 0;
}
