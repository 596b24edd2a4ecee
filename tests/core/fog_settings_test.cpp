/*
 * Checks how fog parameters are read from property text, turned into a fog block and evaluated for
 * points, camera heights and object boxes. ReadFogParameters fills a FogParameters, Set derives
 * reciprocals from it, and UpdateForCamera adds the camera terms that FogFactorAt and GetFogColor
 * depend on. The expected fog factor is the visible share: 1 is free of fog and 0 is fully fogged.
 * Tables of cases hold the expected numbers, many of them at or just past a limit.
 */
#include "engine/core/fog_settings.h"

#include "engine/core/box.h"
#include "engine/core/orientation.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Set has to come before UpdateForCamera: a block that is still disabled ignores the camera, so
// the reverse order would leave the camera terms at their defaults.
FogSettings FogFromText(const char* text, const TVector& camera) {
    FogParameters p;
    ReadFogParameters(&p, text);
    FogSettings fog;
    fog.Set(p);
    COrientation frame(camera); // facing +x
    fog.UpdateForCamera(frame);
    return fog;
}

} // namespace

TEST(FogParameters, ReadFromPropertyText) {
    FogParameters defaults;
    EXPECT_TRUE(defaults.constantFog);
    EXPECT_EQ(defaults.farClipPlane, 10000.0f);

    FogParameters p;
    ReadFogParameters(&p, "constantFog = false\nfogStartElevation = -5\nfogEndElevation = 20.5\n"
                          "offsetCoefficient = 0.25\nzeroVisibilityDistance = 300\noffsetCoefficientBG = 0.5\n"
                          "insideFogColor = 10, 20, 30, 40\noutsideFogColor = 50, 60, 70\n");
    EXPECT_FALSE(p.constantFog);
    EXPECT_EQ(p.fogStartElevation, -5.0f);
    EXPECT_EQ(p.fogEndElevation, 20.5f);
    EXPECT_EQ(p.offsetCoefficient, 0.25f);
    EXPECT_EQ(p.offsetCoefficientBG, 0.5f);
    EXPECT_EQ(p.zeroVisibilityDistance, 300.0f);
    EXPECT_EQ(p.farClipPlane, 300.0f) << "no farClipPlane key: the zero-visibility distance";
    // The packed word holds alpha in the top byte, then red, green and blue, so 10, 20, 30, 40
    // becomes 28 0A 14 1E. The outside colour is given without a fourth number and gets alpha 255.
    EXPECT_EQ(p.insideFogColor.Packed(), 0x280A141Eu);
    EXPECT_EQ(p.outsideFogColor.Packed(), 0xFF323C46u);

    ReadFogParameters(&p, "constantFog = TRUE zeroVisibilityDistance = 300 farClipPlane = 500");
    EXPECT_TRUE(p.constantFog);
    EXPECT_EQ(p.farClipPlane, 500.0f);

    // Missing keys and damaged numbers give what the getters give for a missing key.
    ReadFogParameters(&p, "fogStartElevation = nan fogEndElevation = inf offsetCoefficient = 1e999\n"
                          "zeroVisibilityDistance = abc offsetCoefficientBG = -inf farClipPlane = -1e400");
    // The previous read left this true and the new text has no constantFog key. A read therefore
    // overwrites the field with false; it keeps neither the old value nor the constructor's true.
    EXPECT_FALSE(p.constantFog);
    for (float v : {p.fogStartElevation, p.fogEndElevation, p.offsetCoefficient, p.zeroVisibilityDistance,
                    p.offsetCoefficientBG, p.farClipPlane})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(p.insideFogColor.Packed(), 0xFFFFFFFFu);
    EXPECT_EQ(p.outsideFogColor.Packed(), 0xFFFFFFFFu);
    // A null target has to be tolerated; the call just has to return, so there is nothing to
    // assert.
    ReadFogParameters(nullptr, "constantFog = true");
}

