#pragma once
// Height fog: a horizontal band between two elevations inside which visibility falls off with
// distance, seen in one colour from inside the band and in another from above it. A level reads
// its FogParameters from property text and keeps a FogSettings block, which the scene renderer
// attaches to the rasterizer and refreshes for the camera at every render pass.

#include "engine/core/color.h"
#include "engine/core/vector.h"

#include <cstdint>

struct COrientation;
struct TBox;

struct FogParameters {
    bool constantFog = true; // no band: the fog does not depend on elevation
    float zeroVisibilityDistance = 0.0f;
    float farClipPlane = 10000.0f;
    float fogStartElevation = 0.0f;
    float fogEndElevation = 0.0f;
    float offsetCoefficient = 0.0f;
    float offsetCoefficientBG = 0.0f;
    TColor insideFogColor;
    TColor outsideFogColor;
};
static_assert(sizeof(FogParameters) == 36);

// Reads the fog keys of property text. A missing key, or a number that is not finite, gives
// what the getter gives for a missing key; farClipPlane is zeroVisibilityDistance unless the
// text has a key of its own for it.
void ReadFogParameters(FogParameters* out, const char* text);

struct FogSettings {
    // The reciprocals when there is no usable band or distance.
    static constexpr float kNoReciprocal = 100000.0f;

    // Enables the block and derives the reciprocals.
    void Set(const FogParameters& p);
    // Per render pass: the camera's position, forward axis and depth in the band. Nothing while
    // disabled.
    void UpdateForCamera(const COrientation& camera);
    // The colour the current camera sees; opaque black while disabled.
    TColor GetFogColor() const;
    // 1 for no fog at p, 0 for full fog.
    float FogFactorAt(const TVector& p) const;
    // The height term at an elevation, which weighs the distance fog: 1 with constant fog and at or
    // below the band's start, 0 at or above its end; NaN counts as 0.
    float HeightFactor(float z) const;
    // Whether an object whose mesh box (moved by its world position, not rotated) reaches into the
    // band; false while disabled or with constant fog.
    bool IsObjectInFog(const TBox& meshBox, const TVector& worldPosition) const;

    bool enabled = false;
    FogParameters params;
    float invBandHeight = kNoReciprocal;
    float invZeroVisibility = kNoReciprocal;
    float cameraFactor = 0.0f; // 1 below the band's start or with constant fog, 0 above its end
    float cameraOffset = 0.0f;
    float cameraOffsetBG = 0.0f;
    TVector cameraPosition;
    TVector cameraForward;
};
static_assert(sizeof(FogSettings) == 84);
