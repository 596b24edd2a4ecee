// libs: brevolt_platform_gfx
// The vs.1.x token translator and the vertex declaration parser on arbitrary streams.
#include "fuzz/fuzz_seeds.h"
#include "platform/gfx/vs_program.h"
#include "platform/gfx/vs_sample_program.h"

#include <cstring>

namespace {

// Turns the input after its first byte into 32-bit tokens and hands them to the declaration parser
// or the shader translator. Both outcomes are accepted, as the results are ignored. The seeds
// offer the same sample program to each.
fuzzseeds::Seeds MakeSeeds() {
    const auto& program = platform::gfx::kSampleVertexProgram;
    std::vector<std::uint8_t> bytes(sizeof program + 1);
    bytes[0] = 0; // first byte picks the parser
    std::memcpy(bytes.data() + 1, program.data(), sizeof program);
    fuzzseeds::Seeds seeds{bytes};
    bytes[0] = 1;
    seeds.push_back(bytes);
    return seeds;
}

} // namespace

BREVOLT_FUZZ_SEEDS(MakeSeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // Division drops up to three trailing bytes: 10 input bytes leave 9, which make two tokens.
    std::vector<std::uint32_t> tokens((size - 1) / 4);
    if (!tokens.empty())
        std::memcpy(tokens.data(), data + 1, tokens.size() * 4);
    std::string error;
    // Only the lowest bit chooses, so odd values go to the declaration parser.
    if (data[0] & 1) {
        platform::gfx::DeclarationInfo decl;
        platform::gfx::ParseDeclaration(tokens.data(), tokens.size(), decl, error);
    } else {
        platform::gfx::TranslatedShader shader;
        platform::gfx::TranslateVertexShader(tokens.data(), tokens.size(), shader, error);
    }
    return 0;
}
