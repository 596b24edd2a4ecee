#pragma once
// Seed corpus for a fuzz target. A target defines its seeds with BREVOLT_FUZZ_SEEDS; when
// the environment names a corpus folder in BREVOLT_FUZZ_CORPUS and that folder is empty,
// the seeds are written there before fuzzing starts, so the corpus is always built from
// the project's own writers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzzseeds {

using Seeds = std::vector<std::vector<std::uint8_t>>;

// Seeds for the text readers: each text without its terminating NUL.
inline Seeds FromTexts(std::initializer_list<const char*> texts) {
    Seeds seeds;
    for (const char* t : texts)
        seeds.emplace_back(t, t + std::strlen(t));
    return seeds;
}

inline void WriteSeeds(const Seeds& seeds) {
    const char* dir = std::getenv("BREVOLT_FUZZ_CORPUS");
    if (!dir || !*dir)
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_empty(dir, ec))
        return;
    int n = 0;
    for (const auto& seed : seeds) {
        std::string path = std::string(dir) + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            if (!seed.empty())
                std::fwrite(seed.data(), 1, seed.size(), f);
            std::fclose(f);
        }
    }
}

} // namespace fuzzseeds

#define BREVOLT_FUZZ_SEEDS(makeSeeds)                                                                                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                                               \
        fuzzseeds::WriteSeeds(makeSeeds());                                                                            \
        return 0;                                                                                                      \
    }
