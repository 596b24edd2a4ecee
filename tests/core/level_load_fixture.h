/*
 * Gives each test a new CGameWorld and afterwards puts back the process-wide state that loading
 * touches. SetUp enters the temporary folder, installs the clock and service creators, and then
 * builds the world, its rasterizer and its session in that order. Tests write files through dir
 * and load with LoadText or LoadFile, which record success in loaded and return the world's level.
 * They inspect the outcome through Objects, CountOf and the rasterizer's records. TearDown deletes
 * the world before it resets the globals.
 */
#pragma once
// A world in a temporary program folder for level loading: a memory rasterizer behind a plain
// scene renderer, a single-player session with three teams, and helpers that write the demo
// level's files and find the objects a load made.

#include "engine/core/demo_level.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_contents.h"
#include "engine/core/level_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The world is given pointers to settings and the clock is set globally by address, so both are
// members: they still exist when TearDown deletes the world.
class LevelLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be read before the directory changes, since TearDown returns to it.
        m_oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(dir.Path());
        platform::SetCurrentClock(&clock);
        // A dialog would wait for someone to close it and stall an unattended run.
        platform::SetMessageBoxesEnabled(false);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        services.createSceneRenderer = [] { return new CSceneRendererInterface; };
        SetEngineServices(services);
        world = new CGameWorld(nullptr, &settings);
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        // The world owns the rasterizer from here on.
        rasterizer = new CMemoryRasterizer;
        rasterizer->Init(nullptr, &display, false);
        world->GetSceneRenderer()->AttachRasterizer(rasterizer, 0, 0);
        world->ResetSession(NET_SINGLE_PLAYER);
        world->GetSessionManager()->StartSession(3, 2, true, true, false, "Battle", nullptr, false, false);
        // Levels keep switches they do not name, so without this reset one test's description
        // would affect the next.
        GetLevelLoadSwitches() = LevelLoadSwitches();
        SetMissingTerrainHandler([](int code) { MissingTerrainCode() = code; });
        MissingTerrainCode() = 0;
    }
    void TearDown() override {
        // Goes first, while the clock and services are still installed. It also frees the
        // rasterizer, which must not be deleted separately.
        delete world;
        demo_level::InstallMeshLoader(false);
        SetLevelLoadScreenArt({});
        SetMissingTerrainHandler(nullptr);
        SetEngineServices({});
        SetLevelServiceCreators({});
        GetLevelLoadSwitches() = LevelLoadSwitches();
        MeshFaceAlphaSortSwitch() = true;
        platform::SetCurrentClock(nullptr);
        // The directory is left before dir is destroyed, because some platforms refuse to remove a
        // folder that is a process's working directory.
        platform::SetWorkingDirectory(m_oldFolder);
    }

    static int& MissingTerrainCode() {
        static int code = 0;
        return code;
    }

    // The demo level's description and triggers, and stand-in files for its meshes (their
    // contents come from the demo mesh loader).
    void WriteDemoLevel() {
        dir.Write(demo_level::kDescriptionPath, demo_level::DescriptionText());
        const std::vector<std::uint8_t> triggers = demo_level::TriggersFile();
        dir.Write(demo_level::kTriggersPath, std::string(triggers.begin(), triggers.end()));
        dir.Write(demo_level::kTerrainPath, "mesh");
        dir.Write(demo_level::kSkyPath, "mesh");
        for (const char* name : demo_level::kReferencedMeshes)
            dir.Write(std::string(demo_level::kFolder) + name, "mesh");
        demo_level::InstallMeshLoader();
    }

    CGameLevel* LoadText(const std::string& text) {
        // Each load overwrites the flag, so a test has to check it before loading again.
        loaded = world->LoadLevel(text.c_str(), 0);
        return world->GetLevel();
    }
    CGameLevel* LoadFile(const char* path) {
        loaded = world->LoadLevelFile(path, 0);
        return world->GetLevel();
    }

    // The level's local objects of a class.
    template <typename T>
    std::vector<T*> Objects() const {
        std::vector<T*> out;
        CGameLevel* level = world->GetLevel();
        if (!level)
            return out;
        // Gathers from the updated list, the static list and then the object table. The cast also
        // accepts classes derived from T and skips null entries.
        for (const auto* list : {&level->GetUpdatedObjects(), &level->GetStaticObjects()})
            for (CGameObject* object : *list)
                if (auto* t = dynamic_cast<T*>(object))
                    out.push_back(t);
        for (auto& [id, object] : *level->GetObjectTable())
            if (auto* t = dynamic_cast<T*>(object))
                out.push_back(t);
        return out;
    }

    std::size_t CountOf(const std::string& needle) const {
        const std::string text = capture.Text();
        std::size_t n = 0;
        // Moves on by one character after each match, so overlapping matches count: "aa" occurs
        // twice in "aaa".
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    testsupport::TempDir dir;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    CSettings settings;
    CMemoryRasterizer* rasterizer = nullptr;
    CGameWorld* world = nullptr;
    bool loaded = false;

private:
    std::string m_oldFolder;
};
