#include "tools/datagen/datagen.h"
#include "tools/datagen/models.h"

namespace datagen {

std::vector<Step> Steps() {
    return {
        {"textures", WriteTextures},
        {"fonts", WriteFonts}, // before the art sets, whose titles use them
        {"art sets", WriteArtSets},
        {"popup text", WritePopupText},
        {"navigation graphs", WriteNavGraphs},
        {"levels", WriteLevels},
        {"models", WriteModels}, // the level's meshes beside its description, and the units
        {"campaign rules", WriteCampaignRules},
        {"campaign map", WriteCampaignMap},    // after the rules: the map names their scenario
        {"map screen art", WriteMapScreenArt}, // after the rules: the icon sets follow them
        // After the fonts and the rules: the dialogs' labels and the generals' names.
        {"campaign dialogs art", WriteCampaignDialogsArt},
        {"front-end art", WriteFrontEndArt},  // after the fonts: labels and texts
        {"reference art", WriteReferenceArt}, // after the fonts: the documents' texts
    };
}

} // namespace datagen
