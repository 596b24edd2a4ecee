#include "tools/datagen/datagen.h"

namespace datagen {

std::vector<Step> Steps() {
    return {};
}

} // namespace datagen
