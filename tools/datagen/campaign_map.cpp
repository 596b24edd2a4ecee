#include "tools/datagen/datagen.h"

namespace datagen {

bool WriteCampaignMap(const std::filesystem::path&) {
    return true; // nothing to write yet
}

} // namespace datagen
