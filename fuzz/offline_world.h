#pragma once
// libs: brevolt_core
// The world the message fuzz targets deliver to: debug lines dropped, and network stand-ins
// that reach nobody, so a host or a client can be started from any input.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/message.h"
#include "engine/core/session.h"
#include "fuzz/fuzz_quiet.h"
#include "platform/debug/debug.h"

namespace offlinefuzz {

// One world for the whole run, of the given kind, whose hosts send through Server.
template <class World = CGameWorld, class Server = CNullNetServer>
CGameWorld& OfflineWorld() {
    static CGameWorld* world = [] {
        fuzzsupport::Quiet();
        EngineServices services;
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new Server); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new CNullNetClient); };
        SetEngineServices(services);
        return static_cast<CGameWorld*>(new World(nullptr, nullptr));
    }();
    return *world;
}

// An input's first byte picks the network mode: bit 0 a host, else bit 1 a client, else a
// single player.
inline std::int32_t NetworkModeOf(std::uint8_t control) {
    const bool host = control & 1;
    const bool client = !host && (control & 2);
    return host ? NET_HOST : client ? NET_CLIENT : NET_SINGLE_PLAYER;
}

// Bits 4-6 of it pick the sender, among connections a world knows and IDs it never gave.
inline std::int32_t SenderOf(std::uint8_t control) {
    static constexpr std::int32_t kSenders[] = {0, -1, 5, 7, 9, 0x7FFFFFFF, -2, 1};
    return kSenders[(control >> 4) & 7];
}

} // namespace offlinefuzz