TEST(FogSettings, ReciprocalsAndTheDisabledBlock) {
    FogSettings fog;
    EXPECT_FALSE(fog.enabled);
    EXPECT_EQ(fog.invBandHeight, 100000.0f);
    EXPECT_EQ(fog.invZeroVisibility, 100000.0f);
    EXPECT_EQ(fog.FogFactorAt(TVector(1, 0, 0)), 1.0f);
    EXPECT_EQ(fog.GetFogColor().Packed(), 0xFF000000u);
    fog.UpdateForCamera(COrientation(TVector(0, 0, 5)));
    EXPECT_EQ(fog.cameraPosition.z, 0.0f) << "a disabled block keeps no camera";

    FogParameters p;
    p.constantFog = false;
    p.fogStartElevation = 10.0f;
    p.fogEndElevation = 30.0f;
    p.zeroVisibilityDistance = 200.0f;
    fog.Set(p);
    EXPECT_TRUE(fog.enabled);
    // 1 / (30 - 10) = 0.05 for the band, and 1 / 200 = 0.005 for the distance.
    EXPECT_FLOAT_EQ(fog.invBandHeight, 0.05f);
    EXPECT_FLOAT_EQ(fog.invZeroVisibility, 0.005f);

    p.constantFog = true; // the band is unused: its reciprocal stays
    p.fogEndElevation = 20.0f;
    p.zeroVisibilityDistance = -1.0f;
    fog.Set(p);
    // The value still belongs to the band from 10 to 30; the new end of 20 would have given 1 / 10
    // = 0.1.
    EXPECT_FLOAT_EQ(fog.invBandHeight, 0.05f);
    EXPECT_EQ(fog.invZeroVisibility, 100000.0f);

    p.constantFog = false;
    p.fogStartElevation = p.fogEndElevation;
    p.zeroVisibilityDistance = 1e-44f; // its reciprocal overflows
    fog.Set(p);
    // Both divisions would leave the float range: the band height is 0, and 1 / 1e-44 is far above
    // the largest float, about 3.4e38. The fallback of 100000 keeps both fields finite.
    EXPECT_EQ(fog.invBandHeight, 100000.0f);
    EXPECT_EQ(fog.invZeroVisibility, 100000.0f);
}

TEST(FogSettings, FogFactorAtPoints) {
    const char* kBand = "constantFog = false fogStartElevation = 0 fogEndElevation = 10 zeroVisibilityDistance = 100";
    const char* kFlatBand = "constantFog = false fogStartElevation = 10 fogEndElevation = 10 "
                            "zeroVisibilityDistance = 100";
    // The factor is 1 - h * d, with h from the point's height and d from its depth along the
    // camera's forward axis. The kBand row gives h = (10 - 5) / 10 and d = 50 / 100, so 1 - 0.25 =
    // 0.75. In the rows at 3e38, depth times 1e30 overflows to infinity; infinity times an h of 0
    // would be NaN, so a zero height term must still end in exactly 1.
    struct Case {
        const char* text;
        TVector camera, point;
        float factor;
    } cases[] = {
        {"constantFog = true zeroVisibilityDistance = 100", {0, 0, 0}, {50, 0, 0}, 0.5f},
        {"constantFog = true zeroVisibilityDistance = 100", {0, 0, 0}, {250, 7, 0}, 0.0f},
        {"constantFog = true zeroVisibilityDistance = 100", {0, 0, 0}, {0, 40, 0}, 1.0f}, // beside the camera
        // No zero-visibility distance: everything in front is fogged, except where the height term is 0.
        {"constantFog = true", {0, 0, 0}, {0.01f, 0, 0}, 0.0f},
        {"constantFog = false fogEndElevation = 10", {0, 0, 0}, {0.01f, 0, 5}, 0.0f},
        {"constantFog = false fogEndElevation = 10", {0, 0, 0}, {1, 0, 20}, 1.0f},
        // A band without height: below its end h is 1, above it 0.
        {kFlatBand, {0, 0, 0}, {50, 0, 5}, 0.5f},
        {kFlatBand, {0, 0, 0}, {50, 0, 15}, 1.0f},
        // Half way up the band seen from above it: h 0.5, d 0.5.
        {kBand, {0, 0, 20}, {50, 0, 5}, 0.75f},
        // Behind the camera: no fog, unless the camera's offset fogs everything.
        {"constantFog = true zeroVisibilityDistance = 100", {0, 0, 0}, {-50, 0, 0}, 1.0f},
        {"constantFog = true zeroVisibilityDistance = 100 offsetCoefficient = 0.25", {0, 0, 0}, {-50, 0, 0}, 0.75f},
        {"constantFog = false fogEndElevation = 10 zeroVisibilityDistance = 100 offsetCoefficient = 0.25",
         {0, 0, 20},
         {-50, 0, 0},
         1.0f}, // above the band the offset is 0
        // A distance too large for a float outside the band stays fog-free.
        {"constantFog = false fogEndElevation = 10 zeroVisibilityDistance = 1e-30", {0, 0, 0}, {3e38f, 0, 20}, 1.0f},
        {"constantFog = false fogEndElevation = 10 zeroVisibilityDistance = 1e-30", {0, 0, 0}, {3e38f, 0, 5}, 0.0f},
    };
    for (const Case& c : cases) {
        const FogSettings fog = FogFromText(c.text, c.camera);
        EXPECT_FLOAT_EQ(fog.FogFactorAt(c.point), c.factor)
            << c.text << " at " << c.point.x << "," << c.point.y << "," << c.point.z;
    }
}

