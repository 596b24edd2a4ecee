/*
 * Moves the lighting globals away from their defaults and checks that ResetLightingGlobals puts
 * them back.
 */
#include "engine/render/lighting_parameters.h"

#include <gtest/gtest.h>

namespace {
std::uint32_t Darken(std::uint32_t) {
    return 0;
}
} // namespace

TEST(LightingParameters, ResetRestoresTheDefaultsAndTheLightMapShift) {
    lightingParameters.lightScale = 2.5f;
    lightingParameters.surfaceColorScale = 0.5f;
    lightingParameters.colorTransform = Darken;
    lightingParameters.lightMapColorOp = 5;
    lightMapShift = 3;

    ResetLightingGlobals();
    EXPECT_EQ(lightingParameters.lightScale, 1.0f);
    EXPECT_EQ(lightingParameters.surfaceColorScale, 1.0f);
    EXPECT_EQ(lightingParameters.lightMapColorOp, 4u);
    EXPECT_EQ(lightMapShift, 0u);
    // An ASSERT, because the next line calls through the pointer. Darken left in place would
    // return 0 there instead of its argument.
    ASSERT_NE(lightingParameters.colorTransform, nullptr);
    EXPECT_EQ(lightingParameters.colorTransform(0x80FF4020u), 0x80FF4020u);
}
