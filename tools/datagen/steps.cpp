#include "tools/datagen/datagen.h"

namespace datagen {

std::vector<Step> Steps() {
    return {
        {"splash screen picture", WriteSplashPicture},
        {"textures", WriteTextures},
        {"art sets", WriteArtSets},
        {"fonts", WriteFonts},
    };
}

} // namespace datagen