TEST(FogSettings, CameraTermsAndColour) {
    const char* kText = "constantFog = false fogStartElevation = 0 fogEndElevation = 10 offsetCoefficient = 0.5 "
                        "offsetCoefficientBG = 0.25 insideFogColor = 200, 0, 100, 255 outsideFogColor = 0, 101, 100, 0";
    struct Case {
        float cameraZ, factor;
        std::uint32_t colour;
    } cases[] = {
        {10.0f, 0.0f, 0x00006564u}, // at the band's end: the outside colour
        {25.0f, 0.0f, 0x00006564u}, // above
        {0.0f, 1.0f, 0xFFC80064u},  // at its start: the inside colour
        {-3.0f, 1.0f, 0xFFC80064u}, // below
        {5.0f, 0.5f, 0x7F643364u},  // half way, each step truncated towards the outside colour
    };
    for (const Case& c : cases) {
        const FogSettings fog = FogFromText(kText, TVector(1, 2, c.cameraZ));
        EXPECT_FLOAT_EQ(fog.cameraFactor, c.factor) << c.cameraZ;
        // Both offsets scale with the camera's height term: at elevation 5 they are 0.5 * 0.5 =
        // 0.25 and 0.5 * 0.25 = 0.125.
        EXPECT_FLOAT_EQ(fog.cameraOffset, c.factor * 0.5f);
        EXPECT_FLOAT_EQ(fog.cameraOffsetBG, c.factor * 0.25f);
        // At elevation 5, green goes from 101 outside towards 0 inside: half the difference is
        // -50.5, cut to -50, which gives 51 (0x33). Alpha goes from 0 towards 255: 127.5 is cut to
        // 127 (0x7F).
        EXPECT_EQ(fog.GetFogColor().Packed(), c.colour) << c.cameraZ;
        EXPECT_EQ(fog.cameraPosition.y, 2.0f);
        EXPECT_EQ(fog.cameraForward.x, 1.0f);
    }
    // Constant fog ignores elevation, so even a camera a million units up gets the full term and
    // the unmixed inside colour.
    const FogSettings constant = FogFromText("constantFog = true insideFogColor = 1, 2, 3, 4", TVector(0, 0, 1e6f));
    EXPECT_EQ(constant.cameraFactor, 1.0f);
    EXPECT_EQ(constant.GetFogColor().Packed(), 0x04010203u);
}

TEST(FogSettings, ObjectInFogByItsMovedBoxAgainstTheBand) {
    FogParameters p;
    p.constantFog = false;
    p.fogStartElevation = 100.0f; // the elevations may come in either order
    p.fogEndElevation = 20.0f;
    FogSettings fog;
    fog.Set(p);
    TBox box;
    box.min.Set(-1.0f, -1.0f, -5.0f);
    box.max.Set(1.0f, 1.0f, 5.0f);
    // The box reaches 5 below and above its position, and the band runs from 20 to 100. Touching
    // an edge does not count: at 15 the top is exactly 20 and at 105 the bottom is exactly 100,
    // both outside, while 15.5 and 104 overlap the band by a little.
    const struct {
        float z;
        bool in;
    } cases[] = {{50.0f, true}, {15.0f, false}, {15.5f, true}, {105.0f, false}, {104.0f, true}, {-300.0f, false}};
    for (const auto& c : cases)
        EXPECT_EQ(fog.IsObjectInFog(box, TVector(1000.0f, -7.0f, c.z)), c.in) << c.z;
    // The object test answers for a height band alone, so constant fog gives false even at
    // elevation 50, which was inside a moment ago.
    p.constantFog = true;
    fog.Set(p);
    EXPECT_FALSE(fog.IsObjectInFog(box, TVector(0.0f, 0.0f, 50.0f)));
    FogSettings off;
    EXPECT_FALSE(off.IsObjectInFog(box, TVector(0.0f, 0.0f, 50.0f)));
}
