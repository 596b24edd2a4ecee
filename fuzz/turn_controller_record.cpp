// libs: brevolt_game
// Turn controller records from saved games: the staging read and the load of each controller
// form; what a load accepts is written back byte for byte, what it refuses changes nothing.
#include "engine/core/byte_io.h"
#include "game/campaign/turn_controller.h"

#include "fuzz/fuzz_seeds.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<CTurnController> Make(std::int32_t kind, std::int32_t side) {
    if (kind == CONTROLLER_COMPUTER)
        return std::make_unique<CTurnController>(kind, side);
    return std::unique_ptr<CTurnController>(CreateTurnController(kind, side));
}

fuzzseeds::Seeds MakeSeeds() {
    fuzzseeds::Seeds seeds;
    for (std::int32_t kind : {CONTROLLER_HUMAN, CONTROLLER_COMPUTER, CONTROLLER_NETWORK})
        for (std::int32_t side : {0, 1}) {
            ByteWriter w;
            Make(kind, side)->Save(w);
            seeds.push_back(w.Buffer());
        }
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::int32_t kind : {CONTROLLER_HUMAN, CONTROLLER_COMPUTER, CONTROLLER_NETWORK}) {
        std::unique_ptr<CTurnController> c = Make(kind, -1);
        if (!c)
            std::abort();
        TurnControllerRecord staged;
        ByteReader parse(data, size);
        const bool parsed = c->ParseRecord(parse, staged);
        if (c->GetSide() != -1)
            std::abort(); // the staging read installs nothing
        ByteReader in(data, size);
        const bool loaded = c->Load(in);
        if (loaded != parsed || in.Position() != parse.Position() || in.Position() > size)
            std::abort();
        if (!loaded) {
            if (c->GetSide() != -1)
                std::abort();
            continue;
        }
        if ((c->GetSide() != 0 && c->GetSide() != 1) || staged.kind != kind || c->GetKind() != kind)
            std::abort();
        ByteWriter out;
        c->Save(out);
        if (out.Size() != in.Position() || std::memcmp(out.Buffer().data(), data, out.Size()) != 0)
            std::abort();
    }
    return 0;
}
