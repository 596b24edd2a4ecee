#pragma once
// The process-wide lighting record: scales and the colour transform that the renderer, the mesh
// instances and the rasterizer apply to the light and surface colours they emit.

#include <cstdint>

using ColorTransformFunction = std::uint32_t (*)(std::uint32_t colour);

// The colour transform of a reset record: returns the colour as it is.
std::uint32_t IdentityColorTransform(std::uint32_t colour);

struct LightingParameters {
    float lightScale = 1.0f;        // summed vertex lights, light-map texels, the device's light colours
    float surfaceColorScale = 1.0f; // colour bytes of sampled surface texels
    ColorTransformFunction colorTransform = IdentityColorTransform;
    std::uint32_t lightMapColorOp = 4; // texture colour operation of light-map stages (modulate)
};

extern LightingParameters lightingParameters;
// By how many bits stored light values are scaled down.
extern std::uint32_t lightMapShift;

// Sets lightingParameters and lightMapShift back to their defaults; the rasterizer calls it while
// it initialises.
void ResetLightingGlobals();
