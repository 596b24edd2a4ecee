#pragma once
// Runs the demo data generator as the build does, into <folder>/data.

#include <cstdlib>
#include <string>

namespace testsupport {

inline bool GenerateDemoData(const std::string& folder) {
    const std::string command =
        std::string("'") + BREVOLT_DATAGEN + "' '" + BREVOLT_SOURCE_DATA + "' '" + folder + "/data'";
    return std::system(command.c_str()) == 0;
}

} // namespace testsupport
