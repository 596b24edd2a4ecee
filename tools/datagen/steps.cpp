#include "tools/datagen/datagen.h"

namespace datagen {

std::vector<Step> Steps() {
    return {
        {"textures", WriteTextures},
        {"fonts", WriteFonts}, // before the art sets, whose titles use them
        {"art sets", WriteArtSets},
    };
}

} // namespace datagen
