#include "tools/datagen/datagen.h"

namespace datagen {

bool WritePopupText(const std::filesystem::path&) {
    return true; // nothing to write yet
}

} // namespace datagen
