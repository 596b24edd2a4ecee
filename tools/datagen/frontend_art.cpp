#include "tools/datagen/datagen.h"

namespace datagen {

bool WriteFrontEndArt(const std::filesystem::path&) {
    return true;
}

} // namespace datagen
