// Writes the demo data set: copies the text data of the source tree and generates the
// binary files with the project's own writers.
//   brevolt_datagen <source data folder> <output data folder>
#include "tools/datagen/datagen.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace datagen {

bool CopyTextData(const fs::path& source, const fs::path& output) {
    std::error_code ec;
    fs::create_directories(output, ec);
    if (ec)
        return false;
    if (!fs::exists(source))
        return true;
    fs::copy(source, output, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "datagen: copying %s: %s\n", source.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace datagen

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brevolt_datagen <source data folder> <output data folder>\n");
        return 2;
    }
    fs::path source = argv[1], output = argv[2];
    if (!datagen::CopyTextData(source, output))
        return 1;
    for (const auto& step : datagen::Steps()) {
        if (!step.run(output)) {
            std::fprintf(stderr, "datagen: %s failed\n", step.name);
            return 1;
        }
    }
    return 0;
}
