#include "tools/datagen/datagen.h"

namespace datagen {

bool WriteNavGraphs(const std::filesystem::path&) {
    return true; // nothing to write yet
}

} // namespace datagen
