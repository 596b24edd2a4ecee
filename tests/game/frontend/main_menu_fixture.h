#pragma once
// The front end's screens over the generated demo data in the game's own world (the campaign's
// world object, with its global UI sounds read), a sound manager that records what it is asked,
// and stand-in files for the sounds the demo data does not have yet.

#include "engine/core/resource_registry.h"
#include "game/campaign/app_world.h"
#include "tests/game/frontend/written_art_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace menutest {

class MenuWorldTest : public frontendtest::GeneratedArtTest {
protected:
    static constexpr const char* kSoundFiles[] = {
        "data/sounds/other/splash_ulvarex.wav", "data/sounds/other/splash_quennick.wav",
        "data/sounds/music/music_menu.ogg",     "data/sounds/music/music_win.ogg",
        "data/sounds/music/music_lose.ogg",
    };

    void SetUp() override {
        GeneratedArtTest::SetUp();
        if (HasFatalFailure())
            return;
        // The recording sound manager needs only the files' names.
        for (const char* path : kSoundFiles) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << "sound";
        }
        // The campaign's world in place of the plain one.
        world.reset();
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        App()->LoadGlobalSounds();
        testsupport::AttachMemoryScreen(*world);
    }

    CAppWorld* App() const { return static_cast<CAppWorld*>(world.get()); }

    // Layers on the stack, those marked for deletion included.
    int ScreenCount() const { return static_cast<int>(world->Layers().size()); }
    // Clicks a button's middle, with a step for the screen it leads to to take over.
    void ClickAndStep(CUIActionLayer* layer, int id) {
        ASSERT_TRUE(ClickButton(layer, id)) << "button " << id;
        Step();
    }
    void KeyAndStep(std::uint8_t key) {
        Key(key, 0);
        Step();
    }

    // The resource index of a path (registered now when it was not).
    std::int32_t Resource(const char* path) {
        const std::int32_t index = world->GetResourceRegistry()->Register(path);
        EXPECT_GE(index, 0) << path;
        return index;
    }
    // How many music requests asked for the track.
    int MusicRequests(const char* path) {
        const std::int32_t index = Resource(path);
        int n = 0;
        for (const auto& r : sound->soundRequests)
            n += r.operation == CRecordingSoundManager::Operation::Music && r.resource == index;
        return n;
    }
};

} // namespace menutest
