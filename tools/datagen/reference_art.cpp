#include "tools/datagen/datagen.h"

namespace datagen {

bool WriteReferenceArt(const std::filesystem::path&) {
    return true;
}

} // namespace datagen
