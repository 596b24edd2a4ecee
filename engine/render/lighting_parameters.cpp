/*
 * Defines the lighting record and light-map shift that rendering code shares, and resets both
 * together.
 */
#include "engine/render/lighting_parameters.h"

LightingParameters lightingParameters;
std::uint32_t lightMapShift = 0;

std::uint32_t IdentityColorTransform(std::uint32_t colour) {
    return colour;
}

void ResetLightingGlobals() {
    lightingParameters = LightingParameters{};
    lightMapShift = 0;
}
