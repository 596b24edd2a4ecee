#include "tools/datagen/datagen.h"

namespace datagen {

std::vector<Step> Steps() {
    return {
        {"textures", WriteTextures},
        {"art sets", WriteArtSets},
        {"fonts", WriteFonts},
    };
}

} // namespace datagen
