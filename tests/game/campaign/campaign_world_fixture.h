#pragma once
// A game world built in a folder of its own: the rules files the test writes under data/ini are
// the ones the world reads, as the program reads them from its working directory.

#include "engine/core/engine_services.h"
#include "engine/core/settings.h"
#include "game/campaign/app_world.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

class CampaignWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(Folder()));
        platform::FlushProfileCache();
    }
    void TearDown() override {
        world.reset();
        platform::SetWorkingDirectory(oldFolder);
        platform::FlushProfileCache();
    }
    // The folder the world runs in; a suite on generated data answers that folder.
    virtual std::string Folder() const { return dir.Path(); }

    void WriteRules(const std::string& name, const std::string& text) {
        dir.Write("data/ini/" + name, text);
        platform::FlushProfileCache();
    }
    // A pool of perSide ordinary generals per side (Union first, named G<i>), and the globals.
    void WriteCampaignRules(int perSide, const std::string& globals) {
        std::string generals = "[global]\nnumTotalGenerals=" + std::to_string(2 * perSide) + "\n";
        for (int i = 0; i < 2 * perSide; ++i)
            generals += "[" + std::to_string(i) + "]\nunion=" + (i < perSide ? "1" : "0") + "\nname=G" +
                        std::to_string(i) + "\nIconSpriteName=I" + std::to_string(i) + "\n";
        WriteRules("Generals.ini", generals);
        WriteRules("globals.ini", "[Globals]\n" + globals);
    }
    CAppWorld& MakeWorld() {
        world.reset();
        settings.SetFolder(dir.Path());
        settings.Load();
        world = std::make_unique<CAppWorld>(nullptr, &settings);
        return *world;
    }

    TempDir dir;
    std::string oldFolder;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
};

} // namespace testsupport
