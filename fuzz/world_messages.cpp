// libs: brevolt_core
// Messages arriving at a single-player world, at a host from its connections and at a client
// from its host.
#include "engine/core/byte_io.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/offline_world.h"

namespace {

class SilentServer : public CNullNetServer {
public:
    void Send(std::uint32_t, const MessageHeader* m, bool, bool) override { sent += ReadMessageHeader(m).size; }
    std::uint64_t sent = 0;
};

CGameWorld& World() {
    return offlinefuzz::OfflineWorld<CGameWorld, SilentServer>();
}

// Input: one byte of mode (bit 0 host, else bit 1 client) and sender (bits 4-6), then the bytes
// that arrived.
std::vector<std::uint8_t> Input(std::uint8_t control, std::vector<std::uint8_t> message) {
    message.insert(message.begin(), control);
    return message;
}

std::vector<std::uint8_t> State(std::uint8_t type, std::int32_t target, std::uint8_t objectClass, std::int32_t owner) {
    ByteWriter w;
    StateMessageHead{{static_cast<std::uint16_t>(StateMessageHead::kSize + 4), target, type}, 1, objectClass, owner}
        .Write(w);
    w.U32(0);
    return w.Buffer();
}

fuzzseeds::Seeds MakeSeeds() {
    return {
        Input(0x00, State(MSG_CREATE, 40, 3, 0)),     Input(0x11, State(MSG_STATE, 1, 1, 0)),
        Input(0x11, {7, 0, 1, 0, 0, 0, MSG_DESTROY}), Input(0x21, State(MSG_CREATE, 50, 4, 3)),
        Input(0x11, State(MSG_STATE, 3, 3, 0)),       Input(0x00, {7, 0, 2, 0, 0, 0, 40}),
        Input(0x01, State(MSG_CREATE, 9, 9, 0)),      Input(0x00, {5, 0}),
        Input(0x02, State(MSG_CREATE, 0, 3, 0)),      Input(0x02, State(MSG_STATE, 60, 4, 0)),
    };
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    CGameWorld& world = World();
    const bool host = data[0] & 1;
    world.ResetSession(offlinefuzz::NetworkModeOf(data[0]));
    // Players 2 and 3 on connections 5 and 7; this machine's is 2 on a single player and a
    // client (which keeps the IDs the host gave).
    CSessionManagerBase* session = world.GetSessionManager();
    std::int32_t hostGivenId = 2;
    for (std::uint32_t connection : {5u, 7u}) {
        auto* player = new CPlayerBase;
        player->id = hostGivenId++;
        player->connectionId = host ? connection : 0;
        std::int32_t id = world.RegisterObject(player, NEXT_OBJECT_ID);
        if (session && id != INVALID_OBJECT_ID)
            session->playerIds.push_back(id);
    }
    if (session)
        session->localPlayerId = host ? -1 : 2;
    DeliverReceivedMessage(&world, offlinefuzz::SenderOf(data[0]), data + 1, size - 1);
    world.Tick(0.033f);
    return 0;
}
