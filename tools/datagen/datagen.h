#pragma once
// The demo data generator's steps. Each file type's writer adds one step.

#include "engine/ui/art_set_writer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace datagen {

// An art set frame of one image at the origin, its block added to the writer, shown for duration
// milliseconds.
inline ArtsetFrameSpec SingleImageFrame(ArtsetWriter& w, std::vector<std::uint8_t> block, float duration) {
    ArtsetFrameSpec frame;
    frame.duration = duration;
    ArtsetImageSpec image;
    image.block = w.AddBlock(std::move(block));
    frame.images.push_back(image);
    return frame;
}

struct Step {
    const char* name;
    std::function<bool(const std::filesystem::path& dataFolder)> run;
};

// Every step, in the order they run.
std::vector<Step> Steps();

bool CopyTextData(const std::filesystem::path& source, const std::filesystem::path& output);

// The demo textures: Targa images, texture files in every storage mode, a material bundle and a
// light-map page.
bool WriteTextures(const std::filesystem::path& dataFolder);
bool WriteArtSets(const std::filesystem::path& dataFolder); // cursor and splash art sets

// The TrueType fonts and their licences, copied from Debian's font packages into data/fonts.
bool WriteFonts(const std::filesystem::path& dataFolder);

// The text-entry art set every screen shares (data/ui/global/popup_text.bin).
bool WritePopupText(const std::filesystem::path& dataFolder);
// The demo battle terrain's navigation graph (data/levels/testlevel/nav_graph.bin).
bool WriteNavGraphs(const std::filesystem::path& dataFolder);
// The demo battle level's description, triggers file and load screen (data/scenario, data/ui/loadscreen).
bool WriteLevels(const std::filesystem::path& dataFolder);
// What the campaign rules imply beyond their .ini files: the generals' icon folders.
bool WriteCampaignRules(const std::filesystem::path& dataFolder);
// Campaign map 0: its .ini, region images, backgrounds and baked owner textures.
bool WriteCampaignMap(const std::filesystem::path& dataFolder);
// The map screen's plates and buttons, map textures, general icon sets and flag sets.
bool WriteMapScreenArt(const std::filesystem::path& dataFolder);
// The recruit, generals and split dialogs' art sets.
bool WriteCampaignDialogsArt(const std::filesystem::path& dataFolder);
// The front end's menus and dialogs: main menu, new game, game-play settings, historical
// set-ups, load, save, escape menu, settings, the end-of-campaign sets and the chat entry.
bool WriteFrontEndArt(const std::filesystem::path& dataFolder);
// The reference section: hub, document pages and viewer, photographs, timeline and credits.
bool WriteReferenceArt(const std::filesystem::path& dataFolder);

} // namespace datagen
