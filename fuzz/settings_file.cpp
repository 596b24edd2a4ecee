// libs: brevolt_game
// The settings file reader, for the engine's settings and the game's.
#include "engine/core/byte_io.h"
#include "engine/core/input_man.h"
#include "fuzz/fuzz_seeds.h"
#include "game/campaign/bv_settings.h"

#include <cstdlib>

namespace {

// Runs one input through the readers of both settings classes. A set that reads must have as many
// rows as actions, take its own bindings back, apply to an input manager and serialize to the size
// it reports, or the run aborts. Refused input simply returns.
template <typename Settings>
void ReadOne(const std::uint8_t* data, std::size_t size) {
    Settings s;
    ByteReader in(data, size);
    bool ok = s.Deserialize(in);
    if (!ok)
        return;
    // Whatever was taken is a whole, usable set.
    if (s.RowCount() != s.GetActionCount())
        std::abort();
    // Both loops start at -1 and the action loop ends one past the last index, so the binding
    // calls also meet indexes outside the table.
    for (std::int32_t action = -1; action <= static_cast<std::int32_t>(s.GetActionCount()); ++action)
        for (std::int32_t device = -1; device <= 6; ++device)
            s.SetBinding(device, action, s.GetBinding(device, action), true);
    CInputMan input;
    s.ApplyInputBindings(&input);
    ByteWriter out;
    s.Serialize(out);
    if (out.Size() != s.SerializedSize())
        std::abort();
}

template <typename Settings>
std::vector<std::uint8_t> DefaultFile() {
    Settings s;
    s.version = s.GetVersion();
    s.SetDefaults();
    s.SetPlayerNameDefault();
    ByteWriter out;
    s.Serialize(out);
    return out.Buffer();
}

fuzzseeds::Seeds MakeSeeds() {
    std::vector<std::uint8_t> game = DefaultFile<CBVSettings>();
    std::vector<std::uint8_t> base = DefaultFile<CSettings>();
    // A file that stops early; the default game file must hold at least 100 bytes for this range
    // to be valid.
    std::vector<std::uint8_t> cut(game.begin(), game.begin() + 100);
    return {game, base, cut, {0xBC, 0x0F, 0, 0}};
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadOne<CSettings>(data, size);
    ReadOne<CBVSettings>(data, size);
    return 0;
}
