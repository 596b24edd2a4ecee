/*
 * Turns fog properties into the numbers that fade points and pick the fog colour. Set stores the
 * parameters and precomputes two reciprocals; UpdateForCamera then derives the camera's factor and
 * offsets through HeightFactor, which FogFactorAt applies to points as well. GetFogColor and
 * FogFactorAt read those stored camera values, so UpdateForCamera has to run again after the
 * camera moves or Set changes the parameters.
 */
#include "engine/core/fog_settings.h"

#include "engine/core/box.h"
#include "engine/core/orientation.h"
#include "engine/core/param_tokenizer.h"

#include <algorithm>
#include <cmath>

namespace {

// "inf", "nan" and overflowing numbers read as a missing key would.
float FiniteParamFloat(const char* text, const char* key) {
    const float v = GetParamFloat(text, key);
    return std::isfinite(v) ? v : 0.0f;
}

// NaN counts as 0, so a damaged value never spreads into the factors.
float Clamp01(float v) {
    // Negated because NaN fails the comparison: with v <= 0.0f it would fall through and come out
    // as 1.
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

float Reciprocal(float v) {
    const float r = 1.0f / v;
    return std::isfinite(r) ? r : FogSettings::kNoReciprocal;
}

} // namespace

void ReadFogParameters(FogParameters* out, const char* text) {
    if (!out)
        return;
    out->constantFog = GetParamBool(text, "constantFog");
    out->fogStartElevation = FiniteParamFloat(text, "fogStartElevation");
    out->fogEndElevation = FiniteParamFloat(text, "fogEndElevation");
    out->offsetCoefficient = FiniteParamFloat(text, "offsetCoefficient");
    out->zeroVisibilityDistance = FiniteParamFloat(text, "zeroVisibilityDistance");
    GetParamColor(&out->insideFogColor, text, "insideFogColor");
    GetParamColor(&out->outsideFogColor, text, "outsideFogColor");
    out->offsetCoefficientBG = FiniteParamFloat(text, "offsetCoefficientBG");
    out->farClipPlane = out->zeroVisibilityDistance;
    if (HasParam(text, "farClipPlane"))
        out->farClipPlane = FiniteParamFloat(text, "farClipPlane");
}

void FogSettings::Set(const FogParameters& p) {
    enabled = true;
    params = p;
    // A distance of 0 or less gives 100000, so at full height factor a point is fully fogged
    // 0.00001 units ahead.
    invZeroVisibility = p.zeroVisibilityDistance > 0.0f ? Reciprocal(p.zeroVisibilityDistance) : kNoReciprocal;
    // With constant fog the band is never used and its reciprocal stays as it was.
    if (!p.constantFog)
        invBandHeight = p.fogEndElevation != p.fogStartElevation ? Reciprocal(p.fogEndElevation - p.fogStartElevation)
                                                                 : kNoReciprocal;
}

void FogSettings::UpdateForCamera(const COrientation& camera) {
    if (!enabled)
        return;
    cameraPosition = camera.position;
    cameraForward = camera.row[0];
    cameraFactor = HeightFactor(camera.position.z);
    cameraOffset = cameraFactor * params.offsetCoefficient;
    cameraOffsetBG = cameraFactor * params.offsetCoefficientBG;
}

TColor FogSettings::GetFogColor() const {
    TColor c(0xFF000000u);
    if (!enabled)
        return c;
    const TColor& in = params.insideFogColor;
    const TColor& out = params.outsideFogColor;
    auto blend = [this](int inside, int outside) {
        // The cast truncates towards the outside value: inside 200, outside 100 and factor 0.25
        // give 125.
        const int v = outside + static_cast<int>(static_cast<float>(inside - outside) * cameraFactor);
        return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    c.b = blend(in.b, out.b);
    c.g = blend(in.g, out.g);
    c.r = blend(in.r, out.r);
    c.a = blend(in.a, out.a);
    return c;
}

bool FogSettings::IsObjectInFog(const TBox& meshBox, const TVector& worldPosition) const {
    if (!enabled || params.constantFog)
        return false;
    const float lo = std::min(params.fogStartElevation, params.fogEndElevation);
    const float hi = std::max(params.fogStartElevation, params.fogEndElevation);
    return meshBox.min.z + worldPosition.z < hi && meshBox.max.z + worldPosition.z > lo;
}

float FogSettings::HeightFactor(float z) const {
    // With a band from 0 to 50 the reciprocal is 0.02, so z = 10 gives 40 * 0.02 = 0.8.
    return params.constantFog ? 1.0f : Clamp01((params.fogEndElevation - z) * invBandHeight);
}

float FogSettings::FogFactorAt(const TVector& p) const {
    if (!enabled)
        return 1.0f;
    const float h = HeightFactor(p.z);
    TVector toPoint;
    p.Subtract(cameraPosition, toPoint);
    // This is depth along the forward axis, not straight-line distance; behind the camera it is
    // negative and adds no fog.
    const float d = cameraForward.Dot(toPoint) * invZeroVisibility;
    // Outside the band (h 0) a distance that overflowed must not turn the product into NaN.
    float v = h > 0.0f ? h * d : 0.0f;
    // NaN would fail the comparison below and lose the camera's offset.
    if (std::isnan(v))
        v = 0.0f;
    // The offset is a floor, not an addition, and holds even outside the band: an offset of 0.3
    // leaves a result of at most 0.7.
    if (cameraOffset > v)
        v = cameraOffset;
    return 1.0f - Clamp01(v);
}
