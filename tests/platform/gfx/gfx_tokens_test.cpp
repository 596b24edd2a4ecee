// The vs.1.x translator and the declaration parser on damaged streams: they fail with a
// reason and never read past what they are given (the suite runs under AddressSanitizer).

#include "platform/gfx/vs_program.h"
#include "platform/gfx/vs_sample_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace platform::gfx;

namespace {

// Small deterministic generator, so a failure can be replayed.
std::uint32_t Next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

} // namespace

TEST(GfxTokens, DamagedProgramsAndDeclarationsFailWithoutReadingPastTheEnd) {
    // A valid program to start from: oPos = v0 * c0..c3, oD0 = v1.
    const std::vector<std::uint32_t> good(kSampleVertexProgram.begin(), kSampleVertexProgram.end());
    TranslatedShader out;
    std::string error;
    ASSERT_TRUE(TranslateVertexShader(good.data(), good.size(), out, error)) << error;
    EXPECT_EQ(out.inputMask, 3u);
    EXPECT_EQ(out.outputMask & 5u, 5u);
    // Every prefix of it is refused (no end token), each read only within its length.
    for (std::size_t n = 0; n + 1 < good.size(); ++n) {
        std::vector<std::uint32_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(TranslateVertexShader(cut.data(), cut.size(), out, error)) << n;
        EXPECT_FALSE(error.empty());
    }
    // Random damage: one to three tokens replaced, lengths kept exact.
    std::uint32_t seed = 12345;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint32_t> t = good;
        const int hits = 1 + int(Next(seed) % 3);
        for (int h = 0; h < hits; ++h) {
            t[Next(seed) % t.size()] = (Next(seed) & 1) ? Next(seed) : (Next(seed) & 0xFFFF00FFu);
        }
        TranslatedShader o;
        std::string e;
        refused += TranslateVertexShader(t.data(), t.size(), o, e) ? 0 : 1;
    }
    EXPECT_GT(refused, 1000);

    DeclarationInfo decl;
    const std::uint32_t declGood[] = {vsd::Stream(0),
                                      vsd::Reg(0, vsd::Float3),
                                      vsd::Skip(2),
                                      vsd::Reg(2, vsd::Color),
                                      vsd::Const(4, 1),
                                      0,
                                      0,
                                      0,
                                      0x3F800000u,
                                      vsd::End};
    ASSERT_TRUE(ParseDeclaration(declGood, std::size(declGood), decl, error)) << error;
    ASSERT_EQ(decl.layout.elements.size(), 2u);
    EXPECT_EQ(decl.layout.elements[1].offset, 20u); // 12 bytes of position, 8 skipped
    ASSERT_EQ(decl.constants.size(), 1u);
    EXPECT_EQ(decl.constants[0].second[3], 1.0f);
    // A constant block that claims more floats than follow, and streams without an end.
    const std::uint32_t shortConst[] = {vsd::Stream(0), vsd::Const(4, 3), 0, 0};
    EXPECT_FALSE(ParseDeclaration(shortConst, std::size(shortConst), decl, error));
    const std::uint32_t noEnd[] = {vsd::Stream(0), vsd::Reg(0, vsd::Float3)};
    EXPECT_FALSE(ParseDeclaration(noEnd, std::size(noEnd), decl, error));
    const std::uint32_t badType[] = {vsd::Stream(0), vsd::Reg(0, 9), vsd::End};
    EXPECT_FALSE(ParseDeclaration(badType, std::size(badType), decl, error));
}
