// The campaign rules themselves are text files copied from data/ini; what they imply is written
// here: one icon folder per general under data/MapSprites/Generals/, named by its IconSpriteName,
// and the folders of the program's own extra general (one per side). The map-screen art fills them with frames.

#include "game/campaign/app_world.h"
#include "platform/profile/profile.h"
#include "tools/datagen/datagen.h"

#include <cstdio>
#include <set>
#include <string>
#include <system_error>

namespace datagen {

bool WriteCampaignRules(const std::filesystem::path& dataFolder) {
    const std::string generals = (dataFolder / "ini" / "Generals.ini").string();
    const int n = platform::GetProfileInt("global", "numTotalGenerals", 0, generals);
    std::set<std::string> icons;
    for (int i = 0; i < n; ++i)
        icons.insert(platform::GetProfileString(std::to_string(i), "IconSpriteName", "ERROR", generals));
    for (const char* icon : CAppWorld::kExtraGeneralIcons)
        icons.insert(icon);
    for (const std::string& icon : icons) {
        // A name from the rules file stays below the generals' folder.
        if (icon.empty() || icon.find_first_of("/\\") != std::string::npos || icon == "." || icon == "..") {
            std::fprintf(stderr, "datagen: general icon name '%s' refused\n", icon.c_str());
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(dataFolder / "MapSprites" / "Generals" / icon, ec);
        if (ec) {
            std::fprintf(stderr, "datagen: icon folder %s: %s\n", icon.c_str(), ec.message().c_str());
            return false;
        }
    }
    return true;
}

} // namespace datagen
