#pragma once
// libs: brevolt_core
// A world for the level fuzz targets, in a folder of its own: the demo level's meshes stand
// beside a terrain whose one attachment a target fills with fuzzed data, and a missing terrain
// fails the load instead of ending the program.

#include "engine/core/demo_level.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include "fuzz/fuzz_seeds.h"
#include "fuzz/offline_world.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace levelfuzz {

constexpr const char* kTerrain = "data/levels/fuzz/ground.mesh";

// Debug lines dropped from the first call on, for the targets that read a level's side files
// without a world.
inline void Quiet() {
    static const bool quiet = (platform::SetDebugSink([](std::string_view) {}), true);
    (void)quiet;
}

// The attachment the next terrain load carries.
inline MeshAttachment& FuzzedAttachment() {
    static MeshAttachment attachment;
    return attachment;
}

// The demo meshes, but a flat two-face terrain carrying the fuzzed attachment.
inline void* LoadMesh(const char* path, std::uint16_t& type) {
    const std::string name = demo_level::FileNameOf(path ? path : "");
    CMeshResource* mesh = nullptr;
    if (name == "ground.mesh") {
        mesh = NewShadedMesh();
        for (std::uint32_t s = 0; s < kSurfaceMaterialCount; ++s)
            mesh->collision.AddSurfaceTexture(s);
        mesh->collision.AddVertex(TVector(0, 0, 0));
        mesh->collision.AddVertex(TVector(20, 0, 0));
        mesh->collision.AddVertex(TVector(20, 20, 1));
        mesh->collision.AddVertex(TVector(0, 20, 1));
        mesh->collision.AddFace(0, 1, 2, 3);
        mesh->collision.AddFace(0, 2, 3, 3);
        mesh->boundingBox = TBox(TVector(0, 0, 0), TVector(20, 20, 1));
        mesh->AddAttachmentAt(FuzzedAttachment(), 0, 0);
    } else {
        mesh = demo_level::BuildMesh(name);
    }
    return mesh ? demo_level::AsLoadedMesh(mesh, path, type) : nullptr;
}

// A program folder of its own, with stand-ins for the meshes the levels name. The load runs in
// it; between inputs the fuzzer's own folder is current again, for its corpus and artifacts.
inline const std::string& ProgramFolder() {
    // Kept to the very end: the exit handler removes the folder after the statics are gone.
    static const std::string* folder = [] {
        std::error_code ec;
        const auto root =
            std::filesystem::temp_directory_path(ec) /
            ("brevolt-fuzz-level-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (const char* dir : {"data/levels/fuzz/", "data/levels/testlevel/"}) {
            std::filesystem::create_directories(root / dir, ec);
            for (const char* name : {"ground.mesh", "hut.mesh", "door.mesh", "crate.mesh", "sky.mesh"})
                platform::WriteFileAtomic((root / dir / name).string(), "mesh", 4);
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ProgramFolder(), ignored);
        });
        return new std::string(root.string());
    }();
    return *folder;
}

inline CGameWorld& World() {
    static CGameWorld* world = [] {
        platform::SetDebugSink([](std::string_view) {});
        platform::SetMessageBoxesEnabled(false);
        SetResourceLoader(kResourceMesh, LoadMesh, demo_level::DestroyMesh);
        SetMissingTerrainHandler([](int) {});
        CGameWorld* w = &offlinefuzz::OfflineWorld();
        w->ResetSession(NET_SINGLE_PLAYER);
        if (CSessionManagerBase* session = w->GetSessionManager())
            session->StartSession(3, 2, true, true, false, "Fuzz", nullptr, false, false);
        return w;
    }();
    return *world;
}

// Loads a level from the text, then drops it and every loaded mesh, so the next input starts
// afresh.
inline void LoadAndDrop(const std::string& text) {
    CGameWorld& world = World();
    const std::string previous = platform::WorkingDirectory();
    platform::SetWorkingDirectory(ProgramFolder());
    world.LoadLevel(text.c_str(), 0);
    world.UnloadLevel(false);
    if (ResourceRegistry* registry = world.GetResourceRegistry())
        registry->Clear();
    GetLevelLoadSwitches() = LevelLoadSwitches();
    platform::SetWorkingDirectory(previous);
}

// A level over the fuzz terrain carrying one attachment of the type with the data.
inline void LoadAttachment(std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    MeshAttachment& a = FuzzedAttachment();
    a.type = type;
    a.frame.position = TVector(5, 5, 0.5f);
    a.SetData(data, static_cast<std::uint32_t>(size));
    LoadAndDrop(std::string("NumTerrainMeshes = 1\nTerrainMesh0 = ") + kTerrain +
                "\nEnableXRefCastShadows = true\nEnableXRefRecShadows = true\nAddDefaultObserverCamera = true\n");
}

// The seeds of a target for one attachment type: no data, and the data of every attachment of
// the type on the demo terrain.
inline fuzzseeds::Seeds AttachmentSeeds(std::uint32_t type) {
    fuzzseeds::Seeds seeds{{}};
    for (const MeshAttachment& a : demo_level::TerrainAttachments())
        if (a.type == type)
            seeds.push_back(a.data);
    return seeds;
}

} // namespace levelfuzz

// A whole fuzz target for one attachment type: its seeds, and each input loaded as the data of
// that attachment on the fuzz terrain.
#define BREVOLT_LEVEL_ATTACHMENT_FUZZER(type)                                                                          \
    static fuzzseeds::Seeds MakeAttachmentSeeds() {                                                                    \
        return levelfuzz::AttachmentSeeds(type);                                                                       \
    }                                                                                                                  \
    BREVOLT_FUZZ_SEEDS(MakeAttachmentSeeds)                                                                            \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                                \
        levelfuzz::LoadAttachment(type, data, size);                                                                   \
        return 0;                                                                                                      \
    }
