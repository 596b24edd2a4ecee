#pragma once
// libs: brevolt_core
// The world the message fuzz targets deliver to: debug lines dropped, and network stand-ins
// that reach nobody, so a host or a client can be started from any input.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/session.h"
#include "platform/debug/debug.h"

namespace offlinefuzz {

// One world for the whole run, of the given kind, whose hosts send through Server.
template <class World = CGameWorld, class Server = CNullNetServer>
CGameWorld& OfflineWorld() {
    static CGameWorld* world = [] {
        platform::SetDebugSink([](std::string_view) {});
        EngineServices services;
        services.createNetServer = [] { return static_cast<CNetServerInterface*>(new Server); };
        services.createNetClient = [] { return static_cast<CNetClientInterface*>(new CNullNetClient); };
        SetEngineServices(services);
        return static_cast<CGameWorld*>(new World(nullptr, nullptr));
    }();
    return *world;
}

} // namespace offlinefuzz
