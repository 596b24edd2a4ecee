#include "tools/datagen/datagen.h"

namespace datagen {

bool WriteCampaignRules(const std::filesystem::path&) {
    return true; // nothing to write yet
}

} // namespace datagen
